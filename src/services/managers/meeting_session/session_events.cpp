/*
 * Turns the state of a running session into JSON text and hands it to the app for emission. Level
 * events are assembled by hand, key by key, while the recording snapshot is first copied out of
 * the active session and then serialised through its wire record. The functions keep no state
 * between calls.
 */
#include "managers/meeting_session/session_events.h"

#include <boost/pfr.hpp>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "managers/meeting_session/active_session.h"
#include "util/float_text.h"
#include "util/json.h"
#include "util/time.h"
#include "util/wire_json.h"

namespace vellumio::managers {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ActiveMeetingRecording);

namespace {

void append_level(std::string& out, const std::optional<float>& level) {
  // A non-finite level cannot be written as a JSON number; it reads as "no value".
  if (level && std::isfinite(*level)) {
    // Formatted as a 32-bit value: 0.1f widened to a double would print as 0.10000000149011612.
    out += json::format_float32(*level);
  } else {
    out += "null";
  }
}

std::string capture_kind_word(audio::CaptureSource::Kind kind) {
  // There is no default case, so a value outside the enumeration also falls through to "unknown".
  switch (kind) {
    case audio::CaptureSource::Kind::Window:
      return "window";
    case audio::CaptureSource::Kind::Display:
      return "display";
    case audio::CaptureSource::Kind::Application:
      return "application";
    case audio::CaptureSource::Kind::Unknown:
      break;
  }
  return "unknown";
}

// Windows and applications carry a name, passed on as it is even when empty; a display has only
// its number, so number 2 gives "Display 2".
std::string capture_label(const audio::CaptureSource& source) {
  switch (source.kind) {
    case audio::CaptureSource::Kind::Window:
    case audio::CaptureSource::Kind::Application:
      return source.name;
    case audio::CaptureSource::Kind::Display:
      return "Display " + std::to_string(source.number);
    case audio::CaptureSource::Kind::Unknown:
      break;
  }
  return "Screen";
}

}  // namespace

// Every key is written whatever the values, so a reader can count on all five being there.
std::string session_levels_json(const SessionLevels& levels) {
  std::string out = "{\"session_id\":";
  json::append_quoted(out, levels.session_id);
  out += ",\"microphone_level\":";
  append_level(out, levels.microphone_level);
  out += ",\"system_audio_level\":";
  append_level(out, levels.system_audio_level);
  out += ",\"available\":";
  out += levels.available ? "true" : "false";
  out += ",\"emitted_at\":";
  json::append_quoted(out, levels.emitted_at);
  out += '}';
  return out;
}

void emit_session_levels(app::App& app, const SessionLevels& levels) {
  app.emit_json(kSessionLevelsEvent, session_levels_json(levels));
}

void emit_session_levels_availability(app::App& app, std::string_view session_id, bool available,
                                      const Clock& clock) {
  SessionLevels levels;
  levels.session_id = std::string(session_id);
  levels.available = available;
  levels.emitted_at = time::format_rfc3339_utc_millis(clock.wall_now());
  emit_session_levels(app, levels);
}

// Copies what it needs, so the snapshot stays valid after the session has ended.
ActiveMeetingRecording ActiveMeetingRecording::from_active_session(
    const ActiveMeetingSession& active) {
  const db::MeetingSession& row = active.session;
  ActiveMeetingRecording r;
  r.session_id = row.id;
  r.kind = std::string(db::to_word(row.kind));
  r.title = row.title;
  r.started_at = row.started_at;
  // A missing path becomes an empty string, while a missing title stays absent and is written as
  // null.
  r.audio_path = row.audio_path.value_or("");
  r.capture_source_kind = capture_kind_word(active.capture_source.kind);
  r.capture_source_label = capture_label(active.capture_source);
  return r;
}

std::string active_meeting_recording_json(const ActiveMeetingRecording& r) { return wire::dump(r); }

// The session is read only during the call. Without one the payload is the JSON literal null, not
// an empty object, which tells the front-end that nothing is running.
void emit_meeting_recording_state(app::App& app, const ActiveMeetingSession* session) {
  app.emit_json(
      kMeetingRecordingStateEvent,
      session ? active_meeting_recording_json(ActiveMeetingRecording::from_active_session(*session))
              : std::string("null"));
}

}  // namespace vellumio::managers
