#include "config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "process.h"

namespace pellam {
namespace {

using testing::TempDir;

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
  EXPECT_EQ(load_error(dir.path()), dir.path() + ": Is a directory (os error 21)");
  const auto latin1 = dir.write("latin1.toml", "corpus = \"caf\xE9\"\n");
  EXPECT_EQ(load_error(latin1), latin1 + ": stream did not contain valid UTF-8");
  if (::geteuid() != 0) {
    const auto locked = dir.write("locked.toml", "corpus = \"x\"\n");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(load_error(locked), locked + ": Permission denied (os error 13)");
  }
}

TEST(LoadCorpusConfig, MalformedTomlIsOneLineAfterThePath) {
  TempDir dir;
  const auto path = dir.write("bad.toml", "corpus = \"x\"\nseeds = [\n");
  const std::string message = load_error(path);
  EXPECT_TRUE(message.starts_with(path + ": ")) << message;
  EXPECT_GT(message.size(), path.size() + 2);
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST(LoadCorpusConfig, CorpusMustBeAString) {
  TempDir dir;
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
  EXPECT_FALSE(with_string->settings.contains("corpus"));
  EXPECT_FALSE(with_string->settings.contains("cursor"));

  auto with_integer = load_corpus_config(dir.write("b.toml", "corpus = \"web\"\ncursor = 7\n"));
  ASSERT_TRUE(with_integer);
  EXPECT_EQ(with_integer->cursor, std::nullopt);
  EXPECT_FALSE(with_integer->settings.contains("cursor"));
}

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
  for (const char* body : {"", "user_agent = [\"bot\"]\n", "user_agent = 1\n"}) {
    SCOPED_TRACE(body);
    const auto value = config_of(body).required_string("user_agent");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), "this corpus needs a `user_agent`");
  }
}

}  // namespace
}  // namespace pellam
