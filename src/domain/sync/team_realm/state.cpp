/*
 * Reads and rewrites the JSON record of what each synced team object looked like. The text goes
 * through decode, which yields a whole state or nothing, and load turns a rejected text into an
 * empty state flagged undecodable. Plain loading drops that flag, while saving uses it to move the
 * old file aside before writing. A save is a load, a change to one entry and a rewrite of the
 * whole file, so it holds one lock from start to end.
 */
#include "sync/team_realm/state.h"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "util/atomic.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/json.h"
#include "vault/cache_record_file.h"

namespace vellumio::sync::team_realm {

namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr log::Target kTarget{"vellumio_app_lib::sync::team_realm::state"};

std::mutex& state_file_lock() {
  static std::mutex m;
  return m;
}

// The optional texts of an entry, in written order.
constexpr std::array<std::pair<std::string_view, std::optional<std::string> TeamFileState::*>, 3>
    kOptionalTexts{{{"last_synced_at", &TeamFileState::last_synced_at},
                    {"local_etag", &TeamFileState::local_etag},
                    {"remote_etag", &TeamFileState::remote_etag}}};

// Null and absent both leave a text unset, but a wrong type rejects the entry: "local_etag": null
// decodes without a tag, "local_etag": 5 gives none.
std::optional<TeamFileState> decode_entry(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto id = v.find("folder_id");
  if (id == v.end() || !id->is_string()) return std::nullopt;
  TeamFileState state;
  state.folder_id = id->get<std::string>();
  for (const auto& [key, field] : kOptionalTexts) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    state.*field = it->get<std::string>();
  }
  return state;
}

std::optional<TeamSyncState> decode(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto version = v.find("schema_version");
  auto files = v.find("files");
  if (version == v.end() || files == v.end()) return std::nullopt;
  // The range is checked before the narrowing cast, so 4294967296 is rejected instead of wrapping
  // to 0 and then reading as 1.
  if (!version->is_number_unsigned() || version->get<uint64_t>() > UINT32_MAX) return std::nullopt;
  if (!files->is_object()) return std::nullopt;
  TeamSyncState state;
  state.schema_version = static_cast<uint32_t>(version->get<uint64_t>());
  if (state.schema_version == 0) state.schema_version = 1;
  for (const auto& [key, entry] : files->items()) {
    auto decoded = decode_entry(entry);
    // One bad entry rejects the whole state, so that a save moves the file aside rather than
    // rewriting it without that entry.
    if (!decoded) return std::nullopt;
    state.files.insert_or_assign(key, std::move(*decoded));
  }
  return state;
}

Result<std::string> serialize(const TeamSyncState& state) {
  json::OrderedJson files = json::OrderedJson::object();
  for (const auto& [key, entry] : state.files) {
    json::OrderedJson e = json::OrderedJson::object();
    e["folder_id"] = entry.folder_id;
    for (const auto& [name, field] : kOptionalTexts)
      if (entry.*field) e[std::string(name)] = *(entry.*field);
    files[key] = std::move(e);
  }
  json::OrderedJson root = json::OrderedJson::object();
  root["schema_version"] = state.schema_version;
  root["files"] = std::move(files);
  try {
    return json::dump(root, 2);
  } catch (const std::exception& e) {
    return fail("serializing team-sync-state.json: {}", e.what());
  }
}

struct Loaded {
  TeamSyncState state;
  bool undecodable = false;  // the file exists but does not read as a state
};

Result<Loaded> load(const fs::path& cache) {
  auto text = VL_TRY(
      vault::read_cache_record_text(cache / kTeamSyncStateFile, "read team-sync-state.json"));
  // An absent file is not undecodable: there is nothing to move aside.
  if (!text) return Loaded{};
  if (auto parsed = json::parse(*text)) {
    if (auto state = decode(*parsed)) return Loaded{std::move(*state), false};
  }
  return Loaded{TeamSyncState{}, true};
}

}  // namespace

std::string content_sha256(std::string_view bytes) { return crypto::sha256_hex(bytes); }

Result<TeamSyncState> load_team_sync_state(const fs::path& cache) {
  return VL_TRY(load(cache)).state;
}

Status save_team_sync_state(const fs::path& cache, std::string_view key,
                            const TeamFileState& record) {
  // Taken before the load: two savers that read the same map would each write it back with only
  // their own entry added, and the later write would drop the earlier one.
  std::lock_guard lock(state_file_lock());
  Loaded loaded = VL_TRY(load(cache));
  const fs::path path = cache / kTeamSyncStateFile;
  if (loaded.undecodable)
    VL_TRY(vault::move_aside_undecodable(path, SystemClock::instance().wall_now(), kTarget));
  loaded.state.files.insert_or_assign(std::string(key), record);
  std::string bytes = VL_TRY(serialize(loaded.state));
  return atomic_write(path, bytes);
}

}  // namespace vellumio::sync::team_realm
