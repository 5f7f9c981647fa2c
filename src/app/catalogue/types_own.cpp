// The record and enumeration types the command catalogue describes itself.
#include "audio/session_capture.h"
#include "auth/local_callback.h"
#include "autorecord/card.h"
#include "calendar/calendar_event.h"
#include "capture/audio_import.h"
#include "capture/media_link.h"
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"
#include "catalogue/wire_entries.h"
#include "commands/agent/agent_send.h"
#include "commands/audio/device_commands.h"
#include "commands/calendar/calendar_commands.h"
#include "commands/chat/chat_model.h"
#include "commands/companion/companion_commands.h"
#include "commands/connectors/connection_commands.h"
#include "commands/connectors/detail_commands.h"
#include "commands/connectors/settings_commands.h"
#include "commands/export/meeting_export.h"
#include "commands/graph/graph_commands.h"
#include "commands/harness/harness_status.h"
#include "commands/mcp/mcp_clients.h"
#include "commands/meeting/meeting_commands.h"
#include "commands/onboarding/onboarding.h"
#include "commands/page_assets/cover_gallery.h"
#include "commands/permissions/permission_commands.h"
#include "commands/proof/proof.h"
#include "commands/readiness/readiness.h"
#include "commands/recording/recording_note.h"
#include "commands/routines/routine_draft.h"
#include "commands/routines/run_log.h"
#include "commands/routines/trigger_preview.h"
#include "commands/session/session_search.h"
#include "commands/settings/settings_commands.h"
#include "commands/support/support_commands.h"
#include "commands/sync_settings/sync_settings_commands.h"
#include "commands/system/system_commands.h"
#include "commands/vault/vault_commands.h"
#include "commands/webhooks/secrets.h"
#include "commands/webhooks/webhook_commands.h"
#include "connectors/detail.h"
#include "connectors/service.h"
#include "connectors/usage.h"
#include "db/session_folders.h"
#include "graph/people.h"
#include "graph/research.h"
#include "integrations/calendar_integrations.h"
#include "integrations/service.h"
#include "managers/meeting_session/session_events.h"
#include "managers/models/model.h"
#include "managers/processing_progress.h"
#include "meeting_start/start_flow.h"
#include "platform/window_list.h"
#include "processing/ollama_status.h"
#include "processing/recording_doc.h"
#include "processing/speaker_review.h"
#include "routines/connector_usage_report.h"
#include "share/meeting_share.h"
#include "share/note_share.h"
#include "share/registry/share_registry.h"
#include "share/render/share_markdown.h"
#include "stt/filters/transcript_cleanup.h"
#include "sync/service.h"
#include "sync/team_realm/model.h"
#include "sync/uploads/pull.h"
#include "vault/chat/agent_chats.h"
#include "vault/folders/default_folders.h"
#include "vault/git/history.h"
#include "vault/markdown/action_items_extract.h"
#include "vault/markdown/transcript.h"
#include "vault/notes/generated_doc.h"
#include "vault/notes/notes.h"
#include "vault/notes/page_chrome.h"
#include "vault/templates/template_bundles.h"

namespace vellumio::catalogue {

// The records that fields of other records list.
VELLUMIO_WIRE_NAMED_AS(graph::PersonMeetingRef, types::PersonMeetingRef)
VELLUMIO_WIRE_NAMED_AS(graph::CrossMeetingResult, types::CrossMeetingResult)
VELLUMIO_WIRE_NAMED_AS(graph::TopicCount, types::TopicCount)
VELLUMIO_WIRE_NAMED_AS(graph::DecisionConflict, types::DecisionConflict)
VELLUMIO_WIRE_NAMED_AS(graph::StaleCommitment, types::StaleCommitment)
VELLUMIO_WIRE_NAMED_AS(llm::agent::CommitmentEntry, types::CommitmentEntry)
VELLUMIO_WIRE_NAMED_AS(commands::SearchMatch, types::SearchMatch)
VELLUMIO_WIRE_NAMED_AS(vault::Note, types::Note)
VELLUMIO_WIRE_NAMED_AS(vault::IconTint, types::IconTint)
VELLUMIO_WIRE_NAMED_AS(commands::chat::KnowledgeMode, types::KnowledgeMode)
VELLUMIO_WIRE_NAMED_AS(processing::SpeakerReviewEntry, types::SpeakerReviewEntry)
VELLUMIO_WIRE_NAMED_AS(processing::AttendeeSuggestion, types::AttendeeSuggestion)
VELLUMIO_WIRE_NAMED_AS(llm::agent::AgentChatMessage, types::AgentChatMessage)
VELLUMIO_WIRE_NAMED_AS(vault::IconValue, types::IconValue)
VELLUMIO_WIRE_NAMED_AS(vault::CoverValue, types::CoverValue)
VELLUMIO_WIRE_NAMED_AS(vault::SessionPreview, types::SessionPreview)
VELLUMIO_WIRE_NAMED_AS(vault::markdown::WordTiming, types::WordTiming)
VELLUMIO_WIRE_NAMED_AS(commands::routines::RoutineUsage, types::RoutineUsage)
VELLUMIO_WIRE_NAMED_AS(routines::webhook::WebhookDeliveryState, types::WebhookDeliveryState)
VELLUMIO_WIRE_NAMED_AS(routines::RoutineFrontmatter, types::RoutineFrontmatter)
VELLUMIO_WIRE_NAMED_AS(routines::RoutineRun, types::RoutineRun)
VELLUMIO_WIRE_NAMED_AS(routines::RunStep, types::RunStep)
VELLUMIO_WIRE_NAMED_AS(llm::agent::AgentStep, types::AgentStep)
VELLUMIO_WIRE_NAMED_AS(connectors::ToolAccess, types::ToolAccess)
VELLUMIO_WIRE_NAMED_AS(sync::SyncState, types::SyncState)
VELLUMIO_WIRE_NAMED_AS(integrations::IntegrationKind, types::IntegrationKind)
VELLUMIO_WIRE_NAMED_AS(share::ShareOptions, types::ShareOptions)
VELLUMIO_WIRE_NAMED_AS(commands::meeting_export::ExportFormat, types::ExportFormat)
VELLUMIO_WIRE_NAMED_AS(connectors::ConnectorStatus, types::ConnectorStatus)
VELLUMIO_WIRE_NAMED_AS(connectors::ResolvedCapability, types::ResolvedCapability)
VELLUMIO_WIRE_NAMED_AS(commands::connectors::ConnectorLimit, types::ConnectorLimit)
VELLUMIO_WIRE_NAMED_AS(commands::connectors::Dependant, types::Dependant)
VELLUMIO_WIRE_NAMED_AS(routines::DayCount, types::DayCount)
VELLUMIO_WIRE_NAMED_AS(routines::CallerCalls, types::CallerCalls)
VELLUMIO_WIRE_NAMED_AS(routines::ToolCalls, types::ToolCalls)
VELLUMIO_WIRE_NAMED_AS(routines::ConnectorCalls, types::ConnectorCalls)
VELLUMIO_WIRE_NAMED_AS(audio::CaptureTrackRole, types::CaptureTrackRole)
VELLUMIO_WIRE_NAMED_AS(audio::CaptureTrackSummary, types::CaptureTrackSummary)
VELLUMIO_WIRE_NAMED_AS(db::CaptureMode, types::CaptureMode)
VELLUMIO_WIRE_NAMED_AS(calendar::CalendarSource, types::CalendarSource)
VELLUMIO_WIRE_NAMED_AS(actions::Browser, types::Browser)
VELLUMIO_WIRE_NAMED_AS(autorecord::CardMode, types::CardMode)
VELLUMIO_WIRE_NAMED_AS(autorecord::MeetingPlatform, types::MeetingPlatform)
VELLUMIO_WIRE_NAMED_AS(commands::companion::AutomationStatus, types::AutomationStatus)
VELLUMIO_WIRE_NAMED_AS(commands::companion::IntrospectCaps, types::IntrospectCaps)
VELLUMIO_WIRE_NAMED_AS(commands::companion::TabInfo, types::TabInfo)
VELLUMIO_WIRE_NAMED_AS(managers::EngineType, types::EngineType)

// The words and records of the readiness and capture checks that other records list.
VELLUMIO_WIRE_NAMED_AS(commands::CheckState, types::CheckState)
VELLUMIO_WIRE_NAMED_AS(commands::ProofStatus, types::ProofStatus)
VELLUMIO_WIRE_NAMED_AS(commands::MeetingPermissionStatus, types::MeetingPermissionStatus)
VELLUMIO_WIRE_NAMED_AS(commands::SystemAudioCaptureSupport, types::SystemAudioCaptureSupport)
VELLUMIO_WIRE_NAMED_AS(managers::StageState, types::StageState)
VELLUMIO_WIRE_NAMED_AS(managers::StageProgress, types::StageProgress)
VELLUMIO_WIRE_NAMED_AS(stt::CleanupStrategy, types::CleanupStrategy)
VELLUMIO_WIRE_NAMED_AS(stt::CleanupStatus, types::CleanupStatus)
VELLUMIO_WIRE_NAMED_AS(stt::ProposedSegment, types::ProposedSegment)

namespace types {

// constinit makes the build fail if an entry stops being a constant expression, so these objects
// are filled in before any dynamic initialiser runs and can be read from one in another source
// file. A const object at namespace scope has internal linkage unless an earlier declaration says
// extern, so an entry that other source files refer to needs such a declaration in a header this
// file includes.
constinit const NamedType ImplementationChangeResult = VELLUMIO_WIRE_ENTRY(
    commands, ImplementationChangeResult, " Result of changing keyboard implementation");
// The first argument is the namespace of the C++ type and the second its name, the same pair that
// the mapping lines at the top write as one qualified name. The namespace does not become part of
// the entry's own name: this one is types::SupportDiagnostics, without commands::support.
constinit const NamedType SupportDiagnostics =
    VELLUMIO_WIRE_ENTRY(commands::support, SupportDiagnostics, "");
// The text is a program string, not a source comment, so editing it changes data. Adjacent
// literals are joined with nothing between them, so each broken line has to end in its own space:
// "frontmost / " and "available" join correctly, while dropping that space would run the two
// together.
constinit const NamedType RunningApp = VELLUMIO_WIRE_ENTRY(
    platform, RunningApp,
    " A running, Dock-visible application — used as dictation context (which app is frontmost / "
    "available) rather than for browser introspection.");
// A type that is a field of another record needs two things: the entry here, which describes it,
// and a mapping at the top, which leads from the C++ type to that entry. Mappings in one source
// file are not visible in another, so types such as vault::IconTint are mapped both here and in
// types_pages.cpp.
constinit const NamedType EngineType = VELLUMIO_WIRE_ENTRY(managers, EngineType, "");
// This type has an entry but no mapping at the top of the file. Before a record described here
// gains a ModelInfo field, add the mapping beside the others.
constinit const NamedType ModelInfo = VELLUMIO_WIRE_ENTRY(managers, ModelInfo, "");
constinit const NamedType OllamaStatus = VELLUMIO_WIRE_ENTRY(processing, OllamaStatus, "");
constinit const NamedType CustomSounds = VELLUMIO_WIRE_ENTRY(commands, CustomSounds, "");
constinit const NamedType CaptureTrackRole = VELLUMIO_WIRE_ENTRY(audio, CaptureTrackRole, "");
constinit const NamedType CaptureTrackSummary = VELLUMIO_WIRE_ENTRY(
    audio, CaptureTrackSummary,
    " Create a track summary from a screen video capture summary. Used by session manager when "
    "video is captured separately.");
// Of the three audio entries this is the one without a mapping above; the track role and the track
// summary have theirs so that fields can refer to them.
constinit const NamedType SessionCaptureSummary =
    VELLUMIO_WIRE_ENTRY(audio, SessionCaptureSummary, "");
// The limit works out exactly: nine existing parameters plus two separate event values would make
// eleven, one over the ten allowed, while nine plus this record makes ten. That leaves no room for
// another parameter, so further facts about the event belong inside this record.
constinit const NamedType RecordingEventRef = VELLUMIO_WIRE_ENTRY(
    meeting_start, RecordingEventRef,
    " The calendar event a recording is for, when the caller knows it.\n"
    " It is one parameter rather than two because a command of the desktop shell takes at most ten "
    "parameters and `start_meeting_recording` already had nine.");
constinit const NamedType ActiveMeetingRecording =
    VELLUMIO_WIRE_ENTRY(managers, ActiveMeetingRecording, "");
constinit const NamedType WordTiming = VELLUMIO_WIRE_ENTRY(vault::markdown, WordTiming, "");
constinit const NamedType TranscriptSegment =
    VELLUMIO_WIRE_ENTRY(vault::markdown, TranscriptSegment, "");
// Two kinds of speaker share this record, so the length of a list of entries is not the number of
// speakers still waiting for a human. Code that counts open work has to leave out the confidently
// matched ones.
constinit const NamedType SpeakerReviewEntry =
    VELLUMIO_WIRE_ENTRY(processing, SpeakerReviewEntry,
                        " One speaker that either still needs a human, or was matched with enough "
                        "confidence to show as read-only context.");
// An attendee without a slug is a normal case: the address does not yet lead to a person in the
// vault, and the attendee can still be offered by name. Code that links to a person has to check
// for the slug first.
constinit const NamedType AttendeeSuggestion = VELLUMIO_WIRE_ENTRY(
    processing, AttendeeSuggestion,
    " A calendar attendee to offer as a suggestion when the user names a speaker manually.\n"
    " `slug` is set when the attendee's e-mail address already resolves to an existing person.");
constinit const NamedType SpeakerReview = VELLUMIO_WIRE_ENTRY(
    processing, SpeakerReview, " State for the post-meeting speaker review card.");
constinit const NamedType DiarizationModelStatus =
    VELLUMIO_WIRE_ENTRY(commands::meeting, DiarizationModelStatus, "");
constinit const NamedType ActionItem = VELLUMIO_WIRE_ENTRY(vault::markdown, ActionItem, "");
constinit const NamedType RecordingStartResult = VELLUMIO_WIRE_ENTRY(
    commands::recording, RecordingStartResult,
    " What the start sheet needs back: the session to track, where the recording landed in the "
    "vault, and the resolved display title.");
// The media path is resolved in addition to what the frontmatter holds, so this is a view for
// reading and not an image of the note's frontmatter to be written back as it stands.
constinit const NamedType RecordingMeta = VELLUMIO_WIRE_ENTRY(
    commands::recording, RecordingMeta,
    " Frontmatter view of a recording note plus the resolved playable media path.");
constinit const NamedType ScreenContextResult = VELLUMIO_WIRE_ENTRY(
    processing, ScreenContextResult, " Result of a manual screen-context OCR re-run/backfill.");
// All entries share the namespace types, whatever namespace their C++ types come from. This one
// takes the plain name TestResult for the mcp command, so the webhook test further down needs its
// longer name; a second TestResult here would be a redefinition.
constinit const NamedType TestResult = VELLUMIO_WIRE_ENTRY(commands::mcp, TestResult, "");
constinit const NamedType VaultStatus = VELLUMIO_WIRE_ENTRY(commands::pages, VaultStatus, "");
// The directory name is derived from the display name through slugify rather than chosen
// separately, so a change to the name sent here also changes which directory is created.
constinit const NamedType WorkspaceFolderSpec = VELLUMIO_WIRE_ENTRY(
    vault, WorkspaceFolderSpec,
    " A folder the user asked us to create during onboarding: display name (also the directory "
    "name before slugify), a Lucide icon name, a tint, and the sidebar sort position.");
// The fields of Note are flattened into this record through note_fields() in types_pages.cpp, so
// they appear beside the content and not under a nested key. A field added to vault::Note
// therefore reaches this entry too, and its name must not clash with one this record adds itself.
constinit const NamedType NoteWithContent = VELLUMIO_WIRE_ENTRY(vault, NoteWithContent, "");
constinit const NamedType FolderSessionEntry = VELLUMIO_WIRE_ENTRY(db, FolderSessionEntry, "");
constinit const NamedType SessionPreview = VELLUMIO_WIRE_ENTRY(vault, SessionPreview, "");
constinit const NamedType PageChrome = VELLUMIO_WIRE_ENTRY(vault, PageChrome, "");
constinit const NamedType GalleryCover =
    VELLUMIO_WIRE_ENTRY(commands::page_assets, GalleryCover, "");
constinit const NamedType CommitEntry = VELLUMIO_WIRE_ENTRY(vault::git, CommitEntry, "");
constinit const NamedType SystemAudioCaptureSupport =
    VELLUMIO_WIRE_ENTRY(commands, SystemAudioCaptureSupport, "");
constinit const NamedType MeetingRecordingCapabilities =
    VELLUMIO_WIRE_ENTRY(commands, MeetingRecordingCapabilities, "");
// Absence carries meaning, so a key cannot be renamed without effect. If a user's stored state has
// home_guide_seen_at and the code looked for a new key, the lookup would find nothing, read that
// as never reached, and offer the tour again.
constinit const NamedType OnboardingState = VELLUMIO_WIRE_ENTRY(
    commands, OnboardingState,
    " Persistent record of which onboarding milestones the user has completed. Timestamps are "
    "RFC3339 strings; absent = never reached. `home_guide_seen_at` predates the chapter-based tour "
    "and now means \"the tour invitation has been offered once\". Keeping the old key means "
    "existing users are not re-prompted after upgrading.");
// The two outcomes call for opposite advice: a Gap should lead the user to an action, a Blocked
// should tell them to stop. A new check that reports a machine limit as Gap would send the user
// back to a step that cannot succeed.
constinit const NamedType CheckState = VELLUMIO_WIRE_ENTRY(
    commands, CheckState,
    " What a check found. The distinction between `Gap` and `Blocked` is the whole point. Today a "
    "user cannot tell \"you skipped this, go do it\" apart from \"this machine cannot do this, "
    "stop trying\" — so they retry the impossible one forever and ignore the fixable one.");
// A new remedy needs matching copy in the frontend's translations. Putting a finished sentence in
// this field would bypass them and show the same language to everyone.
constinit const NamedType ReadinessCheck = VELLUMIO_WIRE_ENTRY(
    commands, ReadinessCheck,
    " A single capability check. `remedy` is a translation key, not prose — the frontend owns the "
    "copy so it stays localised.");
constinit const NamedType ProofStatus = VELLUMIO_WIRE_ENTRY(commands, ProofStatus, "");
constinit const NamedType ProofOutcome = VELLUMIO_WIRE_ENTRY(commands, ProofOutcome, "");
constinit const NamedType CardMode =
    VELLUMIO_WIRE_ENTRY(autorecord, CardMode, " Which of the card's two faces to show.");
constinit const NamedType MeetingPlatform = VELLUMIO_WIRE_ENTRY(autorecord, MeetingPlatform, "");
// The payload has two uses, drawing the card and starting the recording from it. A field that the
// card never displays may still be needed for the start, so check both before removing one.
constinit const NamedType CardPayload =
    VELLUMIO_WIRE_ENTRY(autorecord, CardPayload,
                        " Everything the card renders and everything starting a recording needs.");
// Because the URL is the one reached after redirects, the user consents to the place the media
// really comes from, which can differ from the link they pasted. An unreported size is absent and
// must not be shown as zero bytes, which would describe an empty file.
constinit const NamedType MediaProbeInfo = VELLUMIO_WIRE_ENTRY(
    capture, MediaProbeInfo,
    " Probe result for consent UI: final URL after redirect, content type, and optional size in "
    "bytes (None if the server didn't report it).");
constinit const NamedType IntrospectCaps =
    VELLUMIO_WIRE_ENTRY(commands::companion, IntrospectCaps, "");
constinit const NamedType TabInfo = VELLUMIO_WIRE_ENTRY(commands::companion, TabInfo, "");
constinit const NamedType CompanionContext =
    VELLUMIO_WIRE_ENTRY(commands::companion, CompanionContext, "");
// This is the form's input; the bundle as it is described for reading has its own entry,
// MeetingTemplateBundle, in types_pages.cpp. A change to the set of three templates (title,
// summary, action items) concerns both.
constinit const NamedType MeetingBundleInput = VELLUMIO_WIRE_ENTRY(
    vault, MeetingBundleInput,
    " Form payload the Templates page sends when the user creates or edits a bundle.\n"
    " A bundle groups three prompt templates under one name, so that the user thinks of one "
    "meeting flow rather than three independent prompts.");
constinit const NamedType CleanupStrategy = VELLUMIO_WIRE_ENTRY(stt, CleanupStrategy, "");
constinit const NamedType CleanupStatus = VELLUMIO_WIRE_ENTRY(stt, CleanupStatus, "");
// The anchor ties a row to the segment it would change, so a reviewed row is matched by that
// anchor and not by where it happens to stand on the screen.
constinit const NamedType ProposedSegment = VELLUMIO_WIRE_ENTRY(
    stt, ProposedSegment,
    " One reviewed row in a cleanup proposal, anchored to an original segment.");
// The proposal goes out for review and SegmentDecision comes back, one for each segment decided.
// As nothing is stored in between, a proposal dropped before approval is gone and leaves the
// transcript as it was.
constinit const NamedType CleanupProposal = VELLUMIO_WIRE_ENTRY(
    stt, CleanupProposal, " A full cleanup proposal. Persisted nowhere until the user approves.");
constinit const NamedType SegmentDecision = VELLUMIO_WIRE_ENTRY(
    stt, SegmentDecision, " The user's approved outcome for one segment, sent back from review.");
constinit const NamedType StageState = VELLUMIO_WIRE_ENTRY(managers, StageState, "");
constinit const NamedType StageProgress = VELLUMIO_WIRE_ENTRY(managers, StageProgress, "");
// The stage's state and its progress are mapped at the top so that records can hold them as
// fields. This entry has no mapping, so it stands as a value sent whole.
constinit const NamedType ProcessingState = VELLUMIO_WIRE_ENTRY(managers, ProcessingState, "");
constinit const NamedType HarnessStatus = VELLUMIO_WIRE_ENTRY(
    commands::harness, HarnessStatus, " What the settings panel renders for one harness.");
// A caller that started without a conversation learns the new id from this result. It has to send
// that id with the next message, or the follow-up would not join the same conversation.
constinit const NamedType AgentSendResult = VELLUMIO_WIRE_ENTRY(
    commands::agent, AgentSendResult,
    " Result of `agent_send`: the (possibly newly created) conversation id plus "
    "the persisted assistant message.");
// This is a row for a list. The messages of a conversation, with their step traces, come from
// get_agent_conversation and are described by AgentChatMessage and AgentStep in types_pages.cpp.
constinit const NamedType AgentConversationSummary = VELLUMIO_WIRE_ENTRY(
    vault, AgentConversationSummary, " One conversation row for the chat sidebar.");
// The mode follows from the configured model, so a value fetched before the user changes that
// model no longer applies; the indicator has to be refreshed after such a change.
constinit const NamedType KnowledgeMode = VELLUMIO_WIRE_ENTRY(
    commands::chat, KnowledgeMode,
    " What the in-app Knowledge chat can do given the user's configured model.\n"
    " The value is returned to the front-end so that it can render a \"Light / Full\" indicator "
    "and explain which kinds of questions will and won't work.");
constinit const NamedType KnowledgeCapability =
    VELLUMIO_WIRE_ENTRY(commands::chat, KnowledgeCapability, "");
constinit const NamedType SystemMemory = VELLUMIO_WIRE_ENTRY(commands, SystemMemory, "");
constinit const NamedType SearchMatch = VELLUMIO_WIRE_ENTRY(commands, SearchMatch, "");
constinit const NamedType SearchResultGroup = VELLUMIO_WIRE_ENTRY(commands, SearchResultGroup, "");
constinit const NamedType PersonMeetingRef = VELLUMIO_WIRE_ENTRY(graph, PersonMeetingRef, "");
constinit const NamedType PersonSummary = VELLUMIO_WIRE_ENTRY(graph, PersonSummary, "");
constinit const NamedType TopicCount = VELLUMIO_WIRE_ENTRY(graph, TopicCount, "");
// Easily confused with CrossMeetingResult, which describes a single hit. That entry is defined in
// types_pages.cpp and mapped at the top of this file, while this one is defined here and has no
// mapping.
constinit const NamedType CrossMeetingResearch =
    VELLUMIO_WIRE_ENTRY(graph, CrossMeetingResearch, "");
constinit const NamedType DecisionConflict = VELLUMIO_WIRE_ENTRY(graph, DecisionConflict, "");
constinit const NamedType StaleCommitment = VELLUMIO_WIRE_ENTRY(graph, StaleCommitment, "");
// The two kinds of finding, DecisionConflict and StaleCommitment, are mapped at the top so that a
// record can list them; a further kind of finding would need both its entry and its mapping.
constinit const NamedType ConsistencyReport = VELLUMIO_WIRE_ENTRY(graph, ConsistencyReport, "");
constinit const NamedType GraphStats = VELLUMIO_WIRE_ENTRY(commands::graph, GraphStats, "");
// SyncState and SyncStatus differ by a few letters but are separate types. SyncState is the one
// mapped at the top for use as a field; SyncStatus is described as a record in its own right.
constinit const NamedType SyncState = VELLUMIO_WIRE_ENTRY(sync, SyncState, "");
constinit const NamedType SyncStatus = VELLUMIO_WIRE_ENTRY(sync, SyncStatus, "");
constinit const NamedType SyncConflict = VELLUMIO_WIRE_ENTRY(sync, SyncConflict, "");
constinit const NamedType SyncSettings =
    VELLUMIO_WIRE_ENTRY(commands::sync_settings, SyncSettings, "");
constinit const NamedType TeamMember = VELLUMIO_WIRE_ENTRY(sync::team_realm, TeamMember, "");
// A section flag added to ShareOptions reaches the download dialog and the share dialog together.
// A flag added directly to this record would appear in the download alone and undo that agreement,
// so this record should hold just what concerns the file, such as its format.
constinit const NamedType ExportOptions = VELLUMIO_WIRE_ENTRY(
    commands::meeting_export, ExportOptions,
    " Which sections to include, plus the target format. Reuses `ShareOptions` for the section "
    "flags so the download dialog and the share dialog cannot offer different sets of toggles.");
constinit const NamedType ShareLinkResult = VELLUMIO_WIRE_ENTRY(share, ShareLinkResult, "");
constinit const NamedType ShareLink = VELLUMIO_WIRE_ENTRY(share, ShareLink, "");
// Notes have their own options, result and link records beside those for meetings. A change to
// ShareOptions or ShareLink therefore does not carry over to notes and has to be made here as well
// if both should have it.
constinit const NamedType NoteShareOptions = VELLUMIO_WIRE_ENTRY(share, NoteShareOptions, "");
constinit const NamedType NoteShareLinkResult = VELLUMIO_WIRE_ENTRY(share, NoteShareLinkResult, "");
constinit const NamedType NoteShareLink = VELLUMIO_WIRE_ENTRY(share, NoteShareLink, "");
constinit const NamedType ImportAudioOptions = VELLUMIO_WIRE_ENTRY(
    capture, ImportAudioOptions, " Options the frontend sends when importing audio.");
// The frontend assembles the URL itself from these values, so a parameter the browser needs has to
// be sent here and also be put into the URL on that side.
constinit const NamedType AuthCallbackInfo = VELLUMIO_WIRE_ENTRY(
    auth, AuthCallbackInfo, " What the frontend needs in order to build the browser URL.");
constinit const NamedType CalendarSource = VELLUMIO_WIRE_ENTRY(calendar, CalendarSource, "");
// The conversion loses information in one direction: an attendee with a name, an address and an
// accepted invitation arrives as the address alone. Code that needs names or responses has to read
// the internal CalendarEvent, and a CalendarEventView cannot be turned back into one.
constinit const NamedType CalendarEventView = VELLUMIO_WIRE_ENTRY(
    commands::calendar, CalendarEventView,
    " This is the wire shape of `CalendarEvent` at the command boundary; internally "
    "`CalendarEvent.attendees` carries full `Attendee` records (name and response status), which "
    "speaker attribution and session metadata need, but the calendar views of the front-end "
    "predate that and still expect plain e-mail strings, so the command keeps sending this older "
    "shape rather than putting the richer internal type on the wire.");
constinit const NamedType IntegrationSummary =
    VELLUMIO_WIRE_ENTRY(integrations, IntegrationSummary, "");
constinit const NamedType IntegrationKind = VELLUMIO_WIRE_ENTRY(integrations, IntegrationKind, "");
constinit const NamedType IntegrationEvent =
    VELLUMIO_WIRE_ENTRY(integrations, IntegrationEvent, "");
constinit const NamedType ConnectorToolInfo = VELLUMIO_WIRE_ENTRY(
    commands::connectors, ConnectorToolInfo,
    " What the settings UI needs to render a toolkit's tools: identity and whether using one can "
    "change anything.");
constinit const NamedType ConnectorUsage = VELLUMIO_WIRE_ENTRY(connectors, ConnectorUsage, "");
// The result belongs to one account and not to the toolkit as a whole: two accounts of the same
// toolkit with different tools can resolve the same capability differently, so it should not be
// reused across accounts.
constinit const NamedType ResolvedCapability =
    VELLUMIO_WIRE_ENTRY(connectors, ResolvedCapability,
                        " A capability, resolved against the tools this account actually has.");
constinit const NamedType ConnectorDetail =
    VELLUMIO_WIRE_ENTRY(commands::connectors, ConnectorDetail,
                        " Everything the connector detail panel shows about one account.");
// This is counted by toolkit, whereas ConnectorDetail above describes one account. Where a toolkit
// has several accounts, the two cannot be matched one to one.
constinit const NamedType ConnectorDependants = VELLUMIO_WIRE_ENTRY(
    commands::connectors, ConnectorDependants, " One toolkit's dependants, for the index.");
constinit const NamedType DayCount = VELLUMIO_WIRE_ENTRY(routines, DayCount, "");
constinit const NamedType CallerCalls = VELLUMIO_WIRE_ENTRY(routines, CallerCalls, "");
constinit const NamedType ToolCalls = VELLUMIO_WIRE_ENTRY(routines, ToolCalls, "");
constinit const NamedType ConnectorCalls = VELLUMIO_WIRE_ENTRY(routines, ConnectorCalls, "");
// The day, caller, tool and connector counts above are each mapped at the top so that report
// records can list them. The report itself has no mapping.
constinit const NamedType ConnectorUsageReport =
    VELLUMIO_WIRE_ENTRY(routines, ConnectorUsageReport, "");
// The preview is hypothetical: it describes a trigger that is not saved yet, so it must not be
// counted or shown as a run that took place.
constinit const NamedType TriggerPreview =
    VELLUMIO_WIRE_ENTRY(commands::routines, TriggerPreview,
                        " What a trigger would have done, so the editor can say so before saving.");
constinit const NamedType RoutineDraft = VELLUMIO_WIRE_ENTRY(
    commands::routines, RoutineDraft,
    " A proposed routine, plus the plain-English restatement the composer shows before anything "
    "is written.");
// AgentStep, described in types_pages.cpp, is the step of the reasoning trace by itself; this type
// adds what the run log accounts for. A change to the bare step belongs there, a change to the
// accounting here.
constinit const NamedType RunStep = VELLUMIO_WIRE_ENTRY(
    routines, RunStep, " One step, with the accounting the run log needs around it.");
constinit const NamedType RoutineRunDetail = VELLUMIO_WIRE_ENTRY(
    commands::routines, RoutineRunDetail, " One run, with the trace of what it actually did.");
constinit const NamedType MeetingDoc = VELLUMIO_WIRE_ENTRY(
    vault, MeetingDoc, " A document stored with a meeting, as the meeting page shows it.");
// After a rename, earlier runs show the new name as well: a run made while the routine was called
// Digest is listed as Weekly once the user renames it so. Code that needs a lasting reference to
// the routine should not use this name.
constinit const NamedType RunLogRow = VELLUMIO_WIRE_ENTRY(
    commands::routines, RunLogRow,
    " A run, plus the routine's name.\n"
    " The name is not stored on the run's row but resolved per query: display names live in the "
    "vault, where the user can rename a routine at any moment, and a stored copy would turn into a "
    "record of former names.");
constinit const NamedType RunLogStats =
    VELLUMIO_WIRE_ENTRY(commands::routines, RunLogStats, " The headline numbers above the log.");
constinit const NamedType RoutineUsage = VELLUMIO_WIRE_ENTRY(
    commands::routines, RoutineUsage, " What one routine spent over the window.");
// The order of the rows is part of the result, so a consumer that merges or filters them has to
// keep the heaviest routine first.
constinit const NamedType RoutineUsageRow = VELLUMIO_WIRE_ENTRY(
    commands::routines, RoutineUsageRow, " Token spend per routine, heaviest first.");
// A field added here is paid for once per row. With the 1 MB cap, twenty rows with bodies come to
// 20 MB, so anything of the body's size belongs in WebhookDelivery.
constinit const NamedType WebhookDeliverySummary = VELLUMIO_WIRE_ENTRY(
    commands::webhooks, WebhookDeliverySummary,
    " A delivery as the run log lists it: everything except the body.\n"
    " The payload is capped at 1 MB, so that a list carrying it would read twenty megabytes to "
    "render twenty rows; the detail view reads one delivery in full through "
    "`webhook_delivery_detail`.");
// The name already taken is types::Delivery in types_routines.cpp, which describes
// routines::Delivery. Shortening this entry's name to match the queue would bring the two
// together.
constinit const NamedType WebhookDelivery = VELLUMIO_WIRE_ENTRY(
    routines::webhook, WebhookDelivery,
    " A queued delivery, including the body to post.\n"
    " The record is exported under the name `WebhookDelivery` because all exported record names "
    "share one flat namespace in which `Delivery` already names the routine's output delivery "
    "(notify or save-a-note); two records of one name there would collide and make "
    "`RoutineFrontmatter.delivery` resolve to whichever was registered second. Within the webhook "
    "queue the record keeps the short name `Delivery`, which is unambiguous there.");
// An endpoint that replies 500 yields a status of 500, while a refused connection yields no status
// at all. Consumers have to test for presence before comparing numbers; reading an absent status
// as 0 would make a failed connection look like an HTTP answer.
constinit const NamedType WebhookTestResult = VELLUMIO_WIRE_ENTRY(
    commands::webhooks, WebhookTestResult,
    " What a test POST did.\n"
    " `status` is absent when nothing answered (name resolution, TLS, a refused connection).\n"
    " The user interface shows that case differently from an HTTP error status, because an "
    "endpoint that answered with an error and an address where nothing is listening send the user "
    "to different places.");

}  // namespace types
}  // namespace vellumio::catalogue
