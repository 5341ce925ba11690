// SPDX-License-Identifier: Apache-2.0
// The frontier's storage, which only grows: texts kept once under 32-bit locations (TextArena),
// addresses front-coded under dense 32-bit ids (AddressStore), first-in-first-out lists of ids
// (IdList) and a hash set of ids (IdTable). They know nothing of scheduling.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellam {

// The id of nothing: no host, no queue.
inline constexpr std::uint32_t NO_ID = UINT32_MAX;

// Append-only texts in blocks of 1 MiB, each found again by a 32-bit location; 4 GiB in all.
class TextArena {
 public:
  std::uint32_t add(std::string_view text);
  std::string_view get(std::uint32_t location) const;
  // Bytes held (the blocks, whole), for an account of the frontier's memory.
  std::size_t bytes_held() const { return blocks_.size() * BLOCK + blocks_.capacity() * sizeof(void*); }

 private:
  static constexpr unsigned OFFSET_BITS = 20;
  static constexpr std::size_t BLOCK = std::size_t{1} << OFFSET_BITS;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = BLOCK;  // in the last block
};

// A static table of up to 255 symbols, strings of 1 to 8 bytes, that codes a text as bytes: a
// code below ESCAPE stands for its symbol, ESCAPE for the one byte that follows it. A text is
// coded greedily, the longest symbol that matches at each place, so one text has one code, and
// texts are equal exactly when their codes are. The idea of FSST (Boncz, Neumann and Leis,
// "FSST: fast random access string compression", VLDB 2020), without its speed tricks: addresses
// repeat many short pieces ("/", ".html", "-the-", "?utm_", a site's section names), which a
// symbol each turns into a byte.
class SymbolTable {
 public:
  static constexpr unsigned char ESCAPE = 255;
  static constexpr std::size_t MAX_SYMBOL = 8;

  SymbolTable() = default;  // no symbols: every byte escaped
  // A table of the symbols that save the most bytes over `sample`, found in a few rounds: each
  // round codes the sample with the table of the round before and weighs every symbol it used,
  // and every two symbols it used one after the other joined into one, by bytes saved.
  static SymbolTable train(const std::vector<std::string_view>& sample);

  // Appends the code of `text` to `out`.
  void encode(std::string_view text, std::string& out) const;
  // Appends the text that `code` (as encode gave it) stands for to `out`.
  void decode(std::string_view code, std::string& out) const;
  // Whether `code` (as encode gave it) stands for `text`; reads no further than they agree.
  bool stands_for(std::string_view code, std::string_view text) const;
  std::size_t size() const { return symbols_.size(); }
  // The text of symbol `code`.
  std::string_view symbol(unsigned char code) const {
    return {symbols_[code].bytes.data(), symbols_[code].length};
  }

 private:
  struct Symbol {
    std::array<char, MAX_SYMBOL> bytes{};
    std::uint8_t length = 0;
  };
  explicit SymbolTable(std::vector<Symbol> symbols);
  // The code of the longest symbol that `text` begins with, or ESCAPE.
  unsigned char longest_match(std::string_view text) const;
  std::vector<Symbol> symbols_;  // by code
  // The codes of the symbols that begin with each byte, longest first: by_first_[first_[b]] up
  // to by_first_[first_[b + 1]].
  std::array<std::uint16_t, 257> first_{};
  std::vector<unsigned char> by_first_;
};

// An address as stored: its scheme, the id of its host key and the rest, which put together
// ("{scheme}://{host}{rest}") give the address back; or, for a text that does not split that
// way, the text itself.
struct StoredAddress {
  enum class Kind : std::uint8_t { Text, Http, Https };
  Kind kind = Kind::Text;
  std::uint32_t host = NO_ID;
  std::string_view rest;  // the whole text for Kind::Text
};

// Append-only store of addresses under dense 32-bit ids, front-coded in groups of 32: each entry
// keeps its host only when it differs from the entry before, and of its rest only what follows
// the longest beginning it shares with a rest before it in its group. Reading one entry decodes
// at most 32. The reads (get, head, rest_is, for_each) are const: they change nothing a caller
// can see, but get, head and rest_is keep what they read of recent groups in a cache (`read_`),
// so one store must not be read from two threads at once.
class AddressStore {
 public:
  std::uint32_t add(const StoredAddress& address);
  // Entry `id`, its rest decoded into `buffer` (which the result's rest views).
  StoredAddress get(std::uint32_t id, std::string& buffer) const;
  // Entry `id` without its rest (left empty).
  StoredAddress head(std::uint32_t id) const;
  // Whether the rest of entry `id` is `rest`, found without copying it.
  bool rest_is(std::uint32_t id, std::string_view rest) const;
  // Calls visit(id, entry) for every entry in order, decoding each once.
  void for_each(const std::function<void(std::uint32_t, const StoredAddress&)>& visit) const;
  std::size_t size() const { return count_; }
  // Bytes held: the blocks whole, the group index and the cache of read groups.
  std::size_t bytes_held() const;

 private:
  static constexpr std::uint32_t GROUP = 32;
  // Blocks of 256 KiB: the last one, partly filled, holds 128 KiB unused on average, where 1 MiB
  // blocks held 2.6 bytes an address more of BM_FrontierWaiting/real_shaped's 200,000.
  static constexpr std::size_t BLOCK = std::size_t{1} << 18;
  // The symbol table is trained on the rests of the first TRAIN_AT entries, which are then coded
  // too; from then on every rest is stored coded.
  static constexpr std::uint32_t TRAIN_AT = 4096;
  void learn_symbols();
  // The store of the bytes given: add, get, rest_is and for_each on what is stored, coded or not.
  std::uint32_t add_stored(const StoredAddress& address);
  StoredAddress get_stored(std::uint32_t id, std::string& buffer) const;
  bool stored_rest_is(std::uint32_t id, std::string_view rest) const;
  void for_each_stored(const std::function<void(std::uint32_t, const StoredAddress&)>& visit) const;
  // The rests of one group decoded so far, end to end in `bytes`.
  struct Rests {
    std::string* bytes;
    std::vector<std::uint32_t> ends;
    std::string_view at(std::size_t k) const;
  };
  // The head of the entry at `p`: its kind and host go into `entry` (whose host stays when it is
  // the one before); then how many bytes of which earlier rest it shares, and its new bytes.
  struct Head {
    std::size_t shared;
    std::size_t back;  // the shared rest is this many entries before the one before
    const char* bytes;
    std::size_t length;
  };
  static Head read_head(const char* p, StoredAddress& entry);
  // One entry's head as get() reads it: its new bytes, and where its shared beginning comes from.
  struct Piece {
    const char* bytes;  // the bytes that follow the shared beginning
    std::uint32_t length;
    std::uint32_t shared;
    std::uint32_t from;  // the entry of the group the shared beginning comes from
    std::uint32_t host;
    StoredAddress::Kind kind;
  };
  // The heads of groups get() read, kept so that the next get() in one of them (a page's links
  // were mostly stored one after another, and its navigation repeats on the site's other pages)
  // reads only the heads it has not read yet. Entries never change once added, so what is kept
  // stays true. READ_GROUPS of them, each in the place its group number gives.
  struct ReadGroup {
    std::uint32_t group = NO_ID;
    std::uint32_t count = 0;  // heads read
    std::size_t block = 0;    // where the next head begins
    std::size_t offset = 0;
    StoredAddress entry;      // kind and host after the last head read
    std::array<Piece, GROUP> pieces;
  };
  // The read group of entry `id`, its heads read up to it: the entry's piece is
  // pieces[id % GROUP].
  const ReadGroup& locate(std::uint32_t id) const;
  // Decodes the entry at `p` (the host of `entry` is the one before); returns the position after.
  static const char* decode(const char* p, StoredAddress& entry, Rests& rests);
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> used_;  // bytes used in each block
  std::vector<std::uint64_t> groups_;  // location of each group's first entry: block << 32 | offset
  std::uint32_t count_ = 0;
  StoredAddress last_;                    // the entry added last (its host and kind)
  std::vector<std::string> group_rests_;  // the rests of the current group
  // Measured against a cache of one group: BM_FrontierMemory/real_shaped 1.82 s against 1.88 s,
  // BM_HandlePage 20.0 ms against 19.7 ms, both within the machine's noise. Kept for the
  // lookups of a crawl's seen set, where a page's links repeat a site's navigation.
  static constexpr std::size_t READ_GROUPS = 64;
  // Changed by the const reads: a cache of what they read, which never changes an answer.
  mutable std::array<ReadGroup, READ_GROUPS> read_;
  SymbolTable symbols_;       // empty until TRAIN_AT entries are stored
  std::string coded_;         // the rest being added, coded
  mutable std::string code_;  // the stored code of a rest being read
};

// A first-in-first-out list of ids, each kept as the varint of its difference from the one before:
// ids handed out close together in time are mostly close together in number.
class IdList {
 public:
  void push(std::uint32_t id);
  std::uint32_t pop();  // the oldest; the list must not be empty
  bool empty() const { return bytes_.empty(); }
  std::size_t bytes_held() const { return bytes_.size(); }

 private:
  std::deque<std::uint8_t> bytes_;
  std::uint32_t last_in_ = 0;
  std::uint32_t last_out_ = 0;
};

// A first-in-first-out queue of one host's ids, coded as IdList codes them, in a string: up to
// 15 bytes (ten or so ids of one page's links) are kept inside the queue itself, with no
// allocation, since most hosts wait with few addresses. What was read is dropped once it is half
// the string.
class IdQueue {
 public:
  void push(std::uint32_t id);
  std::uint32_t pop();  // the oldest; the queue must not be empty
  bool empty() const { return read_ == bytes_.size(); }
  std::size_t bytes_held() const { return bytes_.capacity() > 15 ? bytes_.capacity() : 0; }

 private:
  std::string bytes_;
  std::uint32_t read_ = 0;
  std::uint32_t last_in_ = 0;
  std::uint32_t last_out_ = 0;
};

// A set of ids kept by the hash of what they stand for: open addressing with a one-byte tag per
// slot, so a hash collision costs a comparison, never a wrong answer. The caller compares, and
// lists every id again with its hash when the table grows.
class IdTable {
 public:
  // The id whose hash is `hash` and for which `equal(id)` holds.
  template <class Equal>
  std::optional<std::uint32_t> find(std::uint64_t hash, Equal&& equal) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint8_t tag = tag_of(hash);
    for (std::size_t i = slot_of(hash);; i = i + 1 == slots_.size() ? 0 : i + 1) {
      if (slots_[i] == 0) return std::nullopt;
      if (tags_[i] == tag && equal(slots_[i] - 1)) return slots_[i] - 1;
    }
  }

  // Starts loading the place where a lookup of `hash` begins, so that the lookup, a little later,
  // does not wait for memory.
  void prefetch(std::uint64_t hash) const {
    if (slots_.empty()) return;
    const std::size_t i = slot_of(hash);
    __builtin_prefetch(slots_.data() + i);
    __builtin_prefetch(tags_.data() + i);
  }

  // Adds `id`, which it must not hold yet. When the table is full it first grows, calling
  // `each(place)` to have every id it holds placed again: place(id, hash).
  template <class Each>
  void insert(std::uint32_t id, std::uint64_t hash, Each&& each) {
    // A load of 0.85 at most, growth by 1.25: chosen for memory. The usual 0.75 and doubling
    // made BM_FrontierMemory 18% faster but real_shaped 0.734 of the address bytes, against
    // 0.708 here.
    if ((size_ + 1) * 20 > slots_.size() * 17) {
      const std::size_t capacity = std::max<std::size_t>(16, slots_.size() * 5 / 4);
      slots_.assign(capacity, 0);
      tags_.assign(capacity, 0);
      size_ = 0;
      each([this](std::uint32_t old, std::uint64_t old_hash) { place(old, old_hash); });
    }
    place(id, hash);
  }
  std::size_t size() const { return size_; }
  std::size_t bytes_held() const { return slots_.capacity() * sizeof(std::uint32_t) + tags_.capacity(); }

 private:
  // The slot comes from the hash's top bits, the tag from its bottom ones: ids that crowd into
  // neighbouring slots have top bits alike, and tags taken from those would match each other.
  static std::uint8_t tag_of(std::uint64_t hash) { return static_cast<std::uint8_t>(hash); }
  std::size_t slot_of(std::uint64_t hash) const {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 64);
  }
  void place(std::uint32_t id, std::uint64_t hash) {
    std::size_t i = slot_of(hash);
    while (slots_[i] != 0) i = i + 1 == slots_.size() ? 0 : i + 1;
    slots_[i] = id + 1;
    tags_[i] = tag_of(hash);
    ++size_;
  }
  std::vector<std::uint32_t> slots_;  // id + 1; 0 is empty
  std::vector<std::uint8_t> tags_;
  std::size_t size_ = 0;
};


// The scheme and "://" of a stored address of kind Http or Https.
constexpr std::string_view scheme_of(StoredAddress::Kind kind) {
  return kind == StoredAddress::Kind::Https ? "https://" : "http://";
}

}  // namespace pellam
