// SPDX-License-Identifier: Apache-2.0
#include "allocator.h"

#include <malloc.h>

namespace pellam {

// Fixes malloc's mmap and trim thresholds at 16 and 64 MiB, which also turns off glibc's dynamic
// adjustment.
void keep_large_buffers() {
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace pellam
