// SPDX-License-Identifier: Apache-2.0
// Host keys kept once each, under 32-bit locations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "learn_once.h"

namespace pellam {

// Append-only texts in blocks of 64 KiB (a longer text in a block of its own), each found again
// by a 32-bit location; 2 GiB in all. Small blocks, since host keys are few: with 1 MiB blocks
// the last one's unused part held 2 bytes an address of BM_FrontierWaiting/real_shaped. Once
// LEARN_AT texts are kept, the arena learns a SymbolTable from them (LearnOnce) and keeps every
// later text coded: host keys ("www.", ".example.", a site's own name) come to about half their
// bytes. Locations grow in the order texts are kept, so a location says whether its text is coded.
class TextArena {
 public:
  // The most blocks a location can name: its low OFFSET_BITS say where in the block the text
  // begins.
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
  // Bytes held (the blocks, each at least BLOCK), for an account of the frontier's memory.
  std::size_t bytes_held() const;

#ifdef PELLAM_SMALL_TRAINING
  static constexpr std::size_t LEARN_AT = 4;  // the fuzz build: its inputs keep a few hosts
#else
  static constexpr std::size_t LEARN_AT = 1024;
#endif

 private:
  static constexpr unsigned OFFSET_BITS = 16;
  static constexpr std::size_t BLOCK = std::size_t{1} << OFFSET_BITS;
  // The bytes kept at `location`, coded or not.
  std::string_view bytes_at(std::uint32_t location) const;
  static_assert(((MAX_BLOCKS - 1) << OFFSET_BITS | (BLOCK - 1)) <= UINT32_MAX);
  std::size_t max_blocks_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> sizes_;  // of each block: BLOCK, or a longer text's own size
  std::size_t used_ = BLOCK;  // in the last block
  std::size_t count_ = 0;
  std::vector<std::uint32_t> first_;  // where the first texts are, until the table is learned
  LearnOnce learning_{LEARN_AT};
  std::string coded_;  // the text being added, coded
};

}  // namespace pellam
