// SPDX-License-Identifier: Apache-2.0
#include "cli.h"

#include <vector>

#include <fmt/format.h>

#include "streams.h"
#include "text.h"

namespace pellam {
namespace {

// Turns the process arguments into one of three outcomes: a loaded configuration to run with, a
// query already answered on the descriptor, or a message for the caller to report. Arguments are
// first collected and checked as UTF-8, then matched by count and position. Whatever matches
// neither accepted form falls through to the usage message.
constexpr std::string_view USAGE = "usage: {} {} [{} --config <file>]";
constexpr std::string_view WRONG_VERSION = "asked for protocol {}; this adapter speaks {}";

}  // namespace

namespace detail {
std::string program_name(std::string_view argv0) {
  // Path components; "." components vanish, as they do when a path is read component-wise.
  std::string_view last;
  std::size_t at = 0;
  while (at <= argv0.size()) {
    std::size_t slash = argv0.find('/', at);
    if (slash == std::string_view::npos) slash = argv0.size();
    const std::string_view piece = argv0.substr(at, slash - at);
    // Empty pieces are skipped, so a trailing slash is harmless: "/usr/bin/tool/" still gives
    // "tool".
    if (!piece.empty() && piece != ".") last = piece;
    at = slash + 1;
  }
  // A path ending in ".." names a directory, so "bin/.." gives the fallback too.
  if (last.empty() || last == "..") return "adapter";
  return lossy_utf8(last);
}
}  // namespace detail

StartOutcome start_adapter(std::span<const char* const> argv, int out) {
  const std::string_view argv0 = argv.empty() || argv[0] == nullptr ? "" : argv[0];
  std::vector<std::string_view> args;
  bool all_text = true;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    args.emplace_back(argv[i]);
    all_text = all_text && is_valid_utf8(args.back());
  }
  const std::string version_text = fmt::format("{}", INTERFACE_VERSION);

  if (all_text && args.size() == 4 && args[0] == INTERFACE_FLAG && args[2] == CONFIG_FLAG) {
    const std::string_view asked = args[1];
    // Only the part before the first dot counts, compared as text: "1" and "1.4" pass, while "2"
    // and "01" are refused.
    if (asked.substr(0, asked.find('.')) != version_text)
      return {StartOutcome::Failed{fmt::format(WRONG_VERSION, asked, version_text)}};
    auto config = load_corpus_config(args[3]);
    if (!config) return {StartOutcome::Failed{std::move(config.error())}};
    return {StartOutcome::Run{std::move(*config)}};
  }
  if (all_text && args.size() == 1 && args[0] == INTERFACE_FLAG) {
    // An answer that cannot be written is a failure: the host sees no answer, and the status
    // says so.
    if (const auto error = write_all(out, version_text + "\n"))
      return {StartOutcome::Failed{os_error_text(error.value())}};
    return {StartOutcome::Answered{}};
  }
  return {StartOutcome::Failed{
      fmt::format(USAGE, detail::program_name(argv0), INTERFACE_FLAG, version_text)}};
}

}  // namespace pellam
