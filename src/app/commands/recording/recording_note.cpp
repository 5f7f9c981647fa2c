/*
 * Describes a stored recording note for the front-end and stops the running session. For a
 * description, the caller's path is made vault-relative, the page's frontmatter is read, and the
 * session id found there is used to look for media beside the page. Stopping is independent of
 * that: it goes through the session manager and then reports the length as whole seconds.
 */
#include "commands/recording/recording_note.h"

#include <array>
#include <boost/pfr.hpp>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app_handle/app.h"
#include "commands/chat/recording_chat.h"
#include "managers/meeting_session/session_manager.h"
#include "telemetry/analytics.h"
#include "util/json.h"
#include "util/wire_json.h"
#include "vault/notes/recording_note.h"
#include "vault/rel_path.h"

namespace vellumio::commands::recording {

namespace fs = std::filesystem;

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RecordingMeta);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RecordingStartResult);

namespace {

// The folder part of a note's rel_path as the caller wrote it.
std::string_view folder_rel_of(std::string_view rel) {
  // Both separators are accepted: "folders/Inbox/a/index.md" gives "folders/Inbox/a". A bare
  // "index.md" has no separator before it and comes back unchanged, as does a path that already
  // names the folder.
  for (std::string_view tail : {"/index.md", "\\index.md"}) {
    if (rel.ends_with(tail)) return rel.substr(0, rel.size() - tail.size());
  }
  return rel;
}

// The search runs in `folder` on disk, while the answer is built on `folder_rel`, so no absolute
// path reaches the page. If "ab12.mp4" is missing and "ab12-mixed.wav" exists, the result is
// "<folder_rel>/ab12-mixed.wav".
std::optional<std::string> playable_media(const fs::path& folder, std::string_view folder_rel,
                                          std::string_view session_id) {
  // In order of preference: the video, the mixed audio, the microphone stem, the raw audio.
  static constexpr std::array<std::string_view, 4> kSuffixes = {".mp4", "-mixed.wav", "-mic.wav",
                                                                ".wav"};
  for (std::string_view suffix : kSuffixes) {
    std::string name = std::string(session_id) + std::string(suffix);
    // The id comes from the page's text: a name that would leave the folder is never looked up.
    if (!vault::is_plain_file_name(name)) continue;
    // A lookup that fails counts as absent, and the next suffix is tried.
    std::error_code ec;
    if (fs::exists(folder / name, ec)) return std::string(folder_rel) + "/" + name;
  }
  return std::nullopt;
}

}  // namespace

std::string recording_meta_json(const RecordingMeta& m) { return wire::dump(m); }

Result<RecordingMeta> get_recording_meta(const fs::path& vault_root, std::string_view rel_path) {
  // Reading, resolving and the media path below all use this one form, so they refer to the same
  // note.
  const std::string rel = chat::vault_relative_path(vault_root, rel_path);
  auto note = vault::read_recording(vault_root, rel);
  if (!note) return fail(Error(note.error().message()));
  // read_recording accepted the path, so it resolves.
  auto index_md = vault::resolve_recording_note_path(vault_root, rel);
  if (!index_md) return fail(Error(index_md.error().message()));

  const vault::RecordingFrontmatter& fm = note->frontmatter;
  RecordingMeta meta;
  meta.display_name = fm.display_name;
  meta.recorded_at = fm.recorded_at;
  meta.duration_secs = fm.duration_secs;
  meta.media = fm.media;
  meta.session_id = fm.session_id;
  meta.doc_generated_at = fm.doc_generated_at;
  meta.media_path = playable_media(index_md->parent_path(), folder_rel_of(rel), fm.session_id);
  meta.media_evicted_at = fm.media_evicted_at;
  return meta;
}

int64_t whole_duration_secs(std::optional<double> duration_seconds) {
  // NaN has to be caught here: it compares false with both bounds below and would reach the cast,
  // which is undefined for it.
  if (!duration_seconds || std::isnan(*duration_seconds)) return 0;
  const double d = std::trunc(*duration_seconds);
  // As a double this literal rounds up to 2^63, one past the largest int64_t, hence >= rather than
  // >. Infinities are caught by these two bounds as well.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

Status stop_recording_note(app::App& app, managers::SessionManager& manager) {
  auto stopped = manager.stop_meeting();
  if (!stopped) return fail(Error(stopped.error().message()));
  // Reached only after a successful stop, so a failed one sends no event. A session of 83.7
  // seconds is reported as 83.
  telemetry::track_app_event(
      app, kRecordingStoppedEvent,
      nlohmann::json{{"duration_secs", whole_duration_secs(stopped->duration_seconds)}});
  return {};
}

}  // namespace vellumio::commands::recording
