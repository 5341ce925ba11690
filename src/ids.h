// SPDX-License-Identifier: Apache-2.0
// Containers of the frontier's 32-bit ids: a first-in-first-out queue of ids (IdQueue: a host's
// waiting ids, the visit list) and a hash set of ids (IdTable). Memory is what binds a long crawl: each
// choice below says what it saves, in bytes an address of BM_FrontierWaiting/real_shaped or
// BM_FrontierMemory/real_shaped, over the saved real pages' links.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "allocator.h"

namespace pellam {

// The id of nothing: no host, no queue.
inline constexpr std::uint32_t NO_ID = UINT32_MAX;

// A first-in-first-out queue of ids, each kept as the varint of its difference from the one before
// (ids pushed close together in time are mostly close together in number), in 32 bytes: up to 16
// bytes of ids (ten or so of one page's links) inside the queue itself, more on the heap, packed
// to the front as it grows; what was read is dropped once it is half of what is held. Most hosts
// wait with few addresses; the visit list holds every address handed out.
class IdQueue {
 public:
  IdQueue() = default;
  IdQueue(IdQueue&& other) noexcept;
  IdQueue& operator=(IdQueue&& other) noexcept;
  IdQueue(const IdQueue&) = delete;
  IdQueue& operator=(const IdQueue&) = delete;
  ~IdQueue();

  void push(std::uint32_t id);
  std::uint32_t pop();  // the oldest; the queue must not be empty
  bool empty() const { return read_ == size_; }
  std::size_t bytes_held() const { return on_heap() ? storage_.heap.capacity : 0; }

 private:
  static constexpr std::uint32_t INSIDE = 16;
  // Grown by half while it holds less than BIG bytes, by an eighth from then on: the visit list
  // of BM_FrontierMemory/real_shaped holds 2.09 bytes an address so, 2.82 grown by half (the
  // whole frontier 0.496 of its addresses' bytes against 0.507).
  static constexpr std::uint32_t BIG = 64 * 1024;
  bool on_heap() const { return heap_ != 0; }
  char* bytes() { return on_heap() ? storage_.heap.bytes : storage_.inside; }
  // Room for `more` bytes after the last.
  void reserve(std::uint32_t more);
  void set_size(std::uint32_t size) { size_ = size & 0x7FFFFFFFu; }
  union Storage {
    char inside[INSIDE];
    struct {
      char* bytes;
      std::uint32_t capacity;
    } heap;
  } storage_{};
  std::uint32_t size_ : 31 = 0;  // bytes held
  std::uint32_t heap_ : 1 = 0;   // they are on the heap
  std::uint32_t read_ = 0;       // bytes read
  std::uint32_t last_in_ = 0;
  std::uint32_t last_out_ = 0;
};
static_assert(sizeof(IdQueue) == 32);

// A set of ids kept by the hash of what they stand for: open addressing with a one-byte tag per
// slot, so a hash collision costs a comparison, never a wrong answer. The caller compares, and
// lists every id again with its hash when the table grows.
class IdTable {
 public:
  // The id whose hash is `hash` and for which `equal(id)` holds.
  template <class Equal>
  std::optional<std::uint32_t> find(std::uint64_t hash, Equal&& equal) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint8_t tag = tag_of(hash);
    for (std::size_t i = slot_of(hash);; i = i + 1 == slots_.size() ? 0 : i + 1) {
      if (slots_[i] == 0) return std::nullopt;
      if (tags_[i] == tag && equal(slots_[i] - 1)) return slots_[i] - 1;
    }
  }

  // Starts loading the place where a lookup of `hash` begins, so that the lookup, a little later,
  // does not wait for memory.
  void prefetch(std::uint64_t hash) const {
    if (slots_.empty()) return;
    const std::size_t i = slot_of(hash);
    __builtin_prefetch(slots_.data() + i);
    __builtin_prefetch(tags_.data() + i);
  }

  // Adds `id`, which it must not hold yet. When the table is full it first grows, calling
  // `each(place)` to have every id it holds placed again: place(id, hash).
  template <class Each>
  void insert(std::uint32_t id, std::uint64_t hash, Each&& each) {
    // A load of 0.9 at most, growth by 1.125: chosen for memory, 5.9 bytes an id on average
    // over all sizes, against 6.6 with a load of 0.85 and growth by 1.25 (BM_FrontierWaiting/
    // real_shaped: 6.0 against 7.0 bytes an address, and resident 0.591x against 0.610x; the
    // long run takes 1.5 times as long). Tags keep the longer runs of a fuller table cheap: a
    // miss reads a run of bytes, not the store. The usual 0.75 and doubling would cost 8.0.
    if ((size_ + 1) * 20 > slots_.size() * 18) {
      const std::size_t capacity = std::max<std::size_t>(16, slots_.size() * 9 / 8);
      slots_.assign(capacity, 0);
      tags_.assign(capacity, 0);
      size_ = 0;
      each([this](std::uint32_t old, std::uint64_t old_hash) { place(old, old_hash); });
    }
    place(id, hash);
  }
  std::size_t size() const { return size_; }
  std::size_t bytes_held() const { return slots_.capacity() * sizeof(std::uint32_t) + tags_.capacity(); }

  // How many filled places a lookup of `hash` passes before the empty one that ends it: what a
  // miss costs, and how far an id with that hash would be placed from where its lookups begin.
  std::size_t run_from(std::uint64_t hash) const {
    std::size_t run = 0;
    if (slots_.empty()) return run;
    for (std::size_t i = slot_of(hash); slots_[i] != 0; i = i + 1 == slots_.size() ? 0 : i + 1) ++run;
    return run;
  }

 private:
  // The slot comes from the hash's top bits, the tag from its bottom ones: ids that crowd into
  // neighbouring slots have top bits alike, and tags taken from those would match each other.
  static std::uint8_t tag_of(std::uint64_t hash) { return static_cast<std::uint8_t>(hash); }
  std::size_t slot_of(std::uint64_t hash) const {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 64);
  }
  void place(std::uint32_t id, std::uint64_t hash) {
    std::size_t i = slot_of(hash);
    while (slots_[i] != 0) i = i + 1 == slots_.size() ? 0 : i + 1;
    slots_[i] = id + 1;
    tags_[i] = tag_of(hash);
    ++size_;
  }
  std::vector<std::uint32_t, MappedAllocator<std::uint32_t>> slots_;  // id + 1; 0 is empty
  std::vector<std::uint8_t, MappedAllocator<std::uint8_t>> tags_;
  std::size_t size_ = 0;
};

}  // namespace pellam
