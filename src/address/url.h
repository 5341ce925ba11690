// SPDX-License-Identifier: Apache-2.0
// The one normal form of an address: every address the crawl keeps, compares, queues or fetches
// is first brought into it, so different spellings of one page become one text. Pure text work:
// no name resolution, no percent-decoding, no host encoding conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellam {

// "http" or "https", "://", a lower-case host without trailing dots or user information, a port
// only when not the scheme's default, a path without dot segments, an optional non-empty query.
// Never a fragment.
using NormalUrl = std::string;

// The normal form of `text`, or nothing when it is not an http or https address with a usable
// host. Example: " HTTP://User@Host.TEST.:80/a/./b/../c?x=1#top " -> "http://host.test/a/c?x=1".
// Linear in the length of `text`.
[[nodiscard]] std::optional<NormalUrl> normalize_url(std::string_view text);

// Where the parts of an address in normal form begin, counted from its first byte: its host key
// (the host, and ":" and the port when there is one) at `host`, its rest ("/" and what follows)
// at `rest`. Its scheme is what comes before the host's "://".
struct NormalSpans {
  std::uint32_t host = 0;
  std::uint32_t rest = 0;
};

// An address in normal form, viewed, with where its parts begin: host() and rest() answer without
// a search. Made by the normal form's own writer (append_normal_url, for a page's links) or by
// normal_view for a text known to be a normal form. Views are valid while the text lives.
struct NormalView {
  std::string_view text;
  NormalSpans spans;
  std::string_view scheme() const { return text.substr(0, spans.host - 3); }
  std::string_view host() const { return text.substr(spans.host, spans.rest - spans.host); }
  std::string_view rest() const { return text.substr(spans.rest); }
  operator std::string_view() const { return text; }
};

// normalize_url's work written onto the end of `out`: where the parts of the normal form of
// `text` begin, counted from where it was appended; or nothing, with `out` as it was. `text` must
// not view `out`.
[[nodiscard]] std::optional<NormalSpans> append_normal_url(std::string& out, std::string_view text);

// The parts of `normal`, a text in normal form (a frontier's stored address, a seed once made
// normal): its host runs from after its "://" to the first "/", its rest from that "/" on. The
// one way to find the parts of such a text; nothing when it has no "://" and "/" after it.
[[nodiscard]] std::optional<NormalView> normal_view(std::string_view normal);

// The split of an address; `host` keeps its port text and is the key of a site.
struct UrlParts {
  std::string scheme;  // before the first "://", lower case
  std::string host;    // the authority after its last "@", lower case
  std::string rest;    // from the first "/" after the authority up to any "#"; "/" when empty

  bool operator==(const UrlParts&) const = default;
};

// Splits `address`; always succeeds for a normal form. Nothing when there is no "://" or the
// host is empty. scheme + "://" + host + rest gives a normal address back.
[[nodiscard]] std::optional<UrlParts> split_url(std::string_view address);

// Whether `text` holds a control character (U+0000..U+001F, U+007F): an address that does is
// never requested, since libcurl cuts it at a NUL and a line break would forge a header line.
[[nodiscard]] bool has_control_character(std::string_view text);

// The host name of a host key (a `host` as split_url gives it): the key without ":" and its
// port. A view into `host_key`. Example: "h.test:8080" -> "h.test"; "[::1]:80" -> "[::1]";
// "[::1]" -> "[::1]".
[[nodiscard]] std::string_view host_name(std::string_view host_key);

// `path` (empty or beginning with "/") with its "." and ".." segments resolved, as in
// RFC 3986 section 5.2.4; ".." never climbs above the root and empty segments survive.
[[nodiscard]] std::string normalize_path(std::string_view path);

// Appends the normal form of `tail`, the path and query of an address without its fragment:
// the path through normalize_path, then "?" and the query when the query is not empty.
// Example: "/a/../b?x" -> "/b?x"; "/a?" -> "/a".
void append_normal_tail(std::string& out, std::string_view tail);

}  // namespace pellam
