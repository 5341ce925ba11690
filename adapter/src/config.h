// SPDX-License-Identifier: Apache-2.0
// The corpus configuration: the TOML file the host names on the command line, read once at
// start-up. `corpus` is required, `cursor` kept when it is a string, everything else is settings
// read through two typed lookups whose messages the host's operators see.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace pellam {

struct CorpusConfig {
  std::string corpus;
  std::optional<std::string> cursor;
  toml::table settings;  // every other top-level entry, unchanged

  // The strings of the array `key`, copied in file order; the empty list when the key is absent.
  // A value that is not an array, or an element that is not a string, gives its message.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> string_list(
      std::string_view key) const;

  // The string `key`; a view into this configuration, valid while it lives. A missing key and a
  // value of another type give the same message.
  [[nodiscard]] std::expected<std::string_view, std::string> required_string(
      std::string_view key) const;
};

// Reads and checks the configuration file at `path` (taken as given; relative to the working
// directory). Every failure is a message that begins with the path.
[[nodiscard]] std::expected<CorpusConfig, std::string> load_corpus_config(std::string_view path);

namespace detail {
// A TOML value as TOML writes it: strings in double quotes, integers as their digits.
std::string toml_notation(const toml::node& value);
}  // namespace detail

}  // namespace pellam
