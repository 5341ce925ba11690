// SPDX-License-Identifier: Apache-2.0
// Page reading's table of tag words: what each tag does to the text, found from its word in one
// probe of a table built at compile time from the element lists (page.h). Internal to page
// reading; page.cpp reads every tag through it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "page.h"
#include "text.h"
#include "xml.h"

namespace pellam::page_detail {

using detail::TagAction;
using detail::TagRule;

// The tag word of a tag's name (Construct::name): the longest run of ASCII letters and digits it
// begins with. "<?xml ...?>" and "<!DOCTYPE html>" have the empty word.
inline std::string_view tag_word(std::string_view name) {
  std::size_t length = 0;
  while (length < name.size() && is_ascii_alnum(name[length])) ++length;
  return name.substr(0, length);
}

// The words of the element lists and their rules, found in one probe of a table built at
// compile time from the lists, so that a word added to a list or taken from it is a change of that
// list alone. A word's key is its first letter, its last letter and its length; its slot is the
// key times a multiplier, the first of a fixed sequence that puts no more words in a slot than
// share a key (the search runs when the table is built). Words that share a key share a slot, and
// their letters tell them apart: no two words can collide. Speed: a search through the lists made
// page_text 28% slower (HACKING's table of fast paths); a key of the first eight letters, read in
// a loop, counted 1.5% more instructions on the hostile many-block-tags page and 10% more on
// nested-article-open than this key, which counts within 1% of the fixed slot formula before it.
namespace known_words {

struct Entry {
  std::string_view word;  // lower case; a view into the element lists
  TagRule rule;
};

constexpr std::size_t WORDS = 3 + REGION_ELEMENTS.size() + SKIPPED_ELEMENTS.size() + BLOCK_ELEMENTS.size();

// Every word of the lists with its rule.
constexpr std::array<Entry, WORDS> list_entries() {
  std::array<Entry, WORDS> entries{};
  std::size_t count = 0;
  entries[count++] = {"title", {TagAction::Title, {}, 0}};
  entries[count++] = {"base", {TagAction::Ask, "base", 0}};
  entries[count++] = {"meta", {TagAction::Ask, "meta", 0}};
  for (std::size_t k = 0; k < REGION_ELEMENTS.size(); ++k)
    entries[count++] = {REGION_ELEMENTS[k], {TagAction::Mark, {}, k}};
  for (std::string_view name : SKIPPED_ELEMENTS) entries[count++] = {name, {TagAction::Skip, name, 0}};
  for (std::string_view name : BLOCK_ELEMENTS) entries[count++] = {name, {TagAction::Block, {}, 0}};
  return entries;
}

// A word's key: its first letter, its last and its length. A word holds ASCII letters and digits
// alone, which "| 0x20" lowers.
constexpr std::uint32_t key(std::string_view word) {
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(word[k] | 0x20));
  };
  return byte(0) | byte(word.size() - 1) << 8 | static_cast<std::uint32_t>(word.size()) << 16;
}

// The most words of the lists that share one key: the size of a slot.
constexpr std::size_t most_sharing_a_key() {
  const std::array<Entry, WORDS> entries = list_entries();
  std::size_t most = 1;
  for (const Entry& a : entries) {
    std::size_t sharing = 0;
    for (const Entry& b : entries) sharing += key(a.word) == key(b.word) ? 1 : 0;
    most = std::max(most, sharing);
  }
  return most;
}

}  // namespace known_words

class KnownWords {
 public:
  constexpr KnownWords() {
    const auto entries = known_words::list_entries();
    multiplier_ = find_multiplier(entries);
    for (const Entry& entry : entries) {
      auto& slot = slots_[slot_of(known_words::key(entry.word))];
      std::size_t k = 0;
      while (!slot[k].word.empty()) ++k;
      slot[k] = entry;
    }
  }
  // The rule of a tag word, compared case-blind: a word no list holds makes a space.
  const TagRule& find(std::string_view word) const {
    static constexpr TagRule SPACE{};
    if (word.empty()) return SPACE;
    for (const Entry& entry : slots_[slot_of(known_words::key(word))]) {
      if (entry.word.empty()) break;
      if (ascii_iequals(entry.word, word)) return entry.rule;
    }
    return SPACE;
  }

 private:
  using Entry = known_words::Entry;
  // Room for four times the words, so that a multiplier is found in a few tries.
  static constexpr unsigned SLOT_BITS = std::bit_width(4 * known_words::WORDS - 1);
  static constexpr std::size_t SLOT_SIZE = known_words::most_sharing_a_key();
  constexpr std::size_t slot_of(std::uint32_t key) const {
    return static_cast<std::size_t>((key * multiplier_) >> (64 - SLOT_BITS));
  }
  // The first multiplier of the sequence under which no slot holds more than SLOT_SIZE words;
  // there is one for any lists, since no more than SLOT_SIZE words share a key.
  constexpr std::uint64_t find_multiplier(const std::array<Entry, known_words::WORDS>& entries) {
    for (std::uint64_t tried = 0;; ++tried) {
      // The multipliers of the sequence: odd numbers whose bits all differ from try to try
      // (splitmix64's mixing of the try's number).
      std::uint64_t z = (tried + 1) * 0x9E3779B97F4A7C15ull;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      multiplier_ = (z ^ (z >> 31)) | 1;
      std::array<std::size_t, std::size_t{1} << SLOT_BITS> held{};
      bool fits = true;
      for (const Entry& entry : entries)
        fits = fits && ++held[slot_of(known_words::key(entry.word))] <= SLOT_SIZE;
      if (fits) return multiplier_;
    }
  }
  std::uint64_t multiplier_ = 0;
  std::array<std::array<Entry, SLOT_SIZE>, std::size_t{1} << SLOT_BITS> slots_{};
};

inline constexpr KnownWords KNOWN_WORDS;

// What a tag does, by its tag word. Speed: a name the scanner found plain is its own word, not
// read again (page_text counted 4% more instructions on deep-inline, 10% on nested-article-open
// reading it again). It, read() and read_tag() are kept inline in the walk: GCC 12 put them out
// of line once the reader noted what a page asks, and page reading then counted 7.5% more
// instructions in BM_HandlePage (callgrind).
[[gnu::always_inline]] inline const TagRule& tag_rule(Construct& tag) {
  const std::string_view name = tag.name();
  return KNOWN_WORDS.find(tag.plain_name() ? name : tag_word(name));
}

}  // namespace pellam::page_detail
