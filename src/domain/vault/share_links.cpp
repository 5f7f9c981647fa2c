/*
 * Keeps the share links of a vault in one JSON file in the cache folder, as a map from slug to
 * entry. Reading goes from file text through a strict decoder to a ShareLinks value; writing
 * serializes the whole map and replaces the file. Changes run load, change and save under one
 * process-wide lock, while plain loading takes no lock. A file that exists but does not decode
 * reads as an empty store and is moved aside before the next save replaces it.
 */
#include "vault/share_links.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "util/atomic.h"
#include "util/json.h"
#include "util/json_repeats.h"
#include "vault/cache_record_file.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr log::Target kTarget{"vellumio_app_lib::vault::share_links"};

// Every load-modify-save of the store holds this: a link created while another is revoked
// would otherwise be lost to whichever save comes second.
std::mutex& store_lock() {
  // One mutex serves all cache folders and is not recursive, so code running under it must not
  // call a function that takes it again.
  static std::mutex m;
  return m;
}

// The order is tied to the switch in required_field. A key added here needs its own case there, or
// it would fall to the default and share `created_at`.
constexpr std::array<std::string_view, 4> kRequiredTexts = {"target_id", "link_id", "object_key",
                                                            "created_at"};

// The required text of `e` (const or not) named by kRequiredTexts[i].
template <class Entry>
auto* required_field(Entry& e, size_t i) {
  switch (i) {
    case 0:
      return &e.target_id;
    case 1:
      return &e.link_id;
    case 2:
      return &e.object_key;
    default:
      return &e.created_at;
  }
}

// True when `object` names one of `keys` twice. Keys the record does not define may repeat:
// they are skipped anyway.
template <class Keys>
bool repeats_any(const json::RepeatedKeys& repeats, const Json& object, const Keys& keys) {
  for (std::string_view key : keys)
    if (repeats.contains(object, key)) return true;
  return false;
}

constexpr std::array<std::string_view, 7> kEntryTexts = {
    "kind", "target_id", "link_id", "object_key", "created_at", "expires_at", "revoked_at"};

std::optional<ShareEntry> decode_entry(const Json& v, const json::RepeatedKeys& repeats) {
  if (!v.is_object()) return std::nullopt;
  // The parser keeps only the last value of a repeated key, so a repeat of a defined key is
  // refused, not silently resolved.
  if (repeats_any(repeats, v, kEntryTexts) || repeats_any(repeats, v, kShareIncludeKeys))
    return std::nullopt;
  ShareEntry entry;
  auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string()) return std::nullopt;
  if (*kind == "session")
    entry.kind = ShareKind::kSession;
  else if (*kind == "note")
    entry.kind = ShareKind::kNote;
  else
    return std::nullopt;
  for (size_t i = 0; i < kRequiredTexts.size(); ++i) {
    auto it = v.find(kRequiredTexts[i]);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    *required_field(entry, i) = it->get<std::string>();
  }
  for (auto [key, field] :
       {std::pair{"expires_at", &entry.expires_at}, std::pair{"revoked_at", &entry.revoked_at}}) {
    auto it = v.find(key);
    // Null counts as absent, but a value of another type rejects the entry.
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  for (size_t i = 0; i < kShareIncludeKeys.size(); ++i) {
    auto it = v.find(kShareIncludeKeys[i]);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::nullopt;
    // An explicit false is stored as a set value and stays distinct from an absent key, also when
    // written back.
    entry.include[i] = it->get<bool>();
  }
  return entry;
}

std::optional<ShareLinks> decode(const Json& v, const json::RepeatedKeys& repeats) {
  if (!v.is_object()) return std::nullopt;
  if (repeats_any(repeats, v, std::array<std::string_view, 2>{"schema_version", "by_token"}))
    return std::nullopt;
  auto version = v.find("schema_version");
  auto tokens = v.find("by_token");
  if (version == v.end() || tokens == v.end()) return std::nullopt;
  // Negative numbers and fractions are refused here. The upper bound protects the cast below:
  // 4294967296 would otherwise be cut to 0 and then read as version 1.
  if (!version->is_number_unsigned() || version->get<uint64_t>() > UINT32_MAX) return std::nullopt;
  if (!tokens->is_object()) return std::nullopt;
  ShareLinks links;
  links.schema_version = static_cast<uint32_t>(version->get<uint64_t>());
  if (links.schema_version == 0) links.schema_version = 1;
  // A slug given twice holds its later entry (the reader keeps a repeated key's last value).
  for (const auto& [slug, entry] : tokens->items()) {
    auto decoded = decode_entry(entry, repeats);
    // One bad entry fails the whole store. Skipping it would make the next save drop it from the
    // file for good.
    if (!decoded) return std::nullopt;
    links.by_token.insert_or_assign(slug, std::move(*decoded));
  }
  return links;
}

// Keys appear in the order they are set here. Optional fields are left out when unset, and keys
// the record does not define are not carried over from the file that was read.
Result<std::string> serialize(const ShareLinks& links) {
  json::OrderedJson tokens = json::OrderedJson::object();
  for (const auto& [slug, entry] : links.by_token) {
    json::OrderedJson e = json::OrderedJson::object();
    e["kind"] = entry.kind == ShareKind::kSession ? "session" : "note";
    for (size_t i = 0; i < kRequiredTexts.size(); ++i)
      e[std::string(kRequiredTexts[i])] = *required_field(entry, i);
    if (entry.expires_at) e["expires_at"] = *entry.expires_at;
    if (entry.revoked_at) e["revoked_at"] = *entry.revoked_at;
    for (size_t i = 0; i < kShareIncludeKeys.size(); ++i)
      if (entry.include[i]) e[std::string(kShareIncludeKeys[i])] = *entry.include[i];
    tokens[slug] = std::move(e);
  }
  json::OrderedJson root = json::OrderedJson::object();
  root["schema_version"] = links.schema_version;
  root["by_token"] = std::move(tokens);
  try {
    // A throw becomes a failed Result; save_locked serializes first, so the file on disk is still
    // untouched then.
    return json::dump(root, 2);
  } catch (const std::exception& e) {
    return fail("serializing share-links.json: {}", e.what());
  }
}

}  // namespace

namespace {

struct Loaded {
  ShareLinks links;
  bool undecodable = false;  // the file exists but does not decode
};

// No text gives an empty store with `undecodable` false, text that fails to parse or decode gives
// an empty one with it true, and a read error is passed on as a failure.
Result<Loaded> load(const fs::path& cache) {
  auto text = VL_TRY(read_cache_record_text(cache / kShareLinksFile, "read share-links.json"));
  if (!text) return Loaded{};
  json::RepeatedKeys repeats;
  if (auto parsed = json::parse_noting_repeats(*text, repeats)) {
    if (auto links = decode(*parsed, repeats)) return Loaded{std::move(*links), false};
  }
  return Loaded{ShareLinks{}, true};
}

// REQUIRES: store_lock() held. Before the store is replaced, a file on disk that does not
// decode is moved aside; one that cannot be read at all is left alone and nothing is written.
Status save_locked(const fs::path& cache, const ShareLinks& links) {
  std::string bytes = VL_TRY(serialize(links));
  const fs::path path = cache / kShareLinksFile;
  // The file is loaded again because save_share_links arrives here without having read it. If the
  // load or the move fails, the function returns before writing.
  if (VL_TRY(load(cache)).undecodable)
    VL_TRY(move_aside_undecodable(path, SystemClock::instance().wall_now(), kTarget));
  return atomic_write(path, bytes);
}

}  // namespace

// The `undecodable` flag is dropped, so a caller cannot tell a damaged file from an empty store.
Result<ShareLinks> load_share_links(const fs::path& cache) { return VL_TRY(load(cache)).links; }

// Replaces the whole store. The lock covers the save alone, so to alter what is already stored use
// update_share_links, which also reads under the lock.
Status save_share_links(const fs::path& cache, const ShareLinks& links) {
  std::lock_guard lock(store_lock());
  return save_locked(cache, links);
}

Status update_share_links(const fs::path& cache, const std::function<Status(ShareLinks&)>& change) {
  std::lock_guard lock(store_lock());
  ShareLinks links = VL_TRY(load(cache)).links;
  // `change` edits a local copy; if it fails, nothing is saved. It runs with the lock held and
  // must not call the saving functions here.
  VL_TRY(change(links));
  return save_locked(cache, links);
}

// An entry already stored under `slug` is replaced.
Status insert_share_entry(const fs::path& cache, std::string_view slug, ShareEntry entry) {
  return update_share_links(cache, [&](ShareLinks& links) -> Status {
    links.by_token.insert_or_assign(std::string(slug), std::move(entry));
    return {};
  });
}

}  // namespace vellumio::vault
