// The start, the watchdogs and the stop of the one running meeting session.
//
// register_meeting_session turns a start request into the running session: it opens the
// microphone and the system audio, may raise a low input volume, writes the sessions row,
// records the runtime entry, starts the per-session threads (capture-health watchdog,
// input-volume guard, runaway-meeting guard, live summary) and announces the session.
// finalize_meeting_session ends it in order and hands it to post-processing, or, for a start
// whose caller stopped waiting, removes every trace of it.
//
// Threads: start and stop run on the session-manager thread only. The watchdogs run on their
// own named threads and share with the session only atomics (their stop flags, the capture
// cells); they speak through logs, events and, for the runaway guard, the SessionManager
// requests. Every wait takes the services' clock and sleeper, so tests run hours in virtual
// time.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/mic_capture.h"
#include "audio/wasapi_loopback.h"
#include "audio/windows_screen_capture.h"
#include "db/session.h"
#include "db/session_updates.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/meeting_session/session_manager_loop.h"
#include "settings/app_settings.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}
namespace vellumio::llm {
struct LiveSummaryInputs;
}

namespace vellumio::managers {

inline constexpr std::string_view kSessionAlreadyActive = "A meeting session is already active";
inline constexpr std::string_view kNoCaptureSource =
    "register_meeting_session called with neither SCStream nor Core Audio Tap";
inline constexpr std::string_view kSessionDisappeared = "Meeting session disappeared after stop";
inline constexpr std::string_view kStartTimedOutError = "start request timed out";
inline constexpr std::string_view kCaptureHealthEvent = "meeting-capture-health";
inline constexpr std::string_view kRunningLongEvent = "meeting-running-long";
inline constexpr std::string_view kVolumeBoostedEvent = "mic-input-volume-boosted";
inline constexpr std::string_view kVolumeLowEvent = "mic-input-volume-low";

// The payload of kCaptureHealthEvent: what the start or a watchdog found wrong.
struct CaptureHealth {
  std::vector<std::string> issues;
  std::string session_id;
};
VELLUMIO_WIRE_RECORD(CaptureHealth, issues, session_id)
// The payload of kRunningLongEvent: the warning at three hours, then the forced stop.
struct MeetingRunningLong {
  std::optional<double> elapsed_hours;  // null: not a finite number
  std::string session_id;
  bool stopped = false;
};
VELLUMIO_WIRE_RECORD(MeetingRunningLong, elapsed_hours, session_id, stopped)
// The payload of kVolumeBoostedEvent: the input volume before and after the boost.
struct MicVolumeBoosted {
  std::optional<double> from;
  std::string session_id;
  std::optional<double> to;
};
VELLUMIO_WIRE_RECORD(MicVolumeBoosted, from, session_id, to)
// The payload of kVolumeLowEvent: a low input volume left as it was.
struct MicVolumeLow {
  std::string session_id;
  std::optional<double> volume;
};
VELLUMIO_WIRE_RECORD(MicVolumeLow, session_id, volume)

// The labels post-processing compares literally.
inline constexpr std::string_view kBackendScreen = "scstream+devio";
inline constexpr std::string_view kBackendSystemAudio = "core_audio_tap+devio";
inline constexpr std::string_view kBackendMicOnly = "devio_only";

inline constexpr float kLowInputVolume = 0.5f;
inline constexpr float kBoostedInputVolume = 0.85f;
// A volume within this of the boosted value is taken as untouched by the user.
inline constexpr float kVolumeRestoreTolerance = 0.05f;

// Everything the start, the stop and the watchdogs reach outside themselves. Tests put in
// fakes; meeting_session_services() gives the program's.
struct MeetingSessionServices {
  app::App* app = nullptr;  // events; null: none
  const Clock* clock = &SystemClock::instance();
  // Waits; empty: the thread sleeps for real.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<settings::AppSettings()> settings;
  // The captures. The starts block until the capture runs or failed.
  std::function<Result<audio::SharedMicCapture>(const std::filesystem::path& path,
                                                audio::MicTap sink)>
      start_mic;
  std::function<Result<audio::LoopbackCapture>(const std::filesystem::path& path,
                                               audio::LoopbackTap sink)>
      start_loopback;
  std::function<Result<audio::MicCaptureSummary>(audio::SharedMicCapture)> stop_mic;
  std::function<Result<audio::LoopbackCaptureSummary>(audio::LoopbackCapture)> stop_loopback;
  std::function<Result<audio::ScreenVideoSummary>(audio::WindowsScreenCapture)> stop_screen;
  // The default capture device's volume scalar, 0.0 to 1.0; nothing without a volume control.
  std::function<Result<std::optional<float>>()> read_input_volume;
  std::function<Status(float)> set_input_volume;
  ThreadSpawner spawn = spawn_named_thread;
  // The live summary's thread body; empty: the thread cannot be started.
  std::function<void(const llm::LiveSummaryInputs&)> live_summary;
  // The managed handle the runaway guard stops through; null: none is managed.
  std::function<std::shared_ptr<SessionManager>()> session_manager;
  // One line of the session event log.
  std::function<void(std::string_view event, std::string_view session_id,
                     const nlohmann::json* data)>
      event_log;
  // Reads the stored metadata inside the stop's row finish; empty: the sessions table's. Tests
  // put in a failing read.
  db::MetadataReader read_metadata;

  void pause(std::chrono::milliseconds d) const;
};

// The provider a meeting records with: a known provider id (trimmed) from the override, else
// `configured` (an unknown override is logged once).
std::string resolve_meeting_stt_override(const std::optional<std::string>& override_id,
                                         std::string_view configured);

// The live summary's interval: the minutes raised to 5 below 6, capped at 60.
std::chrono::seconds live_summary_interval(uint32_t minutes);

// The start metadata, keys in ascending order.
struct StartMetadataFacts {
  bool screen_capture = false;
  bool system_audio = false;
  std::string mic_path;
  std::string provider;
  std::optional<std::string> override_model;  // trimmed, set when "stt_override" applies
};
std::string start_metadata_json(const StartMetadataFacts& facts);

// The worker threads it starts keep `services` alive.
Result<db::MeetingSession> register_meeting_session(
    const std::shared_ptr<const MeetingSessionServices>& services, const db::MeetingDatabase& db,
    SessionRuntimeTable& runtime, std::optional<ActiveMeetingSession>& slot,
    MeetingStartRequest request);

// Ends the slot's session (see FinalizeMode). The slot is empty afterwards whatever the outcome.
Result<db::MeetingSession> finalize_meeting_session(const MeetingSessionServices& services,
                                                    const db::MeetingDatabase& db,
                                                    SessionRuntimeTable& runtime,
                                                    const Sender<PostProcessJob>& post_process,
                                                    std::optional<ActiveMeetingSession>& slot,
                                                    FinalizeMode mode = FinalizeMode::kStop);

// ---- watchdogs -------------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kWatchdogPoll{250};
inline constexpr std::chrono::seconds kFirstHealthCheck{6};
inline constexpr float kMicSilencePeak = 0.0005f;
inline constexpr std::chrono::seconds kMicStall{5};
inline constexpr std::chrono::seconds kRunawayPeriod{30};
inline constexpr std::chrono::seconds kLongMeeting{10'800};
inline constexpr std::chrono::seconds kForcedStop{43'200};
inline constexpr std::chrono::seconds kVolumeGuardPeriod{15};
inline constexpr int kVolumeReraiseCap = 3;

struct CaptureHealthInputs {
  std::string session_id;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<audio::MicCaptureCells> mic;         // null without a microphone
  std::shared_ptr<audio::ScreenCaptureStatus> screen;  // null without a screen capture
};
void capture_health_watchdog(const MeetingSessionServices& services,
                             const CaptureHealthInputs& inputs);

void runaway_meeting_guard(const MeetingSessionServices& services, const std::string& session_id,
                           const std::shared_ptr<std::atomic<bool>>& stop,
                           std::chrono::system_clock::time_point started_at);

void input_volume_guard(const MeetingSessionServices& services, const std::string& session_id,
                        const std::shared_ptr<std::atomic<bool>>& stop);

// ---- the lifecycle the session-manager loop calls ----------------------------------------

class MeetingSessionCode final : public MeetingSessionLifecycle {
 public:
  explicit MeetingSessionCode(std::shared_ptr<const MeetingSessionServices> services)
      : services_(std::move(services)) {}
  Result<db::MeetingSession> register_meeting_session(SessionLoopContext& ctx,
                                                      std::optional<ActiveMeetingSession>& slot,
                                                      MeetingStartRequest request) override;
  Result<db::MeetingSession> finalize_meeting_session(SessionLoopContext& ctx,
                                                      std::optional<ActiveMeetingSession>& slot,
                                                      FinalizeMode mode) override;

 private:
  std::shared_ptr<const MeetingSessionServices> services_;
  // Used when the loop was given no table.
  SessionRuntimeTable own_runtime_;
};

// The program's services: the settings store, the captures on the audio host (made on first
// use by `host`), the managed SessionManager, the user's event log. `live_summary` is left for
// start-up to fill.
MeetingSessionServices meeting_session_services(
    app::App& app, std::function<Result<std::shared_ptr<platform::AudioHost>>()> host);

}  // namespace vellumio::managers
