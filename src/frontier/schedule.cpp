// SPDX-License-Identifier: Apache-2.0
#include "schedule.h"

namespace pellam {

void Schedule::add(std::uint32_t slot, std::optional<std::int64_t> at, std::uint64_t since) {
  // Slots never seen before get place 0, which marks them as out of order.
  if (place_.size() <= slot) place_.resize(slot + 1, 0);
  std::vector<Entry>& heap = at ? timed_ : untimed_;
  // The blank entry only makes room, since put writes by index.
  heap.emplace_back();
  put(heap, heap.size() - 1, Entry{at.value_or(0), since, slot});
  sift_up(heap, heap.size() - 1);
}

void Schedule::remove(std::uint32_t slot) {
  if (slot >= place_.size() || place_[slot] == 0) return;
  constexpr std::uint32_t TIMED = 1u << 31;
  std::vector<Entry>& heap = place_[slot] & TIMED ? timed_ : untimed_;
  // A place of 0x80000003 means index 2 of timed_.
  const std::size_t at = (place_[slot] & ~TIMED) - 1;
  place_[slot] = 0;
  const Entry last = heap.back();
  heap.pop_back();
  // The slot taken out was itself the last entry: there is no hole, and index `at` is now past the
  // end.
  if (at == heap.size()) return;
  put(heap, at, last);  // the last entry fills the hole, then finds its place
  // The last entry may come from another branch, so it can precede the hole's parent and have to
  // rise instead of sink.
  if (at > 0 && before(last, heap[(at - 1) / 2])) sift_up(heap, at);
  else sift_down(heap, at);
}

void Schedule::put(std::vector<Entry>& heap, std::size_t at, const Entry& entry) {
  heap[at] = entry;
  // The heap is told by its address, so callers must pass the member itself, never a copy.
  place_[entry.slot] = static_cast<std::uint32_t>(at + 1) | (&heap == &timed_ ? 1u << 31 : 0u);
}

void Schedule::sift_up(std::vector<Entry>& heap, std::size_t at) {
  const Entry entry = heap[at];
  while (at > 0 && before(entry, heap[(at - 1) / 2])) {
    // Moving entries through put keeps place_ in step with the heap.
    put(heap, at, heap[(at - 1) / 2]);
    at = (at - 1) / 2;
  }
  put(heap, at, entry);
}

void Schedule::sift_down(std::vector<Entry>& heap, std::size_t at) {
  const Entry entry = heap[at];
  for (;;) {
    std::size_t child = 2 * at + 1;
    if (child >= heap.size()) break;
    // The earlier child moves up, as it becomes its sibling's parent.
    if (child + 1 < heap.size() && before(heap[child + 1], heap[child])) ++child;
    if (!before(heap[child], entry)) break;
    put(heap, at, heap[child]);
    at = child;
  }
  put(heap, at, entry);
}

std::size_t Schedule::bytes_held() const {
  // Counts capacity, so room left by removed entries is included.
  return (timed_.capacity() + untimed_.capacity()) * sizeof(Entry) +
         place_.capacity() * sizeof(std::uint32_t);
}

}  // namespace pellam
