// The sync queue file "sync-queue.jsonl" in the user's cache folder: a durable log of sync
// operations ("ops"), one SyncEvent per line. An op may have several lines; reading folds them
// into the op's current state, later lines patching earlier ones field by field.
//
// Line form (one compact JSON object, then "\n"; optional keys left out, never null when
// written; on reading, key order is free, unknown keys are ignored and null means absent):
//
//   {"op_id":"...","type":"upload","path":"/abs/file","status":"done",
//    "created_at":"<RFC 3339>","updated_at":"...","completed_at":"...","attempts":1,
//    "last_error":"...","remote_etag":"..."}
//
// `op_id` and `status` are required; `status` is one of pending, in_progress, done, error;
// `attempts` is an unsigned 32-bit number. A repeated key or a value of the wrong JSON type
// makes the line malformed.
//
// Media eviction reads this file to learn which local files have a confirmed remote copy; a
// compaction task rewrites it every 300 s without the ops that finished more than 7 days ago.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/cancel.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::sync {

inline constexpr std::string_view kSyncQueueFile = "sync-queue.jsonl";

enum class SyncEventStatus { kPending, kInProgress, kDone, kError };

// "pending", "in_progress", "done", "error".
std::string_view to_word(SyncEventStatus status);

struct SyncEvent {
  std::string op_id;
  std::optional<std::string> type;  // uploads are "upload"
  std::optional<std::filesystem::path> path;
  SyncEventStatus status = SyncEventStatus::kPending;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> completed_at;
  std::optional<uint32_t> attempts;
  std::optional<std::string> last_error;
  std::optional<std::string> remote_etag;  // set once the cloud store accepted the upload

  // One line's text (without its line break). Errors name the first fault found.
  static Result<SyncEvent> parse(std::string_view line);
  // The compact line text, keys in the order above, without the line feed. Fails when `path`
  // is not valid UTF-8 (or another text is not).
  Result<std::string> serialize() const;

  bool operator==(const SyncEvent&) const = default;
};

// The folded state: each op's current event, keyed by `op_id` (compared byte for byte, which
// is also the map's order).
using SyncQueueState = std::map<std::string, SyncEvent, std::less<>>;

struct SyncQueueRead {
  SyncQueueState ops;
  // False when an I/O error or a line that is not UTF-8 stopped the read: `ops` then lacks
  // whatever the file holds after that point, so nothing may rewrite the file from it.
  bool reached_end = true;
};

// Reads and folds the queue at `queue_path`. A file whose metadata cannot be read (it does not
// exist) gives an empty state; a file that exists but cannot be opened is the only error.
// Malformed lines are skipped with a warning ("[vault] sync-queue <path>: skipping unparsable
// line <n> (<error>): <text>", lines counted from 0) and counted in a closing warning; an I/O
// error or a line that is not UTF-8 stops the read with a warning, keeping what was read.
Result<SyncQueueRead> read_sync_queue(const std::filesystem::path& queue_path);

// Appends `event` as one line to `queue_path`: the parent folders are created (their error
// returned unchanged), the file opened for appending or created ("opening <path>"), the line
// serialised ("serializing sync event"), written with its line feed and flushed to storage
// (the write or flush error unchanged). A failure after the open may leave a partial line.
Status append_sync_event(const std::filesystem::path& queue_path, const SyncEvent& event);

// How often the compaction runs, and how long a finished op is kept.
inline constexpr std::chrono::seconds kCompactionInterval{300};
inline constexpr std::chrono::seconds kFinishedOpLifetime{7 * 24 * 3600};

// One compaction pass at the wall time `now`: reads the queue, keeps every pending,
// in_progress and error op and every done op whose `completed_at` is an RFC 3339 time later
// than `now` - kFinishedOpLifetime, and replaces the file through atomic_write with one line
// per kept op in `op_id` order (an empty file when none is kept). No file: nothing happens. A
// read that did not reach the end leaves the file as it is and logs "[vault::sync_queue]
// compaction skipped: queue not fully read". Errors: the read's, a serialisation's, the write's.
// Appends and passes exclude each other, so no appended line is lost to a pass.
Status compact_sync_queue(const std::filesystem::path& queue_path, Clock::Wall now);

// Waits `delay`, or less when `token` is cancelled; false when cancelled.
using CompactionWait =
    std::function<bool(std::chrono::seconds delay, const CancellationToken& token)>;

// The compaction loop: waits kCompactionInterval, runs a pass with the time of `clock`, logs a
// failure ("[vault::sync_queue] compaction failed: <error>") and waits again from the end of
// the pass, until `token` is cancelled; a cancel during a wait ends it at once. `wait` is for
// tests in virtual time; empty means waiting on the token itself.
void sync_queue_compaction_task(const std::filesystem::path& queue_path,
                                const CancellationToken& token,
                                const Clock& clock = SystemClock::instance(),
                                const CompactionWait& wait = {});

}  // namespace vellumio::sync
