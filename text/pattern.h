// SPDX-License-Identifier: Apache-2.0
// Wildcard patterns, as robots rules and the corpus's host patterns write them: "*" stands for
// any run of characters, everything else for itself, compared by bytes.
#pragma once

#include <string_view>

namespace pellam {

// Whether `pattern` matches `text`. The piece before the first "*" must begin `text`; every
// later piece is placed at its first occurrence after the one before and never tried again
// further on, so "*.test" does not match "a.test.b.test". `anchored`: the last piece must end
// `text` too, unless the pattern ends with "*". Empty pieces match where they stand.
// Worst case: linear in the lengths of `pattern` and `text` together, since each piece is found
// with a linear-time substring search starting where the previous one ended.
[[nodiscard]] bool wildcard_matches(std::string_view pattern, std::string_view text,
                                    bool anchored) noexcept;

}  // namespace pellam
