// SPDX-License-Identifier: Apache-2.0
#include "address_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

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
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(BLOCK, need)));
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

// ---- the symbol table ----

SymbolTable::SymbolTable(std::vector<Symbol> symbols) : symbols_(std::move(symbols)) {
  // Codes grouped by first byte, longest first, so that the first match is the longest.
  std::vector<unsigned char> codes(symbols_.size());
  for (std::size_t c = 0; c < codes.size(); ++c) codes[c] = static_cast<unsigned char>(c);
  std::stable_sort(codes.begin(), codes.end(), [&](unsigned char a, unsigned char b) {
    const auto first_a = static_cast<unsigned char>(symbols_[a].bytes[0]);
    const auto first_b = static_cast<unsigned char>(symbols_[b].bytes[0]);
    if (first_a != first_b) return first_a < first_b;
    return symbols_[a].length > symbols_[b].length;
  });
  by_first_ = std::move(codes);
  std::size_t k = 0;
  for (unsigned b = 0; b < 256; ++b) {
    first_[b] = static_cast<std::uint16_t>(k);
    while (k < by_first_.size() && static_cast<unsigned char>(symbols_[by_first_[k]].bytes[0]) == b) ++k;
  }
  first_[256] = static_cast<std::uint16_t>(k);
}

unsigned char SymbolTable::longest_match(std::string_view text) const {
  const auto first = static_cast<unsigned char>(text[0]);
  for (std::size_t k = first_[first]; k < first_[first + 1]; ++k) {
    const Symbol& symbol = symbols_[by_first_[k]];
    if (symbol.length <= text.size() && std::memcmp(symbol.bytes.data(), text.data(), symbol.length) == 0)
      return by_first_[k];
  }
  return ESCAPE;
}

void SymbolTable::encode(std::string_view text, std::string& out) const {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char code = longest_match(text.substr(i));
    if (code == ESCAPE) {
      out.push_back(static_cast<char>(ESCAPE));
      out.push_back(text[i++]);
    } else {
      out.push_back(static_cast<char>(code));
      i += symbols_[code].length;
    }
  }
}

void SymbolTable::decode(std::string_view code, std::string& out) const {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto c = static_cast<unsigned char>(code[i]);
    if (c == ESCAPE) out.push_back(code[++i]);
    else out.append(symbols_[c].bytes.data(), symbols_[c].length);
  }
}

bool SymbolTable::stands_for(std::string_view code, std::string_view text) const {
  std::size_t at = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto c = static_cast<unsigned char>(code[i]);
    if (c == ESCAPE) {
      if (at == text.size() || text[at] != code[++i]) return false;
      ++at;
      continue;
    }
    const Symbol& symbol = symbols_[c];
    if (text.size() - at < symbol.length || std::memcmp(text.data() + at, symbol.bytes.data(), symbol.length) != 0)
      return false;
    at += symbol.length;
  }
  return at == text.size();
}

SymbolTable SymbolTable::train(const std::vector<std::string_view>& sample) {
  // A token of a coded text: a symbol's code (below 256) or an escaped byte (256 + the byte).
  constexpr std::size_t TOKENS = 512;
  constexpr int ROUNDS = 5;
  SymbolTable table;
  std::vector<std::uint32_t> once(TOKENS), pairs(TOKENS * TOKENS);
  for (int round = 0; round < ROUNDS; ++round) {
    std::fill(once.begin(), once.end(), 0);
    std::fill(pairs.begin(), pairs.end(), 0);
    for (const std::string_view text : sample) {
      std::size_t before = TOKENS;
      for (std::size_t i = 0; i < text.size();) {
        const unsigned char code = table.longest_match(text.substr(i));
        const std::size_t token = code == ESCAPE ? 256 + static_cast<unsigned char>(text[i]) : code;
        i += code == ESCAPE ? 1 : table.symbols_[code].length;
        ++once[token];
        if (before != TOKENS) ++pairs[before * TOKENS + token];
        before = token;
      }
    }
    const auto text_of = [&](std::size_t token) {
      return token >= 256 ? std::string(1, static_cast<char>(token - 256))
                          : std::string(table.symbol(static_cast<unsigned char>(token)));
    };
    // Each candidate's gain: the bytes its uses would have cost escaped or in smaller symbols,
    // as FSST weighs them, its count times its length.
    std::map<std::string, std::uint64_t> gains;
    for (std::size_t t = 0; t < TOKENS; ++t)
      if (once[t] > 0) gains[text_of(t)] += std::uint64_t{once[t]} * text_of(t).size();
    for (std::size_t a = 0; a < TOKENS; ++a) {
      if (once[a] == 0) continue;
      for (std::size_t b = 0; b < TOKENS; ++b) {
        const std::uint32_t count = pairs[a * TOKENS + b];
        if (count == 0) continue;
        std::string joined = text_of(a) + text_of(b);
        if (joined.size() > MAX_SYMBOL) joined.resize(MAX_SYMBOL);
        gains[joined] += std::uint64_t{count} * joined.size();
      }
    }
    std::vector<std::pair<std::uint64_t, std::string>> ranked;
    for (auto& [text, gain] : gains) ranked.emplace_back(gain, text);
    // The most gain first; of equal gains, the text first in byte order, so training is the
    // same from run to run.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<Symbol> symbols;
    for (std::size_t k = 0; k < ranked.size() && symbols.size() < ESCAPE; ++k) {
      Symbol symbol;
      std::memcpy(symbol.bytes.data(), ranked[k].second.data(), ranked[k].second.size());
      symbol.length = static_cast<std::uint8_t>(ranked[k].second.size());
      symbols.push_back(symbol);
    }
    table = SymbolTable(std::move(symbols));
  }
  return table;
}

// ---- the address store ----

// An entry: one byte of kind (2 bits), "same host as the entry before" (1 bit) and the distance
// back, less one, to the rest it shares a beginning with (5 bits); then varint(host) unless the
// host is the one before or there is none; varint(bytes shared); varint(bytes that follow) and
// those bytes.
std::uint32_t AddressStore::add_stored(const StoredAddress& address) {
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
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(BLOCK, need)));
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

StoredAddress AddressStore::get_stored(std::uint32_t id, std::string& buffer) const {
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

bool AddressStore::stored_rest_is(std::uint32_t id, std::string_view rest) const {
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

void AddressStore::for_each_stored(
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

std::uint32_t AddressStore::add(const StoredAddress& address) {
  if (count_ == TRAIN_AT && symbols_.size() == 0) learn_symbols();
  if (symbols_.size() == 0) return add_stored(address);
  coded_.clear();
  symbols_.encode(address.rest, coded_);
  return add_stored(StoredAddress{address.kind, address.host, coded_});
}

void AddressStore::learn_symbols() {
  // The entries so far are read back, the table is trained on their rests, and they are stored
  // again, coded: ids stay as they were.
  std::vector<std::pair<StoredAddress, std::string>> entries;
  for_each_stored([&](std::uint32_t, const StoredAddress& entry) {
    entries.emplace_back(StoredAddress{entry.kind, entry.host, {}}, std::string(entry.rest));
  });
  std::vector<std::string_view> sample;
  for (const auto& [entry, rest] : entries) sample.push_back(rest);
  SymbolTable symbols = SymbolTable::train(sample);
  *this = AddressStore();
  symbols_ = std::move(symbols);
  for (auto& [entry, rest] : entries) {
    entry.rest = rest;
    add(entry);
  }
}

StoredAddress AddressStore::get(std::uint32_t id, std::string& buffer) const {
  if (symbols_.size() == 0) return get_stored(id, buffer);
  StoredAddress entry = get_stored(id, code_);
  buffer.clear();
  symbols_.decode(entry.rest, buffer);
  entry.rest = buffer;
  return entry;
}

bool AddressStore::rest_is(std::uint32_t id, std::string_view rest) const {
  if (symbols_.size() == 0) return stored_rest_is(id, rest);
  return symbols_.stands_for(get_stored(id, code_).rest, rest);
}

void AddressStore::for_each(const std::function<void(std::uint32_t, const StoredAddress&)>& visit) const {
  if (symbols_.size() == 0) return for_each_stored(visit);
  std::string rest;
  for_each_stored([&](std::uint32_t id, const StoredAddress& entry) {
    rest.clear();
    symbols_.decode(entry.rest, rest);
    visit(id, StoredAddress{entry.kind, entry.host, rest});
  });
}

std::size_t AddressStore::bytes_held() const {
  std::size_t blocks = 0;
  for (const std::size_t used : used_) blocks += std::max(BLOCK, used);
  return blocks + used_.capacity() * (sizeof(std::size_t) + sizeof(void*)) +
         groups_.capacity() * sizeof(std::uint64_t) + sizeof(read_);
}

namespace {

// Zigzag: small differences either way become small numbers.
std::uint64_t zigzag(std::uint32_t id, std::uint32_t before) {
  const auto difference = static_cast<std::int64_t>(id) - before;
  return static_cast<std::uint64_t>((difference << 1) ^ (difference >> 63));
}

std::uint32_t unzigzag(std::uint64_t n, std::uint32_t before) {
  const auto difference = static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
  return static_cast<std::uint32_t>(before + difference);
}

}  // namespace

void IdList::push(std::uint32_t id) {
  std::array<char, MAX_VARINT> varint;
  const char* end = put_varint(varint.data(), zigzag(id, last_in_));
  for (const char* p = varint.data(); p < end; ++p) bytes_.push_back(static_cast<std::uint8_t>(*p));
  last_in_ = id;
}

std::uint32_t IdList::pop() {
  std::uint64_t n = 0;
  bytes_.erase(bytes_.begin(), get_varint(bytes_.begin(), n));
  last_out_ = unzigzag(n, last_out_);
  return last_out_;
}

void IdQueue::push(std::uint32_t id) {
  std::array<char, MAX_VARINT> varint;
  bytes_.append(varint.data(), put_varint(varint.data(), zigzag(id, last_in_)));
  last_in_ = id;
}

std::uint32_t IdQueue::pop() {
  std::uint64_t n = 0;
  const char* const at = bytes_.data() + read_;
  read_ += static_cast<std::uint32_t>(get_varint(at, n) - at);
  last_out_ = unzigzag(n, last_out_);
  if (read_ == bytes_.size()) {
    bytes_.clear();
    read_ = 0;
  } else if (read_ >= 64 && std::size_t{read_} * 2 >= bytes_.size()) {
    bytes_.erase(0, read_);
    read_ = 0;
  }
  return last_out_;
}

}  // namespace pellam
