#include "text.h"

#include <gtest/gtest.h>

namespace pellam {
namespace {

// Every White_Space character is trimmed; look-alikes (zero-width space, BOM) are not.
TEST(TrimWhiteSpace, EveryKind) {
  const char* spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680",
                          "\u2000", "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
                          "\u3000"};
  for (const char* s : spaces) {
    SCOPED_TRACE(s);
    const std::string text = std::string(s) + "x" + s;
    EXPECT_EQ(trim_white_space(text), "x");
  }
  for (const char* s : {"\u200b", "\ufeff", "\u180e", "\u00c2"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(trim_white_space(std::string(s) + "x"), std::string(s) + "x");
  }
  // Truncated sequences at either end are not white space and never read past the view.
  const std::string cut = "\xe3\x80";
  EXPECT_EQ(trim_white_space(std::string_view(cut)), cut);
  EXPECT_EQ(trim_white_space(" \xc2"), "\xc2");
}

TEST(IsValidUtf8, StrictForm) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii text that is long enough for the word loop"));
  EXPECT_TRUE(is_valid_utf8("\u00e9\u20ac\U0001F600\U0010FFFF"));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xc3", "abc\xe2\x82", "\x80", "\xf8\x88\x80\x80\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

TEST(CountCodePoints, ScalarValuesNotBytes) {
  EXPECT_EQ(count_code_points("a\u00e9\u20ac\U0001F600"), 4u);
}

}  // namespace
}  // namespace pellam
