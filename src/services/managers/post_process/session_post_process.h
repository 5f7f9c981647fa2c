// Post-processing of stopped sessions: the thread that takes PostProcessJob values one at a
// time, the pipeline that turns one stopped recording into a session ready for transcription,
// and its stem preparation (splice, echo cancellation, skew sidecar, mix, video mux).
//
// The pipeline only orchestrates: the signal operations are those of src/audio, reached through
// StemOps so that tests can force an outcome (an echo-cancellation failure, an offset of a given
// confidence, a mux that never answers). Everything the pipeline touches besides the database
// comes in through PostProcessServices; the thread fills it from the application.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/alignment.h"
#include "db/session.h"
#include "managers/meeting_session/session_manager.h"
#include "settings/app_settings.h"
#include "util/channel.h"
#include "util/error.h"

namespace vellumio::db {
class Connection;
}
namespace vellumio {
class EventSink;
}
namespace vellumio::platform {
class AudioHost;
}

namespace vellumio::managers {

class ProcessingRegistry;

// How long the pipeline waits for the "av-mux" worker.
inline constexpr std::chrono::milliseconds kVideoMuxWait{180'000};

// The signal operations stem preparation calls. Empty members use the real ones.
struct StemOps {
  // False when the default output has no acoustic echo path (headphones, headset, handset).
  std::function<bool()> has_echo_path;
  // Echo cancellation of the microphone stem against the system input, with its skip rules and
  // its "AEC3: ..." report; answers the signal measurement for the skew. `start_lag`: the lag
  // of the two recorded start instants (samples at 48000 Hz), when both are known.
  std::function<std::optional<audio::StemOffsetEstimate>(
      const std::string& session_id, const std::filesystem::path& mic,
      const std::filesystem::path& system, bool has_echo_path, std::optional<int64_t> start_lag)>
      echo_cancel;
  // Puts `audio` into the screen recording `video`.
  std::function<Status(const std::filesystem::path& audio, const std::filesystem::path& video)> mux;
};

// What stem preparation hands back to the pipeline.
struct StemResult {
  std::optional<std::filesystem::path> audio;         // the session audio file
  std::optional<std::filesystem::path> system_input;  // the system stem, or the spliced file
  bool has_system_input = false;
  bool has_mic = false;
};

// Stage hooks of stem preparation (the registry's, bound to the session).
struct StemStages {
  std::function<void(std::string_view stage)> set_running;
  std::function<void(std::string_view stage)> complete;
};

// Splices the screen-capture WAV, `pad_seconds` of silence (none or negative: 0) and the system
// stem into "<screen audio name>-spliced.wav" beside the screen audio. Errors name the failing
// step ("WAV spec mismatch: scstream=…", "Failed to open CATap WAV '…': …", …).
Result<std::filesystem::path> splice_screen_and_system_audio(
    const std::filesystem::path& screen_audio, const std::filesystem::path& system_stem,
    std::optional<double> pad_seconds, const std::string& session_id);

// Prepares the session audio of `job`. Never fails: every failure falls back to less processed
// audio and is logged.
StemResult prepare_session_stems(const PostProcessJob& job, const StemOps& ops,
                                 const StemStages& stages,
                                 std::chrono::milliseconds mux_wait = kVideoMuxWait);

// What the pipeline uses besides the database. Empty members do nothing (or use the default
// named beside them).
struct PostProcessServices {
  std::shared_ptr<ProcessingRegistry> registry;     // null: no stages
  std::shared_ptr<EventSink> events;                // null: no events
  std::function<settings::AppSettings()> settings;  // empty: the defaults
  // The user's data folder; empty: the database's.
  std::function<Result<std::filesystem::path>()> user_scope;
  // The calendar step of a non-recording session whose end was just recorded.
  std::function<void(const db::MeetingSession& session)> link_calendar;
  // The batch transcription hand-off.
  std::function<void(const db::MeetingSession& session,
                     const std::optional<std::string>& live_provider)>
      hand_off;
  // The event-log writer; empty: append_session_event_log in the user's data folder.
  std::function<void(std::string_view event, std::string_view session_id)> event_log;
  StemOps stem_ops;
  std::chrono::milliseconds mux_wait = kVideoMuxWait;
  // Reads the stored metadata text on `conn` inside the row finish's transaction (none: NULL
  // or no such row); empty: the sessions table's. Tests put in a failing read.
  db::MetadataReader read_metadata;
};

// The "capture_backend" texts.
inline constexpr std::string_view kCaptureBackendWithSystemStem = "pulse-monitor+pulse-source";
inline constexpr std::string_view kCaptureBackendWithoutSystemStem = "screen-audio+pulse-source";

// The whole post-processing of one stopped session (consumes the job).
Status post_process_session(const db::MeetingDatabase& db, const PostProcessServices& services,
                            PostProcessJob job);

// The thread body: runs every job in order until the channel is empty and every sender gone;
// a failing (or throwing) job marks its session failed and the next job is taken.
void run_post_processing(Receiver<PostProcessJob> jobs, const db::MeetingDatabase& db,
                         const PostProcessServices& services);
// The same with the services looked up afresh for each job (the application's handle and
// registry may arrive after the thread starts).
void run_post_processing(Receiver<PostProcessJob> jobs, const db::MeetingDatabase& db,
                         const std::function<PostProcessServices()>& services);

// How the thread reaches the audio host (for the default output's form factor).
using AudioHostSource = std::function<Result<std::shared_ptr<platform::AudioHost>>()>;

// Whether the default output has an acoustic echo path, from the host `source` gives (asked
// once, on the first call; the answer is read afresh each call). A host that cannot be had
// counts as an echo path, as does an output whose form factor cannot be read. Empty `source`:
// always an echo path. Not thread-safe: meant for the post-processing thread alone.
std::function<bool()> output_echo_path_check(AudioHostSource source);

// The services of the running application, from the thread's shared inputs. `has_echo_path`
// answers the output check of stem preparation (empty: always an echo path).
PostProcessServices post_process_services(const SessionThreadInputs& inputs,
                                          std::function<bool()> has_echo_path = {});
// The post-processing thread's body for SessionThreadInputs::post_processor.
std::function<void(Receiver<PostProcessJob>)> post_processor_for(const SessionThreadInputs& inputs,
                                                                 AudioHostSource audio_host = {});

}  // namespace vellumio::managers
