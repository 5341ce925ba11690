// SPDX-License-Identifier: Apache-2.0
// The one normal form of an address: every address the crawl keeps, compares, queues or fetches
// is first brought into it, so different spellings of one page become one text. Pure text work:
// no name resolution, no percent-decoding, no host encoding conversion.
#pragma once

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

// normalize_url's work written onto the end of `out`: true with the normal form of `text`
// appended, or false with `out` as it was. `text` must not view `out`.
[[nodiscard]] bool append_normal_url(std::string& out, std::string_view text);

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

// The `host` split_url gives, as a view into `address`, when it can be one (no user part, no
// capital letters, as in every normal form); otherwise nothing, and split_url is the way.
[[nodiscard]] std::optional<std::string_view> host_view(std::string_view address);

// The host key of the normal form `normal`: its host, and ":" and its port when it has one, as
// split_url gives it, found without a search since a normal form begins with its scheme.
// Example: "http://h.test:8080/a?b" -> "h.test:8080".
[[nodiscard]] inline std::string_view normal_host(std::string_view normal) {
  const std::size_t from = normal.starts_with("https") ? 8 : 7;
  return normal.substr(from, normal.find('/', from) - from);
}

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
