// SPDX-License-Identifier: Apache-2.0
// The crawl's hosts, each under a dense id: the one table of hosts, owned by the run and shared
// by the frontier, which files its queues under these ids, and the fetcher, which keeps its
// robots rules and politeness instants under them. A host key (a split's host: its name and any
// port as written) is kept once, and found again by a keyed hash of its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "ids.h"
#include "keyed_hash.h"
#include "text_arena.h"

namespace pellam {

class HostTable {
 public:
  // A table whose keys may fill `max_blocks` blocks of its arena (the most a location can name
  // unless fewer are given: tests make it small).
  explicit HostTable(std::size_t max_blocks = TextArena::MAX_BLOCKS);

  // What the table files `key` under; computed once, it serves find and add.
  std::uint64_t hash(std::string_view key) const { return hash_(key); }
  // The id of `key`, whose hash is `hash`, when it is kept.
  std::optional<std::uint32_t> find(std::string_view key, std::uint64_t hash) const;
  std::optional<std::uint32_t> find(std::string_view key) const { return find(key, hash(key)); }
  // Keeps `key`, which must not be kept yet, under the next id; nothing when no more keys can be
  // kept.
  std::optional<std::uint32_t> add(std::string_view key, std::uint64_t hash);
  // The id of `key`, kept when new; nothing when it is new and cannot be kept.
  std::optional<std::uint32_t> id_of(std::string_view key);

  // The key of host `id`: a view into the table, or into `buffer` where it had to be decoded.
  std::string_view key(std::uint32_t id, std::string& buffer) const;
  // Whether host `id`'s key is `key`.
  bool is(std::uint32_t id, std::string_view key) const;

  std::uint32_t size() const { return static_cast<std::uint32_t>(locations_.size()); }
  // Bytes held: the keys, their locations and the index.
  std::size_t bytes_held() const;

 private:
  KeyedHash hash_;  // a text from the web places itself by it
  TextArena keys_;
  // By id, where its key is. A deque: one location a host, where a vector's doubling holds up to
  // twice as many.
  std::deque<std::uint32_t> locations_;
  IdTable index_;
  std::string scratch_;  // a key decoded while the index grows
};

}  // namespace pellam
