#include "page.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "printers.h"
#include "text.h"
#include "xml.h"

namespace pellam {
namespace {

TEST(PageText, BrokenInput) {
  EXPECT_EQ(page_text(""), (PageText{"", std::nullopt}));
  EXPECT_EQ(page_text("<"), (PageText{"<", std::nullopt}));
  EXPECT_EQ(page_text("a <b"), (PageText{"a <b", std::nullopt}));
  EXPECT_EQ(page_text("x<p>a <b c"), (PageText{"x\na <b c", std::nullopt}));
  EXPECT_EQ(page_text("a<style>b"), (PageText{"a", std::nullopt}));
  EXPECT_EQ(page_text("a<!-- b"), (PageText{"a", std::nullopt}));
}

TEST(PageText, TextShape) {
  const std::pair<const char*, const char*> cases[] = {
      {"<p>one</p><p>two</p>", "one\ntwo"},
      {"a<span>b</span>c d<em>e</em>", "a b c d e"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"a<!-- x -->b", "ab"},
      {"a<![CDATA[x]]>b", "ab"},
      {"a<SCRIPT>if (a < b) x = '<p>'</script>b", "a b"},
      {"a<nav>x<nav>y</nav>z</nav>b", "a z b"},
      {"a<nav>x</navbar>b", "a b"},
      {"&lt;p&gt;", "<p>"},
      {"a&nbsp;b&#10;c&#160;d", "a b c d"},
      {"  many   words\n\t here  ", "many words here"},
      {"<p>a</p>\n\n<p></p><p></p><p>b</p>", "a\nb"},
      {"a<br>b<br/>c", "a\nb\nc"},
      {"<header>h</header>x<footer>f</footer><aside>s</aside><noscript>n</noscript>", "x"},
      {"<title>T</title>body", "Tbody"},
      {"a<custom-el>b", "a b"},
      {"<p\n class=x>a</p\n>", "a"},
  };
  for (const auto& [markup, text] : cases) {
    SCOPED_TRACE(markup);
    EXPECT_EQ(page_text(markup).text, text);
  }
}

TEST(PageText, Title) {
  EXPECT_EQ(page_text("<title> A <b>B</b>C \n D</title>").title, "A BC D");
  EXPECT_EQ(page_text("<title> \u3000 </title>x").title, std::nullopt);
  EXPECT_EQ(page_text("<title>open<p>x").title, "open");  // trailing text is never title
  EXPECT_EQ(page_text("<title>open<p>x</b>y").title, "openx");
  EXPECT_EQ(page_text("<script><title>no</title></script>").title, std::nullopt);
}

// The region: exactly one "article", else one "main", longer than MIN_REGION_BYTES.
TEST(PageText, Region) {
  const std::string body(188, 'x');
  const std::string big = "<p>" + body + " words</p>";  // 201 bytes of inner markup
  ASSERT_EQ(big.size(), 201u);
  const std::string small = "<p>" + std::string(193, 'y') + "</p>";
  ASSERT_EQ(small.size(), 200u);
  EXPECT_EQ(page_text("<title>T</title>out<article>" + big + "</article>").text, body + " words");
  EXPECT_EQ(page_text("<title>T</title>out<article>" + big + "</article>").title, "T");
  EXPECT_EQ(page_text("out<article>" + small + "</article>").text,
            "out\n" + std::string(193, 'y'));
  EXPECT_EQ(page_text("o<article>" + big + "</article><article>" + big + "</article><main>" + big +
                      "</main>")
                .text,
            body + " words");
  EXPECT_EQ(page_text("o<main>" + big + "</main><main>x</main>").text,
            "o\n" + body + " words\nx");
}

// page_text as separate walks: the region searches' own walk, then a walk of the region alone
// (or of the page) for the text, and a walk of the whole page for the title.
PageText page_text_slowly(std::string_view markup) {
  for (const char* wanted : {"article", "main"}) {
    const auto contents = element_contents(markup, wanted);
    if (contents.size() == 1 && contents.front().size() > MIN_REGION_BYTES) {
      PageText result = extract_text(contents.front());
      result.title = extract_text(markup, false).title;
      return result;
    }
  }
  return extract_text(markup);
}

// The one walk that serves the searches, the title and the region's text gives what separate
// walks give, where the walks part too: inside scripts, comments and "<?...>", and at a region's
// ends.
TEST(PageText, OneWalkAgreesWithSeparateWalks) {
  const std::string words = " " + std::string(220, 'w') + " ";
  const std::vector<std::string> pages = {
      "<article>" + words + "</article>",
      "<article>" + words + "<script>x</article>y</script>z</article>tail",
      "<article>" + words + "<!-- </article> -->more</article>",
      "<article>" + words + "<!-- no end </article>",
      "<article>" + words + "<?x </article> ?>after</article>",
      "<?x <article> ?>" + words + "</article>",
      "<script>x<article>y</script>" + words + "<b>" + words + "</article>",
      "<script:article>" + words + "</script:article>",
      "<x:article>" + words + "</x:article><main>" + words + "</main>",
      "<main><article>" + words + "</article>" + words + "</main>",
      "<article>" + words + "<article>inner</article>" + words,
      "<article>" + words + "< x </article>",
      "<p>a<article>" + words + "<br/>b &amp; c</article ><p>d",
      "<title>T</title><nav><article>" + words + "</article></nav>" + words,
      "<?x > <script> ?><article>" + words + "</article></script>" + words,
      "<nav><!-- </nav> --><article>" + words + "</article></nav><main>" + words + "</main>",
      "<style>a<b c</style><article>" + words + "</article>",
      "<article/>" + words + "<article>" + words + "</article>",
      "<main>" + words + "\x80</main>",
      // A stray continuation byte right after a comment, a declaration or a CDATA section: the
      // search's own walk stops there only where a tag ended.
      "<!---->\x80<article>" + words + "</article>",
      "<!x>\x80<article>" + words + "</article>",
      "<![CDATA[c]]>\x80<article>" + words + "</article>",
      "<p>\x80<article>" + words + "</article>",
      "<ARTICLE>" + words + "\xe3\x80\x80 x </Article>",
  };
  for (const auto& page : pages) EXPECT_EQ(page_text(page), page_text_slowly(page)) << page;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PELLAM_CORPUS_DIR) + "/pages")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(page_text(page), page_text_slowly(page)) << entry.path();
  }
}

TEST(NormalizeLines, Cases) {
  EXPECT_EQ(normalize_lines("a\n\n\nb"), "a\n\nb");
  EXPECT_EQ(normalize_lines(" a  b \r\n c\n"), "a b\nc");
  EXPECT_EQ(normalize_lines("\n\n a \n\n"), "a");
  EXPECT_EQ(normalize_lines("a\rb"), "a b");
  const std::string once = normalize_lines("x \n\n\n y  z\n\n");
  EXPECT_EQ(normalize_lines(once), once);
}

TEST(CollapsePiece, Cases) {
  EXPECT_EQ(collapse_piece(""), "");
  EXPECT_EQ(collapse_piece(" \u00a0 "), " ");
  EXPECT_EQ(collapse_piece("  a \u3000 b "), " a b ");
  EXPECT_EQ(collapse_piece("a\u200bb"), "a\u200bb");
}

// The collapse done one character at a time, to hold the block-wise one against.
std::string collapse_slowly(std::string_view piece) {
  std::string out;
  for (std::size_t at = 0; at < piece.size();) {
    std::size_t n = white_space_at(piece, at);
    if (n == 0) {
      out.push_back(piece[at++]);
      continue;
    }
    while (n != 0) at += n, n = white_space_at(piece, at);
    if (out.empty() || out.back() != ' ') out.push_back(' ');
  }
  return out;
}

TEST(CollapsePiece, AgreesWithACharacterAtATime) {
  // Spaces, other white space, and characters whose lead bytes look like white space's.
  const std::vector<std::string_view> parts = {
      " ", "  ", "\t", "\n", "\r\n", "\u00a0", "\u0085", "\u2003", "\u3000", "\u1680", "\u00a9",
      "\u2014", "\u3042", "\u1e9e", "word", "a", "longerwordthanablock", "&"};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string piece;
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) piece += parts[random() % parts.size()];
    ASSERT_EQ(collapse_piece(piece), collapse_slowly(piece)) << ::testing::PrintToString(piece);
  }
}

// A real page, checked by hand once.
TEST(PageText, RealPage) {
  std::ifstream in(std::string(PELLAM_CORPUS_DIR) + "/pages/002.html", std::ios::binary);
  ASSERT_TRUE(in) << "corpus page missing";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const PageText page = page_text(buffer.str());
  EXPECT_EQ(page.title,
            "Just-released Minecraft exploit makes it easy to crash game servers | Ars Technica");
  EXPECT_TRUE(page.text.starts_with(
      "Kevin\nA flaw in the wildly popular online game Minecraft makes it easy for just about "
      "anyone to crash the server hosting the game,"))
      << page.text.substr(0, 200);
  EXPECT_TRUE(is_valid_utf8(page.text));
  EXPECT_GT(count_code_points(page.text), 200u);
  EXPECT_EQ(normalize_lines(page.text), page.text);
}

}  // namespace
}  // namespace pellam
