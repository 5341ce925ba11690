// SPDX-License-Identifier: Apache-2.0
#include "schedule.h"

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

namespace pellam {
namespace {

// The schedule's heaps against ordered sets: random slots put in order with and without an
// instant (instants often equal, so that the wait decides), taken out, and put back, over
// thousands of waiting hosts; the first of each heap is always the first of its set.
TEST(Schedule, AgreesWithOrderedSets) {
  Schedule schedule;
  std::set<std::tuple<std::int64_t, std::uint64_t, std::uint32_t>> timed;
  std::set<std::pair<std::uint64_t, std::uint32_t>> untimed;
  std::map<std::uint32_t, std::tuple<bool, std::int64_t, std::uint64_t>> in_order;
  std::mt19937 random(17);
  std::uint64_t since = 0;
  for (int step = 0; step < 200000; ++step) {
    const auto slot = static_cast<std::uint32_t>(random() % 5000);
    if (const auto it = in_order.find(slot); it != in_order.end()) {
      const auto [is_timed, at, when] = it->second;
      if (is_timed) timed.erase({at, when, slot});
      else untimed.erase({when, slot});
      in_order.erase(it);
      schedule.remove(slot);
    } else if (random() % 3 != 0) {
      const bool is_timed = random() % 4 != 0;
      const auto at = static_cast<std::int64_t>(random() % 50);
      ++since;
      if (is_timed) timed.emplace(at, since, slot);
      else untimed.emplace(since, slot);
      in_order[slot] = {is_timed, at, since};
      schedule.add(slot, is_timed ? std::optional(at) : std::nullopt, since);
    }
    ASSERT_EQ(schedule.first_timed() == nullptr, timed.empty());
    ASSERT_EQ(schedule.first_untimed() == nullptr, untimed.empty());
    if (!timed.empty()) {
      const auto& [at, when, slot_first] = *timed.begin();
      ASSERT_EQ(schedule.first_timed()->slot, slot_first) << step;
      ASSERT_EQ(schedule.first_timed()->at, at);
      ASSERT_EQ(schedule.first_timed()->since, when);
    }
    if (!untimed.empty()) {
      ASSERT_EQ(schedule.first_untimed()->slot, untimed.begin()->second) << step;
    }
  }
}

}  // namespace
}  // namespace pellam
