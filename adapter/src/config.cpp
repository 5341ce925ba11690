// SPDX-License-Identifier: Apache-2.0
#include "config.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <variant>

#include <fmt/format.h>

#include "text.h"

namespace pellam {
namespace {

constexpr std::string_view FILE_ERROR = "{}: {}";
constexpr std::string_view NO_CORPUS = "{}: no `corpus`";
constexpr std::string_view NOT_A_LIST = "`{}` is {}, and is a list of strings";
constexpr std::string_view NOT_A_STRING_ELEMENT = "`{}` holds {}, and holds strings";
constexpr std::string_view NEEDS_STRING = "this corpus needs a `{}`";
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

constexpr std::string_view NOT_REGULAR = "{} is not a regular file";
constexpr std::string_view TOO_DEEP = "{}: a key nested more than {} levels deep";
// The TOML reader's own limit for nested values; deeper dotted keys and table headers would
// overflow its stack instead of failing.
constexpr std::size_t MAX_KEY_DEPTH = 256;

// Why a file could not be read: the operating system's error number, or not a regular file.
using ReadError = std::variant<int, std::monostate>;

// The whole file, or why it could not be read. Read by hand rather than through the TOML reader
// so that the error number survives and a directory is an error, not a document. Only a regular
// file is read: a FIFO would hang and a device could be endless. Opened without blocking, so a
// FIFO with no writer is refused instead of waited for.
std::expected<std::string, ReadError> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const bool directory = S_ISDIR(status.st_mode);
    ::close(fd);
    if (directory) return std::unexpected(EISDIR);
    return std::unexpected(std::monostate{});
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Where the string that opens at `text[at]` (a quotation mark or apostrophe) ends: just past its
// closing delimiter, or at the end of its line for a one-line string left open.
std::size_t string_end(std::string_view text, std::size_t at) {
  const char quote = text[at];
  const bool escapes = quote == '"';
  const std::string_view triple = escapes ? "\"\"\"" : "'''";
  const bool multi_line = text.substr(at).starts_with(triple);
  std::size_t i = at + (multi_line ? 3 : 1);
  while (i < text.size()) {
    if (escapes && text[i] == '\\') {
      i += 2;
    } else if (multi_line && text.substr(i).starts_with(triple)) {
      i += 3;
      for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; ++extra) ++i;
      return i;
    } else if (!multi_line && (text[i] == quote || text[i] == '\n')) {
      return i + 1;
    } else {
      ++i;
    }
  }
  return text.size();
}

// The most pieces of one dotted key or table header (a.b.c has three), found without parsing:
// outside comments and strings, runs of bare or quoted key pieces joined by dots, blanks allowed
// around the dots. Nothing else in a document chains dots (a float holds one), so this measures
// how deep keys nest.
std::size_t deepest_key(std::string_view text) {
  std::size_t deepest = 0;
  std::size_t chain = 0;   // pieces in the current run
  bool after_dot = false;  // the run waits for its next piece
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const bool quoted = c == '"' || c == '\'';
    if (is_bare_key_char(c) || quoted) {
      const bool multi_line =
          quoted && (text.substr(i).starts_with("\"\"\"") || text.substr(i).starts_with("'''"));
      if (quoted) {
        i = string_end(text, i);
      } else {
        while (i < text.size() && is_bare_key_char(text[i])) ++i;
      }
      chain = multi_line ? 0 : after_dot ? chain + 1 : 1;  // a multi-line string is no key
      after_dot = false;
      deepest = std::max(deepest, chain);
    } else if (c == '.') {
      after_dot = chain > 0;
      ++i;
    } else if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '#') {
      i = std::min(text.find('\n', i), text.size());
    } else {
      chain = 0;
      after_dot = false;
      ++i;
    }
  }
  return deepest;
}

// `text` with each line feed and carriage return made a space: a parse error's description and a
// value in TOML notation, shown inside a one-line message (escape_line_breaks, text.h, escapes
// them instead, where the text is the crawl's own).
std::string line_breaks_as_spaces(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

namespace detail {
std::string toml_notation(const toml::node& value) {
  std::ostringstream out;
  const auto flags = toml::format_flags::allow_unicode_strings;
  value.visit([&](const auto& v) {
    if constexpr (toml::is_table<decltype(v)>) {
      // Show a table inline, as it would be written as a value.
      out << '{';
      bool first = true;
      for (const auto& [key, item] : v) {
        out << (first ? " " : ", ") << toml::toml_formatter{toml::value<std::string>{std::string(key.str())}, flags}
            << " = " << toml_notation(item);
        first = false;
      }
      out << (first ? "}" : " }");
    } else {
      out << toml::toml_formatter{v, flags};
    }
  });
  return line_breaks_as_spaces(out.str());
}
}  // namespace detail

std::expected<CorpusConfig, std::string> load_corpus_config(std::string_view path) {
  const std::string owned_path(path);
  auto content = read_file(owned_path);
  if (!content) {
    if (const int* error = std::get_if<int>(&content.error()))
      return std::unexpected(fmt::format(FILE_ERROR, path, os_error_text(*error)));
    return std::unexpected(fmt::format(NOT_REGULAR, path));
  }
  if (!is_valid_utf8(*content)) return std::unexpected(fmt::format(FILE_ERROR, path, NOT_UTF8));
  if (deepest_key(*content) > MAX_KEY_DEPTH)
    return std::unexpected(fmt::format(TOO_DEEP, path, MAX_KEY_DEPTH));

  toml::table table;
  try {
    table = toml::parse(*content, owned_path);
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return std::unexpected(fmt::format(FILE_ERROR, path,
                                       line_breaks_as_spaces(fmt::format("{} at line {}, column {}",
                                                            error.description(), at.line,
                                                            at.column))));
  }

  CorpusConfig config;
  const auto* corpus = table.get_as<std::string>("corpus");
  if (corpus == nullptr) return std::unexpected(fmt::format(NO_CORPUS, path));
  config.corpus = corpus->get();
  table.erase("corpus");
  if (const auto* cursor = table.get_as<std::string>("cursor")) config.cursor = cursor->get();
  table.erase("cursor");
  config.settings = std::move(table);
  return config;
}

std::expected<std::vector<std::string>, std::string> CorpusConfig::string_list(
    std::string_view key) const {
  const toml::node* value = settings.get(key);
  if (value == nullptr) return std::vector<std::string>{};
  const toml::array* array = value->as_array();
  if (array == nullptr)
    return std::unexpected(fmt::format(NOT_A_LIST, key, detail::toml_notation(*value)));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) {
    const auto* text = element.as_string();
    if (text == nullptr)
      return std::unexpected(fmt::format(NOT_A_STRING_ELEMENT, key, detail::toml_notation(element)));
    out.push_back(text->get());
  }
  return out;
}

std::expected<std::string_view, std::string> CorpusConfig::required_string(
    std::string_view key) const {
  if (const auto* text = settings.get_as<std::string>(key)) return std::string_view(text->get());
  return std::unexpected(fmt::format(NEEDS_STRING, key));
}

}  // namespace pellam
