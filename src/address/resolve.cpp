// SPDX-License-Identifier: Apache-2.0
#include "resolve.h"

#include <algorithm>
#include <cstdint>

#include "bytes.h"
#include "text.h"

namespace pellam {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

// Any scheme that splits makes a base, so an "ftp" address does too. It only leaves plain_host
// false, and joins against it are refused later by append_normal_url.
std::optional<ReferenceBase> ReferenceBase::of(std::string_view address) {
  auto parts = split_url(address);
  if (!parts) return std::nullopt;
  std::optional<ReferenceBase> base(std::in_place);
  base->scheme = std::move(parts->scheme);
  base->host = std::move(parts->host);
  base->rest = std::move(parts->rest);
  // Without a "?" find gives npos, which min turns into the whole length. "/dir/page?x=1" gives 9,
  // so path() is "/dir/page".
  base->path_length = std::min(base->rest.find('?'), base->rest.size());
  base->plain_host = (base->scheme == "http" || base->scheme == "https") && !base->host.empty() &&
                     base->host.back() != '.' &&
                     std::all_of(base->host.begin(), base->host.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
                     });
  return base;
}

namespace {

// append_resolved without the length rule.
std::optional<NormalSpans> append_resolved_whole(std::string& out, std::string_view target,
                                                 const std::optional<ReferenceBase>& base, std::string& candidate) {
  target = trim_white_space(target);
  if (target.empty() || target.front() == '#') return std::nullopt;
  const std::size_t colon = bytes::find_byte(target, ':', 0);
  bool absolute = colon != npos && colon > 0;
  for (std::size_t i = 0; absolute && i < colon; ++i) absolute = is_scheme_char(target[i]);
  if (!absolute && base && target.front() == '/' && !target.starts_with("//") && base->plain_host) {
    // Speed: a target from the root of the page's own host: what normalize_url would make of the
    // joined address, without reading the page's scheme and host, already normal, again (5% of
    // extract_links' instructions; ExtractLinks.RootTargetsOnAnyPageAddress holds it).
    const std::string_view tail = target.substr(0, bytes::find_byte(target, '#', 0));
    // Nothing past this point can fail, so `out` never needs to be put back here.
    out.append(base->scheme).append("://").append(base->host);
    append_normal_tail(out, tail);
    const auto host_at = static_cast<std::uint32_t>(base->scheme.size() + 3);
    return NormalSpans{host_at, host_at + static_cast<std::uint32_t>(base->host.size())};
  }
  if (!absolute) {
    if (!base) return std::nullopt;
    candidate.clear();
    if (target.starts_with("//")) {
      candidate.append(base->scheme).append(":").append(target);
    } else if (target.front() == '/') {
      candidate.append(base->scheme).append("://").append(base->host).append(target);
    } else if (target.front() == '?') {
      // The base's path stays and its query goes: "?y" against "/a?x" gives "/a?y".
      candidate.append(base->scheme).append("://").append(base->host).append(base->path()).append(target);
    } else {
      const std::string_view path = base->path();
      // split_url's rest begins with "/", so rfind finds one. "/dir/page" leaves "/dir"; "/"
      // leaves an empty dir, and the "/" added next restores the root. Dot segments stay in for
      // append_normal_url to resolve.
      const std::string_view dir = path.substr(0, path.rfind('/'));
      candidate.append(base->scheme).append("://").append(base->host).append(dir).append("/").append(target);
    }
  }
  return append_normal_url(out, absolute ? target : std::string_view(candidate));
}

}  // namespace

std::optional<NormalSpans> append_resolved(std::string& out, std::string_view reference,
                                          const std::optional<ReferenceBase>& base, std::string& scratch) {
  const std::size_t begin = out.size();
  const auto spans = append_resolved_whole(out, reference, base, scratch);
  // Measures only the appended normal form, so a long fragment or dropped dot segments don't
  // count. Exactly 8192 bytes is kept.
  if (spans && out.size() - begin > MAX_LINK_LENGTH) {
    out.resize(begin);
    return std::nullopt;
  }
  return spans;
}

// A `base` that does not split still lets absolute references through. It is split anew on each
// call, so many references from one page are cheaper with the other overload.
std::optional<NormalSpans> append_resolved(std::string& out, std::string_view reference, std::string_view base) {
  std::string scratch;
  return append_resolved(out, reference, ReferenceBase::of(base), scratch);
}

}  // namespace pellam
