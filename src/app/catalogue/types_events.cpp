// The entries of the events' payloads, and of the shell plugin commands' arguments and answers
// (plugins/plugin_args.h): each is a C++ record declared beside the code that builds or reads
// it, and entered here with VELLUMIO_WIRE_ENTRY under the name the front-end knows it by.
#include "actions/routing/route.h"
#include "audio/audio_toolkit/audio/dictation_stream.h"
#include "auth/service.h"
#include "autorecord/preflight.h"
#include "calendar/scheduler/scheduler.h"
#include "capture/page_capture.h"
#include "catalogue/event_types.h"
#include "catalogue/named_types.h"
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
#include "plugins/plugin_args.h"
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
VELLUMIO_WIRE_NAMED_AS(plugins::DialogFilter, types::DialogFilter)
VELLUMIO_WIRE_NAMED_AS(plugins::DialogOpenOptions, types::DialogOpenOptions)
VELLUMIO_WIRE_NAMED_AS(plugins::DialogSaveOptions, types::DialogSaveOptions)
VELLUMIO_WIRE_NAMED_AS(plugins::FsWriteOptions, types::FsWriteOptions)
VELLUMIO_WIRE_NAMED_AS(plugins::NotificationOptions, types::NotificationOptions)

namespace types {

// constinit makes the compiler reject an entry that is not constant-initialised, so the tables are
// complete before any dynamic initialiser runs and their addresses can be used from other tables.
// A const at namespace scope is private to its file unless it was declared extern first, so a new
// entry needs such a declaration in a header before a row elsewhere can point at it.
constinit const NamedType DiarizationDownloadProgress =
    VELLUMIO_WIRE_ENTRY(stt, DiarizationDownloadProgress, "");
constinit const NamedType DictationPolishPayload =
    VELLUMIO_WIRE_ENTRY(llm, DictationPolishPayload, "");
// The macro gets the namespace below vellumio and the record's name separately. The identity is a
// hash of the qualified C++ name, so moving the record to another namespace changes its registry
// key and the "identity" in the JSON form even when no field changes.
constinit const NamedType ModelDownloadProgress =
    VELLUMIO_WIRE_ENTRY(managers, ModelDownloadProgress, "");
constinit const NamedType ModelStateEvent = VELLUMIO_WIRE_ENTRY(managers, ModelStateEvent, "");
// The event's record and AgentStep, mapped above to an entry of its own, are two types with two
// keys. The registry finishes the types of a record's fields before the record, so a step type
// used here stands earlier in completion_order().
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
// The text begins with a blank, as the catalogue's documentation lines do, and goes into the JSON
// form unaltered; trimming it here would change the printed line for this type.
constinit const NamedType RoutineRunResult =
    VELLUMIO_WIRE_ENTRY(routines, RoutineRunResult, " A routine's answer, for the notification.");
// Where an entry stands among these definitions has no effect on the printed order, which is
// bytewise by name: RoutineRunEvent comes before RoutineRunResult because E sorts before R.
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
// The nested namespace is part of the hashed name: a TeamSyncConflict in sync and one in
// sync::team_realm would be two registry entries of the same name, told apart by identity.
constinit const NamedType TeamSyncConflict =
    VELLUMIO_WIRE_ENTRY(sync::team_realm, TeamSyncConflict, "");
constinit const NamedType TeamSyncKey = VELLUMIO_WIRE_ENTRY(sync::team_realm, TeamSyncKey, "");
constinit const NamedType QuickAskOpen = VELLUMIO_WIRE_ENTRY(
    commands, QuickAskOpen, " The page the quick-ask panel asks the main window to open.");
// Several event rows may refer to one entry such as this: registering it again finds the key, adds
// nothing and returns an equal reference.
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
// The name extends TranscriptSegment, which is mapped above as a type of its own. A lookup
// compares whole names, so a search for TranscriptSegment does not return this entry, and in the
// registry's order the shorter name comes first.
constinit const NamedType TranscriptSegmentEvent =
    VELLUMIO_WIRE_ENTRY(vault::markdown, TranscriptSegmentEvent,
                        " A transcript segment of a running or finishing session.");
constinit const NamedType MeetingStarting =
    VELLUMIO_WIRE_ENTRY(calendar, MeetingStarting, " A calendar event about to begin.");
// The settings store's notice, under the name the front-end knows it by.
constinit const NamedType SettingsNotice = wire_type<settings::SettingsNoticePayload>(
    "SettingsNotice", fnv1a64("vellumio::settings::SettingsNoticePayload"),
    " What the settings store has to tell the user.");
// The macro serves again here because the record has the same name in C++ and on the wire.
// SettingsNotice above spells out wire_type since its C++ record is SettingsNoticePayload, and its
// identity hashes that C++ name.
constinit const NamedType SignInUnreadable = VELLUMIO_WIRE_ENTRY(
    auth, SignInUnreadable, " A stored sign-in that could not be read at start.");
constinit const NamedType RecorderMode = VELLUMIO_WIRE_ENTRY(
    commands::meeting_recorder, RecorderMode, " The layout the meeting recorder's page takes.");

// The open and the save options can share this entry through the mapping above; the registry holds
// it once, since a second mention finds the key already present.
constinit const NamedType DialogFilter =
    VELLUMIO_WIRE_ENTRY(plugins, DialogFilter, " A file-type filter of an open or save dialog.");
constinit const NamedType DialogAskArgs = VELLUMIO_WIRE_ENTRY(plugins, DialogAskArgs, "");
constinit const NamedType DialogMessageArgs = VELLUMIO_WIRE_ENTRY(plugins, DialogMessageArgs, "");
constinit const NamedType DialogOpenOptions = VELLUMIO_WIRE_ENTRY(plugins, DialogOpenOptions, "");
constinit const NamedType DialogOpenArgs = VELLUMIO_WIRE_ENTRY(plugins, DialogOpenArgs, "");
constinit const NamedType DialogSaveOptions = VELLUMIO_WIRE_ENTRY(plugins, DialogSaveOptions, "");
constinit const NamedType DialogSaveArgs = VELLUMIO_WIRE_ENTRY(plugins, DialogSaveArgs, "");
// A PluginRow ties a command's key to its argument record by pointer, so the record's name need
// not follow the key. The method's name comes from the key: "plugin:clipboard-manager|write_text"
// gives clipboardManagerWriteText.
constinit const NamedType ClipboardWriteTextArgs =
    VELLUMIO_WIRE_ENTRY(plugins, ClipboardWriteTextArgs, "");
// The demand for an absolute path in scope lives in the documentation text: a type expression can
// say that a value is text but not which texts are accepted, so a typecheck cannot tell an
// absolute path from a relative one.
constinit const NamedType FsPathArgs =
    VELLUMIO_WIRE_ENTRY(plugins, FsPathArgs, " An absolute path inside the file scope.");
constinit const NamedType FsWriteOptions = VELLUMIO_WIRE_ENTRY(plugins, FsWriteOptions, "");
constinit const NamedType FsWriteTextFileArgs =
    VELLUMIO_WIRE_ENTRY(plugins, FsWriteTextFileArgs, "");
constinit const NamedType NotificationOptions =
    VELLUMIO_WIRE_ENTRY(plugins, NotificationOptions, "");
constinit const NamedType NotificationNotifyArgs =
    VELLUMIO_WIRE_ENTRY(plugins, NotificationNotifyArgs, "");
constinit const NamedType OpenerUrlArgs =
    VELLUMIO_WIRE_ENTRY(plugins, OpenerUrlArgs, " A mailto:, tel:, http:// or https:// address.");
constinit const NamedType OpenerPathArgs = VELLUMIO_WIRE_ENTRY(plugins, OpenerPathArgs, "");
constinit const NamedType OpenerRevealArgs = VELLUMIO_WIRE_ENTRY(plugins, OpenerRevealArgs, "");
constinit const NamedType ProcessExitArgs = VELLUMIO_WIRE_ENTRY(plugins, ProcessExitArgs, "");
constinit const NamedType StoreLoadArgs =
    VELLUMIO_WIRE_ENTRY(plugins, StoreLoadArgs, " A store file by its name under the data root.");
constinit const NamedType StoreRidArgs = VELLUMIO_WIRE_ENTRY(plugins, StoreRidArgs, "");
constinit const NamedType StoreKeyArgs = VELLUMIO_WIRE_ENTRY(plugins, StoreKeyArgs, "");
constinit const NamedType StoreSetArgs =
    VELLUMIO_WIRE_ENTRY(plugins, StoreSetArgs, " The pages keep only text in their stores.");
// An answer enters its PluginRow as a type expression, not as a pointer to the entry like an
// argument record, so it can also be wrapped in an optional or a list. optional() and list() store
// the address of what they wrap, so the inner reference has to be a constant that outlives the
// row.
constinit const NamedType UpdateOffer =
    VELLUMIO_WIRE_ENTRY(plugins, UpdateOffer, " A newer build the update feed offers.");
constinit const NamedType DialogPicked =
    VELLUMIO_WIRE_ENTRY(plugins, DialogPicked, " What an open dialog picked.");

}  // namespace types
}  // namespace vellumio::catalogue
