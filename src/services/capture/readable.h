// The readable part of a web page for a capture note: the page's main content found by our own
// extractor (block containers scored by their paragraphs' text, commas and link density, and by
// class and id words) and written out as markdown. Markdown only: no HTML from the page reaches
// the note as markup (notes are shown in a web view), so text that looks like HTML is escaped
// and only http, https and mailto links are kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::capture {

// Fewer Unicode scalar values than this in the page's text make it nearly empty.
inline constexpr size_t kNearlyEmptyChars = 200;

struct ReadablePage {
  std::string title;  // untrimmed: <title>, else og:title, else the first <h1>
  std::string text;   // the main content as markdown, trimmed
  bool nearly_empty = false;
};

// `html` is UTF-8. Links and images are made absolute against `final_url`. Errors: the URL
// parser's message for a `final_url` that does not parse; "readability extraction failed: ..."
// when the page cannot be read at all. A content too deeply nested to convert gives its plain
// text instead of markdown.
Result<ReadablePage> extract_readable_page(std::string_view html, std::string_view final_url);

}  // namespace vellumio::capture
