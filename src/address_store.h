// SPDX-License-Identifier: Apache-2.0
// The frontier's storage, which only grows: texts kept once under 32-bit locations (TextArena),
// addresses coded under dense 32-bit ids (AddressStore) with a table of symbols (SymbolTable),
// first-in-first-out lists of ids (IdList, and IdQueue for a host's waiting ids) and a hash set
// of ids (IdTable). They know nothing of scheduling. Memory is what binds a long crawl: each
// choice below says what it saves, in bytes an address of BM_FrontierWaiting/real_shaped (65
// bytes an address) or BM_FrontierMemory/real_shaped, over the saved real pages' links.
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

#include "allocator.h"

namespace pellam {

// The id of nothing: no host, no queue.
inline constexpr std::uint32_t NO_ID = UINT32_MAX;

// A static table of up to 254 symbols, strings of 1 to 8 bytes, that codes a text as bytes: a
// code below UNUSED stands for its symbol, ESCAPE for the one byte that follows it. A text is
// coded greedily, the longest symbol that matches at each place, so one text has one code, and
// texts are equal exactly when their codes are. The idea of FSST (Boncz, Neumann and Leis,
// "FSST: fast random access string compression", VLDB 2020), without its speed tricks: addresses
// repeat many short pieces ("/", ".html", "-the-", "?utm_", a site's section names), which a
// symbol each turns into a byte.
class SymbolTable {
 public:
  static constexpr unsigned char ESCAPE = 255;
  static constexpr unsigned char UNUSED = 254;  // never a code: free for a user of the table
  static constexpr std::size_t MAX_SYMBOLS = 254;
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
  // Writes the text of `code` from `out` on, a whole word for each symbol (so `out` needs room for
  // a word a code); returns where the text ends.
  char* decode_into(std::string_view code, char* out) const;
  // Whether symbol `code` is in `text` at `at`.
  bool symbol_at(unsigned char code, std::string_view text, std::size_t at) const;
  std::vector<Symbol> symbols_;  // by code
  std::vector<std::uint64_t> words_;  // each symbol's bytes as a word, zero after its length
  // The codes of the symbols that begin with each byte, longest first: by_first_[first_[b]] up
  // to by_first_[first_[b + 1]].
  std::array<std::uint16_t, 257> first_{};
  std::vector<unsigned char> by_first_;
};

// Append-only texts in blocks of 64 KiB (a longer text in a block of its own), each found again
// by a 32-bit location; 2 GiB in all. Small blocks, since host keys are few: with 1 MiB blocks
// the last one's unused part held 2 bytes an address of BM_FrontierWaiting/real_shaped. Once
// LEARN_AT texts are kept, the arena learns a SymbolTable from them and keeps every later text
// coded, which its location says: host keys ("www.", ".example.", a site's own name) come to
// about half their bytes.
class TextArena {
 public:
  // The most blocks a location can name: its top bit says whether the text is coded, its low
  // OFFSET_BITS where in the block the text begins.
  static constexpr std::size_t MAX_BLOCKS = std::size_t{1} << 15;

  // An arena of at most `max_blocks` blocks (no more than MAX_BLOCKS).
  explicit TextArena(std::size_t max_blocks = MAX_BLOCKS) : max_blocks_(std::min(max_blocks, MAX_BLOCKS)) {}

  // Keeps `text`, and gives its location; nothing when it needs a block and the arena has as many
  // as a location can name.
  std::optional<std::uint32_t> add(std::string_view text);
  // The text at `location`: a view into the arena, or into `buffer` where it had to be decoded.
  std::string_view get(std::uint32_t location, std::string& buffer) const;
  // Whether the text at `location` is `text`.
  bool is(std::uint32_t location, std::string_view text) const;
  // Bytes held (the blocks, whole), for an account of the frontier's memory.
  std::size_t bytes_held() const { return blocks_.size() * BLOCK + blocks_.capacity() * sizeof(void*); }

#ifdef PELLAM_SMALL_TRAINING
  static constexpr std::size_t LEARN_AT = 16;  // the fuzz build: its inputs keep a few hosts
#else
  static constexpr std::size_t LEARN_AT = 1024;
#endif

 private:
  static constexpr unsigned OFFSET_BITS = 16;
  static constexpr std::size_t BLOCK = std::size_t{1} << OFFSET_BITS;
  static constexpr std::uint32_t CODED = 1u << 31;  // in a location: the text is coded
  // The bytes kept at `location`, coded or not.
  std::string_view bytes_at(std::uint32_t location) const;
  static_assert(((MAX_BLOCKS - 1) << OFFSET_BITS | (BLOCK - 1)) < CODED);
  std::size_t max_blocks_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = BLOCK;  // in the last block
  std::size_t count_ = 0;
  std::vector<std::string> sample_;  // the texts the table will be learned from
  SymbolTable symbols_;              // empty until LEARN_AT texts are kept
  std::string coded_;                // the text being added, coded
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

// Append-only store of addresses under dense 32-bit ids. The format, in groups of 64 entries
// (against 32: 0.65 bytes an address less in BM_FrontierMemory/real_shaped):
// - An entry is a lead byte: its kind (2 bits), "same host as the entry before" (1 bit), and the
//   stored length of what follows its shared beginning, 0 to 30, or 31 when a varint gives it
//   (5 bits). Then, unless the host is the one before or there is none, varint(the host): twice
//   the distance back, less one, to the entry of the group that had it last, or twice its id plus
//   one. Then varint(twice the length of the beginning its rest shares with an earlier rest of the
//   group, plus one when that rest is not the one just before), and then the distance back, less
//   one, to that rest as a byte. Then the varint of a long length, and what follows. Front coding:
//   a site's addresses share their sections. (The host and the distance said only when needed:
//   0.75 bytes an address less.)
// - Rests are stored as a SymbolTable codes them, once the table is learned from the rests of the
//   first TRAIN_AT entries (which are then stored again, coded): the front-coded rests of the
//   real pages' links come to 0.65 of their bytes.
// - What follows the shared beginning of a coded rest may copy a run of MIN_COPY or more bytes
//   from an earlier entry of its group: COPY, the entry's distance back less one, varint(where
//   the run begins in that entry), varint(its length). Share links repeat their page's address:
//   a sixth of the bytes that front coding leaves of the real pages' links.
// Reading an entry reads the heads of its group's entries up to it (64 at most; cached for recent
// groups in `read_`), then puts its rest together from its own bytes and the parts of earlier
// entries its shared beginning and copies name, and nothing else. The reads (get, head, rest_is,
// for_each) are const: they change nothing a caller can see, but one store must not be read from
// two threads at once.
class AddressStore {
 public:
  std::uint32_t add(const StoredAddress& address);
  // Entry `id`, its rest decoded into `buffer` (which the result's rest views).
  StoredAddress get(std::uint32_t id, std::string& buffer) const;
  // Entry `id` without its rest (left empty).
  StoredAddress head(std::uint32_t id) const;
  // Whether the rest of entry `id` is `rest`, found without decoding it into a copy.
  bool rest_is(std::uint32_t id, std::string_view rest) const;
  // Calls visit(id, entry) for every entry in order, decoding each once.
  void for_each(const std::function<void(std::uint32_t, const StoredAddress&)>& visit) const;
  std::size_t size() const { return count_; }
  // Bytes held: the blocks whole, the group index and the cache of read groups.
  std::size_t bytes_held() const;

  static constexpr std::uint32_t GROUP = 64;
#ifdef PELLAM_SMALL_TRAINING
  static constexpr std::uint32_t TRAIN_AT = 64;  // the fuzz build: its inputs keep a few hundred
#else
  static constexpr std::uint32_t TRAIN_AT = 4096;
#endif
  static constexpr std::size_t MIN_COPY = 8;  // a copy takes 4 or 5 bytes to say
  static constexpr unsigned char COPY = SymbolTable::UNUSED;

 private:
  // In the lead byte, a stored length of what follows of LONG_FOLLOWING or more is this, and a
  // varint gives it.
  static constexpr std::size_t LONG_FOLLOWING = 31;
  // Blocks of 64 KiB: the last one, partly filled, holds 32 KiB unused on average, where 1 MiB
  // blocks held 2.6 bytes an address more of BM_FrontierWaiting/real_shaped's 200,000. (Memory
  // not yet written is not resident: what this saves is the allocator's count.)
  static constexpr std::size_t BLOCK = std::size_t{1} << 16;
  bool coded() const { return symbols_.size() > 0; }
  void learn_symbols();
  // The store of the bytes given, as they are: `rest` is already coded once the table is learned.
  std::uint32_t add_stored(const StoredAddress& address);
  // The longest beginning `rest` shares with a rest of the group, and that rest's distance back
  // less one; once rests are coded, the beginning ends on a whole token.
  std::pair<std::size_t, std::size_t> shared_beginning(std::string_view rest) const;
  // How an entry names `host`, when it is not the one before (see the format above).
  std::uint64_t host_field(std::uint32_t host) const;
  // What of `rest` follows `shared` bytes, as stored: with copies once rests are coded.
  void append_following(std::string& out, std::string_view rest, std::size_t shared) const;
  // Notes where every run of MIN_COPY bytes of the group's newest rest begins, for copies.
  void index_runs(std::uint32_t entry);

  // An entry's head, as a read finds it: where its own bytes are, and what its rest draws on.
  struct Head {
    const char* following = nullptr;  // its bytes after the head: tokens and copies
    std::uint32_t length = 0;         // of those bytes
    std::uint32_t shared = 0;         // bytes of its beginning that are entry `source`'s
    std::uint32_t host = NO_ID;
    StoredAddress::Kind kind = StoredAddress::Kind::Text;
    std::uint8_t source = 0;
  };
  // The heads of a group's entries read so far, and the rests put together so far.
  struct GroupHeads {
    std::uint32_t group = NO_ID;
    std::uint32_t count = 0;  // heads read
    std::size_t block = 0;    // where the next entry begins
    std::size_t offset = 0;
    std::array<Head, GROUP> heads;
    // Entry k's rest as stored is rests[put[k] - 1, + put_size[k]) once put together; put[k] is
    // 0 before. A page's links meet the same entries again and again.
    std::string rests;
    std::array<std::uint32_t, GROUP> put{};
    std::array<std::uint32_t, GROUP> put_size{};
  };
  // Starts reading group `group` into `read`.
  void begin_group(GroupHeads& read, std::uint32_t group) const;
  // The heads of the group of entry `id`, read up to it.
  GroupHeads& heads_of(std::uint32_t id) const;
  // Reads the group's next head into `read`.
  void read_head(GroupHeads& read) const;
  // Appends bytes [begin, end) of the rest of entry `k` of the group, as stored: its own bytes,
  // and for what it shares or copies, that part of the earlier entry it names, read the same way.
  void append_range(const GroupHeads& read, std::uint32_t k, std::size_t begin, std::size_t end,
                    std::string& out) const;
  // The rest of entry `k` of `read`'s group as stored (coded, once the table is learned), put
  // together once and kept with the group's heads.
  std::string_view stored_rest(GroupHeads& read, std::uint32_t k) const;

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> used_;      // bytes used in each block
  std::vector<std::uint64_t> groups_;  // location of each group's first entry: block << 32 | offset
  std::uint32_t count_ = 0;
  StoredAddress last_;                    // the entry added last (its host and kind)
  std::vector<std::string> group_rests_;  // the rests of the current group, as stored, whole
  std::vector<std::uint32_t> group_hosts_;  // and their hosts
  // Where runs of MIN_COPY bytes of the current group's rests begin, by a hash of the run:
  // entry << 16 | offset, plus one; 0 for none. A later run with the same hash replaces one.
  std::array<std::uint32_t, 1024> runs_{};
  // The heads of recently read groups, by group number. A random read then costs the heads of
  // the entries before it, a few bytes each, and the bytes its rest draws on, where decoding
  // every entry before it cost half a group of rests (BM_PushKnown/shuffled: see HACKING).
  static constexpr std::size_t READ_GROUPS = 32;
  // Changed by the const reads: a cache of what they read, which never changes an answer.
  mutable std::array<GroupHeads, READ_GROUPS> read_;
  SymbolTable symbols_;  // empty until TRAIN_AT entries are stored
  std::string coded_;    // the rest being added, coded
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

// A first-in-first-out queue of one host's ids, coded as IdList codes them, in 32 bytes: up to
// 16 bytes of ids (ten or so of one page's links) inside the queue itself, more on the heap,
// grown by half and packed to the front as it grows; what was read is dropped once it is half of
// what is held. Most hosts wait with few addresses.
class IdQueue {
 public:
  IdQueue() = default;
  IdQueue(IdQueue&& other) noexcept;
  IdQueue& operator=(IdQueue&& other) noexcept;
  IdQueue(const IdQueue&) = delete;
  IdQueue& operator=(const IdQueue&) = delete;
  ~IdQueue();

  void push(std::uint32_t id);
  std::uint32_t pop();  // the oldest; the queue must not be empty
  bool empty() const { return read_ == size_; }
  std::size_t bytes_held() const { return on_heap() ? storage_.heap.capacity : 0; }

 private:
  static constexpr std::uint32_t INSIDE = 16;
  bool on_heap() const { return heap_ != 0; }
  char* bytes() { return on_heap() ? storage_.heap.bytes : storage_.inside; }
  // Room for `more` bytes after the last.
  void reserve(std::uint32_t more);
  void set_size(std::uint32_t size) { size_ = size & 0x7FFFFFFFu; }
  union Storage {
    char inside[INSIDE];
    struct {
      char* bytes;
      std::uint32_t capacity;
    } heap;
  } storage_{};
  std::uint32_t size_ : 31 = 0;  // bytes held
  std::uint32_t heap_ : 1 = 0;   // they are on the heap
  std::uint32_t read_ = 0;       // bytes read
  std::uint32_t last_in_ = 0;
  std::uint32_t last_out_ = 0;
};
static_assert(sizeof(IdQueue) == 32);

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
    // A load of 0.9 at most, growth by 1.125: chosen for memory, 5.9 bytes an id on average
    // over all sizes, against 6.6 with a load of 0.85 and growth by 1.25 (BM_FrontierWaiting/
    // real_shaped: 6.0 against 7.0 bytes an address, and resident 0.591x against 0.610x; the
    // long run takes 1.5 times as long). Tags keep the longer runs of a fuller table cheap: a
    // miss reads a run of bytes, not the store. The usual 0.75 and doubling would cost 8.0.
    if ((size_ + 1) * 20 > slots_.size() * 18) {
      const std::size_t capacity = std::max<std::size_t>(16, slots_.size() * 9 / 8);
      slots_.assign(capacity, 0);
      tags_.assign(capacity, 0);
      size_ = 0;
      each([this](std::uint32_t old, std::uint64_t old_hash) { place(old, old_hash); });
    }
    place(id, hash);
  }
  std::size_t size() const { return size_; }
  std::size_t bytes_held() const { return slots_.capacity() * sizeof(std::uint32_t) + tags_.capacity(); }

  // How many filled places a lookup of `hash` passes before the empty one that ends it: what a
  // miss costs, and how far an id with that hash would be placed from where its lookups begin.
  std::size_t run_from(std::uint64_t hash) const {
    std::size_t run = 0;
    if (slots_.empty()) return run;
    for (std::size_t i = slot_of(hash); slots_[i] != 0; i = i + 1 == slots_.size() ? 0 : i + 1) ++run;
    return run;
  }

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
  std::vector<std::uint32_t, MappedAllocator<std::uint32_t>> slots_;  // id + 1; 0 is empty
  std::vector<std::uint8_t, MappedAllocator<std::uint8_t>> tags_;
  std::size_t size_ = 0;
};


// The scheme and "://" of a stored address of kind Http or Https.
constexpr std::string_view scheme_of(StoredAddress::Kind kind) {
  return kind == StoredAddress::Kind::Https ? "https://" : "http://";
}

}  // namespace pellam
