// Who said what, after a batch transcription of a session: how many speakers to expect, then
// either the local diarization models over the audio or, for cloud diarization, the labels the
// provider returned; then two namings of our own: the sole calendar attendee on the one remote
// speaker, and the user on every microphone line. Runs on the session's transcription worker.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/session.h"
#include "stt/diarization/expected_speakers.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/transcript.h"

namespace vellumio::app {
class App;
}

namespace vellumio::stt {

struct SessionTranscriptionService;

inline constexpr std::string_view kDiarizationStatusEvent = "session-diarization-status";

struct DiarizationOutcome {
  // Local diarization was skipped because its models are not there.
  bool models_missing = false;
  // Speaker label -> identity, for the meeting-file rewrite; empty when attribution did not run.
  vault::markdown::SpeakerMatches speakers;
};

// {"diarization":{"skipped":"models_missing"}} when the models were missing, else none.
std::optional<nlohmann::json> diarization_patch(const DiarizationOutcome& outcome);

// The signed-in account's address; none when no account service is managed, nobody is signed
// in or the user has no address.
std::optional<std::string> current_user_identity(app::App& app);

// The speakers the session's metadata announces, as the diarization run takes them: with a
// microphone stem the user is not among the speakers to find, so the count drops by one
// (never below 1). None without metadata or an answer.
std::optional<ExpectedSpeakers> dispatch_expected_speakers(
    const SessionTranscriptionService& service, const db::MeetingSession& session,
    bool has_mic_stem);

// Labels `segments` in place. Never fails: each step that cannot run is logged and leaves the
// labels it would have set; the later steps still run. Sends "session-diarization-status"
// ("processing", then "complete" or "failed") on the local path only.
DiarizationOutcome dispatch_diarization(const SessionTranscriptionService& service,
                                        const db::MeetingSession& session,
                                        std::vector<vault::markdown::TranscriptSegment>& segments,
                                        const std::optional<std::filesystem::path>& mic_stem,
                                        const std::optional<std::filesystem::path>& system_audio);

// The calendar naming on its own: with exactly one attendee and exactly one generic label on
// remote (non-microphone) lines, those lines take the attendee's name, or the name made from
// the address. Returns the number of lines renamed.
size_t name_sole_attendee_speaker(const std::optional<std::string>& metadata,
                                  std::vector<vault::markdown::TranscriptSegment>& segments);

// The user's label: `user_name` as stored when it has a non-blank character, else "You".
std::string user_speaker_label(const std::string& user_name);

}  // namespace vellumio::stt
