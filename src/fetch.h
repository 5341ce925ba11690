// SPDX-License-Identifier: Apache-2.0
// Fetching: the one HTTP agent every request goes through, the agent string it sends, each
// host's robots rules (read once per host and process, understood by robots.h) and each host's
// politeness instant, and the fetch of one page with all its checks. Every failure is a reason
// text for that one address; nothing here ends the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <deque>
#include <utility>
#include <vector>

#include "clock.h"
#include "host_table.h"
#include "robots.h"
#include "url.h"

namespace pellam {

inline constexpr std::size_t BODY_LIMIT = 4194304;  // a body is read only when shorter
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{30};  // the agent's default time limit
inline constexpr long MAX_REDIRECTS = 5;
inline constexpr std::chrono::seconds MIN_DELAY{1};
inline constexpr int DELAY_FACTOR = 5;

using Acceptor = std::function<bool(std::string_view media_type)>;

// Media types of pages: empty, text/html, text/plain, application/xhtml+xml.
[[nodiscard]] bool is_page_type(std::string_view media_type);
// Media types of robots files: empty, or any text/ type.
[[nodiscard]] bool is_robots_type(std::string_view media_type);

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

  // One GET of `address`: the body of a final 2xx response whose media type `acceptor` takes,
  // read as strict UTF-8 under BODY_LIMIT; otherwise a reason beginning with the address. A
  // refused status or media type is decided at the end of the headers, and no body is kept.
  [[nodiscard]] std::expected<std::string, std::string> get(std::string_view address,
                                                            const Acceptor& acceptor);

  // When the last `get` was settled: the end of its headers for a refused response, else the
  // end of its body or its failure. The request's duration runs to this instant.
  [[nodiscard]] Instant settled_at() const;

  // The limit on one `get`, name resolution, connection and every redirect followed included:
  // REQUEST_TIMEOUT unless set.
  [[nodiscard]] std::chrono::milliseconds time_limit() const;
  void set_time_limit(std::chrono::milliseconds limit);

  // For tests only: trusts one more root certificate (PEM) besides the built-in web roots.
  void trust_test_root(std::string_view pem);

 private:
  struct Impl;      // what lasts from one request to the next
  struct Transfer;  // one request
  explicit HttpAgent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct HostRecord {
  std::vector<RobotsRule> rules;
  std::chrono::nanoseconds crawl_delay{0};
  Instant next_allowed{};
};

class Fetcher {
 public:
  // Tests `user_agent` (it must begin with a name and carry a way to reach its operator) and
  // makes the agent. The message names the trimmed string as a quoted literal.
  // Its hosts are those of `hosts`, shared with the rest of the run; a table of its own when none
  // is given.
  [[nodiscard]] static std::expected<Fetcher, std::string> create(std::string_view user_agent,
                                                                  Clock& clock = system_clock(),
                                                                  std::shared_ptr<HostTable> hosts = nullptr);

  // The agent's product name, lower case; what robots user-agent lines are compared with.
  const std::string& token() const { return token_; }
  HttpAgent& agent() { return agent_; }

  const HostTable& hosts() const { return *hosts_; }

  // Whether `address`, in normal form, whose host has the id `host` in the host table, may be
  // fetched; the error is the reason it may not. The first address of a host reads that host's
  // robots file.
  [[nodiscard]] std::expected<void, std::string> may(const NormalView& address, std::uint32_t host);

  // The page at `address`, in normal form, whose host has the id `host`, or the reason it yields
  // none. Advances the host's politeness instant after every page request, whatever it yielded.
  [[nodiscard]] std::expected<std::string, std::string> fetch(const NormalView& address, std::uint32_t host);

  // The same for an address of unknown form, split here; `host`, its host's id when known, else
  // it is found in the host table, or kept there.
  [[nodiscard]] std::expected<void, std::string> may(std::string_view address,
                                                     std::optional<std::uint32_t> host = std::nullopt);
  [[nodiscard]] std::expected<std::string, std::string> fetch(std::string_view address,
                                                              std::optional<std::uint32_t> host = std::nullopt);

  // The instant before which host `host` must not be asked again; nothing for a host never tested.
  [[nodiscard]] std::optional<Instant> permitted_at(std::uint32_t host) const;

  // Sets the host's next permitted instant from the duration of its last request: five times
  // it, at least the crawl delay and one second, at most 120 seconds. Unknown hosts: nothing.
  void set_next_allowed(std::uint32_t host, std::chrono::nanoseconds duration);

  // What is known of host `host`: nothing before its robots file was asked for.
  const HostRecord* host_record(std::uint32_t host) const;

 private:
  Fetcher(std::string token, HttpAgent agent, Clock& clock, std::shared_ptr<HostTable> hosts);
  void learn_host(std::string_view scheme, std::string_view host_key, std::uint32_t host);
  // The parts of `address`, of unknown form, and its host's id: `host` when given, else found in
  // the host table or kept there; the reason when it has none.
  std::expected<std::pair<UrlParts, std::uint32_t>, std::string> resolve(std::string_view address,
                                                                          std::optional<std::uint32_t> host);
  // Whether the address of these parts may be fetched (see may).
  std::expected<void, std::string> may_fetch(std::string_view scheme, std::string_view host_key,
                                             std::string_view rest, std::uint32_t host);
  // The page at `address` once `allowed` says it may be fetched (see fetch).
  std::expected<std::string, std::string> fetch_allowed(std::string_view address, std::uint32_t host,
                                                        std::expected<void, std::string> allowed);

  std::string token_;
  HttpAgent agent_;
  Clock* clock_;
  std::shared_ptr<HostTable> hosts_;
  // By host id: what was learned of each host tested so far. A deque, as the host table's.
  std::deque<std::optional<HostRecord>> records_;
};

namespace detail {
// `text` between double quotes, with the escapes of a quoted literal.
std::string quoted_literal(std::string_view text);
// The media type of a Content-Type value: before ";", trimmed, lower case; empty when the value
// holds a byte other than tab and 0x20..0x7E.
std::string media_type_of(std::string_view content_type);
}  // namespace detail

}  // namespace pellam
