// SPDX-License-Identifier: Apache-2.0
#include "address_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "varint.h"

namespace pellam {

namespace {

// The length of the token of a coded text that begins at `at`: an escaped byte takes two.
std::size_t token_length(std::string_view code, std::size_t at) {
  return static_cast<unsigned char>(code[at]) == SymbolTable::ESCAPE ? 2 : 1;
}

// The parts of an entry's layout (address_store.h), for the writer and the readers alike.
namespace layout {
constexpr unsigned KIND = 3;          // lead bits 0-1: the kind
constexpr unsigned SAME_HOST = 4;     // lead bit 2: the host is the entry before's
constexpr unsigned LENGTH_SHIFT = 3;  // lead bits 3-7: the length of `following`
// The host and shared fields carry a value and a flag in one varint: the host field an id (flag
// set) or the distance back of the entry that had the host last; the shared field the bytes
// shared, and whether a source byte follows (flag set).
constexpr std::uint64_t with_flag(std::uint64_t value, bool flag) { return value << 1 | (flag ? 1 : 0); }
constexpr bool flag_of(std::uint64_t field) { return (field & 1) != 0; }
constexpr std::uint64_t value_of(std::uint64_t field) { return field >> 1; }
}  // namespace layout

// The hash of the run of AddressStore::MIN_COPY bytes at `p`, as a place in AddressStore::runs_.
std::size_t run_slot(const char* p) {
  std::uint64_t run;
  std::memcpy(&run, p, sizeof run);
  static_assert(AddressStore::MIN_COPY == sizeof run);
  return static_cast<std::size_t>((run * 0x9E3779B97F4A7C15ull) >> 54);
}

}  // namespace

std::uint32_t AddressStore::add(const StoredAddress& address) {
  // The table is learned from the rests so far, read back, which stay as they are: entries from
  // here on are coded, and an entry's id says which it is.
  const bool coded = learning_.code_next(count_, [this] {
    std::vector<std::string> rests;
    for_each([&](std::uint32_t, const StoredAddress& entry) { rests.emplace_back(entry.rest); });
    return rests;
  });
  std::uint32_t id;
  if (!coded) {
    id = add_stored(address);
  } else {
    coded_.clear();
    learning_.table().encode(address.rest, coded_);
    learning_.kept_coded(count_);
    id = add_stored(StoredAddress{address.kind, address.host, coded_});
  }
#ifdef PELLAM_SELF_CHECKS
  // What was written reads back as it was given.
  std::string buffer;
  const StoredAddress back = get(id, buffer);
  if (back.kind != address.kind || back.host != address.host || back.rest != address.rest) std::abort();
#endif
  return id;
}

std::pair<std::size_t, std::size_t> AddressStore::shared_beginning(std::string_view rest) const {
  std::size_t shared = 0, back = 0;
  for (std::size_t k = group_rests_.size(); k-- > 0;) {
    const std::string& before = group_rests_[k];
    const std::size_t most = std::min(before.size(), rest.size());
    std::size_t n = 0;
    while (n < most && before[n] == rest[n]) ++n;
    if (n > shared) {
      shared = n;
      back = group_rests_.size() - 1 - k;
    }
  }
  if (learned()) {  // what follows begins with a whole token, so that it reads as tokens
    std::size_t boundary = 0;
    while (boundary + token_length(rest, boundary) <= shared) boundary += token_length(rest, boundary);
    shared = boundary;
  }
  return {shared, back};
}

std::uint64_t AddressStore::host_field(std::uint32_t host) const {
  for (std::size_t k = group_hosts_.size(); k-- > 0;)
    if (group_hosts_[k] == host) return layout::with_flag(group_hosts_.size() - 1 - k, false);
  return layout::with_flag(host, true);
}

void AddressStore::append_following(std::string& out, std::string_view rest, std::size_t shared) const {
  if (!learned()) {
    out.append(rest.substr(shared));
    return;
  }
  // Token by token; where a run of MIN_COPY bytes was seen in an earlier rest of the group, as
  // long a copy of it as matches, ending on a whole token.
  for (std::size_t at = shared; at < rest.size();) {
    if (rest.size() - at >= MIN_COPY) {
      if (const std::uint32_t run = runs_[run_slot(rest.data() + at)]; run != 0) {
        const std::uint32_t entry = (run - 1) >> 16, offset = (run - 1) & 0xFFFF;
        const std::string_view source = std::string_view(group_rests_[entry]).substr(offset);
        std::size_t end = at, n = 0;
        while (at + n < rest.size() && n < source.size() && rest[at + n] == source[n]) {
          ++n;
          if (at + n == end + token_length(rest, end)) end = at + n;
        }
        if (end - at >= MIN_COPY) {
          char varints[2 * 10];
          char* p = put_varint(varints, offset);
          p = put_varint(p, end - at);
          out.push_back(static_cast<char>(COPY));
          out.push_back(static_cast<char>(group_rests_.size() - 1 - entry));
          out.append(varints, p);
          at = end;
          continue;
        }
      }
    }
    const std::size_t length = token_length(rest, at);
    out.append(rest.substr(at, length));
    at += length;
  }
}

void AddressStore::index_runs(std::uint32_t entry) {
  const std::string& rest = group_rests_[entry];
  for (std::size_t at = 0; at + MIN_COPY <= rest.size() && at <= 0xFFFF; ++at)
    runs_[run_slot(rest.data() + at)] = (entry << 16 | static_cast<std::uint32_t>(at)) + 1;
}

std::uint32_t AddressStore::add_stored(const StoredAddress& address) {
  const bool starts_group = count_ % GROUP == 0;
  if (starts_group) {
    group_rests_.clear();
    group_hosts_.clear();
    runs_.fill(0);
  }
  const std::string_view rest = address.rest;
  const auto [shared, back] = shared_beginning(rest);
  std::string following;
  append_following(following, rest, shared);

  const bool text = address.kind == StoredAddress::Kind::Text;
  const bool same_host = !starts_group && !text && last_.kind != StoredAddress::Kind::Text &&
                         last_.host == address.host;
  const std::uint64_t host = text || same_host ? 0 : host_field(address.host);
  const std::uint64_t shared_field = layout::with_flag(shared, shared > 0 && back > 0);
  const std::size_t inline_length = std::min<std::size_t>(following.size(), LONG_FOLLOWING);
  const auto lead = static_cast<char>(static_cast<unsigned>(address.kind) | (same_host ? layout::SAME_HOST : 0u) |
                                      static_cast<unsigned>(inline_length) << layout::LENGTH_SHIFT);
  const bool long_following = inline_length == LONG_FOLLOWING;
  const std::size_t need = 1 + (text || same_host ? 0 : varint_size(host)) +
                           varint_size(shared_field) + (layout::flag_of(shared_field) ? 1 : 0) +
                           (long_following ? varint_size(following.size()) : 0) + following.size();
  if (blocks_.empty() || BLOCK - std::min(used_.back(), BLOCK) < need) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(BLOCK, need)));
    used_.push_back(0);
  }
  if (starts_group)
    groups_.push_back((static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | used_.back());
  char* out = blocks_.back().get() + used_.back();
  *out++ = lead;
  if (!text && !same_host) out = put_varint(out, host);
  out = put_varint(out, shared_field);
  if (layout::flag_of(shared_field)) *out++ = static_cast<char>(back);
  if (long_following) out = put_varint(out, following.size());
  std::memcpy(out, following.data(), following.size());
  used_.back() += need;
  last_ = StoredAddress{address.kind, address.host, {}};
  group_rests_.emplace_back(rest);
  group_hosts_.push_back(address.host);
  if (learned()) index_runs(static_cast<std::uint32_t>(group_rests_.size() - 1));
  return count_++;
}

void AddressStore::read_head(GroupHeads& read) const {
  if (read.offset == used_[read.block]) {  // the group goes on in the next block
    ++read.block;
    read.offset = 0;
  }
  const char* p = blocks_[read.block].get() + read.offset;
  const char* const start = p;
  const std::uint32_t k = read.count;
  Head& head = read.heads[k];
  const auto lead = static_cast<unsigned char>(*p++);
  std::uint64_t value = 0;
  head.kind = static_cast<StoredAddress::Kind>(lead & layout::KIND);
  if (head.kind == StoredAddress::Kind::Text) {
    head.host = NO_ID;
  } else if (lead & layout::SAME_HOST) {
    head.host = read.heads[k - 1].host;
  } else {
    p = get_varint(p, value);
    head.host = layout::flag_of(value) ? static_cast<std::uint32_t>(layout::value_of(value))
                                       : read.heads[k - 1 - layout::value_of(value)].host;
  }
  p = get_varint(p, value);
  const std::uint32_t back = layout::flag_of(value) ? static_cast<unsigned char>(*p++) : 0;
  head.shared = static_cast<std::uint32_t>(layout::value_of(value));
  head.source = static_cast<std::uint8_t>(head.shared > 0 ? k - 1 - back : 0);
  std::uint64_t length = lead >> layout::LENGTH_SHIFT;
  if (length == LONG_FOLLOWING) p = get_varint(p, length);
  head.following = p;
  head.length = static_cast<std::uint32_t>(length);
  read.offset += static_cast<std::size_t>(p + length - start);
  ++read.count;
}

void AddressStore::append_range(const GroupHeads& read, std::uint32_t k, std::size_t begin,
                                std::size_t end, std::string& out) const {
  // A range inside the shared beginning is the source's range.
  while (begin < end && end <= read.heads[k].shared) k = read.heads[k].source;
  if (begin >= end) return;
  if (read.put[k] != 0) {  // put together before
    const std::size_t size = read.put_size[k];
    if (begin < size) out.append(read.rests, read.put[k] - 1 + begin, std::min(end, size) - begin);
    return;
  }
  const Head& head = read.heads[k];
  if (begin < head.shared) {
    append_range(read, head.source, begin, head.shared, out);
    begin = head.shared;
  }
  // Then the entry's own bytes, `at` the place in its rest of what `p` stands for: runs of tokens
  // as they are, copies as the range of the earlier entry they name.
  const auto take = [&](std::size_t at, std::size_t count, auto&& append) {
    const std::size_t from = std::max(begin, at), to = std::min(end, at + count);
    if (from < to) append(from - at, to - from);
  };
  std::size_t at = head.shared;
  const char* p = head.following;
  const char* const stop = p + head.length;
  if (!is_coded(read.group * GROUP)) {
    take(at, head.length, [&](std::size_t skip, std::size_t n) { out.append(p + skip, n); });
    return;
  }
  while (p < stop && at < end) {
    if (static_cast<unsigned char>(*p) == COPY) {
      const std::uint32_t from = k - 1 - static_cast<unsigned char>(p[1]);
      std::uint64_t offset = 0, count = 0;
      p = get_varint(p + 2, offset);
      p = get_varint(p, count);
      take(at, count, [&](std::size_t skip, std::size_t n) {
        append_range(read, from, offset + skip, offset + skip + n, out);
      });
      at += count;
      continue;
    }
    const char* run = p;  // tokens up to the next copy, escapes with the byte each escapes
    while (run < stop && static_cast<unsigned char>(*run) != COPY)
      run += static_cast<unsigned char>(*run) == SymbolTable::ESCAPE ? 2 : 1;
    take(at, static_cast<std::size_t>(run - p), [&](std::size_t skip, std::size_t n) { out.append(p + skip, n); });
    at += static_cast<std::size_t>(run - p);
    p = run;
  }
}

void AddressStore::begin_group(GroupHeads& read, std::uint32_t group) const {
  const std::uint64_t location = groups_[group];
  read.group = group;
  read.count = 0;
  read.block = location >> 32;
  read.offset = location & 0xFFFFFFFFu;
  // A group of long rests read once leaves no lasting buffer behind.
  if (read.rests.capacity() > 2048) std::string().swap(read.rests);
  read.rests.clear();
  read.put.fill(0);
}

AddressStore::GroupHeads& AddressStore::heads_of(std::uint32_t id) {
  GroupHeads& read = read_[id / GROUP % READ_GROUPS];
  if (read.group != id / GROUP) begin_group(read, id / GROUP);
  while (read.count <= id % GROUP) read_head(read);
  return read;
}

std::string_view AddressStore::stored_rest(GroupHeads& read, std::uint32_t k) const {
  if (read.put[k] == 0) {
    // Onto the end of the rests kept, from which the parts of earlier entries may come: a string
    // appends a copy of its own bytes as of any others.
    const std::size_t start = read.rests.size();
    append_range(read, k, 0, SIZE_MAX, read.rests);
    read.put[k] = static_cast<std::uint32_t>(start + 1);
    read.put_size[k] = static_cast<std::uint32_t>(read.rests.size() - start);
  }
  return std::string_view(read.rests).substr(read.put[k] - 1, read.put_size[k]);
}

StoredAddress AddressStore::get(std::uint32_t id, std::string& buffer) {
  GroupHeads& read = heads_of(id);
  const std::string_view stored = stored_rest(read, id % GROUP);
  buffer.clear();
  if (is_coded(id)) learning_.table().decode(stored, buffer);
  else buffer.assign(stored);
  const Head& head = read.heads[id % GROUP];
  return StoredAddress{head.kind, head.host, buffer};
}

StoredAddress AddressStore::head(std::uint32_t id) {
  const Head& head = heads_of(id).heads[id % GROUP];
  return StoredAddress{head.kind, head.host, {}};
}

bool AddressStore::rest_is(std::uint32_t id, std::string_view rest) {
  const std::string_view stored = stored_rest(heads_of(id), id % GROUP);
  return is_coded(id) ? learning_.table().stands_for(stored, rest) : stored == rest;
}

void AddressStore::for_each(const std::function<void(std::uint32_t, const StoredAddress&)>& visit) const {
  GroupHeads read;
  std::string rest;
  for (std::uint32_t id = 0; id < count_; ++id) {
    const std::uint32_t k = id % GROUP;
    if (k == 0) begin_group(read, id / GROUP);
    read_head(read);
    const std::string_view stored = stored_rest(read, k);
    rest.clear();
    if (is_coded(id)) learning_.table().decode(stored, rest);
    else rest.assign(stored);
    visit(id, StoredAddress{read.heads[k].kind, read.heads[k].host, rest});
  }
}

std::size_t AddressStore::bytes_held() const {
  std::size_t blocks = 0;
  for (const std::size_t used : used_) blocks += std::max(BLOCK, used);
  std::size_t cache = sizeof(read_);
  for (const GroupHeads& read : read_) cache += read.rests.capacity();
  return blocks + used_.capacity() * (sizeof(std::size_t) + sizeof(void*)) +
         groups_.capacity() * sizeof(std::uint64_t) + cache;
}

}  // namespace pellam
