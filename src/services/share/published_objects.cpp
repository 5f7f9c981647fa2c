#include "share/published_objects.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "share/registry/share_registry.h"
#include "sync/s3_client/s3_client.h"
#include "util/atomic.h"
#include "util/file.h"
#include "util/json.h"
#include "vault/share_links.h"

namespace vellumio::share {

namespace fs = std::filesystem;

namespace {

// The keys a create or revoke of this process has recorded and not yet settled (published or
// withdrawn). Their objects may be on their way up for a share that has no registry entry yet:
// a retry run by another share command at the same moment must leave them alone, or it takes
// down the media of a link that is about to be published. Guarded by takedown_mutex().
std::multiset<std::string>& in_flight() {
  static std::multiset<std::string> keys;
  return keys;
}

void settle_in_flight(const std::vector<std::string>& keys);

// One read-change-write of the list at a time, for every share command of this process.
std::mutex& takedown_mutex() {
  static std::mutex m;
  return m;
}

// REQUIRES: takedown_mutex() held.
Result<std::vector<std::string>> read_owed(const fs::path& cache_root) {
  const fs::path file = cache_root / kTakedownFileName;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::vector<std::string>();
  const std::string text = VL_TRY(read_utf8_file(file));
  auto parsed = json::parse(text);
  if (!parsed) return fail(std::move(parsed.error()).context("reading {}", file.string()));
  std::vector<std::string> keys;
  if (auto it = parsed->find("keys"); it != parsed->end() && it->is_array())
    for (const auto& k : *it)
      if (k.is_string()) keys.push_back(k.get<std::string>());
  return keys;
}

// REQUIRES: takedown_mutex() held.
Status write_owed(const fs::path& cache_root, const std::vector<std::string>& keys) {
  const fs::path file = cache_root / kTakedownFileName;
  std::error_code ec;
  if (keys.empty()) {
    fs::remove(file, ec);
    if (ec) return fail(os_error(ec));
    return {};
  }
  fs::create_directories(cache_root, ec);
  json::OrderedJson doc;
  doc["schema_version"] = 1;
  doc["keys"] = keys;
  return atomic_write(file, json::dump(doc) + "\n");
}

Status change_owed(const fs::path& cache_root, const std::vector<std::string>& add,
                   const std::vector<std::string>& remove) {
  std::lock_guard lock(takedown_mutex());
  std::vector<std::string> keys = VL_TRY(read_owed(cache_root));
  std::erase_if(keys, [&](const std::string& k) {
    return std::find(remove.begin(), remove.end(), k) != remove.end();
  });
  for (const auto& k : add)
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  return write_owed(cache_root, keys);
}

// Every object key a live (not revoked) share link stands for.
std::set<std::string> live_keys(const fs::path& cache_root) {
  std::set<std::string> out;
  auto links = vault::load_share_links(cache_root);
  if (!links) return out;
  for (const auto& [slug, entry] : links->by_token) {
    if (entry.revoked_at) continue;
    out.insert(entry.object_key);
    out.insert(share_markdown_key(slug));
    out.insert(share_audio_key(slug));
    out.insert(share_video_key(slug));
  }
  return out;
}

void settle_in_flight(const std::vector<std::string>& keys) {
  std::lock_guard lock(takedown_mutex());
  for (const auto& k : keys)
    if (auto it = in_flight().find(k); it != in_flight().end()) in_flight().erase(it);
}

}  // namespace

Result<std::vector<std::string>> owed_takedowns(const fs::path& cache_root) {
  std::lock_guard lock(takedown_mutex());
  return read_owed(cache_root);
}

size_t retry_owed_takedowns(const sync::S3Client& client, const fs::path& cache_root,
                            log::Target target) {
  auto owed = owed_takedowns(cache_root);
  if (!owed) {
    log::warn(target, "[share] owed take-downs not read: {}", owed.error().full_message());
    return 0;
  }
  if (owed->empty()) return 0;
  // The uploads in flight are taken before the registry is read, never after: a create settles
  // its keys only once its entry is saved, so a key owed and no longer in flight is then either
  // in the entries read below or truly left behind. Read the other way round, a create that
  // saves and settles between the two reads has its fresh objects taken down.
  std::set<std::string> busy;
  {
    std::lock_guard lock(takedown_mutex());
    busy.insert(in_flight().begin(), in_flight().end());
  }
  const std::set<std::string> live = live_keys(cache_root);
  std::vector<std::string> settled;
  for (const auto& key : *owed) {
    if (busy.contains(key)) continue;  // still owed, settled by the command uploading it
    if (live.contains(key)) {
      settled.push_back(key);
      continue;
    }
    if (auto gone = client.delete_object(key); !gone) {
      log::warn(target, "[share] '{}' is still public; its take-down will be tried again: {}", key,
                gone.error().full_message());
    } else {
      log::info(target, "[share] took down '{}' left public by a failed share", key);
      settled.push_back(key);
    }
  }
  if (auto w = change_owed(cache_root, {}, settled); !w)
    log::warn(target, "[share] owed take-downs not updated: {}", w.error().full_message());
  return owed->size() - settled.size();
}

Status PublishedObjects::record(std::string key) {
  {
    std::lock_guard lock(takedown_mutex());
    in_flight().insert(key);
  }
  if (auto recorded = change_owed(cache_root_, {key}, {}); !recorded) {
    settle_in_flight({key});
    return fail(std::move(recorded.error()).prefixed("Failed to record the upload"));
  }
  keys_.push_back(std::move(key));
  return {};
}

PublishedObjects::~PublishedObjects() { settle_in_flight(keys_); }

void PublishedObjects::published() {
  if (auto w = change_owed(cache_root_, {}, keys_); !w)
    log::warn(target_, "[share] published objects still listed as owed: {}",
              w.error().full_message());
  settle_in_flight(keys_);
  keys_.clear();
}

std::unexpected<Error> PublishedObjects::withdraw(Error error) {
  std::vector<std::string> gone_keys;
  for (const std::string& key : keys_) {
    if (auto gone = client_.delete_object(key); !gone) {
      log::warn(target_, "[share] could not withdraw '{}' after a failed share; it stays owed: {}",
                key, gone.error().full_message());
    } else {
      log::info(target_, "[share] withdrew '{}' after a failed share", key);
      gone_keys.push_back(key);
    }
  }
  if (auto w = change_owed(cache_root_, {}, gone_keys); !w)
    log::warn(target_, "[share] owed take-downs not updated: {}", w.error().full_message());
  settle_in_flight(keys_);
  keys_.clear();
  return std::unexpected(std::move(error));
}

}  // namespace vellumio::share
