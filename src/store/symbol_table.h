// SPDX-License-Identifier: Apache-2.0
// A table of symbols that codes the frontier's texts (host keys, the rests of addresses) in fewer
// bytes, learned once from the first texts a store keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellam {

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

}  // namespace pellam
