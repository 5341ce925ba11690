// SPDX-License-Identifier: Apache-2.0
#include "frontier.h"

#include <array>
#include <cstring>


namespace pellam {
namespace detail {
namespace {

std::size_t varint_size(std::uint64_t n) {
  std::size_t size = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++size;
  }
  return size;
}

char* put_varint(char* out, std::uint64_t n) {
  while (n >= 0x80) {
    *out++ = static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *out++ = static_cast<char>(n);
  return out;
}

const char* get_varint(const char* in, std::uint64_t& n) {
  n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return in;
  }
}

std::uint64_t hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

constexpr std::string_view scheme_of(StoredAddress::Kind kind) {
  return kind == StoredAddress::Kind::Https ? "https://" : "http://";
}

}  // namespace

std::uint32_t TextArena::add(std::string_view text) {
  const std::size_t need = varint_size(text.size()) + text.size();
  if (used_ >= BLOCK || BLOCK - used_ < need) {
    blocks_.push_back(std::make_unique<char[]>(std::max(BLOCK, need)));
    used_ = 0;
  }
  const auto location = static_cast<std::uint32_t>(((blocks_.size() - 1) << OFFSET_BITS) | used_);
  char* out = put_varint(blocks_.back().get() + used_, text.size());
  std::memcpy(out, text.data(), text.size());
  used_ += need;
  return location;
}

std::string_view TextArena::get(std::uint32_t location) const {
  const char* p = blocks_[location >> OFFSET_BITS].get() + (location & (BLOCK - 1));
  std::uint64_t length = 0;
  p = get_varint(p, length);
  return {p, static_cast<std::size_t>(length)};
}

// An entry: one byte of kind (2 bits), "same host as the entry before" (1 bit) and the distance
// back, less one, to the rest it shares a beginning with (5 bits); then varint(host) unless the
// host is the one before or there is none; varint(bytes shared); varint(bytes that follow) and
// those bytes.
std::uint32_t AddressStore::add(const StoredAddress& address) {
  const bool starts_group = count_ % GROUP == 0;
  if (starts_group) group_rests_.clear();
  std::size_t shared = 0, back = 0;
  for (std::size_t k = group_rests_.size(); k-- > 0;) {
    const std::string& before = group_rests_[k];
    const std::size_t most = std::min(before.size(), address.rest.size());
    std::size_t n = 0;
    while (n < most && before[n] == address.rest[n]) ++n;
    if (n > shared) {
      shared = n;
      back = group_rests_.size() - 1 - k;
    }
  }
  const bool text = address.kind == StoredAddress::Kind::Text;
  const bool same_host = !starts_group && !text && last_.kind != StoredAddress::Kind::Text &&
                         last_.host == address.host;
  const auto lead = static_cast<char>(static_cast<unsigned>(address.kind) | (same_host ? 4u : 0u) |
                                      static_cast<unsigned>(back) << 3);
  const std::size_t suffix = address.rest.size() - shared;
  const std::size_t need = 1 + (text || same_host ? 0 : varint_size(address.host)) +
                           varint_size(shared) + varint_size(suffix) + suffix;
  if (blocks_.empty() || BLOCK - std::min(used_.back(), BLOCK) < need) {
    blocks_.push_back(std::make_unique<char[]>(std::max(BLOCK, need)));
    used_.push_back(0);
  }
  if (starts_group)
    groups_.push_back((static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | used_.back());
  char* out = blocks_.back().get() + used_.back();
  *out++ = lead;
  if (!text && !same_host) out = put_varint(out, address.host);
  out = put_varint(out, shared);
  out = put_varint(out, suffix);
  std::memcpy(out, address.rest.data() + shared, suffix);
  used_.back() += need;
  last_ = StoredAddress{address.kind, address.host, {}};
  group_rests_.emplace_back(address.rest);
  return count_++;
}

std::string_view AddressStore::Rests::at(std::size_t k) const {
  const std::size_t begin = k == 0 ? 0 : ends[k - 1];
  return std::string_view(*bytes).substr(begin, ends[k] - begin);
}

AddressStore::Head AddressStore::read_head(const char* p, StoredAddress& entry) {
  const auto lead = static_cast<unsigned char>(*p++);
  std::uint64_t value = 0, shared = 0;
  entry.kind = static_cast<StoredAddress::Kind>(lead & 3);
  if (entry.kind == StoredAddress::Kind::Text) {
    entry.host = NONE;
  } else if ((lead & 4) == 0) {
    p = get_varint(p, value);
    entry.host = static_cast<std::uint32_t>(value);
  }
  p = get_varint(p, shared);
  p = get_varint(p, value);
  return Head{static_cast<std::size_t>(shared), static_cast<std::size_t>(lead >> 3), p,
              static_cast<std::size_t>(value)};
}

const char* AddressStore::decode(const char* p, StoredAddress& entry, Rests& rests) {
  const Head head = read_head(p, entry);
  const std::size_t begin = rests.bytes->size();
  if (head.shared > 0) {
    const std::size_t from = rests.ends.size() - 1 - head.back;
    const std::size_t start = from == 0 ? 0 : rests.ends[from - 1];
    rests.bytes->append(*rests.bytes, start, head.shared);
  }
  rests.bytes->append(head.bytes, head.length);
  rests.ends.push_back(static_cast<std::uint32_t>(rests.bytes->size()));
  entry.rest = std::string_view(*rests.bytes).substr(begin);
  return head.bytes + head.length;
}

const AddressStore::ReadGroup& AddressStore::locate(std::uint32_t id) const {
  // A walk over the group's entries up to `id` reads only their heads (those not read by the
  // call before in this group).
  ReadGroup& read = read_[id / GROUP % READ_GROUPS];
  if (read.group != id / GROUP) {
    const std::uint64_t location = groups_[id / GROUP];
    read.group = id / GROUP;
    read.count = 0;
    read.block = location >> 32;
    read.offset = location & 0xFFFFFFFFu;
  }
  const std::uint32_t last = id % GROUP;
  for (; read.count <= last; ++read.count) {
    if (read.offset == used_[read.block]) {  // the group goes on in the next block
      ++read.block;
      read.offset = 0;
    }
    const char* const start = blocks_[read.block].get() + read.offset;
    const Head head = read_head(start, read.entry);
    const std::uint32_t k = read.count;
    read.pieces[k] = Piece{head.bytes, static_cast<std::uint32_t>(head.length),
                           static_cast<std::uint32_t>(head.shared),
                           static_cast<std::uint32_t>(head.shared > 0 ? k - 1 - head.back : k),
                           read.entry.host, read.entry.kind};
    read.offset += static_cast<std::size_t>(head.bytes + head.length - start);
  }
  return read;
}

StoredAddress AddressStore::get(std::uint32_t id, std::string& buffer) const {
  // Only the bytes of the rest asked for are copied, each from the entry it was first written in.
  const std::array<Piece, GROUP>& pieces = locate(id).pieces;
  const Piece& last = pieces[id % GROUP];
  buffer.clear();
  // The first `n` bytes of the rest of entry `k`.
  const auto emit = [&](const auto& self, std::uint32_t k, std::size_t n) -> void {
    const Piece& piece = pieces[k];
    if (piece.shared > 0) self(self, piece.from, std::min<std::size_t>(n, piece.shared));
    if (n > piece.shared) buffer.append(piece.bytes, n - piece.shared);
  };
  emit(emit, id % GROUP, last.shared + std::size_t{last.length});
  return StoredAddress{last.kind, last.host, buffer};
}

StoredAddress AddressStore::head(std::uint32_t id) const {
  const Piece& piece = locate(id).pieces[id % GROUP];
  return StoredAddress{piece.kind, piece.host, {}};
}

bool AddressStore::rest_is(std::uint32_t id, std::string_view rest) const {
  const std::array<Piece, GROUP>& pieces = locate(id).pieces;
  const Piece& last = pieces[id % GROUP];
  // An entry's own bytes are its rest from its shared length on; those before come from the
  // entry it shares them with. So the rest is checked from its end back, entry by entry.
  std::size_t n = last.shared + std::size_t{last.length};
  if (rest.size() != n) return false;
  for (std::uint32_t k = id % GROUP; n > 0; k = pieces[k].from) {
    const Piece& piece = pieces[k];
    if (n > piece.shared &&
        std::memcmp(rest.data() + piece.shared, piece.bytes, n - piece.shared) != 0)
      return false;
    n = std::min<std::size_t>(n, piece.shared);
  }
  return true;
}

void AddressStore::for_each(
    const std::function<void(std::uint32_t, const StoredAddress&)>& visit) const {
  StoredAddress entry;
  std::string bytes;
  Rests rests{&bytes, {}};
  std::uint32_t id = 0;
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    for (const char* p = blocks_[block].get(); p < blocks_[block].get() + used_[block]; ++id) {
      if (id % GROUP == 0) {
        bytes.clear();
        rests.ends.clear();
      }
      p = decode(p, entry, rests);
      entry.rest = rests.at(rests.ends.size() - 1);
      visit(id, entry);
    }
  }
}

void IdList::push(std::uint32_t id) {
  // Zigzag: small differences either way become small numbers.
  const auto difference = static_cast<std::int64_t>(id) - last_in_;
  auto n = static_cast<std::uint64_t>((difference << 1) ^ (difference >> 63));
  while (n >= 0x80) {
    bytes_.push_back(static_cast<std::uint8_t>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  bytes_.push_back(static_cast<std::uint8_t>(n));
  last_in_ = id;
}

std::uint32_t IdList::pop() {
  std::uint64_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const std::uint8_t byte = bytes_.front();
    bytes_.pop_front();
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) break;
  }
  const auto difference = static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
  last_out_ = static_cast<std::uint32_t>(last_out_ + difference);
  return last_out_;
}

}  // namespace detail

using detail::NONE;
using detail::StoredAddress;
constexpr std::size_t npos = std::string_view::npos;

Frontier::Frontier(Clock& clock)
    : clock_(&clock),
      start_(std::chrono::floor<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count()) {}

std::uint32_t Frontier::host_of(std::string_view key) {
  const std::uint64_t hash = detail::hash_text(key);
  const auto found = host_index_.find(
      hash, [&](std::uint32_t host) { return host_keys_.get(hosts_[host].key) == key; });
  if (found) return *found;
  const auto host = static_cast<std::uint32_t>(hosts_.size());
  host_index_.insert(host, hash, [&](const auto& place) {
    for (std::uint32_t h = 0; h < hosts_.size(); ++h)
      place(h, detail::hash_text(host_keys_.get(hosts_[h].key)));
  });
  hosts_.push_back(Host{host_keys_.add(key), NONE});
  return host;
}

std::size_t Frontier::queued(std::uint32_t host) const {
  const std::uint32_t queue = hosts_[host].queue;
  return queue == NONE ? 0 : queues_[queue].size();
}

StoredAddress Frontier::encode(std::uint32_t host, std::string_view key, std::string_view address) {
  // Kept as host and rest only when that gives exactly the text back, with this host key as
  // its split's host and the rest as its split's rest (no fragment to cut off): then a revisit
  // can go by the stored host.
  for (const auto kind : {StoredAddress::Kind::Http, StoredAddress::Kind::Https}) {
    const std::string_view scheme = detail::scheme_of(kind);
    if (!address.starts_with(scheme) || !address.substr(scheme.size()).starts_with(key)) continue;
    const std::string_view rest = address.substr(scheme.size() + key.size());
    if (!rest.starts_with('/') || rest.find('#') != npos || host_view(address) != key) break;
    return StoredAddress{kind, host, rest};
  }
  return StoredAddress{StoredAddress::Kind::Text, NONE, address};
}

bool Frontier::stored_equals(std::uint32_t id, std::string_view text) const {
  const StoredAddress entry = store_.head(id);
  if (entry.kind == StoredAddress::Kind::Text) return store_.rest_is(id, text);
  const std::string_view scheme = detail::scheme_of(entry.kind);
  if (!text.starts_with(scheme)) return false;
  // The rest begins at the first "/" after the scheme, since a host key holds none. It goes
  // first: it is what sets apart the addresses of one host.
  const std::size_t slash = text.find('/', scheme.size());
  if (slash == npos || !store_.rest_is(id, text.substr(slash))) return false;
  return text.substr(scheme.size(), slash - scheme.size()) ==
         host_keys_.get(hosts_[entry.host].key);
}

void Frontier::assemble(const StoredAddress& entry, std::string& text) const {
  if (entry.kind == StoredAddress::Kind::Text) {
    text.assign(entry.rest);
    return;
  }
  text.assign(detail::scheme_of(entry.kind));
  text.append(host_keys_.get(hosts_[entry.host].key)).append(entry.rest);
}

std::string Frontier::text_of(std::uint32_t id) const {
  std::string text;
  assemble(store_.get(id, scratch_), text);
  return text;
}

void Frontier::remember(std::uint32_t id, std::uint64_t hash) {
  seen_.insert(id, hash, [this](const auto& place) {
    std::string text;
    store_.for_each([&](std::uint32_t old, const StoredAddress& entry) {
      if (!in_seen_[old]) return;
      assemble(entry, text);
      place(old, detail::hash_text(text));
    });
  });
  in_seen_[id] = true;
}

void Frontier::enqueue(std::uint32_t host, std::uint32_t id) {
  if (hosts_[host].queue == NONE) {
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
    hosts_[host].queue = slot;
    starting_.push_back(slot);
  }
  queues_[hosts_[host].queue].ids.push_back(id);
  ++waiting_;
}

std::uint64_t Frontier::key_of(std::string_view address) { return detail::hash_text(address); }

bool Frontier::seen(std::string_view address, std::uint64_t key) const {
  return seen_.find(key, [&](std::uint32_t id) { return stored_equals(id, address); }).has_value();
}

bool Frontier::seen(std::string_view address) const { return seen(address, key_of(address)); }

bool Frontier::push(std::string_view host, std::string_view address) {
  return push(host, address, key_of(address));
}

bool Frontier::push(std::string_view host, std::string_view address, std::uint64_t key) {
  if (seen(address, key)) return false;
  const std::uint32_t h = host_of(host);
  if (queued(h) >= HOST_QUEUE_LIMIT || waiting_ >= FRONTIER_LIMIT) {
    ++dropped_;
    return false;
  }
  const std::uint32_t id = store_.add(encode(h, host, address));
  in_seen_.push_back(false);
  remember(id, key);
  enqueue(h, id);
  return true;
}

void Frontier::order(std::uint32_t slot, const Permitted& permitted) {
  Queue& queue = queues_[slot];
  const auto at = permitted(host_keys_.get(hosts_[queue.host].key));
  if (at) {
    queue.at = std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count();
    timed_.emplace(*queue.at, queue.since, slot);
  } else {
    queue.at.reset();
    untimed_.emplace(queue.since, slot);
  }
  queue.ordered = true;
}

void Frontier::unorder(std::uint32_t slot) {
  Queue& queue = queues_[slot];
  if (!queue.ordered) return;
  if (queue.at) timed_.erase({*queue.at, queue.since, slot});
  else untimed_.erase({queue.since, slot});
  queue.ordered = false;
}

void Frontier::release(std::uint32_t slot) {
  unorder(slot);
  hosts_[queues_[slot].host].queue = NONE;
  queues_[slot] = Queue{};  // gives the ids' memory back
  free_queues_.push_back(slot);
  if (waiting_ == 0) {  // nothing waits: no slot is in use
    std::vector<Queue>().swap(queues_);
    std::vector<std::uint32_t>().swap(free_queues_);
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
      if (!parts) continue;
      host = host_of(parts->host);
    }
    if (queued(host) >= HOST_QUEUE_LIMIT) continue;
    enqueue(host, id);
  }
}

std::optional<Frontier::Due> Frontier::next_due(const Permitted& permitted) {
  if (waiting_ == 0) refill();
  if (waiting_ == 0) return std::nullopt;
  // The host handed out last was fetched since: its instant moved. Hosts that began waiting
  // are asked for theirs.
  if (handed_queue_ != NONE) {
    unorder(handed_queue_);
    order(handed_queue_, permitted);
    handed_queue_ = NONE;
  }
  for (const std::uint32_t slot : starting_) order(slot, permitted);
  starting_.clear();

  // The earliest instant wins, a host without one counting as now; of equal instants, the host
  // waiting longest. So the first timed host wins when its instant has passed, the first
  // untimed one when it has not, and the longer waiting of the two when it is now exactly.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->monotonic_now().time_since_epoch())
          .count();
  bool timed = untimed_.empty();
  if (!timed && !timed_.empty()) {
    const auto& [at, since, slot] = *timed_.begin();
    timed = at < now || (at == now && since < untimed_.begin()->first);
  }
  const std::uint32_t slot = timed ? std::get<2>(*timed_.begin()) : untimed_.begin()->second;
  Queue& queue = queues_[slot];
  const std::chrono::nanoseconds wait{timed && *queue.at > now ? *queue.at - now : 0};
  const std::uint32_t id = queue.ids[queue.head++];
  --waiting_;
  if (queue.size() == 0) {
    release(slot);
  } else {
    if (queue.head >= 1024 && queue.head * 2 >= queue.ids.size()) {
      queue.ids.erase(queue.ids.begin(), queue.ids.begin() + static_cast<std::ptrdiff_t>(queue.head));
      queue.head = 0;
    }
    handed_queue_ = slot;
  }
  handed_out_ = id;
  handed_text_ = text_of(id);
  return Due{handed_text_, wait};
}

void Frontier::record_visit(std::string_view address) {
  std::uint32_t id;
  if (handed_out_ && handed_text_ == address) {
    id = *handed_out_;
  } else if (auto known = seen_.find(detail::hash_text(address), [&](std::uint32_t candidate) {
               return stored_equals(candidate, address);
             })) {
    id = *known;
  } else {
    // Kept for its revisit, though it never entered the seen set.
    id = store_.add(StoredAddress{StoredAddress::Kind::Text, NONE, address});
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

}  // namespace pellam
