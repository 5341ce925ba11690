// SPDX-License-Identifier: Apache-2.0
#include "allocator.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>

namespace pellam {

void keep_large_buffers() {
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

namespace {
// The process's count of what map_memory holds, like the allocator's own count of its heap.
std::atomic<std::size_t> mapped{0};
}  // namespace

void* map_memory(std::size_t bytes) {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  mapped += bytes;
  return memory;
}

void unmap_memory(void* memory, std::size_t bytes) {
  munmap(memory, bytes);
  mapped -= bytes;
}

std::size_t mapped_bytes() { return mapped; }

}  // namespace pellam
