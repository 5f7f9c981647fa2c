// The events the pages hear and send, and the plugin commands they call, one row each in
// bytewise name order. A new event or plugin command the pages use adds its row here, with its
// payload's or arguments' type.
#include "catalogue/events.h"

#include <cctype>
#include <string>

#include "catalogue/event_types.h"
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"

namespace vellumio::catalogue {
namespace {

constexpr TypeExpr kNull = nothing();
constexpr TypeExpr ref(const NamedType& n) { return reference(n); }
constexpr TypeExpr kActiveMeetingRecording = reference(types::ActiveMeetingRecording);
constexpr TypeExpr kOptActiveMeetingRecording = optional(kActiveMeetingRecording);
constexpr TypeExpr kOptFloat64Item = optional(kFloat64);
constexpr TypeExpr kMicLevels = list(kOptFloat64Item);

// Texts that several rows share.
constexpr std::string_view kModelId = " The model's id.";
constexpr std::string_view kFromPages = " Sent by the pages themselves; the back end listens too.";

constexpr EventRow kEvents[] = {
    {"agent://permission", ref(types::AgentPermissionRequest), ""},
    {"agent://step", ref(types::AgentStepEvent), ""},
    {"auth-scope-rebinding", kNull, " A sign-in changed the user; the scope is being rebound."},
    {"auth-session-refreshed", ref(types::SessionRefreshed), ""},
    {"auth-token-stale", kNull, " The session's token was refused; at most one in 5 s."},
    {"autorecord://blocked", ref(types::AutorecordBlocked), ""},
    {"autorecord://show-card", ref(types::CardPayload), " To the meeting banner only."},
    {"calendar://meeting-starting", ref(types::MeetingStarting), ""},
    {"capture://progress", ref(types::CaptureProgress), ""},
    {"companion://shown", kNull, " To the companion panel only."},
    {"companion://toast", kText, " The translation key of the toast's text."},
    {"database-set-aside", ref(types::DatabaseSetAside), ""},
    {"deep-link-url", kText, ""},
    {"deep-link://new-url", kListText, ""},
    {"diarization-download-progress", ref(types::DiarizationDownloadProgress), ""},
    {"dictation://route-applied", ref(types::DictationRouteApplied), ""},
    {"dictation:polish", ref(types::DictationPolishPayload), " To the recording overlay only."},
    {"dictation:stream", ref(types::DictationStream), " To the recording overlay only."},
    {"hide-mini-bar", kNull, kFromPages},
    {"hide-overlay", kNull, " To the recording overlay only."},
    {"history-updated", kNull, ""},
    {"integrations-changed", ref(types::IntegrationEvent), ""},
    {"key-listener-event", ref(types::KeyListenerEvent), ""},
    {"meeting-capture-health", ref(types::CaptureHealth), ""},
    {"meeting-live-summary-error", ref(types::LiveSummaryError), ""},
    {"meeting-live-summary-updated", ref(types::LiveSummaryUpdate), ""},
    {"meeting-mic-mute-changed", ref(types::MicMuteChanged), ""},
    {"meeting-recording-state-changed", kOptActiveMeetingRecording,
     " The running meeting, or null when none runs."},
    {"meeting-running-long", ref(types::MeetingRunningLong), ""},
    {"meeting-stt-unavailable", ref(types::MeetingSttUnavailable), ""},
    {"meeting-transcript-segment", ref(types::TranscriptSegmentEvent), ""},
    {"meeting://system-audio-lost", ref(types::SystemAudioLost), ""},
    {"mic-input-volume-boosted", ref(types::MicVolumeBoosted), ""},
    {"mic-input-volume-low", ref(types::MicVolumeLow), ""},
    {"mic-level", kMicLevels, " The levels of one batch; a non-finite level is null."},
    {"minibar-state-change", kText, ""},
    {"model-deleted", kText, kModelId},
    {"model-download-cancelled", kText, kModelId},
    {"model-download-complete", kText, kModelId},
    {"model-download-progress", ref(types::ModelDownloadProgress), ""},
    {"model-extraction-completed", kText, kModelId},
    {"model-extraction-failed", ref(types::ModelExtractionFailed), ""},
    {"model-extraction-started", kText, kModelId},
    {"model-state-changed", ref(types::ModelStateEvent), ""},
    {"notes-index-changed", kNull, ""},
    {"ollama-pull-progress", ref(types::OllamaPullProgress), ""},
    {"open-recording-flow", kNull, kFromPages},
    {"open-settings", kNull, " To the main window only."},
    {"overlay-action-error", kText,
     " To the recording overlay, or the mini bar while it is shown."},
    {"overlay-expanded", kBoolean, " To the recording overlay only."},
    {"quickask://listening", kBoolean, " To the quick-ask panel only."},
    {"quickask://open", ref(types::QuickAskOpen), ""},
    {"quickask://shown", kBoolean, " To the quick-ask panel only: whether it was shown again."},
    {"quickask://transcript", kText, " To the quick-ask panel only."},
    {"recorder-set-mode", ref(types::RecorderMode), " To the meeting recorder only."},
    {"recording-error", kText, ""},
    {"routines://approval-needed", ref(types::RoutineApprovalNeeded), ""},
    {"routines://approval-resolved", ref(types::RoutineApprovalResolved), ""},
    {"routines://meeting-doc-written", ref(types::RoutineMeetingRef), ""},
    {"routines://meeting-section-written", ref(types::RoutineMeetingSectionWritten), ""},
    {"routines://result", ref(types::RoutineRunResult), ""},
    {"routines://run", ref(types::RoutineRunEvent), ""},
    {"routines://step", ref(types::AgentStepEvent), ""},
    {"session-lifecycle", ref(types::SessionLifecyclePayload), ""},
    {"session-post-processing-progress", ref(types::SessionPostProcessingProgress), ""},
    {"session-processing-blocked", ref(types::SessionProcessingEvent), ""},
    {"session-processing-completed", ref(types::SessionProcessingEvent), ""},
    {"session-processing-failed", ref(types::SessionProcessingEvent), ""},
    {"session-processing-started", ref(types::SessionProcessingEvent), ""},
    {"session-processing-state", ref(types::ProcessingState), ""},
    {"session-speakers-need-review", ref(types::SessionRef), ""},
    {"settings-notice", ref(types::SettingsNotice), ""},
    {"settings-reset", ref(types::SettingsReset), ""},
    {"shortcut:new-note", kNull, ""},
    {"shortcut:new-recording", kNull, ""},
    {"shortcut:start-meeting", kNull, ""},
    {"show-main-window", kNull, kFromPages},
    {"show-overlay", kText, " The overlay's state."},
    {"sign-in-unreadable", ref(types::SignInUnreadable), ""},
    {"start-notices-wanted", kNull, kFromPages},
    {"sync-conflict-detected", ref(types::SyncConflict), ""},
    {"sync-download-completed", ref(types::SyncIdEvent), ""},
    {"sync-error", ref(types::SyncError), ""},
    {"sync-status-changed", ref(types::SyncStatus), ""},
    {"sync-upload-completed", ref(types::SyncIdEvent), ""},
    {"team-sync-conflict-detected", ref(types::TeamSyncConflict), ""},
    {"team-sync-download-completed", ref(types::TeamSyncKey), ""},
    {"team-sync-upload-completed", ref(types::TeamSyncKey), ""},
    {"transcription-error", kText, ""},
    {"user-scope-changed", kNull, ""},
};

constexpr TypeExpr kOptText_ = optional(kText);
constexpr TypeExpr kDialogPicked = reference(types::DialogPicked);
constexpr TypeExpr kOptDialogPicked = optional(kDialogPicked);
constexpr TypeExpr kUpdateOffer = reference(types::UpdateOffer);
constexpr TypeExpr kOptUpdateOffer = optional(kUpdateOffer);
constexpr const TypeExpr* kStoreValueItems[] = {&kOptText_, &kBoolean};
constexpr TypeExpr kStoreValue =
    TypeExpr{TypeKind::Tuple, Scalar::Text, nullptr, nullptr, kStoreValueItems};

constexpr PluginRow kPlugins[] = {
    {"plugin:app|version", nullptr, kText, " The program's version."},
    {"plugin:clipboard-manager|write_text", &types::ClipboardWriteTextArgs, kNull, ""},
    {"plugin:dialog|ask", &types::DialogAskArgs, kBoolean, " Whether the user said yes."},
    {"plugin:dialog|message", &types::DialogMessageArgs, kBoolean, ""},
    {"plugin:dialog|open", &types::DialogOpenArgs, kOptDialogPicked,
     " Picked paths join the file scope; null: nothing picked."},
    {"plugin:dialog|save", &types::DialogSaveArgs, kOptText_,
     " The path joins the file scope; null: cancelled."},
    {"plugin:fs|read_text_file", &types::FsPathArgs, kText, ""},
    {"plugin:fs|write_text_file", &types::FsWriteTextFileArgs, kNull, ""},
    {"plugin:macos-permissions|check_accessibility_permission", nullptr, kBoolean,
     " Not supported on this platform: always refused."},
    {"plugin:macos-permissions|check_microphone_permission", nullptr, kBoolean,
     " Not supported on this platform: always refused."},
    {"plugin:macos-permissions|request_accessibility_permission", nullptr, kNull,
     " Not supported on this platform: always refused."},
    {"plugin:notification|is_permission_granted", nullptr, kBoolean, ""},
    {"plugin:notification|notify", &types::NotificationNotifyArgs, kNull, ""},
    {"plugin:notification|request_permission", nullptr, kText,
     " \"granted\", \"denied\" or \"default\"; not supported on this platform: always refused."},
    {"plugin:opener|open_path", &types::OpenerPathArgs, kNull, ""},
    {"plugin:opener|open_url", &types::OpenerUrlArgs, kNull, ""},
    {"plugin:opener|reveal_item_in_dir", &types::OpenerRevealArgs, kNull, ""},
    {"plugin:os|locale", nullptr, kText, " The system's BCP-47 language tag."},
    {"plugin:process|exit", &types::ProcessExitArgs, kNull,
     " Answered, then the program ends with the code (0 without one)."},
    {"plugin:process|restart", nullptr, kNull, " Never answered: the program starts again."},
    {"plugin:store|delete", &types::StoreKeyArgs, kBoolean, " Whether the key was there."},
    {"plugin:store|get", &types::StoreKeyArgs, kStoreValue, " The value and whether it is there."},
    {"plugin:store|load", &types::StoreLoadArgs, kUint32, " The store's resource id."},
    {"plugin:store|save", &types::StoreRidArgs, kNull, ""},
    {"plugin:store|set", &types::StoreSetArgs, kNull, ""},
    {"plugin:updater|check", nullptr, kOptUpdateOffer,
     " Null: nothing newer. A build without an update feed refuses."},
    {"plugin:updater|download", nullptr, kNull, " Not supported on this platform: always refused."},
    {"plugin:updater|install", nullptr, kNull, " Not supported on this platform: always refused."},
};

}  // namespace

std::span<const EventRow> event_rows() { return kEvents; }

std::span<const EventRow> build_event_metadata(TypeRegistry& registry) {
  for (const auto& e : kEvents) describe_type(registry, e.payload);
  return kEvents;
}

std::span<const PluginRow> plugin_rows() { return kPlugins; }

std::span<const PluginRow> build_plugin_metadata(TypeRegistry& registry) {
  for (const auto& p : kPlugins) {
    if (p.arguments) (void)register_named_type(registry, *p.arguments);
    describe_type(registry, p.answer);
  }
  return kPlugins;
}

std::string plugin_method_name(std::string_view key) {
  if (key.starts_with("plugin:")) key.remove_prefix(7);
  std::string out;
  bool up = false;
  for (char c : key) {
    if (c == '-' || c == '_' || c == '|') {
      up = !out.empty();
      continue;
    }
    out.push_back(up ? char(std::toupper(static_cast<unsigned char>(c))) : c);
    up = false;
  }
  return out;
}

}  // namespace vellumio::catalogue
