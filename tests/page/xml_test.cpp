// SPDX-License-Identifier: Apache-2.0
#include "xml.h"

#include <cstring>
#include <random>
#include <memory>

#include <gtest/gtest.h>

#include "exact_copy.h"
#include "plain_page.h"
#include "page_printers.h"

namespace pellam {
namespace {

using support::ExactCopy;

// Checks the tag scanner, name matching, element contents and entity decoding, first on fixed
// tables and then against slower-reading twins in plain:: on random markup. The walk here hands
// each tag's end back to next_tag as the next start and stops at nullopt. It relies on each end
// lying beyond the start it was given; otherwise the loop would never finish.
std::vector<MarkupTag> all_tags(std::string_view markup) {
  std::vector<MarkupTag> tags;
  std::size_t at = 0;
  while (auto tag = next_tag(markup, at)) {
    tags.push_back(*tag);
    at = tag->end;
  }
  return tags;
}

std::vector<std::string> names(std::string_view markup) {
  std::vector<std::string> out;
  for (const auto& tag : all_tags(markup)) out.emplace_back(tag.name);
  return out;
}

// Broken input first: truncated and unterminated constructs end the tag sequence.
TEST(NextTag, BrokenInput) {
  // Tags completed before the break are kept, as "<b>x<y" still yields b. An unterminated comment,
  // instruction or declaration yields nothing, but an open CDATA section still counts as one
  // nameless tag.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"<", {}},
      {"<a", {}},
      {"<a href=foo /", {}},
      {"<b><!-- <i> never closed", {"b"}},
      {"<?pi <i>", {}},
      {"<!DOCTYPE html", {}},
      {"<b>x<y", {"b"}},
      {"<![CDATA[ <i> ", {""}},
  };
  for (const auto& [markup, expected] : cases) {
    SCOPED_TRACE(markup);
    const ExactCopy exact(markup);
    EXPECT_EQ(names(exact.view()), expected);
  }
}

// The expected values are name, start, end, closing and self-closing. The end is one past the ">":
// in "ab<Div class=x>" the tag starts at 2 and is 13 bytes long, so it ends at 15. Names keep
// their case.
TEST(NextTag, Fields) {
  EXPECT_EQ(next_tag("ab<Div class=x>", 0), (MarkupTag{"Div", 2, 15, false, false}));
  EXPECT_EQ(next_tag("</p >", 0), (MarkupTag{"p", 0, 5, true, false}));
  EXPECT_EQ(next_tag("<br/>", 0), (MarkupTag{"br", 0, 5, false, true}));
  EXPECT_EQ(next_tag("<br class=a />", 0), (MarkupTag{"br", 0, 14, false, true}));
  // Quotes do not shield a ">": the one at offset 10 ends the tag, giving 11.
  EXPECT_EQ(next_tag("<a title='>'>", 0), (MarkupTag{"a", 0, 11, false, false}));
  EXPECT_EQ(next_tag("< x>", 0), (MarkupTag{"", 0, 4, false, false}));
  // The single slash is both first and last inside the brackets, so both flags are set.
  EXPECT_EQ(next_tag("</>", 0), (MarkupTag{"", 0, 3, true, true}));
  EXPECT_EQ(next_tag("<a\u00a0b>", 0)->name, "a");
  EXPECT_EQ(next_tag("<x/y>", 0)->name, "x/y");
  // A CDATA section comes back whole as one nameless, self-closing tag, so the <i> inside is never
  // seen as a tag.
  EXPECT_EQ(next_tag("<![CDATA[<i>]]><b>", 0), (MarkupTag{"", 0, 15, false, true}));
}

TEST(NextTag, StepsOverCommentsDeclarationsAndInstructions) {
  EXPECT_EQ(names("<!DOCTYPE html><?xml x?><!-- <i> --><b><![CDATA[<i>]]><u>"),
            (std::vector<std::string>{"b", "", "u"}));
  // The search for "-->" begins after the full "<!--", so the opening dashes cannot also close the
  // comment. Here it closes only at the very end; in the next case it never closes, and <b> is
  // swallowed.
  EXPECT_EQ(names("<!--><a>-->"), (std::vector<std::string>{}));
  EXPECT_EQ(names("<!---><b>"), (std::vector<std::string>{}));
}

TEST(NextTag, FromOutsideOrInsideACharacter) {
  EXPECT_EQ(next_tag("<a>", 4), std::nullopt);
  EXPECT_EQ(next_tag("<a>", 3), std::nullopt);
  // The accented letter takes two bytes, so offset 1 falls inside it and finds nothing, although a
  // tag follows. Offset 2 is a character boundary and finds that tag.
  EXPECT_EQ(next_tag("\u00e9<a>", 1), std::nullopt);
  EXPECT_EQ(next_tag("\u00e9<a>", 2)->start, 2u);
}

TEST(TagNameMatches, CaseAndPrefixes) {
  EXPECT_TRUE(tag_name_matches("ARTICLE", "article"));
  EXPECT_TRUE(tag_name_matches("x:Main", "main"));
  EXPECT_FALSE(tag_name_matches("x:main", "y:main"));
  EXPECT_TRUE(tag_name_matches("x:main", "X:MAIN"));
  EXPECT_FALSE(tag_name_matches("mains", "main"));
  EXPECT_FALSE(tag_name_matches("main:x", "main"));
}

// The length-first reading of the rule against the rule as written: equal names (case-blind),
// else a prefixed name whose part after its last ":" is `wanted`, unless `wanted` holds a ":".
TEST(TagNameMatches, AgreesWithItsRule) {
  const std::vector<std::string_view> names = {"", ":", "main", "MAIN", "x:main", "x:y:main", ":main",
                                               "main:", "mains", "x:mains", "a:b", "x:a:b", "m"};
  // Each of the 13 names also serves as the wanted one, giving 169 pairs, with empty and
  // colon-only strings on both sides.
  for (std::string_view name : names)
    for (std::string_view wanted : names) {
      SCOPED_TRACE(std::string(name) + " / " + std::string(wanted));
      EXPECT_EQ(tag_name_matches(name, wanted), plain::tag_name_matches(name, wanted));
    }
}

TEST(ElementContents, Cases) {
  using V = std::vector<std::string_view>;
  // Nesting is counted, so the inner </article> does not end the outer element, and the inner one
  // is not listed separately.
  EXPECT_EQ(element_contents("<article>a<article>b</article>c</article>d", "article"),
            (V{"a<article>b</article>c"}));
  EXPECT_EQ(element_contents("<ARTICLE>x</Article>", "article"), (V{"x"}));
  // A self-closing element has empty contents, which differs from not being found: the result
  // holds one empty view.
  EXPECT_EQ(element_contents("<main/>", "main"), (V{""}));
  EXPECT_EQ(element_contents("<main>open", "main"), (V{"open"}));
  EXPECT_EQ(element_contents("<main>a</main><main>b</main>", "main"), (V{"a", "b"}));
  // The inner <main/> opens and closes at once, so it must leave the nesting depth unchanged.
  EXPECT_EQ(element_contents("<main>a<main/>b</main>", "main"), (V{"a<main/>b"}));
  EXPECT_EQ(element_contents("</main><p>", "main"), (V{}));
}

TEST(DecodeEntities, Cases) {
  // Names are case-sensitive; numbers may carry a plus sign. Surrogates, values above 0x10FFFF and
  // 4294967296, which is 2^32, stay as written. Decoding is a single pass, so "&amp;lt;" stops at
  // "&lt;". A stray "&" with a ";" close by is copied together with everything up to it, which
  // leaves "& &lt;" alone; after the long run of spaces the ";" is too far, and "&lt;" decodes.
  // The "&#0;" row gives its length because a plain literal would stop at the zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"no references", "no references"},
      {"&lt;&gt;&amp;&quot;&apos;&nbsp;", "<>&\"' "},
      {"&LT;", "&LT;"},
      {"&#65;&#x41;&#X41;&#+65;&#x+41;", "AAAAA"},
      {"&#-65;&#;&#x;&#+;&#xD800;&#x110000;&#4294967296;", "&#-65;&#;&#x;&#+;&#xD800;&#x110000;&#4294967296;"},
      {"&#0;", std::string("\0", 1)},
      {"&#x1F600;&#233;", "\U0001F600\u00e9"},
      {"&amp;lt;", "&lt;"},
      {"& &lt;", "& &lt;"},
      {"&           &lt;", "&           <"},
      {"&x &lt;", "&x &lt;"},
      {"&abcdefghijkl;", "&abcdefghijkl;"},
      {"&abcdefghijk;", "&abcdefghijk;"},
      {"a & b", "a & b"},
      {"&", "&"},
      {"&unknown;", "&unknown;"},
  };
  for (const auto& [text, decoded] : cases) {
    SCOPED_TRACE(text);
    const ExactCopy exact(text);
    EXPECT_EQ(decode_entities(exact.view()), decoded);
  }
}

// next_tag's walk, element_contents and decode_entities against their plain twins, over random
// markup made of the pieces where the rules part.
TEST(MarkupScanner, AgreesWithThePlainTwins) {
  const std::vector<std::string> pieces = {
      "<", ">", "/", "<a>", "</a >", "<x:main>", "<main/>", "</main>", "<MAIN>", "<!--", "-->",
      "<?", "?>", "<![CDATA[", "]]>", "<!x>", " ", "\u00a0", "\x80", "\u00e9", "&", ";", "#",
      "x", "&#65;", "&#x41;", "&amp;", "&lt;", "&nbsp;", "&#+1;", "&#xD800;", "main"};
  // A fixed seed with plain modulo gives the same texts on every standard library, which the
  // standard distributions do not promise, so a failing round can be repeated.
  std::mt19937 random(4);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    SCOPED_TRACE(::testing::PrintToString(text));
    const ExactCopy exact(text);
    std::vector<MarkupTag> expected;
    std::size_t at = 0;
    while (const auto tag = plain::next_tag(text, at)) {
      expected.push_back(*tag);
      at = tag->end;
    }
    ASSERT_EQ(all_tags(exact.view()), expected);
    // Every byte offset is tried, including those inside two-byte characters, the text's length
    // and one past it.
    for (std::size_t from = 0; from <= text.size() + 1; ++from)
      ASSERT_EQ(next_tag(exact.view(), from), plain::next_tag(text, from)) << from;
    ASSERT_EQ(element_contents(exact.view(), "main"), plain::element_contents(text, "main"));
    ASSERT_EQ(decode_entities(exact.view()), plain::decode_entities(text));
  }
}

// A run of "&" that begins no reference is copied whole: the bytes the decoder's searches pass
// over stay within a few times the text's length, where trying each "&" would search on to the
// same far ";" again and again.
TEST(DecodeEntities, RunsOfStrayAmpersandsStayLinear) {
  for (const std::string& text : {std::string(1 << 20, '&'), std::string(1 << 20, '&') + ";",
                                  std::string(1 << 19, '&') + "&lt;" + std::string(1 << 19, '&') + "x;"}) {
    std::string out;
    // The counted variant appends to out and returns the bytes its searches passed over. Retrying
    // at each of 2^20 ampersands would cost about 2^39 steps, against a limit near 2^21.
    const std::size_t steps = detail::append_decoded_counted(out, text);
    EXPECT_EQ(out, decode_entities(text));
    EXPECT_LE(steps, 2 * text.size()) << text.size();
  }
  EXPECT_EQ(decode_entities(std::string(1 << 22, '&')), std::string(1 << 22, '&'));
}

}  // namespace
}  // namespace pellam
