// SPDX-License-Identifier: Apache-2.0
#include "learn_once.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pellam {
namespace {

// The table is learned when the given number of texts is kept, not one earlier or later, from
// those texts alone, once; from then on every text is coded, and the first coded one's position
// tells every text's form.
TEST(LearnOnce, LearnsAtItsPointFromTheFirstTexts) {
  LearnOnce learning(4);
  std::vector<std::string> kept;
  int asked = 0;
  const auto first_texts = [&] {
    ++asked;
    return kept;
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(learning.code_next(kept.size(), first_texts)) << i;
    kept.push_back("https://host.test/page-" + std::to_string(i));
  }
  EXPECT_FALSE(learning.learned());
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(learning.code_next(kept.size(), first_texts));  // the fifth text: learned now
  EXPECT_TRUE(learning.learned());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(learning.code_next(kept.size() + 1, first_texts));
  EXPECT_EQ(asked, 1);
  std::string coded;
  learning.table().encode("https://host.test/page-9", coded);
  EXPECT_LT(coded.size(), std::string("https://host.test/page-9").size());

  EXPECT_FALSE(learning.is_coded(0));
  learning.kept_coded(40);
  learning.kept_coded(70);
  EXPECT_FALSE(learning.is_coded(39));
  EXPECT_TRUE(learning.is_coded(40));
  EXPECT_TRUE(learning.is_coded(71));
}

}  // namespace
}  // namespace pellam
