// SPDX-License-Identifier: Apache-2.0
// The certificates every TLS connection is verified against: the Mozilla root bundle built into
// the program, parsed once into one store that each connection takes a reference to. The system's
// own store is never read.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace pellam {

class TrustedRoots {
 public:
  // The built-in web roots, with the verification flags libcurl gives the stores it fills
  // itself; the error says what could not be set, and why ("its trusted roots: ...").
  [[nodiscard]] static std::expected<TrustedRoots, std::string> built_in();

  // Adds every certificate and revocation list of a PEM bundle, as libcurl does for a bundle
  // handed over in memory; false when the bundle could not be read. For tests and benchmarks,
  // which trust one more root.
  bool add_pem(std::string_view pem);

  // The store, for a connection to take a reference to.
  X509_STORE* store() const { return store_.get(); }
  // How many certificates and revocation lists it holds.
  [[nodiscard]] std::size_t size() const;

 private:
  struct Free {
    void operator()(X509_STORE* store) const;
  };
  explicit TrustedRoots(std::unique_ptr<X509_STORE, Free> store) : store_(std::move(store)) {}
  std::unique_ptr<X509_STORE, Free> store_;
};

}  // namespace pellam
