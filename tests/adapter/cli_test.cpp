// SPDX-License-Identifier: Apache-2.0
#include "cli.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "process.h"

namespace pellam {
namespace {

// Checks how start_adapter turns an argument list into a run or a one-line failure, and how the
// program's name is cut from argv[0]. The failure tests go through this helper, which records a
// test failure and returns an empty string when the outcome is of another kind, so the caller's
// comparison still runs.
std::string failure_of(std::vector<const char*> argv) {
  const auto outcome = start_adapter(argv, -1);
  const auto* failed = std::get_if<StartOutcome::Failed>(&outcome.value);
  EXPECT_NE(failed, nullptr);
  return failed ? failed->message : "";
}

TEST(ProgramName, LastComponentOrAdapter) {
  // Trailing slashes and a final "." are skipped, so "x/." gives "x", while a final ".." names
  // nothing and falls back to "adapter".
  const std::pair<const char*, const char*> cases[] = {
      {"./pellam", "pellam"}, {"/usr/local/bin/pellam", "pellam"}, {"pellam", "pellam"},
      {"bin/pellam/", "pellam"}, {"", "adapter"}, {"/", "adapter"}, {"a/..", "adapter"},
      {".", "adapter"}, {"x/.", "x"}};
  for (const auto& [argv0, name] : cases) {
    SCOPED_TRACE(argv0);
    EXPECT_EQ(detail::program_name(argv0), name);
  }
}

TEST(StartAdapter, VersionIsCheckedBeforeTheFile) {
  const char* missing = "/nonexistent/pellam.toml";
  // The part before the first dot must be exactly "1", so "01" and ".1" fail. The file is missing
  // too, yet the version is what gets reported.
  for (const char* version : {"2", "10", "01", "1a", ".1", "", "2.0"}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(failure_of({"pellam", "--tarvex-interface", version, "--config", missing}),
              fmt::format("asked for protocol {}; this adapter speaks 1", version));
  }
  // Later parts of the version are not compared: these pass, and the missing file becomes the
  // error.
  for (const char* version : {"1", "1.0", "1.7.3"}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(failure_of({"pellam", "--tarvex-interface", version, "--config", missing}),
              "/nonexistent/pellam.toml: No such file or directory (os error 2)");
  }
}

TEST(StartAdapter, RunShapeLoadsTheConfiguration) {
  support::TempDir dir;
  const auto path = dir.write("c.toml", "corpus = \"web\"\n");
  const auto outcome =
      start_adapter(std::vector<const char*>{"p", "--tarvex-interface", "1", "--config", path.c_str()});
  const auto* run = std::get_if<StartOutcome::Run>(&outcome.value);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->config.corpus, "web");
}

TEST(StartAdapter, EveryOtherShapeIsUsage) {
  const std::string usage = "usage: pellam --tarvex-interface [1 --config <file>]";
  // Order, spelling, case and count must all match. Where "f" is given, usage comes back and not a
  // file error, so the shape is judged before the file is opened.
  const std::vector<std::vector<const char*>> shapes = {
      {"./pellam"},
      {"./pellam", "--tarvex-interface", "1"},
      {"./pellam", "--tarvex-interface", "1", "--config"},
      {"./pellam", "--tarvex-interface", "1", "--config", "f", "extra"},
      {"./pellam", "--config", "f", "--tarvex-interface", "1"},
      {"./pellam", "--TARVEX-INTERFACE"},
      {"./pellam", "--tarvex-interface", "1", "--conf", "f"},
      {"./pellam", "--tarvex-interface\xff"},
  };
  for (const auto& argv : shapes) {
    SCOPED_TRACE(argv.size());
    EXPECT_EQ(failure_of(argv), usage);
  }
  // With an empty argv[0] the usage line takes the fallback name.
  EXPECT_EQ(failure_of({"", "x"}), "usage: adapter --tarvex-interface [1 --config <file>]");
}

}  // namespace
}  // namespace pellam
