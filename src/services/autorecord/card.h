// The auto-record card: what the meeting banner shows for a detected call, either asking
// whether to record it or reporting that its recording has started. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "autorecord/call_title.h"
#include "util/wire_record.h"

namespace vellumio::autorecord {

// The face of the card: asking (prompt) or reporting a recording already started.
enum class CardMode { kPrompt, kRecording };
VELLUMIO_WIRE_WORDS(CardMode, "prompt", "recording")
VELLUMIO_WIRE_NOTES(CardMode, {"prompt", " Prompt mode: name, folder, Start, Not now."},
                    {"recording", " Auto mode: \"Recording — <title> → <folder>\", Undo, Stop."})

// "prompt" / "recording".
std::string_view to_word(CardMode mode);
// The variant's own name: "GoogleMeet", "Zoom", "Teams", "Webex", "Whereby", "Jitsi", "Other".
std::string_view to_word(MeetingPlatform platform);
// The inverse of to_word; none for any other text.
std::optional<MeetingPlatform> platform_from_word(std::string_view word);

// The session manager's identity of a detected call: its calendar event, the window it was
// seen in, or the conferencing application (with the process it runs as, when known).
struct CallKey {
  enum class Kind { kCalendarEvent, kWindow, kApplication };
  Kind kind = Kind::kApplication;
  std::string text;
  std::optional<uint32_t> process_id;  // kApplication only
  bool operator==(const CallKey&) const = default;
};

struct CardPayload {
  std::string token;
  CardMode mode = CardMode::kPrompt;
  std::optional<MeetingPlatform> platform;
  std::string heading;
  std::string title;
  std::string folder;
  std::optional<std::string> event_id;
  std::optional<std::string> provider_event_id;
  std::optional<std::string> source;
  // In memory only: never part of the JSON form.
  CallKey call_key;
  bool operator==(const CardPayload&) const = default;
};
// Every member but the call key, in this order; an absent optional value is null.
VELLUMIO_WIRE_RECORD(CardPayload, token, mode, platform, heading, title, folder, event_id,
                     provider_event_id, source)
VELLUMIO_WIRE_NOTES(CardPayload,
                    {"token",
                     " `identity.token()`. What the card sends back to address this call."},
                    {"heading", " \"Google Meet\" — the product, not the browser."})

}  // namespace vellumio::autorecord
