#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the pages that the benchmarks and the fuzz seeds read when no folder of saved pages is
given: realistic pages, shaped after measured properties of real news, blog and reference pages
(every word and every piece of markup made up here), and hostile pages, on which a reader that
scans its input again turns quadratic or one that builds a tree recurses too deep.

    python3 tools/make_pages.py realistic OUT [--count 150] [--seed 1]
    python3 tools/make_pages.py hostile OUT [--scale 1]
    python3 tools/make_pages.py stats FOLDER      # the measured properties of any folder of pages

The output depends on the arguments alone: the same seed (or scale) always gives the same bytes.
"""
import argparse
import collections
import os
import random
import re
import statistics
import sys

# The properties the realistic pages follow, measured by `stats` over 150 saved pages (news and
# magazine articles, blog posts, reference, government and company pages; 28.0 MB). The figures
# are the saved pages'; what the generated pages come to with seed 1 follows in brackets.

# Page sizes in bytes at cumulative shares of the pages (min, 10th percentile, quartiles, 90th
# percentile, max), log-linear in between; each page takes its size from its own 1/150th of the
# shares. Mean 187 kB [203 kB], median 115 kB [120 kB].
SIZE_QUANTILES = [(0.0, 6003), (0.1, 36752), (0.25, 60447), (0.5, 114800), (0.75, 204425),
                  (0.9, 400864), (1.0, 1630750)]
# Larger pages are larger for their scripts and styles: by fifths of the pages ordered by size,
# the upper size of the fifth, the share of bytes inside script and style elements, and the share
# of text between tags (white space included), each over the bytes of the fifth's pages. A page
# varies around its fifth's figures. Overall 29% script [32%], 20% style [14%], 0.8% comments
# [2.2%], 33% tags [36%], 15.5% text [15.6%] of which 9.5 points are white space [6.4].
SHARES_BY_SIZE = [(46000, 0.19, 0.24), (88000, 0.20, 0.22), (145000, 0.28, 0.20),
                  (260000, 0.29, 0.23), (float("inf"), 0.67, 0.11)]
STYLE_PART_OF_CODE = 0.41
# Tags come from the page's parts (menus and lists of links, teasers, paragraphs, figures, tables,
# forms, icons) rather than from a table: 4.2 opening tags per KB [4.9], 80 bytes a tag [76];
# div 20% [27%], a 19% [18%], li 13% [11%], span 10% [12%], p 5% [4.5%], meta 4% [4%], img 3%
# [4.5%], link 3% [2.5%]. 8.8 "<" per KB [10.7].
# Links: 0.80 anchors with an href per KB [0.90], in these forms, as measured.
LINK_FORMS = [("absolute", 0.649), ("root", 0.244), ("javascript", 0.033), ("fragment", 0.029),
              ("relative", 0.022), ("scheme-relative", 0.012), ("mailto", 0.004), ("empty", 0.003),
              ("query", 0.002), ("tel", 0.002)]
# Character references: 1.08 per KB [1.01]: "&quot;" 44% [73%, most in data attributes], "&amp;"
# 28% [19%], numeric 14% [4%]. The mix of those in text:
ENTITY_MIX = [("&quot;", 0.38), ("&amp;", 0.25), ("&#8217;", 0.06), ("&#x27;", 0.03),
              ("&#160;", 0.03), ("&gt;", 0.04), ("&nbsp;", 0.03), ("&lt;", 0.03), ("&copy;", 0.01),
              ("&mdash;", 0.02), ("&hellip;", 0.01), ("&raquo;", 0.01)]
# Text beyond ASCII: 2.1% of the text's characters [2.2%]; most pages hold some. Languages, by
# the pages' lang attributes (where stated), in their shares of the pages.
LANGUAGES = [("en", 0.72), ("de", 0.17), ("fr", 0.05), ("pt", 0.02), ("ru", 0.02), ("es", 0.02),
             ("zh", 0.005)]
# Pages with exactly one article element, two or more, only a main element, and neither.
REGIONS = [("article", 0.46), ("articles", 0.19), ("main", 0.02), ("none", 0.33)]


def pick(rng, table):
    """One key of a table of (key, weight) pairs, by weight."""
    x = rng.random() * sum(w for _, w in table)
    for key, weight in table:
        x -= weight
        if x < 0:
            return key
    return table[-1][0]


def from_quantiles(u, points):
    """The value at cumulative share `u` of a distribution given at cumulative shares, log-linear
    between them."""
    for (u0, v0), (u1, v1) in zip(points, points[1:]):
        if u <= u1:
            t = (u - u0) / (u1 - u0)
            return v0 * (v1 / v0) ** t
    return points[-1][1]


# ---- words ----------------------------------------------------------------------------------

SYLLABLES = {
    "en": ("b c d f g h l m n p r s t v w th st br pl", "a e i o u ea ou ai"),
    "de": ("b d f g h k l m n r s t w z sch st ch", "a e i o u ä ö ü ei au ie"),
    "fr": ("b c d f g l m n p r s t v qu ch", "a e i o u é è ê ou ai"),
    "pt": ("b c d f g l m n p r s t v lh nh", "a e i o u ã õ á é ç"),
    "es": ("b c d f g l m n p r s t v ll ñ", "a e i o u á é í ó"),
    "ru": ("б в г д ж з к л м н п р с т ш", "а е и о у ы я ю"),
}
CJK = "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处理府研质"
PUNCTUATION_AFTER = [(".", 0.09), (",", 0.08), (":", 0.005), (";", 0.004), ("?", 0.004),
                     ("", 0.817)]
ASCII_EXTRAS = ["\u2019", "\u201c", "\u201d", "\u2013", "\u2014", "\u00a0", "\u00a9", "\u2026"]


class Words:
    """Made-up words in the sound of a language."""

    def __init__(self, rng, lang):
        self.rng, self.lang = rng, lang
        if lang != "zh":
            onsets, nuclei = SYLLABLES[lang]
            self.onsets, self.nuclei = onsets.split(), nuclei.split()
            # Accented vowels are rarer than plain ones: repeat the plain ones.
            self.nuclei = [v for v in self.nuclei for _ in range(6 if v.isascii() else 1)]

    def word(self):
        rng = self.rng
        if self.lang == "zh":
            return "".join(rng.choice(CJK) for _ in range(rng.randint(1, 4)))
        n = 1 + min(int(rng.expovariate(0.9)), 4)
        return "".join(rng.choice(self.onsets) + rng.choice(self.nuclei) for _ in range(n))

    def sentence(self, low=4, high=22):
        rng = self.rng
        out = []
        for k in range(rng.randint(low, high)):
            w = self.word()
            if k == 0 or rng.random() < 0.06:
                w = w[:1].upper() + w[1:]
            if rng.random() < 0.012:
                w = rng.choice(ASCII_EXTRAS) + w
            out.append(w + pick(rng, PUNCTUATION_AFTER))
        sep = "" if self.lang == "zh" else " "
        return sep.join(out).rstrip(",;:") + ("。" if self.lang == "zh" else ".")

    def phrase(self, low=1, high=4):
        return " ".join(self.word() for _ in range(self.rng.randint(low, high))).capitalize()


def pieces_until(budget, make):
    """Pieces that `make()` gives until they and a separator after each reach `budget` bytes."""
    pieces, n = [], 0
    while n < budget:
        pieces.append(make())
        n += len(pieces[-1]) + 1
    return pieces


class Output(list):
    """The pieces of a page, counting their bytes as they come: all of them, those of scripts and
    styles, and those of text between tags (white space included)."""
    bytes = code = text = 0

    def append(self, piece, code=False):
        n = len(piece.encode())
        self.bytes += n
        if code:
            self.code += n
        else:
            self.text += n - sum(len(t.encode()) for t in TAG.findall(piece))
        super().append(piece)


TAG = re.compile(r"<[^>]*>")


# ---- markup pieces ----------------------------------------------------------------------------

class Page:
    """One realistic page, built piece by piece."""

    def __init__(self, rng, index, size_rank, lang):
        """`size_rank`, from 0 to 1, places the page's size among the sizes of real pages."""
        self.rng, self.index = rng, index
        self.lang = lang
        self.words = Words(rng, self.lang)
        self.host = f"www.{self.words.word().lower()}-{index}.example"
        self.size = int(from_quantiles(size_rank, SIZE_QUANTILES))
        code, text = next((c, t) for top, c, t in SHARES_BY_SIZE if self.size <= top)
        code, text = code * rng.uniform(0.2, 1.8), text * rng.uniform(0.4, 1.6)
        if code + text > 0.9:
            code, text = code * 0.9 / (code + text), text * 0.9 / (code + text)
        self.code_bytes = int(self.size * code)
        # The share of text among the bytes that are not script or style, which the body keeps to.
        self.text_target = text / (1 - code)
        # Most pages are indented, one element a line, by tabs or spaces; the rest are minified.
        self.indent = pick(rng, [("\t", 0.25), ("  ", 0.2), ("    ", 0.25), ("", 0.3)])
        self.depth = 0
        self.out = Output()
        self.classes = [self.ident() for _ in range(60)]

    # -- small parts

    def ident(self):
        """A class or file name: words joined by "-" or "_", now and then in the BEM manner."""
        rng = self.rng
        parts = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                 for _ in range(rng.randint(1, 3))]
        name = rng.choice("-_").join(parts)
        if rng.random() < 0.3:
            name += rng.choice(("__", "--")) + self.words_ascii()
        return name

    def words_ascii(self):
        return "".join(self.rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(self.rng.randint(3, 8)))

    def class_attr(self):
        rng = self.rng
        n = rng.choice((1, 2, 2, 3, 3, 4, 5))
        return ' class="' + " ".join(rng.choice(self.classes) for _ in range(n)) + '"'

    def data_attr(self):
        """A data attribute, half of them JSON written with references for its quotes."""
        rng = self.rng
        if rng.random() < 0.9:
            return f' data-{self.words_ascii()}="{self.ident()}"'
        fields = ",".join(f"&quot;{self.words_ascii()}&quot;:&quot;{self.ident()}&quot;"
                          for _ in range(rng.randint(1, 3)))
        return f' data-{self.words_ascii()}="{{{fields}}}"'

    def entity(self):
        return pick(self.rng, ENTITY_MIX)

    def href(self):
        rng = self.rng
        form = pick(rng, LINK_FORMS)
        path = "/".join(self.ident() for _ in range(rng.randint(1, 4)))
        if form == "absolute":
            host = self.host if rng.random() < 0.6 else f"{self.ident()}.example"
            scheme = "https" if rng.random() < 0.9 else "http"
            tail = rng.choice(("", "/", ".html", f"?id={rng.randint(1, 99999)}",
                               f"?utm_source={self.ident()}&amp;utm_medium=x"))
            return f"{scheme}://{host}/{path}{tail}"
        if form == "root":
            return "/" + path + rng.choice(("", "/", ".html", f"#{self.ident()}"))
        if form == "relative":
            return rng.choice(("", "../", "./")) + path + ".html"
        if form == "fragment":
            return "#" + rng.choice(("", "top", self.ident()))
        if form == "scheme-relative":
            return f"//{self.ident()}.example/{path}"
        if form == "javascript":
            return rng.choice(("javascript:void(0)", "javascript:;", "javascript:window.print()"))
        if form == "mailto":
            return f"mailto:{self.ident()}@{self.host}"
        if form == "tel":
            return f"tel:+{rng.randint(10**9, 10**11)}"
        if form == "query":
            return f"?page={rng.randint(2, 40)}"
        return ""

    def nl(self):
        """A line break and the indentation of the current depth, on indented pages."""
        return "\n" + self.indent * self.depth if self.indent else ""

    def put(self, piece):
        self.out.append(self.nl() + piece)

    def open(self, name, attrs=""):
        self.put(f"<{name}{attrs}>")
        self.depth += 1

    def close(self, name, comment=False):
        self.depth -= 1
        self.put(f"</{name}>")
        if comment:  # as templates mark the end of a container
            self.out.append(f"<!-- /.{self.rng.choice(self.classes)} -->")

    def anchor(self, text):
        rng = self.rng
        attrs = f' href="{self.href()}"'
        if rng.random() < 0.5:
            attrs += self.class_attr()
        if rng.random() < 0.15:
            attrs += ' rel="noopener" target="_blank"'
        if rng.random() < 0.15:
            attrs += self.data_attr()
        return f"<a{attrs}>{text}</a>"

    def inline_text(self, low=8, high=60):
        """Running text with now and then a link, an emphasis or a reference."""
        rng = self.rng
        parts = []
        for _ in range(rng.randint(1, 5)):
            s = self.words.sentence(low // 2, high // 2)
            r = rng.random()
            if r < 0.2:
                s += " " + self.anchor(self.words.phrase())
            elif r < 0.27:
                s += f" <strong>{self.words.phrase()}</strong>"
            elif r < 0.32:
                s += f" <em>{self.words.phrase()}</em>"
            elif r < 0.4:
                s += f" <span{self.class_attr()}>{self.words.phrase()}</span>"
            if rng.random() < 0.3:
                s = s.replace(" ", " " + self.entity() + " ", 1)
            parts.append(s)
        return " ".join(parts)

    def icon(self):
        """An inline SVG icon, as sites draw their buttons."""
        d = " ".join(f"{self.rng.randint(0, 24)}.{self.rng.randint(0, 99)}" for _ in range(12))
        return (f'<svg{self.class_attr()} viewBox="0 0 24 24" aria-hidden="true">'
                f'<path d="M{d}z"></path></svg>')

    # -- blocks

    def head(self):
        rng = self.rng
        self.out.append(f'<!DOCTYPE html>\n<html lang="{self.lang}"{self.class_attr()}>')
        self.open("head")
        self.put('<meta charset="utf-8">')
        self.put(f"<title>{self.words.phrase(3, 9)} | {self.words.phrase(1, 2)}</title>")
        for _ in range(rng.randint(15, 60)):
            self.put(f'<meta property="og:{self.words_ascii()}" content="{self.words.phrase(1, 8)}">')
        for _ in range(rng.randint(8, 40)):
            rel = rng.choice(("stylesheet", "preload", "icon", "alternate", "preconnect"))
            self.put(f'<link rel="{rel}" href="https://cdn.{self.host}/{self.ident()}.css?v='
                     f'{rng.randint(1, 999)}">')
        self.code(self.code_bytes // 2, in_head=True)
        self.close("head")

    def link_list(self, low, high, nested=False):
        """A list of links: a menu, a column of the footer, a list of teasers."""
        self.open("ul", self.class_attr())
        for _ in range(self.rng.randint(low, high)):
            if nested and self.rng.random() < 0.15:
                self.open("li", self.class_attr())
                self.put(self.anchor(self.words.phrase(1, 3)))
                self.link_list(2, 6)
                self.close("li")
            else:
                self.put(f"<li{self.class_attr()}>{self.anchor(self.words.phrase(1, 3))}</li>")
        self.close("ul")

    def navigation(self):
        self.open("header", self.class_attr())
        self.put(self.anchor(self.icon()))
        self.open("nav", self.class_attr())
        self.link_list(5, 30, nested=True)
        self.close("nav")
        if self.rng.random() < 0.4:
            self.put(f'<form action="/search" method="get"><label for="q">{self.words.word()}'
                     f'</label><input type="search" id="q" name="q"><button type="submit">'
                     f'{self.icon()}</button></form>')
        self.close("header", comment=self.rng.random() < 0.3)

    def paragraph(self):
        rng = self.rng
        r = rng.random()
        if r < 0.08:
            self.put(f"<h2{self.class_attr()}>{self.words.phrase(2, 8)}</h2>")
        elif r < 0.12:
            self.put(f"<h3>{self.words.phrase(2, 6)}</h3>")
        elif r < 0.16:
            self.open("figure", self.class_attr())
            self.put(f'<img src="/{self.ident()}/{self.ident()}.jpg" alt="{self.words.phrase(2, 6)}"'
                     f' width="{rng.randint(200, 1200)}" loading="lazy">')
            self.put(f"<figcaption>{self.words.sentence()}</figcaption>")
            self.close("figure")
        elif r < 0.20:
            self.open("ul")
            for _ in range(rng.randint(2, 8)):
                self.put(f"<li>{self.inline_text(4, 20)}</li>")
            self.close("ul")
        elif r < 0.21:
            self.table()
        elif r < 0.23:
            self.put(f"<blockquote><p>{self.inline_text()}</p></blockquote>")
        elif r < 0.25:
            self.put(f"<p>{self.words.sentence()}<br>{self.words.sentence()}<br>"
                     f"{self.words.sentence()}</p>")
        else:
            self.put(f"<p>{self.inline_text()}</p>")

    def table(self):
        rng = self.rng
        self.open("table", self.class_attr())
        cols = rng.randint(2, 6)
        self.put("<tr>" + "".join(f"<th>{self.words.word()}</th>" for _ in range(cols)) + "</tr>")
        for _ in range(rng.randint(2, 12)):
            self.put("<tr>" + "".join(
                f"<td>{rng.choice((self.words.word(), str(rng.randint(0, 99999)), self.entity()))}</td>"
                for _ in range(cols)) + "</tr>")
        self.close("table")

    def widget(self):
        """Page furniture around the text: teasers, share buttons, a choice, a list of links, and
        now and then a block of it left in a comment."""
        rng = self.rng
        r = rng.random()
        if r < 0.06:
            self.out.append(f"{self.nl()}<!-- {self.words.phrase(1, 3)}")
            self.widget()
            self.out.append(" -->")
            return
        if r < 0.2:
            self.open("div", self.class_attr())
            self.link_list(3, 12)
            self.close("div", comment=rng.random() < 0.2)
            return
        if r < 0.22:
            self.open("select", f' name="{self.words_ascii()}"')
            for _ in range(rng.randint(3, 15)):
                self.put(f'<option value="{self.words_ascii()}">{self.words.phrase(1, 3)}</option>')
            self.close("select")
            return
        self.open("div", self.class_attr() + (self.data_attr() if rng.random() < 0.5 else ""))
        for _ in range(rng.randint(1, 4)):
            self.open("div", self.class_attr() + f' id="{self.ident()}"' + self.data_attr())
            if rng.random() < 0.4:
                self.put(self.anchor(f'<img src="https://img.{self.host}/{self.ident()}.webp" '
                                     f'alt="{self.words.phrase(1, 4)}">'))
            self.put(f"<span{self.class_attr()}>{self.words.phrase(1, 3)}</span>")
            self.put(f"<div{self.class_attr()}>{self.words.sentence(4, 14)}</div>")
            if rng.random() < 0.2:
                self.put(f'<button{self.class_attr()} aria-label="{self.words.word()}">'
                         f"{self.icon()}</button>")
            self.close("div")
        self.close("div", comment=rng.random() < 0.2)

    def body_text(self, budget):
        """Paragraphs and furniture until `budget` more bytes are written, keeping the share of
        text among the bytes that are not script or style near the page's."""
        out = self.out
        end = out.bytes + budget
        while out.bytes < end:
            if out.text < self.text_target * (out.bytes - out.code):
                self.paragraph()
            else:
                self.widget()

    def article(self, budget):
        self.open("article", self.class_attr())
        self.put(f"<h1>{self.words.phrase(3, 10)}</h1>")
        self.put(f'<time datetime="2026-{self.rng.randint(1, 12):02}-{self.rng.randint(1, 28):02}">'
                 f"{self.rng.randint(1, 28)}.</time>")
        self.body_text(budget)
        self.close("article")

    def footer(self):
        self.open("footer", self.class_attr())
        for _ in range(self.rng.randint(1, 4)):
            self.link_list(3, 12)
        self.put(f"<p>&copy; 2026 {self.words.phrase()}</p>")
        self.close("footer")

    # -- scripts and styles

    def code(self, budget, in_head):
        """Styles and scripts of about `budget` bytes: the styles in the head, scripts anywhere."""
        rng = self.rng
        if in_head:
            style = int(min(budget, self.code_bytes * STYLE_PART_OF_CODE * rng.uniform(0.3, 1.7)))
            if style > 0:
                self.out.append(f"{self.nl()}<style>{self.css(style)}</style>", code=True)
            budget -= style
            if rng.random() < 0.5:
                self.put(f'<!--[if lt IE 9]><script src="/{self.ident()}.js"></script><![endif]-->')
        while budget > 0:
            piece = min(budget, int(rng.expovariate(1 / 6000)) + 200)
            if rng.random() < 0.15:
                body = self.json(piece)
                self.out.append(f'{self.nl()}<script type="application/ld+json">{body}</script>', code=True)
            else:
                body = self.js(piece)
                self.out.append(f"{self.nl()}<script>{body}</script>", code=True)
            budget -= len(body) + 20

    def css(self, budget):
        return ("\n" if self.indent else "").join(pieces_until(budget, self.css_rule))

    def css_rule(self):
        rng = self.rng
        sel = ",".join("." + rng.choice(self.classes) +
                       rng.choice(("", " a", ":hover", " > li", "::before"))
                       for _ in range(rng.randint(1, 3)))
        decls = ";".join(
            f"{rng.choice(('margin', 'padding', 'color', 'font-size', 'display', 'border', 'line-height', 'background'))}:"
            f"{rng.choice(('0', '1rem', '#fff', '12px 0', 'flex', 'none', '1.5', 'url(/i/a.svg)'))}"
            for _ in range(rng.randint(1, 6)))
        return sel + "{" + decls + "}"

    def js(self, budget):
        """Script with what scripts hold: comparisons, markup in strings ("</" among it), JSON."""
        return ("\n" if self.indent else "").join(pieces_until(budget, self.js_statement))

    def js_statement(self):
        rng = self.rng
        name = self.ident().replace("-", "_")
        r = rng.random()
        if r < 0.12:
            return (f"function {name}(e,t){{var n=document.querySelector(\".{rng.choice(self.classes)}\");"
                    f"if(n&&e.length>{rng.randint(0, 99)}){{n.innerHTML=\"<span>\"+t+\"<\\/span>\";}}"
                    f"return e&&t||null}}")
        if r < 0.2:
            return f"var {name}='<div class=\"{rng.choice(self.classes)}\">'+{name}_t+'</div>';"
        if r < 0.45:
            return f"window.{name}={self.json(rng.randint(40, 400))};"
        if r < 0.5:
            return f"if(a<{rng.randint(1, 9)}&&b>0){{document.write('<script src=\"/{name}.js\"><\\/script>')}}"
        if r < 0.75:
            return (f"{name}.{self.words_ascii()}({self.words_ascii()},function(e){{return e.{self.words_ascii()}"
                    f"({rng.randint(0, 999)},\"{self.ident()}\")}},{{{self.words_ascii()}:!0,"
                    f"{self.words_ascii()}:{rng.randint(0, 1 << 16)}}});")
        return (f"(function(w,d){{w['{name}']=w['{name}']||[];var s=d.createElement('script');"
                f"s.async=!0;s.src='https://{self.ident()}.example/{name}.js?id={rng.randint(1, 1 << 30)}';"
                f"d.head.appendChild(s)}})(window,document);")

    def json(self, budget):
        return "{" + ",".join(pieces_until(budget, self.json_field)) + "}"

    def json_field(self):
        rng = self.rng
        v = rng.choice((f'"{self.words.phrase(1, 6)}"', str(rng.randint(0, 10**6)), "true",
                        f'"https://{self.host}/{self.ident()}"', "null"))
        return f'"{self.ident()}":{v}'

    # -- the whole page

    def build(self):
        self.head()
        self.put(f"<body{self.class_attr()}>")
        if self.rng.random() < 0.3:
            self.put(f'<noscript><img src="https://px.example/{self.ident()}.gif" alt=""></noscript>')
        for _ in range(self.rng.randint(2, 7)):  # the wrappers that page layouts nest in
            self.open("div", self.class_attr())
        self.navigation()
        region = pick(self.rng, REGIONS)
        text_budget = max(2000, self.size - self.code_bytes - self.out.bytes + self.out.code - 2500)
        self.open("div", ' id="page"' + self.class_attr())
        if region == "main":
            self.open("main", self.class_attr())
            self.body_text(text_budget)
            self.close("main")
        elif region == "none":
            self.open("div", ' id="content"' + self.class_attr())
            self.body_text(text_budget)
            self.close("div", comment=True)
        else:
            self.article(text_budget * 0.8 if region == "articles" else text_budget)
            if region == "articles":
                for _ in range(self.rng.randint(1, 3)):
                    self.article(text_budget * 0.05)
        self.close("div")
        self.open("aside", self.class_attr())
        self.widget()
        self.close("aside")
        self.footer()
        while self.depth > 1:
            self.close("div")
        self.code(self.code_bytes - self.code_bytes // 2, in_head=False)
        self.out.append("\n</body>\n</html>\n")
        return "".join(self.out)


def realistic(out, count, seed):
    # Each page draws its size from its own share of the distribution, so that a few pages already
    # span it, from the smallest to the largest.
    # The languages, likewise, in their shares of the pages.
    ranks = list(range(count))
    random.Random(seed).shuffle(ranks)
    langs = [lang for lang, share in LANGUAGES for _ in range(max(1, round(share * count)))]
    random.Random(seed).shuffle(langs)
    total = 0
    for k in range(count):
        rng = random.Random(f"{seed}/{k}")
        page = Page(rng, k, (ranks[k] + rng.random()) / count, langs[k % len(langs)])
        data = page.build().encode()
        with open(os.path.join(out, f"{k + 1:03}.html"), "wb") as f:
            f.write(data)
        total += len(data)
    print(f"{count} pages, {total} bytes, into {out}")


# ---- hostile pages ----------------------------------------------------------------------------

MIB = 1 << 20


def repeat_to(unit, size):
    """`unit` repeated to exactly `size` bytes, the last copy cut short."""
    return (unit * (size // len(unit) + 1))[:size]


def hostile_pages(scale):
    """(file name, what it tests, text) for each hostile page, sizes multiplied by `scale`."""
    def mib(m):
        return max(16, int(m * MIB * scale))
    count = max(10, int(100000 * scale))
    inline = ("b", "i", "span")
    pairs = mib(0.5) // len("<article>x")
    return [
        ("amp-no-semicolon.html", "'&' and no ';': a reference search past its window rescans",
         repeat_to("&", mib(4))),
        ("amp-semicolon-at-end.html", "'&' and one ';' far away at the very end",
         repeat_to("&", mib(4) - 1) + ";"),
        ("lt-no-gt.html", "'<' and no '>': every tag start lacks its end",
         repeat_to("<", mib(4))),
        ("nested-article-open.html", "article opening tags, none closed",
         repeat_to("<article>", mib(1))),
        ("nested-article-closed.html", "nested article elements, all closed",
         "<article>x" * pairs + "</article>" * pairs),
        ("a-href-fragments.html", "anchor starts with no end",
         repeat_to("<a href=", mib(1))),
        ("a-many-attributes.html", "one anchor with a megabyte of attributes and no href",
         "<a " + repeat_to("x=y ", mib(1)) + ">"),
        ("many-links.html", f"{count} anchors with distinct relative targets",
         "<html><head><title>many links</title></head><body>\n" +
         "".join(f'<a href="/p/{i}?q={i}#f">link {i}</a>\n' for i in range(count)) +
         "</body></html>\n"),
        ("unclosed-comment.html", "one comment never closed, full of near misses of its end",
         "<!--" + repeat_to("<!-- <p>a -- b -> c - -></p> ", mib(4))),
        ("unclosed-pi.html", "processing instructions never ended",
         repeat_to("<?x ", mib(4))),
        ("unclosed-cdata.html", "CDATA sections never ended, with near misses",
         repeat_to("<![CDATA[ ]] ]> ", mib(4))),
        ("unclosed-declaration.html", "declarations never ended",
         repeat_to("<!x ", mib(4))),
        ("script-near-misses.html", "a script never closed, full of near misses of its end tag",
         "<html><body><p>before</p><script>" + repeat_to("</scrip </scri </sc </s < / ", mib(4))),
        ("deep-inline.html", f"{count} levels of nested inline elements around one word",
         "<html><body><p>" + "".join(f"<{inline[i % 3]}>" for i in range(count)) + "deep" +
         "".join(f"</{inline[i % 3]}>" for i in reversed(range(count))) + "</p></body></html>\n"),
        ("many-block-tags.html", "tiny block and inline elements in turn: a million small pieces",
         repeat_to("<p> x <b>y</b> ", mib(4))),
    ]


def hostile(out, scale):
    total = 0
    for name, what, text in hostile_pages(scale):
        data = text.encode()
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        total += len(data)
        print(f"{name:28} {len(data):9}  {what}")
    print(f"{'total':28} {total:9}")


# ---- measuring pages ----------------------------------------------------------------------------

def stats(folder):
    """Prints the properties the realistic pages follow, measured over the pages of `folder`."""
    names = sorted(n for n in os.listdir(folder) if not n.startswith("."))
    tags, forms, entities = collections.Counter(), collections.Counter(), collections.Counter()
    total = collections.Counter()
    sizes, code_shares, text_shares = [], [], []
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            raw = f.read()
        page = raw.decode("utf-8", "replace")
        c = measure(page, tags, forms, entities)
        c["bytes"] = len(raw)
        sizes.append(len(raw))
        code_shares.append((c["script"] + c["style"]) / len(raw))
        text_shares.append(c["text"] / len(raw))
        total.update(c)
    n = total["bytes"]
    q = statistics.quantiles(sizes, n=20)
    print(f"{len(names)} pages, {n} bytes")
    print(f"size: min {min(sizes)}, p10 {q[1]:.0f}, quartiles {q[4]:.0f} / {q[9]:.0f} / {q[14]:.0f},"
          f" p90 {q[17]:.0f}, max {max(sizes)}, mean {n / len(names):.0f}")
    for key in ("script", "style", "comment", "tags", "text", "space"):
        print(f"share of bytes in {key}: {total[key] / n:.3f}")
    print("script+style share, deciles:", " ".join(f"{x:.2f}" for x in statistics.quantiles(code_shares, n=10)))
    print("text share, deciles:", " ".join(f"{x:.2f}" for x in statistics.quantiles(text_shares, n=10)))
    print(f"tags per KB: {total['tags_n'] / n * 1024:.2f}, bytes per tag {total['tags'] / max(1, total['tags_n']):.1f}")
    print(f"text beyond ASCII: {total['non_ascii'] / max(1, total['text_chars']):.4f} of the text's characters")
    print(f"links per KB: {total['links'] / n * 1024:.3f}, per page {total['links'] / len(names):.1f}")
    print(f"references per KB: {total['entities'] / n * 1024:.3f}")
    shares = lambda counter, k: ", ".join(f"{key} {v / sum(counter.values()):.3f}" for key, v in counter.most_common(k))
    print("link forms:", shares(forms, 12))
    print("references:", shares(entities, 10))
    print("tags:", shares(tags, 24))


def measure(page, tags, forms, entities):
    c = collections.Counter()
    code = re.compile(r"<(script|style)\b[^>]*>(.*?)</\1\s*>", re.S | re.I)
    for m in code.finditer(page):
        c[m.group(1).lower()] += len(m.group(2).encode())
    rest = code.sub("", page)
    for m in re.finditer(r"<!--.*?-->", rest, re.S):
        c["comment"] += len(m.group(0).encode())
    rest = re.sub(r"<!--.*?-->", "", rest, flags=re.S)
    for m in re.finditer(r"<[^>]*>", rest):
        c["tags"] += len(m.group(0).encode())
        name = re.match(r"<([a-zA-Z][a-zA-Z0-9:-]*)", m.group(0))
        if name:
            tags[name.group(1).lower()] += 1
            c["tags_n"] += 1
    text = re.sub(r"<[^>]*>", "", rest)
    c["text"] = len(text.encode())
    c["space"] = c["text"] - len(re.sub(r"\s+", "", text).encode())
    c["text_chars"] = len(text)
    c["non_ascii"] = sum(1 for ch in text if ord(ch) > 127)
    for m in re.finditer(r"<a\b[^>]*?\shref\s*=\s*(?:\"([^\"]*)\"|'([^']*)'|([^\s>]+))", page, re.I):
        c["links"] += 1
        forms[link_form((m.group(1) or m.group(2) or m.group(3) or "").strip())] += 1
    for m in re.finditer(r"&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z][a-zA-Z0-9]*);", page):
        entities["numeric" if m.group(1).startswith("#") else m.group(1)] += 1
        c["entities"] += 1
    return c


def link_form(target):
    if re.match(r"https?://", target, re.I):
        return "absolute"
    for prefix, form in (("//", "scheme-relative"), ("/", "root"), ("#", "fragment"), ("?", "query")):
        if target.startswith(prefix):
            return form
    if not target:
        return "empty"
    scheme = re.match(r"([a-zA-Z][a-zA-Z0-9+.-]*):", target)
    return scheme.group(1).lower() if scheme else "relative"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="kind", required=True)
    r = sub.add_parser("realistic")
    r.add_argument("out")
    r.add_argument("--count", type=int, default=150)
    r.add_argument("--seed", default="1")
    h = sub.add_parser("hostile")
    h.add_argument("out")
    h.add_argument("--scale", type=float, default=1.0)
    s = sub.add_parser("stats")
    s.add_argument("folder")
    args = ap.parse_args()
    if args.kind == "stats":
        stats(args.folder)
        return
    os.makedirs(args.out, exist_ok=True)
    if args.kind == "realistic":
        realistic(args.out, args.count, args.seed)
    else:
        hostile(args.out, args.scale)


if __name__ == "__main__":
    sys.exit(main())
