// SPDX-License-Identifier: Apache-2.0
// What a response's header says, and the verdict on it: the header fields the agent reads, line
// by line as they arrive, and whether a final response's body is to be read (a status of 200 to
// 299 and a media type the request accepts) or refused, and why. Pure text work; the transfer
// that feeds it is the agent's (http_agent.h).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellam {

// Whether a media type (lower case, no parameters; empty when none was given) is one a request
// reads.
using Acceptor = std::function<bool(std::string_view media_type)>;

// Media types of pages: empty, text/html, text/plain, application/xhtml+xml.
[[nodiscard]] bool is_page_type(std::string_view media_type);
// Media types of robots files: empty, or any text/ type.
[[nodiscard]] bool is_robots_type(std::string_view media_type);
// The statuses that send a client elsewhere with their Location: 301, 302, 303, 307 and 308
// (RFC 9110 section 15.4). Any other 3xx (300, 304, 305, 306 ...) is an answer like any other.
[[nodiscard]] bool is_redirect_status(long status);

// The media type of a Content-Type value: before ";", trimmed, lower case; empty when the value
// holds a byte other than tab and 0x20..0x7E. Example: "Text/HTML; charset=UTF-8" -> "text/html".
[[nodiscard]] std::string media_type_of(std::string_view content_type);

// The digits of a Content-Length value; nothing when it is not a plain number of at most 18
// digits.
[[nodiscard]] std::optional<std::size_t> read_length(std::string_view value);

// One response's header, as far as it has been read.
struct ResponseHead {
  std::string content_type;  // the first Content-Type's value
  bool content_type_seen = false;
  std::optional<std::size_t> content_length;  // the last Content-Length's, when a number
  bool chunked = false;
  std::optional<std::string> location;   // the first non-empty Location, as written
  std::vector<std::string> retry_after;  // each Retry-After line's value, as written
  std::vector<std::string> robots_tags;  // each X-Robots-Tag line's value, as written
  bool complete = false;                 // its header has ended

  // Takes one header field line (no line end): "Name: value", the value trimmed of spaces and
  // tabs. A line without ":" changes nothing.
  void note_field(std::string_view line);

 private:
  // A field that tells what the body is (Content-Type, Content-Length, Transfer-Encoding); false
  // for any other.
  bool note_body_field(std::string_view name, std::string_view value);
  // A field that asks something of the client (Location, Retry-After, X-Robots-Tag), or none.
  void note_asking_field(std::string_view name, std::string_view value);
};

// The verdict on a final response of `status` with `head`: nothing when its body is to be read;
// else the reason, beginning with `named`, the address the get was asked for: "{named}: {status}"
// for a status outside 200..299, "{named}: {media type} is not what was asked for" for a media
// type `acceptor` refuses.
[[nodiscard]] std::optional<std::string> refusal_of(long status, const ResponseHead& head, const Acceptor& acceptor,
                                                    std::string_view named);

}  // namespace pellam
