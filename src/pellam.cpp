// SPDX-License-Identifier: Apache-2.0
// The process entry point; everything else lives in the crawler library so tests can drive it.
#include "run.h"

int main(int argc, char** argv) { return pellam::run_main(argc, argv); }
