// SPDX-License-Identifier: Apache-2.0
#include "url.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "exact_copy.h"
#include "address_printers.h"

namespace pellam {
namespace {

// Checks how web addresses are brought to a normal form or refused with nullopt. One table drives
// both normalize_url, which returns the form, and append_normal_url, which adds it to a caller's
// string and returns spans for its parts. Those parts must equal what split_url finds in the
// finished text, so the two ways of locating scheme, host and rest cannot drift apart. Path
// folding, very long inputs and the splitting helpers have tests of their own.
struct Case {
  std::string input;
  std::optional<std::string> normal;
};

// Every input is copied into a buffer of exactly its size, so reads past the view are caught.
std::optional<NormalUrl> normalize_exact(const std::string& input) {
  // The temporary copy lives until this return expression is done, which covers the call; the
  // result outlives it and so must hold its own text.
  return normalize_url(support::ExactCopy(input).view());
}

TEST(NormalizeUrl, Cases) {
  // In the worked example the scheme and host are lower-cased, and the user part, the host's final
  // dot, the default port and the fragment go; "/a/./b/../c" folds to "/a/c" and the query stays
  // as written. A port is dropped just when it is spelled exactly as the scheme's default: ":080"
  // and ":0443" stay. Percent escapes are not decoded, so "%2e" is no dot segment, and
  // lower-casing leaves "Ü" alone.
  const Case cases[] = {
      // refused
      {"", std::nullopt},
      {"ftp://host.test/", std::nullopt},
      {"mailto:someone", std::nullopt},
      {"//host.test/x", std::nullopt},
      {"http:/host.test", std::nullopt},
      {"http://.../", std::nullopt},
      {"http://user@/x", std::nullopt},
      {"://host.test/", std::nullopt},
      {"http://", std::nullopt},
      {"http://:80/", std::nullopt},
      // the worked example, and white space of every width around it
      {" HTTP://User@Host.TEST.:80/a/./b/../c?x=1&y=2#top ", "http://host.test/a/c?x=1&y=2"},
      {"\u3000\u00a0\u0085\thttp://a.test/\u2029\r\n", "http://a.test/"},
      {"\u200bhttp://a.test/", std::nullopt},
      // ports
      {"https://host.test:443", "https://host.test/"},
      {"http://host.test:443/", "http://host.test:443/"},
      {"https://host.test:0443/", "https://host.test:0443/"},
      {"http://host.test:080/", "http://host.test:080/"},
      {"http://host.test:/p", "http://host.test/p"},
      {"http://host.test:8a/", "http://host.test:8a/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[::1]/", "http://[::1]/"},
      {"http://host.test:80:80/", "http://host.test:80/"},
      {"http://a@b@Host.test:99999999/", "http://host.test:99999999/"},
      // query and fragment
      {"http://host.test?q", "http://host.test/?q"},
      {"http://host.test/?", "http://host.test/"},
      {"http://host.test#a/b", "http://host.test/"},
      {"http://host.test/p#f?q", "http://host.test/p"},
      {"http://host.test/p?q#f", "http://host.test/p?q"},
      {"http://host.test/next?to=https://other.test/", "http://host.test/next?to=https://other.test/"},
      {"http://host.test/a?b/../c", "http://host.test/a?b/../c"},
      // paths
      {"http://host.test/a/b/..", "http://host.test/a"},
      {"http://host.test/../..", "http://host.test/"},
      {"http://host.test//", "http://host.test//"},
      {"http://host.test/a//b/", "http://host.test/a//b/"},
      {"http://host.test/a/%2e/b", "http://host.test/a/%2e/b"},
      {"http://host.test/.a/b./..c", "http://host.test/.a/b./..c"},
      {"http://host.test/%7E/%7e", "http://host.test/%7E/%7e"},
      {"http://HOST.test/PATH", "http://host.test/PATH"},
      {"http://Ünï.TEST/", "http://Ünï.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_exact(c.input), c.normal);
    // The writer says where the parts of what it wrote begin, after what was there.
    std::string out = "before";
    const auto spans = append_normal_url(out, c.input);
    // Stops the test on a mismatch, because c.normal is dereferenced below whenever spans is set.
    ASSERT_EQ(spans.has_value(), c.normal.has_value());
    if (!spans) continue;
    // Spans count from the start of the appended text, not of the string, so the 6 bytes of
    // "before" are cut off first.
    const NormalView written{std::string_view(out).substr(6), *spans};
    ASSERT_EQ(written.text, *c.normal);
    const UrlParts parts = *split_url(written.text);
    EXPECT_EQ(written.scheme(), parts.scheme);
    EXPECT_EQ(written.host(), parts.host);
    EXPECT_EQ(written.rest(), parts.rest);
  }
}

TEST(NormalizePath, DotSegments) {
  // A final ".." leaves no slash behind: "/a/b/.." gives "/a", and "/a/b/../" gives "/a/". An
  // empty segment counts as one to remove, so "/a//.." gives "/a", and ".." at the root is
  // ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"}, {"/", "/"}, {"/a/b/", "/a/b/"}, {"/a/./b", "/a/b"}, {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"}, {"/..", "/"}, {"/./", "/"}, {"/a/../../b", "/b"}, {"/a//..", "/a"}};
  for (const auto& [path, normal] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(normalize_path(path), normal);
  }
}

TEST(NormalizeUrl, LongInputsStayLinear) {
  // No time is measured here; quadratic work on this megabyte would show as a test that drags.
  const std::string long_path = "http://a.test/" + std::string(1 << 20, 'x');
  EXPECT_EQ(normalize_url(long_path), long_path);
  std::string dots = "http://a.test";
  // Each round adds five bytes whose ".." finds nothing to remove, so a million bytes fold down to
  // "/".
  for (int i = 0; i < 200000; ++i) dots += "/./..";
  EXPECT_EQ(normalize_url(dots), "http://a.test/");
}

TEST(SplitUrl, Cases) {
  // The host part keeps its port, and rest holds path and query together, "/" when the input has
  // neither.
  EXPECT_EQ(split_url("https://host.test:8080/a/b?c"), (UrlParts{"https", "host.test:8080", "/a/b?c"}));
  EXPECT_EQ(split_url("http://host.test"), (UrlParts{"http", "host.test", "/"}));
  // split_url normalizes as it splits, so raw input is accepted here.
  EXPECT_EQ(split_url("HTTP://u@Host.Test/x#f"), (UrlParts{"http", "host.test", "/x"}));
  EXPECT_EQ(split_url("http:///x"), std::nullopt);
  EXPECT_EQ(split_url("host.test/x"), std::nullopt);
  // The parts of a normal form, viewed: the same as split_url's, found once.
  for (const std::string_view normal : {"https://host.test:8080/a/b?c", "http://h.test/", "http://[::1]:80/x"}) {
    SCOPED_TRACE(normal);
    const auto view = normal_view(normal);
    ASSERT_TRUE(view);
    const UrlParts parts = *split_url(normal);
    EXPECT_EQ(view->scheme(), parts.scheme);
    EXPECT_EQ(view->host(), parts.host);
    EXPECT_EQ(view->rest(), parts.rest);
  }
  // normal_view does not repair its input: split_url takes this same address and supplies the "/",
  // but here the missing path means it is not a normal form.
  EXPECT_EQ(normal_view("http://host.test"), std::nullopt);
  EXPECT_EQ(normal_view("host.test/x"), std::nullopt);
  // The host name of a host key: its port cut off, an IPv6 literal kept whole.
  EXPECT_EQ(host_name("host.test:8080"), "host.test");
  EXPECT_EQ(host_name("host.test"), "host.test");
  EXPECT_EQ(host_name("[::1]:8080"), "[::1]");
  EXPECT_EQ(host_name("[::1]"), "[::1]");
}

}  // namespace
}  // namespace pellam
