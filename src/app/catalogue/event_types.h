// The named types of the events' payloads and of the plugin commands' arguments and answers,
// one constant each (catalogue/events.h describes the events and plugin commands).
#pragma once

#include "catalogue/model.h"

namespace vellumio::catalogue::types {

extern const NamedType AgentPermissionRequest;
extern const NamedType AgentStepEvent;
extern const NamedType SessionRefreshed;
extern const NamedType AutorecordBlocked;
extern const NamedType CaptureHealth;
extern const NamedType CaptureProgress;
extern const NamedType DatabaseSetAside;
extern const NamedType DictationRouteApplied;
extern const NamedType DictationStream;
extern const NamedType KeyListenerEvent;
extern const NamedType LiveSummaryError;
extern const NamedType LiveSummaryUpdate;
extern const NamedType MeetingRunningLong;
extern const NamedType MeetingStarting;
extern const NamedType MeetingSttUnavailable;
extern const NamedType MicMuteChanged;
extern const NamedType MicVolumeBoosted;
extern const NamedType MicVolumeLow;
extern const NamedType ModelExtractionFailed;
extern const NamedType OllamaPullProgress;
extern const NamedType QuickAskOpen;
extern const NamedType RoutineApprovalNeeded;
extern const NamedType RoutineApprovalResolved;
extern const NamedType RoutineMeetingRef;
extern const NamedType RoutineMeetingSectionWritten;
extern const NamedType RoutineRunEvent;
extern const NamedType RoutineRunResult;
extern const NamedType SessionPostProcessingProgress;
extern const NamedType SessionProcessingEvent;
extern const NamedType SessionRef;
extern const NamedType SettingsNotice;
extern const NamedType SettingsReset;
extern const NamedType SignInUnreadable;
extern const NamedType SyncError;
extern const NamedType SyncIdEvent;
extern const NamedType SystemAudioLost;
extern const NamedType TeamSyncConflict;
extern const NamedType TeamSyncKey;
extern const NamedType TranscriptSegmentEvent;
extern const NamedType RecorderMode;
// Declared beside their C++ records.
extern const NamedType DiarizationDownloadProgress;
extern const NamedType DictationPolishPayload;
extern const NamedType ModelDownloadProgress;
extern const NamedType ModelStateEvent;
extern const NamedType SessionLifecyclePayload;
extern const NamedType SessionRuntimeState;
extern const NamedType DialogFilter;
extern const NamedType DialogAskArgs;
extern const NamedType DialogMessageArgs;
extern const NamedType DialogOpenOptions;
extern const NamedType DialogOpenArgs;
extern const NamedType DialogPicked;
extern const NamedType DialogSaveOptions;
extern const NamedType DialogSaveArgs;
extern const NamedType ClipboardWriteTextArgs;
extern const NamedType FsPathArgs;
extern const NamedType FsWriteOptions;
extern const NamedType FsWriteTextFileArgs;
extern const NamedType NotificationOptions;
extern const NamedType NotificationNotifyArgs;
extern const NamedType OpenerUrlArgs;
extern const NamedType OpenerPathArgs;
extern const NamedType OpenerRevealArgs;
extern const NamedType ProcessExitArgs;
extern const NamedType StoreLoadArgs;
extern const NamedType StoreRidArgs;
extern const NamedType StoreKeyArgs;
extern const NamedType StoreSetArgs;
extern const NamedType UpdateOffer;

}  // namespace vellumio::catalogue::types
