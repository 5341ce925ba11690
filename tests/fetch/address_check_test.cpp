// SPDX-License-Identifier: Apache-2.0
#include "address_check.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace pellam {
namespace {

// What libcurl would read otherwise is told from the text alone, before any request.
TEST(ReadOtherwise, HostsAndPortsAsLibcurlReadsThem) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> why;
  };
  const std::string_view numeric = "the host is a numeric address in an unusual form";
  const std::string_view port = "the port would not be requested as it is written";
  const Case cases[] = {
      {"http://h.test/", std::nullopt},
      {"http://h.test:8080/p", std::nullopt},
      {"http://127.0.0.1:8080/", std::nullopt},
      {"http://[::1]:80/", std::nullopt},
      {"http://0x7f.1:8080/", numeric},
      {"http://2130706433/", numeric},
      {"http://127.000.0.1/", numeric},
      {"http://[0:0::1]/", numeric},
      {"http://%6cocalhost/", "the host would not be requested as it is written"},
      {"http://h.test:08080/", port},
      {"https://h.test:0443/", port},
      {"http://h.test/a\x01", "the address holds a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(read_otherwise(*normal_view(c.url)), c.why);
  }
}

// What is requested is libcurl's own parse of the text, and it names what the text names.
TEST(ParseAsWritten, GivesLibcurlsParse) {
  const auto parsed = parse_as_written(*normal_view("http://h.test:8080/a?b"));
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(*parsed);
  char* text = nullptr;
  ASSERT_EQ(curl_url_get(parsed->get(), CURLUPART_URL, &text, 0), CURLUE_OK);
  EXPECT_STREQ(text, "http://h.test:8080/a?b");
  curl_free(text);
}

}  // namespace
}  // namespace pellam
