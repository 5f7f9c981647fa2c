// Markdown line utilities shared by the writers of vault documents.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vellumio::vault {

// Byte offset of the first line that is exactly "## Transcript" or begins with
// "## Transcript " (trailing "\n" and then "\r" ignored). The heading must start at the line's
// first byte and match case. Lines inside ``` or ~~~ fences (one shared toggle; a fence line is
// one whose text after leading white space begins with either) never match. Never fails.
std::optional<size_t> find_transcript_heading(std::string_view body);

}  // namespace vellumio::vault
