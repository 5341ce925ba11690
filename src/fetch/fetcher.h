// SPDX-License-Identifier: Apache-2.0
// The fetcher: the agent string, each host's robots rules (read at the host's first turn, read
// again once a day, understood by robots.h), and the fetch of one page with all its checks,
// redirects included: every request it makes, each redirect hop too, is to an address in normal
// form that the address check, the corpus's scope, the host's robots rules and its politeness
// (politeness.h) allow. Requests go through the one HttpAgent (http_agent.h). Every failure is a
// reason text for that one address; nothing here ends the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.h"
#include "host_table.h"
#include "http_agent.h"
#include "scope.h"
#include "politeness.h"
#include "robots.h"
#include "url.h"

namespace pellam {

// Redirect hops one fetch follows; a sixth fails the fetch.
inline constexpr int MAX_REDIRECTS = 5;
// Robots rules are used this long, then read again at the host's next turn (RFC 9309 section 2.4).
inline constexpr std::chrono::hours ROBOTS_LIFETIME{24};
// A robots file answered "come back later" (429 or 5xx) this many times in a row counts as
// missing: a host that never answers its robots file must not keep its pages waiting for ever.
// With the back-off doubling from a second to two minutes, ten answers span about ten minutes:
// long enough to ride out a restart or a short overload.
inline constexpr int ROBOTS_LATER_LIMIT = 10;

// What the fetcher knows of a host's robots file.
struct HostRecord {
  std::vector<RobotsRule> rules;            // empty: everything is allowed
  std::chrono::nanoseconds crawl_delay{0};  // the politeness floor the file asks for
  std::optional<Instant> read_at;           // when the rules were settled; nothing while unknown
  int put_off = 0;                          // "come back later" answers in a row while unknown
};

// What a fetch yields.
struct FetchResult {
  // The page's body; or the reason there is none, which the address's skip record gives.
  std::expected<std::string, std::string> page;
  // Where the page redirected when that hop's host could not be asked yet: an address in normal
  // form, inside the corpus, for the frontier to fetch at that host's turn. `page` holds a reason.
  std::optional<NormalUrl> moved_to;
  // Nothing was asked of the address: its host's robots file said to come back later, and the
  // address waits for the host's next turn. `page` holds why. It is no visit, and has no record.
  bool waits = false;
};

class Fetcher {
 public:
  // Tests `user_agent` (it must begin with a name and carry a way to reach its operator) and
  // makes the agent. The message names the trimmed string as a quoted literal. Its hosts are
  // those of `hosts`, and its scope `scope`, both shared with the rest of the run.
  [[nodiscard]] static std::expected<Fetcher, std::string> create(std::string_view user_agent,
                                                                  std::shared_ptr<HostTable> hosts,
                                                                  std::shared_ptr<const ScopeRules> scope,
                                                                  Clock& clock = system_clock());

  // The agent's product name, lower case; what robots user-agent lines are compared with.
  const std::string& token() const { return token_; }
  HttpAgent& agent() { return agent_; }
  const HostTable& hosts() const { return *hosts_; }
  Politeness& politeness() { return politeness_; }

  // Whether `address`, in normal form, whose host has the id `host` in the host table, may be
  // fetched; the error is the reason it may not. The host's first address, and its first after
  // its rules are a day old, read its robots file. When the robots file says to come back later,
  // the reason says so, and `waits` (when given) is set.
  [[nodiscard]] std::expected<void, std::string> may(const NormalView& address, std::uint32_t host,
                                                     bool* waits = nullptr);

  // The page at `address`, in normal form, whose host has the id `host`, or the reason it yields
  // none. Each redirect hop is decided as a link would be (see above); a hop whose host may not
  // be asked yet is not taken, and its target is handed back. Every request moves its host's
  // permitted instant.
  [[nodiscard]] FetchResult fetch(const NormalView& address, std::uint32_t host);

  // The same for an address of unknown form, split here; `host`, its host's id when known, else
  // it is found in the host table, or kept there.
  [[nodiscard]] std::expected<void, std::string> may(std::string_view address,
                                                     std::optional<std::uint32_t> host = std::nullopt);
  [[nodiscard]] FetchResult fetch(std::string_view address, std::optional<std::uint32_t> host = std::nullopt);

  // The instant before which host `host` must not be asked again; nothing for a host never asked.
  [[nodiscard]] std::optional<Instant> permitted_at(std::uint32_t host) const {
    return politeness_.permitted_at(host);
  }

  // What is known of host `host`'s robots file: nothing before it was asked for.
  const HostRecord* host_record(std::uint32_t host) const;

 private:
  // An address the fetcher holds in normal form: its text, with where its parts begin, and its
  // host's id.
  struct Target {
    NormalUrl text;
    NormalSpans spans;
    std::uint32_t host = NO_ID;
    NormalView view() const { return {text, spans}; }
  };
  enum class Purpose { page, robots };
  // One get under way: what it asks for, the address its reasons name, and its first host.
  struct Get {
    Purpose purpose;
    std::string_view named;
    std::uint32_t origin;
  };
  // Where a get stands: the host it is asking, and since when.
  struct Turn {
    std::uint32_t host;
    Instant since;
  };
  // What a get yields, and the status of its last answer (0 when none came).
  struct Followed {
    FetchResult result;
    long status = 0;
  };
  // The decision on one redirect hop: the target to ask next, or the outcome of the get.
  struct Hop;

  Fetcher(std::string token, HttpAgent agent, std::shared_ptr<HostTable> hosts,
          std::shared_ptr<const ScopeRules> scope, Clock& clock);

  // Reads host `host`'s robots file when its rules are unknown or a day old. False when the
  // host's pages must wait: the file said to come back later, or redirects to a host whose turn
  // has not come.
  bool ensure_rules(std::string_view scheme, std::string_view host_key, std::uint32_t host);
  // Takes what the robots file's get brought into `record`, the rules read before when
  // `refresh`: false when the host's pages must wait (see ensure_rules).
  bool learn_rules(HostRecord& record, const Followed& got, bool refresh) const;
  // Whether the address of these parts may be fetched (see may).
  std::expected<void, std::string> may_fetch(std::string_view scheme, std::string_view host_key,
                                             std::string_view rest, std::uint32_t host, bool* waits);
  // The parts of `address`, of unknown form, and its host's id (see the text forms of may and
  // fetch); the reason when it has none.
  std::expected<Target, std::string> resolve(std::string_view address, std::optional<std::uint32_t> host);
  // The page at `address`, of host `host`, whose reasons name `named`, once may_fetch allows it.
  FetchResult fetch_allowed(const NormalView& address, std::uint32_t host, std::string_view named);
  // One get: `first`, of host `host`, then each redirect hop that decide_hop takes, within one time
  // limit. Every host asked has its permitted instant moved.
  Followed follow(Purpose purpose, const NormalView& first, std::uint32_t host, std::string_view named);
  // The one place a redirect is decided on: the hop from `from` (an address of the host of `turn`) that
  // `redirect` names is taken only to an address in normal form, inside the corpus, that the
  // address check passes, on a host that may be asked now and whose robots rules allow it. A hop
  // to another host ends `turn` and begins the target's.
  Hop decide_hop(const Get& get, std::string_view from, const Response& redirect, Turn& turn);
  // The target of a redirect from `from` to `location`, in normal form, inside the corpus, passing
  // the address check, with its host's id; or the reason it is not taken.
  std::expected<Target, std::string> hop_target(const Get& get, std::string_view from, std::string_view location);
  // The reason `target`'s host's robots rules refuse it, for a page's get; nothing when they allow it.
  std::optional<std::string> robots_refusal(const Get& get, const Target& target) const;
  // A hop to `target`, whose host's turn has not come: not taken, and handed back.
  Hop later(const Get& get, Target target);
  // Ends host `turn.host`'s turn with `response`: its permitted instant moves. The Retry-After
  // of a `final` answer counts.
  void end_turn(const Get& get, const Turn& turn, const Response& response, bool final);

  std::string token_;
  HttpAgent agent_;
  Clock* clock_;
  std::shared_ptr<HostTable> hosts_;
  std::shared_ptr<const ScopeRules> scope_;
  Politeness politeness_;
  // By host id: what was learned of each host's robots file so far. A deque, as the host table's.
  std::deque<std::optional<HostRecord>> records_;
};

namespace detail {
// `text` between double quotes, with the escapes of a quoted literal.
std::string quoted_literal(std::string_view text);
}  // namespace detail

}  // namespace pellam
