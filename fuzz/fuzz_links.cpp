// SPDX-License-Identifier: Apache-2.0
// extract_links and the URL normal form: every link is a normal form whose split puts back
// together into the same text, and whose parts as its writer recorded them are its split's; so
// is every normal form of the raw input, and the input resolved as a redirect's Location. Normalising a
// normal form again gives it back, except where the normal form itself says otherwise: a host
// key with a ":" (a host text such as "a:80", from "a:80.", reads as a port the second time, and
// from the normal form alone it cannot be told from host "a" with port 80) and white space at
// the end, which a fragment kept from being trimmed before it was cut off.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "links.h"
#include "resolve.h"
#include "scope.h"
#include "text.h"
#include "url.h"

namespace {

void check_normal(std::string_view address) {
  const auto parts = pellam::split_url(address);
  if (!parts) std::abort();
  if (parts->scheme + "://" + parts->host + parts->rest != address) std::abort();
  if (parts->scheme != "http" && parts->scheme != "https") std::abort();
  if (address.find('#') != std::string_view::npos) std::abort();
  const bool kept_as_is = parts->host.find(':') == std::string::npos &&
                          pellam::white_space_before(address, address.size()) == 0;
  if (kept_as_is && pellam::normalize_url(address) != address) std::abort();
}

// The parts `view` says its text has are those split_url finds.
void check_parts(const pellam::NormalView& view) {
  const auto parts = pellam::split_url(view.text);
  if (!parts || parts->scheme != view.scheme() || parts->host != view.host() || parts->rest != view.rest())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto normal = pellam::normalize_url(input)) check_normal(*normal);
  pellam::PageLinks links;
  pellam::extract_links(input, "https://host.test/dir/page?x=1", links);
  for (std::size_t k = 0; k < links.size(); ++k) {
    check_normal(links[k]);
    check_parts(links.at(k));
  }
  std::string target = "kept";
  if (const auto spans = pellam::append_resolved(target, input, "http://host.test:8080/a/b")) {
    const pellam::NormalView view{std::string_view(target).substr(4), *spans};
    check_normal(view.text);
    check_parts(view);
  } else if (target != "kept") {
    std::abort();
  }
  pellam::ScopeRules rules{{std::string(input.substr(0, 40))}, {}};
  (void)rules.admits_host("sub.host.test:8080");
  return 0;
}
