// SPDX-License-Identifier: Apache-2.0
#include "address_store.h"

#include <array>
#include <cstring>

namespace pellam {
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

// Reads the varint at `in` (bytes of seven bits each, the lowest first, all but the last with
// their top bit set) into `n`; returns the position after it.
template <class In>
In get_varint(In in, std::uint64_t& n) {
  n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return in;
  }
}

constexpr std::size_t MAX_VARINT = 10;  // the bytes of the largest 64-bit varint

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
    entry.host = NO_ID;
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
  std::array<char, MAX_VARINT> varint;
  const char* end =
      put_varint(varint.data(), static_cast<std::uint64_t>((difference << 1) ^ (difference >> 63)));
  for (const char* p = varint.data(); p < end; ++p) bytes_.push_back(static_cast<std::uint8_t>(*p));
  last_in_ = id;
}

std::uint32_t IdList::pop() {
  std::uint64_t n = 0;
  bytes_.erase(bytes_.begin(), get_varint(bytes_.begin(), n));
  const auto difference = static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
  last_out_ = static_cast<std::uint32_t>(last_out_ + difference);
  return last_out_;
}

}  // namespace pellam
