/*
 * Crawls outward from configured seed addresses without end and reports to the host as records on
 * one channel. Start-up checks the configuration, sends a Hello and queues the seeds. Each step
 * then takes one due address from the frontier, fetches it, writes a Doc or a Skip, and feeds the
 * links it finds back into the same frontier. Errors travel as return values, a RunEnd from
 * start-up or a message from a step, until they reach fatal.
 */
#include "main.h"

#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fmt/format.h>

#include "cli.h"
#include "page.h"
#include "streams.h"
#include "text.h"

namespace pellam {
namespace {

constexpr std::string_view NO_SEEDS =
    "this corpus needs a `seeds` naming at least one page to start from";
constexpr std::string_view BAD_SEED = "the seed {} is not an http or https address";
constexpr std::string_view OUTSIDE_SEED = "the seed {} is outside this corpus's own `allow`";
constexpr std::string_view TOO_LITTLE_TEXT = "{} characters of text";
constexpr std::string_view PROGRESS = "pellam: {} read, {} written, {} waiting, {} dropped\n";

std::unexpected<RunEnd> failure(std::string message) {
  return std::unexpected(RunEnd{1, std::move(message)});
}

}  // namespace

// Settings are checked before the Hello is written, so a bad one ends the run with no record sent.
// Seeds are checked after it, so a bad seed ends a run whose Hello is already out.
std::expected<RunState, RunEnd> start_run(std::span<const char* const> argv,
                                          const HostChannel& channel, Clock& clock,
                                          std::string_view test_root) {
  auto outcome = start_adapter(argv);
  // Status 0 with an empty message tells run_main to return quietly instead of calling fatal.
  if (std::holds_alternative<StartOutcome::Answered>(outcome.value))
    return std::unexpected(RunEnd{0, {}});
  if (auto* failed = std::get_if<StartOutcome::Failed>(&outcome.value))
    return failure(std::move(failed->message));
  // Refers into `outcome`, which must stay alive and unmoved while the settings are read.
  const CorpusConfig& config = std::get<StartOutcome::Run>(outcome.value).config;

  auto seeds = config.string_list("seeds");
  if (!seeds) return failure(std::move(seeds.error()));
  if (seeds->empty()) return failure(std::string(NO_SEEDS));
  auto allow = config.string_list("allow");
  if (!allow) return failure(std::move(allow.error()));
  auto deny = config.string_list("deny");
  if (!deny) return failure(std::move(deny.error()));
  const auto user_agent = config.required_string("user_agent");
  if (!user_agent) return failure(user_agent.error());
  auto fetcher = Fetcher::create(*user_agent, clock);
  if (!fetcher) return failure(std::move(fetcher.error()));
  if (!test_root.empty()) fetcher->agent().trust_test_root(test_root);

  const Hello hello{INTERFACE_VERSION, std::string(ADAPTER_NAME), false, true,
                    AddressSpace::Global, Indexing{Indexing::Mode::Keywords, KEYWORD_TERMS},
                    std::string(CATALOG_VERSION)};
  if (const auto error = channel.write_record(hello)) return failure(os_error_text(error.value()));

  RunState state{std::move(*fetcher), ScopeRules{std::move(*allow), std::move(*deny)},
                 std::make_unique<Frontier>(clock)};
  for (const std::string& seed : *seeds) {
    const auto normal = normalize_url(seed);
    if (!normal) return failure(fmt::format(BAD_SEED, seed));
    const auto parts = split_url(*normal);  // always splits: it is a normal form
    if (!state.scope.admits_host(parts->host)) return failure(fmt::format(OUTSIDE_SEED, *normal));
    state.frontier->push(parts->host, *normal);
  }
  return state;
}

// Returns nothing once the Doc is written, otherwise the reason for a Skip. A failed Doc write is
// also returned as a reason; if the channel is still broken, the Skip write fails too and that
// ends the run.
std::optional<std::string> handle_page(RunState& state, std::string_view address,
                                       std::string_view body, const HostChannel& channel) {
  // Links first, so the links of a page with too little text still reach the frontier.
  for (const NormalUrl& link : extract_links(body, address)) {
    const auto parts = split_url(link);
    if (parts && state.scope.admits_host(parts->host)) state.frontier->push(parts->host, link);
  }
  PageText page = page_text(body);
  std::string text = normalize_lines(page.text);
  // Counts code points after white space is collapsed, so padding does not help a page reach the
  // minimum and a two-byte "é" counts once. A page with exactly MIN_TEXT_CHARS passes.
  const std::size_t characters = count_code_points(text);
  if (characters < MIN_TEXT_CHARS) return fmt::format(TOO_LITTLE_TEXT, characters);

  Doc doc;
  doc.address = address;
  doc.text = std::move(text);
  if (page.title && !trim_white_space(*page.title).empty()) doc.title = std::move(page.title);
  doc.url = address;
  if (const auto error = channel.write_record(doc)) return os_error_text(error.value());
  return std::nullopt;
}

std::optional<std::string> Crawl::step() {
  Fetcher& fetcher = state_.fetcher;
  auto due = state_.frontier->next_due(
      [&fetcher](std::string_view host) { return fetcher.permitted_at(host); });
  if (!due) {
    // Nothing is written while idle, so a host that went away shows only as a hang-up of the
    // pipe: watched for during the sleep, it ends the run as a failed record would.
    if (clock_.sleep_watching(IDLE_SLEEP, channel_.fd())) return os_error_text(EPIPE);
    return std::nullopt;
  }
  // The address is already chosen here, so its wait is slept out in full before the fetch.
  if (due->wait > std::chrono::nanoseconds::zero()) clock_.sleep_for(due->wait);

  std::optional<std::string> reason;
  auto fetched = fetcher.fetch(due->address);
  if (fetched) {
    reason = handle_page(state_, due->address, *fetched, channel_);
    if (!reason) ++written_;
  } else {
    reason = std::move(fetched.error());
  }
  if (reason) {
    if (const auto error = channel_.write_record(Skip{due->address, std::move(*reason)}))
      return os_error_text(error.value());
  }
  // Reached after a Skip as well as a Doc, so a failed fetch also counts as a visit and as read.
  state_.frontier->record_visit(due->address);
  ++read_;
  if (read_ % PROGRESS_EVERY == 0) {
    // A progress line that cannot be written is not worth ending the crawl for.
    (void)write_all(log_, fmt::format(PROGRESS, read_, written_, state_.frontier->waiting(),
                                      state_.frontier->dropped()));
    // The Mark follows the Doc or Skip of each address it counts: after 200 addresses, if a Mark
    // is due, it reads "200".
    if (const auto error = channel_.write_record(Mark{fmt::format("{}", read_)}))
      return os_error_text(error.value());
  }
  return std::nullopt;
}

// Has no exit of its own: an idle or successful step loops again, and the first message ends the
// process through fatal.
void crawl(RunState& state, const HostChannel& channel, Clock& clock) {
  Crawl loop(state, channel, clock);
  for (;;) {
    if (auto message = loop.step()) fatal(*message);
  }
}

void fatal(std::string_view message) {
  // Unwritable or not, the message ends the run with status 1.
  (void)write_all(2, fmt::format("pellam: {}\n", message));
  std::exit(1);
}

void keep_large_buffers() {
  // Blocks below 16 MiB come from the heap instead of their own mapping, and the heap's free top
  // is given back only beyond 64 MiB, so large page buffers are reused without new system calls.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

int run_main(int argc, const char* const* argv, std::string_view test_root) {
  // Comes first because a newly opened file takes the lowest free descriptor, which could
  // otherwise be 0, 1 or 2.
  open_missing_standard_streams();
  // A closed pipe must show up as a write error, not end the process by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  keep_large_buffers();
  const HostChannel channel;
  const std::span args(argv, static_cast<std::size_t>(argc));
  auto state = start_run(args, channel, system_clock(), test_root);
  if (!state) {
    if (state.error().status == 0) return 0;
    fatal(state.error().message);
  }
  crawl(*state, channel);
}

}  // namespace pellam
