// SPDX-License-Identifier: Apache-2.0
// The pages the benchmarks read, into memory once: the folder PELLAM_PAGES names when it is set,
// else the one the build chose (saved real pages where the machine has them, else the generated
// ones). Every run prints the folder, the number of pages and their bytes beside its results.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "allocator.h"

namespace pellam::bench {

struct Page {
  std::string name;
  std::string bytes;
};

// Reads every file of `folder` in the order of their names; first sets the allocator up as the
// crawler does.
inline std::vector<Page> read_folder(const std::string& folder) {
  keep_large_buffers();
  std::vector<Page> pages;
  if (!std::filesystem::is_directory(folder)) return pages;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
      paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    pages.push_back({path.filename().string(), std::string(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>())});
  }
  return pages;
}

inline std::size_t total_bytes(const std::vector<std::string>& pages) {
  std::size_t n = 0;
  for (const auto& p : pages) n += p.size();
  return n;
}

// The folder named by the environment variable `variable`, else `built_in`.
inline std::string folder_setting(const char* variable, const char* built_in) {
  const char* set = std::getenv(variable);
  return set != nullptr && *set != '\0' ? set : built_in;
}

// Reads the pages of the folder that `variable` or the build names, and says in the run's context
// which they are.
inline std::vector<Page> read_announced(const char* what, const char* variable,
                                        const char* built_in) {
  const std::string folder = folder_setting(variable, built_in);
  std::vector<Page> pages = read_folder(folder);
  std::size_t bytes = 0;
  for (const auto& page : pages) bytes += page.bytes.size();
  benchmark::AddCustomContext(what,
                              fmt::format("{} ({} pages, {} bytes)", folder, pages.size(), bytes));
  return pages;
}

// The realistic pages, their bytes alone.
inline const std::vector<std::string>& benchmark_pages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> bytes;
    for (auto& page : read_announced("pages", "PELLAM_PAGES", PELLAM_PAGES_DIR))
      bytes.push_back(std::move(page.bytes));
    return bytes;
  }();
  return pages;
}

// The hostile pages, each with its file name.
inline const std::vector<Page>& hostile_pages() {
  static const std::vector<Page> pages =
      read_announced("hostile pages", "PELLAM_HOSTILE_DIR", PELLAM_HOSTILE_DIR);
  return pages;
}

}  // namespace pellam::bench
