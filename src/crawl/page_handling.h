// SPDX-License-Identifier: Apache-2.0
// Page handling: what is done with a fetched page. Its links that lie inside the corpus go to the
// frontier, and its text makes a document record, as far as the page itself allows.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "records.h"
#include "run.h"

namespace pellam {

inline constexpr std::size_t MIN_TEXT_CHARS = 200;  // Unicode scalar values

// Feeds the page's links that lie inside the corpus to the frontier, resolved against its base
// element's address when it has one, then writes a document record when the page has
// MIN_TEXT_CHARS characters of text. A page whose robots meta tags or X-Robots-Tag lines
// (`robots_tags`) ask for it has no links followed, or gives no document. The error is the
// reason for a skip record: the page asks not to be indexed, too little text, or a document
// record that could not be written.
[[nodiscard]] std::expected<void, std::string> handle_page(RunState& state,
                                                           std::string_view address,
                                                           std::string_view body,
                                                           const HostChannel& channel,
                                                           std::span<const std::string> robots_tags = {});

}  // namespace pellam
