// SPDX-License-Identifier: Apache-2.0
// References resolved against the address they were found at, and brought into normal form: a
// page's link targets and a redirect's Location alike, so that a redirect is followed exactly as
// the same link would be. Pure text work, with the normal form's own writer (url.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "url.h"

namespace pellam {

// The longest reference target kept, in bytes of its normal form: a page's link and a redirect's
// Location alike. Servers commonly refuse a request line past 8 KiB (414), so a longer address
// could not be fetched, yet it would be kept in the frontier's seen set for the life of the
// process and written into its record twice. Seeds are not bound.
inline constexpr std::size_t MAX_LINK_LENGTH = 8192;

// What the references found at one address are resolved against: its scheme, host and path,
// split once for all of them.
struct ReferenceBase {
  std::string scheme;
  std::string host;
  std::string rest;
  std::size_t path_length = 0;  // of `rest` up to its first "?"
  std::string_view path() const { return std::string_view(rest).substr(0, path_length); }
  // The scheme is "http" or "https" and the host is a plain name (lower-case letters, digits,
  // "-" and ".", not ending in "."), which normalize_url gives back as it is. Not so, say, for a
  // ":", which a joined address's normal form can read as a port.
  bool plain_host = false;

  // The base of `address`; nothing when it does not split.
  static std::optional<ReferenceBase> of(std::string_view address);
};

// The normal form of `reference`, resolved against `base`, written onto the end of `out`: where
// its parts begin, counted from where it was appended; or nothing, with `out` as it was: for an
// empty reference, a fragment alone, a relative one without a base, one without a normal form
// (another scheme, no host), or one longer than MAX_LINK_LENGTH. White space around it is trimmed; a host and port are kept as they
// are written, for the address check to see. `scratch` is space reused from one call to the next.
// Example: "../b?x#f" against "http://h.test/a/c" appends "http://h.test/b?x".
[[nodiscard]] std::optional<NormalSpans> append_resolved(std::string& out, std::string_view reference,
                                                         const std::optional<ReferenceBase>& base,
                                                         std::string& scratch);

// The same against `base`, an address in normal form.
[[nodiscard]] std::optional<NormalSpans> append_resolved(std::string& out, std::string_view reference,
                                                         std::string_view base);

}  // namespace pellam
