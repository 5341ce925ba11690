// SPDX-License-Identifier: Apache-2.0
// Host records: everything the adapter tells the host, one compact JSON object per line on
// standard output, tagged by its kind in the member "t" and written whole under the
// standard-output lock. Knows all six kinds; this adapter writes hello, doc, skip and mark.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

namespace pellam {

enum class AddressSpace { Global, PerCorpus };

struct Indexing {
  enum class Mode { FullText, Keywords };
  Mode mode = Mode::FullText;
  std::uint64_t terms = 0;  // written only in keywords mode
};

struct Hello {
  std::uint32_t interface = 0;
  std::string adapter;
  bool ends = false;
  bool divisible = false;
  AddressSpace address_space = AddressSpace::Global;
  Indexing indexing;
  std::string catalog_version;
};

struct Doc {
  std::string address;
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> published;
  std::optional<std::string> language;
  std::optional<std::string> url;
  std::map<std::string, nlohmann::json> extra;  // byte order of keys; left out when empty
};

struct Delete {
  std::string address;
};

struct Skip {
  std::string address;
  std::string reason;
};

struct Mark {
  std::string cursor;
};

struct Done {
  bool complete = false;
};

using Record = std::variant<Hello, Doc, Delete, Skip, Mark, Done>;

// Writes records to one file descriptor (standard output unless told otherwise).
class HostChannel {
 public:
  explicit HostChannel(int fd = 1) : fd_(fd) {}

  // Writes `record` as one line, whole, under the standard-output lock. A full non-blocking
  // descriptor is waited out; otherwise no retry: the error of the first write that fails comes
  // back, and part of the line may already be out.
  [[nodiscard]] std::error_code write_record(const Record& record) const;

  int fd() const { return fd_; }

 private:
  int fd_;
};

// The record's line, line feed included.
std::string render_record(const Record& record);

namespace detail {
// Appends `text` as a JSON string: only '"', '\\' and control characters are escaped; malformed
// UTF-8 becomes U+FFFD so a line is always valid JSON.
void append_json_string(std::string& out, std::string_view text);
}  // namespace detail

}  // namespace pellam
