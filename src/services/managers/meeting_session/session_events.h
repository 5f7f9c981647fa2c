// The two events through which the front-end follows a running meeting: "session-levels",
// several times a second, and "meeting-recording-state-changed", when a session starts or
// stops; and ActiveMeetingRecording, the snapshot of the running session that the state event
// and the active-recording request carry.
//
// Emission failures are dropped: no caller can do anything about a window that did not get a
// level.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}

namespace vellumio::managers {

struct ActiveMeetingSession;

inline constexpr std::string_view kSessionLevelsEvent = "session-levels";
inline constexpr std::string_view kMeetingRecordingStateEvent = "meeting-recording-state-changed";

// The payload of "session-levels".
struct SessionLevels {
  std::string session_id;
  // The microphone's level cell (RMS x 25, not clamped); absent without a microphone capture
  // and in the first and last event of a session.
  std::optional<float> microphone_level;
  std::optional<float> system_audio_level;  // never measured in this program
  bool available = true;                    // false in the last event of a session
  std::string emitted_at;                   // UTC RFC 3339 with milliseconds and "Z"
};

// {"session_id","microphone_level","system_audio_level","available","emitted_at"} in that
// order, compact; levels as the shortest text of their 32-bit value, absent ones as null.
std::string session_levels_json(const SessionLevels& levels);

// Emits "session-levels" to every window.
void emit_session_levels(app::App& app, const SessionLevels& levels);
// Both levels null, `available` as given, emitted now.
void emit_session_levels_availability(app::App& app, std::string_view session_id, bool available,
                                      const Clock& clock = SystemClock::instance());

// A snapshot of the running session for the front-end.
struct ActiveMeetingRecording {
  std::string session_id;
  std::string kind;  // the kind's word ("meeting", "recording", ...)
  std::optional<std::string> title;
  std::string started_at;
  std::string audio_path;            // "" when the row has none
  std::string capture_source_kind;   // "window", "display", "application", "unknown"
  std::string capture_source_label;  // the window or application name, "Display <n>", "Screen"

  static ActiveMeetingRecording from_active_session(const ActiveMeetingSession& session);
  bool operator==(const ActiveMeetingRecording&) const = default;
};
VELLUMIO_WIRE_RECORD(ActiveMeetingRecording, session_id, kind, title, started_at, audio_path,
                     capture_source_kind, capture_source_label)
VELLUMIO_WIRE_NOTES(
    ActiveMeetingRecording,
    {"kind",
     " It is the session kind in its text form, \"meeting\" or \"recording\", and lets the "
     "recorder window switch modes without a query to the database."},
    {"capture_source_kind",
     " It tells what is being captured: \"window\", \"application\", \"display\" or "
     "\"unknown\"."},
    {"capture_source_label",
     " Human-readable name of the capture source (window title, app name, or display label)."})

// The keys in declared order, compact; an absent title as null.
std::string active_meeting_recording_json(const ActiveMeetingRecording& recording);

// Emits "meeting-recording-state-changed" with the snapshot of `session`, or null without one.
void emit_meeting_recording_state(app::App& app, const ActiveMeetingSession* session);

}  // namespace vellumio::managers
