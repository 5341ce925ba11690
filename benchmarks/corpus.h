// SPDX-License-Identifier: Apache-2.0
// The real pages of ../shared/corpus, read into memory once, for the benchmarks.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "allocator.h"

namespace pellam::bench {

// Reads every file of `folder`; first sets the allocator up as the crawler does.
inline std::vector<std::string> read_folder(const std::string& folder) {
  keep_large_buffers();
  std::vector<std::string> files;
  if (!std::filesystem::is_directory(folder)) return files;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

inline const std::vector<std::string>& corpus_pages() {
  static const std::vector<std::string> pages = read_folder(PELLAM_CORPUS_DIR "/pages");
  return pages;
}

inline std::size_t total_bytes(const std::vector<std::string>& pages) {
  std::size_t n = 0;
  for (const auto& p : pages) n += p.size();
  return n;
}

}  // namespace pellam::bench
