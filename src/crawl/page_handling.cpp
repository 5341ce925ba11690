// SPDX-License-Identifier: Apache-2.0
#include "page_handling.h"

#include <fmt/format.h>

#include "page.h"
#include "resolve.h"
#include "robots_directives.h"
#include "text.h"

namespace pellam {
namespace {

constexpr std::string_view TOO_LITTLE_TEXT = "{} characters of text";
constexpr std::string_view NOT_TO_BE_INDEXED = "{}: the page asks not to be indexed";

}  // namespace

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

}  // namespace pellam
