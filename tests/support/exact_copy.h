// SPDX-License-Identifier: Apache-2.0
// A copy of a text in a heap buffer of exactly its size: AddressSanitizer then catches a read even
// one byte past the end of the view, which a std::string (with its terminating NUL) would hide.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

namespace pellam::support {

class ExactCopy {
 public:
  explicit ExactCopy(std::string_view text) : bytes_(new char[text.size()]), size_(text.size()) {
    if (size_ > 0) std::memcpy(bytes_.get(), text.data(), size_);
  }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

}  // namespace pellam::support
