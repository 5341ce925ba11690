// SPDX-License-Identifier: Apache-2.0
// The order in which the frontier's waiting hosts come due, by queue slot. It knows instants and
// slots only: which host a slot holds, and where an instant comes from, are the frontier's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pellam {

// The frontier's waiting hosts in order, by queue slot: those with a permitted instant by the
// instant, then by how long they have waited; those without by how long they have waited. Two
// binary heaps, each slot's place in its heap kept, so that taking a slot out costs a logarithm
// of the hosts too. Memory: 28 bytes a waiting host, where ordered sets took a 64-byte node.
class Schedule {
 public:
  struct Entry {
    std::int64_t at;  // the permitted instant, in nanoseconds; 0 in the untimed heap
    std::uint64_t since;
    std::uint32_t slot;
  };
  // Puts `slot` in order, timed when `at` holds an instant; it must not be in order yet.
  void add(std::uint32_t slot, std::optional<std::int64_t> at, std::uint64_t since);
  // Takes `slot` out of the order, when it is in it.
  void remove(std::uint32_t slot);
  // The first of each heap; nothing when it is empty.
  const Entry* first_timed() const { return timed_.empty() ? nullptr : &timed_.front(); }
  const Entry* first_untimed() const { return untimed_.empty() ? nullptr : &untimed_.front(); }
  std::size_t bytes_held() const;

 private:
  // The order of both heaps: the earlier instant (0 throughout the untimed one), then the
  // longer wait.
  static bool before(const Entry& a, const Entry& b) {
    return a.at != b.at ? a.at < b.at : a.since < b.since;
  }
  void sift_up(std::vector<Entry>& heap, std::size_t at);
  void sift_down(std::vector<Entry>& heap, std::size_t at);
  void put(std::vector<Entry>& heap, std::size_t at, const Entry& entry);
  std::vector<Entry> timed_, untimed_;
  // By slot: 0 when out of order, else its index in its heap plus one, the top bit set in timed_.
  std::vector<std::uint32_t> place_;
};

}  // namespace pellam
