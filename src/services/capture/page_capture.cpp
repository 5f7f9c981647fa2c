/*
 * Captures a web address as a note in the vault. The address alone decides first whether it is a
 * video, a media file or something to fetch; after a fetch the final address and content type
 * decide again between PDF and web page. Each route fills the same intermediate record, from which
 * the note is written, and a PDF is then attached to it. Progress events mark the stages, and the
 * outer function adds the closing "done" or "failed". Overloads taking the app wrap it in an event
 * sink and call the general versions.
 */
#include "capture/page_capture.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "capture/document/document.h"
#include "capture/fetch.h"
#include "capture/readable.h"
#include "capture/youtube.h"
#include "portable/portable.h"
#include "util/crypto.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"
#include "util/replace_file.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/cache/url.h"
#include "vault/notes/capture.h"

namespace vellumio::capture {
namespace {

namespace fs = std::filesystem;

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> suffixes) {
  for (std::string_view suffix : suffixes)
    if (s.ends_with(suffix)) return true;
  return false;
}

// The downloaded PDF while it is read; removed on every path out (a failure to remove is only
// logged).
class TemporaryPdf {
 public:
  TemporaryPdf()
      : path_(fs::temp_directory_path() /
              fmt::format("vellumio-capture-{}.pdf", crypto::uuid_v4())) {}
  ~TemporaryPdf() {
    if (!written_) return;
    std::error_code ec;
    fs::remove(path_, ec);
    if (ec) log::warn("[capture] could not remove {}: {}", path_.string(), ec.message());
  }
  TemporaryPdf(const TemporaryPdf&) = delete;
  TemporaryPdf& operator=(const TemporaryPdf&) = delete;

  Status write(std::string_view bytes) {
    // O_EXCL makes the call fail if the name already exists, so no other file is overwritten.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(last_errno_error());
    // Set once the file is ours and before any byte goes in: a half-written file is deleted by the
    // destructor, while one that could not be created is left alone.
    written_ = true;
    Status ok = write_all_synced(fd, bytes);
    ::close(fd);
    return ok;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool written_ = false;
};

// What a captured PDF is called: its Title metadata when not blank, else the stem of the
// final address's last path segment (percent-decoded), else the address as the user gave it.
std::string pdf_display_name(const fs::path& pdf, std::string_view final_url,
                             std::string_view url) {
  if (auto title = pdf_title(pdf); title && !text::trim(*title).empty())
    return std::string(text::trim(*title));
  if (auto parts = http::parse_url(final_url)) {
    std::string_view path = parts->path;
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is taken.
    std::string_view segment = path.substr(path.rfind('/') + 1);
    std::string decoded = text::repair_utf8(vault::cache::percent_decode(segment));
    // Decoding comes first, so "Annual%20Report.pdf" gives "Annual Report". A decoded slash acts
    // as a separator here, and only the part after it counts.
    std::string stem = fs::path(decoded).stem().string();
    if (!text::trim(stem).empty()) return stem;
  }
  return std::string(url);
}

// The common result of the routes. Author and duration are filled for videos only and stay unset
// for pages and PDFs.
struct Captured {
  std::string display_name;
  std::string source_type;
  std::string text;
  std::optional<std::string> author;
  std::optional<uint64_t> duration_secs;
  bool degraded = false;
};

Result<CaptureResult> run_capture(const CaptureEnv& env, std::string_view url,
                                  std::string_view folder_id, const fs::path& vault) {
  emit_capture_progress(env.events, url, "fetching");
  Captured captured;
  // Declared outside the switch because the downloaded file must survive until it is attached to
  // the note at the end.
  std::optional<TemporaryPdf> pdf;
  // With no content type yet, only the address counts. A link ending in ".mp3" is refused here
  // without a download.
  switch (classify_capture_target(url, std::nullopt)) {
    case CaptureTarget::kYoutube: {
      VideoCapture video = VL_TRY(capture_youtube_video(url));
      captured = {std::move(video.display_name), "youtube",           std::move(video.transcript),
                  std::move(video.author),       video.duration_secs, video.degraded};
      break;
    }
    case CaptureTarget::kMedia:
      return fail(Error(std::string(kMediaNotSupported)));
    case CaptureTarget::kPage:
    case CaptureTarget::kPdf: {
      FetchedResource fetched = VL_TRY(fetch_capture_url(url));
      // The answer can change the first choice: an address ending in "/download" starts as a page
      // and becomes a PDF when the server says application/pdf.
      CaptureTarget target = classify_capture_target(fetched.final_url, fetched.content_type);
      if (target == CaptureTarget::kMedia) return fail(Error(std::string(kMediaNotSupported)));
      emit_capture_progress(env.events, url, "extracting");
      if (target == CaptureTarget::kPdf) {
        pdf.emplace();
        VL_TRY(pdf->write(fetched.bytes));
        DocumentText doc = VL_TRY(extract_document_text(pdf->path()));
        captured.display_name = pdf_display_name(pdf->path(), fetched.final_url, url);
        captured.source_type = "pdf";
        captured.text = std::move(doc.text);
      } else {
        ReadablePage page =
            VL_TRY(extract_readable_page(text::repair_utf8(fetched.bytes), fetched.final_url));
        captured.display_name =
            text::trim(page.title).empty() ? std::string(url) : std::move(page.title);
        captured.source_type = "web";
        captured.degraded = page.nearly_empty;
        // The note is a format string filled with the address and the page's text. fmt::runtime
        // moves the check of its placeholders from compile time to run time, so a change to that
        // text has to keep them matching these two arguments.
        captured.text = page.nearly_empty
                            ? fmt::format(fmt::runtime(kNearlyEmptyNote), url, page.text)
                            : std::move(page.text);
      }
      break;
    }
  }

  emit_capture_progress(env.events, url, "writing");
  vault::CaptureFrontmatter fm;
  fm.kind = "capture";
  fm.display_name = captured.display_name;
  fm.source_url = std::string(url);
  fm.source_type = captured.source_type;
  fm.captured_at = time::format_rfc3339_utc(std::chrono::system_clock::now());
  fm.author = std::move(captured.author);
  fm.duration_secs = captured.duration_secs;
  // The note has to exist first, because the PDF is attached by the relative path this call
  // returns.
  std::string rel_path = VL_TRY(vault::write_capture_note(vault, folder_id, fm, captured.text));
  if (pdf) VL_TRY(vault::attach_capture_original(vault, rel_path, pdf->path(), "pdf"));
  return CaptureResult{std::move(rel_path), std::move(captured.display_name), captured.degraded};
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CaptureResult);

std::string capture_result_json(const CaptureResult& result) { return wire::dump(result); }

CaptureTarget classify_capture_target(std::string_view url,
                                      std::optional<std::string_view> content_type) {
  // Tested before the content type, so a video address is recognised whatever type accompanies it.
  if (youtube_video_id(url)) return CaptureTarget::kYoutube;
  if (content_type && content_type->size() >= 6) {
    if (content_type->starts_with("audio/") || content_type->starts_with("video/"))
      return CaptureTarget::kMedia;
    // A prefix test, so parameters after the type, as in "application/pdf; charset=binary", do not
    // matter. Types other than these leave the choice to the address's path.
    if (content_type->size() >= 15 && content_type->starts_with("application/pdf"))
      return CaptureTarget::kPdf;
  }
  auto parts = http::parse_url(url);
  // The shortest suffix tested below has four characters, so a path of three or fewer cannot
  // match.
  if (!parts || parts->path.size() <= 3) return CaptureTarget::kPage;
  if (ends_with_any(parts->path, {".mp3", ".m4a", ".wav", ".ogg", ".mp4"}))
    return CaptureTarget::kMedia;
  if (parts->path.ends_with(".pdf")) return CaptureTarget::kPdf;
  return CaptureTarget::kPage;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CaptureProgress);

void emit_capture_progress(EventSink& events, std::string_view url, std::string_view stage) {
  // JSON text has to be valid UTF-8, so the address is repaired before it goes into the payload.
  const CaptureProgress payload{text::repair_utf8(url), std::string(stage)};
  // Progress is only informative: an event that cannot be sent is logged and the capture goes on.
  if (auto ok = emit_event(events, kCaptureProgressEvent, wire::dump(payload)); !ok)
    log::debug("[capture] progress event dropped: {}", ok.error().full_message());
}

void emit_capture_progress(app::App& app, std::string_view url, std::string_view stage) {
  app::AppEventSink sink(app);
  emit_capture_progress(sink, url, stage);
}

Result<CaptureResult> capture_page_to_note(const CaptureEnv& env, std::string_view url,
                                           std::string_view folder_id) {
  auto scope = env.user_scope_dir();
  if (!scope) {
    // Nothing has been fetched yet, so on this path "failed" is the only event a listener
    // receives.
    emit_capture_progress(env.events, url, "failed");
    return fail(std::move(scope.error()));
  }
  auto result = run_capture(env, url, folder_id, *scope / "vault");
  // Sent after run_capture has returned, so "done" means that the note, and the attached PDF if
  // there is one, are written and the temporary file's destructor has run.
  emit_capture_progress(env.events, url, result ? "done" : "failed");
  if (!result)
    log::info("[capture] capture of {} failed: {}", http::url_for_log(url),
              result.error().full_message());
  return result;
}

Result<CaptureResult> capture_page_to_note(app::App& app, std::string_view url,
                                           std::string_view folder_id) {
  // The environment refers to this sink, so it has to live until the capture returns.
  app::AppEventSink sink(app);
  return capture_page_to_note(CaptureEnv{sink, [] { return portable::user_scope_dir(); }}, url,
                              folder_id);
}

}  // namespace vellumio::capture
