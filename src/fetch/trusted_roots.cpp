// SPDX-License-Identifier: Apache-2.0
#include "trusted_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

// Builds the OpenSSL store of root certificates: built_in hands an empty store to a TrustedRoots,
// fills it from the embedded bundle through add_pem, then sets the verification flags; an early
// return frees the store with its owner.
extern "C" const char pellam_web_roots[];  // the Mozilla root bundle, embedded at build time
extern "C" const std::size_t pellam_web_roots_size;

namespace pellam {

void TrustedRoots::Free::operator()(X509_STORE* store) const { X509_STORE_free(store); }

std::expected<TrustedRoots, std::string> TrustedRoots::built_in() {
  std::unique_ptr<X509_STORE, Free> store(X509_STORE_new());
  if (!store) return std::unexpected("up its trusted roots: out of memory");
  TrustedRoots roots(std::move(store));
  if (!roots.add_pem(std::string_view(pellam_web_roots, pellam_web_roots_size)))
    return std::unexpected("its trusted roots: the built-in bundle could not be read");
  // Issuers are looked for in the store before the chain the peer sent, and a stored certificate
  // may end a chain without being self-signed.
  if (X509_STORE_set_flags(roots.store(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) != 1)
    return std::unexpected("the flags of its trusted roots: OpenSSL refused them");
  return roots;
}

bool TrustedRoots::add_pem(std::string_view pem) {
  // The BIO reads the caller's bytes in place, so no terminating zero is needed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr) return false;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    // An entry may hold only a key, hence the null checks. The store takes its own reference, so
    // freeing the list below leaves it intact.
    if (info->x509 != nullptr) X509_STORE_add_cert(store(), info->x509);
    if (info->crl != nullptr) X509_STORE_add_crl(store(), info->crl);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  // The error queue belongs to the thread, so a leftover could be taken for a later TLS call's
  // failure.
  ERR_clear_error();  // duplicates are refused with an error that concerns nobody
  return true;
}

std::size_t TrustedRoots::size() const {
  // The list is borrowed from the store and must not be freed.
  return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store())));
}

}  // namespace pellam
