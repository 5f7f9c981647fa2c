// Text of a local document for a capture note: markdown and plain text as they are, e-mail
// (.eml) with its main headers and readable body, Word documents paragraph by paragraph with
// their headings, PDFs through the PDF text extractor, and images as an empty text. No state;
// every call is blocking file work, to be run where blocking is allowed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::capture {

struct DocumentText {
  std::string title;
  std::string text;
  // "file", "docx", "pdf" or "image": what a capture note keeps as its source type.
  std::string kind;
};

// Dispatches on the file name's extension (the text after its last ".", ASCII lower-cased;
// empty for a name without a ".", one whose only "." leads, or one that is not UTF-8).
// Errors: the file system's own for a file that cannot be read (and "stream did not contain
// valid UTF-8" for a .md or .txt that is not UTF-8), "unsupported file type: .<ext>",
// "docx parse failed: <reader message>", "pdf extraction failed: <extractor message>".
// Images are never opened: their path need not exist.
Result<DocumentText> extract_document_text(const std::filesystem::path& path);

// The Title entry of a PDF's document information as UTF-8, or nothing when the file does not
// load as a PDF, is locked or has no Title.
std::optional<std::string> pdf_title(const std::filesystem::path& path);

// The file name without its extension, invalid UTF-8 repaired; "Imported document" when the
// path has no file name.
std::string document_title_from_path(const std::filesystem::path& path);

// True for the ten image extensions (lower-case, without the dot): png, jpg, jpeg, gif, webp,
// heic, heif, tif, tiff, bmp.
bool is_image_extension(std::string_view extension);

// The lower-cased extension extract_document_text dispatches on (see there).
std::string document_extension(const std::filesystem::path& path);

// The file name's parts as written, bytes unchanged: the extension is the text after the last
// "." (none when the name has no "." after its first character, or there is no file name);
// the stem is the name before that "." (the whole name when there is no extension).
std::optional<std::string> extension_as_written(const std::filesystem::path& path);
std::optional<std::string> stem_as_written(const std::filesystem::path& path);

// Plain text of HTML: style and script blocks removed, tags dropped, "&nbsp;", "&amp;",
// "&lt;" and "&gt;" decoded in that order (no other entity), lines trimmed, empty lines
// dropped, joined with "\n".
std::string html_to_text(std::string_view html);

// The title a markdown-flavoured text gives itself: the first line of at least two bytes
// that begins with "# ", every leading "# " removed, trimmed (a bare "# " line gives the empty
// title). Nothing when no line qualifies.
std::optional<std::string> markdown_heading_title(std::string_view content);

}  // namespace vellumio::capture
