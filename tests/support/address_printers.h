// SPDX-License-Identifier: Apache-2.0
// How GoogleTest shows the address types the tests compare: field by field, not as bytes.
#pragma once

#include <ostream>

#include "url.h"

namespace pellam {

inline void PrintTo(const UrlParts& parts, std::ostream* out) {
  *out << "UrlParts{scheme: \"" << parts.scheme << "\", host: \"" << parts.host << "\", rest: \""
       << parts.rest << "\"}";
}

}  // namespace pellam
