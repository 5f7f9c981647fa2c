/*
 * Holds what meeting and note shares have in common: slugs, object keys, dates, the storage
 * client, and lookups and changes in the share-link store. A slug ties it together, since the
 * public URL and the object keys are built from it and the store is keyed by it. Expiry is never
 * written back as a state: share_expiry and share_now produce text in one format, and
 * is_active_share_entry compares the two whenever links are listed. Revoking, by contrast, stamps
 * the entry.
 */
#include "share/registry/share_registry.h"

#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "auth/service.h"
#include "auth/storage_credentials.h"
#include "portable/portable.h"
#include "settings/providers.h"
#include "sync/s3_client/s3_client.h"
#include "util/crypto.h"
#include "util/time.h"

namespace vellumio::share {

namespace {

namespace fs = std::filesystem;

int64_t nanos_since_epoch(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch())
      .count();
}

// Writes the low byte first whatever the host's byte order: 258 becomes 02 01 followed by six zero
// bytes.
std::string little_endian(uint64_t v) {
  std::string bytes(8, '\0');
  for (size_t i = 0; i < 8; ++i) bytes[i] = char(uint8_t(v >> (8 * i)));
  return bytes;
}

}  // namespace

// The three key functions are also used to find the objects of existing links, so changing a
// suffix would lose track of media already uploaded.
std::string share_markdown_key(std::string_view slug) {
  return std::string(kSharedPrefix) + std::string(slug) + ".md";
}
std::string share_audio_key(std::string_view slug) {
  return std::string(kSharedPrefix) + std::string(slug) + ".wav";
}
std::string share_video_key(std::string_view slug) {
  return std::string(kSharedPrefix) + std::string(slug) + ".mp4";
}

// Starts at 0 in each process; across restarts it is the clock reading mixed in beside it that
// tells slugs and ids apart.
std::atomic<uint64_t>& meeting_share_counter() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

std::atomic<uint64_t>& note_share_counter() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

// Hashes the target id, then 8 bytes of time and 8 of counter. The atomic fetch_add gives
// concurrent calls different input even at the same clock reading. The result is a cut of the hex
// digest, so it needs no escaping in a URL or an object key.
std::string new_share_slug(std::string_view target_id, std::atomic<uint64_t>& counter,
                           const Clock& clock) {
  crypto::Sha256Stream digest;
  digest.update(target_id);
  digest.update(little_endian(uint64_t(nanos_since_epoch(clock))));
  digest.update(little_endian(counter.fetch_add(1)));
  return crypto::to_hex(digest.finish()).substr(0, kSlugLength);
}

std::string new_share_link_id(std::string_view prefix, std::atomic<uint64_t>& counter,
                              const Clock& clock) {
  const int64_t nanos = nanos_since_epoch(clock);
  // A clock before 1970 counts as 0, which keeps a minus sign out of the id. Prefix "p", 1500
  // nanoseconds and counter 3 give "p-1500-3".
  return fmt::format("{}-{}-{}", prefix, nanos < 0 ? 0 : uint64_t(nanos), counter.fetch_add(1));
}

// Success with an empty optional means no expiry; an error means the count does not fit. One day
// is 86,400 seconds, or 86,400,000,000,000 nanoseconds, so 106,752 days already overflow the
// second multiplication, and the clock's own reading lowers the limit further.
Result<std::optional<std::string>> share_expiry(std::optional<int64_t> days, const Clock& clock) {
  if (!days) return std::optional<std::string>();
  // The clock's time points count nanoseconds in 64 bits (years 1677 to 2262); a count that
  // leaves them would wrap into a wrong date, so it is refused at each step.
  int64_t seconds = 0;
  int64_t nanos = 0;
  int64_t at = 0;
  // Each builtin returns true on overflow and || stops at the first, so `at` is used only when all
  // three steps fitted.
  if (__builtin_mul_overflow(*days, int64_t(86'400), &seconds) ||
      __builtin_mul_overflow(seconds, int64_t(1'000'000'000), &nanos) ||
      __builtin_add_overflow(nanos_since_epoch(clock), nanos, &at))
    return fail("expires_in_days out of range: {}", *days);
  const time::TimePoint expiry{
      std::chrono::duration_cast<time::TimePoint::duration>(std::chrono::nanoseconds(at))};
  return std::optional<std::string>(time::format_rfc3339_utc_offset(expiry));
}

// Must keep the same formatter as share_expiry, because the two strings are compared as text.
std::string share_now(const Clock& clock) {
  return time::format_rfc3339_utc_offset(clock.wall_now());
}

std::string share_base_url() {
  std::string base = settings::api_base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/share";
}

std::string share_url(std::string_view slug) { return share_base_url() + "/" + std::string(slug); }

// Checks the service and the sign-in before asking for credentials, so a signed-out user gets "Not
// signed in" and not a credentials error.
Result<std::shared_ptr<sync::S3Client>> share_s3_client(app::App& app) {
  auto auth = app.try_get<auth::AuthService>();
  if (!auth) return fail("Auth service not available");
  if (!auth->is_authenticated()) return fail("Not signed in");
  auto client = auth::fetch_sync_credentials(auth);
  if (!client) return fail(std::move(client.error()).prefixed("Failed to get storage credentials"));
  return client;
}

Result<fs::path> share_cache_root() {
  auto scope = portable::user_scope_dir();
  // Prefixes stack outwards, so the message starts with cache_root, followed by the app data text
  // and then the cause.
  if (!scope)
    return fail(std::move(scope.error()).prefixed(portable::kAppDataError).prefixed("cache_root"));
  return *scope / "cache";
}

// Separates a store that cannot be read (error) from an unknown slug (empty optional). The entry
// is copied out because `links` ends with this call; revoked and expired entries are returned too.
Result<std::optional<vault::ShareEntry>> find_share_entry(const fs::path& cache,
                                                          std::string_view slug) {
  auto links = vault::load_share_links(cache);
  if (!links) return fail(std::move(links.error()));
  auto it = links->by_token.find(slug);
  if (it == links->by_token.end()) return std::optional<vault::ShareEntry>();
  return std::optional<vault::ShareEntry>(it->second);
}

Status mark_share_revoked(const fs::path& cache, std::string_view slug, const Clock& clock) {
  const std::string now = share_now(clock);
  return vault::update_share_links(cache, [&](vault::ShareLinks& links) -> Status {
    // An unknown slug changes nothing and still succeeds; revoking again replaces the earlier
    // time.
    auto it = links.by_token.find(slug);
    if (it != links.by_token.end()) it->second.revoked_at = now;
    return {};
  });
}

// The expiry is exclusive: a link whose expires_at equals `now` is already inactive. Without a
// target id, entries of every target match.
bool is_active_share_entry(const vault::ShareEntry& entry, vault::ShareKind kind,
                           const std::optional<std::string>& target_id, std::string_view now) {
  if (entry.kind != kind || entry.revoked_at) return false;
  // std::string's comparison is byte-wise (char_traits<char> compares as unsigned char), a
  // prefix counting as smaller.
  if (entry.expires_at && !(std::string_view(*entry.expires_at) > now)) return false;
  return !target_id || *target_id == entry.target_id;
}

ShareLink share_link_from_entry(std::string_view slug, const vault::ShareEntry& entry) {
  // Flags are stored by position, so the indexes below must not shift. An unset flag falls back to
  // `missing`: an entry with none set reads as summary to speakers included, and audio, video and
  // chapters left out.
  auto flag = [&](size_t i, bool missing) { return entry.include[i].value_or(missing); };
  ShareLink link;
  link.id = entry.link_id;
  link.session_id = entry.target_id;
  link.slug = std::string(slug);
  link.object_key = entry.object_key;
  link.include_summary = flag(0, true);
  link.include_transcript = flag(1, true);
  link.include_notes = flag(2, true);
  link.include_actions = flag(3, true);
  link.include_decisions = flag(4, true);
  link.include_speakers = flag(5, true);
  link.include_audio = flag(6, false);
  link.include_video = flag(7, false);
  link.include_chapters = flag(8, false);
  link.expires_at = entry.expires_at;
  link.created_at = entry.created_at;
  link.revoked_at = entry.revoked_at;
  return link;
}

NoteShareLink note_share_link_from_entry(std::string_view slug, const vault::ShareEntry& entry) {
  // Filled by position, so the order must follow NoteShareLink's members; two swapped strings
  // would still compile.
  return NoteShareLink{entry.link_id,    entry.target_id,  std::string(slug), entry.object_key,
                       entry.expires_at, entry.created_at, entry.revoked_at};
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ShareLink);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(NoteShareLink);

}  // namespace vellumio::share
