// extract_links and the URL normal form: every link is a normal form whose split puts back
// together into the same text; and so is every normal form of the raw input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fetch.h"
#include "links.h"
#include "url.h"

namespace {
void check_normal(std::string_view address) {
  const auto parts = pellam::split_url(address);
  if (!parts) std::abort();
  if (parts->scheme + "://" + parts->host + parts->rest != address) std::abort();
  if (parts->scheme != "http" && parts->scheme != "https") std::abort();
  if (address.find('#') != std::string_view::npos) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto normal = pellam::normalize_url(input)) check_normal(*normal);
  for (const auto& link : pellam::extract_links(input, "https://host.test/dir/page?x=1")) {
    check_normal(link);
    if (!pellam::normalize_url(link)) std::abort();
  }
  pellam::ScopeRules rules{{std::string(input.substr(0, 40))}, {}};
  (void)rules.admits_host("sub.host.test:8080");
  return 0;
}
