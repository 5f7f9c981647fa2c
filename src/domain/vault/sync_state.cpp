#include "vault/sync_state.h"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "util/atomic.h"
#include "util/json.h"
#include "vault/cache_record_file.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr log::Target kTarget{"vellumio_app_lib::vault::sync_state"};

// Every load-modify-save of the file holds this, so that two overlapping saves (two pull
// passes, a pass and the migration) cannot drop each other's entry.
std::mutex& state_file_lock() {
  static std::mutex m;
  return m;
}

// The optional texts of an entry, in written order.
constexpr std::array<std::pair<std::string_view, std::optional<std::string> FileState::*>, 5>
    kOptionalTexts{{{"last_synced_at", &FileState::last_synced_at},
                    {"local_modified_at", &FileState::local_modified_at},
                    {"remote_modified_at", &FileState::remote_modified_at},
                    {"local_etag", &FileState::local_etag},
                    {"remote_etag", &FileState::remote_etag}}};

std::optional<std::optional<std::string>> optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return std::nullopt;
  return std::optional<std::string>(v.get<std::string>());
}

std::optional<FileState> decode_entry(const Json& v) {
  FileState state;
  if (v.is_array()) {
    if (v.size() != 1 + kOptionalTexts.size() || !v[0].is_string()) return std::nullopt;
    state.session_id = v[0].get<std::string>();
    for (size_t i = 0; i < kOptionalTexts.size(); ++i) {
      auto text = optional_text(v[i + 1]);
      if (!text) return std::nullopt;
      state.*kOptionalTexts[i].second = std::move(*text);
    }
    return state;
  }
  if (!v.is_object()) return std::nullopt;
  auto id = v.find("session_id");
  if (id == v.end() || !id->is_string()) return std::nullopt;
  state.session_id = id->get<std::string>();
  for (const auto& [key, field] : kOptionalTexts) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    auto text = optional_text(*it);
    if (!text) return std::nullopt;
    state.*field = std::move(*text);
  }
  return state;
}

std::optional<SyncState> decode(const Json& v) {
  const Json* version = nullptr;
  const Json* files = nullptr;
  if (v.is_array() && v.size() == 2) {
    version = &v[0];
    files = &v[1];
  } else if (v.is_object()) {
    auto vi = v.find("schema_version");
    auto fi = v.find("files");
    if (vi == v.end() || fi == v.end()) return std::nullopt;
    version = &*vi;
    files = &*fi;
  } else {
    return std::nullopt;
  }
  if (!version->is_number_unsigned() || version->get<uint64_t>() > UINT32_MAX) return std::nullopt;
  if (!files->is_object()) return std::nullopt;
  SyncState state;
  state.schema_version = static_cast<uint32_t>(version->get<uint64_t>());
  if (state.schema_version == 0) state.schema_version = 1;
  for (const auto& [key, entry] : files->items()) {
    auto decoded = decode_entry(entry);
    if (!decoded) return std::nullopt;
    state.files.insert_or_assign(key, std::move(*decoded));
  }
  return state;
}

Result<std::string> serialize(const SyncState& state) {
  json::OrderedJson files = json::OrderedJson::object();
  for (const auto& [key, entry] : state.files) {
    json::OrderedJson e = json::OrderedJson::object();
    e["session_id"] = entry.session_id;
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
    return fail("serializing sync-state.json: {}", e.what());
  }
}

}  // namespace

namespace {

struct Loaded {
  SyncState state;
  bool undecodable = false;  // the file exists but does not read as a state
};

Result<Loaded> load(const fs::path& cache) {
  auto text = VL_TRY(read_cache_record_text(cache / kSyncStateFile, "read sync-state.json"));
  if (!text) return Loaded{};
  if (auto parsed = json::parse(*text)) {
    if (auto state = decode(*parsed)) return Loaded{std::move(*state), false};
  }
  return Loaded{SyncState{}, true};
}

}  // namespace

Result<SyncState> load_sync_state(const fs::path& cache) { return VL_TRY(load(cache)).state; }

Status save_sync_state(const fs::path& cache, std::string_view key, const FileState& state) {
  std::lock_guard lock(state_file_lock());
  Loaded loaded = VL_TRY(load(cache));
  const fs::path path = cache / kSyncStateFile;
  if (loaded.undecodable)
    VL_TRY(move_aside_undecodable(path, SystemClock::instance().wall_now(), kTarget));
  loaded.state.files.insert_or_assign(std::string(key), state);
  std::string bytes = VL_TRY(serialize(loaded.state));
  return atomic_write(path, bytes);
}

namespace sync_state {

Result<std::optional<FileState>> get(const fs::path& cache, std::string_view key) {
  auto state = load_sync_state(cache);
  if (!state) return fail("sync_state::get: {}", state.error().message());
  auto it = state->files.find(key);
  if (it == state->files.end()) return std::optional<FileState>();
  return std::optional<FileState>(it->second);
}

}  // namespace sync_state

}  // namespace vellumio::vault
