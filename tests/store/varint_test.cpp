// SPDX-License-Identifier: Apache-2.0
#include "varint.h"

#include <array>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace pellam {
namespace {

// Seven bits a byte, the lowest first: each number reads back, in the bytes its size says.
TEST(Varint, RoundTripsAtEveryByteBoundary) {
  struct Case {
    std::uint64_t n;
    std::size_t size;
  };
  // The pairs straddle the points where the size steps up: 127 fills seven bits and 128 needs an
  // eighth, so a second byte. Nine bytes carry 63 bits, so 2^63 takes a tenth.
  const Case cases[] = {{0, 1},          {1, 1},           {127, 1},          {128, 2},
                        {16383, 2},      {16384, 3},       {(1ull << 35) - 1, 5}, {1ull << 35, 6},
                        {(1ull << 63) - 1, 9}, {1ull << 63, 10}, {std::numeric_limits<std::uint64_t>::max(), MAX_VARINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(varint_size(c.n), c.size);
    std::array<char, MAX_VARINT + 1> bytes{};
    const char* end = put_varint(bytes.data(), c.n);
    EXPECT_EQ(static_cast<std::size_t>(end - bytes.data()), c.size);
    std::uint64_t read = 0;
    // The reader has to stop exactly where the writer did, finding the end from the bytes alone,
    // since it is given no length.
    EXPECT_EQ(get_varint(bytes.data(), read), end);
    EXPECT_EQ(read, c.n);
  }
  // A round trip would also pass if writer and reader shared a wrong layout, so the bytes
  // themselves are pinned here: the low seven bits, 0x2C, plus 0x80 for "more follows" give 0xAC,
  // then 300 >> 7 = 2.
  std::array<char, 2> three_hundred{};
  put_varint(three_hundred.data(), 300);
  EXPECT_EQ(static_cast<unsigned char>(three_hundred[0]), 0xACu);  // 300 = 0b10'0101100
  EXPECT_EQ(static_cast<unsigned char>(three_hundred[1]), 0x02u);
}

}  // namespace
}  // namespace pellam
