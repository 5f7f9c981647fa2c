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
//
// SessionTranscriptionService::complete_session_transcription (also here) is how a stopped
// session reaches it: post-processing, re-transcription and the audio import call it, and it
// either closes a session whose live transcript already covers the recording or starts the
// batch pass on a thread of its own. The small transcript and stem operations of
// post-processing (speaker labels written back, stem sample rate and energy) are here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stt/session/session_blocks.h"

namespace vellumio::stt {

// The route transcribe_session takes for a session's stored media paths.
struct SessionRoute {
  enum class Kind {
    kStems,       // both stems through the stem pass
    kSingleFile,  // one file through the router
  };
  Kind kind = Kind::kSingleFile;
  std::filesystem::path mic;        // kStems
  std::filesystem::path system;     // kStems: the system stem, or audio_path standing in for it
  std::filesystem::path file;       // kSingleFile
  bool in_person = false;           // kSingleFile on the microphone: the system stem was silent
  std::optional<float> system_rms;  // kStems: the system stem's loudest window, when measured
};

// Chooses the route, logging the warnings and notes of each check. Errors: "Session is missing
// an audio path", or the resolver's error for the single file.
Result<SessionRoute> choose_session_route(const SessionTranscriptionService& service,
                                          const db::MeetingSession& session);

// In a meeting whose system stem was silent, one generic diarized label on every labelled line
// is the user: all lines take `user_name` (or "You" when blank).
void name_in_person_speaker(const settings::AppSettings& settings,
                            const db::MeetingSession& session,
                            std::vector<vault::markdown::TranscriptSegment>& segments);

// Whether two paths name one file: equal component by component, or equal once both are made
// canonical (a path that cannot be made canonical differs from every other).
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

// ---- Hand-off ----------------------------------------------------------------------------------

// The batch pass of a handed-off session runs on "session-stt-<id>".
inline constexpr std::string_view kSessionSttThreadPrefix = "session-stt-";
// The share of the recording a live transcript must cover for the batch pass to be skipped.
inline constexpr double kLiveCoverageSkipShare = 0.45;

// True when live transcription already covered the session, so a second (billed) pass would
// transcribe the same audio again: the session's `stt_provider` is set and neither "pending"
// nor "local_batch", `live_provider` is exactly that provider, the coverage is above 0, the
// duration rounds to more than 0 ms, and coverage / duration is at least 0.45.
bool live_transcript_covers(const db::MeetingSession& session,
                            const std::optional<std::string>& live_provider,
                            int64_t live_coverage_ms);

// The plan of a run the hand-off begins itself (no open run of the session): the recording
// document, the trimmed action-items template when set, diarization and automatic processing
// as the settings say (none for an import that asked for none), no video or screen context.
managers::StagePlanOptions hand_off_stage_options(const settings::AppSettings& settings,
                                                  const db::MeetingSession& session);

// ---- Transcript and stem operations ------------------------------------------------------------

// Writes `labels` as the speakers of the folder's "transcript.jsonl", position by position, and
// returns how many lines changed; the file is rewritten only when one did. Errors: the reader's
// and the writer's, and "transcript has <n> segments but <m> speaker labels were supplied;
// refusing to write a misaligned relabel" (nothing written).
Result<size_t> apply_speaker_labels(const std::filesystem::path& session_folder,
                                    const std::vector<std::optional<std::string>>& labels);

// The segments' speakers in order: what apply_speaker_labels takes.
std::vector<std::optional<std::string>> collect_segment_speakers(
    std::vector<vault::markdown::TranscriptSegment> segments);

// The sample rate of a WAV file's header; the samples are not read. Every failure reads
// "Failed to open WAV '<path>': <cause>".
Result<uint32_t> read_wav_sample_rate(const std::filesystem::path& path);

// One root mean square per consecutive frame of `frame_len` samples, the last (possibly
// shorter) frame over its own length; none for no samples. REQUIRES: frame_len > 0.
std::vector<float> rms_frames(std::span<const float> samples, size_t frame_len);

}  // namespace vellumio::stt
