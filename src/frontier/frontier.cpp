// SPDX-License-Identifier: Apache-2.0
#include "frontier.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "answered_links.h"

namespace pellam {
namespace {

// An instant as the schedule keeps it: nanoseconds of the monotonic clock.
std::int64_t nanoseconds_of(Instant instant) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
}

}  // namespace

Frontier::Frontier(std::shared_ptr<HostTable> hosts, Clock& clock)
    : clock_(&clock),
      hash_(KeyedHash::random()),
      hosts_(std::move(hosts)),
      start_(std::chrono::floor<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count()) {}

std::size_t Frontier::queued(std::uint32_t host) const {
  const std::uint32_t queue = queue_of(host);
  return queue == NO_ID ? 0 : queues_[queue].size;
}

StoredAddress Frontier::encode(std::uint32_t host, std::string_view key, std::string_view address,
                               const std::optional<NormalView>& parts) const {
  // Kept as host and rest only when that gives exactly the text back, with this host key as
  // its split's host and the rest as its split's rest (no fragment to cut off): then a revisit
  // can go by the stored host. A normal form's parts are that already.
  if (parts && parts->host() == key) {
    const std::string_view scheme = parts->scheme();
    if (scheme == "http") return StoredAddress{StoredAddress::Kind::Http, host, parts->rest()};
    if (scheme == "https") return StoredAddress{StoredAddress::Kind::Https, host, parts->rest()};
  }
  for (const auto kind : {StoredAddress::Kind::Http, StoredAddress::Kind::Https}) {
    const std::string_view scheme = scheme_of(kind);
    if (!address.starts_with(scheme) || !address.substr(scheme.size()).starts_with(key)) continue;
    const std::string_view rest = address.substr(scheme.size() + key.size());
    const auto split = split_url(address);
    if (!rest.starts_with('/') || !split || split->host != key || split->rest != rest) break;
    return StoredAddress{kind, host, rest};
  }
  return StoredAddress{StoredAddress::Kind::Text, NO_ID, address};
}

bool Frontier::stored_equals(std::uint32_t id, std::string_view text,
                             const std::optional<NormalView>& known) {
  const StoredAddress entry = store_.head(id);
  if (entry.kind == StoredAddress::Kind::Text) return store_.rest_is(id, text);
  const std::string_view scheme = scheme_of(entry.kind);
  if (!text.starts_with(scheme)) return false;
  // The rest goes first: it is what sets apart the addresses of one host.
  const auto parts = known ? known : normal_view(text);
  return parts && store_.rest_is(id, parts->rest()) && hosts_->is(entry.host, parts->host());
}

void Frontier::assemble(const StoredAddress& entry, std::string& text) {
  if (entry.kind == StoredAddress::Kind::Text) {
    text.assign(entry.rest);
    return;
  }
  text.assign(scheme_of(entry.kind));
  text.append(hosts_->key(entry.host, key_scratch_)).append(entry.rest);
}

void Frontier::remember(std::uint32_t id, std::uint64_t hash) {
  seen_.insert(id, hash, [this](const auto& place) {
    std::string text;
    store_.for_each([&](std::uint32_t old, const StoredAddress& entry) {
      if (!in_seen_[old]) return;
      assemble(entry, text);
      place(old, hash_(text));
    });
  });
  in_seen_[id] = true;
}

void Frontier::enqueue(std::uint32_t host, std::uint32_t id) {
  if (queue_of(host) == NO_ID) {
    if (queue_of_.size() <= host) queue_of_.resize(host + 1, NO_ID);
    std::uint32_t slot;
    if (!free_queues_.empty()) {
      slot = free_queues_.back();
      free_queues_.pop_back();
    } else {
      slot = static_cast<std::uint32_t>(queues_.size());
      queues_.emplace_back();
    }
    queues_[slot] = Queue{};
    queues_[slot].host = host;
    queues_[slot].since = activations_++;
    queue_of_[host] = slot;
    starting_.push_back(slot);
  }
  Queue& queue = queues_[queue_of_[host]];
  queue.ids.push(id);
  ++queue.size;
  ++waiting_;
}

std::uint64_t Frontier::key_of(std::string_view address) const { return hash_(address); }

bool Frontier::seen(std::string_view address, const std::optional<NormalView>& parts, std::uint64_t key) {
  return seen_.find(key, [&](std::uint32_t id) { return stored_equals(id, address, parts); }).has_value();
}

bool Frontier::seen(std::string_view address) { return seen(address, std::nullopt, key_of(address)); }

std::size_t Frontier::seen_run(std::string_view address) const { return seen_.run_from(key_of(address)); }

bool Frontier::push(std::string_view host, std::string_view address) {
  return push(host, address, std::nullopt, key_of(address));
}

bool Frontier::push(const NormalView& address) {
  return push(address.host(), address.text, address, key_of(address.text));
}

void Frontier::offer(const PageLinks& links, const ScopeRules& scope) {
  // Most links were seen before, and a link seen before was inside the corpus then and is now:
  // the frontier would refuse it anyway, so the scope rules are not asked. A page's links mostly
  // share a host, so for the others the rules are asked again only when the host changes. A
  // link the page named before has its answer already (AnsweredLinks).
  // Speed: each link's place in the seen set is loaded LOOKAHEAD links before its lookup, so
  // that the lookups, which would each wait for memory in turn, wait together.
  // BM_HandlePage: 20.3 ms loading one link ahead, 19.6 ms eight ahead, 19.9 ms 32 ahead.
  constexpr std::size_t LOOKAHEAD = 8;
  std::array<std::uint64_t, LOOKAHEAD> keys{};  // link j's key at j % LOOKAHEAD
  const auto look_ahead = [&](std::size_t j) {
    if (j >= links.size()) return;
    keys[j % LOOKAHEAD] = key_of(links[j]);
    prefetch(keys[j % LOOKAHEAD]);
  };
  for (std::size_t j = 0; j < LOOKAHEAD; ++j) look_ahead(j);
  AnsweredLinks answered(links);
  std::string_view scope_host;
  bool admitted = false;
  for (std::size_t k = 0; k < links.size(); ++k) {
    const std::uint64_t key = keys[k % LOOKAHEAD];
    look_ahead(k + LOOKAHEAD);
    if (answered.has(k, key)) continue;
    const NormalView parts = links.at(k);
    bool answer = true;
    if (!seen(parts.text, parts, key)) {
      const std::string_view host = parts.host();
      if (host != scope_host) {
        scope_host = host;
        admitted = scope.admits_host(host);
      }
      if (admitted) answer = take(host, parts.text, parts, key);
    }
    if (answer) answered.add(k, key);
  }
}

bool Frontier::push(std::string_view host, std::string_view address,
                    const std::optional<NormalView>& parts, std::uint64_t key) {
  return !seen(address, parts, key) && take(host, address, parts, key);
}

bool Frontier::take(std::string_view host, std::string_view address,
                    const std::optional<NormalView>& parts, std::uint64_t key) {
  // A refused address leaves nothing behind: a host is kept only once one of its addresses is
  // accepted, so a full frontier offered links to ever new hosts holds its memory.
  const std::uint64_t host_hash = hosts_->hash(host);
  std::optional<std::uint32_t> h = hosts_->find(host, host_hash);
  const bool room = (!h || queued(*h) < HOST_QUEUE_LIMIT) && waiting_ < FRONTIER_LIMIT;
  if (room && !h) h = hosts_->add(host, host_hash);  // nothing when no host key can be kept
  if (!room || !h) {
    ++dropped_;
    return false;
  }
  const std::uint32_t id = store_.add(encode(*h, host, address, parts));
  kept_bytes_ += address.size();
  in_seen_.push_back(false);
  remember(id, key);
  enqueue(*h, id);
  return true;
}

void Frontier::order(std::uint32_t slot, std::optional<Instant> permitted) {
  schedule_.add(slot, permitted.transform(nanoseconds_of), queues_[slot].since);
}

void Frontier::unorder(std::uint32_t slot) { schedule_.remove(slot); }

void Frontier::release(std::uint32_t slot) {
  unorder(slot);
  queue_of_[queues_[slot].host] = NO_ID;
  queues_[slot] = Queue{};  // gives the ids' memory back
  free_queues_.push_back(slot);
  if (waiting_ == 0) {  // nothing waits: no slot is in use, and nothing is in order
    std::deque<Queue>().swap(queues_);
    std::vector<std::uint32_t>().swap(free_queues_);
    schedule_ = Schedule();
  }
}

void Frontier::refill() {
  const auto cutoff = std::chrono::floor<std::chrono::seconds>(
      (clock_->wall_now() - REVISIT_AGE).time_since_epoch()).count() - start_;
  std::string buffer;
  while (!visited_runs_.empty() && visited_runs_.front().first <= cutoff) {
    const std::uint32_t id = visited_ids_.pop();
    if (--visited_runs_.front().second == 0) visited_runs_.pop_front();
    const StoredAddress entry = store_.get(id, buffer);
    std::uint32_t host = entry.host;
    if (entry.kind == StoredAddress::Kind::Text) {
      const auto parts = split_url(entry.rest);
      const auto found = parts ? hosts_->id_of(parts->host) : std::nullopt;
      if (!found) continue;
      host = *found;
    }
    if (queued(host) >= HOST_QUEUE_LIMIT) continue;
    enqueue(host, id);
  }
}

std::pair<Schedule::Entry, bool> Frontier::first_in_order(std::int64_t now) const {
  // The earliest instant wins, a host without one counting as now; of equal instants, the host
  // waiting longest. So the first timed host wins when its instant has passed, the first
  // untimed one when it has not, and the longer waiting of the two when it is now exactly.
  const Schedule::Entry* first_timed = schedule_.first_timed();
  const Schedule::Entry* first_untimed = schedule_.first_untimed();
  bool timed = first_untimed == nullptr;
  if (!timed && first_timed != nullptr)
    timed = first_timed->at < now || (first_timed->at == now && first_timed->since < first_untimed->since);
  return {timed ? *first_timed : *first_untimed, timed};
}

std::optional<Frontier::Due> Frontier::next_due(const Permitted& permitted) {
  if (waiting_ == 0) refill();
  if (waiting_ == 0) return std::nullopt;
  // The host handed out last was fetched since: its instant moved. Hosts that began waiting
  // are asked for theirs.
  if (handed_queue_ != NO_ID) {
    unorder(handed_queue_);
    order(handed_queue_, permitted(queues_[handed_queue_].host));
    handed_queue_ = NO_ID;
  }
  for (const std::uint32_t slot : starting_) order(slot, permitted(queues_[slot].host));
  starting_.clear();

  const std::int64_t now = nanoseconds_of(clock_->monotonic_now());
  for (;;) {
    const auto [first, timed] = first_in_order(now);
    // The first host's instant as it stands: a fetch of another host's address may have moved
    // it. Put in order again when it did, and the choice made anew.
    const std::optional<Instant> at = permitted(queues_[first.slot].host);
    if (at.transform(nanoseconds_of) == (timed ? std::optional(first.at) : std::nullopt))
      return hand_out(first.slot, std::chrono::nanoseconds{timed && first.at > now ? first.at - now : 0});
    unorder(first.slot);
    order(first.slot, at);
  }
}

void Frontier::put_back() {
  if (!handed_out_) return;
  enqueue(handed_host_, *handed_out_);
  handed_out_.reset();
}

Frontier::Due Frontier::hand_out(std::uint32_t slot, std::chrono::nanoseconds wait) {
  Queue& queue = queues_[slot];
  const std::uint32_t host = queue.host;
  const std::uint32_t id = queue.ids.pop();
  --queue.size;
  --waiting_;
  if (queue.size == 0) release(slot);
  else handed_queue_ = slot;
  handed_out_ = id;
  handed_host_ = host;
  const StoredAddress entry = store_.get(id, scratch_);
  assemble(entry, handed_text_);
  std::optional<NormalSpans> spans;
  if (entry.kind != StoredAddress::Kind::Text) {
    const auto host_at = static_cast<std::uint32_t>(scheme_of(entry.kind).size());
    spans = NormalSpans{host_at, static_cast<std::uint32_t>(handed_text_.size() - entry.rest.size())};
  }
  return Due{handed_text_, wait, host, spans};
}

void Frontier::record_visit(std::string_view address) {
  std::uint32_t id;
  if (handed_out_ && handed_text_ == address) {
    id = *handed_out_;
  } else if (auto known = seen_.find(key_of(address), [&](std::uint32_t candidate) {
               return stored_equals(candidate, address, std::nullopt);
             })) {
    id = *known;
  } else {
    // Kept for its revisit, though it never entered the seen set.
    id = store_.add(StoredAddress{StoredAddress::Kind::Text, NO_ID, address});
    kept_bytes_ += address.size();
    in_seen_.push_back(false);
  }
  visited_ids_.push(id);
  // Whole seconds, rounded up: an address comes back at most a second after it is a week old,
  // never before.
  const auto second = std::chrono::ceil<std::chrono::seconds>(clock_->wall_now().time_since_epoch()).count() - start_;
  const auto relative = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(second, INT32_MIN, INT32_MAX));
  if (!visited_runs_.empty() && visited_runs_.back().first == relative &&
      visited_runs_.back().second < UINT32_MAX) {
    ++visited_runs_.back().second;
  } else {
    visited_runs_.emplace_back(relative, 1);
  }
}

Frontier::Footprint Frontier::footprint() const {
  Footprint f{};
  f.store = store_.bytes_held();
  f.seen = seen_.bytes_held() + in_seen_.capacity() / 8;
  f.queues = queues_.size() * sizeof(Queue) + free_queues_.capacity() * sizeof(std::uint32_t) +
             starting_.capacity() * sizeof(std::uint32_t);
  for (const Queue& queue : queues_) f.queues += queue.ids.bytes_held();
  f.hosts = queue_of_.size() * sizeof(std::uint32_t) + hosts_->bytes_held();
  f.schedule = schedule_.bytes_held();
  f.visits = visited_ids_.bytes_held() + visited_runs_.size() * sizeof(visited_runs_.front());
  return f;
}

}  // namespace pellam
