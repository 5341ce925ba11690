// SPDX-License-Identifier: Apache-2.0
#include "fetcher.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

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
constexpr std::string_view FAILURE = "{}: {}";
constexpr std::string_view NOT_A_URL = "{} is not a URL";
constexpr std::string_view NOT_A_SCHEME = "{} is not a scheme this fetches";
constexpr std::string_view TOO_MANY_HOSTS = "{}: its host is new, and no more hosts can be kept";
constexpr std::string_view ROBOTS_REFUSE = "{}/robots.txt asks that {} not be read";
constexpr std::string_view ROBOTS_LATER = "{}/robots.txt could not be read now, and the host's pages wait";
constexpr std::string_view TOO_MANY_REDIRECTS = "Maximum ({}) redirects followed";
// The reasons of a redirect hop that is not taken: the address asked for, then the hop.
constexpr std::string_view REDIRECT_CONTROL_CHARACTER =
    "{}: the address it redirects to holds a control character";
constexpr std::string_view REDIRECT_NOT_A_URL =
    "{}: the address it redirects to is not an http or https address";
constexpr std::string_view REDIRECT_OUTSIDE = "{}: it redirects to {}, outside this corpus";
constexpr std::string_view REDIRECT_READ_OTHERWISE = "{}: it redirects to {}, and {}";
constexpr std::string_view REDIRECT_TOO_MANY_HOSTS =
    "{}: it redirects to {}, whose host is new, and no more hosts can be kept";
constexpr std::string_view REDIRECT_ROBOTS_REFUSE =
    "{}: it redirects to {}, and {}/robots.txt asks that {} not be read";
constexpr std::string_view REDIRECT_LATER = "{}: it redirects to {}, whose host may not be asked yet";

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

// What an answer of `status` says of its server's pace: a page's 429 and 503, and a robots
// file's 429 and any 5xx, ask for less.
Pace pace_of(long status, bool robots) {
  if (status >= 200 && status <= 299) return Pace::ok;
  if (status == 429 || status == 503 || (robots && status >= 500 && status <= 599)) return Pace::busy;
  return Pace::unchanged;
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

// ---- robots rules -----------------------------------------------------------------------------

bool Fetcher::ensure_rules(std::string_view scheme, std::string_view host_key, std::uint32_t host) {
  if (records_.size() <= host) records_.resize(std::size_t{host} + 1);
  if (!records_[host]) records_[host].emplace();
  const std::optional<Instant> read_at = records_[host]->read_at;
  if (read_at && clock_->monotonic_now() - *read_at < ROBOTS_LIFETIME) return true;

  // The robots file of the host, over the scheme of the address that asks for it.
  Target robots{fmt::format("{}://{}/robots.txt", scheme, host_key), {}, host};
  const auto host_at = static_cast<std::uint32_t>(scheme.size() + 3);
  robots.spans = {host_at, host_at + static_cast<std::uint32_t>(host_key.size())};
  const Followed got = follow(Purpose::robots, robots.view(), host, robots.text);
  HostRecord& record = *records_[host];
  if (!learn_rules(record, got, read_at.has_value())) return false;
  record.read_at = clock_->monotonic_now();
  record.put_off = 0;
  politeness_.set_crawl_delay(host, record.crawl_delay);
  return true;
}

bool Fetcher::learn_rules(HostRecord& record, const Followed& got, bool refresh) const {
  const FetchResult& result = got.result;
  if (result.page) {
    RobotsRules parsed = parse_robots(*result.page, token_);
    record.rules = std::move(parsed.rules);
    record.crawl_delay = parsed.crawl_delay;
    return true;
  }
  // A 4xx other than 429 says there is no file; other failures leave its rules unknown.
  const bool missing = got.status >= 400 && got.status <= 499 && got.status != 429;
  if (refresh && !missing) return true;  // a refresh that fails keeps the rules, for another day
  // It redirects to a host whose turn has not come, which is not the file's own answer; or it
  // answered 429 or 5xx, "come back later", until that has been said too often.
  if (result.waits && (result.moved_to || ++record.put_off < ROBOTS_LATER_LIMIT)) return false;
  // Deliberate: a robots file that is missing, refused or unreachable means no rules (RFC 9309
  // section 2.3.1.4 would have an unreachable one forbid the host for a while; only 429 and 5xx
  // answers are taken as "come back later" here, and only so many times).
  record.rules.clear();
  record.crawl_delay = {};
  return true;
}

std::expected<void, std::string> Fetcher::may_fetch(std::string_view scheme, std::string_view host_key,
                                                    std::string_view rest, std::uint32_t host, bool* waits) {
  if (scheme != "http" && scheme != "https") return std::unexpected(fmt::format(NOT_A_SCHEME, scheme));
  if (!ensure_rules(scheme, host_key, host)) {
    if (waits != nullptr) *waits = true;
    return std::unexpected(fmt::format(ROBOTS_LATER, host_key));
  }
  if (!robots_allow(records_[host]->rules, rest)) return std::unexpected(fmt::format(ROBOTS_REFUSE, host_key, rest));
  return {};
}

std::expected<void, std::string> Fetcher::may(const NormalView& address, std::uint32_t host, bool* waits) {
  return may_fetch(address.scheme(), address.host(), address.rest(), host, waits);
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
  Target target{fmt::format("{}://{}{}", parts->scheme, parts->host, parts->rest), {}, *host};
  const auto host_at = static_cast<std::uint32_t>(parts->scheme.size() + 3);
  target.spans = {host_at, host_at + static_cast<std::uint32_t>(parts->host.size())};
  return target;
}

std::expected<void, std::string> Fetcher::may(std::string_view address, std::optional<std::uint32_t> host) {
  const auto target = resolve(address, host);
  if (!target) return std::unexpected(target.error());
  return may(target->view(), target->host);
}

// ---- fetching a page ---------------------------------------------------------------------------

FetchResult Fetcher::fetch_allowed(const NormalView& address, std::uint32_t host, std::string_view named) {
  bool waits = false;
  if (auto allowed = may_fetch(address.scheme(), address.host(), address.rest(), host, &waits); !allowed)
    return FetchResult{std::unexpected(std::move(allowed.error())), std::nullopt, waits};
  return follow(Purpose::page, address, host, named).result;
}

FetchResult Fetcher::fetch(const NormalView& address, std::uint32_t host) {
  return fetch_allowed(address, host, address.text);
}

FetchResult Fetcher::fetch(std::string_view address, std::optional<std::uint32_t> host) {
  const auto target = resolve(address, host);
  if (!target) return skip(target.error());
  return fetch_allowed(target->view(), target->host, address);
}

// ---- one get and its redirect hops --------------------------------------------------------------

// The decision on one redirect hop: a target to ask next, or the outcome of the get.
struct Fetcher::Hop {
  std::optional<Target> next;
  FetchResult outcome;
};

void Fetcher::end_turn(const Get& get, const Turn& turn, const Response& response, bool final) {
  Answer answer{pace_of(response.status, get.purpose == Purpose::robots), std::nullopt};
  if (final && answer.pace == Pace::busy && response.retry_after)
    answer.retry_after = read_retry_after(*response.retry_after, clock_->wall_now());
  politeness_.after_request(turn.host, response.settled - turn.since, answer);
}

Fetcher::Followed Fetcher::follow(Purpose purpose, const NormalView& first, std::uint32_t host,
                                  std::string_view named) {
  const Get get{purpose, named, host};
  const Acceptor acceptor = purpose == Purpose::page ? is_page_type : is_robots_type;
  const Budget budget = agent_.budget();
  NormalView at = first;
  Target hop_to;  // the target of the hop taken last, which `at` views from then on
  Turn turn{host, clock_->monotonic_now()};
  for (int hops = 0;; ++hops) {
    Response response = agent_.request(at, acceptor, budget, named);
    if (response.location && hops < MAX_REDIRECTS) {
      Hop hop = decide_hop(get, at.text, response, turn);
      if (!hop.next) return Followed{std::move(hop.outcome), response.status};
      hop_to = std::move(*hop.next);
      at = hop_to.view();
      continue;
    }
    end_turn(get, turn, response, true);
    if (response.location) {
      const std::string too_many = fmt::format(TOO_MANY_REDIRECTS, MAX_REDIRECTS);
      return Followed{skip(fmt::format(FAILURE, named, too_many)), response.status};
    }
    // A robots file that answers 429 or 5xx asks to be asked again later.
    const bool later = purpose == Purpose::robots && pace_of(response.status, true) == Pace::busy;
    return Followed{FetchResult{std::move(response.body), std::nullopt, later}, response.status};
  }
}

std::expected<Fetcher::Target, std::string> Fetcher::hop_target(const Get& get, std::string_view from,
                                                                std::string_view location) {
  const bool control = std::any_of(location.begin(), location.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control) return std::unexpected(fmt::format(REDIRECT_CONTROL_CHARACTER, get.named));
  // Resolved and in normal form, as a link's target: its user information is gone, and never
  // sent; the host and port it writes are those asked for, or none.
  Target target;
  const auto spans = append_resolved(target.text, location, from);
  if (!spans) return std::unexpected(fmt::format(REDIRECT_NOT_A_URL, get.named));
  target.spans = *spans;
  const NormalView view = target.view();
  if (!scope_->admits_host(view.host())) return std::unexpected(fmt::format(REDIRECT_OUTSIDE, get.named, view.text));
  if (const auto why = read_otherwise(view))
    return std::unexpected(fmt::format(REDIRECT_READ_OTHERWISE, get.named, view.text, *why));
  const auto host = hosts_->id_of(view.host());
  if (!host) return std::unexpected(fmt::format(REDIRECT_TOO_MANY_HOSTS, get.named, view.text));
  target.host = *host;
  return target;
}

std::optional<std::string> Fetcher::robots_refusal(const Get& get, const Target& target) const {
  const NormalView view = target.view();
  if (get.purpose == Purpose::robots || robots_allow(records_[target.host]->rules, view.rest())) return std::nullopt;
  return fmt::format(REDIRECT_ROBOTS_REFUSE, get.named, view.text, view.host(), view.rest());
}

Fetcher::Hop Fetcher::decide_hop(const Get& get, std::string_view from, const Response& redirect, Turn& turn) {
  auto target = hop_target(get, from, *redirect.location);
  // On the same host, the hop goes on with the host's turn, as a browser's would.
  if (target && target->host == turn.host) {
    if (auto refusal = robots_refusal(get, *target)) target = std::unexpected(std::move(*refusal));
    else return Hop{std::move(*target), {}};
  }
  // A hop not taken, or one to another host, ends this host's turn.
  end_turn(get, turn, redirect, false);
  if (!target) return Hop{std::nullopt, skip(std::move(target.error()))};
  // The target's host must be one that may be asked now, its robots rules read first for a page,
  // as for its first address.
  const NormalView view = target->view();
  if (!politeness_.may_ask_now(target->host) ||
      (get.purpose == Purpose::page && !ensure_rules(view.scheme(), view.host(), target->host)))
    return later(get, std::move(*target));
  if (auto refusal = robots_refusal(get, *target)) return Hop{std::nullopt, skip(std::move(*refusal))};
  turn = Turn{target->host, clock_->monotonic_now()};
  return Hop{std::move(*target), {}};
}

Fetcher::Hop Fetcher::later(const Get& get, Target target) {
  const bool robots = get.purpose == Purpose::robots;
  // A robots file's own host waits until the target's host may be asked.
  if (const auto at = politeness_.permitted_at(target.host); robots && at) politeness_.hold_until(get.origin, *at);
  std::string reason = fmt::format(REDIRECT_LATER, get.named, target.text);
  return Hop{std::nullopt, FetchResult{std::unexpected(std::move(reason)), std::move(target.text), robots}};
}

}  // namespace pellam
