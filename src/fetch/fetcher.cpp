// SPDX-License-Identifier: Apache-2.0
#include "fetcher.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "address_check.h"
#include "resolve.h"
#include "text.h"

namespace pellam {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr std::string_view NAMING_MESSAGE =
    "`user_agent` is {}, and begins with a name \u2014 `ExampleBot/1.0 (+https://example.org/bot)`";
constexpr std::string_view CONTACT_MESSAGE =
    "`user_agent` is {}, and carries no way to reach you. A publisher who wants this stopped has "
    "only one other option, which is to block you without asking";
constexpr std::string_view HEADER_BREAK_MESSAGE =
    "`user_agent` is {}, and holds a line break or NUL, which would put a forged header line into "
    "every request";
constexpr std::string_view NOT_A_URL = "{} is not a URL";
constexpr std::string_view NOT_A_SCHEME = "{} is not a scheme this fetches";
constexpr std::string_view TOO_MANY_HOSTS = "{}: its host is new, and no more hosts can be kept";
constexpr std::string_view ROBOTS_REFUSE = "{}/robots.txt asks that {} not be read";
constexpr std::string_view ROBOTS_LATER = "{}/robots.txt could not be read now, and the host's pages wait";
constexpr std::string_view ROBOTS_UNREADABLE = "{}: {}/robots.txt could not be read ({})";
// A page's redirect, and the reasons a redirect's target is not taken: the address asked for,
// then the target.
constexpr std::string_view REDIRECT = "{}: it redirects to {}";
constexpr std::string_view REDIRECT_CONTROL_CHARACTER =
    "{}: the address it redirects to holds a control character";
constexpr std::string_view REDIRECT_NOT_A_URL =
    "{}: the address it redirects to is not an http or https address of at most {} bytes";
constexpr std::string_view REDIRECT_OUTSIDE = "{}: it redirects to {}, outside this corpus";
constexpr std::string_view REDIRECT_READ_OTHERWISE = "{}: it redirects to {}, and {}";
constexpr std::string_view REDIRECT_TOO_MANY_HOSTS =
    "{}: it redirects to {}, whose host is new, and no more hosts can be kept";
// A robots file's hop to a host whose turn has not come, which leaves the file unread.
constexpr std::string_view HOP_LATER = "it redirects to {}, whose host may not be asked yet";

bool is_agent_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// The token of an agent string (already trimmed): its name, lower case, when it begins with a
// name and carries a way to reach its operator; otherwise the message saying what it lacks.
std::expected<std::string, std::string> agent_token(std::string_view trimmed) {
  const std::string_view name = trimmed.substr(0, trimmed.find_first_of("/ "));
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_agent_name_char))
    return std::unexpected(fmt::format(NAMING_MESSAGE, detail::quoted_literal(trimmed)));
  const bool contact = trimmed.find("http://") != npos || trimmed.find("https://") != npos ||
                       trimmed.find('@') != npos;
  if (!contact) return std::unexpected(fmt::format(CONTACT_MESSAGE, detail::quoted_literal(trimmed)));
  if (trimmed.find_first_of(std::string_view("\r\n\0", 3)) != npos)
    return std::unexpected(fmt::format(HEADER_BREAK_MESSAGE, detail::quoted_literal(trimmed)));
  return ascii_lowercase(name);
}

// What `response` says of its server's pace: a page's 429 and 503 ask for less; so do a robots
// file's 429, any 5xx and a failed transfer, each of which leaves the file unread.
Pace pace_of(const Response& response, bool robots) {
  const long status = response.status;
  if (robots && response.failed) return Pace::busy;
  if (status >= 200 && status <= 299) return Pace::ok;
  if (status == 429 || status == 503 || (robots && status >= 500 && status <= 599)) return Pace::busy;
  return Pace::unchanged;
}

// `reason` without the address it begins with, `named`: the clause that says what happened.
std::string clause_of(std::string_view reason, std::string_view named) {
  if (reason.starts_with(named) && reason.substr(named.size()).starts_with(": ")) reason.remove_prefix(named.size() + 2);
  return std::string(reason);
}

// The escape a quoted literal writes for `cp`, when it has a short one.
std::optional<std::string_view> short_escape(char32_t cp) {
  switch (cp) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case 0: return "\\0";
    default: return std::nullopt;
  }
}

// Code points a quoted literal writes as \u{...}: controls, and those that show as nothing or as
// a blank (format characters, spaces other than U+0020, the byte-order mark).
bool is_hidden(char32_t cp) {
  constexpr std::array<std::pair<char32_t, char32_t>, 9> HIDDEN = {{{0x00, 0x1F}, {0x7F, 0xA0}, {0xAD, 0xAD},
      {0x1680, 0x1680}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}}};
  return std::any_of(HIDDEN.begin(), HIDDEN.end(), [cp](const auto& r) { return cp >= r.first && cp <= r.second; });
}

// The outcome of a fetch that yields no page, for `reason`.
FetchResult skip(std::string reason) { return FetchResult{std::unexpected(std::move(reason)), std::nullopt, false}; }

}  // namespace

std::string detail::quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (const auto escape = short_escape(c.code_point)) out += *escape;
    else if (is_hidden(c.code_point) || !c.well_formed) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.code_point));
    else out.append(text.substr(i, c.length));
    i += c.length;
  }
  out += '"';
  return out;
}

// ---- making the fetcher -----------------------------------------------------------------------

Fetcher::Fetcher(std::string token, HttpAgent agent, std::shared_ptr<HostTable> hosts,
                 std::shared_ptr<const ScopeRules> scope, Clock& clock)
    : token_(std::move(token)),
      agent_(std::move(agent)),
      clock_(&clock),
      hosts_(std::move(hosts)),
      scope_(std::move(scope)),
      politeness_(clock) {}

std::expected<Fetcher, std::string> Fetcher::create(std::string_view user_agent, std::shared_ptr<HostTable> hosts,
                                                    std::shared_ptr<const ScopeRules> scope, Clock& clock) {
  const std::string_view trimmed = trim_white_space(user_agent);
  auto token = agent_token(trimmed);
  if (!token) return std::unexpected(std::move(token.error()));
  auto agent = HttpAgent::create(std::string(trimmed), clock);
  if (!agent) return std::unexpected(std::move(agent.error()));
  return Fetcher(std::move(*token), std::move(*agent), std::move(hosts), std::move(scope), clock);
}

const HostRecord* Fetcher::host_record(std::uint32_t host) const {
  return host < records_.size() && records_[host] ? &*records_[host] : nullptr;
}

Fetcher::Target Fetcher::Target::of(std::string_view scheme, std::string_view host_key, std::string_view rest,
                                    std::uint32_t host) {
  const auto host_at = static_cast<std::uint32_t>(scheme.size() + 3);
  return Target{fmt::format("{}://{}{}", scheme, host_key, rest),
                {host_at, host_at + static_cast<std::uint32_t>(host_key.size())}, host};
}

// ---- robots rules -----------------------------------------------------------------------------

HostRecord& Fetcher::record(std::uint32_t host) {
  if (records_.size() <= host) records_.resize(std::size_t{host} + 1);
  if (!records_[host]) records_[host].emplace();
  return *records_[host];
}

Fetcher::Robots Fetcher::robots_for(std::string_view scheme, std::string_view host_key, std::uint32_t host) {
  HostRecord& known = record(host);
  const Instant now = clock_->monotonic_now();
  if (known.given_up) {
    if (now - *known.given_up < ROBOTS_GIVE_UP) return Robots::unreadable;
    known.given_up.reset();
    known.tries = 0;
  }
  if (known.rules && now - *known.asked_at < ROBOTS_LIFETIME) return Robots::ready;
  RobotsRead read = read_robots(scheme, host_key, host);
  return settle(host, std::move(read), clock_->monotonic_now());
}

Fetcher::Robots Fetcher::settle(std::uint32_t host, RobotsRead read, Instant now) {
  HostRecord& known = record(host);
  known.asked_at = now;
  if (read.rules) {
    adopt(host, std::move(read.rules), now);
    return Robots::ready;
  }
  // A refresh that fails keeps the rules read before, until they are too old; the page that asked
  // waits for the host's next turn when the answer asked for less.
  if (known.rules && now - *known.read_at < ROBOTS_STALE_LIMIT) return read.busy ? Robots::later : Robots::ready;
  // Deliberate, as RFC 9309 section 2.3.1.4 asks: a file that cannot be read forbids the whole
  // host, where it would be tempting to take it as missing.
  const bool stale = known.rules != nullptr;
  known.rules.reset();
  known.failure = std::move(read.failure);
  known.tries += read.cost;
  if (!stale && known.tries < ROBOTS_TRIES) return Robots::later;
  known.given_up = now;
  return Robots::unreadable;
}

void Fetcher::adopt(std::uint32_t host, std::shared_ptr<const RobotsRules> rules, Instant now) {
  HostRecord& known = record(host);
  politeness_.set_crawl_delay(host, rules->crawl_delay);
  known.rules = std::move(rules);
  known.read_at = now;
  known.asked_at = now;
  known.tries = 0;
  known.given_up.reset();
  known.failure.clear();
}

Fetcher::RobotsRead Fetcher::read_robots(std::string_view scheme, std::string_view host_key, std::uint32_t host) {
  // The robots file of the host, over the scheme of the address that asks for it.
  Target at = Target::of(scheme, host_key, "/robots.txt", host);
  const std::string named = at.text;
  const Budget budget = agent_.budget();
  Turn turn{host, clock_->monotonic_now()};
  for (int hops = 0;; ++hops) {
    const Response response = agent_.request(at.view(), is_robots_type, budget, named);
    if (!response.location || hops == MAX_REDIRECTS) {
      end_turn(turn, response, true, true);
      return robots_answer(named, at, hops, response, host);
    }
    auto next = robots_hop(named, at.text, response, turn, host);
    if (!next) return std::move(next.error());
    at = std::move(*next);
  }
}

std::expected<Fetcher::Target, Fetcher::RobotsRead> Fetcher::robots_hop(std::string_view named, std::string_view from,
                                                                        const Response& redirect, Turn& turn,
                                                                        std::uint32_t origin) {
  auto target = redirect_target(named, from, *redirect.location);
  if (target) {
    const auto id = hosts_->id_of(target->view().host());
    if (!id) target = std::unexpected(fmt::format(REDIRECT_TOO_MANY_HOSTS, named, target->text));
    else target->host = *id;
  }
  // A hop to another host, or none, ends this host's turn; on the same host the turn goes on.
  const bool same_host = target && target->host == turn.host;
  if (!same_host) end_turn(turn, redirect, true, !target);
  if (!target) return std::unexpected(RobotsRead::unread(clause_of(target.error(), named)));
  if (auto rules = shared_rules(target->view())) return std::unexpected(RobotsRead::read(std::move(rules)));
  if (same_host) return std::move(*target);
  if (!politeness_.may_ask_now(target->host)) {
    // The file's own host waits until the target's host may be asked.
    politeness_.hold_until(origin, *politeness_.permitted_at(target->host));
    return std::unexpected(RobotsRead::unread(fmt::format(HOP_LATER, target->text)));
  }
  turn = Turn{target->host, clock_->monotonic_now()};
  return std::move(*target);
}

Fetcher::RobotsRead Fetcher::robots_answer(std::string_view named, const Target& at, int hops,
                                           const Response& response, std::uint32_t origin) {
  if (response.body) {
    auto rules = std::make_shared<const RobotsRules>(parse_robots(*response.body, token_));
    if (hops > 0) share(at, origin, rules);
    return RobotsRead::read(std::move(rules));
  }
  // Unreadable: no answer, or one that asks to come back later. Any other answer says there is
  // no file to read (a 4xx, too many redirects) or none that could be (a body too long, of
  // another media type, not UTF-8): no rules.
  const bool busy = pace_of(response, true) == Pace::busy;
  if (!busy) return RobotsRead::read(no_rules_);
  return RobotsRead::unread(clause_of(response.body.error(), named), true,
                            response.timed_out ? ROBOTS_TIMEOUT_TRIES : 1);
}

std::shared_ptr<const RobotsRules> Fetcher::shared_rules(const NormalView& address) {
  const Instant now = clock_->monotonic_now();
  if (address.rest() == "/robots.txt") {
    const auto host = hosts_->find(address.host());
    const HostRecord* known = host ? host_record(*host) : nullptr;
    if (known && known->rules && now - *known->read_at < ROBOTS_LIFETIME) return known->rules;
    return nullptr;
  }
  const auto found = moved_files_.find(std::string(address.text));
  if (found == moved_files_.end()) return nullptr;
  if (now - found->second.read_at < ROBOTS_LIFETIME) return found->second.rules;
  moved_files_.erase(found);
  return nullptr;
}

void Fetcher::share(const Target& at, std::uint32_t origin, const std::shared_ptr<const RobotsRules>& rules) {
  const Instant now = clock_->monotonic_now();
  // Another host's own file: its rules, read now.
  if (at.view().rest() == "/robots.txt") {
    if (at.host != origin) adopt(at.host, rules, now);
    return;
  }
  moved_files_.insert_or_assign(at.text, SharedRules{rules, now});
}

std::expected<void, std::string> Fetcher::may_fetch(std::string_view named, std::string_view scheme,
                                                    std::string_view host_key, std::string_view rest,
                                                    std::uint32_t host, bool* waits) {
  if (scheme != "http" && scheme != "https") return std::unexpected(fmt::format(NOT_A_SCHEME, scheme));
  switch (robots_for(scheme, host_key, host)) {
    case Robots::ready: break;
    case Robots::later:
      if (waits != nullptr) *waits = true;
      return std::unexpected(fmt::format(ROBOTS_LATER, host_key));
    case Robots::unreadable:
      return std::unexpected(fmt::format(ROBOTS_UNREADABLE, named, host_key, records_[host]->failure));
  }
  if (!robots_allow(records_[host]->rules->rules, rest)) return std::unexpected(fmt::format(ROBOTS_REFUSE, host_key, rest));
  return {};
}

std::expected<void, std::string> Fetcher::may(const NormalView& address, std::uint32_t host, bool* waits) {
  return may_fetch(address.text, address.scheme(), address.host(), address.rest(), host, waits);
}

std::expected<Fetcher::Target, std::string> Fetcher::resolve(std::string_view address,
                                                             std::optional<std::uint32_t> host) {
  const auto parts = split_url(address);
  if (!parts) return std::unexpected(fmt::format(NOT_A_URL, address));
  if (parts->scheme != "http" && parts->scheme != "https")
    return std::unexpected(fmt::format(NOT_A_SCHEME, parts->scheme));
  if (!host) host = hosts_->id_of(parts->host);
  if (!host) return std::unexpected(fmt::format(TOO_MANY_HOSTS, address));
  // What is asked is the address its parts make: no user information, no fragment.
  return Target::of(parts->scheme, parts->host, parts->rest, *host);
}

std::expected<void, std::string> Fetcher::may(std::string_view address, std::optional<std::uint32_t> host) {
  const auto target = resolve(address, host);
  if (!target) return std::unexpected(target.error());
  return may(target->view(), target->host);
}

// ---- fetching a page ---------------------------------------------------------------------------

FetchResult Fetcher::fetch_page(const NormalView& address, std::uint32_t host, std::string_view named) {
  bool waits = false;
  if (auto allowed = may_fetch(named, address.scheme(), address.host(), address.rest(), host, &waits); !allowed)
    return FetchResult{std::unexpected(std::move(allowed.error())), std::nullopt, waits};
  const Turn turn{host, clock_->monotonic_now()};
  Response response = agent_.request(address, is_page_type, agent_.budget(), named);
  end_turn(turn, response, false, true);
  if (response.location) return redirected(named, address.text, *response.location);
  return FetchResult{std::move(response.body), std::nullopt, false, std::move(response.robots_tags)};
}

FetchResult Fetcher::fetch(const NormalView& address, std::uint32_t host) {
  return fetch_page(address, host, address.text);
}

FetchResult Fetcher::fetch(std::string_view address, std::optional<std::uint32_t> host) {
  const auto target = resolve(address, host);
  if (!target) return skip(target.error());
  return fetch_page(target->view(), target->host, address);
}

FetchResult Fetcher::redirected(std::string_view named, std::string_view from, std::string_view location) const {
  auto target = redirect_target(named, from, location);
  if (!target) return skip(std::move(target.error()));
  std::string reason = fmt::format(REDIRECT, named, target->text);
  return FetchResult{std::unexpected(std::move(reason)), std::move(target->text), false};
}

std::expected<Fetcher::Target, std::string> Fetcher::redirect_target(std::string_view named, std::string_view from,
                                                                     std::string_view location) const {
  if (has_control_character(location)) return std::unexpected(fmt::format(REDIRECT_CONTROL_CHARACTER, named));
  // Resolved and in normal form, as a link's target: its user information is gone, and never
  // sent; the host and port it writes are those asked for, or none.
  Target target;
  const auto spans = append_resolved(target.text, location, from);
  if (!spans) return std::unexpected(fmt::format(REDIRECT_NOT_A_URL, named, MAX_LINK_LENGTH));
  target.spans = *spans;
  const NormalView view = target.view();
  if (!scope_->admits_host(view.host())) return std::unexpected(fmt::format(REDIRECT_OUTSIDE, named, view.text));
  if (const auto why = read_otherwise(view))
    return std::unexpected(fmt::format(REDIRECT_READ_OTHERWISE, named, view.text, *why));
  return target;
}

void Fetcher::end_turn(const Turn& turn, const Response& response, bool robots, bool final) {
  Answer answer{pace_of(response, robots), std::nullopt};
  if (final && answer.pace == Pace::busy) answer.retry_after = longest_retry_after(response.retry_after, clock_->wall_now());
  politeness_.after_request(turn.host, response.settled - turn.since, answer);
}

}  // namespace pellam
