// SPDX-License-Identifier: Apache-2.0
#include "url.h"

#include <algorithm>
#include <array>
#include <vector>

#include "bytes.h"
#include "text.h"

namespace pellam {

namespace {

// The bytes an authority scan stops at: "/", "?", "@" and ":".
constexpr auto AUTHORITY_MARK = [] {
  std::array<bool, 256> mark{};
  for (const unsigned char c : {'/', '?', '@', ':'}) mark[c] = true;
  return mark;
}();

// Appends normalize_path(path) to `out`.
void append_normal_path(std::string& out, std::string_view path) {
  if (path.empty()) {
    out.push_back('/');
    return;
  }
  // Only a segment that begins with "." can be a dot segment; most paths have none, and few
  // dots at all.
  bool dot_segment = false;
  for (std::size_t dot = bytes::find_byte(path, '.', 1); dot != std::string_view::npos && !dot_segment;
       dot = bytes::find_byte(path, '.', dot + 1))
    dot_segment = path[dot - 1] == '/';
  if (!dot_segment) {
    out.append(path);
    return;
  }
  // Segment boundaries of the kept pieces; the output is rebuilt from views into `path`.
  std::vector<std::string_view> stack;
  std::size_t at = 1;  // the text before the leading "/" is discarded
  for (;;) {
    std::size_t slash = path.find('/', at);
    const bool last = slash == std::string_view::npos;
    if (last) slash = path.size();
    const std::string_view piece = path.substr(at, slash - at);
    if (piece == "..") {
      if (!stack.empty()) stack.pop_back();
    } else if (piece != ".") {
      stack.push_back(piece);
    }
    if (last) break;
    at = slash + 1;
  }
  if (stack.empty()) {
    out.push_back('/');
    return;
  }
  for (const auto piece : stack) {
    out.push_back('/');
    out.append(piece);
  }
}

}  // namespace

void append_normal_tail(std::string& out, std::string_view tail) {
  const std::size_t question = bytes::find_byte(tail, '?', 0);
  append_normal_path(out, tail.substr(0, question));
  if (question != std::string_view::npos && question + 1 < tail.size()) out.append(tail.substr(question));
}

std::string normalize_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  append_normal_path(out, path);
  return out;
}

std::optional<NormalUrl> normalize_url(std::string_view text) {
  NormalUrl out;
  out.reserve(text.size() + 1);
  if (!append_normal_url(out, text)) return std::nullopt;
  return out;
}

std::optional<NormalSpans> append_normal_url(std::string& out, std::string_view text) {
  text = trim_white_space(text);
  // The first "://", looked for at each ":" in turn.
  std::size_t separator = bytes::find_byte(text, ':', 0);
  while (separator != std::string_view::npos && text.substr(separator, 3) != "://")
    separator = bytes::find_byte(text, ':', separator + 1);
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view scheme_text = text.substr(0, separator);
  const bool https = ascii_iequals(scheme_text, "https");
  if (!https && !ascii_iequals(scheme_text, "http")) return std::nullopt;

  std::string_view after = text.substr(separator + 3);
  after = after.substr(0, bytes::find_byte(after, '#', 0));
  // The authority runs to the first "/" or "?"; a short scan, so a plain loop, which also notes
  // its last "@" and its last ":". Most of its bytes are none of these four.
  constexpr std::size_t none = std::string_view::npos;
  std::size_t tail_at = 0, last_at = none, last_colon = none;
  for (; tail_at < after.size(); ++tail_at) {
    const char c = after[tail_at];
    if (!AUTHORITY_MARK[static_cast<unsigned char>(c)]) continue;
    if (c == '/' || c == '?') break;
    if (c == '@') last_at = tail_at;
    else last_colon = tail_at;
  }
  const std::string_view tail = after.substr(tail_at);
  // User information ends at the last "@"; a ":" before it is not the port's.
  const std::size_t host_from = last_at == none ? 0 : last_at + 1;
  const std::string_view authority = after.substr(host_from, tail_at - host_from);
  const std::size_t colon = last_colon == none || last_colon < host_from ? none : last_colon - host_from;

  std::string_view host = authority;
  std::string_view port;
  if (colon != none && (colon == 0 || authority[colon - 1] != ']')) {
    const std::string_view digits = authority.substr(colon + 1);
    bool all_digits = true;
    for (const char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) {
      host = authority.substr(0, colon);
      port = digits;
    }
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;

  const bool default_port = port == (https ? "443" : "80");
  const std::size_t begin = out.size();
  out.append(https ? "https://" : "http://");
  const std::size_t host_at = out.size();
  out.append(host);
  for (std::size_t i = host_at; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
  if (!port.empty() && !default_port) out.append(":").append(port);
  const std::size_t rest_at = out.size();
  append_normal_tail(out, tail);
  return NormalSpans{static_cast<std::uint32_t>(host_at - begin), static_cast<std::uint32_t>(rest_at - begin)};
}

std::optional<NormalView> normal_view(std::string_view normal) {
  const std::size_t separator = normal.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::size_t slash = normal.find('/', separator + 3);
  if (slash == std::string_view::npos) return std::nullopt;
  return NormalView{normal, {static_cast<std::uint32_t>(separator + 3), static_cast<std::uint32_t>(slash)}};
}

std::optional<UrlParts> split_url(std::string_view address) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t separator = address.find("://");
  if (separator == npos) return std::nullopt;
  std::string_view after = address.substr(separator + 3);
  after = after.substr(0, after.find('#'));
  const std::size_t slash = after.find('/');
  std::string_view authority = after.substr(0, slash);
  if (const std::size_t at = authority.rfind('@'); at != npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  return UrlParts{ascii_lowercase(address.substr(0, separator)), ascii_lowercase(authority),
                  slash == npos ? std::string("/") : std::string(after.substr(slash))};
}

std::string_view host_name(std::string_view host_key) {
  const std::size_t colon = host_key.rfind(':');
  // No port, or the last ":" is inside an IPv6 literal's brackets.
  if (colon == std::string_view::npos || host_key.find(']', colon) != std::string_view::npos)
    return host_key;
  return host_key.substr(0, colon);
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

}  // namespace pellam
