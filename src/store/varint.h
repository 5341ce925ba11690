// SPDX-License-Identifier: Apache-2.0
// Varints: a number in bytes of seven bits each, the lowest first, all but the last with their top
// bit set. The one coder of the frontier's storage: its texts' lengths, its entries' fields and
// its lists of ids.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellam {

inline constexpr std::size_t MAX_VARINT = 10;  // the bytes of the largest 64-bit varint

// How many bytes the varint of `n` takes.
inline std::size_t varint_size(std::uint64_t n) {
  std::size_t size = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++size;
  }
  return size;
}

// Writes the varint of `n` at `out`; returns the position after it.
inline char* put_varint(char* out, std::uint64_t n) {
  while (n >= 0x80) {
    *out++ = static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *out++ = static_cast<char>(n);
  return out;
}

// Reads the varint at `in` into `n`; returns the position after it.
template <class In>
In get_varint(In in, std::uint64_t& n) {
  n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return in;
  }
}

}  // namespace pellam
