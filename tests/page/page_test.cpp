// SPDX-License-Identifier: Apache-2.0
#include "page.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "exact_copy.h"
#include "plain_page.h"
#include "page_printers.h"
#include "text.h"
#include "xml.h"

namespace pellam {
namespace {

using support::ExactCopy;

// Fewer than `below` of `pieces`, drawn at random, end to end.
template <class Pieces>
std::string random_join(const Pieces& pieces, unsigned below, std::mt19937& random) {
  std::string joined;
  const auto count = random() % below;
  for (unsigned long i = 0; i < count; ++i) joined += pieces[random() % pieces.size()];
  return joined;
}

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

// page_text against its plain twin: the region searches, the title and the text read in separate
// walks, step by step by the rules. Where the fast reading's grammars part (inside scripts,
// comments and "<?...>"), where the region's text is cut from the page's, and where a stray byte
// stops the searches' walk.
TEST(PageText, AgreesWithThePlainTwin) {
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
      "x <article>" + words + "</article></article>",
      "<nav:main>" + words + "<nav>" + words + "</nav:main>",
      "<p:article>" + words + "</p:article>",
      // A stray continuation byte right after a comment, a declaration, a processing
      // instruction or a CDATA section stops the searches' walk only where a tag ended.
      "<!---->\x80<article>" + words + "</article>",
      "<!x>\x80<article>" + words + "</article>",
      "<?x?>\x80<article>" + words + "</article>",
      "<![CDATA[c]]>\x80<article>" + words + "</article>",
      "<p>\x80<article>" + words + "</article>",
      "<script><?</script>\x80<article>" + words + "</article>",
      "<script><!--</script>-->\x80<article>" + words + "</article>",
      "<script><![CDATA[</script>]]>\x80<article>" + words + "</article>",
      // Once, the searches' walk resumed past a stepped-over "<?" as if a tag had ended there:
      // the second "article" went unseen and the region was wrongly used.
      "<p>b</p><article>" + std::string(201, 'x') + "</article><script><?</script><!--?>\x80<article/>",
      "<ARTICLE>" + words + "\xe3\x80\x80 x </Article>",
  };
  for (const auto& page : pages) {
    const ExactCopy exact(page);
    EXPECT_EQ(page_text(exact.view()), plain::page_text(page)) << ::testing::PrintToString(page);
  }
  EXPECT_EQ(page_text(pages[pages.size() - 2]).text, "b\n" + std::string(201, 'x'));
}

// The pages of tests/data/pages: hand-written in the manner of real sites (navigation, scripts and
// styles with "</" in their strings, conditional comments, references, tables, forms, inline SVG,
// noscript, CDATA, text beyond ASCII, a minified page on one line, deep nesting).
std::vector<std::pair<std::string, std::string>> test_pages() {
  std::vector<std::pair<std::string, std::string>> pages;
  for (const auto& entry : std::filesystem::directory_iterator(PELLAM_TEST_PAGES)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    pages.emplace_back(entry.path().filename().string(), bytes.str());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

// The same over random markup made of the pieces where the rules part, and over the test pages.
TEST(PageText, AgreesWithThePlainTwinOnRandomMarkup) {
  std::vector<std::string> pieces = {
      "<p>", "</p>", "<article>", "</article>", "<ARTICLE >", "<x:article>", "</x:article>",
      "<main>", "</main >", "<main/>", "<script>", "</script>", "<nav>", "</nav", "<title>",
      "</title>", "<br/>", "<b>", "</b>", "<div\n class=a>", "<!--", "-->", "<?", "?>",
      "<![CDATA[", "]]>", "<!DOCTYPE x>", "<", ">", "/", "&amp;", "&#0;", "&lt;p&gt;", "&", ";",
      " ", "\n", "\u00a0", "\u3000", "word", "\x80", "\u00e9", std::string(210, 'x')};
  // Every word of the element lists opens and closes a tag too, so that a word added to a list
  // is read here.
  const auto add_tags = [&](const auto& list) {
    for (const std::string_view word : list) {
      pieces.push_back("<" + std::string(word) + ">");
      pieces.push_back("</" + std::string(word) + " >");
    }
  };
  add_tags(SKIPPED_ELEMENTS);
  add_tags(BLOCK_ELEMENTS);
  add_tags(REGION_ELEMENTS);
  std::mt19937 random(19);
  for (int round = 0; round < 20000; ++round) {
    const std::string page = random_join(pieces, 40, random);
    ASSERT_EQ(page_text(page), plain::page_text(page)) << ::testing::PrintToString(page);
  }
  const auto pages = test_pages();
  ASSERT_GE(pages.size(), 4u);
  for (const auto& [name, page] : pages) EXPECT_EQ(page_text(page), plain::page_text(page)) << name;
}

// The table of tag words against the element lists: every word gives its own rule, in either
// case; a word a letter short or a letter longer, or no word, gives a space.
TEST(KnownWords, GiveTheRulesOfTheLists) {
  using detail::TagAction;
  using detail::known_word_rule;
  std::vector<std::pair<std::string_view, detail::TagRule>> words = {
      {"title", {TagAction::Title, {}, 0}}, {"base", {TagAction::Ask, "base", 0}}, {"meta", {TagAction::Ask, "meta", 0}}};
  for (std::size_t k = 0; k < REGION_ELEMENTS.size(); ++k)
    words.push_back({REGION_ELEMENTS[k], {TagAction::Mark, {}, k}});
  for (const std::string_view word : SKIPPED_ELEMENTS) words.push_back({word, {TagAction::Skip, word, 0}});
  for (const std::string_view word : BLOCK_ELEMENTS) words.push_back({word, {TagAction::Block, {}, 0}});
  const auto is_known = [&](std::string_view word) {
    for (const auto& [known, rule] : words)
      if (plain::ascii_iequal_bytes(known, word)) return true;
    return false;
  };
  for (const auto& [word, rule] : words) {
    SCOPED_TRACE(word);
    EXPECT_EQ(known_word_rule(word), rule);
    std::string upper(word);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(known_word_rule(upper), rule);
    const std::string whole(word);
    for (const std::string& near : {whole.substr(0, whole.size() - 1), whole + "s", whole + "1", "x" + whole}) {
      if (!is_known(near)) {
        EXPECT_EQ(known_word_rule(near).action, TagAction::Space) << near;
      }
    }
  }
  EXPECT_EQ(known_word_rule("").action, TagAction::Space);
  EXPECT_EQ(known_word_rule("blockquotes").action, TagAction::Space);
}

// ---- what a page asks of the crawl ----

// The first base element with an href counts, decoded, where the reading reads tags.
TEST(ReadPage, TheFirstBaseElementWithAnHref) {
  struct Case {
    std::string markup;
    std::optional<std::string> base;
  };
  const Case cases[] = {
      {"<head><base href=\"/sub/\"></head><a href=x.html>", "/sub/"},
      {"<BASE HREF='https://cdn.test/a/'>", "https://cdn.test/a/"},
      {"<base target=_top><base href=/second/>", "/second/"},
      {"<base href=/first/><base href=/second/>", "/first/"},
      {"<base href=\"/a&amp;b/\">", "/a&b/"},
      {"<!-- <base href=/commented/> --><p>x</p>", std::nullopt},
      {"<script>var s = '<base href=/scripted/>';</script>", std::nullopt},
      {"<base:x href=/prefixed/>", std::nullopt},
      {"</base href=/closing/>", std::nullopt},
      {"<p>no base</p>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(read_page(c.markup, "pellamtest").asks.base, c.base);
  }
}

// A robots meta tag named "robots" or for the crawler's own token speaks to the crawl; one named
// for another crawler, or out of the reading's sight, does not.
TEST(ReadPage, RobotsMetaTags) {
  struct Case {
    std::string markup;
    RobotsDirectives robots;
  };
  const RobotsDirectives neither{}, noindex{true, false}, nofollow{false, true}, both{true, true};
  const Case cases[] = {
      {"<meta name=\"robots\" content=\"noindex\">", noindex},
      {"<META NAME=\"Robots\" CONTENT=\"NoFollow\">", nofollow},
      {"<meta name=robots content=none>", both},
      {"<meta name=robots content=\" index , NOFOLLOW, max-snippet:20 \">", nofollow},
      {"<meta content=\"noindex,nofollow\" name=\"ROBOTS\">", both},
      {"<meta name=PellamTest content=noindex>", noindex},
      {"<meta name=otherbot content=noindex>", neither},
      {"<meta name=description content=noindex>", neither},
      {"<meta name=robots content=all><meta name=robots content=noindex>", noindex},
      {"<meta name=robots>", neither},
      {"<script>document.write('<meta name=robots content=noindex>')</script>", neither},
      {"<!-- <meta name=robots content=noindex> -->", neither},
      {"<style>/* <meta name=robots content=nofollow> */</style>", neither},
      {"<meta:x name=robots content=noindex>", neither},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(read_page(c.markup, "pellamtest").asks.robots, c.robots);
  }
  // Without a token, only "robots" counts.
  EXPECT_EQ(read_page("<meta name=pellamtest content=noindex>", "").asks.robots, neither);
}

// Reading what a page asks changes nothing of its text.
TEST(ReadPage, TheTextIsPageTexts) {
  for (const std::string& markup : {std::string("<title>T</title><base href=/x/><meta name=robots content=none><p>a</p>"),
                                   "<article>" + std::string(300, 'a') + "<meta name=robots content=noindex></article>"}) {
    EXPECT_EQ(read_page(markup, "pellamtest").text, page_text(markup));
    EXPECT_EQ(page_text(markup), plain::page_text(markup));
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

// The block-wise collapse against its plain twin.
TEST(CollapsePiece, AgreesWithThePlainTwin) {
  // Spaces, other white space, and characters whose lead bytes look like white space's.
  const std::vector<std::string_view> parts = {
      " ", "  ", "\t", "\n", "\r\n", "\u00a0", "\u0085", "\u2003", "\u3000", "\u1680", "\u00a9",
      "\u2014", "\u3042", "\u1e9e", "word", "a", "longerwordthanablock", "&"};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    const std::string piece = random_join(parts, 24, random);
    ASSERT_EQ(collapse_piece(piece), plain::collapse_piece(piece)) << ::testing::PrintToString(piece);
  }
}

// The test pages, read by hand once: the title of the whole page, the text of the region (the one
// article; the main element when the only article is too short; the whole page when there are
// several), what the page holds and what it must not give.
TEST(PageText, TestPagesReadByHand) {
  struct Case {
    std::string_view file, title, starts;
    std::vector<std::string_view> holds, lacks;
  };
  const Case cases[] = {
      {"forum-thread.html",
       "Как сохранить настройки между запусками? &mdash; Форум разработчиков",
       "Как сохранить настройки между запусками? &mdash; Форум разработчиков\nКак сохранить",
       {"if settings.theme <> \"dark\" then print(\"<b>светлая</b> тема\") end",
        "Спасибо заранее! \U0001F642", "\n补充一点：", "^[^<>:\"|?*]+$",
        "<p>Текст ответа</p> Все ответы"},
       {"forum.more", "</code>", "Войти", "Главная", "Похожие темы", "Правила"}},
      {"news-article.html",
       "Harbour Town Votes to Keep Its Ferry & Night Bus \u2013 The Tidewater Ledger",
       "Harbour Town Votes to Keep Its Ferry & Night Bus\nBy Mara Quill &middot; 3 November 2026\n"
       "The evening ferry leaves the east dock. Photo: J. Ortega\nAfter a meeting",
       {"\nGull Island ferry 4,180 &pound;2.35\n", "residents under 18 and said",
        "the council\u2019s chair", "\nFares change on 1 January 2027.\n", "\nEmail Share"},
       {"Search the Ledger", "Weather", "Related", "Enable scripts", "teaser", "ledger", "IE",
        "About us", "Privacy"}},
      {"shop-minified.html",
       "Pakete & Päckchen versenden | Paketwerk",
       "Pakete versenden &ndash; einfach, günstig, überall\nVom Briefumschlag",
       {"\nPaket 24 120 kg 39.00 &euro; nein\n", "inkl. 19% MwSt.", "&amp Übergrößen",
        "\n4,6 von 5 Sternen aus 18.233 Bewertungen"},
       {"Wir verwenden Cookies", "Filialen", "Impressum", "dataLayer", "GTM", "</td>"}},
      {"wiki-reference.html",
       "Flussbrücke Lindenau &ndash; StadtwikiAnsicht",
       "Flussbrücke Lindenau\nAus dem Stadtwiki",
       {"\nBaujahr 1898\u20131901\n",
        "\nEin Hinweis tief in der Vorlage: Die Brücke steht seit 1983",
        "Ansicht Ansicht von Süden", "\n\u2191 Stadtarchiv, Bauakte 14/1898, Blatt 3."},
       {"Persönliche Werkzeuge", "wgPageName", "infobox", "alte Vorlage", "Hauptseite",
        "zuletzt am"}},
  };
  const auto pages = test_pages();
  ASSERT_EQ(pages.size(), std::size(cases));
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.file);
    ASSERT_EQ(pages[k].first, c.file);
    const PageText page = page_text(pages[k].second);
    EXPECT_EQ(page.title, c.title);
    EXPECT_TRUE(page.text.starts_with(c.starts)) << page.text.substr(0, 300);
    for (const auto holds : c.holds) EXPECT_NE(page.text.find(holds), std::string::npos) << holds;
    for (const auto lacks : c.lacks) EXPECT_EQ(page.text.find(lacks), std::string::npos) << lacks;
    EXPECT_TRUE(is_valid_utf8(page.text));
    EXPECT_GT(count_code_points(page.text), 200u);
    EXPECT_EQ(normalize_lines(page.text), page.text);
  }
}

}  // namespace
}  // namespace pellam
