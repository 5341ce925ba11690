// SPDX-License-Identifier: Apache-2.0
#include "response.h"

#include <fmt/format.h>

#include "text.h"

namespace pellam {
namespace {

// Collects a response's header fields line by line, then judges the final status and media type.
// Each line is split at its first colon and offered to the fields that describe the body, and only
// if none takes it to those that ask something of the client. The verdict reads what has been
// gathered so far, so it belongs after the last header line.
constexpr std::string_view FAILURE = "{}: {}";
constexpr std::string_view NOT_ASKED_FOR = "{}: {} is not what was asked for";

}  // namespace

bool is_page_type(std::string_view t) {
  return t.empty() || t == "text/html" || t == "text/plain" || t == "application/xhtml+xml";
}

bool is_robots_type(std::string_view t) { return t.empty() || t.starts_with("text/"); }

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string media_type_of(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // The whole value is checked, so a stray byte in a parameter after ";" empties the type too.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
  }
  return ascii_lowercase(trim_white_space(value.substr(0, value.find(';'))));
}

std::optional<std::size_t> read_length(std::string_view value) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow a 64-bit size_t.
  if (value.empty() || value.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

void ResponseHead::note_field(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_blanks(line.substr(colon + 1));
  if (!note_body_field(name, value)) note_asking_field(name, value);
}

bool ResponseHead::note_body_field(std::string_view name, std::string_view value) {
  if (ascii_iequals(name, "content-type")) {
    // The flag, not the text, marks the first line, so an empty first Content-Type still wins over
    // later ones.
    if (!content_type_seen) content_type = value;
    content_type_seen = true;
  } else if (ascii_iequals(name, "content-length")) {
    // A later line replaces an earlier one, even with nothing when it is not a number.
    content_length = read_length(value);
  } else if (ascii_iequals(name, "transfer-encoding")) {
    chunked = ascii_lowercase(value).find("chunked") != std::string::npos;
  } else {
    return false;
  }
  return true;
}

void ResponseHead::note_asking_field(std::string_view name, std::string_view value) {
  if (ascii_iequals(name, "location")) {
    if (!location && !value.empty()) location = value;
  } else if (ascii_iequals(name, "retry-after")) {
    retry_after.emplace_back(value);
  } else if (ascii_iequals(name, "x-robots-tag")) {
    robots_tags.emplace_back(value);
  }
}

std::optional<std::string> refusal_of(long status, const ResponseHead& head, const Acceptor& acceptor,
                                      std::string_view named) {
  // The status is judged first, so a 404 of an unwanted type is reported as "{named}: 404".
  if (status < 200 || status > 299) return fmt::format(FAILURE, named, status);
  const std::string media_type = head.content_type_seen ? media_type_of(head.content_type) : "";
  if (!acceptor(media_type)) return fmt::format(NOT_ASKED_FOR, named, media_type);
  return std::nullopt;
}

}  // namespace pellam
