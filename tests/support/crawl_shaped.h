// SPDX-License-Identifier: Apache-2.0
// Addresses shaped as a crawl stores them, for the tests of the frontier's storage.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "address_store.h"

namespace pellam::support {

// Addresses as a crawl stores them: runs of one host, rests that share beginnings (a site's
// sections), some texts that do not split, and now and then a rest far longer than the others.
inline std::vector<StoredAddress> crawl_shaped(std::size_t count, std::vector<std::string>& rests) {
  std::mt19937 random(7);
  const std::vector<std::string> sections = {"/", "/news/", "/news/2026/", "/a?b=", "/x/y/z/"};
  std::vector<StoredAddress> entries;
  rests.reserve(count);
  std::uint32_t host = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (random() % 8 == 0) host = static_cast<std::uint32_t>(random() % 1000);
    std::string rest = sections[random() % sections.size()] + std::to_string(random() % 5000);
    if (random() % 50 == 0) rest.append(random() % 3000, 'q');
    const auto pick = random() % 10;
    using Kind = StoredAddress::Kind;
    const Kind kind = pick == 0 ? Kind::Text : pick < 4 ? Kind::Http : Kind::Https;
    if (kind == Kind::Text) rest = "http://user@H.test" + rest;
    rests.push_back(std::move(rest));
    entries.push_back({kind, kind == Kind::Text ? NO_ID : host, {}});
  }
  for (std::size_t i = 0; i < count; ++i) entries[i].rest = rests[i];
  return entries;
}

}  // namespace pellam::support
