// SPDX-License-Identifier: Apache-2.0
#include "trusted_roots.h"

#include <gtest/gtest.h>

#include "process.h"
#include "servers.h"

namespace pellam {
namespace {

// The built-in bundle holds the web's roots (Mozilla's list has well over a hundred); a bundle
// that is no PEM adds nothing, and a test root adds one certificate.
TEST(TrustedRoots, TheBuiltInBundleAndOneMore) {
  auto roots = TrustedRoots::built_in();
  ASSERT_TRUE(roots) << roots.error();
  const std::size_t built_in = roots->size();
  EXPECT_GT(built_in, 100u);
  (void)roots->add_pem("not a certificate");
  EXPECT_EQ(roots->size(), built_in);
  support::TempDir dir;
  const auto [cert, key] = support::make_certificate(dir.path());
  EXPECT_TRUE(roots->add_pem(support::read_file(cert)));
  EXPECT_EQ(roots->size(), built_in + 1);
  EXPECT_TRUE(roots->add_pem(support::read_file(cert)));  // a duplicate is no error
  EXPECT_EQ(roots->size(), built_in + 1);
}

}  // namespace
}  // namespace pellam
