// SPDX-License-Identifier: Apache-2.0
#include "records.h"

#include <cstdio>

#include <fmt/format.h>

#include "bytes.h"
#include "streams.h"
#include "text.h"

namespace pellam {
namespace detail {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  if (!is_valid_utf8(text)) {
    // Rare: only text that bypassed every check gets here.
    append_json_string(out, lossy_utf8(text));
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plain = 0;  // start of the run not yet copied
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); (p = bytes::find_json_special(p, end)) != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const auto i = static_cast<std::size_t>(p - text.data());
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

}  // namespace detail

namespace {

using detail::append_json_string;

struct Line {
  std::string out;

  explicit Line(std::string_view kind) {
    out.append("{\"t\":");
    append_json_string(out, kind);
  }
  void key(std::string_view name) {
    out.push_back(',');
    append_json_string(out, name);
    out.push_back(':');
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    append_json_string(out, value);
  }
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out.append(value ? "true" : "false");
  }
  void number(std::string_view name, std::uint64_t value) {
    key(name);
    out.append(fmt::format("{}", value));
  }
  std::string finish() && {
    out.append("}\n");
    return std::move(out);
  }
};

std::string render(const Hello& r) {
  Line line("hello");
  line.number("interface", r.interface);
  line.text("adapter", r.adapter);
  line.boolean("ends", r.ends);
  line.boolean("divisible", r.divisible);
  line.text("address_space", r.address_space == AddressSpace::Global ? "global" : "per-corpus");
  line.key("indexing");
  if (r.indexing.mode == Indexing::Mode::FullText) {
    line.out.append("{\"mode\":\"full_text\"}");
  } else {
    line.out.append(fmt::format("{{\"mode\":\"keywords\",\"terms\":{}}}", r.indexing.terms));
  }
  line.text("catalog_version", r.catalog_version);
  return std::move(line).finish();
}

std::string render(const Doc& r) {
  Line line("doc");
  line.text("address", r.address);
  line.text("text", r.text);
  line.optional_text("title", r.title);
  line.optional_text("published", r.published);
  line.optional_text("language", r.language);
  line.optional_text("url", r.url);
  if (!r.extra.empty()) {
    // A plain json object keeps keys in byte order and writes non-finite numbers as null.
    nlohmann::json extra(nlohmann::json::value_t::object);
    for (const auto& [k, v] : r.extra) extra[k] = v;
    line.key("extra");
    line.out.append(extra.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return std::move(line).finish();
}

std::string render(const Delete& r) {
  Line line("delete");
  line.text("address", r.address);
  return std::move(line).finish();
}

std::string render(const Skip& r) {
  Line line("skip");
  line.text("address", r.address);
  // The host shows a reason to its operators as one line, whatever an address or a library's
  // message put into it.
  line.text("reason", escape_line_breaks(r.reason));
  return std::move(line).finish();
}

std::string render(const Mark& r) {
  Line line("mark");
  line.text("cursor", r.cursor);
  return std::move(line).finish();
}

std::string render(const Done& r) {
  Line line("done");
  line.boolean("complete", r.complete);
  return std::move(line).finish();
}

}  // namespace

std::string render_record(const Record& record) {
  return std::visit([](const auto& r) { return render(r); }, record);
}

std::error_code HostChannel::write_record(const Record& record) const {
  const std::string line = render_record(record);
  // Hold the standard-output lock for the whole line so no other stdout writer can interleave;
  // the line goes straight to the descriptor, so nothing is held back between records.
  flockfile(stdout);
  fflush_unlocked(stdout);
  const std::error_code result = write_all(fd_, line);
  funlockfile(stdout);
  return result;
}

}  // namespace pellam
