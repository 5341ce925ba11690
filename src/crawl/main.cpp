// SPDX-License-Identifier: Apache-2.0
#include "main.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fmt/format.h>

#include "cli.h"
#include "page.h"
#include "resolve.h"
#include "streams.h"
#include "text.h"

namespace pellam {
namespace {

constexpr std::string_view NO_SEEDS =
    "this corpus needs a `seeds` naming at least one page to start from";
constexpr std::string_view BAD_SEED = "the seed {} is not an http or https address";
constexpr std::string_view OUTSIDE_SEED = "the seed {} is outside this corpus's own `allow`";
constexpr std::string_view TOO_LITTLE_TEXT = "{} characters of text";
constexpr std::string_view NOT_TO_BE_INDEXED = "{}: the page asks not to be indexed";
constexpr std::string_view TOO_MANY_REDIRECTS = "{}: it redirects to {}, after {} redirects in a row";
constexpr std::string_view PROGRESS = "pellam: {} read, {} written, {} waiting, {} dropped\n";

}  // namespace

std::expected<Started, std::string> start_run(std::span<const char* const> argv,
                                             const HostChannel& channel, Clock& clock,
                                             std::string_view test_root) {
  using std::unexpected;
  auto outcome = start_adapter(argv);
  if (std::holds_alternative<StartOutcome::Answered>(outcome.value)) return Started{};
  if (auto* failed = std::get_if<StartOutcome::Failed>(&outcome.value))
    return unexpected(std::move(failed->message));
  const CorpusConfig& config = std::get<StartOutcome::Run>(outcome.value).config;

  auto seeds = config.string_list("seeds");
  if (!seeds) return unexpected(std::move(seeds.error()));
  if (seeds->empty()) return unexpected(std::string(NO_SEEDS));
  auto allow = config.string_list("allow");
  if (!allow) return unexpected(std::move(allow.error()));
  auto deny = config.string_list("deny");
  if (!deny) return unexpected(std::move(deny.error()));
  const auto user_agent = config.required_string("user_agent");
  if (!user_agent) return unexpected(user_agent.error());
  // The run's one table of hosts: the frontier files its queues under their ids, the fetcher its
  // robots rules and politeness instants. The scope keeps links and redirects inside the corpus.
  auto hosts = std::make_shared<HostTable>();
  auto scope = std::make_shared<const ScopeRules>(std::move(*allow), std::move(*deny));
  auto fetcher = Fetcher::create(*user_agent, hosts, scope, clock);
  if (!fetcher) return unexpected(std::move(fetcher.error()));
  if (!test_root.empty()) fetcher->agent().trust_test_root(test_root);

  const Hello hello{INTERFACE_VERSION, std::string(ADAPTER_NAME), false, true,
                    AddressSpace::Global, Indexing{Indexing::Mode::Keywords, KEYWORD_TERMS},
                    std::string(CATALOG_VERSION)};
  if (const auto error = channel.write_record(hello)) return unexpected(os_error_text(error.value()));

  RunState state{std::move(*fetcher), std::move(scope), Frontier(hosts, clock)};
  for (const std::string& seed : *seeds) {
    const auto normal = normalize_url(seed);
    if (!normal) return unexpected(fmt::format(BAD_SEED, seed));
    const NormalView parts = *normal_view(*normal);  // a normal form has its parts
    if (!state.scope->admits_host(parts.host())) return unexpected(fmt::format(OUTSIDE_SEED, *normal));
    state.frontier.push(parts);
  }
  return Started(std::move(state));
}

std::expected<void, std::string> handle_page(RunState& state, std::string_view address,
                                            std::string_view body, const HostChannel& channel,
                                            std::span<const std::string> robots_tags) {
  PageReading reading = read_page(body, state.fetcher.token());
  RobotsDirectives asks = reading.asks.robots;
  asks |= header_directives(robots_tags, state.fetcher.token());
  // Links before the record, so the links of a page with too little text still reach the frontier.
  if (!asks.nofollow) {
    std::string base;
    const bool based = reading.asks.base && append_resolved(base, *reading.asks.base, address);
    extract_links(body, based ? std::string_view(base) : address, state.links);
    state.frontier.offer(state.links, *state.scope);
  }
  if (asks.noindex) return std::unexpected(fmt::format(NOT_TO_BE_INDEXED, address));
  // page_text's text has been through normalize_lines already, which would leave it unchanged.
  PageText& page = reading.text;
  std::string text = std::move(page.text);
  const std::size_t characters = count_code_points(text);
  if (characters < MIN_TEXT_CHARS) return std::unexpected(fmt::format(TOO_LITTLE_TEXT, characters));

  Doc doc;
  doc.address = address;
  doc.text = std::move(text);
  if (page.title && !trim_white_space(*page.title).empty()) doc.title = std::move(page.title);
  doc.url = address;
  if (const auto error = channel.write_record(doc)) return std::unexpected(os_error_text(error.value()));
  return {};
}

std::expected<void, std::string> Crawl::wait(std::chrono::nanoseconds duration) {
  if (clock_.sleep_watching(duration, channel_.fd())) return std::unexpected(os_error_text(EPIPE));
  return {};
}

void Crawl::queue_target(FetchResult& fetched, std::string_view address, unsigned behind) {
  const std::string& target = *fetched.moved_to;
  if (behind >= MAX_REDIRECT_CHAIN) {
    fetched.page = std::unexpected(fmt::format(TOO_MANY_REDIRECTS, address, target, behind));
    return;
  }
  if (state_.frontier.push(*normal_view(target))) chains_.note(target, behind + 1);
}

std::expected<void, std::string> Crawl::step() {
  Fetcher& fetcher = state_.fetcher;
  auto due = state_.frontier.next_due(
      [&fetcher](std::uint32_t host) { return fetcher.permitted_at(host); });
  if (!due) return wait(IDLE_SLEEP);
  // The wait for the host's permitted instant, which a crawl delay can make long.
  if (due->wait > std::chrono::nanoseconds::zero())
    if (auto waited = wait(due->wait); !waited) return waited;

  // An address kept as host and rest comes with its parts; one kept whole is split again.
  const auto view = due->view();
  const unsigned behind = chains_.take(due->address);
  FetchResult fetched = view ? fetcher.fetch(*view, due->host) : fetcher.fetch(due->address, due->host);
  if (fetched.waits) {
    // Nothing was asked of it: it waits for its host's next turn, and is reported then.
    state_.frontier.put_back();
    if (behind > 0) chains_.note(due->address, behind);
    return {};
  }
  if (fetched.moved_to) queue_target(fetched, due->address, behind);

  // The reason this address yields no document, if it yields none.
  std::expected<void, std::string> outcome;
  if (fetched.page) {
    outcome = handle_page(state_, due->address, *fetched.page, channel_, fetched.robots_tags);
    if (outcome) ++written_;
  } else {
    outcome = std::unexpected(std::move(fetched.page.error()));
  }
  if (!outcome) {
    if (const auto error = channel_.write_record(Skip{due->address, std::move(outcome.error())}))
      return std::unexpected(os_error_text(error.value()));
  }
  state_.frontier.record_visit(due->address);
  ++read_;
  if (read_ % PROGRESS_EVERY == 0) {
    // A progress line that cannot be written is not worth ending the crawl for.
    (void)write_all(log_, fmt::format(PROGRESS, read_, written_, state_.frontier.waiting(),
                                      state_.frontier.dropped()));
    if (const auto error = channel_.write_record(Mark{fmt::format("{}", read_)}))
      return std::unexpected(os_error_text(error.value()));
  }
  return {};
}

void crawl(RunState& state, const HostChannel& channel, Clock& clock) {
  Crawl loop(state, channel, clock);
  for (;;) {
    if (auto done = loop.step(); !done) fatal(done.error());
  }
}

void fatal(std::string_view message) {
  // Unwritable or not, the message ends the run with status 1. It is one line, whatever a
  // configuration value put into it.
  (void)write_all(2, fmt::format("pellam: {}\n", one_line(message)));
  std::exit(1);
}

int run_main(int argc, const char* const* argv, std::string_view test_root) {
  open_missing_standard_streams();
  // A closed pipe must show up as a write error, not end the process by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  keep_large_buffers();
  const HostChannel channel;
  const std::span args(argv, static_cast<std::size_t>(argc));
  auto started = start_run(args, channel, system_clock(), test_root);
  if (!started) fatal(started.error());
  if (!*started) return 0;  // the interface query was answered
  crawl(**started, channel);
}

}  // namespace pellam
