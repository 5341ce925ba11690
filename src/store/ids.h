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
#include <utility>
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

namespace detail {

// The places of an IdTable, each an id and its tag, or empty, in one of two layouts.
// Ids below 2^24 - 1 (a crawl's first 16 million addresses), each place one 32-bit word: id + 1
// in its upper 24 bits, the tag in its lower 8, 0 when empty. A lookup reads one array.
struct PackedPlaces {
  static constexpr std::uint32_t MAX_ID = (std::uint32_t{1} << 24) - 2;
  void assign(std::size_t count) { words.assign(count, 0); }
  bool empty_at(std::size_t i) const { return words[i] == 0; }
  std::uint8_t tag_at(std::size_t i) const { return static_cast<std::uint8_t>(words[i]); }
  std::uint32_t id_at(std::size_t i) const { return (words[i] >> 8) - 1; }
  void put(std::size_t i, std::uint32_t id, std::uint8_t tag) { words[i] = (id + 1) << 8 | tag; }
  std::size_t bytes_held() const { return words.capacity() * sizeof(std::uint32_t); }
  std::vector<std::uint32_t, MappedAllocator<std::uint32_t>> words;
};

// Any id: id + 1 (0 when empty) and the tag, in arrays of their own; 5 bytes a place.
struct WidePlaces {
  static constexpr std::uint32_t MAX_ID = UINT32_MAX - 1;
  void assign(std::size_t count) {
    ids.assign(count, 0);
    tags.assign(count, 0);
  }
  bool empty_at(std::size_t i) const { return ids[i] == 0; }
  std::uint8_t tag_at(std::size_t i) const { return tags[i]; }
  std::uint32_t id_at(std::size_t i) const { return ids[i] - 1; }
  void put(std::size_t i, std::uint32_t id, std::uint8_t tag) {
    ids[i] = id + 1;
    tags[i] = tag;
  }
  std::size_t bytes_held() const { return ids.capacity() * sizeof(std::uint32_t) + tags.capacity(); }
  std::vector<std::uint32_t, MappedAllocator<std::uint32_t>> ids;
  std::vector<std::uint8_t, MappedAllocator<std::uint8_t>> tags;
};

}  // namespace detail

// A set of ids kept by the hash of what they stand for: open addressing with a one-byte tag per
// place, so a hash collision costs a comparison, never a wrong answer. The caller compares, and
// lists every id again with its hash when the table grows.
class IdTable {
 public:
  IdTable() = default;
  // Moved, never copied (a copy would keep the original's words_); a table moved from is empty.
  IdTable(IdTable&& other) noexcept { *this = std::move(other); }
  IdTable& operator=(IdTable&& other) noexcept {
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    wide_ = std::exchange(other.wide_, false);
    words_ = std::exchange(other.words_, nullptr);
    packed_places_ = std::exchange(other.packed_places_, {});
    wide_places_ = std::exchange(other.wide_places_, {});
    return *this;
  }
  IdTable(const IdTable&) = delete;
  IdTable& operator=(const IdTable&) = delete;

  // The id whose hash is `hash` and for which `equal(id)` holds.
  template <class Equal>
  std::optional<std::uint32_t> find(std::uint64_t hash, Equal&& equal) const {
    return wide_ ? find_in(wide_places_, hash, equal) : find_in(packed_places_, hash, equal);
  }

  // Starts loading the place where a lookup of `hash` begins, so that the lookup, a little later,
  // does not wait for memory.
  void prefetch(std::uint64_t hash) const {
    // Through a pointer kept for it: when the address came from either layout by a branch,
    // GCC 12 left no prefetch in the build.
    if (words_ != nullptr) __builtin_prefetch(words_ + slot_of(hash));
  }

  // Adds `id`, which it must not hold yet. When the table is full, or `id` is past what its
  // places hold, it first grows, calling `each(place)` to have every id it holds placed again:
  // place(id, hash).
  template <class Each>
  void insert(std::uint32_t id, std::uint64_t hash, Each&& each) {
    // A load of 0.9 at most, growth by 1.25, in places of 4 bytes: chosen for memory and for
    // the growths, each of which reads every address of the store again. Against places of 5
    // bytes grown by 1.125 (5.9 bytes an id on average over all sizes, 8 growths for each id
    // placed): 5.0 bytes an id and 4 growths. BM_FrontierMemory/real_shaped: the seen set 5.0
    // bytes an address against 6.4, the long run 3.65 against 5.17 us an address; the open-web
    // crawl 0.92-0.96 of the CPU a page. Tags keep the longer runs of a full table cheap: a miss
    // reads a run of words, not the store. The usual 0.75 and doubling would cost 8.0.
    const bool full = (size_ + 1) * 20 > capacity_ * 18;
    const bool too_large = !wide_ && id > detail::PackedPlaces::MAX_ID;
    if (full || too_large) {
      if (full) capacity_ = std::max<std::size_t>(16, capacity_ * 5 / 4);
      if (too_large) {  // from here on, in the layout that holds any id
        wide_ = true;
        packed_places_ = {};
      }
      if (wide_) wide_places_.assign(capacity_);
      else packed_places_.assign(capacity_);
      words_ = wide_ ? wide_places_.ids.data() : packed_places_.words.data();
      size_ = 0;
      each([this](std::uint32_t old, std::uint64_t old_hash) { place(old, old_hash); });
    }
    place(id, hash);
  }
  std::size_t size() const { return size_; }
  std::size_t bytes_held() const { return packed_places_.bytes_held() + wide_places_.bytes_held(); }

  // How many filled places a lookup of `hash` passes before the empty one that ends it: what a
  // miss costs, and how far an id with that hash would be placed from where its lookups begin.
  std::size_t run_from(std::uint64_t hash) const {
    return wide_ ? run_in(wide_places_, hash) : run_in(packed_places_, hash);
  }

 private:
  // The slot comes from the hash's top bits, the tag from its bottom ones: ids that crowd into
  // neighbouring slots have top bits alike, and tags taken from those would match each other.
  static std::uint8_t tag_of(std::uint64_t hash) { return static_cast<std::uint8_t>(hash); }
  std::size_t slot_of(std::uint64_t hash) const {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * capacity_) >> 64);
  }
  std::size_t next(std::size_t i) const { return i + 1 == capacity_ ? 0 : i + 1; }
  template <class Places, class Equal>
  std::optional<std::uint32_t> find_in(const Places& places, std::uint64_t hash, Equal& equal) const {
    if (capacity_ == 0) return std::nullopt;
    const std::uint8_t tag = tag_of(hash);
    for (std::size_t i = slot_of(hash);; i = next(i)) {
      if (places.empty_at(i)) return std::nullopt;
      if (places.tag_at(i) == tag && equal(places.id_at(i))) return places.id_at(i);
    }
  }
  template <class Places>
  std::size_t run_in(const Places& places, std::uint64_t hash) const {
    std::size_t run = 0;
    if (capacity_ == 0) return run;
    for (std::size_t i = slot_of(hash); !places.empty_at(i); i = next(i)) ++run;
    return run;
  }
  template <class Places>
  void place_in(Places& places, std::uint32_t id, std::uint64_t hash) {
    std::size_t i = slot_of(hash);
    while (!places.empty_at(i)) i = next(i);
    places.put(i, id, tag_of(hash));
  }
  void place(std::uint32_t id, std::uint64_t hash) {
    if (wide_) place_in(wide_places_, id, hash);
    else place_in(packed_places_, id, hash);
    ++size_;
  }
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool wide_ = false;  // ids past PackedPlaces::MAX_ID have come: the places are wide_places_
  const std::uint32_t* words_ = nullptr;  // the places' words, or their ids when wide, for prefetch
  detail::PackedPlaces packed_places_;
  detail::WidePlaces wide_places_;
};

}  // namespace pellam
