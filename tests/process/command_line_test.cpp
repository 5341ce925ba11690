// SPDX-License-Identifier: Apache-2.0
// The command line as the host sees it: the built binary, its status and its exact output.
#include <gtest/gtest.h>

#include "process.h"

namespace pellam {
namespace {

using namespace std::chrono_literals;
using support::run;
using support::TempDir;

// Starts the built binary with various arguments and compares its exit status, standard output and
// standard error exactly. The flag alone prints the protocol number and succeeds. With a protocol
// and a config file, the arguments' shape is checked first, then the protocol, then the file, and
// the first failure gives the single line reported.
TEST(CommandLine, InterfaceQueryAnswersOne) {
  const auto result = run({PELLAM_BINARY, "--tarvex-interface"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "1\n");
  EXPECT_EQ(result.err, "");
}

// A closed standard output or error ends the process with status 1, never by a signal. The
// interface query's answer that cannot be written is reported as a failure.
TEST(CommandLine, ClosedStreamsEndWithStatusOne) {
  const auto unanswered = run({PELLAM_BINARY, "--tarvex-interface"}, 20s, {.out = false});
  EXPECT_EQ(unanswered.status, 1);
  EXPECT_EQ(unanswered.err, "pellam: Bad file descriptor (os error 9)\n");
  // With standard error closed the message has nowhere to go, so only the status can be checked.
  const auto unreported = run({PELLAM_BINARY, "--tarvex-interface", "1", "--config", "/nonexistent"},
                              20s, {.err = false});
  EXPECT_EQ(unreported.status, 1);
}

TEST(CommandLine, FailuresAreOnePrefixedLineAndStatusOne) {
  TempDir dir;
  const std::string usage = "pellam: usage: pellam --tarvex-interface [1 --config <file>]\n";
  // 0xE9 followed by a quote is not valid UTF-8, so reading fails before any parsing.
  const auto latin1 = dir.write("latin1.toml", "corpus = \"\xe9\"\n");
  const auto bad = dir.write("bad.toml", "corpus = \n");
  const auto no_corpus = dir.write("none.toml", "seeds = []\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The order of checks shows in the rows that name a missing file: protocol 10 and the empty one
  // are refused without mentioning it, while protocol 1 gets as far as opening it. "1.2" is
  // accepted too, since its error is about the directory.
  const Case cases[] = {
      {{}, usage},
      {{"--tarvex-interface", "1"}, usage},
      {{"--tarvex-interface", "1", "--config"}, usage},
      {{"--tarvex-interface", "1", "--config", "f", "x"}, usage},
      {{"--config", "f", "--tarvex-interface", "1"}, usage},
      {{"--TARVEX-INTERFACE"}, usage},
      {{"--tarvex-interface", "\xff", "--config", "f"}, usage},
      {{"--tarvex-interface", "10", "--config", "/nonexistent"},
       "pellam: asked for protocol 10; this adapter speaks 1\n"},
      {{"--tarvex-interface", "", "--config", "/nonexistent"},
       "pellam: asked for protocol ; this adapter speaks 1\n"},
      {{"--tarvex-interface", "1", "--config", "/nonexistent"},
       "pellam: /nonexistent: No such file or directory (os error 2)\n"},
      {{"--tarvex-interface", "1.2", "--config", dir.path()},
       "pellam: " + dir.path() + ": Is a directory (os error 21)\n"},
      {{"--tarvex-interface", "1", "--config", latin1},
       "pellam: " + latin1 + ": stream did not contain valid UTF-8\n"},
      {{"--tarvex-interface", "1", "--config", no_corpus},
       "pellam: " + no_corpus + ": no `corpus`\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{PELLAM_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.err);
    const auto result = run(argv);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  const auto malformed = run({PELLAM_BINARY, "--tarvex-interface", "1", "--config", bad});
  EXPECT_EQ(malformed.status, 1);
  // Only the prefix and the single newline are fixed here, so the parser's wording may change, but
  // it must stay on one line.
  EXPECT_TRUE(malformed.err.starts_with("pellam: " + bad + ": ")) << malformed.err;
  EXPECT_EQ(std::count(malformed.err.begin(), malformed.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace pellam
