// What the dictation task needs to save a finished dictation as a session (the meetings
// database), and the session row it writes. Registered as managed state by start-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "db/session.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::managers {

struct DictationRuntime {
  std::shared_ptr<db::MeetingDatabase> meetings;
};

struct DictationSessionInput {
  std::string raw_text;
  std::string stt_model;  // the dictation's speech-to-text model name
  std::optional<std::string> post_processed_text;
  int64_t started_at_ms = 0;  // the dictation's start, milliseconds since the epoch
  // The dictation history's audio file name of the same dictation, when the history saved it:
  // deleting that history entry then finds this row too.
  std::optional<std::string> history_file_name;
};

// The "dictation-<start ms>" row: kind and content type "dictation", microphone capture,
// "local_only", 16 kHz mono, the raw and post-processed texts (and the history file name, when
// known) in `metadata`. `ended` is now;
// `created` is the time for created_at and updated_at. A start outside the representable
// range is taken as `ended`.
db::MeetingSession build_dictation_session(const DictationSessionInput& in,
                                           std::chrono::system_clock::time_point ended,
                                           std::chrono::system_clock::time_point created);

// Inserts that row; logs "Saved dictation session '<id>' (<s>s)" (debug) or "Failed to save
// dictation session: <error>" (warning). Never fails. Callers run it off their own thread and
// do not wait for it.
void save_dictation_session(const db::MeetingDatabase& db, const DictationSessionInput& in);

}  // namespace vellumio::managers
