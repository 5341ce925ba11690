// SPDX-License-Identifier: Apache-2.0
#include "resolve.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "url.h"

namespace pellam {
namespace {

// A redirect's Location is resolved as a link's target is, and written in normal form with its
// parts, after what the text held: nothing for what has no normal form. A host and port are kept
// as written, so the address check sees what a page would have linked to.
TEST(AppendResolved, AsALinksTarget) {
  struct Case {
    std::string_view reference, base;
    std::optional<std::string_view> target;
  };
  const Case cases[] = {
      {"/p", "http://h.test/a/b", "http://h.test/p"},
      {"c?x#f", "http://h.test/a/b", "http://h.test/a/c?x"},
      {"../up", "http://h.test/a/b/c", "http://h.test/a/up"},
      {"//Other.TEST/", "https://h.test/", "https://other.test/"},
      {" HTTP://u:pw@t.test:0080/x ", "https://h.test/", "http://t.test:0080/x"},
      {"http://0x7f.1:8080/", "http://h.test/", "http://0x7f.1:8080/"},
      {"/p", "http://[::1]:8080/q", "http://[::1]:8080/p"},
      {"&amp;x", "http://h.test/", "http://h.test/&amp;x"},  // taken as it stands
      {"#top", "http://h.test/", std::nullopt},
      {"", "http://h.test/", std::nullopt},
      {"file:///etc/passwd", "http://h.test/", std::nullopt},
      {"mailto:a@h.test", "http://h.test/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    std::string out = "before";
    const auto spans = append_resolved(out, c.reference, c.base);
    if (!c.target) {
      EXPECT_EQ(spans, std::nullopt);
      EXPECT_EQ(out, "before");
      continue;
    }
    ASSERT_TRUE(spans);
    EXPECT_EQ(out, "before" + std::string(*c.target));
    const NormalView view{std::string_view(out).substr(6), *spans};
    EXPECT_EQ(view.host(), split_url(*c.target)->host);
    EXPECT_EQ(view.rest(), split_url(*c.target)->rest);
  }
}

// The link-length rule: a target of 8192 bytes is kept, one byte more is not, and `out` stays as
// it was.
TEST(AppendResolved, TargetsLongerThanALinkMayBeAreDropped) {
  const std::string origin = "http://h.test";
  const std::string at_limit = "/" + std::string(8192 - origin.size() - 1, 'x');
  std::string out;
  ASSERT_TRUE(append_resolved(out, at_limit, origin + "/"));
  EXPECT_EQ(out.size(), 8192u);
  out = "kept";
  EXPECT_EQ(append_resolved(out, at_limit + "y", origin + "/"), std::nullopt);
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace pellam
