// The pending-summary queue: meetings that automatic processing could not summarise because no
// usable model was there, waiting for a later retry. One JSON file in the user's cache folder:
//
//   pending-summaries.json, UTF-8, pretty-printed with two spaces, no line feed at the end:
//   {
//     "schema_version": 1,
//     "sessions": [
//       { "session_id": "<id>", "queued_at": "<RFC 3339, +00:00>", "reason": "<text>" | null }
//     ]
//   }
//
// Entries are appended, so the list runs from the oldest enqueue to the newest. On reading,
// unknown keys are ignored, a missing `reason` is null and a `schema_version` of 0 reads as 1;
// a missing `schema_version`, `sessions`, `session_id` or `queued_at`, or any other shape, makes
// the file corrupt: it is moved aside to "pending-summaries.json.corrupt" and the queue reads
// as empty.
//
// Thread-safety: every operation below runs under one process-wide mutex, so concurrent
// enqueues and removals (automatic processing and the drain) never lose or resurrect each
// other's entries, and a reader never sees a half-finished change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/time.h"

namespace vellumio::vault {

inline constexpr std::string_view kPendingSummariesFileName = "pending-summaries.json";
inline constexpr uint32_t kPendingSummariesSchemaVersion = 1;
// Reasons written by automatic processing.
inline constexpr std::string_view kPendingReasonNeedsRuntime = "needs_runtime";
inline constexpr std::string_view kPendingReasonPulling = "pulling";

struct PendingEntry {
  std::string session_id;
  std::string queued_at;  // RFC 3339
  std::optional<std::string> reason;
  bool operator==(const PendingEntry&) const = default;
};

struct PendingSummaries {
  uint32_t schema_version = kPendingSummariesSchemaVersion;
  std::vector<PendingEntry> sessions;
  bool operator==(const PendingSummaries&) const = default;
};

// The file's text (pretty, keys in declared order, a null reason written as null).
std::string serialize_pending_summaries(const PendingSummaries& queue);

// The queue in `cache_dir`. No file (or one whose status cannot be read): an empty queue and
// nothing written. A file that cannot be read as UTF-8 text: "read pending-summaries.json" over
// the cause. A file that does not parse as a queue: moved aside with a warning, empty queue.
Result<PendingSummaries> read_pending_summaries(const std::filesystem::path& cache_dir);
// Replaces the file through atomic_write (creating the cache folder when missing).
Status write_pending_summaries(const std::filesystem::path& cache_dir,
                               const PendingSummaries& queue);
// Appends the session, or, when it is queued already, replaces only its reason (and writes only
// when the reason differs); its `queued_at` stays.
Status enqueue_pending_summary(const std::filesystem::path& cache_dir, std::string_view session_id,
                               time::TimePoint queued_at, std::optional<std::string> reason);
// Removes every entry of the session; writes nothing when there is none.
Status remove_pending_summary(const std::filesystem::path& cache_dir, std::string_view session_id);
// Removes the entries `keep` refuses, in one locked read-change-write (writes only when one
// went), and returns their session ids in file order.
Result<std::vector<std::string>> prune_pending_summaries(
    const std::filesystem::path& cache_dir, const std::function<bool(const PendingEntry&)>& keep);
// When the session is queued: its entries replaced by one at the end of the list with the last
// reason and `queued_at`, as a removal followed by an enqueue would leave them. False (and
// nothing written) when it is not queued.
Result<bool> requeue_pending_summary(const std::filesystem::path& cache_dir,
                                     std::string_view session_id, time::TimePoint queued_at);
// The queued session ids in file order.
Result<std::vector<std::string>> pending_session_ids(const std::filesystem::path& cache_dir);

}  // namespace vellumio::vault
