// The two third-party readers behind extract_document_text, kept apart so that their
// headers stay inside their own sources.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::capture::detail {

// The markdown-flavoured rendering of a DOCX package's bytes; the error is the reader's
// message alone.
Result<std::string> render_docx(std::string_view package);

// The text of every page of a PDF file, pages joined with "\n"; the error is the extractor's
// message alone.
Result<std::string> pdf_text(const std::filesystem::path& file);

}  // namespace vellumio::capture::detail
