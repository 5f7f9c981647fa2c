// The PDF text extractor: poppler's C++ interface.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>

#include "capture/document/document.h"
#include "capture/document/readers.h"
#include "util/file.h"
#include "util/log.h"

namespace vellumio::capture::detail {
namespace {

// Poppler writes its complaints about damaged files to standard error; they belong in the log.
void log_poppler_message(const std::string& message, void*) {
  log::debug("[capture] pdf reader: {}", message);
}

}  // namespace

Result<std::string> pdf_text(const std::filesystem::path& file) {
  // Opened by our own reader first: it gives the system's message for a missing or
  // unreadable file, and refuses a named pipe that would block the extractor forever.
  {
    auto opened = open_regular_file(file);
    if (!opened) return fail(opened.error());
    FileCloser closer(opened->fd);
  }
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(log_poppler_message, nullptr); });
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.string()));
  if (!doc) return fail("the file is not a PDF document that can be read");
  if (doc->is_locked()) return fail("the document is locked with a password");

  std::string out;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) out += '\n';
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array utf8 = page->text().to_utf8();
    out.append(utf8.data(), utf8.size());
  }
  return out;
}

}  // namespace vellumio::capture::detail

namespace vellumio::capture {

std::optional<std::string> pdf_title(const std::filesystem::path& file) {
  {
    auto opened = open_regular_file(file);
    if (!opened) return std::nullopt;
    FileCloser closer(opened->fd);
  }
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.string()));
  if (!doc || doc->is_locked()) return std::nullopt;
  poppler::ustring title = doc->info_key("Title");
  if (title.empty()) return std::nullopt;
  poppler::byte_array utf8 = title.to_utf8();
  return std::string(utf8.data(), utf8.size());
}

}  // namespace vellumio::capture
