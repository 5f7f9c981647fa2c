// Sessions that an earlier run left unfinished (the program crashed or was killed while
// recording or post-processing) are marked "failed" once per start, so that they show as failed
// and can be processed again; their WAV headers are repaired first.
#pragma once

#include <cstddef>

#include "util/error.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::startup {

// Runs before any thread that records or post-processes exists. Lists the live sessions in
// "recording", "finalizing", "processing", "transcribing" or "enhancing", newest `started_at`
// first, and for each: warns, repairs each stored audio file (resolved like every other stored
// media path), and sets status "failed" keeping provider and metadata. Returns how many were reset;
// fails only when the rows cannot be listed ("Failed to list sessions for startup reconciliation").
Result<size_t> reconcile_orphaned_sessions(const db::MeetingDatabase& db);

}  // namespace vellumio::startup
