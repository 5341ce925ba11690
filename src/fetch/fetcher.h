// SPDX-License-Identifier: Apache-2.0
// The fetcher: the agent string, each host's robots rules (read at the host's first turn, read
// again once a day, understood by robots.h), and the fetch of one page with all its checks. A
// page is asked for with one request: a redirect is not followed but answered with its target,
// in normal form and inside the corpus, for the frontier to take as a new address. A robots file
// is followed through its redirects, each hop to an address that the address check, the corpus's
// scope and its host's politeness (politeness.h) allow, and what it says is shared with every
// host whose file leads to it. Requests go through the one HttpAgent (http_agent.h). Every
// failure is a reason text for that one address; nothing here ends the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Redirect hops a robots file's get follows (RFC 9309 section 2.3.1.2 asks for at least five);
// past them the file counts as missing.
inline constexpr int MAX_REDIRECTS = 5;
// Robots rules are used this long, then read again at the host's next turn (RFC 9309 section 2.4).
inline constexpr std::chrono::hours ROBOTS_LIFETIME{24};
// A refresh that fails keeps the rules read before, until they are this old with no good answer
// since; then the host is treated as one whose file cannot be read. RFC 9309 section 2.3.1.4
// names 30 days as the "reasonably long period".
inline constexpr std::chrono::hours ROBOTS_STALE_LIMIT{24 * 30};
// A robots file that cannot be read (429, 5xx, a failed transfer, a hop refused or not yet
// allowed) is asked again at its host's next turn, backing off, until this many tries are spent;
// its host's pages wait meanwhile. With the back-off doubling from two seconds to two minutes,
// ten tries span about eight minutes: long enough to ride out a restart or a short overload.
inline constexpr int ROBOTS_TRIES = 10;
// What a time-out spends of those tries: it holds the whole crawl for the time limit, so two
// stop the asking, where a quick failure may be asked ten times.
inline constexpr int ROBOTS_TIMEOUT_TRIES = 5;
// Once the tries are spent, the host's addresses give skips and no request is made for this
// long: a week, as long as each of them waits for its revisit. The first of them handed out
// after that asks for the file again, with a fresh count of tries.
inline constexpr std::chrono::hours ROBOTS_GIVE_UP{24 * 7};

// What the fetcher knows of a host's robots file.
struct HostRecord {
  // The rules to crawl by; nothing while the file has not been read. Shared: the files of
  // several hosts may lead to one.
  std::shared_ptr<const RobotsRules> rules;
  std::optional<Instant> read_at;   // when the rules were read: a good answer
  std::optional<Instant> asked_at;  // when the file was last asked for, a failed refresh included
  int tries = 0;                    // spent since the last good answer, while there are no rules
  std::optional<Instant> given_up;  // the tries ran out then: the host's pages give skips
  std::string failure;              // why the last try failed, a clause for the skips' reason
};

// What a fetch yields.
struct FetchResult {
  // The page's body; or the reason there is none, which the address's skip record gives.
  std::expected<std::string, std::string> page;
  // Where the page redirects: an address in normal form, inside the corpus, for the frontier to
  // take as a link of the page. `page` holds the reason that names it.
  std::optional<NormalUrl> moved_to;
  // Nothing was asked of the address: its host's robots file could not be read yet, and the
  // address waits for the host's next turn. `page` holds why. It is no visit, and has no record.
  bool waits = false;
  // The page's X-Robots-Tag lines, as written: what it asks of crawlers besides its markup.
  std::vector<std::string> robots_tags{};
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
  // its rules are a day old, read its robots file. While the file cannot be read, the reason
  // says so and `waits` (when given) is set; once its tries are spent, the reason names the
  // failure, and `waits` is not set.
  [[nodiscard]] std::expected<void, std::string> may(const NormalView& address, std::uint32_t host,
                                                     bool* waits = nullptr);

  // The page at `address`, in normal form, whose host has the id `host`, or the reason it yields
  // none. One request at most: a redirect gives its target (see FetchResult). The request moves
  // its host's permitted instant.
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
  // host's id when it is known.
  struct Target {
    NormalUrl text;
    NormalSpans spans;
    std::uint32_t host = NO_ID;
    NormalView view() const { return {text, spans}; }
    // "{scheme}://{host_key}{rest}", of host `host`, with where its parts begin.
    static Target of(std::string_view scheme, std::string_view host_key, std::string_view rest, std::uint32_t host);
  };
  // Where a robots file's get stands: the host it is asking, and since when.
  struct Turn {
    std::uint32_t host;
    Instant since;
  };
  // What one read of a robots file came to: the rules it gives (none at all for a file that is
  // missing), or why it could not be read.
  struct RobotsRead {
    std::shared_ptr<const RobotsRules> rules;  // nothing when it could not be read
    bool busy = false;                         // its last answer asked for less
    int cost = 1;                              // the tries the failure spends
    std::string failure;                       // why it could not be read, a clause
    static RobotsRead read(std::shared_ptr<const RobotsRules> rules) {
      RobotsRead out;
      out.rules = std::move(rules);
      return out;
    }
    static RobotsRead unread(std::string why, bool busy = false, int cost = 1) {
      RobotsRead out;
      out.busy = busy;
      out.cost = cost;
      out.failure = std::move(why);
      return out;
    }
  };
  // Rules read from a robots file that some host's file redirected to, by its address.
  struct SharedRules {
    std::shared_ptr<const RobotsRules> rules;
    Instant read_at;
  };
  enum class Robots { ready, later, unreadable };

  Fetcher(std::string token, HttpAgent agent, std::shared_ptr<HostTable> hosts,
          std::shared_ptr<const ScopeRules> scope, Clock& clock);

  HostRecord& record(std::uint32_t host);
  // Whether host `host`'s pages may be asked now: its rules are known (read now when unknown or a
  // day old); later, while its file cannot be read and tries are left; unreadable once they are
  // spent, for ROBOTS_GIVE_UP.
  Robots robots_for(std::string_view scheme, std::string_view host_key, std::uint32_t host);
  // Takes `read` into host `host`'s record, made at `now`.
  Robots settle(std::uint32_t host, RobotsRead read, Instant now);
  // `rules`, read at `now`, become host `host`'s.
  void adopt(std::uint32_t host, std::shared_ptr<const RobotsRules> rules, Instant now);
  // One get of host `host`'s robots file over `scheme`, and each redirect hop it takes, within
  // one time limit. Every host asked has its permitted instant moved.
  RobotsRead read_robots(std::string_view scheme, std::string_view host_key, std::uint32_t host);
  // The hop that `redirect`, the answer at `from` while asking for host `origin`'s robots file
  // (whose reasons name `named`), asks for: its target, when it is to be asked next; or what the
  // read comes to without it (another file's rules that are known, or why the file cannot be
  // read). The hop ends `turn` when it leaves its host, and begins the target's.
  std::expected<Target, RobotsRead> robots_hop(std::string_view named, std::string_view from, const Response& redirect,
                                               Turn& turn, std::uint32_t origin);
  // What the final answer `response` for host `origin`'s robots file, at `at` after `hops`
  // redirects, gives.
  RobotsRead robots_answer(std::string_view named, const Target& at, int hops, const Response& response,
                           std::uint32_t origin);
  // The fresh rules already read from the robots file at `address`: another host's own file, or
  // one that a robots file redirected to; nothing when there are none.
  std::shared_ptr<const RobotsRules> shared_rules(const NormalView& address);
  // `rules`, just read from `at` for host `origin`'s file, are kept for every host led there.
  void share(const Target& at, std::uint32_t origin, const std::shared_ptr<const RobotsRules>& rules);
  // Whether the address of these parts may be fetched (see may); its reasons name `named`.
  std::expected<void, std::string> may_fetch(std::string_view named, std::string_view scheme,
                                             std::string_view host_key, std::string_view rest,
                                             std::uint32_t host, bool* waits);
  // The parts of `address`, of unknown form, and its host's id (see the text forms of may and
  // fetch); the reason when it has none.
  std::expected<Target, std::string> resolve(std::string_view address, std::optional<std::uint32_t> host);
  // The page at `address`, of host `host`, whose reasons name `named`.
  FetchResult fetch_page(const NormalView& address, std::uint32_t host, std::string_view named);
  // A page at `from` that redirects to `location`: its target for the frontier, or the reason it
  // is not one.
  FetchResult redirected(std::string_view named, std::string_view from, std::string_view location) const;
  // The target of a redirect from `from` to `location`, in normal form, no longer than a link may
  // be, inside the corpus and passing the address check; or the reason, naming `named`, it is
  // not taken. Its host's id is not looked up.
  std::expected<Target, std::string> redirect_target(std::string_view named, std::string_view from,
                                                     std::string_view location) const;
  // A request to host `turn.host` ended with `response`: its permitted instant moves. The
  // Retry-After of a `final` answer counts; `robots` tells what was asked for.
  void end_turn(const Turn& turn, const Response& response, bool robots, bool final);

  std::string token_;
  HttpAgent agent_;
  Clock* clock_;
  std::shared_ptr<HostTable> hosts_;
  std::shared_ptr<const ScopeRules> scope_;
  Politeness politeness_;
  // By host id: what was learned of each host's robots file so far. A deque, as the host table's.
  std::deque<std::optional<HostRecord>> records_;
  // The rules of robots files reached through a redirect that are no host's own, by address.
  std::unordered_map<std::string, SharedRules> moved_files_;
  std::shared_ptr<const RobotsRules> no_rules_ = std::make_shared<const RobotsRules>();
};

namespace detail {
// `text` between double quotes, with the escapes of a quoted literal.
std::string quoted_literal(std::string_view text);
}  // namespace detail

}  // namespace pellam
