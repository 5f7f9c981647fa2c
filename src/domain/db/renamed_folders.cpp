/*
 * Keeps a JSON map from old meeting folder ids to new ones and looks ids up in it. Writers read
 * the whole record, change it and write it back under one process-wide mutex; lookups read the
 * file without that lock. The order of the entries carries meaning, the newest rename standing
 * last, so both sides use `ordered_json`.
 */
#include "db/renamed_folders.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "util/atomic.h"
#include "util/file.h"
#include "util/log.h"

namespace vellumio::db {
namespace fs = std::filesystem;
namespace {

std::mutex& record_mutex() {
  // Allocated once and not deleted, so the mutex stays usable while static objects are destroyed
  // at exit.
  static std::mutex* m = new std::mutex;
  return *m;
}

fs::path record_path(const fs::path& vault_root) {
  return vault_root / ".vellumio" / std::string(kRenamedFoldersFile);
}

// The record as ordered pairs (oldest rename first); empty when missing or unreadable.
nlohmann::ordered_json read_record(const fs::path& vault_root) {
  auto bytes = read_file_if_exists(record_path(vault_root));
  if (!bytes || !*bytes) return nlohmann::ordered_json::object();
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // takes the branch below.
  auto parsed = nlohmann::ordered_json::parse(**bytes, nullptr, false);
  if (!parsed.is_object()) {
    log::warn("[db] {} is not a JSON object; renamed meeting folders are not followed",
              record_path(vault_root).string());
    return nlohmann::ordered_json::object();
  }
  return parsed;
}

std::string_view leaf_of(std::string_view id) {
  const size_t cut = id.find_last_of("/\\");
  return cut == std::string_view::npos ? id : id.substr(cut + 1);
}

}  // namespace

Status record_renamed_meeting_folder(const fs::path& vault_root, std::string_view old_id,
                                     std::string_view new_id) {
  if (old_id.empty() || old_id == new_id) return {};
  // Held from the read to the write; otherwise two renames at once could each write back a record
  // without the other's entry.
  std::lock_guard lock(record_mutex());
  nlohmann::ordered_json record = read_record(vault_root);
  // The old id's entry moves to the end: the newest rename is found first by its leaf.
  record.erase(std::string(old_id));
  // An id that comes back into use names its own folder again, not where it once went.
  record.erase(std::string(new_id));
  record[std::string(old_id)] = std::string(new_id);
  const fs::path file = record_path(vault_root);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  return atomic_write(file, record.dump(2) + "\n");
}

std::optional<std::string> follow_renamed_meeting_folder(const fs::path& vault_root,
                                                         std::string_view id) {
  const nlohmann::ordered_json record = read_record(vault_root);
  if (record.empty() || id.empty()) return std::nullopt;
  auto step = [&](std::string_view from, bool by_leaf) -> std::optional<std::string> {
    if (auto it = record.find(std::string(from)); it != record.end() && it->is_string())
      return it->get<std::string>();
    if (!by_leaf || from.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    std::optional<std::string> newest;
    // Runs from oldest to newest without stopping, so the last match wins: with "a/x" to "b/x",
    // then "c/x" to "d/x", the leaf "x" gives "d/x".
    for (const auto& [old_id, new_id] : record.items())
      if (leaf_of(old_id) == from && new_id.is_string()) newest = new_id.get<std::string>();
    return newest;
  };
  std::optional<std::string> at = step(id, true);
  if (!at) return std::nullopt;
  // With A to B and B to C recorded, A leads to C. The bound ends a loop that an edited file may
  // hold.
  for (int hops = 1; hops < 32; ++hops) {
    auto next = step(*at, false);
    if (!next || *next == id) break;
    at = std::move(next);
  }
  return at;
}

}  // namespace vellumio::db
