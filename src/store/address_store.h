// SPDX-License-Identifier: Apache-2.0
// Addresses coded under dense 32-bit ids: the frontier's one copy of every address it keeps,
// which only grows. It knows nothing of scheduling. Memory is what binds a long crawl: each
// choice below says what it saves, in bytes an address of BM_FrontierWaiting/real_shaped (65
// bytes an address) or BM_FrontierMemory/real_shaped, over the saved real pages' links.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ids.h"
#include "learn_once.h"
#include "symbol_table.h"

namespace pellam {

// An address as stored: its scheme, the id of its host key and the rest, which put together
// ("{scheme}://{host}{rest}") give the address back; or, for a text that does not split that
// way, the text itself.
struct StoredAddress {
  enum class Kind : std::uint8_t { Text, Http, Https };
  Kind kind = Kind::Text;
  std::uint32_t host = NO_ID;
  std::string_view rest;  // the whole text for Kind::Text
};

// Append-only store of addresses under dense 32-bit ids, in groups of 64 entries (against 32:
// 0.65 bytes an address less in BM_FrontierMemory/real_shaped). An entry, field by field, where
// "back" counts entries of its group before it, less one (the entry just before is 0):
//
//   field      size    present when              holds
//   lead       1 byte  always                    bits 0-1 the kind (Text, Http, Https); bit 2 set
//                                                when the host is the entry before's; bits 3-7
//                                                the length of `following`, 31 when `length`
//                                                gives it
//   host       varint  not Text, bit 2 clear     2 * back of the group's entry that had the host
//                                                last, or 2 * the host's id + 1
//   shared     varint  always                    2 * the bytes the rest's beginning shares with
//                                                an earlier rest of the group, + 1 when that rest
//                                                is not the entry just before's
//   source     1 byte  shared is odd             back of that rest's entry
//   length     varint  the lead says 31          the length of `following`
//   following  length  always                    the rest after its shared beginning: its bytes
//                                                before the table is learned; after, tokens (a
//                                                symbol's code, or ESCAPE and a byte) and copies
//                                                (COPY, back of the entry as a byte, varint(where
//                                                the run begins in that entry's rest),
//                                                varint(its length))
//
// Why each: front coding, since a site's addresses share their sections; the host and the source
// said only when needed (0.75 bytes an address less). Rests are stored as a SymbolTable codes
// them, once the table is learned from the rests of the first LEARN_AT entries, which stay as
// they were written (LearnOnce, as for TextArena's texts; the id tells the two apart): the front-coded
// rests of the real pages' links come to 0.65 of their bytes. A copy takes a run of MIN_COPY or
// more bytes from an earlier rest of the group: share links repeat their page's address, a sixth
// of the bytes that front coding leaves. add_stored writes an entry, and read_head and
// append_range right after it read one back, with the same named parts of the layout.
// Reading an entry reads the heads of its group's entries up to it (64 at most; cached for recent
// groups in `read_`), then puts its rest together from its own bytes and the parts of earlier
// entries its shared beginning and copies name, and nothing else. get, head and rest_is keep what
// they read in `read_` for the reads after them, so they are not const; for_each reads with a
// cache of its own, and is.
class AddressStore {
 public:
  std::uint32_t add(const StoredAddress& address);
  // Entry `id`, its rest decoded into `buffer` (which the result's rest views).
  StoredAddress get(std::uint32_t id, std::string& buffer);
  // Entry `id` without its rest (left empty).
  StoredAddress head(std::uint32_t id);
  // Whether the rest of entry `id` is `rest`, found without decoding it into a copy.
  bool rest_is(std::uint32_t id, std::string_view rest);
  // Calls visit(id, entry) for every entry in order, decoding each once.
  void for_each(const std::function<void(std::uint32_t, const StoredAddress&)>& visit) const;
  std::size_t size() const { return count_; }
  // Bytes held: the blocks whole, the group index and the cache of read groups.
  std::size_t bytes_held() const;

#ifdef PELLAM_SMALL_TRAINING
  static constexpr std::uint32_t GROUP = 16;  // the fuzz build: groups of its training's size
#else
  static constexpr std::uint32_t GROUP = 64;
#endif
#ifdef PELLAM_SMALL_TRAINING
  static constexpr std::uint32_t LEARN_AT = 16;  // the fuzz build: most inputs reach it
#else
  static constexpr std::uint32_t LEARN_AT = 4096;
#endif
  static_assert(LEARN_AT % GROUP == 0);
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
  // Whether the symbol table is learned: entries added from now on are coded.
  bool learned() const { return learning_.learned(); }
  // Whether entry `id` was stored coded. LEARN_AT is a whole number of groups, so a group is
  // coded throughout or not at all.
  bool is_coded(std::uint32_t id) const { return learning_.is_coded(id); }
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
  GroupHeads& heads_of(std::uint32_t id);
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
  // The heads of recently read groups, by group number, with the rests put together so far. A
  // random read then costs the heads of the entries before it, a few bytes each, and the bytes
  // its rest draws on, where decoding every entry before it cost half a group of rests:
  // BM_PushKnown/shuffled 0.53-0.60x the time, page_order 1.07x.
  static constexpr std::size_t READ_GROUPS = 32;
  // What the reads read, which never changes an answer.
  std::array<GroupHeads, READ_GROUPS> read_;
  LearnOnce learning_{LEARN_AT};  // the rests' symbol table, learned from the first LEARN_AT
  std::string coded_;            // the rest being added, coded
};

// The scheme and "://" of a stored address of kind Http or Https.
constexpr std::string_view scheme_of(StoredAddress::Kind kind) {
  return kind == StoredAddress::Kind::Https ? "https://" : "http://";
}

}  // namespace pellam
