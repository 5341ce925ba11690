// SPDX-License-Identifier: Apache-2.0
// The frontier's plain twin, for the tests and the fuzz target that hold the frontier to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fake_clock.h"
#include "frontier.h"
#include "url.h"

namespace pellam::support {

// The frontier as its rules read, with every choice made by a plain scan over the waiting hosts
// in the order they began waiting: what the ordered frontier must agree with, hand-out by
// hand-out. Visit times are kept as the frontier keeps them, in whole seconds rounded up.
class PlainFrontier {
 public:
  // Instants by host key: the twin has no host ids.
  using Permitted = std::function<std::optional<Instant>(std::string_view host)>;

  explicit PlainFrontier(FakeClock& clock) : clock_(clock) {}

  bool push(const std::string& host, const std::string& address) {
    if (seen_.contains(address)) return false;
    auto& queue = queues_[host];
    if (queue.size() >= HOST_QUEUE_LIMIT || waiting_ >= FRONTIER_LIMIT) {
      ++dropped_;
      return false;
    }
    seen_.insert(address);
    append(host, address);
    return true;
  }

  bool seen(const std::string& address) const { return seen_.contains(address); }

  std::optional<Frontier::Due> next_due(const Permitted& permitted) {
    if (waiting_ == 0) refill();
    const Instant now = clock_.monotonic;
    std::optional<std::pair<Instant, std::string>> best;
    for (const auto& [since, host] : waiting_since_) {
      const Instant at = permitted(host).value_or(now);
      if (!best || at < best->first) best = {at, host};
    }
    if (!best) return std::nullopt;
    auto& queue = queues_[best->second];
    Frontier::Due due{queue.front(), best->first > now ? best->first - now : std::chrono::nanoseconds{0}, NO_ID, std::nullopt};
    queue.pop_front();
    --waiting_;
    if (queue.empty()) std::erase_if(waiting_since_, [&](const auto& w) { return w.second == best->second; });
    return due;
  }

  // The address handed out last, of `host`, waits again at the end of its host's queue.
  void put_back(const std::string& host, const std::string& address) { append(host, address); }

  void record_visit(const std::string& address) {
    visited_.emplace_back(address, std::chrono::ceil<std::chrono::seconds>(clock_.wall.time_since_epoch()));
  }

  std::uint64_t waiting() const { return waiting_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  void append(const std::string& host, const std::string& address) {
    auto& queue = queues_[host];
    if (queue.empty()) waiting_since_.emplace(activations_++, host);
    queue.push_back(address);
    ++waiting_;
  }
  void refill() {
    const auto cutoff =
        std::chrono::floor<std::chrono::seconds>((clock_.wall - REVISIT_AGE).time_since_epoch());
    while (!visited_.empty() && visited_.front().second <= cutoff) {
      const std::string address = visited_.front().first;
      visited_.pop_front();
      const auto parts = split_url(address);
      if (!parts || queues_[parts->host].size() >= HOST_QUEUE_LIMIT) continue;
      append(parts->host, address);
    }
  }

  FakeClock& clock_;
  std::map<std::string, std::deque<std::string>> queues_;
  std::map<std::uint64_t, std::string> waiting_since_;
  std::set<std::string> seen_;
  std::deque<std::pair<std::string, std::chrono::seconds>> visited_;
  std::uint64_t activations_ = 0, waiting_ = 0, dropped_ = 0;
};

// The frontier's lookup by host id, from one by host key (as the tests keep their instants).
inline Frontier::Permitted by_key(const Frontier& frontier, PlainFrontier::Permitted lookup) {
  return [&frontier, lookup = std::move(lookup)](std::uint32_t host) {
    std::string buffer;
    return lookup(frontier.hosts()->key(host, buffer));
  };
}

}  // namespace pellam::support
