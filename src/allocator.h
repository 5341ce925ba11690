// SPDX-License-Identifier: Apache-2.0
// How the process uses its allocator.
#pragma once

namespace pellam {

// Tells the allocator to keep page-sized buffers (bodies and texts of up to a few mebibytes) in
// the heap for reuse, instead of mapping fresh memory for each page and faulting it in.
void keep_large_buffers();

}  // namespace pellam
