// SPDX-License-Identifier: Apache-2.0
// decode_entities never lengthens its input, keeps well-formed text well-formed, and gives what its
// plain twin gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plain_page.h"
#include "text.h"
#include "xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = pellam::decode_entities(text);
  if (decoded.size() > text.size()) std::abort();
  if (text.find('&') == std::string_view::npos && decoded != text) std::abort();
  if (pellam::is_valid_utf8(text) && !pellam::is_valid_utf8(decoded)) std::abort();
  // The twin reads a long run of "&" without ";" in quadratic time.
  if (size <= 64 * 1024 && decoded != pellam::plain::decode_entities(text)) std::abort();
  return 0;
}
