// The frontier: addresses waiting to be fetched, one first-in-first-out queue per host, a seen
// set so no address is queued twice, the choice of the next address by its host's permitted
// instant, and the weekly revisit of every fetched address once nothing else waits.
//
// Storage: every address is kept once, in an append-only store; queues, the seen set and the
// visit list hold 32-bit references into it. Nothing ever leaves the seen set, so nothing ever
// leaves the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clock.h"
#include "url.h"

namespace pellam {

inline constexpr std::size_t HOST_QUEUE_LIMIT = 10000;
inline constexpr std::uint64_t FRONTIER_LIMIT = 200000;
inline constexpr std::chrono::seconds REVISIT_AGE{604800};

namespace detail {

// Append-only store of texts, each under a dense 32-bit id.
class TextStore {
 public:
  std::uint32_t add(std::string_view text);
  std::string_view get(std::uint32_t id) const;
  std::size_t size() const { return count_; }

 private:
  static constexpr std::size_t BLOCK = std::size_t{1} << 20;
  static constexpr std::uint32_t INDEX_EVERY = 16;
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::vector<std::uint64_t> index_;  // location of every INDEX_EVERY-th text: block << 32 | offset
  std::uint32_t count_ = 0;
};

// Exact set of store ids keyed by their text: open addressing with a one-byte tag per slot, so
// a hash collision costs a text comparison, never a wrong answer.
class SeenSet {
 public:
  explicit SeenSet(const TextStore& store) : store_(store) {}
  std::optional<std::uint32_t> find(std::string_view text) const;
  void insert(std::uint32_t id, std::string_view text);
  std::size_t size() const { return size_; }

 private:
  std::size_t slot_of(std::uint64_t hash) const;
  void grow();
  const TextStore& store_;
  std::vector<std::uint32_t> slots_;  // id + 1; 0 is empty
  std::vector<std::uint8_t> tags_;
  std::size_t size_ = 0;
};

}  // namespace detail

class Frontier {
 public:
  // A lookup from host key to the monotonic instant before which that host must not be asked
  // again, or nothing when there is none. Must not touch the frontier.
  using Permitted = std::function<std::optional<Instant>(std::string_view host)>;

  struct Due {
    NormalUrl address;
    std::chrono::nanoseconds wait{0};  // zero when the address may be fetched at once
  };

  explicit Frontier(Clock& clock = system_clock());
  Frontier(const Frontier&) = delete;
  Frontier& operator=(const Frontier&) = delete;

  // Queues `address` under `host` (the host key of its split) unless it was ever accepted
  // before; refuses it, counted in dropped(), when the host's queue or the whole frontier is full.
  bool push(std::string_view host, std::string_view address);

  // The oldest address of the host whose permitted instant comes first, with the time still to
  // wait; when nothing waits, first brings back addresses visited REVISIT_AGE ago or longer.
  // Nothing only when no address is queued at all. Calls `permitted` once per waiting host.
  std::optional<Due> next_due(const Permitted& permitted);

  // Notes that `address` (handed out by next_due) was handled now, whatever the outcome.
  void record_visit(std::string_view address);

  std::uint64_t waiting() const { return waiting_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  struct HostQueue {
    std::string key;
    std::vector<std::uint32_t> ids;
    std::size_t head = 0;
    std::size_t active_at = SIZE_MAX;  // position in active_, or SIZE_MAX when empty
    std::size_t size() const { return ids.size() - head; }
  };
  HostQueue& queue_of(std::string_view host);
  void enqueue(HostQueue& queue, std::uint32_t id);
  void refill();

  Clock& clock_;
  detail::TextStore store_;
  detail::SeenSet seen_{store_};
  std::deque<HostQueue> hosts_;  // never removed; a deque keeps `key` views stable
  std::unordered_map<std::string_view, std::uint32_t> host_index_;
  std::vector<std::uint32_t> active_;  // hosts with a non-empty queue
  std::deque<std::uint32_t> visited_ids_;
  std::deque<std::int64_t> visited_times_;  // wall clock, nanoseconds since the epoch
  std::uint64_t waiting_ = 0;
  std::uint64_t dropped_ = 0;
  std::optional<std::uint32_t> handed_out_;  // id of the address next_due gave last
};

}  // namespace pellam
