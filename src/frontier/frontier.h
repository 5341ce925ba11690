// SPDX-License-Identifier: Apache-2.0
// The frontier: addresses waiting to be fetched, one first-in-first-out queue per host, a seen
// set so no address is queued twice, the choice of the next address by its host's permitted
// instant, and the weekly revisit of every fetched address once nothing else waits. It asks no
// server and decides no delay: a host's permitted instant is the caller's (the fetcher's
// politeness), and what a page links to comes from page reading.
//
// Storage, since the seen set and the visit list never shrink: every address is kept once, in an
// AddressStore (address_store.h), as the id of its host in the run's HostTable (host_table.h)
// and the rest of its text. Queues, the seen set and the visit list hold 32-bit ids into that store.
// Visit times are whole seconds, rounded up.
//
// Scheduling: the waiting hosts are kept in order of their permitted instants, so a hand-out
// costs a logarithm of their number rather than a look at each. The order is only as fresh as
// the instants it was given: the host handed out last is asked for its instant again, since its
// fetch moved it, and so is the host that comes first, before it is handed out, since a fetch
// may have asked it too (a robots file's redirect into it): when its instant moved, it is put in
// order again. So no host is handed out before its instant. Deliberate: a host that had no instant when it
// was put in order and has one since keeps counting as due now until it comes first, which can
// put it after another host that is due too, whose instant came later than its own.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address_store.h"
#include "clock.h"
#include "host_table.h"
#include "ids.h"
#include "schedule.h"
#include "keyed_hash.h"
#include "links.h"
#include "scope.h"
#include "url.h"

namespace pellam {

inline constexpr std::size_t HOST_QUEUE_LIMIT = 10000;
inline constexpr std::uint64_t FRONTIER_LIMIT = 200000;
inline constexpr std::chrono::seconds REVISIT_AGE{604800};

class Frontier {
 public:
  // A lookup from a host's id to the monotonic instant before which that host must not be asked
  // again, or nothing when there is none. Must not touch the frontier.
  using Permitted = std::function<std::optional<Instant>(std::uint32_t host)>;

  struct Due {
    NormalUrl address;
    std::chrono::nanoseconds wait{0};  // zero when the address may be fetched at once
    std::uint32_t host = NO_ID;        // its host's id in the host table
    // Where its parts begin, when it was kept as host and rest (every address pushed in normal
    // form): then view() gives them without a search. Nothing for a text kept whole.
    std::optional<NormalSpans> spans;
    std::optional<NormalView> view() const {
      return spans ? std::optional(NormalView{address, *spans}) : std::nullopt;
    }
  };

  // A frontier whose hosts are those of `hosts`, the run's one table, shared with the fetcher.
  explicit Frontier(std::shared_ptr<HostTable> hosts, Clock& clock = system_clock());

  const std::shared_ptr<HostTable>& hosts() const { return hosts_; }

  // Queues `address` under `host` (the host key of its split) unless it was ever accepted
  // before; refuses it, counted in dropped(), when the host's queue or the whole frontier is full.
  bool push(std::string_view host, std::string_view address);
  // The same for an address in normal form, whose parts are known: its host key is `host()`.
  bool push(const NormalView& address);

  // Pushes each of a page's links that was never accepted and whose host `scope` admits.
  void offer(const PageLinks& links, const ScopeRules& scope);

  // Whether `address` was ever accepted by push. Not const: the address store keeps what it read
  // for the reads after (address_store.h).
  [[nodiscard]] bool seen(std::string_view address);

  // The oldest address of the host whose permitted instant comes first (a host with none counts
  // as now), with the time still to wait; among equal instants, the host that has been waiting
  // longest. When nothing waits, first brings back addresses visited REVISIT_AGE ago or longer.
  // Nothing only when no address is queued at all. Calls `permitted` for the hosts that began
  // waiting since the last call and for the host handed out last (see above).
  std::optional<Due> next_due(const Permitted& permitted);

  // Notes that `address` (handed out by next_due) was handled now, whatever the outcome.
  void record_visit(std::string_view address);

  // The address handed out last was not fetched, and waits again at the end of its host's queue
  // for the host's next turn. No visit is recorded. Nothing when it was put back already.
  void put_back();

  // How many places of the seen set a lookup of `address` passes before it can tell that the
  // address is not there: what a miss costs. For an account of how well addresses spread.
  std::size_t seen_run(std::string_view address) const;

  std::uint64_t waiting() const { return waiting_; }
  std::uint64_t dropped() const { return dropped_; }
  // Addresses kept: every one ever accepted, and every visit recorded of one never pushed; and
  // the bytes of their texts. What the frontier's memory is measured against.
  std::uint64_t kept() const { return store_.size(); }
  std::uint64_t kept_bytes() const { return kept_bytes_; }

  // The bytes the frontier holds, by part, for an account of where its memory goes.
  struct Footprint {
    std::size_t store;     // the address store: its blocks, group index and read cache
    std::size_t seen;      // the seen set's table and the flags of who is in it
    std::size_t queues;    // the waiting hosts' queues of ids, their capacity, and their slots
    std::size_t hosts;     // the host table, and each host's queue slot
    std::size_t schedule;  // the order of the waiting hosts
    std::size_t visits;    // the visit list and its runs of seconds
    std::size_t total() const { return store + seen + queues + hosts + schedule + visits; }
  };
  Footprint footprint() const;

 private:
  // A waiting host's queue.
  struct Queue {
    IdQueue ids;
    std::uint32_t host = NO_ID;
    std::uint32_t size = 0;   // ids waiting
    std::uint64_t since = 0;  // when it began waiting, in activations: the tie rule
  };

  // What the seen set files `address` under. Computed once, it serves prefetch, seen and push.
  std::uint64_t key_of(std::string_view address) const;
  // Starts loading where the seen set keeps addresses filed under `key`, so that a lookup a few
  // addresses later does not wait for memory. Changes nothing.
  void prefetch(std::uint64_t key) const { seen_.prefetch(key); }
  // `parts`: the address's parts when it is in normal form.
  bool seen(std::string_view address, const std::optional<NormalView>& parts, std::uint64_t key);
  bool push(std::string_view host, std::string_view address, const std::optional<NormalView>& parts,
            std::uint64_t key);
  // push for an address seen() has just found new: queued, or refused and counted for want of room.
  bool take(std::string_view host, std::string_view address, const std::optional<NormalView>& parts,
            std::uint64_t key);

  // The queue slot of `host` while it waits, else NO_ID.
  std::uint32_t queue_of(std::uint32_t host) const { return host < queue_of_.size() ? queue_of_[host] : NO_ID; }
  std::size_t queued(std::uint32_t host) const;
  void enqueue(std::uint32_t host, std::uint32_t id);
  void order(std::uint32_t queue, std::optional<Instant> permitted);
  // The waiting host that comes first at `now` (nanoseconds), and whether it is a timed one.
  std::pair<Schedule::Entry, bool> first_in_order(std::int64_t now) const;
  void unorder(std::uint32_t queue);
  void release(std::uint32_t queue);
  // How `address` is stored under `host`, whose key is `key`; `parts` as for push.
  StoredAddress encode(std::uint32_t host, std::string_view key, std::string_view address,
                       const std::optional<NormalView>& parts) const;
  // Whether entry `id` is `text`; `parts`: the text's parts, when it is in normal form.
  bool stored_equals(std::uint32_t id, std::string_view text, const std::optional<NormalView>& parts);
  // The address an entry stands for, into `text`.
  void assemble(const StoredAddress& entry, std::string& text);
  void remember(std::uint32_t id, std::uint64_t hash);
  void refill();
  // Takes the oldest address of queue `slot` out and hands it out, to be fetched after `wait`,
  // with its host's id and, when it was kept as host and rest, where its parts begin.
  Due hand_out(std::uint32_t slot, std::chrono::nanoseconds wait);

  Clock* clock_;
  KeyedHash hash_;  // places addresses, which come from the web, in the seen set
  std::shared_ptr<HostTable> hosts_;
  // By host id, its Queue while it waits, else NO_ID. A deque: one slot for each host, where a
  // vector's doubling holds up to twice as many.
  std::deque<std::uint32_t> queue_of_;
  AddressStore store_;
  IdTable seen_;
  std::vector<bool> in_seen_;  // by id: recorded visits of addresses never pushed are not seen
  // Slots for the waiting hosts, free ones listed below. A deque: one slot for each host that
  // waits, where a vector's doubling would hold up to twice as many.
  std::deque<Queue> queues_;
  std::vector<std::uint32_t> free_queues_;
  std::vector<std::uint32_t> starting_;  // queues that began waiting since the last next_due
  Schedule schedule_;
  std::uint64_t activations_ = 0;
  std::uint32_t handed_queue_ = NO_ID;  // the queue of the address handed out last
  std::optional<std::uint32_t> handed_out_;    // and that address
  std::uint32_t handed_host_ = NO_ID;          // and its host
  std::string handed_text_;
  IdQueue visited_ids_;
  // Visit times in runs of one second: (second since start_, visits in it).
  std::deque<std::pair<std::int32_t, std::uint32_t>> visited_runs_;
  std::int64_t start_ = 0;  // wall-clock second the run-relative seconds count from
  std::uint64_t waiting_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t kept_bytes_ = 0;
  std::string scratch_;              // an address decoded
  std::string key_scratch_;          // a host key decoded
};

}  // namespace pellam
