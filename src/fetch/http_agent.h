// SPDX-License-Identifier: Apache-2.0
// The one HTTP agent every request goes through: libcurl with fixed settings (keep-alive, the
// built-in web roots, the proxy from the environment), one GET at a time, a request's life from
// its address to its verdict (status and media type by response.h, then the body limit and
// UTF-8). It follows no redirect: a redirect comes back with its Location for the fetcher to
// decide on. Which address is asked, and when, is the fetcher's; the agent only refuses to send
// an address that libcurl would read otherwise (address_check.h). Its time comes from the Clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "response.h"
#include "url.h"

namespace pellam {

inline constexpr std::size_t BODY_LIMIT = 4194304;  // a body is read only when shorter
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{30};  // the agent's default time limit

// What one request brought.
struct Response {
  // The body of a final 2xx answer whose media type was accepted, read as strict UTF-8 under
  // BODY_LIMIT; otherwise the reason there is none, beginning with the address named.
  std::expected<std::string, std::string> body;
  long status = 0;                       // the final answer's status; 0 when none came
  std::optional<std::string> location;   // a redirect's Location, as written: not followed
  std::vector<std::string> retry_after;  // the final answer's Retry-After lines, as written
  std::vector<std::string> robots_tags;  // the final answer's X-Robots-Tag lines, as written
  // The request broke off, or brought no whole header: no connection, a reset, a TLS failure, a
  // malformed or cut-off response, the time limit. Not so for an answer refused by its status,
  // media type, length or encoding.
  bool failed = false;
  bool timed_out = false;  // the time limit ran out before the request ended
  // When the request was settled: the end of its headers for a refused answer, else the end of
  // its body or its failure. Its duration runs to this instant.
  Instant settled{};
};

// The time one get may take, however many requests it needs: its limit, counted from `start`.
struct Budget {
  Instant start;
  std::chrono::milliseconds limit;
};

// One HTTP/1.1 client with fixed settings. It keeps one connection per host in rotation and
// TLS sessions for resumption, and parses its trusted roots once for every connection.
class HttpAgent {
 public:
  // An agent that sends `user_agent` with every request; the error names the setup step that
  // failed (a libcurl option, the trusted roots).
  [[nodiscard]] static std::expected<HttpAgent, std::string> create(std::string user_agent,
                                                                    Clock& clock = system_clock());
  ~HttpAgent();
  HttpAgent(HttpAgent&&) noexcept;
  HttpAgent& operator=(HttpAgent&&) noexcept;

  // One GET of `url`, within what is left of `budget`. Its reasons begin with `named` (the
  // address the get was asked for). A refused status or media type is decided at the end of the
  // headers, and no body is kept. An address read_otherwise refuses is not sent.
  [[nodiscard]] Response request(const NormalView& url, const Acceptor& acceptor, const Budget& budget,
                                 std::string_view named);
  // One GET of `address`, a text in normal form, alone in a budget of the time limit.
  [[nodiscard]] Response get(std::string_view address, const Acceptor& acceptor);

  // The limit on one get, name resolution, connection and every redirect followed included:
  // REQUEST_TIMEOUT unless set.
  [[nodiscard]] std::chrono::milliseconds time_limit() const;
  void set_time_limit(std::chrono::milliseconds limit);
  // A budget of the time limit, starting now.
  [[nodiscard]] Budget budget() const;

  // For tests only: trusts one more root certificate (PEM) besides the built-in web roots.
  void trust_test_root(std::string_view pem);

 private:
  struct Impl;      // what lasts from one request to the next
  struct Transfer;  // one request
  explicit HttpAgent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pellam
