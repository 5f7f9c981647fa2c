// What every share command has in common: the objects a link publishes, the slug that names a
// link, its link id, its public URL and expiry, the storage client built afresh for each
// command, and the rules by which commands read and change the share-link store
// ("share-links.json", vault/share_links.h). Nothing here stays in memory between commands but
// the two counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"
#include "vault/share_links.h"

namespace vellumio::app {
class App;
}
namespace vellumio::sync {
class S3Client;
}

namespace vellumio::share {

// Object keys in the bucket of the storage credentials, with their content types.
inline constexpr std::string_view kSharedPrefix = "shared/";
inline constexpr std::string_view kMarkdownContentType = "text/markdown";
inline constexpr std::string_view kAudioContentType = "audio/wav";
inline constexpr std::string_view kVideoContentType = "video/mp4";
// "shared/<slug>.md", "shared/<slug>.wav", "shared/<slug>.mp4".
std::string share_markdown_key(std::string_view slug);
std::string share_audio_key(std::string_view slug);
std::string share_video_key(std::string_view slug);

// Link id prefixes of the two sides.
inline constexpr std::string_view kMeetingLinkPrefix = "share";
inline constexpr std::string_view kNoteLinkPrefix = "nshare";

inline constexpr size_t kSlugLength = 12;

// The process-wide counters of the meeting side and the note side: 0 at start, every use takes
// the current value and increments it atomically, so two links made in the same nanosecond
// still differ.
std::atomic<uint64_t>& meeting_share_counter();
std::atomic<uint64_t>& note_share_counter();

// The first 12 lower-case hex digits of SHA-256 over the target id's bytes, the clock's time in
// nanoseconds since 1970 (signed 64-bit) as 8 bytes least significant first, and the counter's
// next value as 8 bytes least significant first.
std::string new_share_slug(std::string_view target_id, std::atomic<uint64_t>& counter,
                           const Clock& clock);
// "<prefix>-<nanoseconds since 1970, 0 before it>-<counter's next value>".
std::string new_share_link_id(std::string_view prefix, std::atomic<uint64_t>& counter,
                              const Clock& clock);

// None for none; else the RFC 3339 text (offset "+00:00") of the clock's time plus the days
// times 86,400 s, in the past for a negative count. A count whose instant lies outside the
// dates the clock's time can hold fails with "expires_in_days out of range: <n>".
Result<std::optional<std::string>> share_expiry(std::optional<int64_t> days, const Clock& clock);
// The current time as the registry writes it (RFC 3339, offset "+00:00").
std::string share_now(const Clock& clock);

// One instant of `clock`, read once: the creation and expiry times of one link are taken from
// it, so that they lie exactly the days apart even when a second boundary falls between.
class FrozenClock final : public Clock {
 public:
  explicit FrozenClock(const Clock& clock)
      : monotonic_(clock.monotonic_now()), wall_(clock.wall_now()) {}
  Monotonic monotonic_now() const override { return monotonic_; }
  Wall wall_now() const override { return wall_; }

 private:
  Monotonic monotonic_;
  Wall wall_;
};

// The cloud's base address (settings::api_base_url) without trailing "/", then "/share". A
// link's public URL is this, "/" and the slug.
std::string share_base_url();
std::string share_url(std::string_view slug);

// A new storage client for the signed-in account, from AuthService::fetch_storage_credentials
// (which serves its cached record while it stays valid), with the credentials' session token.
// Blocks for the request. Errors: "Auth service not available" (none managed), "Not signed
// in", "Failed to get storage credentials: <e>".
Result<std::shared_ptr<sync::S3Client>> share_s3_client(app::App& app);

// The signed-in user's cache folder ("cache" in the user scope). Error: "cache_root: Failed to
// resolve app data dir: <cause>".
Result<std::filesystem::path> share_cache_root();

// A copy of the entry stored under `slug`, none without one, or the store's load error.
Result<std::optional<vault::ShareEntry>> find_share_entry(const std::filesystem::path& cache,
                                                          std::string_view slug);
// Sets the `revoked_at` of the entry under `slug` to the clock's time (replacing an earlier
// one) and saves the store; with no such entry the store is saved unchanged. The load and the
// save run under the store's one lock, so a change made meanwhile by another command is not
// lost. Errors: the store's load or save error.
Status mark_share_revoked(const std::filesystem::path& cache, std::string_view slug,
                          const Clock& clock);

// True when the entry is of `kind`, not revoked, its `expires_at` absent or greater than `now`
// and `target_id` none or the entry's own. `now` and `expires_at` are compared byte by byte:
// both come from one RFC 3339 writer (fixed-width fields, offset "+00:00"), whose texts sort in
// time order.
bool is_active_share_entry(const vault::ShareEntry& entry, vault::ShareKind kind,
                           const std::optional<std::string>& target_id, std::string_view now);

// The front-end's records of the active links.
struct ShareLink {
  std::string id;  // the entry's link id
  std::string session_id;
  std::string slug;
  std::string object_key;
  bool include_summary = true;
  bool include_transcript = true;
  bool include_notes = true;
  bool include_actions = true;
  bool include_decisions = true;
  bool include_speakers = true;
  bool include_audio = false;
  bool include_video = false;
  bool include_chapters = false;
  std::optional<std::string> expires_at;
  std::string created_at;
  std::optional<std::string> revoked_at;

  bool operator==(const ShareLink&) const = default;
};
VELLUMIO_WIRE_RECORD(ShareLink, id, session_id, slug, object_key, include_summary,
                     include_transcript, include_notes, include_actions, include_decisions,
                     include_speakers, include_audio, include_video, include_chapters, expires_at,
                     created_at, revoked_at)

struct NoteShareLink {
  std::string id;
  std::string note_id;
  std::string slug;
  std::string object_key;
  std::optional<std::string> expires_at;
  std::string created_at;
  std::optional<std::string> revoked_at;

  bool operator==(const NoteShareLink&) const = default;
};
VELLUMIO_WIRE_RECORD(NoteShareLink, id, note_id, slug, object_key, expires_at, created_at,
                     revoked_at)

// A registry entry as listed. An include flag the entry lacks reads as true for summary,
// transcript, notes, actions, decisions and speakers and as false for audio, video and
// chapters.
ShareLink share_link_from_entry(std::string_view slug, const vault::ShareEntry& entry);
NoteShareLink note_share_link_from_entry(std::string_view slug, const vault::ShareEntry& entry);

}  // namespace vellumio::share
