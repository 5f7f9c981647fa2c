// Batch transcription and diarization of finished sessions, shared by the session-manager and
// post-processing threads and the re-transcription commands. The service's record and its
// building blocks are in session_blocks.h; start-up builds the record from the meetings
// database and the router and gives it the application handle once that exists.
//
// SessionTranscriptionService::transcribe_session (defined in session_service.cpp) chooses the
// route of one session: both stems through the stem pass (stem_pass.h), else one file through
// the router; then diarization (diarization_dispatch.h) and the completion operations
// (session_completion.h). At most two sessions run at once, and a session already running is
// not started a second time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "stt/session_blocks.h"

namespace vellumio::stt {

// The route transcribe_session takes for a session's stored media paths.
struct SessionRoute {
  enum class Kind {
    kStems,       // both stems through the stem pass
    kSingleFile,  // one file through the router
  };
  Kind kind = Kind::kSingleFile;
  std::filesystem::path mic;     // kStems
  std::filesystem::path system;  // kStems: the system stem, or audio_path standing in for it
  std::filesystem::path file;    // kSingleFile
  bool in_person = false;        // kSingleFile on the microphone: the system stem was silent
};

// Chooses the route, logging the warnings and notes of each check. Errors: "Session is missing
// an audio path", or the resolver's error for the single file.
Result<SessionRoute> choose_session_route(const SessionTranscriptionService& service,
                                          const db::MeetingSession& session);

// In a meeting whose system stem was silent, one generic diarized label on every labelled line
// is the user: all lines take `user_name` (or "You" when blank).
void name_in_person_speaker(const settings::AppSettings& settings,
                            const db::MeetingSession& session,
                            std::vector<markdown::TranscriptSegment>& segments);

// Whether two paths name one file: equal component by component, or equal once both are made
// canonical (a path that cannot be made canonical differs from every other).
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vellumio::stt
