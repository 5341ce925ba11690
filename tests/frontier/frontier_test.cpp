// SPDX-License-Identifier: Apache-2.0
#include "frontier.h"

#include <array>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "links.h"
#include "plain_frontier.h"
#include "url.h"

namespace pellam {
namespace {

using namespace std::chrono_literals;
using support::FakeClock;

std::optional<Instant> never(std::uint32_t) { return std::nullopt; }

TEST(Frontier, NewIsEmpty) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  EXPECT_EQ(frontier.next_due(never), std::nullopt);
  EXPECT_EQ(frontier.waiting(), 0u);
  EXPECT_EQ(frontier.dropped(), 0u);
}

TEST(Frontier, PushesOnceAndHandsOutInOrder) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  EXPECT_TRUE(frontier.push("a.test", "http://a.test/1"));
  EXPECT_TRUE(frontier.push("a.test", "http://a.test/2"));
  EXPECT_FALSE(frontier.push("a.test", "http://a.test/1"));
  EXPECT_FALSE(frontier.push("other.test", "http://a.test/2"));
  EXPECT_EQ(frontier.waiting(), 2u);
  EXPECT_EQ(frontier.dropped(), 0u);
  EXPECT_EQ(frontier.next_due(never)->address, "http://a.test/1");
  EXPECT_EQ(frontier.next_due(never)->address, "http://a.test/2");
  EXPECT_EQ(frontier.next_due(never), std::nullopt);
  EXPECT_FALSE(frontier.push("a.test", "http://a.test/1"));  // seen forever
  EXPECT_TRUE(frontier.seen("http://a.test/1"));
  EXPECT_FALSE(frontier.seen("http://a.test/3"));
  const std::string long_address = "http://a.test/" + std::string(300, 'x');
  EXPECT_FALSE(frontier.seen(long_address));
  EXPECT_TRUE(frontier.push("a.test", long_address));
  EXPECT_TRUE(frontier.seen(long_address));
  EXPECT_FALSE(frontier.push("a.test", long_address));
  EXPECT_FALSE(frontier.seen(long_address + "y"));
}

TEST(Frontier, EarliestPermittedHostGoesFirst) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  const Instant now = clock.monotonic;
  std::map<std::string, Instant, std::less<>> permitted;
  auto lookup = [&](std::string_view host) -> std::optional<Instant> {
    auto it = permitted.find(host);
    if (it == permitted.end()) return std::nullopt;
    return it->second;
  };
  frontier.push("b.test", "http://b.test/");
  frontier.push("a.test", "http://a.test/");
  permitted["a.test"] = now - 5s;  // passed: goes before a never-fetched host
  auto due = frontier.next_due(support::by_key(frontier, lookup));
  EXPECT_EQ(due->address, "http://a.test/");
  EXPECT_EQ(due->wait, 0ns);

  permitted["a.test"] = now + 3s;  // its fetch moved its instant
  permitted["c.test"] = now + 1s;
  frontier.push("a.test", "http://a.test/2");
  frontier.push("c.test", "http://c.test/");
  EXPECT_EQ(frontier.next_due(support::by_key(frontier, lookup))->address, "http://b.test/");  // never fetched: now
  permitted["b.test"] = now + 5s;
  due = frontier.next_due(support::by_key(frontier, lookup));
  EXPECT_EQ(due->address, "http://c.test/");
  EXPECT_EQ(due->wait, 1s);
  due = frontier.next_due(support::by_key(frontier, lookup));
  EXPECT_EQ(due->address, "http://a.test/2");
  EXPECT_EQ(due->wait, 3s);
}

// Equal instants: the host that has been waiting longest goes first, a host without an instant
// counting as now.
TEST(Frontier, EqualInstantsGoToTheLongestWaiting) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  std::map<std::string, Instant, std::less<>> permitted{{"b.test", clock.monotonic},
                                                        {"c.test", clock.monotonic}};
  auto lookup = [&](std::string_view host) -> std::optional<Instant> {
    auto it = permitted.find(host);
    return it == permitted.end() ? std::nullopt : std::optional(it->second);
  };
  frontier.push("b.test", "http://b.test/");
  frontier.push("a.test", "http://a.test/");
  frontier.push("c.test", "http://c.test/");
  for (const char* expected : {"http://b.test/", "http://a.test/", "http://c.test/"})
    EXPECT_EQ(frontier.next_due(support::by_key(frontier, lookup))->address, expected);
}

TEST(Frontier, PortsAreSeparateHosts) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  frontier.push("h.test", "http://h.test/");
  frontier.push("h.test:8080", "http://h.test:8080/");
  auto lookup = [&](std::string_view host) -> std::optional<Instant> {
    return host == "h.test" ? clock.monotonic + 10s : clock.monotonic + 2s;
  };
  EXPECT_EQ(frontier.next_due(support::by_key(frontier, lookup))->address, "http://h.test:8080/");
}

// An address is handed out with its host's id in the run's host table, and, when it was kept as
// host and rest, with where its parts begin, so that nothing after needs to split it; one kept
// whole comes without them. An address pushed in normal form is one address with the same text
// pushed otherwise.
TEST(Frontier, HandsOutAnAddressWithItsHostAndParts) {
  FakeClock clock;
  auto hosts = std::make_shared<HostTable>();
  Frontier frontier(hosts, clock);
  const std::string normal = "https://h.test:8080/a/b?c=d";
  ASSERT_TRUE(frontier.push(*normal_view(normal)));
  EXPECT_FALSE(frontier.push("h.test:8080", normal));
  ASSERT_TRUE(frontier.push("h.test", "http://h.test/x#part"));  // not a normal form: kept whole
  auto due = frontier.next_due(never);
  ASSERT_EQ(due->address, normal);
  EXPECT_EQ(due->host, hosts->find("h.test:8080"));
  ASSERT_TRUE(due->view());
  EXPECT_EQ(due->view()->scheme(), "https");
  EXPECT_EQ(due->view()->host(), "h.test:8080");
  EXPECT_EQ(due->view()->rest(), "/a/b?c=d");
  due = frontier.next_due(never);
  ASSERT_EQ(due->address, "http://h.test/x#part");
  EXPECT_EQ(due->host, hosts->find("h.test"));
  EXPECT_FALSE(due->view());
}

TEST(Frontier, HostLimitRefusesAndCounts) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  for (std::size_t i = 0; i < HOST_QUEUE_LIMIT; ++i)
    ASSERT_TRUE(frontier.push("a.test", fmt::format("http://a.test/{}", i)));
  EXPECT_FALSE(frontier.push("a.test", "http://a.test/extra"));
  EXPECT_EQ(frontier.dropped(), 1u);
  EXPECT_TRUE(frontier.push("b.test", "http://b.test/"));
  ASSERT_EQ(frontier.next_due(never)->address, "http://a.test/0");
  EXPECT_TRUE(frontier.push("a.test", "http://a.test/extra"));  // not seen: room again
  EXPECT_EQ(frontier.dropped(), 1u);
}

// A full frontier refuses every new address and keeps nothing of it: links to ever new hosts,
// long host names among them, leave its memory as it was.
TEST(Frontier, TotalLimitRefusesEveryNewAddressAndKeepsNothingOfIt) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  for (std::uint64_t i = 0; i < FRONTIER_LIMIT; ++i)
    ASSERT_TRUE(frontier.push(fmt::format("h{}.test", i % 100), fmt::format("http://h{}.test/{}", i % 100, i)));
  EXPECT_EQ(frontier.waiting(), FRONTIER_LIMIT);
  const Frontier::Footprint full = frontier.footprint();
  EXPECT_FALSE(frontier.push("h1.test", "http://h1.test/new"));
  for (int i = 0; i < 20000; ++i) {
    const std::string host = fmt::format("new{}.{}.test", i, std::string(i % 100 == 0 ? 8000 : 20, 'n'));
    ASSERT_FALSE(frontier.push(host, fmt::format("http://{}/", host)));
  }
  EXPECT_EQ(frontier.dropped(), 20001u);
  EXPECT_EQ(frontier.footprint().hosts, full.hosts);
  EXPECT_EQ(frontier.footprint().total(), full.total());
  // Room again: a new host is kept as any other.
  ASSERT_TRUE(frontier.next_due(never));
  EXPECT_TRUE(frontier.push("new0.test", "http://new0.test/"));
  EXPECT_GT(frontier.footprint().hosts, full.hosts);
}

// Addresses written so that an unkeyed hash files them all in one place: their lookups would each
// walk past all the others. Under the frontier's keyed hash they spread as any others do.
TEST(Frontier, AddressesChosenToCollideDoNotCluster) {
  // Every address whose std::hash begins with 12 zero bits: a table of fewer than 4,096 places
  // files each of them at its first place.
  const std::hash<std::string_view> unkeyed;
  std::vector<std::string> chosen;
  for (std::uint64_t n = 0; chosen.size() < 1000; ++n) {
    std::string address = fmt::format("http://a.test/{:x}", n);
    if (unkeyed(address) >> 52 == 0) chosen.push_back(std::move(address));
  }
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  IdTable plain;  // the same addresses under the unkeyed hash, for the contrast
  std::size_t keyed_run = 0, unkeyed_run = 0;
  for (std::uint32_t id = 0; id < chosen.size(); ++id) {
    keyed_run += frontier.seen_run(chosen[id]);
    unkeyed_run += plain.run_from(unkeyed(chosen[id]));
    ASSERT_TRUE(frontier.push("a.test", chosen[id]));
    plain.insert(id, unkeyed(chosen[id]), [&](const auto& place) {
      for (std::uint32_t old = 0; old < id; ++old) place(old, unkeyed(chosen[old]));
    });
  }
  // Clustered, the k-th address passes k others: about 500 on average. Spread, at the table's
  // load of 0.8 to 0.9, about 20 (at most 46 in 300 runs with keys of their own).
  EXPECT_GT(unkeyed_run / chosen.size(), 400u);
  EXPECT_LT(keyed_run / chosen.size(), 100u);
  for (const std::string& address : chosen) EXPECT_TRUE(frontier.seen(address));
}

// The weekly revisit: only when nothing waits, strictly from the front, age 604800 s included.
TEST(Frontier, RevisitAfterAWeekWhenNothingWaits) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  frontier.push("a.test", "http://a.test/old");
  auto due = frontier.next_due(never);
  frontier.record_visit(due->address);
  clock.advance(10s);
  frontier.push("a.test", "http://a.test/new");
  frontier.record_visit(frontier.next_due(never)->address);

  clock.advance(REVISIT_AGE - 10s - 1ns);
  EXPECT_EQ(frontier.next_due(never), std::nullopt);
  clock.advance(1ns);  // exactly a week since the first visit
  frontier.push("b.test", "http://b.test/");
  EXPECT_EQ(frontier.next_due(never)->address, "http://b.test/");  // waiting: no refill
  due = frontier.next_due(never);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->address, "http://a.test/old");
  EXPECT_EQ(frontier.next_due(never), std::nullopt);  // the newer one is not a week old yet
  clock.advance(10s);
  EXPECT_EQ(frontier.next_due(never)->address, "http://a.test/new");
  EXPECT_EQ(frontier.dropped(), 0u);
}

TEST(Frontier, RevisitStopsAtTheFirstNewerRecord) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  frontier.record_visit("http://a.test/late");
  clock.wall -= 100s;  // the wall clock stepped back: an older record stands behind a newer one
  frontier.record_visit("http://a.test/early");
  clock.wall += REVISIT_AGE;
  EXPECT_EQ(frontier.next_due(never), std::nullopt);
  clock.wall += 100s;
  EXPECT_EQ(frontier.next_due(never)->address, "http://a.test/late");
  EXPECT_EQ(frontier.next_due(never)->address, "http://a.test/early");
}

TEST(Frontier, RefillIgnoresTheTotalLimitAndDropsNothing) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  for (int i = 0; i < 300; ++i) frontier.record_visit(fmt::format("http://h{}.test/", i));
  frontier.record_visit("not an address");
  clock.advance(REVISIT_AGE);
  int handed = 0;
  while (frontier.next_due(never)) ++handed;
  EXPECT_EQ(handed, 300);
  EXPECT_EQ(frontier.dropped(), 0u);
}

// Random pushes, hand-outs, addresses put back, politeness changes and clock steps (some of a
// week and more, some of the wall clock backwards): the ordered frontier makes every choice the
// plain scan makes. The host handed out last moves its instant anywhere; any other host that has
// one only later, as a redirect's hop into it does.
TEST(Frontier, AgreesWithAPlainScan) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    FakeClock fast_clock, plain_clock;
    Frontier frontier(std::make_shared<HostTable>(), fast_clock);
    support::PlainFrontier plain(plain_clock);
    std::map<std::string, Instant, std::less<>> permitted;
    auto lookup = [&](std::string_view host) -> std::optional<Instant> {
      auto it = permitted.find(host);
      return it == permitted.end() ? std::nullopt : std::optional(it->second);
    };
    std::optional<std::string> last_host;
    // Past the number of addresses at which the store learns its symbols.
    for (int step = 0; step < 16000; ++step) {
      const unsigned what = below(100);
      if (what < 45) {
        const std::string host = fmt::format("h{}.test{}", below(12), below(4) == 0 ? ":8080" : "");
        const std::string address = fmt::format("http://{}/{}", host, below(1500));
        ASSERT_EQ(frontier.seen(address), plain.seen(address)) << address;
        ASSERT_EQ(frontier.push(host, address), plain.push(host, address)) << address;
      } else if (what < 85) {
        const auto due = frontier.next_due(support::by_key(frontier, lookup));
        const auto expected = plain.next_due(lookup);
        ASSERT_EQ(due.has_value(), expected.has_value()) << step;
        if (!due) continue;
        ASSERT_EQ(due->address, expected->address) << step;
        ASSERT_EQ(due->wait, expected->wait) << step;
        last_host = split_url(due->address)->host;
        if (below(20) == 0) {  // not fetched: it waits for its host's next turn
          frontier.put_back();
          plain.put_back(*last_host, expected->address);
          permitted[*last_host] = fast_clock.monotonic + std::chrono::milliseconds(below(5000));
          continue;
        }
        if (below(10) != 0) {  // the crawl records every visit; once in a while a stranger too
          frontier.record_visit(due->address);
          plain.record_visit(due->address);
        } else {
          frontier.record_visit("not an address");
          plain.record_visit("not an address");
        }
        // Its fetch moves the host's instant, now or a little later or not at all; a redirect's
        // hop may move another's, later.
        if (below(3) != 0)
          permitted[*last_host] = fast_clock.monotonic + std::chrono::milliseconds(below(5000)) - 1s;
        if (const auto other = permitted.find(fmt::format("h{}.test", below(12)));
            below(4) == 0 && other != permitted.end())
          other->second = std::max(other->second, fast_clock.monotonic) + std::chrono::milliseconds(below(3000));
      } else if (what < 97) {
        const auto step_by = std::chrono::milliseconds(below(4000));
        fast_clock.advance(step_by);
        plain_clock.advance(step_by);
      } else if (what < 99) {
        const auto step_by = below(2) ? REVISIT_AGE + std::chrono::milliseconds(below(3000))
                                      : std::chrono::seconds(below(1000)) * 1000;
        fast_clock.advance(step_by);
        plain_clock.advance(step_by);
      } else {
        fast_clock.wall -= 90s;
        plain_clock.wall -= 90s;
      }
      ASSERT_EQ(frontier.waiting(), plain.waiting()) << step;
      ASSERT_EQ(frontier.dropped(), plain.dropped()) << step;
    }
  }
}

// A page's links offered at once are answered as each pushed in turn would be, when its host is
// in scope and it was not seen: repeats near and far, hosts outside the scope, and a host whose
// queue fills up part way, whose refusals are counted each time.
TEST(Frontier, OfferAnswersEachLinkAsItsOwnPushWould) {
  std::mt19937 random(7);
  const ScopeRules scope({"*.test"}, {"out.test"});
  FakeClock offer_clock, push_clock;
  Frontier offered(std::make_shared<HostTable>(), offer_clock), pushed(std::make_shared<HostTable>(), push_clock);
  for (std::size_t i = 0; i + 20 < HOST_QUEUE_LIMIT; ++i) {
    const std::string address = fmt::format("http://full.test/filled/{}", i);
    offered.push("full.test", address);
    pushed.push("full.test", address);
  }
  const std::array<std::string_view, 4> hosts = {"a.test", "b.test", "out.test", "full.test"};
  PageLinks links;
  for (int page = 0; page < 20; ++page) {
    std::string markup;
    for (int k = 0; k < 150; ++k)
      markup += fmt::format("<a href=http://{}/{}>", hosts[random() % hosts.size()], random() % 40);
    extract_links(markup, "http://a.test/", links);
    offered.offer(links, scope);
    for (const std::string_view link : links) {
      const std::string host = split_url(link)->host;
      if (!pushed.seen(link) && scope.admits_host(host)) pushed.push(host, link);
    }
    ASSERT_EQ(offered.waiting(), pushed.waiting()) << page;
    ASSERT_EQ(offered.dropped(), pushed.dropped()) << page;
  }
  EXPECT_GT(offered.dropped(), 0u);
  while (auto due = pushed.next_due(never)) ASSERT_EQ(offered.next_due(never)->address, due->address);
  EXPECT_FALSE(offered.next_due(never));
}

// A week after a large crawl every visited address comes back once, in the order of its visit,
// a host's queue limit discarding the surplus without counting it.
TEST(Frontier, RevisitRefillAtScale) {
  FakeClock clock;
  Frontier frontier(std::make_shared<HostTable>(), clock);
  std::vector<std::string> visited;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 6000; ++i) {
      ASSERT_TRUE(frontier.push("big.test", fmt::format("https://big.test/{}/{}", round, i)));
      const std::string host = fmt::format("h{}.test", i % 50);
      ASSERT_TRUE(frontier.push(host, fmt::format("https://{}/{}/{}", host, round, i)));
    }
    while (auto due = frontier.next_due(never)) {
      frontier.record_visit(due->address);
      visited.push_back(due->address);
    }
  }
  clock.advance(REVISIT_AGE);
  std::map<std::string, std::vector<std::string>> expected, again;
  std::map<std::string, int> big_kept;
  for (const auto& address : visited) {
    const std::string host = split_url(address)->host;
    if (host == "big.test" && big_kept[host]++ >= static_cast<int>(HOST_QUEUE_LIMIT)) continue;
    expected[host].push_back(address);
  }
  while (auto due = frontier.next_due(never)) again[split_url(due->address)->host].push_back(due->address);
  EXPECT_EQ(again, expected);
  EXPECT_EQ(again["big.test"].size(), HOST_QUEUE_LIMIT);
  EXPECT_EQ(frontier.dropped(), 0u);
}

}  // namespace
}  // namespace pellam
