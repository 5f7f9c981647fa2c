/*
 * Connects the session-manager loop to the start and stop code and builds the services that code
 * runs on. The two methods take the database and the runtime table from the loop's context and
 * pass them on with the caller's slot, which holds the running session between start and stop. The
 * factory fills a services record with closures over one audio host, made on first use, so that
 * captures and volume calls go through the same host.
 */
#include "managers/meeting_session/meeting_session.h"

#include <mutex>

#include "app_handle/app.h"
#include "audio/input_volume.h"
#include "db/meeting_database.h"
#include "platform/audio_host/audio_host.h"
#include "settings/store.h"
#include "util/log.h"

namespace vellumio::managers {

Result<db::MeetingSession> MeetingSessionCode::register_meeting_session(
    SessionLoopContext& ctx, std::optional<ActiveMeetingSession>& slot,
    MeetingStartRequest request) {
  if (!ctx.inputs.meetings) return fail("the meetings database is not available");
  // Start and stop choose the table by the same test, because the entry the start adds is the one
  // the stop erases.
  SessionRuntimeTable& runtime = ctx.inputs.states ? *ctx.inputs.states : own_runtime_;
  // The qualified name is needed: inside the class the plain name finds this method, not the free
  // function.
  return managers::register_meeting_session(services_, *ctx.inputs.meetings, runtime, slot,
                                            std::move(request));
}

Result<db::MeetingSession> MeetingSessionCode::finalize_meeting_session(
    SessionLoopContext& ctx, std::optional<ActiveMeetingSession>& slot, FinalizeMode mode) {
  if (!slot) return fail(Error(std::string(kNoSessionToStop)));
  if (!ctx.inputs.meetings) {
    // Cannot happen once a session was registered (the start needs the database), but the
    // slot must still end empty.
    slot.reset();
    return fail("the meetings database is not available");
  }
  SessionRuntimeTable& runtime = ctx.inputs.states ? *ctx.inputs.states : own_runtime_;
  return managers::finalize_meeting_session(*services_, *ctx.inputs.meetings, runtime,
                                            ctx.post_process, slot, mode);
}

MeetingSessionServices meeting_session_services(
    app::App& app, std::function<Result<std::shared_ptr<platform::AudioHost>>()> make_host) {
  // The host is made once, on first use, and shared by every capture of every session.
  struct Host {
    std::mutex mutex;
    std::function<Result<std::shared_ptr<platform::AudioHost>>()> make;
    std::shared_ptr<platform::AudioHost> host;  // guarded by mutex
    Result<std::shared_ptr<platform::AudioHost>> get() {
      std::lock_guard l(mutex);
      // The lock stays held while the host is made, so two threads cannot make two. A failed make
      // returns early with `host` still null, and the next call tries again.
      if (!host) host = VL_TRY(make());
      return host;
    }
  };
  auto host = std::make_shared<Host>();
  host->make = std::move(make_host);

  // `sleep`, `live_summary` and `read_metadata` stay empty here, while `clock` and `spawn` keep
  // their defaults.
  MeetingSessionServices s;
  // Kept as a plain pointer, and `session_manager` below captures a reference, so `app` must
  // outlive these services and the threads that hold them.
  s.app = &app;
  s.settings = [] { return settings::get_settings(); };
  s.start_mic = [host](const std::filesystem::path& path,
                       audio::MicTap sink) -> Result<audio::SharedMicCapture> {
    auto h = VL_TRY(host->get());
    return audio::start_shared_mic_capture(std::move(h), path, std::nullopt, std::move(sink));
  };
  s.start_loopback = [host](const std::filesystem::path& path,
                            audio::LoopbackTap sink) -> Result<audio::LoopbackCapture> {
    auto h = VL_TRY(host->get());
    return audio::start_loopback_capture(std::move(h), path, std::move(sink));
  };
  s.stop_mic = [](audio::SharedMicCapture c) {
    return audio::stop_shared_mic_capture(std::move(c));
  };
  s.stop_loopback = [](audio::LoopbackCapture c) {
    return audio::stop_loopback_capture(std::move(c));
  };
  s.stop_screen = [](audio::WindowsScreenCapture c) {
    return audio::stop_windows_screen_capture(std::move(c));
  };
  s.read_input_volume = [host]() -> Result<std::optional<float>> {
    auto h = VL_TRY(host->get());
    return audio::query_input_volume(*h);
  };
  s.set_input_volume = [host](float v) -> Status {
    auto h = VL_TRY(host->get());
    return audio::set_input_volume(*h, v);
  };
  s.session_manager = [&app] { return app.try_get<SessionManager>(); };
  s.event_log = [](std::string_view event, std::string_view id, const nlohmann::json* data) {
    append_session_event_log(event, id, data);
  };
  return s;
}

}  // namespace vellumio::managers
