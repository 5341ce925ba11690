// SPDX-License-Identifier: Apache-2.0
// How many redirects lie behind an address that a redirect put into the frontier, so that a chain
// of redirects ends after MAX_REDIRECT_CHAIN of them, across hosts as on one. A redirect's target
// is a new address, fetched at its host's turn like a link; this is the one thing a link does
// not have.
//
// Kept apart from the frontier, in a table of fixed size (32 KiB) that costs a waiting address
// nothing: a target's count is kept until its turn comes, unless a later target takes its place
// first, and a target forgotten that way starts a count of its own. A chain is bounded even then,
// as a trap of links is: each of its targets is a new address of the seen set, asked at its
// host's turn, one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "keyed_hash.h"

namespace pellam {

// The redirects one address may have behind it: the target of a fifth is fetched, a sixth is not.
inline constexpr unsigned MAX_REDIRECT_CHAIN = 5;

class RedirectChains {
 public:
  RedirectChains() : hash_(KeyedHash::random()) {}

  // The redirects behind `address`, handed out now, which it forgets: 0 for an address no
  // redirect led to.
  [[nodiscard]] unsigned take(std::string_view address);
  // `target` was queued as the redirect of an address with `behind` redirects behind it; at most
  // MAX_REDIRECT_CHAIN.
  void note(std::string_view target, unsigned behind);

 private:
  static constexpr std::size_t SLOTS = 4096;
  static constexpr std::uint64_t COUNT_BITS = 7;  // a slot: the hash's high bits and the count
  KeyedHash hash_;  // keyed, so that no page can choose addresses that push each other out
  std::array<std::uint64_t, SLOTS> slots_{};
};

}  // namespace pellam
