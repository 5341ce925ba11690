// SPDX-License-Identifier: Apache-2.0
#include "address_check.h"

#include <string>

#include "text.h"

namespace pellam {
namespace {

constexpr std::string_view CONTROL_CHARACTER = "the address holds a control character";
constexpr std::string_view UNUSUAL_NUMERIC_HOST = "the host is a numeric address in an unusual form";
constexpr std::string_view HOST_NOT_AS_WRITTEN = "the host would not be requested as it is written";
constexpr std::string_view PORT_NOT_AS_WRITTEN = "the port would not be requested as it is written";

// A part of `url` as libcurl reads it; nothing when it has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
  char* read = nullptr;
  if (curl_url_get(url, which, &read, 0) != CURLUE_OK) return std::nullopt;
  std::string text(read);
  curl_free(read);
  return text;
}

// Why libcurl's reading of `url`'s host, `read`, is not the host its text names; nothing when it
// is the same.
std::optional<std::string_view> host_read_otherwise(std::string_view name, const std::string& read) {
  std::string written(name);
  // libcurl gives an IPv6 zone apart from its address.
  if (const std::size_t zone = written.find("%25"); zone != std::string::npos && written.starts_with('['))
    written = written.substr(0, zone) + "]";
  if (ascii_iequals(read, written)) return std::nullopt;
  const bool numeric = read.starts_with('[') || read.find_first_not_of("0123456789.") == std::string::npos;
  return numeric ? UNUSUAL_NUMERIC_HOST : HOST_NOT_AS_WRITTEN;
}

}  // namespace

std::expected<UrlHandle, std::string_view> parse_as_written(const NormalView& url) {
  if (has_control_character(url.text)) return std::unexpected(CONTROL_CHARACTER);
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url.text).c_str(), 0) != CURLUE_OK)
    return UrlHandle();
  const std::string_view host_key = url.host();
  const std::string_view name = host_name(host_key);
  const std::optional<std::string> host = url_part(parsed.get(), CURLUPART_HOST);
  if (!host) return UrlHandle();
  if (const auto why = host_read_otherwise(name, *host)) return std::unexpected(*why);
  // The port as written: what the host key holds after its name and ":". libcurl reads none
  // exactly when none is written.
  const std::string_view written_port = host_key.substr(std::min(name.size() + 1, host_key.size()));
  if (url_part(parsed.get(), CURLUPART_PORT).value_or("") != written_port)
    return std::unexpected(PORT_NOT_AS_WRITTEN);
  return parsed;
}

std::optional<std::string_view> read_otherwise(const NormalView& url) {
  auto parsed = parse_as_written(url);
  if (!parsed) return parsed.error();
  return std::nullopt;
}

}  // namespace pellam
