// SPDX-License-Identifier: Apache-2.0
#include "crawl_loop.h"

#include <cerrno>

#include <fmt/format.h>

#include "page_handling.h"
#include "streams.h"
#include "text.h"

namespace pellam {
namespace {

constexpr std::string_view TOO_MANY_REDIRECTS = "{}: it redirects to {}, after {} redirects in a row";
constexpr std::string_view PROGRESS = "pellam: {} read, {} written, {} waiting, {} dropped\n";

}  // namespace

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
  if (auto reported = report(due->address, fetched); !reported) return reported;
  state_.frontier.record_visit(due->address);
  ++read_;
  return mark_progress();
}

std::expected<void, std::string> Crawl::report(std::string_view address, FetchResult& fetched) {
  // The reason this address yields no document, if it yields none.
  std::expected<void, std::string> outcome;
  if (fetched.page) {
    outcome = handle_page(state_, address, *fetched.page, channel_, fetched.robots_tags);
    if (outcome) ++written_;
  } else {
    outcome = std::unexpected(std::move(fetched.page.error()));
  }
  if (outcome) return {};
  if (const auto error = channel_.write_record(Skip{std::string(address), std::move(outcome.error())}))
    return std::unexpected(os_error_text(error.value()));
  return {};
}

std::expected<void, std::string> Crawl::mark_progress() {
  if (read_ % PROGRESS_EVERY == 0) {
    // A progress line that cannot be written is not worth ending the crawl for.
    (void)write_all(log_, fmt::format(PROGRESS, read_, written_, state_.frontier.waiting(),
                                      state_.frontier.dropped()));
    if (const auto error = channel_.write_record(Mark{fmt::format("{}", read_)}))
      return std::unexpected(os_error_text(error.value()));
  }
  return {};
}

void crawl(RunState& state, const HostChannel& channel, Clock& clock, const PassObserver& observe) {
  Crawl loop(state, channel, clock);
  for (;;) {
    if (auto done = loop.step(); !done) fatal(done.error());
    if (observe) observe(state, loop);
  }
}

}  // namespace pellam
