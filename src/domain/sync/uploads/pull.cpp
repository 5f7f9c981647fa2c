/*
 * Runs one pull of the user's meetings from the object store. The pass lists the meeting folders
 * and looks each one up in the sync state: without an entry the meeting is downloaded as a new
 * file, with one its entity tags and times decide between doing nothing, reporting a conflict and
 * overwriting the local file. What was fetched is recorded in the sync state, which the next pass
 * compares against. The team step follows the meetings, and its failure is only logged. An error
 * that ends the pass early is turned into the error status at the entry point.
 */
#include "sync/uploads/pull.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "sync/s3_client/s3_client.h"
#include "sync/service.h"
#include "sync/uploads/worker.h"
#include "util/atomic.h"
#include "util/events.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/markdown/meeting_file.h"
#include "vault/sync_state.h"

namespace vellumio::sync {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::sync::sync_service"};
constexpr log::Target kMarkdownTarget{"vellumio_app_lib::markdown"};
constexpr std::string_view kMeetingsPrefix = "meetings/";

std::string now_text(const PullDeps& deps) {
  const Clock& clock = deps.clock ? *deps.clock : SystemClock::instance();
  return time::format_rfc3339_utc_offset(clock.wall_now());
}

// Without an event sink this does nothing, and a failed emit is ignored, so events never change
// the outcome of a pass.
void emit(SyncService& service, std::string_view name, const std::string& payload) {
  if (service.events()) (void)emit_event(*service.events(), name, payload);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `path` lies beneath `folder` (or is it), both with their links resolved.
bool lies_within(const fs::path& path, const fs::path& folder) {
  // Compares component by component rather than as text, so "/u/meetings-old/a.md" does not count
  // as beneath "/u/meetings". A path that cannot be resolved counts as outside, which makes the
  // path refresh keep the recorded path.
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  fs::path f = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// The parent of `path`, links resolved, is `folder` itself.
bool parent_is(const fs::path& path, const fs::path& folder) {
  // Accepts direct children only: "meetings/x/a.md" is refused for "meetings". The folder itself
  // must exist, because canonical fails on a missing path, while the file may still be absent.
  std::error_code ec;
  fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return false;
  fs::path f = fs::canonical(folder, ec);
  if (ec) return false;
  return parent == f;
}

// The file path the session row records, deleted rows included; none when there is no row or
// no path.
std::optional<std::string> recorded_file_path(const db::MeetingDatabase& db,
                                              std::string_view session_id) {
  auto conn = db.get_connection();
  if (!conn) return std::nullopt;
  auto st = conn->prepare("SELECT file_path FROM sessions WHERE id = ?1");
  if (!st || !st->bind(1, session_id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->is_null(0)) return std::nullopt;
  std::string path = st->column_text(0);
  // An empty text must count as no path: resolved against the scope it would name the scope
  // folder, which exists outside "meetings" and would block the refresh for that session.
  if (path.empty()) return std::nullopt;
  return path;
}

fs::path resolve_against(const fs::path& scope, const std::string& stored) {
  fs::path p(stored);
  return p.is_absolute() ? p : scope / p;
}

// What the steps of one run share. The service and the dependencies are held by reference, so a
// Pass must not outlive the call that made it; the three paths stay empty until run_pass fills
// them.
struct Pass {
  SyncService& service;
  const PullDeps& deps;
  std::shared_ptr<S3Client> client;
  fs::path scope;
  fs::path cache;
  fs::path meetings;
};

// A folder never seen before. Ends the pass only when the meetings folder or the file cannot
// be written; every other failure moves on to the next folder.
Status download_new(Pass& pass, const std::string& id, const std::string& key) {
  auto bytes = pass.client->get_object(key);
  if (!bytes) {
    log::warn(kTarget, "Sync: failed to download {}: {}", id, bytes.error().full_message());
    return {};
  }
  auto parsed = vault::markdown::parse_meeting_file(text::repair_utf8(*bytes));
  if (!parsed) {
    log::warn(kTarget, "Sync: failed to parse remote meeting {}: {}", id,
              parsed.error().full_message());
    return {};
  }
  const vault::markdown::Frontmatter& fm = parsed->frontmatter;
  std::error_code ec;
  // Has to come before the parent check below, which refuses every path while the folder does not
  // exist.
  fs::create_directories(pass.meetings, ec);
  if (ec) return fail(os_error(ec));
  fs::path path = vault::markdown::unique_meeting_path(
      pass.meetings / vault::markdown::meeting_file_stem(fm.title, file_name_date(fm.date)));
  // The file name is built from the title and date inside the downloaded file, so the finished
  // path is checked before anything is written.
  if (!parent_is(path, pass.meetings)) {
    log::warn(kTarget, "Sync: refused to write remote meeting {} outside the meetings folder: {}",
              id, text::repair_utf8(path.string()));
    return {};
  }
  // Writes the bytes as received; the UTF-8 repair above serves only the parser.
  VL_TRY(atomic_write(path, *bytes));

  // Runs after the write, since it finds files by scanning the folder and would otherwise miss the
  // new one.
  if (pass.service.meetings())
    refresh_session_file_paths(*pass.service.meetings(), pass.meetings, pass.scope);

  vault::FileState entry;
  entry.session_id = fm.session_id;
  entry.last_synced_at = now_text(pass.deps);
  entry.local_modified_at = fm.modified_at;
  entry.remote_modified_at = fm.modified_at;
  (void)vault::save_sync_state(pass.cache, id, entry);

  emit(pass.service, kDownloadCompletedEvent, wire::dump(SyncIdEvent{std::string(id)}));
  log::info(kTarget, "Sync: downloaded new meeting {} -> {}", id, text::repair_utf8(path.string()));
  return {};
}

// A meeting this machine has synced before; nothing here ends the pass.
void compare_known(Pass& pass, const std::string& id, const std::string& key,
                   const vault::FileState& entry) {
  auto head = pass.client->head_object(key);
  if (!head || !*head) return;
  const std::string remote_etag = (*head)->etag.value_or("");
  const std::string remote_time = (*head)->last_modified.value_or("");
  const std::string stored_etag = entry.remote_etag.value_or("");
  const std::string last_sync = entry.last_synced_at.value_or("");
  const std::string local_time = entry.local_modified_at.value_or("");

  // A tag missing on either side counts as no change. With "a1" stored, a remote "b2" is a change,
  // while an empty remote tag ends the comparison here.
  const bool remote_change =
      !remote_etag.empty() && !stored_etag.empty() && remote_etag != stored_etag;
  if (!remote_change) return;
  // Byte-wise: char_traits<char> compares as unsigned char, and a proper prefix sorts first.
  const bool local_change = !local_time.empty() && local_time > last_sync;

  // A local time of "2024-05-02T09:00:00+00:00" sorts after a last sync of
  // "2024-05-01T18:00:00+00:00", so both sides changed. With no last sync recorded, any local time
  // counts as later. The entry is left untouched, so the conflict is reported again on the next
  // pass while both changes stand.
  if (local_change) {
    log::warn(kTarget, "Sync: conflict detected for {}", id);
    SyncConflict conflict{id, entry.session_id, local_time, remote_time, std::nullopt};
    emit(pass.service, kConflictDetectedEvent, sync_conflict_json(conflict));
    return;
  }

  auto bytes = pass.client->get_object(key);
  if (!bytes) return;
  const auto& db = pass.service.meetings();
  if (!db) return;
  auto session = db->get_session(entry.session_id);
  if (!session || !*session || !(*session)->file_path || (*session)->file_path->empty()) return;
  const fs::path target = resolve_against(pass.scope, *(*session)->file_path);
  // A write that failed leaves the local file as it was; the entry then stays as it was too,
  // so that the next pass fetches the remote copy again.
  if (!atomic_write(target, *bytes)) return;

  // The local time and tag are carried over, and the new remote tag makes the next pass see no
  // change until the store's copy changes again.
  vault::FileState updated;
  updated.session_id = entry.session_id;
  updated.last_synced_at = now_text(pass.deps);
  updated.local_modified_at = entry.local_modified_at;
  updated.remote_modified_at = remote_time;
  updated.local_etag = entry.local_etag;
  updated.remote_etag = remote_etag;
  (void)vault::save_sync_state(pass.cache, id, updated);
}

void team_step(Pass& pass) {
  std::optional<std::string> token =
      pass.deps.access_token ? pass.deps.access_token() : std::nullopt;
  if (!token || token->empty()) return;
  if (pass.deps.belongs_to_team && !pass.deps.belongs_to_team()) return;
  if (!pass.deps.team_sync_pass) return;
  // The lambda gives VL_TRY a function to return from: a missing scope folder or a failed team
  // pass ends up in `done` and is logged, instead of ending the personal pass.
  Status done = [&]() -> Status {
    fs::path scope = VL_TRY(pass.deps.user_scope_dir());
    const std::string base = pass.deps.api_base_url ? pass.deps.api_base_url() : std::string();
    return pass.deps.team_sync_pass(pass.service, pass.client, scope / "vault", pass.cache, base,
                                    *token);
  }();
  if (!done)
    log::warn(kTarget, "Sync: team-realm pass error (ignored): {}", done.error().full_message());
}

Status run_pass(Pass& pass) {
  if (!pass.deps.user_scope_dir) return fail("cache_root: no user data folder");
  // Asked for before the store is contacted, so a missing user folder fails early and with the
  // "cache_root" prefix.
  auto scope_for_cache = pass.deps.user_scope_dir();
  if (!scope_for_cache) return fail("cache_root: {}", scope_for_cache.error().message());
  pass.cache = *scope_for_cache / "cache";

  // The "/" delimiter groups the keys by folder: "meetings/abc/meeting.md" is listed as the prefix
  // "meetings/abc/", which gives the id "abc" and, below, the same key again.
  ObjectListing listing = VL_TRY(pass.client->list_all_objects(kMeetingsPrefix, "/"));

  pass.scope = VL_TRY(pass.deps.user_scope_dir());
  pass.meetings = pass.scope / "meetings";

  for (const std::string& prefix : listing.common_prefixes) {
    const std::string id = sync_id_of_prefix(prefix);
    if (id.empty()) continue;
    // An unreadable sync state ends the pass; treating it as no entry would download known
    // meetings again as new files.
    std::optional<vault::FileState> entry = VL_TRY(vault::sync_state::get(pass.cache, id));
    const std::string key = std::string(kMeetingsPrefix) + id + "/meeting.md";
    if (!entry) {
      VL_TRY(download_new(pass, id, key));
    } else {
      compare_known(pass, id, key, *entry);
    }
  }

  team_step(pass);
  // Reached only when no step above returned an error; otherwise pull_pass sets the error status.
  pass.service.finish_pass(now_text(pass.deps));
  return {};
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SyncConflict);

std::string sync_conflict_json(const SyncConflict& c) { return wire::dump(c); }

// "meetings/abc/" gives "abc". "meetings//" is reduced to nothing, and run_pass skips an empty id.
std::string sync_id_of_prefix(std::string_view prefix) {
  while (prefix.starts_with(kMeetingsPrefix)) prefix.remove_prefix(kMeetingsPrefix.size());
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  return std::string(prefix);
}

std::string file_name_date(std::string_view date) {
  static constexpr std::string_view kForm = "dddd-dd-dd";
  if (date.size() < kForm.size()) return "undated";
  // Checks the shape, not the calendar: "2024-99-99" passes, while "2024/05/01" fails at index 4.
  // The length check above keeps the index within `date`.
  for (size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == 'd' ? !is_digit(date[i]) : date[i] != '-') return "undated";
  }
  return std::string(date);
}

Status pull_pass(SyncService& service, const PullDeps& deps) {
  std::shared_ptr<S3Client> client = service.storage_client();
  if (!client) return fail("S3 client not initialized");
  service.set_status(SyncState::syncing, std::nullopt);
  // The pass holds its own share of the client, which keeps it alive until the run ends.
  Pass pass{service, deps, std::move(client), {}, {}, {}};
  Status done = run_pass(pass);
  if (!done) service.set_status(SyncState::error, done.error().message());
  return done;
}

void refresh_session_file_paths(const db::MeetingDatabase& db, const fs::path& meetings,
                                const fs::path& scope) {
  std::error_code ec;
  (void)fs::status(meetings, ec);
  if (ec) return;
  fs::directory_iterator it(meetings, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    // Looks at direct children only, and the extension match is case-sensitive: "a.MD" is passed
    // over.
    if (path.extension() != ".md") continue;
    auto file = vault::markdown::read_meeting_file(path);
    if (!file) {
      log::warn(kMarkdownTarget, "Failed to parse meeting file '{}': {}",
                text::repair_utf8(path.string()), file.error().full_message());
      continue;
    }
    const std::string& session_id = file->frontmatter.session_id;
    if (auto recorded = recorded_file_path(db, session_id)) {
      const fs::path own = resolve_against(scope, *recorded);
      std::error_code exists_ec;
      // Both conditions are needed. A recorded "vault/a.md" that still exists under the scope is
      // kept; once that file is gone, the session may be pointed at the one found here.
      if (fs::exists(own, exists_ec) && !lies_within(own, meetings)) {
        log::warn(kMarkdownTarget,
                  "Kept the file path of session '{}': its meeting file '{}' lies outside the "
                  "meetings folder",
                  session_id, text::repair_utf8(*recorded));
        continue;
      }
    }
    const std::string relative = vault::markdown::relative_vault_path(path, meetings);
    // A failed update is logged and the scan goes on, so one session cannot hold back the others.
    if (Status set = vault::markdown::set_file_path(db, session_id, relative); !set) {
      log::warn(kMarkdownTarget, "Failed to update cache for session '{}': {}", session_id,
                set.error().full_message());
    }
  }
}

}  // namespace vellumio::sync
