// The commands that bring outside material into the vault as capture notes (a web address,
// the browser's page, a local document or media file) and the summary that may follow a
// capture, on request or in the background.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/page_capture.h"
#include "util/error.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::settings {
struct AppSettings;
}
namespace vellumio::stt {
class SttRouter;
}

namespace vellumio::commands::capture {

inline constexpr std::string_view kDefaultCaptureFolder = "Inbox";
inline constexpr std::string_view kNoSpeechText = "> No speech detected in this audio.";
inline constexpr std::string_view kCaptureSummaryTemplate = "builtin_capture_summary";
inline constexpr std::string_view kSummaryHeading = "## Summary";
inline constexpr std::string_view kRevisionPrompt =
    "# Revision instructions\n\nThe reader was not satisfied with the previous summary. "
    "Regenerate it from the source below, applying these changes:\n\n{}\n\n---\n\n{}";

// `destFolder` as given, or "Inbox" when it is missing or empty.
std::string capture_folder_or_default(const std::optional<std::string>& dest_folder);

// What the summary template reads: the note's body, or, when the trimmed instructions are not
// empty, the revision prompt around them and the body.
std::string summary_input(std::string_view body, const std::optional<std::string>& instructions);

// The vault of the signed-in user's scope; "Failed to resolve app data dir: <cause>".
Result<std::filesystem::path> capture_vault_root();

// A media file on disk into a capture note in `vault_root`: "transcribing", "writing", then
// "done", or "failed" on any failure, as "capture://progress" events under `events_url`. The
// transcription runs as a pool task ("transcription task failed: <text>" when that task does
// not run to its end); provider and language come from the settings. The original is kept
// beside the note when it can be (a failure there is only logged).
struct MediaCaptureSpec {
  std::filesystem::path file;  // what is decoded and kept beside the note
  std::string events_url;      // the events' `url`
  std::string display_name;
  std::string source_type;  // "media" for a file, "podcast" for a download
  std::optional<std::string> source_url;
  std::string original_extension;
};
Result<::vellumio::capture::CaptureResult> capture_media_to_note(
    app::App& app, const stt::SttRouter& router, const MediaCaptureSpec& spec,
    const std::filesystem::path& vault_root, std::string_view folder_id,
    const settings::AppSettings& settings);

// `body` with `summary` as the note's own "## Summary" section. The captured text may hold a
// section of that name itself (an article's summary): only one standing before the captured
// text's heading (the first "## Content" or "## Transcript") is the note's and is replaced;
// otherwise the section goes in before the first "## " heading, which makes it the first one.
std::string upsert_capture_summary(std::string_view body, std::string_view summary);

// Re-reads the note, sets `summarized_at` to now and puts `summary` under "## Summary"
// (upsert_capture_summary), under the note's lock. Errors: resolve_capture_path's, "upsert_summary
// read <path>" over the reader's, or the writer's.
Status upsert_summary(const std::filesystem::path& vault_root, std::string_view rel_path,
                      std::string_view summary);

// Runs the capture summary template over the note and stores the result; events
// "summarizing", then "done" or (a failed template run only) "failed", under `rel_path`.
Result<std::string> summarize_capture(app::App& app, const db::MeetingDatabase& db,
                                      std::string_view rel_path,
                                      const std::optional<std::string>& instructions);

// Starts the background summary of a new capture when it is due (the setting or
// `summarize_now`, never for a degraded capture or an image file), without waiting for it.
// Nothing starts without a meetings database.
void maybe_auto_summarize_capture(app::App& app, std::shared_ptr<db::MeetingDatabase> db,
                                  const std::string& rel_path, bool degraded,
                                  std::optional<bool> summarize_now, bool auto_summarize_setting,
                                  std::optional<std::string_view> lower_extension = std::nullopt);

// ---- The library of capture notes --------------------------------------------------------

// Writes the captures index afresh from the vault and brings the notes index's entry of the
// capture note `rel_path` (relative to the vault) up to date. Every command that writes or changes
// a capture note calls it before it answers, so the library and the note's folder list it at once:
// the vault's watcher takes the program's own writes for its own and does not pass them on. A
// failed write is only logged: the next reader rebuilds.
void refresh_capture_listings(std::string_view rel_path);

inline constexpr std::string_view kHighlightsHeading = "## Highlights";
inline constexpr std::string_view kHighlightPlaceholder =
    "> Highlight captured \u2014 hit Read on the companion panel or open the\n"
    "> source to fetch the full page.\n";

// The highlight as quote lines ("> " before each line; "\r" before a break dropped, a final
// break adding no line) under the note's "## Highlights" (directly after the quotes already
// there), else in a new "## Highlights" before "## Notes", else at the end. Under the note's
// lock. Errors: "append_highlight: empty highlight text", resolve_capture_path's,
// "append_highlight read <note path>", the writer's.
Status append_highlight(const std::filesystem::path& vault_root, std::string_view rel_path,
                        std::string_view text);

// Every capture command: the capture and media commands here and the library commands.
void register_capture_commands(app::CommandRegistry& registry);
void register_capture_library_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::capture
