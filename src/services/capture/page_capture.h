// A URL into a capture note: what the address is, the download, the readable text (a page, a
// web PDF or a YouTube video's captions), the note, and the "capture://progress" events that
// tell the front-end where a capture stands.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/events.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}

namespace vellumio::capture {

inline constexpr std::string_view kCaptureProgressEvent = "capture://progress";
// Its payload: one stage of the capture of `url`.
struct CaptureProgress {
  std::string url;
  std::string stage;
};
VELLUMIO_WIRE_RECORD(CaptureProgress, url, stage)
inline constexpr std::string_view kMediaNotSupported = "media_not_supported_yet";
inline constexpr std::string_view kNearlyEmptyNote =
    "> Extraction came back nearly empty \u2014 this page may require login or render via "
    "JavaScript. Original: {}\n\n{}";

enum class CaptureTarget { kPage, kYoutube, kMedia, kPdf };

struct CaptureResult {
  std::string rel_path;
  std::string display_name;
  bool degraded = false;
  bool operator==(const CaptureResult&) const = default;
};
VELLUMIO_WIRE_RECORD(CaptureResult, rel_path, display_name, degraded)
// {"rel_path", "display_name", "degraded"} in that order.
std::string capture_result_json(const CaptureResult& result);

// First rule that applies, bytes compared as they are: a YouTube video id; a content type of
// at least 6 bytes beginning "audio/" or "video/" (media) or of at least 15 beginning
// "application/pdf" (pdf); a URL that does not parse or whose path is at most 3 bytes (page);
// a path ending ".mp3", ".m4a", ".wav", ".ogg", ".mp4" (media) or ".pdf" (pdf); else page.
CaptureTarget classify_capture_target(std::string_view url,
                                      std::optional<std::string_view> content_type);

// Emits "capture://progress" {"url", "stage"}; a failure to deliver is dropped.
void emit_capture_progress(EventSink& events, std::string_view url, std::string_view stage);
void emit_capture_progress(app::App& app, std::string_view url, std::string_view stage);

// What a capture runs against: where its events go and where the vault is.
struct CaptureEnv {
  EventSink& events;
  // The active user scope's folder (holding "vault"); portable::user_scope_dir in the program.
  std::function<Result<std::filesystem::path>()> user_scope_dir;
};

// Captures `url` (as the user gave it) into the vault folder `folder_id`. Stages "fetching",
// "extracting" (pages and PDFs), "writing", then one "done" or "failed" (a vault that cannot
// be resolved emits only "failed"). Errors: the user scope's, "media_not_supported_yet" (by
// address before any request, or by content type after the download), the fetch's, the
// YouTube capture's, the extractor's, the document extractor's, the note writer's.
Result<CaptureResult> capture_page_to_note(const CaptureEnv& env, std::string_view url,
                                           std::string_view folder_id);
// The same with the application's windows and the signed-in user's vault.
Result<CaptureResult> capture_page_to_note(app::App& app, std::string_view url,
                                           std::string_view folder_id);

}  // namespace vellumio::capture
