// The entries of the events' payloads that have no C++ record of their own (the emitter builds
// the object in place), and of the shell plugin commands' arguments and answers, which the
// plugin router reads and writes as JSON: the catalogue declares these itself. A payload that
// is a C++ record is declared beside its type and entered here with VELLUMIO_WIRE_ENTRY.
#include "actions/routing/route.h"
#include "audio/audio_toolkit/audio/dictation_stream.h"
#include "auth/service.h"
#include "autorecord/preflight.h"
#include "calendar/scheduler/scheduler.h"
#include "capture/page_capture.h"
#include "catalogue/event_types.h"
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"
#include "catalogue/wire_entries.h"
#include "commands/meeting/recorder_commands.h"
#include "commands/quick_ask/quick_ask_commands.h"
#include "db/damaged.h"
#include "llm/agent/interactive.h"
#include "llm/dictation_polish.h"
#include "llm/live_summary.h"
#include "llm/tool_gate.h"
#include "managers/meeting_session/meeting_session.h"
#include "managers/meeting_session/session_manager_loop.h"
#include "managers/models/model.h"
#include "managers/processing_progress.h"
#include "managers/transcription/transcription_manager.h"
#include "meeting_start/start_flow.h"
#include "processing/ollama_pull.h"
#include "processing/speaker_review.h"
#include "routines/approval.h"
#include "routines/runner.h"
#include "routines/section_write.h"
#include "routines/tool_gate.h"
#include "settings/notices.h"
#include "settings/repair.h"
#include "shortcut/key_listener.h"
#include "stt/diarization/diarization_download.h"
#include "sync/team_realm/pass/pass.h"
#include "sync/uploads/worker.h"
#include "vault/markdown/transcript.h"

namespace vellumio::catalogue {

// The records that fields of the payloads carry.
VELLUMIO_WIRE_NAMED_AS(vault::markdown::TranscriptSegment, types::TranscriptSegment)
VELLUMIO_WIRE_NAMED_AS(calendar::CalendarSource, types::CalendarSource)
VELLUMIO_WIRE_NAMED_AS(llm::agent::AgentStep, types::AgentStep)

namespace {

constexpr TypeExpr kInt32 = scalar(Scalar::Int32);
constexpr TypeExpr kDialogFilter = reference(types::DialogFilter);
constexpr TypeExpr kListDialogFilter = list(kDialogFilter);
constexpr TypeExpr kDialogOpenOptions = reference(types::DialogOpenOptions);
constexpr TypeExpr kDialogSaveOptions = reference(types::DialogSaveOptions);
constexpr TypeExpr kFsWriteOptions = reference(types::FsWriteOptions);
constexpr TypeExpr kNotificationOptions = reference(types::NotificationOptions);

// Plugin arguments: the keys as the plugin router reads them.
constexpr FieldDescription kDialogFilterFields[] = {{"name", kText}, {"extensions", kListText}};
constexpr FieldDescription kDialogAskArgsFields[] = {
    {"message", kText},       {"title", kText, true},       {"kind", kText, true},
    {"okLabel", kText, true}, {"cancelLabel", kText, true},
};
constexpr FieldDescription kDialogMessageArgsFields[] = {
    {"message", kText}, {"title", kText, true}, {"kind", kText, true}, {"okLabel", kText, true}};
constexpr FieldDescription kDialogOpenOptionsFields[] = {
    {"title", kText, true},
    {"defaultPath", kText, true},
    {"directory", kBoolean, true},
    {"multiple", kBoolean, true},
    {"filters", kListDialogFilter, true},
};
constexpr FieldDescription kDialogOpenArgsFields[] = {{"options", kDialogOpenOptions}};
constexpr FieldDescription kDialogPickedOne[] = {unnamed_field(kText)};
constexpr FieldDescription kDialogPickedMany[] = {unnamed_field(kListText)};
constexpr VariantDescription kDialogPickedVariants[] = {
    {"Path", " One picked path.", {}, false, kDialogPickedOne},
    {"Paths", " Every picked path, when several may be picked.", {}, false, kDialogPickedMany}};
constexpr FieldDescription kDialogSaveOptionsFields[] = {
    {"title", kText, true}, {"defaultPath", kText, true}, {"filters", kListDialogFilter, true}};
constexpr FieldDescription kDialogSaveArgsFields[] = {{"options", kDialogSaveOptions}};
constexpr FieldDescription kClipboardWriteTextArgsFields[] = {{"text", kText}};
constexpr FieldDescription kFsPathArgsFields[] = {{"path", kText}};
constexpr FieldDescription kFsWriteOptionsFields[] = {{"append", kBoolean, true}};
constexpr FieldDescription kFsWriteTextFileArgsFields[] = {
    {"path", kText}, {"data", kText}, {"options", kFsWriteOptions, true}};
constexpr FieldDescription kNotificationOptionsFields[] = {
    {"title", kText}, {"body", kText, true}, {"icon", kText, true}};
constexpr FieldDescription kNotificationNotifyArgsFields[] = {{"options", kNotificationOptions}};
constexpr FieldDescription kOpenerUrlArgsFields[] = {{"url", kText}};
constexpr FieldDescription kOpenerPathArgsFields[] = {{"path", kText}};
constexpr FieldDescription kOpenerRevealArgsFields[] = {{"paths", kListText}};
constexpr FieldDescription kProcessExitArgsFields[] = {{"code", kInt32, true}};
constexpr FieldDescription kStoreLoadArgsFields[] = {{"path", kText}};
constexpr FieldDescription kStoreRidArgsFields[] = {{"rid", kUint32}};
constexpr FieldDescription kStoreKeyArgsFields[] = {{"rid", kUint32}, {"key", kText}};
constexpr FieldDescription kStoreSetArgsFields[] = {
    {"rid", kUint32}, {"key", kText}, {"value", kText}};
constexpr FieldDescription kUpdateOfferFields[] = {
    {"version", kText}, {"body", kOptText, true}, {"date", kOptText, true}};

}  // namespace

namespace types {

constinit const NamedType DiarizationDownloadProgress =
    VELLUMIO_WIRE_ENTRY(stt, DiarizationDownloadProgress, "");
constinit const NamedType DictationPolishPayload =
    VELLUMIO_WIRE_ENTRY(llm, DictationPolishPayload, "");
constinit const NamedType ModelDownloadProgress =
    VELLUMIO_WIRE_ENTRY(managers, ModelDownloadProgress, "");
constinit const NamedType ModelStateEvent = VELLUMIO_WIRE_ENTRY(managers, ModelStateEvent, "");
constinit const NamedType AgentStepEvent = VELLUMIO_WIRE_ENTRY(
    llm::agent, AgentStepEvent, " One step of an agent run, as the run announces it.");
constinit const NamedType AgentPermissionRequest = VELLUMIO_WIRE_ENTRY(
    llm, AgentPermissionRequest,
    " A gated tool call of an interactive agent run, waiting for the user's answer.");
constinit const NamedType LiveSummaryUpdate = VELLUMIO_WIRE_ENTRY(llm, LiveSummaryUpdate, "");
constinit const NamedType LiveSummaryError = VELLUMIO_WIRE_ENTRY(llm, LiveSummaryError, "");
constinit const NamedType RoutineApprovalNeeded =
    VELLUMIO_WIRE_ENTRY(routines, RoutineApprovalNeeded, "");
constinit const NamedType RoutineApprovalResolved =
    VELLUMIO_WIRE_ENTRY(routines, RoutineApprovalResolved, "");
constinit const NamedType RoutineRunResult =
    VELLUMIO_WIRE_ENTRY(routines, RoutineRunResult, " A routine's answer, for the notification.");
constinit const NamedType RoutineRunEvent =
    VELLUMIO_WIRE_ENTRY(routines, RoutineRunEvent, " A routine run that changed state.");
constinit const NamedType RoutineMeetingRef = VELLUMIO_WIRE_ENTRY(routines, RoutineMeetingRef, "");
constinit const NamedType SessionProcessingEvent = VELLUMIO_WIRE_ENTRY(
    managers, SessionProcessingEvent,
    " Automatic processing of a session that started, ended, failed or was blocked.");
constinit const NamedType OllamaPullProgress = VELLUMIO_WIRE_ENTRY(
    processing, OllamaPullProgress, " One progress line of an Ollama model pull.");
constinit const NamedType SessionRefreshed = VELLUMIO_WIRE_ENTRY(
    auth, SessionRefreshed, " The tokens of a session the back end has just refreshed.");
constinit const NamedType DictationRouteApplied = VELLUMIO_WIRE_ENTRY(
    actions, DictationRouteApplied, " The route the dictation took for the focused application.");
constinit const NamedType ModelExtractionFailed =
    VELLUMIO_WIRE_ENTRY(managers, ModelExtractionFailed, "");
constinit const NamedType SessionPostProcessingProgress =
    VELLUMIO_WIRE_ENTRY(managers, SessionPostProcessingProgress, "");
constinit const NamedType CaptureProgress =
    VELLUMIO_WIRE_ENTRY(capture, CaptureProgress, " One stage of a capture of `url`.");
constinit const NamedType SyncIdEvent = VELLUMIO_WIRE_ENTRY(sync, SyncIdEvent, "");
constinit const NamedType SyncError = VELLUMIO_WIRE_ENTRY(sync, SyncError, "");
constinit const NamedType CaptureHealth =
    VELLUMIO_WIRE_ENTRY(managers, CaptureHealth, " What went wrong with a meeting's capture.");
constinit const NamedType MeetingRunningLong =
    VELLUMIO_WIRE_ENTRY(managers, MeetingRunningLong, "");
constinit const NamedType MicVolumeBoosted = VELLUMIO_WIRE_ENTRY(managers, MicVolumeBoosted, "");
constinit const NamedType MicVolumeLow = VELLUMIO_WIRE_ENTRY(managers, MicVolumeLow, "");
constinit const NamedType SystemAudioLost = VELLUMIO_WIRE_ENTRY(managers, SystemAudioLost, "");
constinit const NamedType MicMuteChanged = VELLUMIO_WIRE_ENTRY(managers, MicMuteChanged, "");
constinit const NamedType TeamSyncConflict =
    VELLUMIO_WIRE_ENTRY(sync::team_realm, TeamSyncConflict, "");
constinit const NamedType TeamSyncKey = VELLUMIO_WIRE_ENTRY(sync::team_realm, TeamSyncKey, "");
constinit const NamedType QuickAskOpen = VELLUMIO_WIRE_ENTRY(
    commands, QuickAskOpen, " The page the quick-ask panel asks the main window to open.");
constinit const NamedType SessionRef = VELLUMIO_WIRE_ENTRY(processing, SessionRef, "");
constinit const NamedType AutorecordBlocked = VELLUMIO_WIRE_ENTRY(
    autorecord, AutorecordBlocked, " Why an auto-record card could not start its meeting.");
constinit const NamedType MeetingSttUnavailable = VELLUMIO_WIRE_ENTRY(
    meeting_start, MeetingSttUnavailable, " A meeting that starts without a usable transcription.");
constinit const NamedType SettingsReset = VELLUMIO_WIRE_ENTRY(
    settings, SettingsReset, " Settings fields reset at start because they could not be read.");
constinit const NamedType DatabaseSetAside = VELLUMIO_WIRE_ENTRY(
    db, DatabaseSetAside, " A database that could not be opened at start and was moved aside.");
constinit const NamedType DictationStream =
    VELLUMIO_WIRE_ENTRY(audio, DictationStream, " The streamed dictation text so far.");
constinit const NamedType KeyListenerEvent =
    VELLUMIO_WIRE_ENTRY(shortcut, KeyListenerEvent,
                        " One key press or release caught while a shortcut is being recorded.");
constinit const NamedType RoutineMeetingSectionWritten =
    VELLUMIO_WIRE_ENTRY(routines, RoutineMeetingSectionWritten, "");
constinit const NamedType TranscriptSegmentEvent =
    VELLUMIO_WIRE_ENTRY(vault::markdown, TranscriptSegmentEvent,
                        " A transcript segment of a running or finishing session.");
constinit const NamedType MeetingStarting =
    VELLUMIO_WIRE_ENTRY(calendar, MeetingStarting, " A calendar event about to begin.");
// The settings store's notice, under the name the front-end knows it by.
constinit const NamedType SettingsNotice = wire_type<settings::SettingsNoticePayload>(
    "SettingsNotice", fnv1a64("vellumio::settings::SettingsNoticePayload"),
    " What the settings store has to tell the user.");
constinit const NamedType SignInUnreadable = VELLUMIO_WIRE_ENTRY(
    auth, SignInUnreadable, " A stored sign-in that could not be read at start.");
constinit const NamedType RecorderMode = VELLUMIO_WIRE_ENTRY(
    commands::meeting_recorder, RecorderMode, " The layout the meeting recorder's page takes.");

constinit const NamedType DialogFilter =
    record_type("DialogFilter", fnv1a64("vellumio::catalogue::types::DialogFilter"),
                " A file-type filter of an open or save dialog.", VELLUMIO_CATALOGUE_PLACE,
                kDialogFilterFields);
constinit const NamedType DialogAskArgs =
    record_type("DialogAskArgs", fnv1a64("vellumio::catalogue::types::DialogAskArgs"), "",
                VELLUMIO_CATALOGUE_PLACE, kDialogAskArgsFields);
constinit const NamedType DialogMessageArgs =
    record_type("DialogMessageArgs", fnv1a64("vellumio::catalogue::types::DialogMessageArgs"), "",
                VELLUMIO_CATALOGUE_PLACE, kDialogMessageArgsFields);
constinit const NamedType DialogOpenOptions =
    record_type("DialogOpenOptions", fnv1a64("vellumio::catalogue::types::DialogOpenOptions"), "",
                VELLUMIO_CATALOGUE_PLACE, kDialogOpenOptionsFields);
constinit const NamedType DialogOpenArgs =
    record_type("DialogOpenArgs", fnv1a64("vellumio::catalogue::types::DialogOpenArgs"), "",
                VELLUMIO_CATALOGUE_PLACE, kDialogOpenArgsFields);
constinit const NamedType DialogPicked =
    enumeration_type("DialogPicked", fnv1a64("vellumio::catalogue::types::DialogPicked"),
                     " What an open dialog picked.", VELLUMIO_CATALOGUE_PLACE,
                     kDialogPickedVariants, Representation::Untagged);
constinit const NamedType DialogSaveOptions =
    record_type("DialogSaveOptions", fnv1a64("vellumio::catalogue::types::DialogSaveOptions"), "",
                VELLUMIO_CATALOGUE_PLACE, kDialogSaveOptionsFields);
constinit const NamedType DialogSaveArgs =
    record_type("DialogSaveArgs", fnv1a64("vellumio::catalogue::types::DialogSaveArgs"), "",
                VELLUMIO_CATALOGUE_PLACE, kDialogSaveArgsFields);
constinit const NamedType ClipboardWriteTextArgs = record_type(
    "ClipboardWriteTextArgs", fnv1a64("vellumio::catalogue::types::ClipboardWriteTextArgs"), "",
    VELLUMIO_CATALOGUE_PLACE, kClipboardWriteTextArgsFields);
constinit const NamedType FsPathArgs = record_type(
    "FsPathArgs", fnv1a64("vellumio::catalogue::types::FsPathArgs"),
    " An absolute path inside the file scope.", VELLUMIO_CATALOGUE_PLACE, kFsPathArgsFields);
constinit const NamedType FsWriteOptions =
    record_type("FsWriteOptions", fnv1a64("vellumio::catalogue::types::FsWriteOptions"), "",
                VELLUMIO_CATALOGUE_PLACE, kFsWriteOptionsFields);
constinit const NamedType FsWriteTextFileArgs =
    record_type("FsWriteTextFileArgs", fnv1a64("vellumio::catalogue::types::FsWriteTextFileArgs"),
                "", VELLUMIO_CATALOGUE_PLACE, kFsWriteTextFileArgsFields);
constinit const NamedType NotificationOptions =
    record_type("NotificationOptions", fnv1a64("vellumio::catalogue::types::NotificationOptions"),
                "", VELLUMIO_CATALOGUE_PLACE, kNotificationOptionsFields);
constinit const NamedType NotificationNotifyArgs = record_type(
    "NotificationNotifyArgs", fnv1a64("vellumio::catalogue::types::NotificationNotifyArgs"), "",
    VELLUMIO_CATALOGUE_PLACE, kNotificationNotifyArgsFields);
constinit const NamedType OpenerUrlArgs =
    record_type("OpenerUrlArgs", fnv1a64("vellumio::catalogue::types::OpenerUrlArgs"),
                " A mailto:, tel:, http:// or https:// address.", VELLUMIO_CATALOGUE_PLACE,
                kOpenerUrlArgsFields);
constinit const NamedType OpenerPathArgs =
    record_type("OpenerPathArgs", fnv1a64("vellumio::catalogue::types::OpenerPathArgs"), "",
                VELLUMIO_CATALOGUE_PLACE, kOpenerPathArgsFields);
constinit const NamedType OpenerRevealArgs =
    record_type("OpenerRevealArgs", fnv1a64("vellumio::catalogue::types::OpenerRevealArgs"), "",
                VELLUMIO_CATALOGUE_PLACE, kOpenerRevealArgsFields);
constinit const NamedType ProcessExitArgs =
    record_type("ProcessExitArgs", fnv1a64("vellumio::catalogue::types::ProcessExitArgs"), "",
                VELLUMIO_CATALOGUE_PLACE, kProcessExitArgsFields);
constinit const NamedType StoreLoadArgs =
    record_type("StoreLoadArgs", fnv1a64("vellumio::catalogue::types::StoreLoadArgs"),
                " A store file by its name under the data root.", VELLUMIO_CATALOGUE_PLACE,
                kStoreLoadArgsFields);
constinit const NamedType StoreRidArgs =
    record_type("StoreRidArgs", fnv1a64("vellumio::catalogue::types::StoreRidArgs"), "",
                VELLUMIO_CATALOGUE_PLACE, kStoreRidArgsFields);
constinit const NamedType StoreKeyArgs =
    record_type("StoreKeyArgs", fnv1a64("vellumio::catalogue::types::StoreKeyArgs"), "",
                VELLUMIO_CATALOGUE_PLACE, kStoreKeyArgsFields);
constinit const NamedType StoreSetArgs = record_type(
    "StoreSetArgs", fnv1a64("vellumio::catalogue::types::StoreSetArgs"),
    " The pages keep only text in their stores.", VELLUMIO_CATALOGUE_PLACE, kStoreSetArgsFields);
constinit const NamedType UpdateOffer = record_type(
    "UpdateOffer", fnv1a64("vellumio::catalogue::types::UpdateOffer"),
    " A newer build the update feed offers.", VELLUMIO_CATALOGUE_PLACE, kUpdateOfferFields);

}  // namespace types
}  // namespace vellumio::catalogue
