// SPDX-License-Identifier: Apache-2.0
#include "response.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pellam {
namespace {

TEST(MediaType, Cases) {
  EXPECT_EQ(media_type_of("Text/HTML; charset=UTF-8"), "text/html");
  EXPECT_EQ(media_type_of(" application/XHTML+xml ;x"), "application/xhtml+xml");
  EXPECT_EQ(media_type_of("text/h\xc3\xa9ml"), "");
  EXPECT_EQ(media_type_of("text/html\x01"), "");
  EXPECT_TRUE(is_page_type(""));
  EXPECT_FALSE(is_page_type("application/pdf"));
  EXPECT_FALSE(is_page_type("text/css"));
  EXPECT_TRUE(is_robots_type("text/html"));
  EXPECT_FALSE(is_robots_type("application/octet-stream"));
}

// The header fields the agent reads, line by line: the first Content-Type and Location count,
// every Retry-After and X-Robots-Tag line is kept, values are trimmed of spaces and tabs only.
TEST(ResponseHead, FieldLines) {
  ResponseHead head;
  for (const std::string_view line : {"Content-Type: text/html; charset=utf-8", "content-type: text/plain",
                                      "Location:", "LOCATION: \t/first\t ", "Location: /second",
                                      "Retry-After: 1", "retry-after:  100 ", "X-Robots-Tag: noindex",
                                      "x-robots-tag: otherbot: nofollow", "Content-Length: 12",
                                      "Transfer-Encoding: gzip, Chunked", "no colon here", "X-Other: 1"})
    head.note_field(line);
  EXPECT_EQ(head.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(head.location, "/first");
  EXPECT_EQ(head.retry_after, (std::vector<std::string>{"1", "100"}));
  EXPECT_EQ(head.robots_tags, (std::vector<std::string>{"noindex", "otherbot: nofollow"}));
  EXPECT_EQ(head.content_length, 12u);
  EXPECT_TRUE(head.chunked);
  head.note_field("Content-Length: 12x");
  EXPECT_EQ(head.content_length, std::nullopt);
  EXPECT_EQ(read_length("1234567890123456789"), std::nullopt);  // 19 digits
  EXPECT_EQ(read_length("123456789012345678"), 123456789012345678u);
}

// A body is read for a status of 200 to 299 alone, then by its media type.
TEST(ResponseVerdict, StatusThenMediaType) {
  ResponseHead html;
  html.note_field("Content-Type: text/html");
  ResponseHead pdf;
  pdf.note_field("Content-Type: application/pdf");
  const ResponseHead none;
  struct Case {
    long status;
    const ResponseHead* head;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {199, &html, "a: 199"},
      {200, &html, std::nullopt},
      {204, &none, std::nullopt},
      {299, &html, std::nullopt},
      {300, &html, "a: 300"},
      {304, &html, "a: 304"},
      {404, &pdf, "a: 404"},
      {200, &pdf, "a: application/pdf is not what was asked for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(refusal_of(c.status, *c.head, is_page_type, "a"), c.refusal);
  }
  EXPECT_FALSE(is_redirect_status(300));
  for (const long status : {301, 302, 303, 307, 308}) EXPECT_TRUE(is_redirect_status(status)) << status;
  for (const long status : {304, 305, 306, 399, 200}) EXPECT_FALSE(is_redirect_status(status)) << status;
}

}  // namespace
}  // namespace pellam
