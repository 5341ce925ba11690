// SPDX-License-Identifier: Apache-2.0
// pellam that also trusts one test root certificate, for the HTTPS crawl benchmark:
//   pellam-trusting ROOT.pem --tarvex-interface 1 --config corpus.toml
// The first argument names the PEM file; the rest is pellam's own command line. Never installed:
// the adapter itself trusts the built-in web roots only.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "run.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pellam-trusting ROOT.pem <pellam arguments>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(in), {}};
  if (pem.empty()) {
    std::fprintf(stderr, "pellam-trusting: cannot read %s\n", argv[1]);
    return 2;
  }
  argv[1] = argv[0];
  return pellam::run_main(argc - 1, argv + 1, pem);
}
