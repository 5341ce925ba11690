// SPDX-License-Identifier: Apache-2.0
#include "records.h"

#include <cmath>

#include <gtest/gtest.h>

#include "host_pipe.h"
#include "text.h"

namespace pellam {
namespace {

// Pins the exact text of the lines an adapter sends its host. A record is built as a plain
// aggregate, render_record turns it into one JSON object ending in a line feed, and the result is
// compared with a literal, so key order and left-out keys count as much as values. Escaping is
// tried through Mark, whose one string field puts the escaped text in a known place. The last test
// sends records through a HostChannel instead and reads them back from the other end.
TEST(Records, HelloOfThisAdapter) {
  const Hello hello{1, "tarvex/web", false, true, AddressSpace::Global,
                    Indexing{Indexing::Mode::Keywords, 15}, "web-1"};
  EXPECT_EQ(render_record(hello),
            "{\"t\":\"hello\",\"interface\":1,\"adapter\":\"tarvex/web\",\"ends\":false,"
            "\"divisible\":true,\"address_space\":\"global\",\"indexing\":{\"mode\":\"keywords\","
            "\"terms\":15},\"catalog_version\":\"web-1\"}\n");
  // A default Indexing renders as "full_text" with no "terms" key, while the Keywords mode above
  // carries its count.
  const Hello other{7, "a", true, false, AddressSpace::PerCorpus, Indexing{}, "v"};
  EXPECT_EQ(render_record(other),
            "{\"t\":\"hello\",\"interface\":7,\"adapter\":\"a\",\"ends\":true,\"divisible\":false,"
            "\"address_space\":\"per-corpus\",\"indexing\":{\"mode\":\"full_text\"},"
            "\"catalog_version\":\"v\"}\n");
}

TEST(Records, EveryOtherKind) {
  EXPECT_EQ(render_record(Skip{"http://a.test/", "http://a.test/: 404"}),
            "{\"t\":\"skip\",\"address\":\"http://a.test/\",\"reason\":\"http://a.test/: 404\"}\n");
  // A reason is one line for the operator who reads it: a line break an address brought in is
  // escaped in the reason, while the address itself stays exact.
  EXPECT_EQ(render_record(Skip{"http://a.test/a\r\nb", "http://a.test/a\r\nb: URL using bad format"}),
            "{\"t\":\"skip\",\"address\":\"http://a.test/a\\r\\nb\",\"reason\":"
            "\"http://a.test/a\\\\r\\\\nb: URL using bad format\"}\n");
  EXPECT_EQ(render_record(Mark{"300"}), "{\"t\":\"mark\",\"cursor\":\"300\"}\n");
  EXPECT_EQ(render_record(Delete{"x"}), "{\"t\":\"delete\",\"address\":\"x\"}\n");
  EXPECT_EQ(render_record(Done{true}), "{\"t\":\"done\",\"complete\":true}\n");
}

TEST(Records, DocLeavesOutWhatIsAbsent) {
  Doc bare{"a", "b", {}, {}, {}, {}, {}};
  EXPECT_EQ(render_record(bare), "{\"t\":\"doc\",\"address\":\"a\",\"text\":\"b\"}\n");
  // A url equal to the address is still written; the two are not folded into one key.
  Doc untitled{"a", "b", {}, {}, {}, "a", {}};
  EXPECT_EQ(render_record(untitled), "{\"t\":\"doc\",\"address\":\"a\",\"text\":\"b\",\"url\":\"a\"}\n");
  Doc full{"a", "b", "T", "2026", "en", "u", {}};
  // Keys of extra come out in byte order, not in order of insertion: z, B, a are written as B, a,
  // z, because 'B' (0x42) sorts before 'a' (0x61).
  full.extra["z"] = 1;
  full.extra["B"] = nlohmann::json::array({true, nullptr});
  // JSON has no NaN, so the value becomes null and its key stays.
  full.extra["a"] = std::nan("");
  EXPECT_EQ(render_record(full),
            "{\"t\":\"doc\",\"address\":\"a\",\"text\":\"b\",\"title\":\"T\",\"published\":\"2026\","
            "\"language\":\"en\",\"url\":\"u\",\"extra\":{\"B\":[true,null],\"a\":null,\"z\":1}}\n");
}

// Only '"', '\' and control characters are escaped; "/", U+007F and non-ASCII stay as they are.
TEST(Records, EscapeTable) {
  // The control-character row needs its explicit length of 4, since a plain literal would end at
  // the NUL. The last row shows that a byte which is not UTF-8 becomes U+FFFD (EF BF BD), which
  // keeps the line valid JSON text.
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb\tc\"d", "a\\nb\\tc\\\"d"},
      {"\\", "\\\\"},
      {"\b\f\r", "\\b\\f\\r"},
      {std::string("\x01\x1f\x1b\x00", 4), "\\u0001\\u001f\\u001b\\u0000"},
      {"caf\u00e9 \u20ac \U0001F600", "caf\u00e9 \u20ac \U0001F600"},
      {"</script>\x7f", "</script>\x7f"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [text, escaped] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(render_record(Mark{text}), "{\"t\":\"mark\",\"cursor\":\"" + escaped + "\"}\n");
  }
}

TEST(HostChannel, WritesWholeLinesAndReportsAClosedPipe) {
  support::HostPipe host;
  const HostChannel channel = host.channel();
  // The result is a std::error_code, so false means the write succeeded.
  EXPECT_FALSE(channel.write_record(Mark{"100"}));
  EXPECT_EQ(host.take(), "{\"t\":\"mark\",\"cursor\":\"100\"}\n");
  // With no reader left, a pipe write raises SIGPIPE besides failing with EPIPE, so the checks
  // below are reached only where that signal does not end the process.
  host.close_reader();
  const std::error_code error = channel.write_record(Mark{"200"});
  EXPECT_EQ(error.value(), EPIPE);
  EXPECT_EQ(os_error_text(error.value()), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace pellam
