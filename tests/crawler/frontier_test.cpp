/*
 * Exercises the crawl frontier: which addresses a push accepts, which waiting one is handed out
 * next, and when a visited one comes back. next_due is given a lookup from a host to the instant
 * it may next be asked, so each case plays the part of whatever keeps those instants. The revisit
 * cases call record_visit themselves, then move the fake clock by hand, which makes waits and ages
 * exact to the nanosecond without real sleeping.
 */
#include "frontier.h"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_clock.h"

namespace pellam {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// Stands for a crawl that has fetched from no host yet: with no instant for any of them, nothing
// has to wait.
std::optional<Instant> never(std::string_view) { return std::nullopt; }

TEST(Frontier, NewIsEmpty) {
  FakeClock clock;
  Frontier frontier(clock);
  EXPECT_EQ(frontier.next_due(never), std::nullopt);
  EXPECT_EQ(frontier.waiting(), 0u);
  EXPECT_EQ(frontier.dropped(), 0u);
}

TEST(Frontier, PushesOnceAndHandsOutInOrder) {
  FakeClock clock;
  Frontier frontier(clock);
  EXPECT_TRUE(frontier.push("a.test", "http://a.test/1"));
  EXPECT_TRUE(frontier.push("a.test", "http://a.test/2"));
  EXPECT_FALSE(frontier.push("a.test", "http://a.test/1"));
  // Seen addresses are matched by the address alone, so naming another host does not make this one
  // new.
  EXPECT_FALSE(frontier.push("other.test", "http://a.test/2"));
  EXPECT_EQ(frontier.waiting(), 2u);
  EXPECT_EQ(frontier.dropped(), 0u);
  EXPECT_EQ(frontier.next_due(never)->address, "http://a.test/1");
  EXPECT_EQ(frontier.next_due(never)->address, "http://a.test/2");
  EXPECT_EQ(frontier.next_due(never), std::nullopt);
  EXPECT_FALSE(frontier.push("a.test", "http://a.test/1"));  // seen forever
}

TEST(Frontier, EarliestPermittedHostGoesFirst) {
  FakeClock clock;
  Frontier frontier(clock);
  const Instant now = clock.monotonic;
  // The transparent std::less<> lets find take the string_view without building a string.
  std::map<std::string, Instant, std::less<>> permitted;
  // Captures by reference, so changes to the map between calls are visible to the next next_due.
  auto lookup = [&](std::string_view host) -> std::optional<Instant> {
    auto it = permitted.find(host);
    if (it == permitted.end()) return std::nullopt;
    return it->second;
  };
  frontier.push("b.test", "http://b.test/");
  frontier.push("a.test", "http://a.test/");
  permitted["a.test"] = now - 5s;  // passed: goes before a never-fetched host
  auto due = frontier.next_due(lookup);
  EXPECT_EQ(due->address, "http://a.test/");
  // An instant 5 s in the past gives a wait of zero, not a negative one.
  EXPECT_EQ(due->wait, 0ns);

  frontier.push("a.test", "http://a.test/2");
  frontier.push("c.test", "http://c.test/");
  EXPECT_EQ(frontier.next_due(lookup)->address, "http://a.test/2");

  permitted["b.test"] = now + 3s;
  permitted["c.test"] = now + 1s;
  // A host with an instant still to come competes by that instant: c.test at 1 s beats b.test at 3
  // s, though b.test was pushed first.
  due = frontier.next_due(lookup);
  EXPECT_EQ(due->address, "http://c.test/");
  EXPECT_EQ(due->wait, 1s);
}

TEST(Frontier, PortsAreSeparateHosts) {
  FakeClock clock;
  Frontier frontier(clock);
  frontier.push("h.test", "http://h.test/");
  frontier.push("h.test:8080", "http://h.test:8080/");
  // The host key includes the port, so the two queues get different instants, 10 s and 2 s, and
  // the later push wins.
  auto lookup = [&](std::string_view host) -> std::optional<Instant> {
    return host == "h.test" ? clock.monotonic + 10s : clock.monotonic + 2s;
  };
  EXPECT_EQ(frontier.next_due(lookup)->address, "http://h.test:8080/");
}

TEST(Frontier, HostLimitRefusesAndCounts) {
  FakeClock clock;
  Frontier frontier(clock);
  for (std::size_t i = 0; i < HOST_QUEUE_LIMIT; ++i)
    ASSERT_TRUE(frontier.push("a.test", fmt::format("http://a.test/{}", i)));
  EXPECT_FALSE(frontier.push("a.test", "http://a.test/extra"));
  EXPECT_EQ(frontier.dropped(), 1u);
  EXPECT_TRUE(frontier.push("b.test", "http://b.test/"));
  // Taking one address frees one place in its host's queue.
  ASSERT_EQ(frontier.next_due(never)->address, "http://a.test/0");
  EXPECT_TRUE(frontier.push("a.test", "http://a.test/extra"));  // not seen: room again
  EXPECT_EQ(frontier.dropped(), 1u);
}

TEST(Frontier, TotalLimitRefusesEveryNewAddress) {
  FakeClock clock;
  Frontier frontier(clock);
  // Spreading the addresses over 100 hosts keeps each queue within HOST_QUEUE_LIMIT; with a single
  // host that limit could refuse first.
  for (std::uint64_t i = 0; i < FRONTIER_LIMIT; ++i)
    ASSERT_TRUE(frontier.push(fmt::format("h{}.test", i % 100), fmt::format("http://h{}.test/{}", i % 100, i)));
  EXPECT_EQ(frontier.waiting(), FRONTIER_LIMIT);
  EXPECT_FALSE(frontier.push("new.test", "http://new.test/"));
  EXPECT_FALSE(frontier.push("h1.test", "http://h1.test/new"));
  EXPECT_EQ(frontier.dropped(), 2u);
}

// The weekly revisit: only when nothing waits, strictly from the front, age 604800 s included.
TEST(Frontier, RevisitAfterAWeekWhenNothingWaits) {
  FakeClock clock;
  Frontier frontier(clock);
  frontier.push("a.test", "http://a.test/old");
  auto due = frontier.next_due(never);
  frontier.record_visit(due->address);
  clock.advance(10s);
  frontier.push("a.test", "http://a.test/new");
  frontier.record_visit(frontier.next_due(never)->address);

  // The first visit is now one nanosecond short of REVISIT_AGE, and the second, made 10 s later,
  // is younger still.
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
  Frontier frontier(clock);
  frontier.record_visit("http://a.test/late");
  clock.wall -= 100s;  // the wall clock stepped back: an older record stands behind a newer one
  frontier.record_visit("http://a.test/early");
  // The record behind is now exactly REVISIT_AGE old but the front one is 100 s short, and the
  // front one holds both back.
  clock.wall += REVISIT_AGE;
  EXPECT_EQ(frontier.next_due(never), std::nullopt);
  clock.wall += 100s;
  EXPECT_EQ(frontier.next_due(never)->address, "http://a.test/late");
  EXPECT_EQ(frontier.next_due(never)->address, "http://a.test/early");
}

TEST(Frontier, RefillIgnoresTheTotalLimitAndDropsNothing) {
  FakeClock clock;
  Frontier frontier(clock);
  for (int i = 0; i < 300; ++i) frontier.record_visit(fmt::format("http://h{}.test/", i));
  // Text that is no address can be recorded; the refill passes over it without handing it out or
  // counting it as dropped.
  frontier.record_visit("not an address");
  clock.advance(REVISIT_AGE);
  // The loop ends because a refill uses up the records it takes; left in place, they would still
  // be old enough and come out again.
  int handed = 0;
  while (frontier.next_due(never)) ++handed;
  EXPECT_EQ(handed, 300);
  EXPECT_EQ(frontier.dropped(), 0u);
}

}  // namespace
}  // namespace pellam
