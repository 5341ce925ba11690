// SPDX-License-Identifier: Apache-2.0
// Start-up: the command-line contract every adapter shares with the tarvex host. Either the
// interface query ("which protocol do you speak?") or a run with a protocol version and a
// configuration file; anything else is a usage failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config.h"

namespace pellam {

inline constexpr std::uint32_t INTERFACE_VERSION = 1;
inline constexpr std::string_view INTERFACE_FLAG = "--tarvex-interface";
inline constexpr std::string_view CONFIG_FLAG = "--config";

struct StartOutcome {
  struct Run {
    CorpusConfig config;
  };
  struct Answered {};
  struct Failed {
    std::string message;  // without prefix or line end
  };
  std::variant<Run, Answered, Failed> value;
};

// Looks at the process arguments (`argv[0]` is the program) and answers the interface query on
// the descriptor `out`, loads the configuration of a run, or fails with a message. Writes to
// `out` only for the interface query (an answer that cannot be written fails with the system's
// error text) and never writes to standard error: reporting is the caller's business.
// The version is checked before the configuration file is touched.
// Arguments that are not valid UTF-8 are refused with the usage message.
[[nodiscard]] StartOutcome start_adapter(std::span<const char* const> argv, int out = 1);

namespace detail {
// The last component of `argv0` read as a path; "adapter" when it names no file.
std::string program_name(std::string_view argv0);
}  // namespace detail

}  // namespace pellam
