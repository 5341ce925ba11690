// SPDX-License-Identifier: Apache-2.0
// read_page on any bytes: it never breaks, and its text is page_text's. On a page of UTF-8
// page_text gives what its plain twin gives
// (separate walks, step by step by the rules, for the region searches, the region's or the
// page's text, and the page's title); well-formed text stays well-formed, no line begins or ends
// with white space, there are never two blank lines in a row, and the text is its own normal form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "page.h"
#include "plain_page.h"
#include "text.h"
#include "xml.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
// The plain twin reads some inputs in quadratic time (a long run of "&" without ";"): it is asked
// only of inputs this long or shorter.
constexpr std::size_t TWIN_LIMIT = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  const pellam::PageReading reading = pellam::read_page(markup, "bot");
  const pellam::PageText& page = reading.text;
  check(page == pellam::page_text(markup));
  // Pages reach page_text as checked UTF-8. Other bytes only must not break it: dropping a tag
  // may join the pieces of a broken sequence into a character (white space even) that the twin,
  // which reads the text after the tags are gone, takes for one.
  if (!pellam::is_valid_utf8(markup)) return 0;
  if (size <= TWIN_LIMIT) check(page == pellam::plain::page_text(markup));
  check(pellam::is_valid_utf8(page.text));
  check(page.text.find("\n\n\n") == std::string::npos);
  std::size_t at = 0;
  while (at <= page.text.size()) {
    std::size_t nl = page.text.find('\n', at);
    if (nl == std::string::npos) nl = page.text.size();
    const std::string_view line = std::string_view(page.text).substr(at, nl - at);
    check(pellam::trim_white_space(line) == line);
    at = nl + 1;
  }
  check(pellam::normalize_lines(page.text) == page.text);
  if (page.title) {
    check(!page.title->empty() && pellam::is_valid_utf8(*page.title));
    check(pellam::trim_white_space(*page.title) == *page.title);
    check(page.title->find('\n') == std::string::npos);
  }
  return 0;
}
