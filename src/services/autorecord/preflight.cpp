/*
 * A card becomes a recording in three steps: the refusal check, the conversion to a PreflightStart
 * and the call to begin_recording. The caller gets no return value; a refusal or a failed start is
 * reported through the log and the blocked event. The services may be left unset, and each is
 * tested before its call.
 */
#include "autorecord/preflight.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::autorecord {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::autorecord::preflight"};

// The listener takes a json::Json, whose keys are sorted: the record's order.
void emit(const PreflightServices& s, const AutorecordBlocked& payload) {
  if (s.emit) s.emit(kBlockedEvent, nlohmann::json(payload));
}

// The reason the start is refused, if it is.
std::optional<std::string_view> blocked_reason(const PreflightServices& s) {
  // An unset reader counts as a notice never accepted, so the default is to refuse.
  auto accepted = s.notice_accepted_at ? s.notice_accepted_at()
                                       : Result<std::optional<std::string>>(std::nullopt);
  if (!accepted || !*accepted) return kConsentNotAccepted;
  // An unset microphone check does not block, unlike an unset notice reader.
  if (s.microphone_denied && s.microphone_denied()) return kMicrophonePermission;
  return std::nullopt;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AutorecordBlocked);

PreflightStart preflight_start_of(const CardPayload& card, bool title_typed) {
  PreflightStart start{card.folder, card.title, std::nullopt, title_typed};
  // Half a reference is dropped: a card with a source but no provider event id starts without a
  // calendar event.
  if (card.source && card.provider_event_id)
    start.calendar_event = PreflightStart::EventRef{*card.source, *card.provider_event_id};
  return start;
}

void autorecord_preflight_start(const PreflightServices& services, const CardPayload& card,
                                bool title_typed) {
  if (auto reason = blocked_reason(services)) {
    log::warn(kTarget, "[autorecord] blocked: {}", *reason);
    emit(services, AutorecordBlocked{std::nullopt, std::string(*reason)});
    return;
  }
  // With no start function set the call ends here, with neither a log line nor an event.
  if (!services.begin_recording) return;
  auto started = services.begin_recording(preflight_start_of(card, title_typed));
  if (started) return;
  const std::string detail = started.error().message();
  log::error(kTarget, "[autorecord] start failed: {}", started.error().full_message());
  emit(services, AutorecordBlocked{detail, std::string(kStartFailed)});
}

}  // namespace vellumio::autorecord
