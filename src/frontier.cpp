#include "frontier.h"

#include <cstring>

#include "fetch.h"

namespace pellam {
namespace detail {
namespace {

std::size_t varint_size(std::size_t n) {
  std::size_t size = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++size;
  }
  return size;
}

std::uint64_t hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::uint8_t tag_of(std::uint64_t hash) { return static_cast<std::uint8_t>((hash >> 56) | 1); }

}  // namespace

std::uint32_t TextStore::add(std::string_view text) {
  const std::size_t need = varint_size(text.size()) + text.size();
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < need) {
    const std::size_t capacity = std::max(BLOCK, need);
    blocks_.push_back(Block{std::make_unique<char[]>(capacity), capacity, 0});
  }
  Block& block = blocks_.back();
  if (count_ % INDEX_EVERY == 0)
    index_.push_back((static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | block.used);
  char* out = block.bytes.get() + block.used;
  std::size_t n = text.size();
  while (n >= 0x80) {
    *out++ = static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *out++ = static_cast<char>(n);
  std::memcpy(out, text.data(), text.size());
  block.used += need;
  return count_++;
}

std::string_view TextStore::get(std::uint32_t id) const {
  const std::uint64_t location = index_[id / INDEX_EVERY];
  std::size_t block = location >> 32;
  std::size_t offset = location & 0xFFFFFFFFu;
  for (std::uint32_t skip = id % INDEX_EVERY;; --skip) {
    if (offset == blocks_[block].used) {
      ++block;
      offset = 0;
    }
    const char* p = blocks_[block].bytes.get() + offset;
    std::size_t length = 0;
    unsigned shift = 0;
    std::size_t header = 0;
    for (;;) {
      const auto byte = static_cast<unsigned char>(p[header++]);
      length |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) break;
      shift += 7;
    }
    if (skip == 0) return {p + header, length};
    offset += header + length;
  }
}

std::size_t SeenSet::slot_of(std::uint64_t hash) const {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 64);
}

std::optional<std::uint32_t> SeenSet::find(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t hash = hash_text(text);
  const std::uint8_t tag = tag_of(hash);
  for (std::size_t i = slot_of(hash);; i = (i + 1 == slots_.size() ? 0 : i + 1)) {
    if (slots_[i] == 0) return std::nullopt;
    if (tags_[i] == tag && store_.get(slots_[i] - 1) == text) return slots_[i] - 1;
  }
}

void SeenSet::insert(std::uint32_t id, std::string_view text) {
  // Load stays at most 0.7, growth is by half: between 1.43 and 2.14 slots per text.
  if ((size_ + 1) * 10 > slots_.size() * 7) grow();
  const std::uint64_t hash = hash_text(text);
  std::size_t i = slot_of(hash);
  while (slots_[i] != 0) i = (i + 1 == slots_.size() ? 0 : i + 1);
  slots_[i] = id + 1;
  tags_[i] = tag_of(hash);
  ++size_;
}

void SeenSet::grow() {
  std::vector<std::uint32_t> old = std::move(slots_);
  const std::size_t capacity = std::max<std::size_t>(16, old.size() + old.size() / 2);
  slots_.assign(capacity, 0);
  tags_.assign(capacity, 0);
  size_ = 0;
  for (std::uint32_t entry : old)
    if (entry != 0) insert(entry - 1, store_.get(entry - 1));
}

}  // namespace detail

Frontier::Frontier(Clock& clock) : clock_(clock) {}

Frontier::HostQueue& Frontier::queue_of(std::string_view host) {
  if (auto it = host_index_.find(host); it != host_index_.end()) return hosts_[it->second];
  HostQueue& queue = hosts_.emplace_back();
  queue.key = host;
  host_index_.emplace(queue.key, static_cast<std::uint32_t>(hosts_.size() - 1));
  return queue;
}

void Frontier::enqueue(HostQueue& queue, std::uint32_t id) {
  if (queue.active_at == SIZE_MAX) {
    queue.active_at = active_.size();
    active_.push_back(host_index_.at(queue.key));
  }
  queue.ids.push_back(id);
  ++waiting_;
}

bool Frontier::push(std::string_view host, std::string_view address) {
  if (seen_.find(address)) return false;
  HostQueue& queue = queue_of(host);
  if (queue.size() >= HOST_QUEUE_LIMIT || waiting_ >= FRONTIER_LIMIT) {
    ++dropped_;
    return false;
  }
  const std::uint32_t id = store_.add(address);
  seen_.insert(id, address);
  enqueue(queue, id);
  return true;
}

void Frontier::refill() {
  const std::int64_t cutoff =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          (clock_.wall_now() - REVISIT_AGE).time_since_epoch())
          .count();
  while (!visited_ids_.empty() && visited_times_.front() <= cutoff) {
    const std::uint32_t id = visited_ids_.front();
    visited_ids_.pop_front();
    visited_times_.pop_front();
    const auto parts = split_url(store_.get(id));
    if (!parts) continue;
    HostQueue& queue = queue_of(parts->host);
    if (queue.size() >= HOST_QUEUE_LIMIT) continue;
    enqueue(queue, id);
  }
}

std::optional<Frontier::Due> Frontier::next_due(const Permitted& permitted) {
  if (waiting_ == 0) refill();
  if (active_.empty()) return std::nullopt;
  const Instant now = clock_.monotonic_now();
  std::size_t best = 0;
  Instant best_at{};
  for (std::size_t i = 0; i < active_.size(); ++i) {
    const Instant at = permitted(hosts_[active_[i]].key).value_or(now);
    if (i == 0 || at < best_at) {
      best = i;
      best_at = at;
    }
  }
  HostQueue& queue = hosts_[active_[best]];
  const std::uint32_t id = queue.ids[queue.head++];
  --waiting_;
  if (queue.size() == 0) {
    // Give the memory back; a queue that empties has no use for its capacity.
    std::vector<std::uint32_t>().swap(queue.ids);
    queue.head = 0;
    const std::uint32_t moved = active_.back();
    active_[best] = moved;
    hosts_[moved].active_at = best;
    active_.pop_back();
    queue.active_at = SIZE_MAX;
  } else if (queue.head >= 1024 && queue.head * 2 >= queue.ids.size()) {
    queue.ids.erase(queue.ids.begin(), queue.ids.begin() + static_cast<std::ptrdiff_t>(queue.head));
    queue.head = 0;
  }
  handed_out_ = id;
  const auto wait = best_at > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(best_at - now)
                                  : std::chrono::nanoseconds::zero();
  return Due{NormalUrl(store_.get(id)), wait};
}

void Frontier::record_visit(std::string_view address) {
  std::uint32_t id;
  if (handed_out_ && store_.get(*handed_out_) == address) {
    id = *handed_out_;
  } else if (auto known = seen_.find(address)) {
    id = *known;
  } else {
    id = store_.add(address);  // kept for its revisit, though it never entered the seen set
  }
  visited_ids_.push_back(id);
  visited_times_.push_back(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.wall_now().time_since_epoch())
          .count());
}

}  // namespace pellam
