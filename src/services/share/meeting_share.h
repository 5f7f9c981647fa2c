// Publishing a recorded meeting under a public link, listing a meeting's active links and
// taking a link down. A link is the markdown document "shared/<slug>.md" (share/render), at
// most one media object next to it ("shared/<slug>.mp4" or "shared/<slug>.wav"), and its entry
// in the share-link store.
//
// A create either ends with a registry entry or leaves nothing public behind: once an object
// went up, any later failure deletes what this call uploaded (best effort, failures logged),
// since an object without an entry could never be taken down by the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "share/registry/share_registry.h"
#include "share/render/share_markdown.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}

namespace vellumio::share {

// What a create answers, for meeting and note links alike.
struct ShareLinkResult {
  std::string slug;
  std::string share_url;
  std::optional<std::string> expires_at;

  bool operator==(const ShareLinkResult&) const = default;
};
VELLUMIO_WIRE_RECORD(ShareLinkResult, slug, share_url, expires_at)

// Publishes the session's meeting. The meetings database is the managed MeetingDatabase.
// Steps and errors, the first failure ending it:
//   "Failed to get session: <e>", "Session '<id>' not found",
//   "Share links are not available for dictation sessions",
//   "Failed to resolve meeting file: <e>",
//   "Meeting has no document yet — recording may still be in progress",
//   "Failed to parse meeting file: <e>", share_s3_client's errors,
//   (media asked) "Failed to get app data dir: <e>", "Failed to resolve meeting directory: <e>",
//   "Failed to upload video: <e>", "Failed to upload audio: <e>",
//   "Failed to redact markdown: <e>", "Failed to upload share link: <e>", share_expiry's,
//   share_cache_root's, "Failed to save share link: <e>".
// Video, when asked and its file is there, is published as the MP4 and then no audio is
// uploaded (the MP4 carries it); otherwise audio, when asked and there. A stored media path is
// resolved by db::session_meeting_dir; one it refuses, or whose file is missing, only logs a
// warning and the link goes out without it. On success "share_link_created" is reported.
Result<ShareLinkResult> create_share_link(app::App& app, std::string_view session_id,
                                          const ShareOptions& options,
                                          const Clock& clock = SystemClock::instance());

// The active meeting links, of one session or of all, in the store's order. Errors:
// share_cache_root's, "Failed to read share links: <e>".
Result<std::vector<ShareLink>> list_share_links(const std::optional<std::string>& session_id,
                                                const Clock& clock = SystemClock::instance());

// Takes the link under `slug` down, whatever its kind or state: deletes "shared/<slug>.md"
// (its failure is "<markdown_delete_error>: <e>" and leaves the store untouched), then the WAV
// and the MP4 when the entry's include flags say they were asked for (failures ignored), and
// marks the entry revoked (failure ignored). Errors before that: share_cache_root's,
// "Failed to look up share link: <e>", "Share link '<slug>' not found", share_s3_client's.
Status revoke_share(app::App& app, std::string_view slug, std::string_view markdown_delete_error,
                    const Clock& clock = SystemClock::instance());

}  // namespace vellumio::share
