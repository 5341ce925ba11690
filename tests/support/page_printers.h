// SPDX-License-Identifier: Apache-2.0
// How GoogleTest shows the page-reading types the tests compare: field by field, not as bytes.
#pragma once

#include <ostream>

#include "page.h"
#include "xml.h"

namespace pellam {

inline void PrintTo(const MarkupTag& tag, std::ostream* out) {
  *out << "MarkupTag{name: \"" << tag.name << "\", start: " << tag.start << ", end: " << tag.end
       << (tag.closing ? ", closing" : "") << (tag.self_closing ? ", self-closing" : "") << "}";
}

inline void PrintTo(const PageText& page, std::ostream* out) {
  *out << "PageText{text: \"" << page.text << "\", title: ";
  if (page.title) *out << "\"" << *page.title << "\"";
  else *out << "none";
  *out << "}";
}

inline void PrintTo(const RobotsDirectives& robots, std::ostream* out) {
  *out << "RobotsDirectives{" << (robots.noindex ? "noindex" : "index") << ", "
       << (robots.nofollow ? "nofollow" : "follow") << "}";
}

}  // namespace pellam
