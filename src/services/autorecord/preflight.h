// The checks before an automatic recording, and its start: the recording notice must have been
// accepted in onboarding and the system must not deny the microphone. Serves the user's click on
// a card and the session manager's automatic start alike. The readers and the meeting start sit
// above this area; the program's forms are put in by autorecord/start.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "autorecord/card.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::autorecord {

inline constexpr std::string_view kBlockedEvent = "autorecord://blocked";
inline constexpr std::string_view kDismissedEvent = "autorecord://dismissed";
inline constexpr std::string_view kConsentNotAccepted = "consent_not_accepted";
inline constexpr std::string_view kMicrophonePermission = "microphone_permission";
inline constexpr std::string_view kStartFailed = "start_failed";

// The payload of kBlockedEvent: why the card's meeting did not start.
struct AutorecordBlocked {
  std::optional<std::string> detail;
  std::string reason;
};
VELLUMIO_WIRE_RECORD(AutorecordBlocked, detail, reason)
VELLUMIO_WIRE_NOTES(AutorecordBlocked,
                    {"detail", " The start's failure text, for \"start_failed\" only."})
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(AutorecordBlocked, "detail")

// What a card starts: a meeting in `folder` titled `title`, without video or a chosen
// transcription, for the calendar event when the card names both its source and its provider's
// event id.
struct PreflightStart {
  std::string folder;
  std::string title;
  struct EventRef {
    std::string provider;
    std::string event_id;
    bool operator==(const EventRef&) const = default;
  };
  std::optional<EventRef> calendar_event;
  // The person changed the card's title before starting: the title is theirs, and processing
  // does not name the meeting again.
  bool title_typed = false;
  bool operator==(const PreflightStart&) const = default;
};

struct PreflightServices {
  // When the onboarding notice was accepted; none until it was; an error when the state
  // cannot be read.
  std::function<Result<std::optional<std::string>>()> notice_accepted_at;
  // True when the system denies this program the microphone.
  std::function<bool()> microphone_denied;
  // The meeting start; its error text is the failure's detail.
  std::function<Status(const PreflightStart&)> begin_recording;
  // Application-wide events; a failure to emit is the emitter's to drop.
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
};

// The start a card asks for; `title_typed` when the person changed its title.
PreflightStart preflight_start_of(const CardPayload& card, bool title_typed = false);

// Blocked (warning "[autorecord] blocked: <reason>", "autorecord://blocked" {"reason"}) when
// the notice state cannot be read or was never accepted ("consent_not_accepted"; the microphone
// is then not asked), or when the microphone is denied ("microphone_permission"). Otherwise
// starts the recording; a failed start logs at error "[autorecord] start failed: <error>" and
// emits {"reason":"start_failed","detail":<error>}.
void autorecord_preflight_start(const PreflightServices& services, const CardPayload& card,
                                bool title_typed = false);

}  // namespace vellumio::autorecord
