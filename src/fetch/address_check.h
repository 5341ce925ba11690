// SPDX-License-Identifier: Apache-2.0
// The address check: an address in normal form is requested only as libcurl's URL parser reads
// it, and only when that reading names the host and port its text names. Every decision about an
// address (the corpus's scope, robots rules, politeness, the frontier's seen set) was made on its
// text, whose host key the port is part of; an address libcurl would read otherwise would send
// the request somewhere those decisions never looked at.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include <curl/curl.h>

#include "url.h"

namespace pellam {

// libcurl's parse of an address, freed by curl_url_cleanup.
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// Why `url` (in normal form) would not be requested as its text says: a control character
// (libcurl cuts an address at NUL), or a host or port that libcurl's URL parser reads as another
// one. An IPv4 address with fewer than four parts, in hex or octal, with leading zeros or as one
// number becomes its dotted form, an IPv6 address its shortest form, percent-escapes in a host
// are decoded, and a port is read as its number (so "080" is port 80). Nothing when libcurl reads
// host and port as written (the host's ASCII case aside). The reason is a clause without the
// address. Example: "http://0x7f.1/" -> "the host is a numeric address in an unusual form".
[[nodiscard]] std::optional<std::string_view> read_otherwise(const NormalView& url);

// `url` parsed by libcurl, when libcurl reads it as written (see read_otherwise), which is the
// parse a request is then sent from; otherwise the reason. A null handle when libcurl refuses the
// text outright: the request then fails in libcurl's own words.
[[nodiscard]] std::expected<UrlHandle, std::string_view> parse_as_written(const NormalView& url);

}  // namespace pellam
