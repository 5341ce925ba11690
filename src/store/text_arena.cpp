// SPDX-License-Identifier: Apache-2.0
#include "text_arena.h"

#include <cstdlib>
#include <cstring>

#include "varint.h"

namespace pellam {

// Gives nothing when a new block is needed and max_blocks_ are in use; count_ then stays as it
// was.
std::optional<std::uint32_t> TextArena::add(std::string_view text) {
  // Learning reads the first texts back through get, which finds none coded yet, so they come as
  // written.
  const bool coded = learning_.code_next(count_, [this] {
    std::vector<std::string> texts;
    std::string buffer;
    for (const std::uint32_t location : first_) texts.emplace_back(get(location, buffer));
    return texts;
  });
  // The locations served only the learning; the swap frees their memory, which clear would keep.
  if (coded && !first_.empty()) std::vector<std::uint32_t>().swap(first_);
  if (coded) {
    coded_.clear();
    learning_.table().encode(text, coded_);
  }
  const std::string_view kept = coded ? std::string_view(coded_) : text;
  const std::size_t need = varint_size(kept.size()) + kept.size();
  // A text that needs more than BLOCK gets a block of its own and leaves used_ past BLOCK; the
  // first test keeps the subtraction from wrapping.
  if (used_ >= BLOCK || BLOCK - used_ < need) {
    if (blocks_.size() == max_blocks_) return std::nullopt;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(BLOCK, need)));
    sizes_.push_back(std::max(BLOCK, need));
    used_ = 0;
  }
  // Block number above, offset below. A text starts before BLOCK, so the two do not overlap, and
  // locations grow from text to text, as kept_coded needs.
  const auto location = static_cast<std::uint32_t>(((blocks_.size() - 1) << OFFSET_BITS) | used_);
  char* out = put_varint(blocks_.back().get() + used_, kept.size());
  std::memcpy(out, kept.data(), kept.size());
  used_ += need;
  ++count_;
  if (coded) learning_.kept_coded(location);
  else first_.push_back(location);
#ifdef PELLAM_SELF_CHECKS
  std::string buffer;
  if (get(location, buffer) != text) std::abort();
#endif
  return location;
}

std::size_t TextArena::bytes_held() const {
  std::size_t held = blocks_.capacity() * sizeof(void*) + sizes_.capacity() * sizeof(std::size_t) +
                     first_.capacity() * sizeof(std::uint32_t);
  // Blocks count at full size, their unused ends included.
  for (const std::size_t size : sizes_) held += size;
  return held;
}

std::string_view TextArena::bytes_at(std::uint32_t location) const {
  const char* p = blocks_[location >> OFFSET_BITS].get() + (location & (BLOCK - 1));
  std::uint64_t length = 0;
  p = get_varint(p, length);
  return {p, static_cast<std::size_t>(length)};
}

// The view points into the arena or, for a coded text, into `buffer`, so another get with the same
// buffer may overwrite it.
std::string_view TextArena::get(std::uint32_t location, std::string& buffer) const {
  if (!learning_.is_coded(location)) return bytes_at(location);
  buffer.clear();
  learning_.table().decode(bytes_at(location), buffer);
  return buffer;
}

bool TextArena::is(std::uint32_t location, std::string_view text) const {
  if (!learning_.is_coded(location)) return bytes_at(location) == text;
  return learning_.table().stands_for(bytes_at(location), text);
}

}  // namespace pellam
