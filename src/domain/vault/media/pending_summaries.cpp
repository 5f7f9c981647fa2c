/*
 * Keeps a list of sessions in one JSON file and rewrites that whole file for each change. An
 * operation that changes entries takes the mutex, reads and checks the text into structs, edits
 * them in memory, then hands the new text to an atomic write, skipping the write when nothing
 * changed. No state is cached between calls, so the file is the only copy of the queue and the
 * mutex guards the file, not an object. The mutex covers this process alone.
 */
#include "vault/media/pending_summaries.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/atomic.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::vault {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::vault::pending_summaries"};

// Serialises every read-change-replace of the queue file in this process.
std::mutex& queue_mutex() {
  // Created on first use, which the language makes thread-safe. It is not recursive, so code
  // holding it must call the `_locked` helpers and not the public functions, which would lock it
  // again.
  static std::mutex m;
  return m;
}

fs::path queue_path(const fs::path& cache_dir) { return cache_dir / kPendingSummariesFileName; }

// A null value is refused as a wrong type, while an empty string passes. The text itself is not
// checked, so `queued_at` may hold something that is not a time.
Result<std::string> required_text(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("missing field `{}`", key);
  if (!it->is_string())
    return fail("invalid type: {}, expected a string for `{}`", it->type_name(), key);
  return it->get<std::string>();
}

Result<PendingEntry> decode_entry(const json::Json& v) {
  if (!v.is_object()) return fail("invalid type: {}, expected an entry object", v.type_name());
  PendingEntry e;
  e.session_id = VL_TRY(required_text(v, "session_id"));
  e.queued_at = VL_TRY(required_text(v, "queued_at"));
  if (auto it = v.find("reason"); it != v.end() && !it->is_null()) {
    if (!it->is_string())
      return fail("invalid type: {}, expected a string or null for `reason`", it->type_name());
    e.reason = it->get<std::string>();
  }
  return e;
}

Result<PendingSummaries> decode_queue(std::string_view text) {
  json::Json v = VL_TRY(json::parse(text));
  if (!v.is_object()) return fail("invalid type: {}, expected an object", v.type_name());
  PendingSummaries q;
  auto version = v.find("schema_version");
  if (version == v.end()) return fail("missing field `schema_version`");
  // Parsing stores -1 as signed and 1.0 as a float, so both are refused here. The range test keeps
  // the cast below lossless: 4294967295 passes, 4294967296 does not.
  if (!version->is_number_unsigned() ||
      version->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    return fail("invalid value for `schema_version`: expected an unsigned 32-bit integer");
  q.schema_version = uint32_t(version->get<uint64_t>());
  auto sessions = v.find("sessions");
  if (sessions == v.end()) return fail("missing field `sessions`");
  if (!sessions->is_array())
    return fail("invalid type: {}, expected a list for `sessions`", sessions->type_name());
  // One bad entry fails the whole decode, so the good entries beside it are not returned either.
  for (const auto& e : *sessions) q.sessions.push_back(VL_TRY(decode_entry(e)));
  // Version 0 was written by early builds with the same layout.
  if (q.schema_version == 0) q.schema_version = kPendingSummariesSchemaVersion;
  return q;
}

// The caller must hold the mutex even when it only wants to read, because a damaged file is
// renamed here.
Result<PendingSummaries> read_locked(const fs::path& cache_dir) {
  const fs::path path = queue_path(cache_dir);
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // Leaves before the damage handling, so an absent file causes neither a warning nor a rename.
  if (ec || !fs::exists(st)) return PendingSummaries{};
  // A file that cannot be read as text (random bytes) is as damaged as one that does not
  // parse: left in place it would fail every drain at every start.
  auto text = read_utf8_file(path);
  auto queue = text ? decode_queue(*text) : Result<PendingSummaries>(fail(std::move(text.error())));
  if (queue) return queue;

  // Keep the damaged file for inspection and start over; the next write makes a fresh one.
  fs::path backup = path;
  // Only the last extension is replaced: "pending-summaries.json" loses ".json" and gains
  // ".json.corrupt".
  backup.replace_extension("json.corrupt");
  std::error_code rename_ec;
  // A failed rename only changes the wording of the warning; the caller still gets an empty queue.
  fs::rename(path, backup, rename_ec);
  std::string where =
      rename_ec ? std::string("could not be backed up") : "saved to " + backup.string();
  log::warn(kTarget, "{} is corrupt ({}); starting empty. Original {}", path.string(),
            queue.error().message(), where);
  return PendingSummaries{};
}

// The caller must hold the mutex from its read up to this call, or a change made in between would
// be overwritten.
Status write_locked(const fs::path& cache_dir, const PendingSummaries& queue) {
  return atomic_write(queue_path(cache_dir), serialize_pending_summaries(queue));
}

}  // namespace

std::string serialize_pending_summaries(const PendingSummaries& queue) {
  // The ordered type keeps keys as inserted; the default JSON object would sort them and put
  // `queued_at` before `session_id`.
  ordered_json j = ordered_json::object();
  j["schema_version"] = queue.schema_version;
  j["sessions"] = ordered_json::array();
  for (const auto& e : queue.sessions) {
    ordered_json entry = ordered_json::object();
    entry["session_id"] = e.session_id;
    entry["queued_at"] = e.queued_at;
    entry["reason"] = e.reason ? ordered_json(*e.reason) : ordered_json(nullptr);
    j["sessions"].push_back(std::move(entry));
  }
  return json::dump(j, 2);
}

Result<PendingSummaries> read_pending_summaries(const fs::path& cache_dir) {
  std::lock_guard lock(queue_mutex());
  return read_locked(cache_dir);
}

// The lock spans only this write. To change an existing queue, use the functions below, which hold
// it across the read as well.
Status write_pending_summaries(const fs::path& cache_dir, const PendingSummaries& queue) {
  std::lock_guard lock(queue_mutex());
  return write_locked(cache_dir, queue);
}

Status enqueue_pending_summary(const fs::path& cache_dir, std::string_view session_id,
                               time::TimePoint queued_at, std::optional<std::string> reason) {
  std::lock_guard lock(queue_mutex());
  PendingSummaries queue = VL_TRY(read_locked(cache_dir));
  auto it = std::find_if(queue.sessions.begin(), queue.sessions.end(),
                         [&](const PendingEntry& e) { return e.session_id == session_id; });
  if (it != queue.sessions.end()) {
    // An equal reason, including null against null, ends the call without touching the file.
    if (it->reason == reason) return {};
    it->reason = std::move(reason);
  } else {
    queue.sessions.push_back(PendingEntry{
        std::string(session_id), time::format_rfc3339_utc_offset(queued_at), std::move(reason)});
  }
  return write_locked(cache_dir, queue);
}

Status remove_pending_summary(const fs::path& cache_dir, std::string_view session_id) {
  std::lock_guard lock(queue_mutex());
  PendingSummaries queue = VL_TRY(read_locked(cache_dir));
  auto removed = std::erase_if(queue.sessions,
                               [&](const PendingEntry& e) { return e.session_id == session_id; });
  if (removed == 0) return {};
  return write_locked(cache_dir, queue);
}

Result<std::vector<std::string>> prune_pending_summaries(
    const fs::path& cache_dir, const std::function<bool(const PendingEntry&)>& keep) {
  std::lock_guard lock(queue_mutex());
  PendingSummaries queue = VL_TRY(read_locked(cache_dir));
  std::vector<std::string> removed;
  // `keep` runs with the mutex held, so it must not call any function of this queue, and a slow
  // one delays every other caller.
  std::erase_if(queue.sessions, [&](const PendingEntry& e) {
    if (keep(e)) return false;
    removed.push_back(e.session_id);
    return true;
  });
  // If the write fails, the caller gets the error and not the ids, since the removal was only made
  // in memory.
  if (!removed.empty()) VL_TRY(write_locked(cache_dir, queue));
  return removed;
}

Result<bool> requeue_pending_summary(const fs::path& cache_dir, std::string_view session_id,
                                     time::TimePoint queued_at) {
  std::lock_guard lock(queue_mutex());
  PendingSummaries queue = VL_TRY(read_locked(cache_dir));
  std::optional<std::string> reason;
  bool found = false;
  // Each match overwrites `reason`, so the last one wins: entries A(x), B, A(y) become B, A(y)
  // with the new time.
  std::erase_if(queue.sessions, [&](const PendingEntry& e) {
    if (e.session_id != session_id) return false;
    reason = e.reason;
    found = true;
    return true;
  });
  if (!found) return false;
  queue.sessions.push_back(
      {std::string(session_id), time::format_rfc3339_utc_offset(queued_at), std::move(reason)});
  // Removal and re-adding reach the file in one write, so the session is never absent from it in
  // between.
  VL_TRY(write_locked(cache_dir, queue));
  return true;
}

Result<std::vector<std::string>> pending_session_ids(const fs::path& cache_dir) {
  std::lock_guard lock(queue_mutex());
  PendingSummaries queue = VL_TRY(read_locked(cache_dir));
  std::vector<std::string> ids;
  ids.reserve(queue.sessions.size());
  // Moving the ids out is fine because `queue` is a local copy that is dropped on return.
  for (auto& e : queue.sessions) ids.push_back(std::move(e.session_id));
  return ids;
}

}  // namespace vellumio::vault
