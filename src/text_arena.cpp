// SPDX-License-Identifier: Apache-2.0
#include "text_arena.h"

#include <cstdlib>
#include <cstring>

#include "varint.h"

namespace pellam {

// Stores each text as a varint length followed by its bytes, and finds it again from a location
// that packs block index and offset. The first LEARN_AT texts are kept plain and also sampled; the
// next add trains the symbol table from the sample. If that table has symbols, later texts are
// coded and their locations carry CODED, by which get and is choose between plain bytes and the
// table.
std::optional<std::uint32_t> TextArena::add(std::string_view text) {
  if (count_ >= LEARN_AT && !sample_.empty()) {
    symbols_ = SymbolTable::train(std::vector<std::string_view>(sample_.begin(), sample_.end()));
    // The swap frees the sample's memory, and its emptiness keeps training from running again.
    std::vector<std::string>().swap(sample_);
  }
  const bool coded = symbols_.size() > 0;
  if (coded) {
    coded_.clear();
    symbols_.encode(text, coded_);
  }
  const std::string_view kept = coded ? std::string_view(coded_) : text;
  const std::size_t need = varint_size(kept.size()) + kept.size();
  // A text never spans blocks: with 65,530 bytes used, a need of 10 opens a new block.
  if (used_ >= BLOCK || BLOCK - used_ < need) {
    if (blocks_.size() == max_blocks_) return std::nullopt;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(BLOCK, need)));
    used_ = 0;
  }
  if (count_++ < LEARN_AT) sample_.emplace_back(text);
  // Block 2 at offset 5 gives 2 << 16 | 5 = 131077.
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

}  // namespace pellam
