// A one-page PDF written byte by byte (a Helvetica text object, the cross-reference table at
// the right offsets), for the tests that read PDFs without shipping a binary fixture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumio::testing {

// `text` must not hold "(", ")" or "\"; so must `title`, which becomes the document
// information's Title when given.
std::string minimal_pdf(std::string_view text = "Quarterly revenue grew",
                        std::optional<std::string_view> title = std::nullopt);

}  // namespace vellumio::testing
