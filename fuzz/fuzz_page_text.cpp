// page_text on any page: it gives what separate walks give (the region searches' own walk, then
// the region's or the page's text, and the page's title); well-formed text stays well-formed, no
// line begins or ends with white space, there are never two blank lines in a row, and the text is
// its own normal form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "page.h"
#include "text.h"
#include "xml.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

pellam::PageText page_text_slowly(std::string_view markup) {
  for (const char* wanted : {"article", "main"}) {
    const auto contents = pellam::element_contents(markup, wanted);
    if (contents.size() == 1 && contents.front().size() > pellam::MIN_REGION_BYTES) {
      pellam::PageText result = pellam::extract_text(contents.front());
      result.title = pellam::extract_text(markup, false).title;
      return result;
    }
  }
  return pellam::extract_text(markup);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  const pellam::PageText page = pellam::page_text(markup);
  check(page == page_text_slowly(markup));
  if (!pellam::is_valid_utf8(markup)) return 0;  // pages reach page_text as checked UTF-8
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
