// SPDX-License-Identifier: Apache-2.0
#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fmt/format.h>

#include "allocator.h"
#include "cli.h"
#include "crawl_loop.h"
#include "streams.h"
#include "text.h"

namespace pellam {
namespace {

constexpr std::string_view NO_SEEDS =
    "this corpus needs a `seeds` naming at least one page to start from";
constexpr std::string_view BAD_SEED = "the seed {} is not an http or https address";
constexpr std::string_view OUTSIDE_SEED = "the seed {} is outside this corpus's own `allow`";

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

void fatal(std::string_view message) {
  // Unwritable or not, the message ends the run with status 1. It is one line, whatever a
  // configuration value put into it.
  (void)write_all(2, fmt::format("pellam: {}\n", escape_line_breaks(message)));
  std::exit(1);
}

int run_main(int argc, const char* const* argv, std::string_view test_root, const PassObserver& observe) {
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
  crawl(**started, channel, system_clock(), observe);
}

}  // namespace pellam
