// SPDX-License-Identifier: Apache-2.0
// The answers a page's links have had while the frontier offers them, so that a link the page
// names again is answered without asking the seen set again. It stores no address: it points at
// the page's own list of links.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "links.h"

namespace pellam {

// The links of one page that have had their answer: seen before, taken, or outside the scope. A
// page names a link again and again (in its menu, its text, its footer), and a repeat has the
// same answer, since a page's own pushes make no room. Only a refusal for want of room is asked
// again, so that the frontier counts it each time. Filed by the seen set's key, which the author
// of a page cannot aim. Speed: a quarter of the saved real pages' links repeat one of their page
// (a twelfth right after it, which alone was answered before); BM_HandlePage counts 1.3% fewer
// instructions with it (callgrind, 190.9 against 188.5 million a round of the pages).
class AnsweredLinks {
 public:
  explicit AnsweredLinks(const PageLinks& links)
      : links_(&links),
        bits_(static_cast<int>(std::bit_width(std::max<std::size_t>(2 * links.size(), 2) - 1))),
        slots_(std::size_t{1} << bits_) {}
  // Whether a link before link `k`, with its text and its `key`, has had its answer.
  bool has(std::size_t k, std::uint64_t key) const {
    for (std::size_t i = first_slot(key); slots_[i].link != 0; i = next_slot(i))
      if (slots_[i].tag == tag_of(key) && (*links_)[slots_[i].link - 1] == (*links_)[k]) return true;
    return false;
  }
  // Notes that link `k`, whose key is `key`, has had its answer; has(k, key) was false.
  void add(std::size_t k, std::uint64_t key) {
    std::size_t i = first_slot(key);
    while (slots_[i].link != 0) i = next_slot(i);
    slots_[i] = {tag_of(key), static_cast<std::uint32_t>(k + 1)};
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;   // the key's low half
    std::uint32_t link = 0;  // the link's place on the page + 1; 0 is empty
  };
  static std::uint32_t tag_of(std::uint64_t key) { return static_cast<std::uint32_t>(key); }
  std::size_t first_slot(std::uint64_t key) const { return static_cast<std::size_t>(key >> (64 - bits_)); }
  std::size_t next_slot(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
  const PageLinks* links_;
  int bits_;  // two to four slots a link, 8 bytes each, held while the page is offered
  std::vector<Slot> slots_;
};

}  // namespace pellam
