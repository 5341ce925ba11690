#include "main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>

#include <fmt/format.h>

#include "cli.h"

namespace pellam {

void fatal(std::string_view message) {
  fmt::print(stderr, "pellam: {}\n", message);
  std::exit(1);
}

int run_main(int argc, const char* const* argv) {
  // A closed pipe must show up as a write error, not end the process by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto outcome = start_adapter(std::span(argv, static_cast<std::size_t>(argc)));
  if (std::holds_alternative<StartOutcome::Answered>(outcome.value)) return 0;
  if (auto* failed = std::get_if<StartOutcome::Failed>(&outcome.value)) fatal(failed->message);
  fatal("the crawl is not built yet");
}

}  // namespace pellam
