// SPDX-License-Identifier: Apache-2.0
// How the process uses its allocator.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace pellam {

// Tells the allocator to keep page-sized buffers (bodies and texts of up to a few mebibytes) in
// the heap for reuse, instead of mapping fresh memory for each page and faulting it in.
void keep_large_buffers();

// Memory of its own mapping for `bytes`; nothing on failure. For arrays that grow by replacing
// themselves (the frontier's tables): freed, their memory leaves the process at once, where the
// heap, which keeps large buffers, would hold it resident.
[[nodiscard]] void* map_memory(std::size_t bytes);
void unmap_memory(void* memory, std::size_t bytes);
// The bytes map_memory holds mapped now, in the whole process: what the allocator's own count
// (mallinfo2) leaves out.
std::size_t mapped_bytes();

// An allocator that maps arrays of MAPPED_FROM bytes or more on their own and takes smaller ones
// from the heap. BM_FrontierWaiting/real_shaped: the seen set's old tables kept 1.5 bytes an
// address resident from the heap.
template <class T>
struct MappedAllocator {
  using value_type = T;
  static constexpr std::size_t MAPPED_FROM = 64 * 1024;
  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) < MAPPED_FROM) return std::allocator<T>().allocate(n);
    if (void* memory = map_memory(n * sizeof(T))) return static_cast<T*>(memory);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < MAPPED_FROM) std::allocator<T>().deallocate(p, n);
    else unmap_memory(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const MappedAllocator<U>&) const noexcept { return true; }
};

}  // namespace pellam
