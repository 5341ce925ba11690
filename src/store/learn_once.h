// SPDX-License-Identifier: Apache-2.0
// The one way the frontier's stores learn to code their texts: a SymbolTable learned once, from
// the first texts kept, which stay as they were written, and used for every text kept after them.
// It keeps no text: the store it serves reads its first texts back for the learning, and tells a
// coded text from the others by where it is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "symbol_table.h"

namespace pellam {

// Each store names its own learning point LEARN_AT: the address store's rests and the host-key
// arena's keys differ in number and length.
class LearnOnce {
 public:
  // A table learned once `learn_at` texts are kept.
  explicit LearnOnce(std::size_t learn_at) : learn_at_(learn_at) {}

  // Before a text is kept, `kept` texts being kept already: learns the table from
  // `first_texts()` (the texts kept so far, as written, in a std::vector<std::string>) when
  // `kept` has reached the learning point. Whether the text is to be kept coded.
  template <class FirstTexts>
  bool code_next(std::size_t kept, FirstTexts&& first_texts) {
    if (!learned_ && kept >= learn_at_) {
      const std::vector<std::string> texts = first_texts();
      table_ = SymbolTable::train(std::vector<std::string_view>(texts.begin(), texts.end()));
      learned_ = true;
    }
    return learned_;
  }

  // A coded text was kept at `position`. Positions grow in the order texts are kept (an id, a
  // location), so the first coded one tells every text's form.
  void kept_coded(std::uint64_t position) {
    if (position < first_coded_) first_coded_ = position;
  }
  // Whether the text kept at `position` is coded.
  bool is_coded(std::uint64_t position) const { return position >= first_coded_; }

  bool learned() const { return learned_; }
  // Empty until learned.
  const SymbolTable& table() const { return table_; }

 private:
  std::size_t learn_at_;
  bool learned_ = false;
  std::uint64_t first_coded_ = std::numeric_limits<std::uint64_t>::max();
  SymbolTable table_;
};

}  // namespace pellam
