#include "config.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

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

// The whole file, or the operating system's error number. Read by hand rather than through
// the TOML reader so that the error number survives and a directory is an error, not a document.
std::expected<std::string, int> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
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

std::string one_line(std::string text) {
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
  return one_line(out.str());
}
}  // namespace detail

std::expected<CorpusConfig, std::string> load_corpus_config(std::string_view path) {
  const std::string owned_path(path);
  auto content = read_file(owned_path);
  if (!content) return std::unexpected(fmt::format(FILE_ERROR, path, os_error_text(content.error())));
  if (!is_valid_utf8(*content)) return std::unexpected(fmt::format(FILE_ERROR, path, NOT_UTF8));

  toml::table table;
  try {
    table = toml::parse(*content, owned_path);
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return std::unexpected(fmt::format(FILE_ERROR, path,
                                       one_line(fmt::format("{} at line {}, column {}",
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
