// SPDX-License-Identifier: Apache-2.0
#include "keyed_hash.h"

#include <cstring>
#include <cstdlib>

#include <sodium.h>

namespace pellam {

static_assert(sizeof(KeyedHash::Key) == crypto_shorthash_KEYBYTES);
static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t));

KeyedHash KeyedHash::random() {
  // sodium_init readies libsodium once for the process. It fails only when it cannot take its own
  // lock; its random source aborts the process when the system has no randomness to give, so
  // this does the same.
  if (sodium_init() < 0) std::abort();
  Key key;
  crypto_shorthash_keygen(key.data());
  return KeyedHash(key);
}

std::uint64_t KeyedHash::operator()(std::string_view text) const {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key_.data());
  std::uint64_t hash;
  std::memcpy(&hash, out, sizeof hash);
  return hash;
}

}  // namespace pellam
