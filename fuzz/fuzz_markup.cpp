// SPDX-License-Identifier: Apache-2.0
// next_tag and element_contents on any bytes: every tag lies inside the markup, on character
// boundaries, ends after it starts, and the walk always moves forward; every content is a view
// inside the markup; both give what their plain twins give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plain_page.h"
#include "text.h"
#include "xml.h"

namespace {
bool boundary(std::string_view s, std::size_t at) {
  return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}
void check(bool ok) {
  if (!ok) std::abort();
}
// The plain twins read some inputs in quadratic time: they are asked only of inputs this long or
// shorter.
constexpr std::size_t TWIN_LIMIT = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  // Offsets fall on character boundaries of well-formed text; any bytes must still be safe.
  const bool text = pellam::is_valid_utf8(markup);
  std::size_t at = 0;
  while (auto tag = pellam::next_tag(markup, at)) {
    check(tag->start >= at && tag->end > tag->start && tag->end <= markup.size());
    check(markup[tag->start] == '<');
    check(!text || (boundary(markup, tag->start) && boundary(markup, tag->end)));
    check(tag->name.empty() || (tag->name.data() > markup.data() + tag->start &&
                                tag->name.data() + tag->name.size() <= markup.data() + tag->end));
    at = tag->end;
  }
  for (std::string_view wanted : {"article", "main", "x:a"}) {
    const auto contents = pellam::element_contents(markup, wanted);
    for (std::string_view content : contents) {
      check(content.data() >= markup.data() &&
            content.data() + content.size() <= markup.data() + markup.size());
    }
    if (size <= TWIN_LIMIT) check(contents == pellam::plain::element_contents(markup, wanted));
  }
  if (size <= TWIN_LIMIT) {
    std::size_t from = 0;
    while (auto tag = pellam::plain::next_tag(markup, from)) {
      check(pellam::next_tag(markup, from) == tag);
      from = tag->end;
    }
    check(!pellam::next_tag(markup, from));
  }
  return 0;
}
