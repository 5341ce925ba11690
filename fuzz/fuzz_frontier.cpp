// SPDX-License-Identifier: Apache-2.0
// The frontier against its plain twin, under sequences of pushes, pages of links offered, seen
// checks, hand-outs with their visits or put back, politeness instants (the handed-out host's
// anywhere, another's later, as a redirect's hop moves it) and clock steps that the input spells. Addresses are made to
// be hard for the address store's coder: their rests take any bytes of the input (its escape and
// copy bytes included), often repeat most of a recent rest with a few bytes changed or added
// (long shared beginnings, near-identical rests), and the first ones train the symbol tables (the
// fuzz build trains them after 16 entries and 4 host keys). Property: every answer of the frontier
// equals the twin's.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fake_clock.h"
#include "links.h"
#include "frontier.h"
#include "plain_frontier.h"

namespace {

using namespace std::chrono_literals;

// Reads the input a byte at a time; zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    const std::string_view taken(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return taken;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void check(bool same) {
  if (!same) std::abort();
}

// The host key and address of the next push or seen check, and the rests made lately.
struct Addresses {
  std::array<std::string, 8> recent;
  std::size_t next = 0;

  std::pair<std::string, std::string> make(Input& in) {
    const unsigned host_byte = in.byte();
    const std::string host = "h" + std::to_string(host_byte % 7) + ".test" + (host_byte & 0x80 ? ":8080" : "");
    const unsigned form = in.byte();
    std::string rest = "/";
    if (form & 1) {  // most of a recent rest, then a few bytes of the input
      const std::string& before = recent[(form >> 1) % recent.size()];
      rest = before.substr(0, before.size() - std::min<std::size_t>(before.size(), in.byte() % 4));
      if (rest.empty()) rest = "/";
    }
    rest += in.bytes(in.byte() % 24);
    recent[next++ % recent.size()] = rest;
    return {host, (form & 2 ? "https://" : "http://") + host + rest};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  pellam::support::FakeClock fast_clock, plain_clock;
  pellam::Frontier frontier(std::make_shared<pellam::HostTable>(), fast_clock);
  pellam::support::PlainFrontier plain(plain_clock);
  std::map<std::string, pellam::Instant, std::less<>> permitted;
  const auto lookup = [&](std::string_view host) -> std::optional<pellam::Instant> {
    const auto it = permitted.find(host);
    return it == permitted.end() ? std::nullopt : std::optional(it->second);
  };
  Addresses addresses;
  const pellam::ScopeRules scope({}, {"h6.test"});
  pellam::PageLinks links;
  while (in.more()) {
    const unsigned op = in.byte() % 12;
    if (op < 5) {
      const auto [host, address] = addresses.make(in);
      check(frontier.seen(address) == plain.seen(address));
      if (op < 4) check(frontier.push(host, address) == plain.push(host, address));
    } else if (op < 8) {
      const auto due = frontier.next_due(pellam::support::by_key(frontier, lookup));
      const auto expected = plain.next_due(lookup);
      check(due.has_value() == expected.has_value());
      if (!due) continue;
      check(due->address == expected->address && due->wait == expected->wait);
      const auto parts = pellam::split_url(due->address);
      const unsigned fate = in.byte();
      if (fate % 16 == 1 && parts) {  // not fetched: it waits for its host's next turn
        frontier.put_back();
        plain.put_back(parts->host, expected->address);
      } else {
        const std::string visited = fate % 8 == 0 ? "not an address" : due->address;
        frontier.record_visit(visited);
        plain.record_visit(visited);
      }
      // Its fetch moves the host's instant anywhere.
      if (parts) permitted[parts->host] = fast_clock.monotonic + std::chrono::milliseconds(in.byte() * 20) - 1s;
    } else if (op == 8) {
      // A page of links, offered at once, against each pushed in turn when new and in scope.
      std::string markup;
      for (unsigned n = in.byte() % 8; n > 0; --n) markup += "<a href=\"" + addresses.make(in).second + "\">";
      pellam::extract_links(markup, "http://h0.test/", links);
      frontier.offer(links, scope);
      for (const std::string_view link : links) {
        const auto parts = pellam::split_url(link);
        if (parts && !plain.seen(std::string(link)) && scope.admits_host(parts->host)) plain.push(parts->host, std::string(link));
      }
    } else if (op == 9) {
      // A redirect's hop into a host moves its instant later.
      const auto other = permitted.find("h" + std::to_string(in.byte() % 7) + ".test");
      if (other != permitted.end())
        other->second = std::max(other->second, fast_clock.monotonic) + std::chrono::milliseconds(in.byte() * 20);
    } else {
      const unsigned step = in.byte();
      const std::chrono::nanoseconds by = step == 255 ? pellam::REVISIT_AGE : std::chrono::milliseconds(step * 40);
      fast_clock.advance(by);
      plain_clock.advance(by);
    }
    check(frontier.waiting() == plain.waiting() && frontier.dropped() == plain.dropped());
  }
  return 0;
}
