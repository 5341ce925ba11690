// SPDX-License-Identifier: Apache-2.0
// A page's links: the addresses its anchors point to, resolved against the page's address and
// made normal (resolve.h). Which of them the crawl may follow is the scope's (scope.h) and the
// frontier's.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resolve.h"
#include "url.h"

namespace pellam {

namespace detail {
struct LinkSink;
}

// A page's links as extract_links gives them, each a NormalUrl, kept end to end in one text: a
// list filled again for the next page costs no allocation once it has grown.
class PageLinks {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const PageLinks& list, std::size_t k) : list_(&list), k_(k) {}
    std::string_view operator*() const { return (*list_)[k_]; }
    Iterator& operator++() {
      ++k_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++k_;
      return before;
    }
    bool operator==(const Iterator& other) const { return k_ == other.k_; }

   private:
    const PageLinks* list_ = nullptr;
    std::size_t k_ = 0;
  };

  std::size_t size() const { return ends_.size(); }
  // Link `k`, viewed in place: valid until the list is filled again.
  std::string_view operator[](std::size_t k) const { return at(k).text; }
  // Link `k` with where its parts begin, as the normal form's writer gave them.
  NormalView at(std::size_t k) const {
    const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
    return {std::string_view(text_).substr(begin, ends_[k] - begin), spans_[k]};
  }
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, size()}; }

 private:
  friend struct detail::LinkSink;
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<NormalSpans> spans_;
};

// The targets of the page's anchor elements, resolved against `page` (the page's own normal
// address) and brought into normal form, in page order, duplicates kept. Only the first href of
// an anchor counts; targets without a normal form, or longer than MAX_LINK_LENGTH, are dropped.
// Never fails.
// Example: extract_links("<a href=../up>", "https://h.test/dir/p") == {"https://h.test/up"}.
[[nodiscard]] std::vector<NormalUrl> extract_links(std::string_view markup, std::string_view page);

// The same links, put into `links` in place of what it held.
void extract_links(std::string_view markup, std::string_view page, PageLinks& links);

}  // namespace pellam
