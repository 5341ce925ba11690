// SPDX-License-Identifier: Apache-2.0
#include "config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "process.h"

namespace pellam {
namespace {

using support::TempDir;

// Writes small TOML files into a temporary directory, loads them with load_corpus_config and
// checks either the exact error text or the values kept. The tests go from the file itself,
// through limits and syntax the loader refuses, to the typed lookups string_list and
// required_string on a loaded configuration. This helper serves the failing cases: it records a
// test failure if the load succeeds, and returns an empty string then, since there is no error to
// read.
std::string load_error(const std::string& path) {
  auto config = load_corpus_config(path);
  EXPECT_FALSE(config.has_value());
  return config ? "" : config.error();
}

// The file itself: system errors carry their number, bad bytes never reach the TOML reader.
TEST(LoadCorpusConfig, FileErrorsNameThePath) {
  TempDir dir;
  EXPECT_EQ(load_error(dir.path() + "/missing.toml"),
            dir.path() + "/missing.toml: No such file or directory (os error 2)");
  // A directory gets the system's own error, not the "is not a regular file" message that a FIFO
  // or device gets.
  EXPECT_EQ(load_error(dir.path()), dir.path() + ": Is a directory (os error 21)");
  // In UTF-8 the byte E9 opens a three-byte sequence, but a quotation mark follows it, so the text
  // is invalid.
  const auto latin1 = dir.write("latin1.toml", "corpus = \"caf\xE9\"\n");
  EXPECT_EQ(load_error(latin1), latin1 + ": stream did not contain valid UTF-8");
  // Root can read a file whatever its mode, so this case would fail when the tests run as root.
  if (::geteuid() != 0) {
    const auto locked = dir.write("locked.toml", "corpus = \"x\"\n");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(load_error(locked), locked + ": Permission denied (os error 13)");
  }
}

// Only a regular file is read, after symbolic links: a FIFO would wait for a writer and a device
// could be endless.
TEST(LoadCorpusConfig, OnlyARegularFileIsRead) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_error(fifo), fifo + " is not a regular file");
  EXPECT_EQ(load_error("/dev/zero"), "/dev/zero is not a regular file");
  // The link is judged by its target, so a link to a regular file loads like the file.
  const auto target = dir.write("real.toml", "corpus = \"web\"\n");
  const std::string link = dir.path() + "/link.toml";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const auto config = load_corpus_config(link);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->corpus, "web");
}

// Keys nested deeper than the TOML reader's own limit would overflow its stack; they are refused
// before it sees them. Dots elsewhere (numbers, strings, comments) are not keys.
TEST(LoadCorpusConfig, KeysNestedTooDeepAreRefused) {
  // Joins n pieces with n - 1 dots: chain(3, "a") is "a.a.a", a key three levels deep.
  auto chain = [](std::size_t n, const std::string& piece, const std::string& dot = ".") {
    std::string key = piece;
    for (std::size_t i = 1; i < n; ++i) key += dot + piece;
    return key;
  };
  // 256 levels pass and 257 fail. The refused keys cover plain keys, table headers, arrays of
  // tables, quoted parts with spaces around the dots, and inline tables. The accepted bodies from
  // the array of numbers on hold far more than 256 dots, none of them joining keys.
  const std::pair<std::string, bool> cases[] = {
      {chain(256, "a") + " = 1", true},
      {"[" + chain(256, "a") + "]", true},
      {chain(257, "a") + " = 1", false},
      {chain(100000, "a") + " = 1", false},
      {"[" + chain(100000, "a") + "]", false},
      {"[[" + chain(300, "a") + "]]", false},
      {chain(300, "\"q.q\"", " . ") + " = 1", false},
      {"v = { " + chain(300, "b") + " = 1 }", false},
      {"v = [" + chain(2000, "1.5", ", ") + "]", true},
      {"v = \"" + chain(2000, "x") + "\"", true},
      {"v = \"\"\"\n" + chain(2000, "x") + "\n\"\"\"", true},
      {"v = '''" + chain(2000, "x") + "'''", true},
      {"# " + chain(2000, "x") + "\nv = 1", true},
  };
  TempDir dir;
  for (const auto& [body, accepted] : cases) {
    // Cut to 60 characters, since the longest key here is 199,999 characters.
    SCOPED_TRACE(body.substr(0, 60));
    const auto path = dir.write("c.toml", "corpus = \"x\"\n" + body + "\n");
    const auto config = load_corpus_config(path);
    if (accepted) EXPECT_TRUE(config) << config.error();
    else EXPECT_EQ(load_error(path), path + ": a key nested more than 256 levels deep");
  }
}

TEST(LoadCorpusConfig, MalformedTomlIsOneLineAfterThePath) {
  TempDir dir;
  const auto path = dir.write("bad.toml", "corpus = \"x\"\nseeds = [\n");
  const std::string message = load_error(path);
  // The parser's wording is left open: the test asks for the path, a colon and space, then at
  // least one more character, all on one line.
  EXPECT_TRUE(message.starts_with(path + ": ")) << message;
  EXPECT_GT(message.size(), path.size() + 2);
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST(LoadCorpusConfig, CorpusMustBeAString) {
  TempDir dir;
  // Absent, of the wrong type, or spelled with a capital all give the same message, since keys are
  // case-sensitive.
  for (const char* body : {"seeds = []\n", "corpus = 3\n", "Corpus = \"x\"\n"}) {
    SCOPED_TRACE(body);
    const auto path = dir.write("c.toml", body);
    EXPECT_EQ(load_error(path), path + ": no `corpus`");
  }
}

TEST(LoadCorpusConfig, CursorIsKeptOnlyAsAString) {
  TempDir dir;
  auto with_string = load_corpus_config(dir.write("a.toml", "corpus = \"web\"\ncursor = \"7\"\n"));
  ASSERT_TRUE(with_string);
  EXPECT_EQ(with_string->corpus, "web");
  EXPECT_EQ(with_string->cursor, "7");
  // Both keys have fields of their own and are taken out of the settings.
  EXPECT_FALSE(with_string->settings.contains("corpus"));
  EXPECT_FALSE(with_string->settings.contains("cursor"));

  auto with_integer = load_corpus_config(dir.write("b.toml", "corpus = \"web\"\ncursor = 7\n"));
  ASSERT_TRUE(with_integer);
  // A cursor of another type is dropped without an error, and is still taken out of the settings.
  EXPECT_EQ(with_integer->cursor, std::nullopt);
  EXPECT_FALSE(with_integer->settings.contains("cursor"));
}

// Puts the required corpus line before `body`, so a test states only the keys it is about. If
// loading fails, the test is marked failed and an empty configuration is returned, so the caller
// can go on.
CorpusConfig config_of(const std::string& body) {
  TempDir dir;
  auto config = load_corpus_config(dir.write("c.toml", "corpus = \"web\"\n" + body));
  EXPECT_TRUE(config) << (config ? "" : config.error());
  return config ? std::move(*config) : CorpusConfig{};
}

// string_list: absent or empty is the empty list; the first bad element names itself.
TEST(StringList, Cases) {
  struct Case {
    const char* body;
    std::vector<std::string> list;
    const char* message;
  };
  // A null message means the list must be read. "Seeds" counts as absent because of its capital,
  // and of 3 and true only the first, 3, is named.
  const Case cases[] = {
      {"", {}, nullptr},
      {"seeds = []", {}, nullptr},
      {"Seeds = [\"x\"]", {}, nullptr},
      {"seeds = [\"a\", \"b\"]\nother = 1", {"a", "b"}, nullptr},
      {"seeds = \"http://a.test/\"", {}, "`seeds` is \"http://a.test/\", and is a list of strings"},
      {"seeds = \"caf\u00e9\"", {}, "`seeds` is \"caf\u00e9\", and is a list of strings"},
      {"seeds = 12", {}, "`seeds` is 12, and is a list of strings"},
      {"seeds = [\"a\", 3, true]", {}, "`seeds` holds 3, and holds strings"},
      {"seeds = [[\"a\"]]", {}, "`seeds` holds [ \"a\" ], and holds strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto config = config_of(std::string(c.body) + "\n");
    const auto list = config.string_list("seeds");
    if (c.message) {
      // The assertion has to stop the test here, because error() may be called only when there is
      // no value.
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error(), c.message);
    } else {
      ASSERT_TRUE(list) << list.error();
      EXPECT_EQ(*list, c.list);
    }
  }
}

TEST(RequiredString, MissingAndWrongTypeShareOneMessage) {
  EXPECT_EQ(config_of("user_agent = \"bot/1 (+https://x.test)\"\n").required_string("user_agent"),
            "bot/1 (+https://x.test)");
  // Each body loads without trouble; only asking for the key fails, and the message does not tell
  // a missing key from one of the wrong type.
  for (const char* body : {"", "user_agent = [\"bot\"]\n", "user_agent = 1\n"}) {
    SCOPED_TRACE(body);
    const auto value = config_of(body).required_string("user_agent");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), "this corpus needs a `user_agent`");
  }
}

}  // namespace
}  // namespace pellam
