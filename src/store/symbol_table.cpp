// SPDX-License-Identifier: Apache-2.0
#include "symbol_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

namespace pellam {

SymbolTable::SymbolTable(std::vector<Symbol> symbols) : symbols_(std::move(symbols)) {
  for (const Symbol& symbol : symbols_) {
    std::uint64_t word = 0;
    std::memcpy(&word, symbol.bytes.data(), sizeof word);
    words_.push_back(word);
  }
  // Codes grouped by first byte, longest first, so that the first match is the longest.
  std::vector<unsigned char> codes(symbols_.size());
  for (std::size_t c = 0; c < codes.size(); ++c) codes[c] = static_cast<unsigned char>(c);
  // Of equal first bytes and lengths, the lower code first, as the order was.
  std::sort(codes.begin(), codes.end(), [&](unsigned char a, unsigned char b) {
    const auto first_a = static_cast<unsigned char>(symbols_[a].bytes[0]);
    const auto first_b = static_cast<unsigned char>(symbols_[b].bytes[0]);
    if (first_a != first_b) return first_a < first_b;
    if (symbols_[a].length != symbols_[b].length) return symbols_[a].length > symbols_[b].length;
    return a < b;
  });
  by_first_ = std::move(codes);
  std::size_t k = 0;
  for (unsigned b = 0; b < 256; ++b) {
    first_[b] = static_cast<std::uint16_t>(k);
    while (k < by_first_.size() && static_cast<unsigned char>(symbols_[by_first_[k]].bytes[0]) == b) ++k;
  }
  first_[256] = static_cast<std::uint16_t>(k);
}

namespace {

// Speed: symbols are compared and copied a word at a time, not by memcmp and append for each.
// Held to the plain greedy coder and to decoding by SymbolTable.AgreesWithThePlainTwin.
std::uint64_t word_at(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The first `n` bytes (1 to 8) of `word` as they lie in memory, the others zero.
std::uint64_t first_bytes(std::uint64_t word, std::size_t n) {
  static_assert(std::endian::native == std::endian::little);
  return n == 8 ? word : word & ((std::uint64_t{1} << (8 * n)) - 1);
}

}  // namespace

bool SymbolTable::symbol_at(unsigned char code, std::string_view text, std::size_t at) const {
  const std::size_t length = symbols_[code].length;
  if (text.size() - at < length) return false;
  if (text.size() - at >= sizeof(std::uint64_t))
    return first_bytes(word_at(text.data() + at), length) == words_[code];
  return std::memcmp(text.data() + at, symbols_[code].bytes.data(), length) == 0;
}

unsigned char SymbolTable::longest_match(std::string_view text) const {
  const auto first = static_cast<unsigned char>(text[0]);
  for (std::size_t k = first_[first]; k < first_[first + 1]; ++k)
    if (symbol_at(by_first_[k], text, 0)) return by_first_[k];
  return ESCAPE;
}

void SymbolTable::encode(std::string_view text, std::string& out) const {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char code = longest_match(text.substr(i));
    if (code == ESCAPE) {
      out.push_back(static_cast<char>(ESCAPE));
      out.push_back(text[i++]);
    } else {
      out.push_back(static_cast<char>(code));
      i += symbols_[code].length;
    }
  }
}

void SymbolTable::decode(std::string_view code, std::string& out) const {
  // Each code writes a whole word and moves on by its symbol's length: room for a word a code.
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + code.size() * sizeof(std::uint64_t), [&](char* bytes, std::size_t) {
    return static_cast<std::size_t>(decode_into(code, bytes + start) - bytes);
  });
}

char* SymbolTable::decode_into(std::string_view code, char* out) const {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto c = static_cast<unsigned char>(code[i]);
    if (c == ESCAPE) {
      *out++ = code[++i];
    } else {
      std::memcpy(out, &words_[c], sizeof(std::uint64_t));
      out += symbols_[c].length;
    }
  }
  return out;
}

bool SymbolTable::stands_for(std::string_view code, std::string_view text) const {
  // Speed: a short code (most rests and host keys) is decoded on the stack and compared whole.
  // A million seen checks of real-shaped addresses (each a rest and a host key): 2,640 million
  // instructions comparing symbol by symbol, 1,830 million so; 69.5 -> 54.1 ms.
  constexpr std::size_t SHORT = 64;
  if (code.size() <= SHORT) {
    std::array<char, SHORT * sizeof(std::uint64_t)> decoded;
    const char* const end = decode_into(code, decoded.data());
    return text == std::string_view(decoded.data(), static_cast<std::size_t>(end - decoded.data()));
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto c = static_cast<unsigned char>(code[i]);
    if (c == ESCAPE) {
      if (at == text.size() || text[at] != code[++i]) return false;
      ++at;
    } else {
      if (!symbol_at(c, text, at)) return false;
      at += symbols_[c].length;
    }
  }
  return at == text.size();
}

SymbolTable SymbolTable::train(const std::vector<std::string_view>& sample) {
  // A token of a coded text: a symbol's code (below 256) or an escaped byte (256 + the byte).
  constexpr std::size_t TOKENS = 512;
  constexpr int ROUNDS = 5;
  SymbolTable table;
  // Pairs counted where they occur: a sample holds few of the 262,144 pairs of tokens, and a table
  // of them all, cleared and read in every round, cost more than the coding (a fuzz input, whose
  // build trains after 16 entries and 4 host keys, ran at a tenth of the speed).
  std::vector<std::uint32_t> once(TOKENS);
  std::unordered_map<std::uint32_t, std::uint32_t> pairs;  // first * TOKENS + second: its count
  for (int round = 0; round < ROUNDS; ++round) {
    std::fill(once.begin(), once.end(), 0);
    pairs.clear();
    for (const std::string_view text : sample) {
      std::size_t before = TOKENS;
      for (std::size_t i = 0; i < text.size();) {
        const unsigned char code = table.longest_match(text.substr(i));
        const std::size_t token = code == ESCAPE ? 256 + static_cast<unsigned char>(text[i]) : code;
        i += code == ESCAPE ? 1 : table.symbols_[code].length;
        ++once[token];
        if (before != TOKENS) ++pairs[static_cast<std::uint32_t>(before * TOKENS + token)];
        before = token;
      }
    }
    const auto text_of = [&](std::size_t token) {
      return token >= 256 ? std::string(1, static_cast<char>(token - 256))
                          : std::string(table.symbol(static_cast<unsigned char>(token)));
    };
    // Each candidate's gain: the bytes its uses would have cost escaped or in smaller symbols,
    // as FSST weighs them, its count times its length.
    std::unordered_map<std::string, std::uint64_t> gains;
    for (std::size_t t = 0; t < TOKENS; ++t)
      if (once[t] > 0) gains[text_of(t)] += std::uint64_t{once[t]} * text_of(t).size();
    for (const auto& [pair, count] : pairs) {  // in any order: the gains only add up
      std::string joined = text_of(pair / TOKENS) + text_of(pair % TOKENS);
      if (joined.size() > MAX_SYMBOL) joined.resize(MAX_SYMBOL);
      gains[joined] += std::uint64_t{count} * joined.size();
    }
    // Ranked by pointing at the texts where they are kept, rather than moving copies of them
    // about: the fuzz build, which trains for every input, ran 1.6 times as fast so.
    std::vector<std::pair<std::uint64_t, const std::string*>> ranked;
    for (const auto& [text, gain] : gains) ranked.emplace_back(gain, &text);
    // The most gain first; of equal gains, the text first in byte order, so training is the
    // same from run to run.
    const auto kept = ranked.begin() + static_cast<std::ptrdiff_t>(std::min(ranked.size(), MAX_SYMBOLS));
    std::partial_sort(ranked.begin(), kept, ranked.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : *a.second < *b.second;
    });
    std::vector<Symbol> symbols;
    for (std::size_t k = 0; k < ranked.size() && symbols.size() < MAX_SYMBOLS; ++k) {
      const std::string& text = *ranked[k].second;
      Symbol symbol;
      std::memcpy(symbol.bytes.data(), text.data(), text.size());
      symbol.length = static_cast<std::uint8_t>(text.size());
      symbols.push_back(symbol);
    }
    table = SymbolTable(std::move(symbols));
  }
  return table;
}

}  // namespace pellam
