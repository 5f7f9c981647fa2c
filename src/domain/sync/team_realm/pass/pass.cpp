#include "sync/team_realm/pass/pass.h"

#include <boost/pfr.hpp>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "sync/s3_client/s3_client.h"
#include "sync/service.h"
#include "sync/team_realm/fetch.h"
#include "sync/team_realm/state.h"
#include "util/atomic.h"
#include "util/events.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"

namespace vellumio::sync::team_realm {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::sync::team_realm"};

// Held for a whole run: the state file is reloaded and rewritten per path, which is sound only
// while one run at a time records.
std::mutex& run_mutex() {
  static std::mutex m;
  return m;
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string without_trailing_slashes(std::string_view prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return std::string(prefix);
}

// Where listed keys of the folder begin: the prefix without its trailing "/", then one "/"
// (so a prefix given without the "/" still finds its objects).
std::string key_base(std::string_view s3_prefix) {
  return without_trailing_slashes(s3_prefix) + "/";
}

// `path` lies beneath `folder` (or is it), both with their links resolved.
bool lies_within(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path f = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// A listed entity tag in the form the store's PUT answers with: the listing's XML writes the
// tag's quotes as entities, and comparing those with a recorded upload tag would count every
// uploaded file as changed in the store.
std::string listed_etag(const std::optional<std::string>& etag) {
  if (!etag) return {};
  std::string text = *etag;
  for (std::string_view entity : {std::string_view("&quot;"), std::string_view("&#34;")})
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at))
      text.replace(at, entity.size(), "\"");
  return trim_quotes(text);
}

struct Folder {
  const SharedFolder& shared;
  const TeamSyncContext& ctx;
  fs::path root;
  bool uploads = false;
};

struct LocalSide {
  std::string bytes;
  std::string hash;
};

std::string now_text(const TeamSyncContext& ctx) {
  const Clock& clock = ctx.clock ? *ctx.clock : SystemClock::instance();
  return time::format_rfc3339_utc_offset(clock.wall_now());
}

// Written by json::dump, which writes a byte that is not part of UTF-8 (a file name may hold
// one) as U+FFFD where the library's own dump throws.
template <class Payload>
void emit(const TeamSyncContext& ctx, std::string_view name, const Payload& payload) {
  if (ctx.events) (void)emit_event(*ctx.events, name, wire::dump(payload));
}

// The regular files below `root`, by relative path with "/" between components. Links below the
// root are not followed; dot-named entries are passed over and dot-named folders not entered.
std::set<std::string> local_files(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  if (starts_with(root.filename().native(), ".")) return out;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().native();
    std::error_code sec;
    const fs::file_status status = entry.symlink_status(sec);
    if (starts_with(name, ".")) {
      if (!sec && fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (sec || !fs::is_regular_file(status)) continue;
    out.insert(entry.path().lexically_relative(root).generic_string());
  }
  return out;
}

// None when the path is no regular file (following links); an error when one could not be read.
Result<std::optional<LocalSide>> read_local(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::optional<LocalSide>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("{}", std::error_code(errno, std::generic_category()).message());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return fail("{}", std::error_code(errno, std::generic_category()).message());
  LocalSide side{std::move(bytes).str(), {}};
  side.hash = content_sha256(side.bytes);
  return std::optional<LocalSide>(std::move(side));
}

Status record(const Folder& f, const std::string& key, const std::string& local_etag,
              const std::string& remote_etag) {
  TeamFileState state;
  state.folder_id = f.shared.id;
  state.last_synced_at = now_text(f.ctx);
  state.local_etag = local_etag;
  state.remote_etag = remote_etag;
  return save_team_sync_state(f.ctx.cache, key, state);
}

Status download(const Folder& f, const std::string& key, const fs::path& local,
                const std::string& remote_etag) {
  const std::string bytes = VL_TRY(f.ctx.client->get_object(key));
  std::error_code ec;
  fs::create_directories(local.parent_path(), ec);
  if (ec) return fail("create {}: {}", local.parent_path().string(), ec.message());
  VL_TRY(atomic_write(local, bytes));
  VL_TRY(record(f, key, content_sha256(bytes), remote_etag));
  emit(f.ctx, kDownloadCompletedEvent, TeamSyncKey{key});
  return {};
}

Status upload(const Folder& f, const std::string& key, const std::string& relative,
              const LocalSide& side) {
  const std::string etag =
      VL_TRY(f.ctx.client->put_object(key, side.bytes, upload_content_type(relative)));
  VL_TRY(record(f, key, side.hash, etag));
  emit(f.ctx, kUploadCompletedEvent, TeamSyncKey{key});
  return {};
}

// Both sides changed since the last sync, or both hold the file without a record of it. Only
// contents that differ are a conflict: where the store holds the local file's very bytes the
// two are in step, and that is recorded, or no run would ever find one side unchanged again and
// the same copy would be made on every run (after a lost state file, for every file).
Status conflict_copy(const Folder& f, const std::string& key, const fs::path& local,
                     const LocalSide& here, const std::string& remote_etag) {
  const std::string bytes = VL_TRY(f.ctx.client->get_object(key));
  if (bytes == here.bytes) return record(f, key, here.hash, remote_etag);
  const fs::path copy = local.parent_path() / conflict_file_name(local.filename().native(), bytes);
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (ec) return fail("create {}: {}", copy.parent_path().string(), ec.message());
  VL_TRY(atomic_write(copy, bytes));
  emit(f.ctx, kConflictDetectedEvent, TeamSyncConflict{copy.string(), key});
  return {};
}

Status sync_path(const Folder& f, const std::string& relative,
                 const std::map<std::string, std::string>& remote) {
  if (suspicious_relative_path(relative)) {
    log::warn(kTarget, "team-realm: skipping suspicious relative path {}", relative);
    return {};
  }
  const fs::path local = f.root / relative;
  // A linked sub-folder must not carry a download out of the vault folder.
  if (!lies_within(local.parent_path(), f.root)) {
    log::warn(kTarget, "team-realm: skipping suspicious relative path {}", relative);
    return {};
  }
  const std::string key = object_key(f.shared.s3_prefix, relative);

  auto read = read_local(local);
  if (!read) {
    log::warn(kTarget, "team-realm: skipping unreadable local file {}: {}", local.string(),
              read.error().full_message());
    return {};
  }
  const std::optional<LocalSide>& here = *read;
  const auto listed = remote.find(relative);
  const bool there = listed != remote.end();

  const TeamSyncState state = VL_TRY(load_team_sync_state(f.ctx.cache));
  const auto found = state.files.find(key);
  const TeamFileState* previous = found == state.files.end() ? nullptr : &found->second;

  if (!here && there) return download(f, key, local, listed->second);
  if (here && !there) return f.uploads ? upload(f, key, relative, *here) : Status{};
  if (!here) return {};
  const bool local_same = previous && previous->local_etag == here->hash;
  const bool remote_same = previous && previous->remote_etag == listed->second;
  if (local_same && remote_same) return {};
  if (local_same) return download(f, key, local, listed->second);
  if (remote_same) return f.uploads ? upload(f, key, relative, *here) : Status{};
  return conflict_copy(f, key, local, *here, listed->second);
}

Status sync_folder(const TeamSyncContext& ctx, const SharedFolder& shared) {
  if (shared.permission == FolderPermission::none) return {};
  if (invalid_folder_path(shared.folder_path))
    return fail("invalid folder_path: {}", shared.folder_path);
  Folder f{shared, ctx, ctx.vault / "folders", shared.permission == FolderPermission::editor};
  if (!shared.folder_path.empty() && shared.folder_path != "/") f.root /= shared.folder_path;

  std::set<std::string> paths = local_files(f.root);

  const std::string base = key_base(shared.s3_prefix);
  const ObjectListing listing = VL_TRY(ctx.client->list_all_objects(base, std::nullopt));
  std::map<std::string, std::string> remote;
  for (const S3Object& object : listing.objects) {
    if (!starts_with(object.key, base) || object.key.size() <= base.size()) continue;
    std::string relative = object.key.substr(base.size());
    remote.emplace(relative, listed_etag(object.etag));
    paths.insert(std::move(relative));
  }

  for (const std::string& relative : paths) VL_TRY(sync_path(f, relative, remote));
  return {};
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TeamSyncKey);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TeamSyncConflict);

std::string_view upload_content_type(std::string_view relative_path) {
  if (ends_with(relative_path, ".md")) return "text/markdown";
  if (ends_with(relative_path, ".wav")) return "audio/wav";
  if (ends_with(relative_path, ".json")) return "application/json";
  if (ends_with(relative_path, ".jsonl")) return "application/json";
  return "application/octet-stream";
}

bool invalid_folder_path(std::string_view folder_path) {
  if (folder_path.find("..") != std::string_view::npos) return true;
  if (folder_path.find(':') != std::string_view::npos) return true;
  if ((starts_with(folder_path, "/") || starts_with(folder_path, "\\")) && folder_path != "/")
    return true;
  return false;
}

bool suspicious_relative_path(std::string_view relative_path) {
  if (starts_with(relative_path, "/") || starts_with(relative_path, "\\")) return true;
  if (relative_path.find(':') != std::string_view::npos) return true;
  size_t start = 0;
  while (start <= relative_path.size()) {
    const size_t end = relative_path.find_first_of("/\\", start);
    const std::string_view part = relative_path.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

std::string object_key(std::string_view s3_prefix, std::string_view relative_path) {
  std::string path(relative_path);
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t lead = 0;
  while (lead < path.size() && path[lead] == '/') ++lead;
  return key_base(s3_prefix) + path.substr(lead);
}

std::string conflict_file_name(std::string_view file_name, std::string_view stored_bytes) {
  const std::string name = file_name.empty() || !text::is_valid_utf8(file_name)
                               ? std::string("file")
                               : std::string(file_name);
  return name + ".conflict-" + content_sha256(stored_bytes).substr(0, 8);
}

Status team_sync_pass(const TeamSyncContext& context) {
  std::lock_guard turn(run_mutex());
  auto folders = context.fetch_folders
                     ? context.fetch_folders()
                     : fetch_shared_folders(context.api_base, context.access_token);
  if (!folders) return fail(std::move(folders.error()));
  for (const SharedFolder& folder : *folders) {
    Status done = sync_folder(context, folder);
    if (done) continue;
    log::warn(kTarget, "team-realm: folder {} failed: {}", folder.folder_path,
              done.error().full_message());
    if (context.failed_folders)
      context.failed_folders->push_back(
          fmt::format("{}: {}", folder.folder_path, done.error().full_message()));
  }
  return {};
}

Status team_sync_pass(SyncService& service, const std::shared_ptr<S3Client>& client,
                      const fs::path& vault, const fs::path& cache, const std::string& api_base,
                      const std::string& access_token) {
  TeamSyncContext context;
  context.client = client;
  context.vault = vault;
  context.cache = cache;
  context.api_base = api_base;
  context.access_token = access_token;
  context.events = service.events();
  return team_sync_pass(context);
}

}  // namespace vellumio::sync::team_realm
