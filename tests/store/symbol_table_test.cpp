// SPDX-License-Identifier: Apache-2.0
// The symbol table against a plain greedy coder.
#include "symbol_table.h"

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "crawl_shaped.h"

namespace pellam {
namespace {

using support::crawl_shaped;

// The plain twin of SymbolTable::encode: at each place, every symbol is tried and the longest
// that matches is taken; a byte no symbol begins is escaped.
std::string plain_encode(const SymbolTable& table, std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t best = SymbolTable::ESCAPE, length = 0;
    for (std::size_t code = 0; code < table.size(); ++code) {
      const std::string_view symbol = table.symbol(static_cast<unsigned char>(code));
      if (symbol.size() > length && text.substr(i).starts_with(symbol)) {
        best = code;
        length = symbol.size();
      }
    }
    out.push_back(static_cast<char>(best));
    if (best == SymbolTable::ESCAPE) out.push_back(text[i++]);
    else i += length;
  }
  return out;
}

// A table trained on crawl-shaped rests codes texts as the plain twin does, and every code stands
// for its text alone: crawl-shaped rests, random bytes (the escape byte among them), the empty
// text and texts of one to nine bytes.
TEST(SymbolTable, AgreesWithThePlainTwin) {
  std::vector<std::string> rests;
  crawl_shaped(3000, rests);
  const std::vector<std::string_view> sample(rests.begin(), rests.end());
  const SymbolTable table = SymbolTable::train(sample);
  ASSERT_GT(table.size(), 100u);
  ASSERT_LE(table.size(), 255u);
  for (std::size_t code = 0; code < table.size(); ++code) {
    const std::size_t length = table.symbol(static_cast<unsigned char>(code)).size();
    EXPECT_TRUE(length >= 1 && length <= SymbolTable::MAX_SYMBOL) << code;
  }
  std::vector<std::string> texts = rests;
  std::mt19937 random(5);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes(random() % 40, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
    texts.push_back(bytes);
  }
  texts.push_back("");
  for (std::size_t n = 1; n <= 9; ++n) texts.push_back(rests[n].substr(0, n));
  std::size_t raw = 0, coded = 0;
  for (const std::string& text : texts) {
    std::string code;
    table.encode(text, code);
    ASSERT_EQ(code, plain_encode(table, text)) << text;
    std::string back;
    table.decode(code, back);
    ASSERT_EQ(back, text);
    EXPECT_TRUE(table.stands_for(code, text));
    EXPECT_FALSE(table.stands_for(code, text + "x"));
    if (!text.empty()) {
      EXPECT_FALSE(table.stands_for(code, text.substr(0, text.size() - 1)));
      std::string other = text;
      other[random() % other.size()] ^= 1;
      EXPECT_FALSE(table.stands_for(code, other));
    }
    if (&text - texts.data() < static_cast<std::ptrdiff_t>(rests.size())) {
      raw += text.size();
      coded += code.size();
    }
  }
  EXPECT_LT(coded * 2, raw);  // the rests it was trained on code to less than half
  // Training is the same from run to run.
  const SymbolTable again = SymbolTable::train(sample);
  for (std::size_t code = 0; code < table.size(); ++code)
    EXPECT_EQ(again.symbol(static_cast<unsigned char>(code)), table.symbol(static_cast<unsigned char>(code)));
}

}  // namespace
}  // namespace pellam
