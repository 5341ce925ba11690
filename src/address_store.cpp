// SPDX-License-Identifier: Apache-2.0
#include "address_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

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

std::optional<std::uint32_t> TextArena::add(std::string_view text) {
  if (count_ >= LEARN_AT && !sample_.empty()) {
    symbols_ = SymbolTable::train(std::vector<std::string_view>(sample_.begin(), sample_.end()));
    std::vector<std::string>().swap(sample_);
  }
  const bool coded = symbols_.size() > 0;
  if (coded) {
    coded_.clear();
    symbols_.encode(text, coded_);
  }
  const std::string_view kept = coded ? std::string_view(coded_) : text;
  const std::size_t need = varint_size(kept.size()) + kept.size();
  if (used_ >= BLOCK || BLOCK - used_ < need) {
    if (blocks_.size() == max_blocks_) return std::nullopt;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(BLOCK, need)));
    used_ = 0;
  }
  if (count_++ < LEARN_AT) sample_.emplace_back(text);
  const auto location = static_cast<std::uint32_t>(((blocks_.size() - 1) << OFFSET_BITS) | used_);
  char* out = put_varint(blocks_.back().get() + used_, kept.size());
  std::memcpy(out, kept.data(), kept.size());
  used_ += need;
  const std::uint32_t kept_at = location | (coded ? CODED : 0);
#ifdef PELLAM_SELF_CHECKS
  std::string buffer;
  if (get(kept_at, buffer) != text) std::abort();
#endif
  return kept_at;
}

std::string_view TextArena::bytes_at(std::uint32_t location) const {
  location &= ~CODED;
  const char* p = blocks_[location >> OFFSET_BITS].get() + (location & (BLOCK - 1));
  std::uint64_t length = 0;
  p = get_varint(p, length);
  return {p, static_cast<std::size_t>(length)};
}

std::string_view TextArena::get(std::uint32_t location, std::string& buffer) const {
  if ((location & CODED) == 0) return bytes_at(location);
  buffer.clear();
  symbols_.decode(bytes_at(location), buffer);
  return buffer;
}

bool TextArena::is(std::uint32_t location, std::string_view text) const {
  if ((location & CODED) == 0) return bytes_at(location) == text;
  return symbols_.stands_for(bytes_at(location), text);
}

// ---- the symbol table ----

SymbolTable::SymbolTable(std::vector<Symbol> symbols) : symbols_(std::move(symbols)) {
  for (const Symbol& symbol : symbols_) {
    std::uint64_t word = 0;
    std::memcpy(&word, symbol.bytes.data(), sizeof word);
    words_.push_back(word);
  }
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

namespace {

// Speed: symbols are compared and copied a word at a time, not by memcmp and append for each.
// Held to the plain greedy coder and to decoding by SymbolTable.AgreesWithThePlainTwin.
std::uint64_t word_at(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The first `n` bytes (1 to 8) of `word` as they lie in memory, the others zero.
std::uint64_t first_bytes(std::uint64_t word, std::size_t n) {
  static_assert(std::endian::native == std::endian::little);
  return n == 8 ? word : word & ((std::uint64_t{1} << (8 * n)) - 1);
}

}  // namespace

bool SymbolTable::symbol_at(unsigned char code, std::string_view text, std::size_t at) const {
  const std::size_t length = symbols_[code].length;
  if (text.size() - at < length) return false;
  if (text.size() - at >= sizeof(std::uint64_t))
    return first_bytes(word_at(text.data() + at), length) == words_[code];
  return std::memcmp(text.data() + at, symbols_[code].bytes.data(), length) == 0;
}

unsigned char SymbolTable::longest_match(std::string_view text) const {
  const auto first = static_cast<unsigned char>(text[0]);
  for (std::size_t k = first_[first]; k < first_[first + 1]; ++k)
    if (symbol_at(by_first_[k], text, 0)) return by_first_[k];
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
  // Each code writes a whole word and moves on by its symbol's length: room for a word a code.
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + code.size() * sizeof(std::uint64_t), [&](char* bytes, std::size_t) {
    return static_cast<std::size_t>(decode_into(code, bytes + start) - bytes);
  });
}

char* SymbolTable::decode_into(std::string_view code, char* out) const {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto c = static_cast<unsigned char>(code[i]);
    if (c == ESCAPE) {
      *out++ = code[++i];
    } else {
      std::memcpy(out, &words_[c], sizeof(std::uint64_t));
      out += symbols_[c].length;
    }
  }
  return out;
}

bool SymbolTable::stands_for(std::string_view code, std::string_view text) const {
  // Speed: a short code (most rests and host keys) is decoded on the stack and compared whole.
  // A million seen checks of real-shaped addresses (each a rest and a host key): 2,640 million
  // instructions comparing symbol by symbol, 1,830 million so; 69.5 -> 54.1 ms.
  constexpr std::size_t SHORT = 64;
  if (code.size() <= SHORT) {
    std::array<char, SHORT * sizeof(std::uint64_t)> decoded;
    const char* const end = decode_into(code, decoded.data());
    return text == std::string_view(decoded.data(), static_cast<std::size_t>(end - decoded.data()));
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto c = static_cast<unsigned char>(code[i]);
    if (c == ESCAPE) {
      if (at == text.size() || text[at] != code[++i]) return false;
      ++at;
    } else {
      if (!symbol_at(c, text, at)) return false;
      at += symbols_[c].length;
    }
  }
  return at == text.size();
}

SymbolTable SymbolTable::train(const std::vector<std::string_view>& sample) {
  // A token of a coded text: a symbol's code (below 256) or an escaped byte (256 + the byte).
  constexpr std::size_t TOKENS = 512;
  constexpr int ROUNDS = 5;
  SymbolTable table;
  // Pairs counted where they occur: a sample holds few of the 262,144 pairs of tokens, and a table
  // of them all, cleared and read in every round, cost more than the coding (a fuzz input, which
  // trains on 64 entries, ran at a tenth of the speed).
  std::vector<std::uint32_t> once(TOKENS);
  std::unordered_map<std::uint32_t, std::uint32_t> pairs;  // first * TOKENS + second: its count
  for (int round = 0; round < ROUNDS; ++round) {
    std::fill(once.begin(), once.end(), 0);
    pairs.clear();
    for (const std::string_view text : sample) {
      std::size_t before = TOKENS;
      for (std::size_t i = 0; i < text.size();) {
        const unsigned char code = table.longest_match(text.substr(i));
        const std::size_t token = code == ESCAPE ? 256 + static_cast<unsigned char>(text[i]) : code;
        i += code == ESCAPE ? 1 : table.symbols_[code].length;
        ++once[token];
        if (before != TOKENS) ++pairs[static_cast<std::uint32_t>(before * TOKENS + token)];
        before = token;
      }
    }
    const auto text_of = [&](std::size_t token) {
      return token >= 256 ? std::string(1, static_cast<char>(token - 256))
                          : std::string(table.symbol(static_cast<unsigned char>(token)));
    };
    // Each candidate's gain: the bytes its uses would have cost escaped or in smaller symbols,
    // as FSST weighs them, its count times its length.
    std::unordered_map<std::string, std::uint64_t> gains;
    for (std::size_t t = 0; t < TOKENS; ++t)
      if (once[t] > 0) gains[text_of(t)] += std::uint64_t{once[t]} * text_of(t).size();
    for (const auto& [pair, count] : pairs) {  // in any order: the gains only add up
      std::string joined = text_of(pair / TOKENS) + text_of(pair % TOKENS);
      if (joined.size() > MAX_SYMBOL) joined.resize(MAX_SYMBOL);
      gains[joined] += std::uint64_t{count} * joined.size();
    }
    std::vector<std::pair<std::uint64_t, std::string>> ranked;
    for (auto& [text, gain] : gains) ranked.emplace_back(gain, text);
    // The most gain first; of equal gains, the text first in byte order, so training is the
    // same from run to run.
    const auto kept = ranked.begin() + static_cast<std::ptrdiff_t>(std::min(ranked.size(), MAX_SYMBOLS));
    std::partial_sort(ranked.begin(), kept, ranked.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<Symbol> symbols;
    for (std::size_t k = 0; k < ranked.size() && symbols.size() < MAX_SYMBOLS; ++k) {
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

namespace {

// The length of the token of a coded text that begins at `at`: an escaped byte takes two.
std::size_t token_length(std::string_view code, std::size_t at) {
  return static_cast<unsigned char>(code[at]) == SymbolTable::ESCAPE ? 2 : 1;
}

// The hash of the run of AddressStore::MIN_COPY bytes at `p`, as a place in AddressStore::runs_.
std::size_t run_slot(const char* p) {
  std::uint64_t run;
  std::memcpy(&run, p, sizeof run);
  static_assert(AddressStore::MIN_COPY == sizeof run);
  return static_cast<std::size_t>((run * 0x9E3779B97F4A7C15ull) >> 54);
}

}  // namespace

std::uint32_t AddressStore::add(const StoredAddress& address) {
  if (count_ == TRAIN_AT && !coded()) learn_symbols();
  std::uint32_t id;
  if (!coded()) {
    id = add_stored(address);
  } else {
    coded_.clear();
    symbols_.encode(address.rest, coded_);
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

void AddressStore::learn_symbols() {
  // The entries so far are read back, the table is trained on their rests, and they are stored
  // again, coded: ids stay as they were.
  std::vector<std::pair<StoredAddress, std::string>> entries;
  for_each([&](std::uint32_t, const StoredAddress& entry) {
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
  const std::uint64_t shared_field = shared << 1 | (shared > 0 && back > 0 ? 1 : 0);
  const std::size_t inline_length = std::min<std::size_t>(following.size(), LONG_FOLLOWING);
  const auto lead = static_cast<char>(static_cast<unsigned>(address.kind) | (same_host ? 4u : 0u) |
                                      static_cast<unsigned>(inline_length) << 3);
  const bool long_following = inline_length == LONG_FOLLOWING;
  const std::size_t need = 1 + (text || same_host ? 0 : varint_size(host)) +
                           varint_size(shared_field) + (shared_field & 1) +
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
  if (shared_field & 1) *out++ = static_cast<char>(back);
  if (long_following) out = put_varint(out, following.size());
  std::memcpy(out, following.data(), following.size());
  used_.back() += need;
  last_ = StoredAddress{address.kind, address.host, {}};
  group_rests_.emplace_back(rest);
  group_hosts_.push_back(address.host);
  if (coded()) index_runs(static_cast<std::uint32_t>(group_rests_.size() - 1));
  return count_++;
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
  if (coded()) {  // what follows begins with a whole token, so that it reads as tokens
    std::size_t boundary = 0;
    while (boundary + token_length(rest, boundary) <= shared) boundary += token_length(rest, boundary);
    shared = boundary;
  }
  return {shared, back};
}

std::uint64_t AddressStore::host_field(std::uint32_t host) const {
  for (std::size_t k = group_hosts_.size(); k-- > 0;)
    if (group_hosts_[k] == host) return (group_hosts_.size() - 1 - k) << 1;
  return std::uint64_t{host} << 1 | 1;
}

void AddressStore::append_following(std::string& out, std::string_view rest, std::size_t shared) const {
  if (!coded()) {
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
  head.kind = static_cast<StoredAddress::Kind>(lead & 3);
  if (head.kind == StoredAddress::Kind::Text) {
    head.host = NO_ID;
  } else if (lead & 4) {
    head.host = read.heads[k - 1].host;
  } else {
    p = get_varint(p, value);
    head.host = value & 1 ? static_cast<std::uint32_t>(value >> 1) : read.heads[k - 1 - (value >> 1)].host;
  }
  p = get_varint(p, value);
  const std::uint32_t back = value & 1 ? static_cast<unsigned char>(*p++) : 0;
  head.shared = static_cast<std::uint32_t>(value >> 1);
  head.source = static_cast<std::uint8_t>(head.shared > 0 ? k - 1 - back : 0);
  std::uint64_t length = lead >> 3;
  if (length == LONG_FOLLOWING) p = get_varint(p, length);
  head.following = p;
  head.length = static_cast<std::uint32_t>(length);
  read.offset += static_cast<std::size_t>(p + length - start);
  ++read.count;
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

AddressStore::GroupHeads& AddressStore::heads_of(std::uint32_t id) const {
  GroupHeads& read = read_[id / GROUP % READ_GROUPS];
  if (read.group != id / GROUP) begin_group(read, id / GROUP);
  while (read.count <= id % GROUP) read_head(read);
  return read;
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
  if (!coded()) {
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

StoredAddress AddressStore::get(std::uint32_t id, std::string& buffer) const {
  GroupHeads& read = heads_of(id);
  const std::string_view stored = stored_rest(read, id % GROUP);
  buffer.clear();
  if (coded()) symbols_.decode(stored, buffer);
  else buffer.assign(stored);
  const Head& head = read.heads[id % GROUP];
  return StoredAddress{head.kind, head.host, buffer};
}

StoredAddress AddressStore::head(std::uint32_t id) const {
  const Head& head = heads_of(id).heads[id % GROUP];
  return StoredAddress{head.kind, head.host, {}};
}

bool AddressStore::rest_is(std::uint32_t id, std::string_view rest) const {
  const std::string_view stored = stored_rest(heads_of(id), id % GROUP);
  return coded() ? symbols_.stands_for(stored, rest) : stored == rest;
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
    if (coded()) symbols_.decode(stored, rest);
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

IdQueue::IdQueue(IdQueue&& other) noexcept
    : storage_(other.storage_), size_(other.size_), heap_(other.heap_), read_(other.read_),
      last_in_(other.last_in_), last_out_(other.last_out_) {
  other.heap_ = 0;
  other.set_size(0);
  other.read_ = 0;
}

IdQueue& IdQueue::operator=(IdQueue&& other) noexcept {
  if (this != &other) {
    this->~IdQueue();
    new (this) IdQueue(std::move(other));
  }
  return *this;
}

IdQueue::~IdQueue() {
  if (on_heap()) delete[] storage_.heap.bytes;
}

void IdQueue::reserve(std::uint32_t more) {
  const std::uint32_t capacity = on_heap() ? storage_.heap.capacity : INSIDE;
  if (size_ + more <= capacity) return;
  // The bytes still to read go to the front of a buffer half as large again as they need.
  const std::uint32_t keep = size_ - read_;
  const std::uint32_t grown = std::max<std::uint32_t>(2 * INSIDE, (keep + more) * 3 / 2);
  char* const bigger = new char[grown];
  std::memcpy(bigger, bytes() + read_, keep);
  if (on_heap()) delete[] storage_.heap.bytes;
  storage_.heap = {bigger, grown};
  heap_ = 1;
  set_size(keep);
  read_ = 0;
}

void IdQueue::push(std::uint32_t id) {
  // An empty queue takes its first id as the base of both ends, so that it is one byte.
  if (empty()) last_in_ = last_out_ = id;
  std::array<char, MAX_VARINT> varint;
  const auto length = static_cast<std::uint32_t>(put_varint(varint.data(), zigzag(id, last_in_)) - varint.data());
  reserve(length);
  std::memcpy(bytes() + size_, varint.data(), length);
  set_size(size_ + length);
  last_in_ = id;
}

std::uint32_t IdQueue::pop() {
  std::uint64_t n = 0;
  const char* const at = bytes() + read_;
  read_ += static_cast<std::uint32_t>(get_varint(at, n) - at);
  last_out_ = unzigzag(n, last_out_);
  if (read_ == size_) {
    set_size(0);
    read_ = 0;
  } else if (read_ >= 64 && read_ * 2 >= size_) {
    std::memmove(bytes(), bytes() + read_, size_ - read_);
    set_size(size_ - read_);
    read_ = 0;
  }
  return last_out_;
}

}  // namespace pellam
