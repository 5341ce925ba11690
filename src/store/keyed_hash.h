// SPDX-License-Identifier: Apache-2.0
// A hash of texts under a secret key, for the tables whose texts come from the web (the
// frontier's seen set and host index): a table places a text by its hash, so whoever can compute
// the hash can write addresses that all land in one place and turn each lookup into a walk past
// all of them. Under a key drawn anew for each process, no outsider can choose texts that collide.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pellam {

class KeyedHash {
 public:
  using Key = std::array<unsigned char, 16>;

  // A hash under a key drawn from the operating system's random source.
  static KeyedHash random();
  // A hash under `key`: the same key gives the same hashes.
  explicit KeyedHash(const Key& key) : key_(key) {}

  // SipHash-2-4 of `text` under the key (libsodium's crypto_shorthash): a keyed function made for
  // exactly this, whose outputs look random to anyone without the key.
  std::uint64_t operator()(std::string_view text) const;

 private:
  Key key_;
};

}  // namespace pellam
