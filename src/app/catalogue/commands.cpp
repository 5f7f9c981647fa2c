// The front-end commands in the catalogue's fixed order, one row of constant data each. A command
// whose handler shares a signature with others points at the same Signature; a new command adds
// a row (and its parameter lists) here, in its place in the order.
#include "catalogue/catalogue.h"
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"

namespace vellumio::catalogue {
namespace {

// Declaring a constant here registers nothing. A type reaches the registry when describe_command
// meets a row that uses it and passes its parameter and result types to describe_type. The order
// of this block has one rule: a list or optional must stand after the element constant it is built
// from, because its initialiser reads that constant.
constexpr TypeExpr kBindingResponse = reference(types::BindingResponse);
// Stands for a success that carries no value. It is still the ok side of a SuccessOrError result,
// so the caller learns whether the command failed. Commands that report nothing at all use
// ResultKind::None instead and have no ok type to describe.
constexpr TypeExpr kNothing = nothing();
// Answers one command, change_keyboard_implementation_setting. A plain success would not be enough
// there, because the switch may reset shortcuts that the new implementation does not accept, and
// the caller has to learn more than that the switch went through.
constexpr TypeExpr kImplementationChangeResult = reference(types::ImplementationChangeResult);
// A named type used as an argument, where neighbouring settings such as the paste method or the
// typing tool take plain text. The registry therefore gets a description of this argument's type,
// while for the text settings the catalogue says no more than that they are text.
constexpr TypeExpr kVideoQuality = reference(types::VideoQuality);
// Answers both get_app_settings and get_default_settings, so the current and the default settings
// have one shape and can be set side by side field by field.
constexpr TypeExpr kAppSettings = reference(types::AppSettings);
constexpr TypeExpr kLogLevel = reference(types::LogLevel);
// Travels both ways: set_telemetry_mode takes it as an argument and get_telemetry_mode returns it,
// so a value that was read can be sent back unchanged.
constexpr TypeExpr kTelemetryMode = reference(types::TelemetryMode);
constexpr TypeExpr kSupportDiagnostics = reference(types::SupportDiagnostics);
constexpr TypeExpr kRunningApp = reference(types::RunningApp);
constexpr TypeExpr kListRunningApp = list(kRunningApp);
// The whole routing record is both the result of get_dictation_routing and the payload of
// update_dictation_routing. A caller that changes one override therefore reads the record, edits
// it and sends all of it back.
constexpr TypeExpr kDictationRoutingSettings = reference(types::DictationRoutingSettings);
constexpr TypeExpr kModelInfo = reference(types::ModelInfo);
constexpr TypeExpr kListModelInfo = list(kModelInfo);
// Reports installation, running state and model status in one record, so a stopped server can be
// described in an ordinary answer instead of having to be an error.
constexpr TypeExpr kOllamaStatus = reference(types::OllamaStatus);
constexpr TypeExpr kAudioDevice = reference(types::AudioDevice);
constexpr TypeExpr kListAudioDevice = list(kAudioDevice);
constexpr TypeExpr kCustomSounds = reference(types::CustomSounds);
// Null here means that the input device has no software volume control, which differs from 0.0, a
// real level at the bottom of the 0.0 to 1.0 range. A reader must test for null before comparing
// levels.
constexpr TypeExpr kOptFloat32 = optional(kFloat32);
constexpr TypeExpr kSessionCaptureSummary = reference(types::SessionCaptureSummary);
// The one required argument of run_debug_capture_smoke_test; the duration and the microphone
// beside it may be null.
constexpr TypeExpr kCaptureMode = reference(types::CaptureMode);
// The base of three result shapes: the bare record for commands that create, stop or redo a
// session, kListMeetingSession for listings, and kOptMeetingSession for lookups by id. A change to
// the named type reaches all of them.
constexpr TypeExpr kMeetingSession = reference(types::MeetingSession);
// Three states instead of two: true, false and not stated. It serves record_video of a meeting,
// summarize_now of the captures and use_kb of a template run. For summarize_now, true forces a
// summary even when the automatic setting is off.
constexpr TypeExpr kOptBoolean = optional(kBoolean);
// Used solely through the optional below it, since a meeting recording can start without a
// calendar event behind it.
constexpr TypeExpr kRecordingEventRef = reference(types::RecordingEventRef);
constexpr TypeExpr kOptRecordingEventRef = optional(kRecordingEventRef);
// A type apart from kMeetingSession: get_active_meeting_recording describes the recording in
// progress, and its answer is optional, so that "nothing is being recorded" is a success holding
// null and not an error.
constexpr TypeExpr kActiveMeetingRecording = reference(types::ActiveMeetingRecording);
constexpr TypeExpr kOptActiveMeetingRecording = optional(kActiveMeetingRecording);
constexpr TypeExpr kListMeetingSession = list(kMeetingSession);
// The optional count used for the limits of listings and searches, and for input_chars of the
// token estimate. In that last case null is not "no limit": the estimate for operation "llm" then
// comes out as 0.
constexpr TypeExpr kOptSize = optional(kSize);
// Lookups and updates by session id answer with this, so an id that matches no session can be
// reported as null, apart from the error text kept for real failures.
constexpr TypeExpr kOptMeetingSession = optional(kMeetingSession);
constexpr TypeExpr kTranscriptSegment = reference(types::TranscriptSegment);
constexpr TypeExpr kListTranscriptSegment = list(kTranscriptSegment);
// One entry of the list that confirm_speaker and assign_speaker both return, so the caller can
// redraw the speakers from the answer without asking a second time.
constexpr TypeExpr kSpeakerAttribution = reference(types::SpeakerAttribution);
constexpr TypeExpr kListSpeakerAttribution = list(kSpeakerAttribution);
// Holds the state of the review card: the speakers that need attention, and the high-confidence
// matches as read-only context. A reader must not count the context entries as open questions.
constexpr TypeExpr kSpeakerReview = reference(types::SpeakerReview);
constexpr TypeExpr kDiarizationModelStatus = reference(types::DiarizationModelStatus);
constexpr TypeExpr kActionItem = reference(types::ActionItem);
constexpr TypeExpr kListActionItem = list(kActionItem);
constexpr TypeExpr kRecordingStartResult = reference(types::RecordingStartResult);
constexpr TypeExpr kRecordingMeta = reference(types::RecordingMeta);
constexpr TypeExpr kScreenContextResult = reference(types::ScreenContextResult);
// Shared by the status, install and uninstall commands of the command-line tool. After an install
// or uninstall the caller gets the state as it then stands and needs no second status call.
constexpr TypeExpr kCliState = reference(types::CliState);
constexpr TypeExpr kClientState = reference(types::ClientState);
// One vault together with the plugin's status in it. The listing returns one per known vault,
// while install and uninstall return the single vault they worked on, so a list row can be
// replaced in place by the answer.
constexpr TypeExpr kObsidianVaultState = reference(types::ObsidianVaultState);
constexpr TypeExpr kListObsidianVaultState = list(kObsidianVaultState);
constexpr TypeExpr kListClientState = list(kClientState);
constexpr TypeExpr kTestResult = reference(types::TestResult);
// Not used bare by a row: it appears as the list get_supported_session_kinds returns and as the
// optional filter of list_sessions and list_processing_templates.
constexpr TypeExpr kSessionKind = reference(types::SessionKind);
constexpr TypeExpr kListSessionKind = list(kSessionKind);
constexpr TypeExpr kOptSessionKind = optional(kSessionKind);
// Returned by the preview as well as by the eviction itself. The same shape lets the dialog
// compare what was announced with what was done, but the preview deletes and stamps nothing.
constexpr TypeExpr kEvictReport = reference(types::EvictReport);
// Reaches the catalogue only as an optional argument, so both eviction commands can be called
// without naming a scope.
constexpr TypeExpr kMediaScope = reference(types::MediaScope);
constexpr TypeExpr kOptMediaScope = optional(kMediaScope);
constexpr TypeExpr kVaultStatus = reference(types::VaultStatus);
// Travels both ways, as the result of get_workspace_identity and the argument of
// set_workspace_identity. The setter takes the complete record, so a caller starts from the one it
// read.
constexpr TypeExpr kWorkspaceIdentity = reference(types::WorkspaceIdentity);
constexpr TypeExpr kFolder = reference(types::Folder);
constexpr TypeExpr kListFolder = list(kFolder);
// A folder as the level-by-level tree needs it: what kFolder lists, plus whether the folder holds
// folders of its own. With that flag the tree can show a row as expandable without first asking
// for its children.
constexpr TypeExpr kTreeFolder = reference(types::TreeFolder);
constexpr TypeExpr kListTreeFolder = list(kTreeFolder);
// The request side of folder creation at onboarding. It is a type apart from kFolder because these
// folders do not exist yet when the list is sent.
constexpr TypeExpr kWorkspaceFolderSpec = reference(types::WorkspaceFolderSpec);
constexpr TypeExpr kListWorkspaceFolderSpec = list(kWorkspaceFolderSpec);
constexpr TypeExpr kNote = reference(types::Note);
constexpr TypeExpr kListNote = list(kNote);
// get_note answers with this, while listings and the commands that create, update or move a note
// answer with kNote. Code that needs the text of a note has to go through get_note.
constexpr TypeExpr kNoteWithContent = reference(types::NoteWithContent);
// The short summary of a session inside a folder. It is used in a plain list, where a missing
// session simply does not appear, and in a list of optionals, where it leaves a null behind.
constexpr TypeExpr kFolderSessionEntry = reference(types::FolderSessionEntry);
constexpr TypeExpr kListFolderSessionEntry = list(kFolderSessionEntry);
constexpr TypeExpr kOptFolderSessionEntry = optional(kFolderSessionEntry);
// A list of optionals, not an optional list: the answer keeps one slot for each folder id that was
// asked for. For three ids of which the second has no session it reads entry, null, entry, so
// results are matched to ids by position. Dropping the nulls would shift every later entry to the
// wrong folder.
constexpr TypeExpr kListOptFolderSessionEntry = list(kOptFolderSessionEntry);
// What upload_icon_image returns and what set_note_icon and set_folder_icon accept. Uploading
// alone does not name a page, so the returned value must be passed on to a setter to take effect.
constexpr TypeExpr kIconValue = reference(types::IconValue);
constexpr TypeExpr kOptIconValue = optional(kIconValue);
// The cover counterpart of the icon value. For an uploaded image it carries a vault-relative path,
// so resolve_vault_asset has to turn it into an absolute path before it can be read from disk.
constexpr TypeExpr kCoverValue = reference(types::CoverValue);
constexpr TypeExpr kOptCoverValue = optional(kCoverValue);
// Names a page of either kind, note or folder, in one argument. set_cover_position and
// get_page_chrome demand it; upload_cover_image takes the optional form and then falls back to the
// shared pool of covers.
constexpr TypeExpr kPageRef = reference(types::PageRef);
// Exists to build kBytes. File contents travel as a list of numbers from 0 to 255, one per byte.
constexpr TypeExpr kUint8 = scalar(Scalar::Uint8);
// File contents given directly in the arguments, as the icon, cover and page-asset uploads take
// them. download_url_asset takes an address instead, so that the back end fetches the bytes
// itself.
constexpr TypeExpr kBytes = list(kUint8);
constexpr TypeExpr kOptPageRef = optional(kPageRef);
constexpr TypeExpr kPageChrome = reference(types::PageChrome);
constexpr TypeExpr kGalleryCover = reference(types::GalleryCover);
constexpr TypeExpr kListGalleryCover = list(kGalleryCover);
constexpr TypeExpr kPageAssetUpload = reference(types::PageAssetUpload);
// One commit of the git history of a vault path. Its companions vault_git_diff_file and
// vault_git_restore_file take a path and a sha, so the listing is where a caller finds a sha to
// pass on.
constexpr TypeExpr kCommitEntry = reference(types::CommitEntry);
constexpr TypeExpr kListCommitEntry = list(kCommitEntry);
constexpr TypeExpr kNoteSearchResult = reference(types::NoteSearchResult);
constexpr TypeExpr kListNoteSearchResult = list(kNoteSearchResult);
constexpr TypeExpr kMeetingRecordingCapabilities = reference(types::MeetingRecordingCapabilities);
// More than a yes or no. The interface has to tell a permission that can still be asked for from
// one that was refused and can be changed only in the system settings, which a boolean would
// flatten.
constexpr TypeExpr kMeetingPermissionStatus = reference(types::MeetingPermissionStatus);
constexpr TypeExpr kOnboardingState = reference(types::OnboardingState);
// Returned as a list, so one call tells the readiness surface about several checks at once. Which
// of them matter depends on the intent stored by set_onboarding_intent.
constexpr TypeExpr kReadinessCheck = reference(types::ReadinessCheck);
constexpr TypeExpr kListReadinessCheck = list(kReadinessCheck);
constexpr TypeExpr kProofOutcome = reference(types::ProofOutcome);
// An argument type only; no row returns it by itself. The command that takes it has no result
// either, so the caller sees the current value through the settings.
constexpr TypeExpr kModelUnloadTimeout = reference(types::ModelUnloadTimeout);
constexpr TypeExpr kHistoryEntry = reference(types::HistoryEntry);
constexpr TypeExpr kListHistoryEntry = list(kHistoryEntry);
// The card the auto-record engine is waiting on. It is pulled as an optional when the card window
// mounts, because the pushed event may come before the window listens; null means that no card is
// pending.
constexpr TypeExpr kCardPayload = reference(types::CardPayload);
constexpr TypeExpr kOptCardPayload = optional(kCardPayload);
// Shared by the URL, file, media and active-page captures and by the highlight capture. Since all
// of them give the written file's vault-relative path, one piece of caller code can open whatever
// was captured.
constexpr TypeExpr kCaptureResult = reference(types::CaptureResult);
constexpr TypeExpr kMediaProbeInfo = reference(types::MediaProbeInfo);
// Describes a capture by the frontmatter of its file. get_capture_meta returns one and
// list_captures a list, so a list row can be refreshed from the single read.
constexpr TypeExpr kCaptureEntry = reference(types::CaptureEntry);
constexpr TypeExpr kListCaptureEntry = list(kCaptureEntry);
constexpr TypeExpr kCompanionContext = reference(types::CompanionContext);
constexpr TypeExpr kAutomationStatus = reference(types::AutomationStatus);
constexpr TypeExpr kBrowser = reference(types::Browser);
constexpr TypeExpr kMeetingTemplateBundle = reference(types::MeetingTemplateBundle);
constexpr TypeExpr kListMeetingTemplateBundle = list(kMeetingTemplateBundle);
// The input side of saving a bundle. The saved bundle comes back as kMeetingTemplateBundle, a
// different type, because the command writes three templates first and then a bundle row that
// refers to them.
constexpr TypeExpr kMeetingBundleInput = reference(types::MeetingBundleInput);
constexpr TypeExpr kSessionArtifact = reference(types::SessionArtifact);
constexpr TypeExpr kCleanupProposal = reference(types::CleanupProposal);
// One reviewed segment of a proposed cleanup. A decision whose final text is null or empty drops
// that segment from the cleaned transcript, so an empty text is an instruction and not a missing
// value.
constexpr TypeExpr kSegmentDecision = reference(types::SegmentDecision);
constexpr TypeExpr kListSegmentDecision = list(kSegmentDecision);
constexpr TypeExpr kListSessionArtifact = list(kSessionArtifact);
// Used as an optional because a session usually has no processing to report. Null means that
// nothing is running and nothing finished within the registry's retention window.
constexpr TypeExpr kProcessingState = reference(types::ProcessingState);
constexpr TypeExpr kOptProcessingState = optional(kProcessingState);
// Travels both ways: save_processing_template takes it whole, the listing returns several, and
// lookup and reset return it as an optional.
constexpr TypeExpr kProcessingTemplate = reference(types::ProcessingTemplate);
constexpr TypeExpr kListProcessingTemplate = list(kProcessingTemplate);
constexpr TypeExpr kOptProcessingTemplate = optional(kProcessingTemplate);
// The message type of session, knowledge, capture and recording chats. Agent conversations use
// kAgentChatMessage, so code that renders one kind of history cannot be handed the other without a
// conversion.
constexpr TypeExpr kChatMessage = reference(types::ChatMessage);
constexpr TypeExpr kListChatMessage = list(kChatMessage);
constexpr TypeExpr kHarnessStatus = reference(types::HarnessStatus);
constexpr TypeExpr kListHarnessStatus = list(kHarnessStatus);
// Argument of change_harness_settings and sent as one record. The individual fields have no
// commands of their own in this table, so a caller that changes one must send the others along.
constexpr TypeExpr kHarnessSettings = reference(types::HarnessSettings);
// Holds the stored assistant message and the conversation id. For the first message of a new chat
// the id is the only way the caller learns which conversation was created, and it must be sent
// with the next message.
constexpr TypeExpr kAgentSendResult = reference(types::AgentSendResult);
constexpr TypeExpr kAgentConversationSummary = reference(types::AgentConversationSummary);
constexpr TypeExpr kListAgentConversationSummary = list(kAgentConversationSummary);
constexpr TypeExpr kAgentChatMessage = reference(types::AgentChatMessage);
constexpr TypeExpr kListAgentChatMessage = list(kAgentChatMessage);
constexpr TypeExpr kKnowledgeCapability = reference(types::KnowledgeCapability);
constexpr TypeExpr kSystemMemory = reference(types::SystemMemory);
constexpr TypeExpr kSearchResultGroup = reference(types::SearchResultGroup);
constexpr TypeExpr kListSearchResultGroup = list(kSearchResultGroup);
// Returned as an optional: a slug that matches nobody is a null answer and not an error.
constexpr TypeExpr kPersonSummary = reference(types::PersonSummary);
constexpr TypeExpr kOptPersonSummary = optional(kPersonSummary);
constexpr TypeExpr kCommitmentEntry = reference(types::CommitmentEntry);
constexpr TypeExpr kListCommitmentEntry = list(kCommitmentEntry);
constexpr TypeExpr kCrossMeetingResearch = reference(types::CrossMeetingResearch);
constexpr TypeExpr kConsistencyReport = reference(types::ConsistencyReport);
// The counts of the people graph. The graph is computed on every call and kept nowhere, so
// rebuild_ms is 0 and says nothing about how long the call took.
constexpr TypeExpr kGraphStats = reference(types::GraphStats);
// The row type of the people listing and search. The fuller profile of one person is
// kPersonSummary, fetched by slug through get_person_profile.
constexpr TypeExpr kPersonListEntry = reference(types::PersonListEntry);
constexpr TypeExpr kListPersonListEntry = list(kPersonListEntry);
constexpr TypeExpr kSyncStatus = reference(types::SyncStatus);
constexpr TypeExpr kSyncConflict = reference(types::SyncConflict);
constexpr TypeExpr kListSyncConflict = list(kSyncConflict);
// A result type only. set_sync_settings does not take this record back; it takes two separate
// booleans, so a caller must pick them out of what it read.
constexpr TypeExpr kSyncSettings = reference(types::SyncSettings);
constexpr TypeExpr kSharedFolder = reference(types::SharedFolder);
constexpr TypeExpr kListSharedFolder = list(kSharedFolder);
constexpr TypeExpr kTeamMember = reference(types::TeamMember);
constexpr TypeExpr kListTeamMember = list(kTeamMember);
// Carries the format and the other choices of an export in one record, whereas
// suggested_export_filename takes the bare kExportFormat, because the name with its extension
// depends on the session and the format.
constexpr TypeExpr kExportOptions = reference(types::ExportOptions);
constexpr TypeExpr kExportFormat = reference(types::ExportFormat);
// The answer at creation, which already carries the share address. Rows read later through
// list_share_links are kShareLink, and for those the caller builds the address from
// get_share_base_url.
constexpr TypeExpr kShareLinkResult = reference(types::ShareLinkResult);
constexpr TypeExpr kShareOptions = reference(types::ShareOptions);
constexpr TypeExpr kShareLink = reference(types::ShareLink);
constexpr TypeExpr kListShareLink = list(kShareLink);
// Notes have their own result, options and link types beside those of sessions. The two families
// do not share a constant, so a field added to session links does not appear on note links.
constexpr TypeExpr kNoteShareLinkResult = reference(types::NoteShareLinkResult);
constexpr TypeExpr kNoteShareOptions = reference(types::NoteShareOptions);
constexpr TypeExpr kNoteShareLink = reference(types::NoteShareLink);
constexpr TypeExpr kListNoteShareLink = list(kNoteShareLink);
constexpr TypeExpr kImportAudioOptions = reference(types::ImportAudioOptions);
constexpr TypeExpr kAuthCallbackInfo = reference(types::AuthCallbackInfo);
// Taken by set_auth_session and returned, as an optional, by get_auth_session. Null from the
// latter means that the back end holds no session, which is an ordinary state and not an error.
constexpr TypeExpr kAuthSession = reference(types::AuthSession);
constexpr TypeExpr kOptAuthSession = optional(kAuthSession);
constexpr TypeExpr kCalendarEventView = reference(types::CalendarEventView);
constexpr TypeExpr kListCalendarEventView = list(kCalendarEventView);
constexpr TypeExpr kIntegrationSummary = reference(types::IntegrationSummary);
constexpr TypeExpr kListIntegrationSummary = list(kIntegrationSummary);
// Used through its optional form: last_integration_event answers null when there is no event to
// show.
constexpr TypeExpr kIntegrationEvent = reference(types::IntegrationEvent);
constexpr TypeExpr kOptIntegrationEvent = optional(kIntegrationEvent);
constexpr TypeExpr kAppleCalendarStatus = reference(types::AppleCalendarStatus);
constexpr TypeExpr kConnectorStatus = reference(types::ConnectorStatus);
constexpr TypeExpr kListConnectorStatus = list(kConnectorStatus);
constexpr TypeExpr kConnectorToolInfo = reference(types::ConnectorToolInfo);
constexpr TypeExpr kListConnectorToolInfo = list(kConnectorToolInfo);
// The quota seen on the last tool call. It is optional because the number arrives with a tool's
// own response: before the first call of the session there is nothing to report, and null must not
// be read as a quota of zero.
constexpr TypeExpr kConnectorUsage = reference(types::ConnectorUsage);
constexpr TypeExpr kOptConnectorUsage = optional(kConnectorUsage);
constexpr TypeExpr kConnectorDetail = reference(types::ConnectorDetail);
// Lists who depends on a connector and comes from the vault and cached state, so it can be read
// for every toolkit in one call. kConnectorDetail, by contrast, needs a tool list from the
// network.
constexpr TypeExpr kConnectorDependants = reference(types::ConnectorDependants);
constexpr TypeExpr kListConnectorDependants = list(kConnectorDependants);
constexpr TypeExpr kConnectorUsageReport = reference(types::ConnectorUsageReport);
// set_connector_limit returns the list of limits after a change, so the caller replaces its copy
// with the answer instead of patching one entry.
constexpr TypeExpr kConnectorLimit = reference(types::ConnectorLimit);
constexpr TypeExpr kListConnectorLimit = list(kConnectorLimit);
constexpr TypeExpr kRoutineView = reference(types::RoutineView);
constexpr TypeExpr kListRoutineView = list(kRoutineView);
// The editable head of a routine. save_routine pairs it with the instructions, while
// preview_routine_trigger takes it alone, because a draft that was not saved has no id to look up.
constexpr TypeExpr kRoutineFrontmatter = reference(types::RoutineFrontmatter);
// A run as the lists show it. Its trace is left to kRoutineRunDetail, since a list of twenty runs
// would otherwise load twenty traces that nobody has opened.
constexpr TypeExpr kRoutineRun = reference(types::RoutineRun);
constexpr TypeExpr kListRoutineRun = list(kRoutineRun);
constexpr TypeExpr kTriggerPreview = reference(types::TriggerPreview);
// What the composer gets back for a prose description. It is not a kRoutineView: nothing has been
// stored yet, and the draft becomes a routine once it goes through save_routine.
constexpr TypeExpr kRoutineDraft = reference(types::RoutineDraft);
constexpr TypeExpr kRoutineRunDetail = reference(types::RoutineRunDetail);
constexpr TypeExpr kMeetingDoc = reference(types::MeetingDoc);
constexpr TypeExpr kListMeetingDoc = list(kMeetingDoc);
// One row of the log over all routines. The figures above the log are kRunLogStats, computed by a
// separate command that must be given the same filters to describe the same rows.
constexpr TypeExpr kRunLogRow = reference(types::RunLogRow);
constexpr TypeExpr kListRunLogRow = list(kRunLogRow);
constexpr TypeExpr kRunLogStats = reference(types::RunLogStats);
constexpr TypeExpr kRoutineUsageRow = reference(types::RoutineUsageRow);
constexpr TypeExpr kListRoutineUsageRow = list(kRoutineUsageRow);
// A delivery without its body. The log can show hundreds of rows, so the payload is kept for
// kWebhookDelivery, which is fetched one at a time by delivery id.
constexpr TypeExpr kWebhookDeliverySummary = reference(types::WebhookDeliverySummary);
constexpr TypeExpr kListWebhookDeliverySummary = list(kWebhookDeliverySummary);
constexpr TypeExpr kWebhookDelivery = reference(types::WebhookDelivery);
constexpr TypeExpr kOptWebhookDelivery = optional(kWebhookDelivery);
constexpr TypeExpr kWebhookTestResult = reference(types::WebhookTestResult);
// Names one part of a webhook payload. send_test_webhook takes a list of them, so the user can see
// in the receiver exactly the set that was chosen.
constexpr TypeExpr kPayloadPart = reference(types::PayloadPart);
constexpr TypeExpr kListPayloadPart = list(kPayloadPart);
constexpr TypeExpr kTriggerKind = reference(types::TriggerKind);

// Shared by change_binding and reset_binding, so the caller can handle the new state of a binding
// in the same way after either. The three inner values are the kind, the ok type and the err type.
constexpr Signature kSyncBindingResponseOrError{
    false, {ResultKind::SuccessOrError, kBindingResponse, kText}};
// The signature used most by the settings commands, the separate setting rows at the end included.
// Editing it to suit one command would change the declared result of every row that points here; a
// command that starts to return a value needs another signature.
constexpr Signature kSyncNothingOrError{false, {ResultKind::SuccessOrError, kNothing, kText}};
// The Value kind leaves err unset, because these commands have no failure to report. It serves
// get_available_typing_tools and connectors_enabled_in_chat; a list that cannot be read has no way
// to say so except by what it contains.
constexpr Signature kSyncListTextValue{false, {ResultKind::Value, kListText}};
// Used by fetch_post_process_models alone. It differs from kSyncListTextOrError in the leading
// true, which marks a command that answers when it finishes while others go on being served.
constexpr Signature kAsyncListTextOrError{true, {ResultKind::SuccessOrError, kListText, kText}};
constexpr Signature kSyncImplementationChangeResultOrError{
    false, {ResultKind::SuccessOrError, kImplementationChangeResult, kText}};
// Plain text with no error side, for get_keyboard_implementation and get_share_base_url. A handler
// that can fail belongs under kSyncTextOrError, where the error text is declared too.
constexpr Signature kSyncTextValue{false, {ResultKind::Value, kText}};
// No ok and no err type: describe_command registers nothing for the result. Diagnostics such as
// quick_ask_log and report_frontend_error use it, so their callers cannot tell from the answer
// whether the message was kept.
constexpr Signature kSyncNone{false, {ResultKind::None}};
// Both sides are text, so the text alone does not tell a success from a failure; the caller must
// look at which side was filled. For get_folder_md_body an empty text on the ok side is a normal
// answer and means that no index.md exists yet.
constexpr Signature kSyncTextOrError{false, {ResultKind::SuccessOrError, kText, kText}};
// Reading the settings is declared as able to fail even for get_default_settings, which shares
// this signature with get_app_settings.
constexpr Signature kSyncAppSettingsOrError{false,
                                            {ResultKind::SuccessOrError, kAppSettings, kText}};
constexpr Signature kSyncTelemetryModeValue{false, {ResultKind::Value, kTelemetryMode}};
// Diagnostics hold metadata and no log or vault content. The log lines themselves come from
// support_log_excerpt under a different signature, because those must pass before the user's eyes
// first.
constexpr Signature kSyncSupportDiagnosticsOrError{
    false, {ResultKind::SuccessOrError, kSupportDiagnostics, kText}};
// Besides log lines and vocabulary, this carries lists that are returned after a change: the two
// onboarding-gap commands and set_connector_chat_enabled answer with the list as it then stands,
// so the caller replaces its copy.
constexpr Signature kSyncListTextOrError{false, {ResultKind::SuccessOrError, kListText, kText}};
// For work that may take long, among it uploads, summaries and their variants. In
// save_meeting_md_body the ok text is the body as it now reads, and when a newer body was on disk
// it is that newer one, so the caller must compare and not assume that its own text was stored.
constexpr Signature kAsyncTextOrError{true, {ResultKind::SuccessOrError, kText, kText}};
// No error side: a failure to enumerate applications is not declared, so a caller can at most see
// an empty list.
constexpr Signature kSyncListRunningAppValue{false, {ResultKind::Value, kListRunningApp}};
constexpr Signature kSyncDictationRoutingSettingsValue{
    false, {ResultKind::Value, kDictationRoutingSettings}};
// The model listing is asynchronous although it takes no arguments, and its handler asks for
// model_manager. Keeping it off the synchronous path means that a slow look at the models does not
// hold up other commands.
constexpr Signature kAsyncListModelInfoOrError{true,
                                               {ResultKind::SuccessOrError, kListModelInfo, kText}};
// The asynchronous twin of kSyncNothingOrError. Success says that the work was carried out without
// an error, and nothing about what it changed; a caller that needs the new state has to read it
// with another command.
constexpr Signature kAsyncNothingOrError{true, {ResultKind::SuccessOrError, kNothing, kText}};
// Null is a meaningful success in each of its three uses. connect_connector gives null when no
// browser step is needed, get_pending_summary_state when the summary is not waiting, and
// get_transcription_model_status has the same shape.
constexpr Signature kAsyncOptTextOrError{true, {ResultKind::SuccessOrError, kOptText, kText}};
// The boolean is the answer and not a success flag, since failures arrive on the err side. For
// run_routine_now a second press while a run is in flight does nothing and starts no duplicate, so
// false must not be shown as an error.
constexpr Signature kAsyncBooleanOrError{true, {ResultKind::SuccessOrError, kBoolean, kText}};
constexpr Signature kAsyncOllamaStatusOrError{true,
                                              {ResultKind::SuccessOrError, kOllamaStatus, kText}};
// Input and output devices share one signature and one record type. The caller therefore has to
// remember which command produced a list, or it could offer a loudspeaker as a microphone.
constexpr Signature kSyncListAudioDeviceOrError{
    false, {ResultKind::SuccessOrError, kListAudioDevice, kText}};
// Asynchronous and without a result: the three recorder commands and play_test_sound. The caller
// can learn that the command has finished, but not that it had an effect; toggle_recorder, for
// one, does nothing when no meeting is active.
constexpr Signature kAsyncNone{true, {ResultKind::None}};
constexpr Signature kSyncCustomSoundsValue{false, {ResultKind::Value, kCustomSounds}};
// Used by get_mic_input_volume. The three outcomes stay apart: a number is the level, null means
// no software control, and the error text means that the level could not be read.
constexpr Signature kSyncOptFloat32OrError{false, {ResultKind::SuccessOrError, kOptFloat32, kText}};
// Boosting and undoing return the level that was actually applied, which need not be the one that
// was aimed at, so a display should use the answer and not a computed value.
constexpr Signature kSyncFloat32OrError{false, {ResultKind::SuccessOrError, kFloat32, kText}};
// A bare yes or no. check_microphone_permission_fresh is such a case: a refusal and a question not
// yet asked both come out as false, and get_microphone_permission_status exists for callers that
// must tell them apart.
constexpr Signature kSyncBooleanValue{false, {ResultKind::Value, kBoolean}};
// Synchronous even though the capture test has a duration, so the command answers after the
// capture is over. In the headless shell synchronous commands run on the thread that reads the
// input, and the next line waits that long.
constexpr Signature kSyncSessionCaptureSummaryOrError{
    false, {ResultKind::SuccessOrError, kSessionCaptureSummary, kText}};
// Shared by start_meeting_recording and import_audio, which both end with a newly created session.
// A user who cancels the picker arrives on the err side, so not every error here deserves an
// alarm.
constexpr Signature kAsyncMeetingSessionOrError{
    true, {ResultKind::SuccessOrError, kMeetingSession, kText}};
// Shared by stop_meeting_recording and retranscribe_session. Both work on a session that exists
// already, so the session is not optional, and a missing one has to come back as an error.
constexpr Signature kSyncMeetingSessionOrError{
    false, {ResultKind::SuccessOrError, kMeetingSession, kText}};
// Null inside a success means that no recording is active. Polling callers can therefore treat the
// err side as a real fault.
constexpr Signature kSyncOptActiveMeetingRecordingOrError{
    false, {ResultKind::SuccessOrError, kOptActiveMeetingRecording, kText}};
// Shared by get_meeting_sessions and list_sessions. An empty list is a success; the two differ in
// their arguments, since only the second accepts a session kind.
constexpr Signature kSyncListMeetingSessionOrError{
    false, {ResultKind::SuccessOrError, kListMeetingSession, kText}};
// Null and a number say different things: null means that the user stated no headcount. The count
// derived from the calendar is not offered in its place, because one click would turn a guess into
// a stated fact.
constexpr Signature kSyncOptUint32OrError{false, {ResultKind::SuccessOrError, kOptUint32, kText}};
// Shared by the two lookups get_meeting_session and get_session and by update_session_title. For
// the update, null lets the caller see that there was no session left to rename.
constexpr Signature kSyncOptMeetingSessionOrError{
    false, {ResultKind::SuccessOrError, kOptMeetingSession, kText}};
// The whole transcript of a session comes in one list; the row takes a session id and no limit.
constexpr Signature kSyncListTranscriptSegmentOrError{
    false, {ResultKind::SuccessOrError, kListTranscriptSegment, kText}};
// Used by confirm_speaker. assign_speaker returns the same list but may create a person and
// extract a voiceprint first, so it has the asynchronous twin below.
constexpr Signature kSyncListSpeakerAttributionOrError{
    false, {ResultKind::SuccessOrError, kListSpeakerAttribution, kText}};
// The list reflects the labels after the rename. A failed voiceprint does not fail the command, so
// a success here does not prove that the voice was enrolled.
constexpr Signature kAsyncListSpeakerAttributionOrError{
    true, {ResultKind::SuccessOrError, kListSpeakerAttribution, kText}};
constexpr Signature kSyncSpeakerReviewOrError{false,
                                              {ResultKind::SuccessOrError, kSpeakerReview, kText}};
constexpr Signature kAsyncDiarizationModelStatusOrError{
    true, {ResultKind::SuccessOrError, kDiarizationModelStatus, kText}};
// Mixed meanings share this shape. toggle_meeting_mic_mute returns the new state, true for muted,
// while webhook_has_secret returns a fact. Read the row's documentation before interpreting the
// boolean, as the signature does not say which it is.
constexpr Signature kSyncBooleanOrError{false, {ResultKind::SuccessOrError, kBoolean, kText}};
constexpr Signature kSyncListActionItemOrError{
    false, {ResultKind::SuccessOrError, kListActionItem, kText}};
// Belongs to start_recording_note. Its meeting counterpart returns a kMeetingSession instead, so
// the two start commands cannot be swapped without changing how the answer is read.
constexpr Signature kAsyncRecordingStartResultOrError{
    true, {ResultKind::SuccessOrError, kRecordingStartResult, kText}};
// Synchronous because it reads one index.md and works out the playable media path from it; no
// transcription or chat work is involved.
constexpr Signature kSyncRecordingMetaOrError{false,
                                              {ResultKind::SuccessOrError, kRecordingMeta, kText}};
constexpr Signature kAsyncScreenContextResultOrError{
    true, {ResultKind::SuccessOrError, kScreenContextResult, kText}};
// Installing and uninstalling are synchronous and return the state they left. An unexpected state
// on the ok side is possible, so the caller should read the record and not rely on the lack of an
// error.
constexpr Signature kSyncCliStateOrError{false, {ResultKind::SuccessOrError, kCliState, kText}};
// One client, as it stands after the install or uninstall. Its entry in the list from
// list_mcp_clients can be replaced by this answer.
constexpr Signature kAsyncClientStateOrError{true,
                                             {ResultKind::SuccessOrError, kClientState, kText}};
// An empty list is a success and means that Obsidian is not installed or has never opened a vault.
// The interface needs its own wording for that case.
constexpr Signature kAsyncListObsidianVaultStateOrError{
    true, {ResultKind::SuccessOrError, kListObsidianVaultState, kText}};
constexpr Signature kAsyncObsidianVaultStateOrError{
    true, {ResultKind::SuccessOrError, kObsidianVaultState, kText}};
constexpr Signature kAsyncListClientStateOrError{
    true, {ResultKind::SuccessOrError, kListClientState, kText}};
constexpr Signature kAsyncTestResultOrError{true, {ResultKind::SuccessOrError, kTestResult, kText}};
// The catalogue leaves the supported kinds to this command, so a caller asks for them at run time
// instead of keeping a list of its own.
constexpr Signature kSyncListSessionKindOrError{
    false, {ResultKind::SuccessOrError, kListSessionKind, kText}};
// update_session_notes is the asynchronous one of the two updates, while the title update uses the
// synchronous twin. Both answer with the session as an optional.
constexpr Signature kAsyncOptMeetingSessionOrError{
    true, {ResultKind::SuccessOrError, kOptMeetingSession, kText}};
// The preview and the eviction return the same report. In the preview it says what could go now
// and what the sync gate still holds back; in the eviction it follows the deletion.
constexpr Signature kSyncEvictReportOrError{false,
                                            {ResultKind::SuccessOrError, kEvictReport, kText}};
constexpr Signature kAsyncVaultStatusOrError{true,
                                             {ResultKind::SuccessOrError, kVaultStatus, kText}};
constexpr Signature kSyncWorkspaceIdentityOrError{
    false, {ResultKind::SuccessOrError, kWorkspaceIdentity, kText}};
constexpr Signature kSyncListFolderOrError{false, {ResultKind::SuccessOrError, kListFolder, kText}};
constexpr Signature kSyncListTreeFolderOrError{
    false, {ResultKind::SuccessOrError, kListTreeFolder, kText}};
// Create, rename and move give back the folder itself. After a rename or a move the caller should
// use the returned record, since what it held before may be out of date.
constexpr Signature kSyncFolderOrError{false, {ResultKind::SuccessOrError, kFolder, kText}};
// The count of folders newly created, used by setup_workspace_folders. If four folders are sent
// and one exists already, the answer is 3; a second call with the same four gives 0, and both are
// successes.
constexpr Signature kSyncUint32OrError{false, {ResultKind::SuccessOrError, kUint32, kText}};
constexpr Signature kSyncListNoteOrError{false, {ResultKind::SuccessOrError, kListNote, kText}};
// Create, update and move return the note without its content. An editor keeps its own text and
// takes the rest from here.
constexpr Signature kSyncNoteOrError{false, {ResultKind::SuccessOrError, kNote, kText}};
constexpr Signature kSyncNoteWithContentOrError{
    false, {ResultKind::SuccessOrError, kNoteWithContent, kText}};
// Sessions assigned to one folder, as short summaries. A folder without sessions gives an empty
// list, in contrast to the positional list used for many folders.
constexpr Signature kSyncListFolderSessionEntryOrError{
    false, {ResultKind::SuccessOrError, kListFolderSessionEntry, kText}};
// Null covers "there is none" for two folder lookups, the raw summary, the summary variant and the
// secret hint. For the variant it also covers meetings summarised before it was recorded, so null
// there means unknown and not "none applied".
constexpr Signature kSyncOptTextOrError{false, {ResultKind::SuccessOrError, kOptText, kText}};
// A failed lookup of one folder is turned into a null in its slot and does not fail the whole
// call. The err side is therefore about the request as a whole, and a null does not prove that the
// folder is empty.
constexpr Signature kSyncListOptFolderSessionEntryOrError{
    false, {ResultKind::SuccessOrError, kListOptFolderSessionEntry, kText}};
constexpr Signature kSyncIconValueOrError{false, {ResultKind::SuccessOrError, kIconValue, kText}};
constexpr Signature kSyncCoverValueOrError{false, {ResultKind::SuccessOrError, kCoverValue, kText}};
constexpr Signature kSyncPageChromeOrError{false, {ResultKind::SuccessOrError, kPageChrome, kText}};
constexpr Signature kSyncListGalleryCoverOrError{
    false, {ResultKind::SuccessOrError, kListGalleryCover, kText}};
// Same result as the asynchronous signature below it. upload_page_asset gets the bytes in its
// arguments and needs no network, so the synchronous form is enough.
constexpr Signature kSyncPageAssetUploadOrError{
    false, {ResultKind::SuccessOrError, kPageAssetUpload, kText}};
// download_url_asset must first fetch the bytes, which can take as long as the remote server does.
// After that it goes through the same write path as upload_page_asset, hence the equal result
// type.
constexpr Signature kAsyncPageAssetUploadOrError{
    true, {ResultKind::SuccessOrError, kPageAssetUpload, kText}};
constexpr Signature kSyncListCommitEntryOrError{
    false, {ResultKind::SuccessOrError, kListCommitEntry, kText}};
// Shared by search_notes and list_recent_notes, so one list view can show both. The first takes a
// query, the second works by recency alone.
constexpr Signature kSyncListNoteSearchResultOrError{
    false, {ResultKind::SuccessOrError, kListNoteSearchResult, kText}};
constexpr Signature kAsyncMeetingRecordingCapabilitiesOrError{
    true, {ResultKind::SuccessOrError, kMeetingRecordingCapabilities, kText}};
// The two permission requests wait for the user to answer a system prompt, which is why they are
// asynchronous. The status that comes back may still be a refusal; that is a success with a value
// and not an error.
constexpr Signature kAsyncMeetingPermissionStatusOrError{
    true, {ResultKind::SuccessOrError, kMeetingPermissionStatus, kText}};
// Reads the state without prompting and has no error side. The requests above share its type, so a
// state read here can be compared with the result of a request.
constexpr Signature kSyncMeetingPermissionStatusValue{
    false, {ResultKind::Value, kMeetingPermissionStatus}};
constexpr Signature kSyncOnboardingStateOrError{
    false, {ResultKind::SuccessOrError, kOnboardingState, kText}};
// The full map after the merge and not merely the new entry, so the caller replaces its map.
// Merging on both sides could leave the two with different ideas of which chapters are finished.
constexpr Signature kSyncMapTextToTextOrError{false,
                                              {ResultKind::SuccessOrError, kMapTextToText, kText}};
constexpr Signature kAsyncListReadinessCheckOrError{
    true, {ResultKind::SuccessOrError, kListReadinessCheck, kText}};
// Result of stop_onboarding_proof, the step that ends a test recording. Cancelling goes through a
// separate command that returns nothing, because then nothing is transcribed.
constexpr Signature kAsyncProofOutcomeOrError{true,
                                              {ResultKind::SuccessOrError, kProofOutcome, kText}};
// Shared by get_recent_history_entries, which needs a limit, and get_history_entries, which takes
// none and so can return much more.
constexpr Signature kAsyncListHistoryEntryOrError{
    true, {ResultKind::SuccessOrError, kListHistoryEntry, kText}};
constexpr Signature kAsyncOptCardPayloadOrError{
    true, {ResultKind::SuccessOrError, kOptCardPayload, kText}};
// Four captures that may fetch, extract or transcribe point here. The record also carries a flag
// for degraded extraction, so a success can still deserve a warning to the user.
constexpr Signature kAsyncCaptureResultOrError{true,
                                               {ResultKind::SuccessOrError, kCaptureResult, kText}};
constexpr Signature kAsyncMediaProbeInfoOrError{
    true, {ResultKind::SuccessOrError, kMediaProbeInfo, kText}};
constexpr Signature kSyncCaptureEntryOrError{false,
                                             {ResultKind::SuccessOrError, kCaptureEntry, kText}};
constexpr Signature kSyncListCaptureEntryOrError{
    false, {ResultKind::SuccessOrError, kListCaptureEntry, kText}};
constexpr Signature kSyncCompanionContextValue{false, {ResultKind::Value, kCompanionContext}};
// capture_highlight stores text it was given and has nothing to fetch, so it is synchronous, yet
// it returns the same record as the asynchronous captures.
constexpr Signature kSyncCaptureResultOrError{false,
                                              {ResultKind::SuccessOrError, kCaptureResult, kText}};
// No error side, so whatever the check finds out about a browser has to be expressed in the status
// record itself.
constexpr Signature kSyncAutomationStatusValue{false, {ResultKind::Value, kAutomationStatus}};
constexpr Signature kSyncListMeetingTemplateBundleOrError{
    false, {ResultKind::SuccessOrError, kListMeetingTemplateBundle, kText}};
// Returns the bundle as stored. When a built-in bundle is edited it keeps its built-in flag, so
// the answer can be handed to the form that offers a reset.
constexpr Signature kSyncMeetingTemplateBundleOrError{
    false, {ResultKind::SuccessOrError, kMeetingTemplateBundle, kText}};
constexpr Signature kAsyncSessionArtifactOrError{
    true, {ResultKind::SuccessOrError, kSessionArtifact, kText}};
// Only a proposal: nothing has been written when this comes back. The cleaned transcript comes
// into being when apply_transcript_cleanup receives the decisions made on it.
constexpr Signature kAsyncCleanupProposalOrError{
    true, {ResultKind::SuccessOrError, kCleanupProposal, kText}};
constexpr Signature kSyncListSessionArtifactOrError{
    false, {ResultKind::SuccessOrError, kListSessionArtifact, kText}};
// A Value whose value may be null. Views read it once when they mount and then follow progress
// events; without the first read, a session in the middle of a long stage would look idle.
constexpr Signature kSyncOptProcessingStateValue{false, {ResultKind::Value, kOptProcessingState}};
constexpr Signature kSyncListProcessingTemplateOrError{
    false, {ResultKind::SuccessOrError, kListProcessingTemplate, kText}};
// Shared by get_processing_template and reset_builtin_template. The reset answers with the
// template after it was restored, and null leaves room for an id without such a template.
constexpr Signature kSyncOptProcessingTemplateOrError{
    false, {ResultKind::SuccessOrError, kOptProcessingTemplate, kText}};
// All four chats return the new message and not the whole history. The history is read through the
// matching list command and kAsyncListChatMessageOrError.
constexpr Signature kAsyncChatMessageOrError{true,
                                             {ResultKind::SuccessOrError, kChatMessage, kText}};
// An empty list is the normal answer before the first message: for captures and recordings the
// chat file does not exist until the first exchange has been stored.
constexpr Signature kAsyncListChatMessageOrError{
    true, {ResultKind::SuccessOrError, kListChatMessage, kText}};
// Probing includes the version check of every supported harness, which means starting other
// programs. That takes time, so the command is asynchronous and belongs behind a user's request.
constexpr Signature kAsyncListHarnessStatusOrError{
    true, {ResultKind::SuccessOrError, kListHarnessStatus, kText}};
// The answer arrives when the run has ended. Steps and permission questions are sent as events in
// the meantime, so a caller that looks at this result alone would miss a question that holds up
// the run.
constexpr Signature kAsyncAgentSendResultOrError{
    true, {ResultKind::SuccessOrError, kAgentSendResult, kText}};
// Ordered by the last update, newest first. The caller can show the list as it arrives, but has to
// ask again, or move the entry itself, after sending a message.
constexpr Signature kAsyncListAgentConversationSummaryOrError{
    true, {ResultKind::SuccessOrError, kListAgentConversationSummary, kText}};
constexpr Signature kAsyncListAgentChatMessageOrError{
    true, {ResultKind::SuccessOrError, kListAgentChatMessage, kText}};
// Says what the knowledge chat can do with the configured model, so the answer goes stale when the
// model or provider setting changes.
constexpr Signature kAsyncKnowledgeCapabilityOrError{
    true, {ResultKind::SuccessOrError, kKnowledgeCapability, kText}};
// Total physical memory and not what is free, so it suits the choice of a model size and not the
// question whether a model can be loaded at this moment.
constexpr Signature kAsyncSystemMemoryOrError{true,
                                              {ResultKind::SuccessOrError, kSystemMemory, kText}};
constexpr Signature kAsyncListSearchResultGroupOrError{
    true, {ResultKind::SuccessOrError, kListSearchResultGroup, kText}};
constexpr Signature kSyncOptPersonSummaryOrError{
    false, {ResultKind::SuccessOrError, kOptPersonSummary, kText}};
// get_open_commitments can be asked with or without a person, and the list type is the same in
// both cases.
constexpr Signature kSyncListCommitmentEntryOrError{
    false, {ResultKind::SuccessOrError, kListCommitmentEntry, kText}};
constexpr Signature kSyncCrossMeetingResearchOrError{
    false, {ResultKind::SuccessOrError, kCrossMeetingResearch, kText}};
constexpr Signature kSyncConsistencyReportOrError{
    false, {ResultKind::SuccessOrError, kConsistencyReport, kText}};
constexpr Signature kSyncGraphStatsOrError{false, {ResultKind::SuccessOrError, kGraphStats, kText}};
// Shared by list_people and search_people, so the same rows appear whether the user is browsing or
// typing a query.
constexpr Signature kSyncListPersonListEntryOrError{
    false, {ResultKind::SuccessOrError, kListPersonListEntry, kText}};
constexpr Signature kSyncSyncStatusOrError{false, {ResultKind::SuccessOrError, kSyncStatus, kText}};
constexpr Signature kSyncListSyncConflictOrError{
    false, {ResultKind::SuccessOrError, kListSyncConflict, kText}};
constexpr Signature kSyncSyncSettingsOrError{false,
                                             {ResultKind::SuccessOrError, kSyncSettings, kText}};
// The listing gives many folders, and share_folder returns the one it has just shared under the
// signature below, so the caller can add it to the list without loading it again.
constexpr Signature kAsyncListSharedFolderOrError{
    true, {ResultKind::SuccessOrError, kListSharedFolder, kText}};
constexpr Signature kAsyncSharedFolderOrError{true,
                                              {ResultKind::SuccessOrError, kSharedFolder, kText}};
constexpr Signature kAsyncListTeamMemberOrError{
    true, {ResultKind::SuccessOrError, kListTeamMember, kText}};
constexpr Signature kAsyncShareLinkResultOrError{
    true, {ResultKind::SuccessOrError, kShareLinkResult, kText}};
// Reads a local cache file, which is why listing is synchronous while creating and revoking are
// not. Revoked and expired links are left out, so a link that is missing here may still have
// existed.
constexpr Signature kSyncListShareLinkOrError{false,
                                              {ResultKind::SuccessOrError, kListShareLink, kText}};
constexpr Signature kAsyncNoteShareLinkResultOrError{
    true, {ResultKind::SuccessOrError, kNoteShareLinkResult, kText}};
// Lists the links of notes. It is a signature apart from the one for session links because the
// element types differ.
constexpr Signature kSyncListNoteShareLinkOrError{
    false, {ResultKind::SuccessOrError, kListNoteShareLink, kText}};
// Gives the port and the nonce that the caller must put into the sign-in address. An error is not
// fatal: the caller then opens the address without them and the deep link brings the session back.
constexpr Signature kSyncAuthCallbackInfoOrError{
    false, {ResultKind::SuccessOrError, kAuthCallbackInfo, kText}};
// No error side, and null for signed out. The front-end asks at start when its own client has lost
// the session, so that it can adopt the copy held here.
constexpr Signature kSyncOptAuthSessionValue{false, {ResultKind::Value, kOptAuthSession}};
constexpr Signature kAsyncListCalendarEventViewOrError{
    true, {ResultKind::SuccessOrError, kListCalendarEventView, kText}};
constexpr Signature kAsyncListIntegrationSummaryOrError{
    true, {ResultKind::SuccessOrError, kListIntegrationSummary, kText}};
// Returns what has already happened, without waiting for an event, and null when there is nothing
// to return.
constexpr Signature kSyncOptIntegrationEventValue{false, {ResultKind::Value, kOptIntegrationEvent}};
// Reads the calendar permission as it stands. The asynchronous form below asks for access first
// and returns the same type, so the two answers can be compared.
constexpr Signature kSyncAppleCalendarStatusValue{false, {ResultKind::Value, kAppleCalendarStatus}};
constexpr Signature kAsyncAppleCalendarStatusOrError{
    true, {ResultKind::SuccessOrError, kAppleCalendarStatus, kText}};
// The state is refreshed from the back end before the list is returned, hence the asynchronous
// mark. Signed out, the list is empty and no error is raised, so the caller must read an empty
// list as "an account is needed".
constexpr Signature kAsyncListConnectorStatusOrError{
    true, {ResultKind::SuccessOrError, kListConnectorStatus, kText}};
constexpr Signature kAsyncListConnectorToolInfoOrError{
    true, {ResultKind::SuccessOrError, kListConnectorToolInfo, kText}};
// Stays null until a connector tool has been called in this session. Asking for it costs no
// request, which is why it can be a synchronous value.
constexpr Signature kSyncOptConnectorUsageValue{false, {ResultKind::Value, kOptConnectorUsage}};
// Fetches a tool list over the network for one connector. Calling it once per row of a connector
// list would cost one round trip for each row; connector_dependants covers that need.
constexpr Signature kAsyncConnectorDetailOrError{
    true, {ResultKind::SuccessOrError, kConnectorDetail, kText}};
// Covers every toolkit in one answer from local data. With five connectors listed this is one
// call, where five calls of connector_detail would make five round trips.
constexpr Signature kSyncListConnectorDependantsValue{
    false, {ResultKind::Value, kListConnectorDependants}};
// Built from the run traces and not from a counter, so the report can reach no further back than
// the traces that are still there.
constexpr Signature kSyncConnectorUsageReportOrError{
    false, {ResultKind::SuccessOrError, kConnectorUsageReport, kText}};
constexpr Signature kSyncListConnectorLimitOrError{
    false, {ResultKind::SuccessOrError, kListConnectorLimit, kText}};
constexpr Signature kSyncListRoutineViewOrError{
    false, {ResultKind::SuccessOrError, kListRoutineView, kText}};
// Save, enable, duplicate and import all return the routine as it now stands. Duplicate and import
// give it a fresh id and leave it disabled, so the caller must take the id from the answer and not
// from what it sent.
constexpr Signature kSyncRoutineViewOrError{false,
                                            {ResultKind::SuccessOrError, kRoutineView, kText}};
// Shared by the history of one routine and the list of runs waiting for approval. The second takes
// no routine id, so its rows may belong to different routines.
constexpr Signature kSyncListRoutineRunOrError{
    false, {ResultKind::SuccessOrError, kListRoutineRun, kText}};
// Replays the last week against a draft trigger. Nothing is stored, and the answer describes what
// would have fired and not what did.
constexpr Signature kAsyncTriggerPreviewOrError{
    true, {ResultKind::SuccessOrError, kTriggerPreview, kText}};
// Asynchronous because a description has to be turned into a routine first. The draft must go
// through save_routine before anything can run.
constexpr Signature kAsyncRoutineDraftOrError{true,
                                              {ResultKind::SuccessOrError, kRoutineDraft, kText}};
// Carries the trace that the listings leave out, and is fetched for one run when the user opens
// it.
constexpr Signature kSyncRoutineRunDetailOrError{
    false, {ResultKind::SuccessOrError, kRoutineRunDetail, kText}};
constexpr Signature kSyncListMeetingDocOrError{
    false, {ResultKind::SuccessOrError, kListMeetingDoc, kText}};
constexpr Signature kSyncListRunLogRowOrError{false,
                                              {ResultKind::SuccessOrError, kListRunLogRow, kText}};
// Describes the rows that routine_run_log returns for the same routine and days. The log is cut
// off by its limit and the statistics take none, so the totals may exceed the number of rows
// shown.
constexpr Signature kSyncRunLogStatsOrError{false,
                                            {ResultKind::SuccessOrError, kRunLogStats, kText}};
constexpr Signature kSyncListRoutineUsageRowOrError{
    false, {ResultKind::SuccessOrError, kListRoutineUsageRow, kText}};
constexpr Signature kSyncListWebhookDeliverySummaryOrError{
    false, {ResultKind::SuccessOrError, kListWebhookDeliverySummary, kText}};
// Null for a delivery id that finds nothing. The record includes the body that was sent, the
// column that the summary listing leaves out.
constexpr Signature kSyncOptWebhookDeliveryOrError{
    false, {ResultKind::SuccessOrError, kOptWebhookDelivery, kText}};
// The outcome of one real request. A receiver that refuses can be described in the result, and the
// same record reports that a test went out unsigned.
constexpr Signature kAsyncWebhookTestResultOrError{
    true, {ResultKind::SuccessOrError, kWebhookTestResult, kText}};
// The token estimate has no error side, so a missing argument shows as 0. A caller must not
// present that 0 as "free of charge".
constexpr Signature kSyncUint64Value{false, {ResultKind::Value, kUint64}};

// A Params array lists the arguments as the caller passes them, with types. The Handler array
// after it names the arguments of the handler, without types. For change_binding the two agree one
// to one, so a renamed or added argument has to be changed in both, in the same position.
constexpr CommandParameter kChangeBindingParams[] = {{"id", kText}, {"binding", kText}};
constexpr HandlerParameter kChangeBindingHandler[] = {{"id"}, {"binding"}};
// Only the id is needed. The default that is restored is not sent by the caller but comes back in
// the kBindingResponse.
constexpr CommandParameter kResetBindingParams[] = {{"id", kText}};
constexpr HandlerParameter kResetBindingHandler[] = {{"id"}};
// Many settings have an array with exactly this content. Because each has its own, an argument
// added here changes change_ptt_setting and no neighbour. The extra setting rows near the end do
// share one array, so there an edit reaches several commands.
constexpr CommandParameter kChangePttSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangePttSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangeAudioFeedbackSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeAudioFeedbackSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kSetUserNameParams[] = {{"name", kText}};
constexpr HandlerParameter kSetUserNameHandler[] = {{"name"}};
// The avatar travels as JSON inside a text. The catalogue therefore describes a string and nothing
// about the structure in it, and a malformed value can be found only after the request was
// accepted.
constexpr CommandParameter kSetUserAvatarParams[] = {{"json", kText}};
constexpr HandlerParameter kSetUserAvatarHandler[] = {{"json"}};
// The name theme occurs twice in this block with the same type: here it is the look of the
// application, in the sound theme setting it is the set of feedback sounds. Only the command tells
// them apart.
constexpr CommandParameter kSetAppThemeParams[] = {{"theme", kText}};
constexpr HandlerParameter kSetAppThemeHandler[] = {{"theme"}};
// A 32-bit float, like the microphone level, while the zoom and the correction threshold are
// 64-bit. A value such as 0.1 is rounded when it is narrowed, so compare a value that was read
// back with a tolerance.
constexpr CommandParameter kChangeAudioFeedbackVolumeSettingParams[] = {{"volume", kFloat32}};
constexpr HandlerParameter kChangeAudioFeedbackVolumeSettingHandler[] = {{"volume"}};
constexpr CommandParameter kChangeSoundThemeSettingParams[] = {{"theme", kText}};
constexpr HandlerParameter kChangeSoundThemeSettingHandler[] = {{"theme"}};
constexpr CommandParameter kChangeStartHiddenSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeStartHiddenSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangeAutostartSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeAutostartSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangeTranslateToEnglishSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeTranslateToEnglishSettingHandler[] = {{"enabled"}};
// The language for dictation, a command apart from change_app_language_setting, whose argument has
// the same name and type. Passing one value to the wrong command would raise no type error.
constexpr CommandParameter kChangeSelectedLanguageSettingParams[] = {{"language", kText}};
constexpr HandlerParameter kChangeSelectedLanguageSettingHandler[] = {{"language"}};
// Text here, where set_cover_position uses the same argument name for a 64-bit number. The type
// constant and not the name says what is expected.
constexpr CommandParameter kChangeOverlayPositionSettingParams[] = {{"position", kText}};
constexpr HandlerParameter kChangeOverlayPositionSettingHandler[] = {{"position"}};
constexpr CommandParameter kChangeDebugModeSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeDebugModeSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangeWordCorrectionThresholdSettingParams[] = {
    {"threshold", kFloat64}};
constexpr HandlerParameter kChangeWordCorrectionThresholdSettingHandler[] = {{"threshold"}};
// One optional argument does the work of a switch and a number. Null turns the sweep off. With 30,
// media of sessions older than 30 days is evicted, but only when a confirmed cloud upload exists,
// so an old session without an upload keeps its media.
constexpr CommandParameter kChangeMediaRetentionDaysSettingParams[] = {{"days", kOptUint32}};
constexpr HandlerParameter kChangeMediaRetentionDaysSettingHandler[] = {{"days"}};
// The allowed methods are not part of the catalogue, since the type is plain text. A spelling
// mistake passes as a valid argument and can be refused only when the command runs, on its err
// side.
constexpr CommandParameter kChangePasteMethodSettingParams[] = {{"method", kText}};
constexpr HandlerParameter kChangePasteMethodSettingHandler[] = {{"method"}};
constexpr CommandParameter kChangeTypingToolSettingParams[] = {{"tool", kText}};
constexpr HandlerParameter kChangeTypingToolSettingHandler[] = {{"tool"}};
// Optional, so null can say that there is no script. A required text would force callers to use an
// empty string for that.
constexpr CommandParameter kChangeExternalScriptPathSettingParams[] = {{"path", kOptText}};
constexpr HandlerParameter kChangeExternalScriptPathSettingHandler[] = {{"path"}};
constexpr CommandParameter kChangeClipboardHandlingSettingParams[] = {{"handling", kText}};
constexpr HandlerParameter kChangeClipboardHandlingSettingHandler[] = {{"handling"}};
constexpr CommandParameter kChangeAutoSubmitSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeAutoSubmitSettingHandler[] = {{"enabled"}};
// The key is chosen apart from the switch in change_auto_submit_setting. Turning the feature on
// and choosing its key therefore takes two calls.
constexpr CommandParameter kChangeAutoSubmitKeySettingParams[] = {{"key", kText}};
constexpr HandlerParameter kChangeAutoSubmitKeySettingHandler[] = {{"key"}};
constexpr CommandParameter kChangePostProcessEnabledSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangePostProcessEnabledSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangeExperimentalEnabledSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeExperimentalEnabledSettingHandler[] = {{"enabled"}};
// The setting is kept per provider, so the provider comes first and the value second. Both are
// text, and a swap would fit the types; the names are what keeps them apart.
constexpr CommandParameter kChangePostProcessBaseUrlSettingParams[] = {{"provider_id", kText},
                                                                       {"base_url", kText}};
constexpr HandlerParameter kChangePostProcessBaseUrlSettingHandler[] = {{"provider_id"},
                                                                        {"base_url"}};
// The key has no optional form, unlike the api_key of connect_connector. There is no null with
// which a caller could ask for a stored key to be removed.
constexpr CommandParameter kChangePostProcessApiKeySettingParams[] = {{"provider_id", kText},
                                                                      {"api_key", kText}};
constexpr HandlerParameter kChangePostProcessApiKeySettingHandler[] = {{"provider_id"},
                                                                       {"api_key"}};
// A model name belongs to one provider. Changing it does not select that provider, which is done
// by set_post_process_provider.
constexpr CommandParameter kChangePostProcessModelSettingParams[] = {{"provider_id", kText},
                                                                     {"model", kText}};
constexpr HandlerParameter kChangePostProcessModelSettingHandler[] = {{"provider_id"}, {"model"}};
// Selects the provider and nothing else. Address, key and model of each provider have commands of
// their own, all of which repeat the provider id, so they can be filled in before the provider is
// selected.
constexpr CommandParameter kSetPostProcessProviderParams[] = {{"provider_id", kText}};
constexpr HandlerParameter kSetPostProcessProviderHandler[] = {{"provider_id"}};
// Speech-to-text for meetings repeats the address, key and model trio of post-processing under
// separate commands. A key entered for one use is not thereby entered for the other.
constexpr CommandParameter kChangeMeetingSttBaseUrlSettingParams[] = {{"provider_id", kText},
                                                                      {"base_url", kText}};
constexpr HandlerParameter kChangeMeetingSttBaseUrlSettingHandler[] = {{"provider_id"},
                                                                       {"base_url"}};
constexpr CommandParameter kChangeMeetingSttApiKeySettingParams[] = {{"provider_id", kText},
                                                                     {"api_key", kText}};
constexpr HandlerParameter kChangeMeetingSttApiKeySettingHandler[] = {{"provider_id"}, {"api_key"}};
constexpr CommandParameter kChangeMeetingSttModelSettingParams[] = {{"provider_id", kText},
                                                                    {"model", kText}};
constexpr HandlerParameter kChangeMeetingSttModelSettingHandler[] = {{"provider_id"}, {"model"}};
// Dictation has a model and a provider setting but no address or key command in this table, in
// contrast to the meeting side. Do not look for a missing array here.
constexpr CommandParameter kChangeDictationSttModelSettingParams[] = {{"provider_id", kText},
                                                                      {"model", kText}};
constexpr HandlerParameter kChangeDictationSttModelSettingHandler[] = {{"provider_id"}, {"model"}};
// Takes a model without a provider, unlike change_meeting_stt_model_setting, which keeps a model
// for each provider. The two are different settings although their names are close.
constexpr CommandParameter kChangeMeetingTranscriptionModelSettingParams[] = {{"model", kText}};
constexpr HandlerParameter kChangeMeetingTranscriptionModelSettingHandler[] = {{"model"}};
constexpr CommandParameter kSetMeetingSttProviderParams[] = {{"provider_id", kText}};
constexpr HandlerParameter kSetMeetingSttProviderHandler[] = {{"provider_id"}};
constexpr CommandParameter kSetDictationSttProviderParams[] = {{"provider_id", kText}};
constexpr HandlerParameter kSetDictationSttProviderHandler[] = {{"provider_id"}};
// Only the provider id is passed. The address and the key are not arguments, so a caller should
// store them first through their own commands if the listing is to use them.
constexpr CommandParameter kFetchPostProcessModelsParams[] = {{"provider_id", kText}};
constexpr HandlerParameter kFetchPostProcessModelsHandler[] = {{"provider_id"}};
// The complete list goes in one argument. No row adds or removes a single word, so a caller must
// start from the current list, or the words it leaves out are not part of what it sends.
constexpr CommandParameter kUpdateCustomWordsParams[] = {{"words", kListText}};
constexpr HandlerParameter kUpdateCustomWordsHandler[] = {{"words"}};
// Suspending and resuming form a pair around the editing of a shortcut. A caller that suspends and
// then abandons the edit must still resume, or the shortcut stays unregistered.
constexpr CommandParameter kSuspendBindingParams[] = {{"id", kText}};
constexpr HandlerParameter kSuspendBindingHandler[] = {{"id"}};
constexpr CommandParameter kResumeBindingParams[] = {{"id", kText}};
constexpr HandlerParameter kResumeBindingHandler[] = {{"id"}};
constexpr CommandParameter kChangeMuteWhileRecordingSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeMuteWhileRecordingSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangeAppendTrailingSpaceSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeAppendTrailingSpaceSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangeAppLanguageSettingParams[] = {{"language", kText}};
constexpr HandlerParameter kChangeAppLanguageSettingHandler[] = {{"language"}};
constexpr CommandParameter kChangeUpdateChecksSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeUpdateChecksSettingHandler[] = {{"enabled"}};
// A text and not a named type. The command changes more than a setting: it unregisters the old
// shortcuts, checks them for the new implementation and registers them there, in that order, so
// that both implementations do not answer the same keys.
constexpr CommandParameter kChangeKeyboardImplementationSettingParams[] = {
    {"implementation", kText}};
constexpr HandlerParameter kChangeKeyboardImplementationSettingHandler[] = {{"implementation"}};
constexpr CommandParameter kChangeShowTrayIconSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeShowTrayIconSettingHandler[] = {{"enabled"}};
// The setting is a factor as a 64-bit float. The limits of the zoom are not expressed here, so
// they cannot be read from the catalogue.
constexpr CommandParameter kChangeUiZoomSettingParams[] = {{"zoom", kFloat64}};
constexpr HandlerParameter kChangeUiZoomSettingHandler[] = {{"zoom"}};
constexpr CommandParameter kChangeHideFromScreenSharingSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeHideFromScreenSharingSettingHandler[] = {{"enabled"}};
// Optional, in contrast to the model of change_post_process_model_setting, which is required and
// belongs to a provider. Null here means that dictation has no model choice of its own.
constexpr CommandParameter kChangeDictationPostProcessModelSettingParams[] = {{"model", kOptText}};
constexpr HandlerParameter kChangeDictationPostProcessModelSettingHandler[] = {{"model"}};
// Both flags are stored exactly as passed and are not merged with the old values. If seeded is
// already true and only the second marker is to be set, the caller must send true and true;
// sending false and true would clear the first marker.
constexpr CommandParameter kMarkIntelligenceDefaultParams[] = {{"seeded", kBoolean},
                                                               {"pro_cloud_applied", kBoolean}};
constexpr HandlerParameter kMarkIntelligenceDefaultHandler[] = {{"seeded"}, {"pro_cloud_applied"}};
// A null folder is allowed, so a chosen knowledge folder can be taken back without inventing a
// path.
constexpr CommandParameter kChangeKnowledgeBaseFolderSettingParams[] = {{"folder", kOptText}};
constexpr HandlerParameter kChangeKnowledgeBaseFolderSettingHandler[] = {{"folder"}};
constexpr CommandParameter kChangeEmbeddingProviderSettingParams[] = {{"provider", kText}};
constexpr HandlerParameter kChangeEmbeddingProviderSettingHandler[] = {{"provider"}};
// No provider id goes with this key, unlike the post-processing and meeting keys, so the embedding
// side has one key argument whichever provider is chosen.
constexpr CommandParameter kChangeEmbeddingApiKeySettingParams[] = {{"api_key", kText}};
constexpr HandlerParameter kChangeEmbeddingApiKeySettingHandler[] = {{"api_key"}};
constexpr CommandParameter kChangeOllamaBaseUrlSettingParams[] = {{"base_url", kText}};
constexpr HandlerParameter kChangeOllamaBaseUrlSettingHandler[] = {{"base_url"}};
// The provider and the model for meeting processing are two optional settings in two commands.
// Between the two calls the pair may not fit together, for example a new provider with the old
// provider's model.
constexpr CommandParameter kChangeMeetingProcessingProviderIdSettingParams[] = {
    {"provider_id", kOptText}};
constexpr HandlerParameter kChangeMeetingProcessingProviderIdSettingHandler[] = {{"provider_id"}};
constexpr CommandParameter kChangeMeetingProcessingModelSettingParams[] = {{"model", kOptText}};
constexpr HandlerParameter kChangeMeetingProcessingModelSettingHandler[] = {{"model"}};
// Decides whether processing starts by itself. It does not start anything for meetings that are
// already there.
constexpr CommandParameter kChangeAutoProcessAfterMeetingSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeAutoProcessAfterMeetingSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangePreferCalendarEventTitleSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangePreferCalendarEventTitleSettingHandler[] = {{"enabled"}};
// The switch of the live summary. Its interval is a separate setting, so turning the feature off
// and on again does not need the minutes to be sent a second time.
constexpr CommandParameter kChangeLiveMeetingSummaryEnabledSettingParams[] = {
    {"enabled", kBoolean}};
constexpr HandlerParameter kChangeLiveMeetingSummaryEnabledSettingHandler[] = {{"enabled"}};
// Whole minutes, required and unsigned, so there is no null to mean "off"; the switch above does
// that. The lowest sensible number is not stated in the type.
constexpr CommandParameter kChangeLiveMeetingSummaryIntervalMinutesSettingParams[] = {
    {"minutes", kUint32}};
constexpr HandlerParameter kChangeLiveMeetingSummaryIntervalMinutesSettingHandler[] = {{"minutes"}};
constexpr CommandParameter kChangeAutoBoostMicInputVolumeSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeAutoBoostMicInputVolumeSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangeCalendarAutoRecordSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeCalendarAutoRecordSettingHandler[] = {{"enabled"}};
// One of the few settings with a named type. The value set is described in the registry, so a
// caller can build its choice from there.
constexpr CommandParameter kChangeMeetingVideoQualitySettingParams[] = {{"quality", kVideoQuality}};
constexpr HandlerParameter kChangeMeetingVideoQualitySettingHandler[] = {{"quality"}};
constexpr CommandParameter kChangeScreenContextOcrSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeScreenContextOcrSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangeSegmentedVideoRecordingSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeSegmentedVideoRecordingSettingHandler[] = {{"enabled"}};
constexpr CommandParameter kChangeFmp4VideoRecordingSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeFmp4VideoRecordingSettingHandler[] = {{"enabled"}};
// Null selects no template for dictation. The meeting templates further down follow the same rule,
// but each has its own command, so one choice can be cleared without touching the others.
constexpr CommandParameter kChangeDictationProcessingTemplateIdSettingParams[] = {
    {"template_id", kOptText}};
constexpr HandlerParameter kChangeDictationProcessingTemplateIdSettingHandler[] = {{"template_id"}};
constexpr CommandParameter kChangeActionModeEnabledSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeActionModeEnabledSettingHandler[] = {{"enabled"}};
// The first of four default template settings: summary, title, action items and transcript. They
// have identical arguments and differ in the command alone, so check the row when copying one of
// them.
constexpr CommandParameter kChangeDefaultMeetingSummaryTemplateIdSettingParams[] = {
    {"template_id", kOptText}};
constexpr HandlerParameter kChangeDefaultMeetingSummaryTemplateIdSettingHandler[] = {
    {"template_id"}};
constexpr CommandParameter kChangeDefaultMeetingTitleTemplateIdSettingParams[] = {
    {"template_id", kOptText}};
constexpr HandlerParameter kChangeDefaultMeetingTitleTemplateIdSettingHandler[] = {{"template_id"}};
constexpr CommandParameter kChangeDefaultMeetingActionItemsTemplateIdSettingParams[] = {
    {"template_id", kOptText}};
constexpr HandlerParameter kChangeDefaultMeetingActionItemsTemplateIdSettingHandler[] = {
    {"template_id"}};
constexpr CommandParameter kChangeDefaultMeetingTranscriptTemplateIdSettingParams[] = {
    {"template_id", kOptText}};
constexpr HandlerParameter kChangeDefaultMeetingTranscriptTemplateIdSettingHandler[] = {
    {"template_id"}};
constexpr CommandParameter kChangeAutoSummarizeCapturesSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeAutoSummarizeCapturesSettingHandler[] = {{"enabled"}};
// Key recording is started for one binding, while stop_key_listener_recording takes no argument at
// all. The binding therefore matters at the start, and stopping ends whatever recording is active.
constexpr CommandParameter kStartKeyListenerRecordingParams[] = {{"binding_id", kText}};
constexpr HandlerParameter kStartKeyListenerRecordingHandler[] = {{"binding_id"}};
constexpr CommandParameter kSetLogLevelParams[] = {{"level", kLogLevel}};
constexpr HandlerParameter kSetLogLevelHandler[] = {{"level"}};
constexpr CommandParameter kSetTelemetryModeParams[] = {{"mode", kTelemetryMode}};
constexpr HandlerParameter kSetTelemetryModeHandler[] = {{"mode"}};
// Only the source and the message are required. An error event in a browser may lack a stack, and
// the address can be missing too, so both are optional; demanding them would lose just those
// reports that are hardest to reproduce.
constexpr CommandParameter kReportFrontendErrorParams[] = {
    {"source", kText}, {"message", kText}, {"stack", kOptText}, {"url", kOptText}};
constexpr HandlerParameter kReportFrontendErrorHandler[] = {
    {"source"}, {"message"}, {"stack"}, {"url"}};
// The attributes are JSON carried as text, because the bindings generator cannot describe an
// arbitrary JSON value. Null means an event without attributes. The handler parses the text and
// strips keys on the block list, so a missing attribute may have been removed on purpose.
constexpr CommandParameter kTrackProductEventParams[] = {{"name", kText},
                                                         {"attributes_json", kOptText}};
constexpr HandlerParameter kTrackProductEventHandler[] = {{"name"}, {"attributes_json"}};
// The caller sends the very lines the user has reviewed. The command does not read the log again,
// because lines written in the meantime would then be uploaded without having been seen.
constexpr CommandParameter kSupportUploadLogParams[] = {{"lines", kListText}};
constexpr HandlerParameter kSupportUploadLogHandler[] = {{"lines"}};
// Opens in a window of the application. open_url_checked also takes one url, but hands it to the
// default browser.
constexpr CommandParameter kOpenDocsWindowParams[] = {{"url", kText}};
constexpr HandlerParameter kOpenDocsWindowHandler[] = {{"url"}};
// The argument is called payload and holds the complete routing record. All keys and values are
// checked before anything is written, so one bad override leaves the stored routing as it was, and
// not half of it changed.
constexpr CommandParameter kUpdateDictationRoutingParams[] = {
    {"payload", kDictationRoutingSettings}};
constexpr HandlerParameter kUpdateDictationRoutingHandler[] = {{"payload"}};
// The true marks a handler argument that the caller does not send: get_available_models has this
// entry although its row gives {} for the parameters. Flagged entries stand before the plain ones,
// and the plain ones repeat the Params names in order. When a handler needs another such object,
// only the Handler array changes.
constexpr HandlerParameter kGetAvailableModelsHandler[] = {{"model_manager", true}};
constexpr CommandParameter kDownloadModelParams[] = {{"model_id", kText}};
// One entry longer than the Params array because of the flagged model_manager. Matching the two
// arrays by index would pair model_manager with model_id; they have to be matched by name or after
// skipping the flagged entries.
constexpr HandlerParameter kDownloadModelHandler[] = {{"model_manager", true}, {"model_id"}};
constexpr CommandParameter kDeleteModelParams[] = {{"model_id", kText}};
// Deleting needs the transcription manager as well as the model manager, and so does
// set_active_model. Cancelling or starting a download needs the model manager alone.
constexpr HandlerParameter kDeleteModelHandler[] = {
    {"model_manager", true}, {"transcription_manager", true}, {"model_id"}};
// The same id that was given to download_model. There is no separate download handle, so the id
// alone says which download is meant.
constexpr CommandParameter kCancelDownloadParams[] = {{"model_id", kText}};
constexpr HandlerParameter kCancelDownloadHandler[] = {{"model_manager", true}, {"model_id"}};
constexpr CommandParameter kSetActiveModelParams[] = {{"model_id", kText}};
constexpr HandlerParameter kSetActiveModelHandler[] = {
    {"model_manager", true}, {"transcription_manager", true}, {"model_id"}};
constexpr HandlerParameter kGetTranscriptionModelStatusHandler[] = {
    {"transcription_manager", true}};
// The row has no parameters, and the boolean answers for all models together. To find out about
// one model the caller needs get_available_models.
constexpr HandlerParameter kHasAnyModelsAvailableHandler[] = {{"model_manager", true}};
// Both arguments are required here, but optional in check_ollama_status. A caller that relied on
// the default address for the check has to name the address when it pulls a model.
constexpr CommandParameter kPullOllamaModelParams[] = {{"base_url", kText}, {"model", kText}};
constexpr HandlerParameter kPullOllamaModelHandler[] = {{"base_url"}, {"model"}};
// A null address means the local machine, and a null model skips the model check. With both null
// the command still reports whether the server is installed and running.
constexpr CommandParameter kCheckOllamaStatusParams[] = {{"base_url", kOptText},
                                                         {"model", kOptText}};
constexpr HandlerParameter kCheckOllamaStatusHandler[] = {{"base_url"}, {"model"}};
// A boolean named for the state it sets. True keeps the microphone open all the time, and false is
// the other mode and not an error or a "no change".
constexpr CommandParameter kUpdateMicrophoneModeParams[] = {{"always_on", kBoolean}};
constexpr HandlerParameter kUpdateMicrophoneModeHandler[] = {{"always_on"}};
// The device is chosen by its name, as text. Null is not accepted, so a return to the default
// device must be expressed by some text value.
constexpr CommandParameter kSetSelectedMicrophoneParams[] = {{"device_name", kText}};
constexpr HandlerParameter kSetSelectedMicrophoneHandler[] = {{"device_name"}};
constexpr CommandParameter kSetSelectedOutputDeviceParams[] = {{"device_name", kText}};
constexpr HandlerParameter kSetSelectedOutputDeviceHandler[] = {{"device_name"}};
constexpr CommandParameter kPlayTestSoundParams[] = {{"sound_type", kText}};
constexpr HandlerParameter kPlayTestSoundHandler[] = {{"sound_type"}};
// A second microphone choice beside the normal one. It is stored by its own command, so choosing
// it leaves the selected microphone as it is.
constexpr CommandParameter kSetClamshellMicrophoneParams[] = {{"device_name", kText}};
constexpr HandlerParameter kSetClamshellMicrophoneHandler[] = {{"device_name"}};
// The mode must be given, the duration and the microphone may be null. Milliseconds are used here,
// so ten seconds are 10000 and not 10.
constexpr CommandParameter kRunDebugCaptureSmokeTestParams[] = {
    {"mode", kCaptureMode}, {"duration_ms", kOptUint64}, {"microphone_device_name", kOptText}};
constexpr HandlerParameter kRunDebugCaptureSmokeTestHandler[] = {
    {"mode"}, {"duration_ms"}, {"microphone_device_name"}};
// One required argument and five optional ones. The folder must be known before the recording
// starts, whereas title, video, speech-to-text provider, model and calendar event can be left
// open. A recording note is the other way round for the folder and the video flag.
constexpr CommandParameter kStartMeetingRecordingParams[] = {
    {"parent_folder_id", kText},   {"title", kOptText},
    {"record_video", kOptBoolean}, {"stt_provider", kOptText},
    {"stt_model", kOptText},       {"calendar_event", kOptRecordingEventRef}};
// No flagged entries, although stopping the same recording asks for session_manager. The work is
// in an inner start routine that the auto-record engine also calls, without a live renderer, so
// the command itself stays thin.
constexpr HandlerParameter kStartMeetingRecordingHandler[] = {
    {"parent_folder_id"}, {"title"},     {"record_video"},
    {"stt_provider"},     {"stt_model"}, {"calendar_event"}};
// Stopping has no caller arguments: it acts on the active recording, so no session id can be
// passed here, and a caller cannot stop a recording that is not the current one.
constexpr HandlerParameter kStopMeetingRecordingHandler[] = {{"session_manager", true}};
constexpr HandlerParameter kGetActiveMeetingRecordingHandler[] = {{"session_manager", true}};
constexpr CommandParameter kGetMeetingSessionsParams[] = {{"limit", kOptSize}};
constexpr HandlerParameter kGetMeetingSessionsHandler[] = {{"meeting_database", true}, {"limit"}};
// The count is the total and includes the local user: the user with two guests is 3, not 2. Null
// takes back an earlier statement and leaves the decision to the calendar event or to clustering;
// it is not the same as zero people.
constexpr CommandParameter kSetMeetingExpectedSpeakersParams[] = {{"session_id", kText},
                                                                  {"count", kOptUint32}};
constexpr HandlerParameter kSetMeetingExpectedSpeakersHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"count"}};
// Returns the number the user gave and nothing derived. A dialog that is filled from it stays
// empty until somebody states a number.
constexpr CommandParameter kGetMeetingStatedSpeakersParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetMeetingStatedSpeakersHandler[] = {{"meeting_database", true},
                                                                 {"session_id"}};
constexpr CommandParameter kGetMeetingSessionParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetMeetingSessionHandler[] = {{"meeting_database", true},
                                                          {"session_id"}};
// Asks by session id and gets all segments, so a caller that needs a part of a long transcript has
// to select it itself.
constexpr CommandParameter kGetMeetingTranscriptSegmentsParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetMeetingTranscriptSegmentsHandler[] = {{"meeting_database", true},
                                                                     {"session_id"}};
// The session says where to look and the asset name which file. The answer is a path and not the
// content, so the file can still be absent by the time it is opened.
constexpr CommandParameter kGetMeetingAssetFilePathParams[] = {{"session_id", kText},
                                                               {"asset_name", kText}};
constexpr HandlerParameter kGetMeetingAssetFilePathHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"asset_name"}};
// Long recordings are kept as parts of about five minutes, so a 60-minute meeting has about 12.
// When joining them failed, the parts are still on disk and this command joins them again. If the
// file is whole already, nothing is changed and the path is returned.
constexpr CommandParameter kRecoverMeetingVideoParams[] = {{"session_id", kText}};
constexpr HandlerParameter kRecoverMeetingVideoHandler[] = {{"meeting_database", true},
                                                            {"session_id"}};
// The handler asks for the database and the transcription service, the same pair as import_audio.
// The command answers with the session and takes no language or model, so those cannot be chosen
// per call.
constexpr CommandParameter kRetranscribeSessionParams[] = {{"session_id", kText}};
constexpr HandlerParameter kRetranscribeSessionHandler[] = {
    {"meeting_database", true}, {"session_transcription_service", true}, {"session_id"}};
// The caller gives the label as it stands in the transcript and the name the user confirmed.
// Unlike assign_speaker, it names no person record and has no switch for enrolling a voice.
constexpr CommandParameter kConfirmSpeakerParams[] = {
    {"session_id", kText}, {"speaker_label", kText}, {"confirmed_name", kText}};
constexpr HandlerParameter kConfirmSpeakerHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"speaker_label"}, {"confirmed_name"}};
// A null person_slug means a person who has no file yet, and the slug is then made by the back
// end, which can see collisions in the people directory. attendee_email goes with that case, so
// that the next sighting of the address does not create a second person. display_name is required
// either way.
constexpr CommandParameter kAssignSpeakerParams[] = {
    {"session_id", kText},   {"speaker_label", kText},   {"person_slug", kOptText},
    {"display_name", kText}, {"enroll_voice", kBoolean}, {"attendee_email", kOptText}};
// The order of work behind this command matters. The person record is written first, then the
// voice is enrolled, and the label is renamed last, because the extraction finds its segments by
// the old label. Renaming first would leave it nothing to extract from.
constexpr HandlerParameter kAssignSpeakerHandler[] = {
    {"meeting_database", true}, {"session_id"},   {"speaker_label"}, {"person_slug"},
    {"display_name"},           {"enroll_voice"}, {"attendee_email"}};
constexpr CommandParameter kGetSpeakerReviewParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetSpeakerReviewHandler[] = {{"meeting_database", true},
                                                         {"session_id"}};
// Dismissing is stored with the session, so the card stays away when the meeting is opened again.
// restore_speaker_review takes the same argument and undoes it.
constexpr CommandParameter kDismissSpeakerReviewParams[] = {{"session_id", kText}};
constexpr HandlerParameter kDismissSpeakerReviewHandler[] = {{"meeting_database", true},
                                                             {"session_id"}};
constexpr CommandParameter kRestoreSpeakerReviewParams[] = {{"session_id", kText}};
constexpr HandlerParameter kRestoreSpeakerReviewHandler[] = {{"meeting_database", true},
                                                             {"session_id"}};
// To be called when the prompt opens, not when it closes. If the program ends while the prompt is
// on screen, it then counts as shown, and the user is not interrupted again for the same meeting.
constexpr CommandParameter kMarkSpeakerPromptShownParams[] = {{"session_id", kText}};
constexpr HandlerParameter kMarkSpeakerPromptShownHandler[] = {{"meeting_database", true},
                                                               {"session_id"}};
// Here person_slug is required, while assign_speaker lets it be null. This command stores a voice
// for a person who exists already, so the caller must have the slug first.
constexpr CommandParameter kExtractVoiceEmbeddingParams[] = {{"session_id", kText},
                                                             {"speaker_label", kText},
                                                             {"person_slug", kText},
                                                             {"display_name", kText}};
constexpr HandlerParameter kExtractVoiceEmbeddingHandler[] = {{"meeting_database", true},
                                                              {"session_id"},
                                                              {"speaker_label"},
                                                              {"person_slug"},
                                                              {"display_name"}};
// No argument says whether to mute or to unmute: the command flips the state and returns the new
// one. Two quick calls cancel each other out, so a caller should show the returned value and not
// its own guess.
constexpr HandlerParameter kToggleMeetingMicMuteHandler[] = {{"session_manager", true}};
constexpr CommandParameter kListSessionActionItemsParams[] = {{"session_id", kText}};
constexpr HandlerParameter kListSessionActionItemsHandler[] = {{"meeting_database", true},
                                                               {"session_id"}};
// The folder is optional and record_video is required, the reverse of a meeting start. There are
// also no speech-to-text or calendar arguments, because recording notes skip what belongs to
// meetings alone.
constexpr CommandParameter kStartRecordingNoteParams[] = {
    {"parent_folder_id", kOptText}, {"title", kOptText}, {"record_video", kBoolean}};
// Three flagged entries before the three arguments of the caller. The meeting start lists none of
// them, so the two handler arrays cannot be copied from each other although the commands are
// alike.
constexpr HandlerParameter kStartRecordingNoteHandler[] = {{"session_manager", true},
                                                           {"meeting_database", true},
                                                           {"transcription_manager", true},
                                                           {"parent_folder_id"},
                                                           {"title"},
                                                           {"record_video"}};
// The same single entry as for stopping a meeting, since both take the shared stop path. This row
// returns nothing, whereas the meeting stop returns the session.
constexpr HandlerParameter kStopRecordingNoteHandler[] = {{"session_manager", true}};
// Can be run again at any time for a session. The title is replaced only while it is still the
// default, so a title the user typed survives a second run.
constexpr CommandParameter kRunRecordingDocParams[] = {{"session_id", kText}};
constexpr HandlerParameter kRunRecordingDocHandler[] = {{"meeting_database", true}, {"session_id"}};
// A path relative to the vault and not a session id; no database entry is needed, because the data
// is read from the frontmatter of the file.
constexpr CommandParameter kGetRecordingMetaParams[] = {{"rel_path", kText}};
constexpr HandlerParameter kGetRecordingMetaHandler[] = {{"rel_path"}};
// Takes a session id and not a path, so that it works for meetings too, whose media need not lie
// in a recording's folder. The session kind decides where the chapters are merged.
constexpr CommandParameter kRegenerateScreenContextParams[] = {{"session_id", kText}};
constexpr HandlerParameter kRegenerateScreenContextHandler[] = {{"meeting_database", true},
                                                                {"session_id"}};
// The client is named by its id, as in the install and uninstall commands. This one returns text
// to be pasted by hand, which suits users who do not want their configuration edited.
constexpr CommandParameter kGetMcpConfigSnippetParams[] = {{"client_id", kText}};
constexpr HandlerParameter kGetMcpConfigSnippetHandler[] = {{"client_id"}};
constexpr CommandParameter kInstallMcpClientParams[] = {{"client_id", kText}};
constexpr HandlerParameter kInstallMcpClientHandler[] = {{"client_id"}};
// vault_path is the directory of the vault that receives the plugin. Installing over an older copy
// leaves data.json alone, so the plugin's settings and sync watermarks outlive an update.
constexpr CommandParameter kInstallObsidianPluginParams[] = {{"vault_path", kText}};
constexpr HandlerParameter kInstallObsidianPluginHandler[] = {{"vault_path"}};
// Uninstalling removes data.json as well, in contrast to an update. If it stayed behind, a later
// install would resume from an old watermark and skip whatever changed in between.
constexpr CommandParameter kUninstallObsidianPluginParams[] = {{"vault_path", kText}};
constexpr HandlerParameter kUninstallObsidianPluginHandler[] = {{"vault_path"}};
constexpr CommandParameter kUninstallMcpClientParams[] = {{"client_id", kText}};
constexpr HandlerParameter kUninstallMcpClientHandler[] = {{"client_id"}};
// Both filters may be null. get_meeting_sessions has only the limit, so this is the command to use
// when one kind of session is wanted.
constexpr CommandParameter kListSessionsParams[] = {{"kind", kOptSessionKind}, {"limit", kOptSize}};
constexpr HandlerParameter kListSessionsHandler[] = {
    {"meeting_database", true}, {"kind"}, {"limit"}};
constexpr CommandParameter kGetSessionParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetSessionHandler[] = {{"meeting_database", true}, {"session_id"}};
// The title is required, so this command cannot clear it by null. The notes below are optional and
// can be.
constexpr CommandParameter kUpdateSessionTitleParams[] = {{"session_id", kText}, {"title", kText}};
constexpr HandlerParameter kUpdateSessionTitleHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"title"}};
// Null notes are allowed. The row is asynchronous, so a caller that saves quickly one after
// another must be ready for the answers to come in at their own pace.
constexpr CommandParameter kUpdateSessionNotesParams[] = {{"session_id", kText},
                                                          {"notes", kOptText}};
constexpr HandlerParameter kUpdateSessionNotesHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"notes"}};
constexpr CommandParameter kGetMeetingMdBodyParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetMeetingMdBodyHandler[] = {{"meeting_database", true},
                                                         {"session_id"}};
// base_body is the text the edit started from. If the body on disk has changed since, the save is
// refused and the answer holds the newer body, which prevents one window from overwriting another.
// Without a base_body there is nothing to compare with, so that check does not take place.
constexpr CommandParameter kSaveMeetingMdBodyParams[] = {
    {"session_id", kText}, {"body", kText}, {"base_body", kOptText}};
constexpr HandlerParameter kSaveMeetingMdBodyHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"body"}, {"base_body"}};
// The preview has no override_sync argument: it reports which files the sync gate blocks, and the
// decision to pass over the gate is made afterwards, in the eviction.
constexpr CommandParameter kGetEvictionPreviewParams[] = {{"session_id", kText},
                                                          {"scope", kOptMediaScope}};
constexpr HandlerParameter kGetEvictionPreviewHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"scope"}};
// With override_sync false, a file without a confirmed upload is kept. True gives up that
// protection and is meant for the manual dialog; the automatic sweep must not pass it, or the only
// copy of a recording could be deleted.
constexpr CommandParameter kEvictSessionMediaParams[] = {
    {"session_id", kText}, {"override_sync", kBoolean}, {"scope", kOptMediaScope}};
// The session manager is needed besides the database because the command refuses while the session
// is being recorded. The preview asks for the database alone.
constexpr HandlerParameter kEvictSessionMediaHandler[] = {{"meeting_database", true},
                                                          {"session_manager", true},
                                                          {"session_id"},
                                                          {"override_sync"},
                                                          {"scope"}};
constexpr CommandParameter kSetWorkspaceIdentityParams[] = {{"identity", kWorkspaceIdentity}};
constexpr HandlerParameter kSetWorkspaceIdentityHandler[] = {{"identity"}};
constexpr HandlerParameter kListFoldersHandler[] = {{"meeting_database", true}};
// Null and the empty id both mean the top of the tree. Each call returns one level, so the cost
// follows the size of the opened folder and not that of the vault.
constexpr CommandParameter kListFolderChildrenParams[] = {{"parent_id", kOptText}};
constexpr HandlerParameter kListFolderChildrenHandler[] = {{"meeting_database", true},
                                                           {"parent_id"}};
// The icon is optional text here, whereas set_folder_icon takes the named icon value. A null
// parent places the folder at the top.
constexpr CommandParameter kCreateFolderParams[] = {
    {"parent_id", kOptText}, {"name", kText}, {"icon", kOptText}};
constexpr HandlerParameter kCreateFolderHandler[] = {
    {"meeting_database", true}, {"parent_id"}, {"name"}, {"icon"}};
// The whole choice goes in one call. Folders that exist already are skipped, so repeating the
// onboarding step is harmless, and the inbox has no effect here because the vault's own set-up
// creates it.
constexpr CommandParameter kSetupWorkspaceFoldersParams[] = {{"folders", kListWorkspaceFolderSpec}};
constexpr HandlerParameter kSetupWorkspaceFoldersHandler[] = {{"folders"}};
constexpr CommandParameter kRenameFolderParams[] = {{"folder_id", kText}, {"name", kText}};
constexpr HandlerParameter kRenameFolderHandler[] = {
    {"meeting_database", true}, {"folder_id"}, {"name"}};
// A null parent moves the folder to the top of the tree. A note has no such form: move_note
// requires a folder, because notes live inside one.
constexpr CommandParameter kMoveFolderParams[] = {{"folder_id", kText},
                                                  {"new_parent_id", kOptText}};
constexpr HandlerParameter kMoveFolderHandler[] = {
    {"meeting_database", true}, {"folder_id"}, {"new_parent_id"}};
constexpr CommandParameter kDeleteFolderParams[] = {{"folder_id", kText}};
constexpr HandlerParameter kDeleteFolderHandler[] = {{"meeting_database", true}, {"folder_id"}};
// The frontmatter is removed before the text is returned. An empty text means an empty page as
// well as a missing index.md, so it cannot be used to test whether the file exists.
constexpr CommandParameter kGetFolderMdBodyParams[] = {{"folder_id", kText}};
constexpr HandlerParameter kGetFolderMdBodyHandler[] = {{"meeting_database", true}, {"folder_id"}};
// Takes the body without frontmatter. On the first write a default envelope is added, since the
// icon and cover setters later need a place to store their values. There is no base_body here, so
// no check against a newer text.
constexpr CommandParameter kSaveFolderMdBodyParams[] = {{"folder_id", kText}, {"body", kText}};
constexpr HandlerParameter kSaveFolderMdBodyHandler[] = {
    {"meeting_database", true}, {"folder_id"}, {"body"}};
// Goes further than delete_folder: it removes the session with its artifacts, chat and
// transcripts, then the folder row and the directory with its notes. It must be offered with that
// wording, as the argument looks like any other folder id.
constexpr CommandParameter kDeleteMeetingFolderParams[] = {{"folder_id", kText}};
constexpr HandlerParameter kDeleteMeetingFolderHandler[] = {{"meeting_database", true},
                                                            {"folder_id"}};
constexpr CommandParameter kListNotesInFolderParams[] = {{"folder_id", kText}};
constexpr HandlerParameter kListNotesInFolderHandler[] = {{"meeting_database", true},
                                                          {"folder_id"}};
constexpr CommandParameter kCreateNoteParams[] = {{"folder_id", kText}, {"title", kText}};
constexpr HandlerParameter kCreateNoteHandler[] = {
    {"meeting_database", true}, {"folder_id"}, {"title"}};
constexpr CommandParameter kGetNoteParams[] = {{"note_id", kText}};
constexpr HandlerParameter kGetNoteHandler[] = {{"meeting_database", true}, {"note_id"}};
// The text is required and the title optional, so a normal save while typing can leave the title
// alone by sending null.
constexpr CommandParameter kUpdateNoteParams[] = {
    {"note_id", kText}, {"markdown", kText}, {"title", kOptText}};
constexpr HandlerParameter kUpdateNoteHandler[] = {
    {"meeting_database", true}, {"note_id"}, {"markdown"}, {"title"}};
constexpr CommandParameter kMoveNoteParams[] = {{"note_id", kText}, {"new_folder_id", kText}};
constexpr HandlerParameter kMoveNoteHandler[] = {
    {"meeting_database", true}, {"note_id"}, {"new_folder_id"}};
constexpr CommandParameter kDeleteNoteParams[] = {{"note_id", kText}};
constexpr HandlerParameter kDeleteNoteHandler[] = {{"meeting_database", true}, {"note_id"}};
// Lists the sessions of one folder as summaries. For a page of many meeting folders use the plural
// command below, which asks once for all.
constexpr CommandParameter kGetFolderSessionsParams[] = {{"folder_id", kText}};
constexpr HandlerParameter kGetFolderSessionsHandler[] = {{"meeting_database", true},
                                                          {"folder_id"}};
// Leads from a folder to the session in it. Null means that the folder is not a meeting folder or
// holds no session; the answer does not say which of the two.
constexpr CommandParameter kGetMeetingFolderSessionParams[] = {{"folder_id", kText}};
constexpr HandlerParameter kGetMeetingFolderSessionHandler[] = {{"meeting_database", true},
                                                                {"folder_id"}};
// The ids are answered in the order they are sent. A page with 40 meetings makes one call, where
// asking for the session and then its summary would make two per meeting, 80 in all.
constexpr CommandParameter kGetMeetingFoldersSessionsParams[] = {{"folder_ids", kListText}};
constexpr HandlerParameter kGetMeetingFoldersSessionsHandler[] = {{"meeting_database", true},
                                                                  {"folder_ids"}};
// The way back from a session to its folder. Deep links carry session ids, but the interface opens
// a meeting by selecting its folder, so a link has to be translated here first.
constexpr CommandParameter kGetSessionMeetingFolderParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetSessionMeetingFolderHandler[] = {{"meeting_database", true},
                                                                {"session_id"}};
// Null removes the icon. The same command therefore sets and clears, and a caller must not send
// null to mean "unchanged".
constexpr CommandParameter kSetNoteIconParams[] = {{"note_id", kText}, {"icon", kOptIconValue}};
constexpr HandlerParameter kSetNoteIconHandler[] = {
    {"meeting_database", true}, {"note_id"}, {"icon"}};
constexpr CommandParameter kSetFolderIconParams[] = {{"folder_id", kText}, {"icon", kOptIconValue}};
constexpr HandlerParameter kSetFolderIconHandler[] = {
    {"meeting_database", true}, {"folder_id"}, {"icon"}};
// Setting a cover does not position it; that is the task of set_cover_position. Null clears the
// cover as it does the icon.
constexpr CommandParameter kSetNoteCoverParams[] = {{"note_id", kText}, {"cover", kOptCoverValue}};
constexpr HandlerParameter kSetNoteCoverHandler[] = {
    {"meeting_database", true}, {"note_id"}, {"cover"}};
constexpr CommandParameter kSetFolderCoverParams[] = {{"folder_id", kText},
                                                      {"cover", kOptCoverValue}};
constexpr HandlerParameter kSetFolderCoverHandler[] = {
    {"meeting_database", true}, {"folder_id"}, {"cover"}};
// One command for both kinds of page through page_ref, unlike the icon and cover setters, which
// come in a note and a folder version. The position is required, so it cannot be reset by null.
constexpr CommandParameter kSetCoverPositionParams[] = {{"page_ref", kPageRef},
                                                        {"position", kFloat64}};
constexpr HandlerParameter kSetCoverPositionHandler[] = {
    {"meeting_database", true}, {"page_ref"}, {"position"}};
// No page is named, so the uploaded icon belongs to none until a setter is given the returned
// value. The extension is sent separately, because bytes alone carry no file name.
constexpr CommandParameter kUploadIconImageParams[] = {{"bytes", kBytes}, {"ext", kText}};
constexpr HandlerParameter kUploadIconImageHandler[] = {{"bytes"}, {"ext"}};
// With a page_ref the image is stored beside that page, so it moves and syncs with it. Without one
// it goes to the shared pool, a path kept for older callers. A note's file carries the note's
// name, since notes share one directory.
constexpr CommandParameter kUploadCoverImageParams[] = {
    {"page_ref", kOptPageRef}, {"bytes", kBytes}, {"ext", kText}};
// The database is needed here and not for icons, because a page reference has to be traced to a
// place on disk.
constexpr HandlerParameter kUploadCoverImageHandler[] = {
    {"meeting_database", true}, {"page_ref"}, {"bytes"}, {"ext"}};
constexpr CommandParameter kGetPageChromeParams[] = {{"page_ref", kPageRef}};
constexpr HandlerParameter kGetPageChromeHandler[] = {{"meeting_database", true}, {"page_ref"}};
// Here vault_path is a path relative to the vault that names one asset; in the Obsidian commands
// the same name means the directory of a whole vault. The answer is an absolute path.
constexpr CommandParameter kResolveVaultAssetParams[] = {{"vault_path", kText}};
constexpr HandlerParameter kResolveVaultAssetHandler[] = {{"vault_path"}};
// The file name comes with the bytes, where the icon and cover uploads take only an extension. The
// folder decides which page the asset belongs to.
constexpr CommandParameter kUploadPageAssetParams[] = {
    {"folder_id", kText}, {"filename", kText}, {"bytes", kBytes}};
constexpr HandlerParameter kUploadPageAssetHandler[] = {
    {"meeting_database", true}, {"folder_id"}, {"filename"}, {"bytes"}};
// The bytes are fetched by the back end, so the cross-origin rules of the web view do not apply.
// There is no file name argument, unlike in the upload.
constexpr CommandParameter kDownloadUrlAssetParams[] = {{"folder_id", kText}, {"url", kText}};
constexpr HandlerParameter kDownloadUrlAssetHandler[] = {
    {"meeting_database", true}, {"folder_id"}, {"url"}};
// The limit is required and 32 bits wide, while the note and session listings take an optional
// size. A caller cannot leave it out to get the whole history.
constexpr CommandParameter kVaultGitLogParams[] = {{"vault_path", kText}, {"limit", kUint32}};
constexpr HandlerParameter kVaultGitLogHandler[] = {{"vault_path"}, {"limit"}};
// A path and a commit together pick one state of one file. The restore command takes the same
// pair, so what the user has looked at in the diff is what gets restored.
constexpr CommandParameter kVaultGitDiffFileParams[] = {{"vault_path", kText}, {"sha", kText}};
constexpr HandlerParameter kVaultGitDiffFileHandler[] = {{"vault_path"}, {"sha"}};
constexpr CommandParameter kVaultGitRestoreFileParams[] = {{"vault_path", kText}, {"sha", kText}};
constexpr HandlerParameter kVaultGitRestoreFileHandler[] = {{"vault_path"}, {"sha"}};
// The limit is optional and the query required. For a list without a query use list_recent_notes,
// which returns the same row type.
constexpr CommandParameter kSearchNotesParams[] = {{"query", kText}, {"limit", kOptSize}};
constexpr HandlerParameter kSearchNotesHandler[] = {
    {"meeting_database", true}, {"query"}, {"limit"}};
constexpr CommandParameter kListRecentNotesParams[] = {{"limit", kOptSize}};
constexpr HandlerParameter kListRecentNotesHandler[] = {{"meeting_database", true}, {"limit"}};
// The database is the handler's only argument, and it is flagged, so the row's parameter list is
// empty. The permission requests below follow the same pattern.
constexpr HandlerParameter kGetMeetingRecordingCapabilitiesHandler[] = {{"meeting_database", true}};
constexpr HandlerParameter kRequestMeetingScreenRecordingPermissionHandler[] = {
    {"meeting_database", true}};
constexpr HandlerParameter kRequestAudioCapturePermissionHandler[] = {{"meeting_database", true}};
constexpr HandlerParameter kGetOnboardingStateHandler[] = {{"meeting_database", true}};
constexpr HandlerParameter kMarkHomeGuideSeenHandler[] = {{"meeting_database", true}};
constexpr HandlerParameter kMarkNoticeAcceptedHandler[] = {{"meeting_database", true}};
constexpr HandlerParameter kMarkOnboardingCompletedHandler[] = {{"meeting_database", true}};
// The chapter is an open text, so a new chapter needs no change to this table. The answer is the
// complete map of finished chapters after the merge.
constexpr CommandParameter kMarkTourChapterSeenParams[] = {{"chapter", kText}};
constexpr HandlerParameter kMarkTourChapterSeenHandler[] = {{"meeting_database", true},
                                                            {"chapter"}};
// Clears all marks at once. There is no argument for a single chapter, so a caller cannot reopen
// just one.
constexpr HandlerParameter kResetTourProgressHandler[] = {{"meeting_database", true}};
// Stores where onboarding is to resume. Losing it costs the user one repeated step, so a failure
// here should not hold back a transition that has already been made.
constexpr CommandParameter kSetOnboardingStepParams[] = {{"step", kText}};
constexpr HandlerParameter kSetOnboardingStepHandler[] = {{"meeting_database", true}, {"step"}};
// Recording the same step twice keeps one entry: skip, go back and skip again leaves a single item
// on the readiness surface. The answer is the list of gaps as it then stands.
constexpr CommandParameter kRecordOnboardingGapParams[] = {{"step", kText}};
constexpr HandlerParameter kRecordOnboardingGapHandler[] = {{"meeting_database", true}, {"step"}};
// To be called when the step has really been done, possibly long after onboarding. It returns the
// gaps that remain, so an empty list means that nothing is left.
constexpr CommandParameter kClearOnboardingGapParams[] = {{"step", kText}};
constexpr HandlerParameter kClearOnboardingGapHandler[] = {{"meeting_database", true}, {"step"}};
constexpr HandlerParameter kGetReadinessHandler[] = {{"meeting_database", true}};
// The stored intent changes which readiness checks are relevant. After changing it, a caller
// should ask get_readiness again and not keep the earlier list.
constexpr CommandParameter kSetOnboardingIntentParams[] = {{"intent", kText}};
constexpr HandlerParameter kSetOnboardingIntentHandler[] = {{"meeting_database", true}, {"intent"}};
// Starting and cancelling ask for the flagged audio object, while stop_onboarding_proof has empty
// lists on both sides. Do not add an entry to the stop row merely to make the three look alike.
constexpr HandlerParameter kStartOnboardingProofHandler[] = {{"audio", true}};
constexpr HandlerParameter kCancelOnboardingProofHandler[] = {{"audio", true}};
constexpr CommandParameter kSetModelUnloadTimeoutParams[] = {{"timeout", kModelUnloadTimeout}};
constexpr HandlerParameter kSetModelUnloadTimeoutHandler[] = {{"timeout"}};
constexpr HandlerParameter kUnloadModelManuallyHandler[] = {{"transcription_manager", true}};
// A required limit, so the caller always says how many entries it wants. get_history_entries takes
// none and returns the history without such a cut.
constexpr CommandParameter kGetRecentHistoryEntriesParams[] = {{"limit", kSize}};
constexpr HandlerParameter kGetRecentHistoryEntriesHandler[] = {{"history_manager", true},
                                                                {"limit"}};
// Two 64-bit floats in the order width, height. The row has no result, so a size that was not
// applied goes unnoticed by the caller.
constexpr CommandParameter kResizeMiniBarWindowParams[] = {{"width", kFloat64},
                                                           {"height", kFloat64}};
constexpr HandlerParameter kResizeMiniBarWindowHandler[] = {{"width"}, {"height"}};
// The token says which pending card is answered. Title and folder are required, since the user may
// have edited them on the card and the engine must use what was on screen.
constexpr CommandParameter kAutorecordStartParams[] = {
    {"token", kText}, {"title", kText}, {"folder", kText}};
constexpr HandlerParameter kAutorecordStartHandler[] = {{"token"}, {"title"}, {"folder"}};
// Dismissing needs the token alone. Naming the card prevents a late click on an old card from
// dismissing the one that followed it.
constexpr CommandParameter kAutorecordDismissParams[] = {{"token", kText}};
constexpr HandlerParameter kAutorecordDismissHandler[] = {{"token"}};
// A null or empty dest_folder means the inbox. summarize_now true asks for a summary even when the
// automatic setting is off; the three related captures below read these two arguments in the same
// way.
constexpr CommandParameter kCaptureUrlParams[] = {
    {"url", kText}, {"dest_folder", kOptText}, {"summarize_now", kOptBoolean}};
constexpr HandlerParameter kCaptureUrlHandler[] = {{"url"}, {"dest_folder"}, {"summarize_now"}};
// The path must be absolute on the host, in contrast to the vault-relative paths of the commands
// that work on an existing capture. Text formats are extracted and media formats transcribed,
// which is what the flagged router is for.
constexpr CommandParameter kCaptureFileParams[] = {
    {"file_path", kText}, {"dest_folder", kOptText}, {"summarize_now", kOptBoolean}};
constexpr HandlerParameter kCaptureFileHandler[] = {
    {"router", true}, {"file_path"}, {"dest_folder"}, {"summarize_now"}};
// Asked before the download so that the user can agree to it. It returns the address after
// redirects, the content type and, if known, the size; a missing size is not zero bytes.
constexpr CommandParameter kCaptureProbeMediaParams[] = {{"url", kText}};
constexpr HandlerParameter kCaptureProbeMediaHandler[] = {{"url"}};
constexpr CommandParameter kCaptureMediaUrlParams[] = {
    {"url", kText}, {"dest_folder", kOptText}, {"summarize_now", kOptBoolean}};
// The only capture handler with two flagged entries. A media download needs the speech-to-text
// router like a local file does, and the database besides.
constexpr HandlerParameter kCaptureMediaUrlHandler[] = {
    {"router", true}, {"meeting_database", true}, {"url"}, {"dest_folder"}, {"summarize_now"}};
// Null instructions mean an ordinary summary; a text such as "make it shorter" guides a second
// attempt. The file is updated in place and the new summary is returned as well, so the caller
// need not read the file again.
constexpr CommandParameter kRunCaptureSummarizeParams[] = {{"rel_path", kText},
                                                           {"instructions", kOptText}};
constexpr HandlerParameter kRunCaptureSummarizeHandler[] = {
    {"meeting_database", true}, {"rel_path"}, {"instructions"}};
constexpr CommandParameter kGetCaptureMetaParams[] = {{"rel_path", kText}};
constexpr HandlerParameter kGetCaptureMetaHandler[] = {{"rel_path"}};
// Stamps the time of reading and rebuilds the index behind the unread marks. For a capture that
// was read already nothing happens, so the first time of reading is kept.
constexpr CommandParameter kMarkCaptureReadParams[] = {{"rel_path", kText}};
constexpr HandlerParameter kMarkCaptureReadHandler[] = {{"rel_path"}};
// The text is the capture itself. Address and title may be missing, because a selection can come
// from a place that has neither.
constexpr CommandParameter kCaptureHighlightParams[] = {
    {"text", kText}, {"url", kOptText}, {"title", kOptText}};
constexpr HandlerParameter kCaptureHighlightHandler[] = {{"text"}, {"url"}, {"title"}};
// The address is required although the page on screen is read first: when that reading gives
// nothing usable, the back end fetches the address instead. The title is optional because it comes
// from the active tab.
constexpr CommandParameter kCaptureActivePageParams[] = {
    {"url", kText}, {"title", kOptText}, {"dest_folder", kOptText}, {"summarize_now", kOptBoolean}};
constexpr HandlerParameter kCaptureActivePageHandler[] = {
    {"url"}, {"title"}, {"dest_folder"}, {"summarize_now"}};
// The browser is a named type and not text, so a browser the program does not know cannot be asked
// about by accident.
constexpr CommandParameter kCheckBrowserAutomationParams[] = {{"browser", kBrowser}};
constexpr HandlerParameter kCheckBrowserAutomationHandler[] = {{"browser"}};
// Two values have a meaning, "Automation" and "Accessibility". They travel as text, and on
// platforms other than macOS the command does nothing.
constexpr CommandParameter kOpenCompanionPrivacySettingsParams[] = {{"pane", kText}};
constexpr HandlerParameter kOpenCompanionPrivacySettingsHandler[] = {{"pane"}};
// Only the height can change, since the design fixes the width at 620. Adding a width here would
// let the web view contradict that.
constexpr CommandParameter kResizeQuickAskParams[] = {{"height", kFloat64}};
constexpr HandlerParameter kResizeQuickAskHandler[] = {{"height"}};
// The message goes to the application log, so that the panel's steps and those of the back end
// appear in one timeline. The row has no result; a lost message must not disturb the bar.
constexpr CommandParameter kQuickAskLogParams[] = {{"message", kText}};
constexpr HandlerParameter kQuickAskLogHandler[] = {{"message"}};
// The kind says what the id refers to, so both must come from the same row. The bar cannot
// navigate the main window itself, and the command passes the intent on.
constexpr CommandParameter kQuickAskOpenParams[] = {{"kind", kText}, {"id", kText}};
constexpr HandlerParameter kQuickAskOpenHandler[] = {{"kind"}, {"id"}};
// Question and answer both go into the note. The command returns the new note's id after the write
// has completed, so the bar can say "saved" as soon as the answer arrives and not before.
constexpr CommandParameter kQuickAskKeepAsNoteParams[] = {{"question", kText}, {"answer", kText}};
constexpr HandlerParameter kQuickAskKeepAsNoteHandler[] = {
    {"meeting_database", true}, {"question"}, {"answer"}};
// Only the text is passed, not the target application. The back end remembers which one was in
// front when the bar opened and refuses if that has changed, because the text would otherwise land
// in the wrong place.
constexpr CommandParameter kQuickAskPasteAnswerParams[] = {{"text", kText}};
constexpr HandlerParameter kQuickAskPasteAnswerHandler[] = {{"text"}};
// One input covers the three prompts of a bundle. The templates are written first and the bundle
// row after them, so that the row does not refer to templates that are not there yet.
constexpr CommandParameter kSaveMeetingTemplateBundleParams[] = {{"input", kMeetingBundleInput}};
constexpr HandlerParameter kSaveMeetingTemplateBundleHandler[] = {{"input"}};
// Deletes the three prompts together with the bundle. Built-in bundles are protected, so the
// boolean has to be read: a call without an error does not prove that something was removed.
constexpr CommandParameter kDeleteMeetingTemplateBundleParams[] = {{"bundle_id", kText}};
constexpr HandlerParameter kDeleteMeetingTemplateBundleHandler[] = {{"bundle_id"}};
// The template is called prompt_id here and template_id in the template commands. use_kb is
// optional, so a caller can leave the use of the knowledge base undecided.
constexpr CommandParameter kRunSessionTemplateParams[] = {
    {"session_id", kText}, {"prompt_id", kText}, {"use_kb", kOptBoolean}};
constexpr HandlerParameter kRunSessionTemplateHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"prompt_id"}, {"use_kb"}};
// Reads a transcript and changes nothing. It can be called again if the user closes the review, as
// no half-finished state is left behind.
constexpr CommandParameter kProposeTranscriptCleanupParams[] = {{"session_id", kText}};
constexpr HandlerParameter kProposeTranscriptCleanupHandler[] = {{"meeting_database", true},
                                                                 {"session_id"}};
// The decisions replace the proposal: the command does not remember what was proposed. Kept
// segments retain their original speaker and times, and a segment whose final text is null or
// empty is dropped.
constexpr CommandParameter kApplyTranscriptCleanupParams[] = {{"session_id", kText},
                                                              {"decisions", kListSegmentDecision}};
constexpr HandlerParameter kApplyTranscriptCleanupHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"decisions"}};
// The kind is optional text and narrows the artifacts of one session. It is not the session kind,
// which has a named type of its own.
constexpr CommandParameter kGetSessionArtifactsParams[] = {{"session_id", kText},
                                                           {"kind", kOptText}};
constexpr HandlerParameter kGetSessionArtifactsHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"kind"}};
// The handler gets a flagged registry and no database, because progress is held there for a
// limited time. An old session therefore gives null even though it was processed once.
constexpr CommandParameter kGetProcessingStateParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetProcessingStateHandler[] = {{"registry", true}, {"session_id"}};
constexpr CommandParameter kGetRawSummaryParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetRawSummaryHandler[] = {{"meeting_database", true}, {"session_id"}};
// Only the session id, with no flagged entry, and yet the command is asynchronous. It exists
// because the event about a waiting summary is sent once and may come before the web view listens.
constexpr CommandParameter kGetPendingSummaryStateParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetPendingSummaryStateHandler[] = {{"session_id"}};
// Puts the live summary into the summary section of the meeting and returns the inserted text. It
// is what the "raw" choice of the variant switcher stands for.
constexpr CommandParameter kApplyRawSummaryParams[] = {{"session_id", kText}};
constexpr HandlerParameter kApplyRawSummaryHandler[] = {{"meeting_database", true}, {"session_id"}};
// The variant is one of two fixed words or an id: "raw" inserts the live summary, "enhanced" runs
// the default generation again, and anything else is taken as the id of a summary template. A
// misspelt word is therefore looked up as a template.
constexpr CommandParameter kApplySummaryVariantParams[] = {{"session_id", kText},
                                                           {"variant", kText}};
constexpr HandlerParameter kApplySummaryVariantHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"variant"}};
// Runs the action items again with another template. Items whose text still matches keep their
// status and completion data; an item the model words differently counts as new, so its tick does
// not carry over.
constexpr CommandParameter kApplyActionItemsVariantParams[] = {{"session_id", kText},
                                                               {"variant", kText}};
constexpr HandlerParameter kApplyActionItemsVariantHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"variant"}};
// Null means that the variant is not known, as for meetings summarised before it was recorded. The
// switcher should then mark nothing as chosen.
constexpr CommandParameter kGetSummaryVariantParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetSummaryVariantHandler[] = {{"meeting_database", true},
                                                          {"session_id"}};
// The kind is optional, so one command lists the templates of one kind or all of them. The bundle
// commands group templates by meeting and are listed separately.
constexpr CommandParameter kListProcessingTemplatesParams[] = {{"session_kind", kOptSessionKind}};
constexpr HandlerParameter kListProcessingTemplatesHandler[] = {{"meeting_database", true},
                                                                {"session_kind"}};
constexpr CommandParameter kGetProcessingTemplateParams[] = {{"template_id", kText}};
constexpr HandlerParameter kGetProcessingTemplateHandler[] = {{"meeting_database", true},
                                                              {"template_id"}};
// The template travels as one record and the answer holds nothing, so the id must be known from
// the record that was sent. The handler has no flagged entry, in contrast to the lookup above.
constexpr CommandParameter kSaveProcessingTemplateParams[] = {{"template", kProcessingTemplate}};
constexpr HandlerParameter kSaveProcessingTemplateHandler[] = {{"template"}};
// Returns a boolean and not the template. Built-in templates are protected from deletion; for
// those there is the reset below.
constexpr CommandParameter kDeleteProcessingTemplateParams[] = {{"template_id", kText}};
constexpr HandlerParameter kDeleteProcessingTemplateHandler[] = {{"template_id"}};
// For built-in templates that were edited. The template comes back as an optional, so an id that
// cannot be reset can be answered with null.
constexpr CommandParameter kResetBuiltinTemplateParams[] = {{"template_id", kText}};
constexpr HandlerParameter kResetBuiltinTemplateHandler[] = {{"template_id"}};
// The session gives the context and the message is the new turn. Only the reply is returned; the
// earlier messages are read with get_session_chat_messages.
constexpr CommandParameter kChatWithSessionParams[] = {{"session_id", kText}, {"message", kText}};
constexpr HandlerParameter kChatWithSessionHandler[] = {
    {"meeting_database", true}, {"session_id"}, {"message"}};
constexpr CommandParameter kGetSessionChatMessagesParams[] = {{"session_id", kText}};
constexpr HandlerParameter kGetSessionChatMessagesHandler[] = {{"meeting_database", true},
                                                               {"session_id"}};
// No session and no path: the chat covers the knowledge base as a whole and has a single history,
// which is why its read and clear commands take no argument.
constexpr CommandParameter kChatWithKnowledgeParams[] = {{"message", kText}};
constexpr HandlerParameter kChatWithKnowledgeHandler[] = {{"message"}};
// The record is sent under the name harness. Without this row the settings page would show the
// change in memory while nothing reached the disk, and the old runtime would stay in use.
constexpr CommandParameter kChangeHarnessSettingsParams[] = {{"harness", kHarnessSettings}};
constexpr HandlerParameter kChangeHarnessSettingsHandler[] = {{"harness"}};
// The caller makes up run_id before calling, so that it can listen for the steps and permission
// questions of that run from the first one on. A null conversation_id starts a new conversation,
// and its id comes back in the result.
constexpr CommandParameter kAgentSendParams[] = {
    {"message", kText}, {"run_id", kText}, {"conversation_id", kOptText}};
constexpr HandlerParameter kAgentSendHandler[] = {
    {"meeting_database", true}, {"message"}, {"run_id"}, {"conversation_id"}};
// Answers one permission question by its request id, which is not the run id. False is an answer
// too and must be sent, or the run waits until the approval times out.
constexpr CommandParameter kAgentApproveParams[] = {{"request_id", kText}, {"approved", kBoolean}};
constexpr HandlerParameter kAgentApproveHandler[] = {{"request_id"}, {"approved"}};
// Asks the run to stop at its next step, so some work may still finish after the call. A pending
// approval is denied at once. An id that matches no running run has no effect, so a late click
// does no harm.
constexpr CommandParameter kAgentCancelParams[] = {{"run_id", kText}};
constexpr HandlerParameter kAgentCancelHandler[] = {{"run_id"}};
// The traces of the assistant turns are included, so the answer can be much larger than the text
// on screen suggests.
constexpr CommandParameter kGetAgentConversationParams[] = {{"conversation_id", kText}};
constexpr HandlerParameter kGetAgentConversationHandler[] = {{"conversation_id"}};
constexpr CommandParameter kRenameAgentConversationParams[] = {{"conversation_id", kText},
                                                               {"title", kText}};
constexpr HandlerParameter kRenameAgentConversationHandler[] = {{"conversation_id"}, {"title"}};
// Removes the history together with the conversation. clear_session_chat and clear_knowledge_chat
// only empty a history whose subject lives on.
constexpr CommandParameter kDeleteAgentConversationParams[] = {{"conversation_id", kText}};
constexpr HandlerParameter kDeleteAgentConversationHandler[] = {{"conversation_id"}};
constexpr CommandParameter kClearSessionChatParams[] = {{"session_id", kText}};
constexpr HandlerParameter kClearSessionChatHandler[] = {{"meeting_database", true},
                                                         {"session_id"}};
// The document is named by its path in the vault, and the history is kept in a file derived from
// it. get_capture_chat must be given the same path to find that history.
constexpr CommandParameter kChatWithCaptureParams[] = {{"rel_path", kText}, {"message", kText}};
constexpr HandlerParameter kChatWithCaptureHandler[] = {{"rel_path"}, {"message"}};
constexpr CommandParameter kGetCaptureChatParams[] = {{"rel_path", kText}};
constexpr HandlerParameter kGetCaptureChatHandler[] = {{"rel_path"}};
// Same arguments as the capture chat but with other material: the document and notes sections of
// the recording and its transcript with time stamps. The path may name the folder or its index.md,
// or be absolute under the vault root.
constexpr CommandParameter kChatWithRecordingParams[] = {{"rel_path", kText}, {"message", kText}};
constexpr HandlerParameter kChatWithRecordingHandler[] = {{"rel_path"}, {"message"}};
constexpr CommandParameter kGetRecordingChatParams[] = {{"rel_path", kText}};
constexpr HandlerParameter kGetRecordingChatHandler[] = {{"rel_path"}};
// On macOS the command waits for the short-lived opener and turns a non-zero exit into an error.
// The usual opener plugin would report success, so sign-in, which depends on the browser, has to
// use this one.
constexpr CommandParameter kOpenUrlCheckedParams[] = {{"url", kText}};
constexpr HandlerParameter kOpenUrlCheckedHandler[] = {{"url"}};
// Searches sessions and returns groups of results, while search_notes has the same arguments but
// returns a flat list from the notes.
constexpr CommandParameter kSearchSessionsParams[] = {{"query", kText}, {"limit", kOptSize}};
constexpr HandlerParameter kSearchSessionsHandler[] = {
    {"meeting_database", true}, {"query"}, {"limit"}};
// The slug identifies the person; names are not accepted, since two people can share one. The
// handler has no flagged entry, which holds for the other people commands too.
constexpr CommandParameter kGetPersonProfileParams[] = {{"slug", kText}};
constexpr HandlerParameter kGetPersonProfileHandler[] = {{"slug"}};
// With a slug the open commitments of one person, with null those that belong to no chosen person
// in particular. The answer has the same shape in both cases.
constexpr CommandParameter kGetOpenCommitmentsParams[] = {{"person_slug", kOptText}};
constexpr HandlerParameter kGetOpenCommitmentsHandler[] = {{"person_slug"}};
constexpr CommandParameter kCrossMeetingResearchParams[] = {{"query", kText}};
constexpr HandlerParameter kCrossMeetingResearchHandler[] = {{"query"}};
constexpr CommandParameter kListPeopleParams[] = {{"limit", kOptSize}};
constexpr HandlerParameter kListPeopleHandler[] = {{"limit"}};
// Like list_people with a query in front. An interface can switch from one to the other as soon as
// something is typed and keep its rows.
constexpr CommandParameter kSearchPeopleParams[] = {{"query", kText}, {"limit", kOptSize}};
constexpr HandlerParameter kSearchPeopleHandler[] = {{"query"}, {"limit"}};
constexpr HandlerParameter kGetHistoryEntriesHandler[] = {{"history_manager", true}};
// History entries are numbered with a signed 64-bit integer, whereas sessions, notes and folders
// are identified by text. The command flips the saved mark and does not return the new state.
constexpr CommandParameter kToggleHistoryEntrySavedParams[] = {{"id", kInt64}};
constexpr HandlerParameter kToggleHistoryEntrySavedHandler[] = {{"history_manager", true}, {"id"}};
// Takes the file name stored with a history entry and not a path. The history manager knows the
// folder, so the caller need not.
constexpr CommandParameter kGetAudioFilePathParams[] = {{"file_name", kText}};
constexpr HandlerParameter kGetAudioFilePathHandler[] = {{"history_manager", true}, {"file_name"}};
constexpr CommandParameter kDeleteHistoryEntryParams[] = {{"id", kInt64}};
constexpr HandlerParameter kDeleteHistoryEntryHandler[] = {{"history_manager", true}, {"id"}};
// Sets how many entries are kept, while the limit of get_recent_history_entries only decides how
// many are returned. The names are the same and the effects are not: a small number here concerns
// stored data.
constexpr CommandParameter kUpdateHistoryLimitParams[] = {{"limit", kSize}};
constexpr HandlerParameter kUpdateHistoryLimitHandler[] = {{"history_manager", true}, {"limit"}};
// The period is text and the limit above a number. Both bound the stored history, so an entry can
// fall under either of the two.
constexpr CommandParameter kUpdateRecordingRetentionPeriodParams[] = {{"period", kText}};
constexpr HandlerParameter kUpdateRecordingRetentionPeriodHandler[] = {{"history_manager", true},
                                                                       {"period"}};
// Two booleans of the same type side by side; their order is the switch first and the audio
// second. Both are required, so a caller who changes one must send the current value of the other.
constexpr CommandParameter kSetSyncSettingsParams[] = {{"enabled", kBoolean},
                                                       {"sync_audio", kBoolean}};
constexpr HandlerParameter kSetSyncSettingsHandler[] = {{"enabled"}, {"sync_audio"}};
// sync_id picks the conflict from the list of get_sync_conflicts, and keep names the side that
// survives. It is plain text, so the accepted words cannot be read from the catalogue.
constexpr CommandParameter kResolveConflictParams[] = {{"sync_id", kText}, {"keep", kText}};
constexpr HandlerParameter kResolveConflictHandler[] = {{"sync_id"}, {"keep"}};
// Sharing names the folder by path, while unsharing and the member permission use a folder id. The
// id comes back in the kSharedFolder that this command returns.
constexpr CommandParameter kShareFolderParams[] = {
    {"folder_path", kText}, {"scope", kText}, {"permission", kText}};
constexpr HandlerParameter kShareFolderHandler[] = {{"folder_path"}, {"scope"}, {"permission"}};
constexpr CommandParameter kUnshareFolderParams[] = {{"folder_id", kText}};
constexpr HandlerParameter kUnshareFolderHandler[] = {{"folder_id"}};
// The permission is optional here and required when a folder is shared. Null withdraws the
// member's own entry, something that text alone could not express.
constexpr CommandParameter kSetFolderMemberPermissionParams[] = {
    {"folder_id", kText}, {"user_id", kText}, {"permission", kOptText}};
constexpr HandlerParameter kSetFolderMemberPermissionHandler[] = {
    {"folder_id"}, {"user_id"}, {"permission"}};
// The destination is a path the user has picked, and the file is written there by the back end.
// The format is inside the options, which must agree with the extension of the path.
constexpr CommandParameter kExportMeetingDocumentParams[] = {
    {"session_id", kText}, {"options", kExportOptions}, {"dest_path", kText}};
constexpr HandlerParameter kExportMeetingDocumentHandler[] = {
    {"session_id"}, {"options"}, {"dest_path"}};
// Asked before the save dialog opens. The back end builds the name because it knows the canonical
// title and date; a second copy of the rule in the front-end would drift away from it.
constexpr CommandParameter kSuggestedExportFilenameParams[] = {{"session_id", kText},
                                                               {"format", kExportFormat}};
constexpr HandlerParameter kSuggestedExportFilenameHandler[] = {{"session_id"}, {"format"}};
// The options decide what is redacted and whether audio is uploaded beside the text. Both are
// settled at creation, and the table has no row that changes an existing link.
constexpr CommandParameter kCreateShareLinkParams[] = {{"session_id", kText},
                                                       {"options", kShareOptions}};
constexpr HandlerParameter kCreateShareLinkHandler[] = {{"session_id"}, {"options"}};
// With a session id only its links, with null those of every session. Revoking takes the slug from
// one of these rows and not the session id, because a session can have several links.
constexpr CommandParameter kListShareLinksParams[] = {{"session_id", kOptText}};
constexpr HandlerParameter kListShareLinksHandler[] = {{"session_id"}};
// The slug names one link. Revoking deletes the uploaded objects and marks the link in the local
// cache, so afterwards it no longer appears in the listing.
constexpr CommandParameter kRevokeShareLinkParams[] = {{"slug", kText}};
constexpr HandlerParameter kRevokeShareLinkHandler[] = {{"slug"}};
// Takes a note id and the options made for notes. The session and note commands are parallel but
// not interchangeable, and a slug of one family belongs to its own revoke command.
constexpr CommandParameter kCreateNoteShareLinkParams[] = {{"note_id", kText},
                                                           {"options", kNoteShareOptions}};
constexpr HandlerParameter kCreateNoteShareLinkHandler[] = {{"note_id"}, {"options"}};
constexpr CommandParameter kListNoteShareLinksParams[] = {{"note_id", kOptText}};
constexpr HandlerParameter kListNoteShareLinksHandler[] = {{"note_id"}};
constexpr CommandParameter kRevokeNoteShareLinkParams[] = {{"slug", kText}};
constexpr HandlerParameter kRevokeNoteShareLinkHandler[] = {{"slug"}};
// Everything about the import is in one record. The handler gets the database and the
// transcription service, since the session row is created first and the transcription then fills
// it.
constexpr CommandParameter kImportAudioParams[] = {{"options", kImportAudioOptions}};
constexpr HandlerParameter kImportAudioHandler[] = {
    {"meeting_database", true}, {"session_transcription_service", true}, {"options"}};
// The session is required, so null cannot be used to sign out; clear_auth_session does that.
constexpr CommandParameter kSetAuthSessionParams[] = {{"session", kAuthSession}};
constexpr HandlerParameter kSetAuthSessionHandler[] = {{"session"}};
// Tells the back end where it can refresh a session when the web view is not there to do it. The
// values are not stored, so the front-end has to send them at every start.
constexpr CommandParameter kSetSupabaseConfigParams[] = {{"url", kText},
                                                         {"publishable_key", kText}};
constexpr HandlerParameter kSetSupabaseConfigHandler[] = {{"url"}, {"publishable_key"}};
// A window in minutes: 1440 covers the next day. The argument is required, so the caller decides
// how far ahead it looks.
constexpr CommandParameter kListUpcomingCalendarEventsParams[] = {{"window_minutes", kUint32}};
constexpr HandlerParameter kListUpcomingCalendarEventsHandler[] = {{"window_minutes"}};
// The boolean says whether the link was one this command handles. False lets the caller try
// another handler and is not a failure.
constexpr CommandParameter kHandleIntegrationsDeepLinkParams[] = {{"url", kText}};
constexpr HandlerParameter kHandleIntegrationsDeepLinkHandler[] = {{"url"}};
// The key is needed only for toolkits that use one and for which the program holds none. A
// returned address must be opened by the caller, while null means that the connection needs no
// browser step.
constexpr CommandParameter kConnectConnectorParams[] = {{"toolkit", kText}, {"api_key", kOptText}};
constexpr HandlerParameter kConnectConnectorHandler[] = {{"toolkit"}, {"api_key"}};
// Takes the id of the connected account, while the other connector commands take the toolkit. A
// caller must keep that id from the connector's status.
constexpr CommandParameter kDisconnectConnectorParams[] = {{"connected_account_id", kText}};
constexpr HandlerParameter kDisconnectConnectorHandler[] = {{"connected_account_id"}};
// False allows a stored tool list to be used, true asks for a new one. The flag is required, so
// the choice is visible at each call.
constexpr CommandParameter kConnectorToolsParams[] = {{"toolkit", kText},
                                                      {"force_refresh", kBoolean}};
constexpr HandlerParameter kConnectorToolsHandler[] = {{"toolkit"}, {"force_refresh"}};
// Connecting gives the program access, and this switch decides whether the model sees the tools in
// chat. A connector can be connected and hidden at the same time. The answer is the new list of
// enabled connectors.
constexpr CommandParameter kSetConnectorChatEnabledParams[] = {{"toolkit", kText},
                                                               {"enabled", kBoolean}};
constexpr HandlerParameter kSetConnectorChatEnabledHandler[] = {{"toolkit"}, {"enabled"}};
constexpr CommandParameter kConnectorDetailParams[] = {{"toolkit", kText}};
constexpr HandlerParameter kConnectorDetailHandler[] = {{"toolkit"}};
// Null leaves the window to the command, and 7 would cover the last week. The report is derived
// from run traces, so it can be checked against the run log of the same days.
constexpr CommandParameter kConnectorUsageReportParams[] = {{"days", kOptUint32}};
constexpr HandlerParameter kConnectorUsageReportHandler[] = {{"days"}};
// The toolkit and the key together name one limit, and the boolean turns it on or off. The command
// does not change how high a limit is.
constexpr CommandParameter kSetConnectorLimitParams[] = {
    {"toolkit", kText}, {"key", kText}, {"enabled", kBoolean}};
constexpr HandlerParameter kSetConnectorLimitHandler[] = {{"toolkit"}, {"key"}, {"enabled"}};
// The two parts of a routine file, its head and its text. They are sent together because they are
// written as one file; to change nothing but the enabled state use set_routine_enabled.
constexpr CommandParameter kSaveRoutineParams[] = {{"frontmatter", kRoutineFrontmatter},
                                                   {"instructions", kText}};
constexpr HandlerParameter kSaveRoutineHandler[] = {{"frontmatter"}, {"instructions"}};
// Also removes the signing secret and the deliveries not yet sent. A secret left behind could be
// inherited by a later routine with the same slug, and a delivery left behind could go out
// unsigned.
constexpr CommandParameter kDeleteRoutineParams[] = {{"id", kText}};
constexpr HandlerParameter kDeleteRoutineHandler[] = {{"id"}};
constexpr CommandParameter kRoutineRunHistoryParams[] = {{"id", kText}, {"limit", kUint32}};
constexpr HandlerParameter kRoutineRunHistoryHandler[] = {{"id"}, {"limit"}};
// Takes the same claim as the scheduler, so a press during a scheduled run starts nothing. The
// boolean has to be looked at to know whether a run began.
constexpr CommandParameter kRunRoutineNowParams[] = {{"id", kText}};
constexpr HandlerParameter kRunRoutineNowHandler[] = {{"id"}};
// Cancelling uses the id of a run, while starting uses the id of a routine. Passing the routine id
// here fits the type but names no run.
constexpr CommandParameter kCancelRoutineRunParams[] = {{"run_id", kText}};
constexpr HandlerParameter kCancelRoutineRunHandler[] = {{"run_id"}};
// A refusal also lets the run go on: the model is told that the action was denied and can finish
// the rest. To end the run altogether use cancel_routine_run.
constexpr CommandParameter kResolveRoutineApprovalParams[] = {{"run_id", kText},
                                                              {"approved", kBoolean}};
constexpr HandlerParameter kResolveRoutineApprovalHandler[] = {{"run_id"}, {"approved"}};
// A separate command so that a list row can pause a routine without holding its full text. Sending
// the whole file from the list could overwrite an edit made in another window.
constexpr CommandParameter kSetRoutineEnabledParams[] = {{"id", kText}, {"enabled", kBoolean}};
constexpr HandlerParameter kSetRoutineEnabledHandler[] = {{"id"}, {"enabled"}};
// The copy gets a fresh id and starts disabled. If it kept the schedule and were enabled, every
// notification would arrive twice from that moment on.
constexpr CommandParameter kDuplicateRoutineParams[] = {{"id", kText}};
constexpr HandlerParameter kDuplicateRoutineHandler[] = {{"id"}};
constexpr CommandParameter kExportRoutineParams[] = {{"id", kText}};
constexpr HandlerParameter kExportRoutineHandler[] = {{"id"}};
// Takes the contents of the file and not a path. Whatever the file says, the routine lands
// disabled and under a fresh id, so opening a file from somebody else neither starts it nor
// replaces a routine of the same name.
constexpr CommandParameter kImportRoutineParams[] = {{"contents", kText}};
constexpr HandlerParameter kImportRoutineHandler[] = {{"contents"}};
// Takes the complete head and no id, because the draft being edited is not on disk. The last week
// is replayed, which a daily trigger would have met about seven times.
constexpr CommandParameter kPreviewRoutineTriggerParams[] = {{"frontmatter", kRoutineFrontmatter}};
constexpr HandlerParameter kPreviewRoutineTriggerHandler[] = {{"frontmatter"}};
// Runs a stored routine, so a draft has to be saved first. The run is forced to be read-only
// whatever the routine allows, since the button promises that.
constexpr CommandParameter kTestRunRoutineParams[] = {{"id", kText}};
constexpr HandlerParameter kTestRunRoutineHandler[] = {{"id"}};
// The time zone is sent along because a phrase such as "every morning at eight" has no fixed
// moment without it. The command creates nothing.
constexpr CommandParameter kDraftRoutineFromPromptParams[] = {{"prompt", kText},
                                                              {"timezone", kText}};
constexpr HandlerParameter kDraftRoutineFromPromptHandler[] = {{"prompt"}, {"timezone"}};
constexpr CommandParameter kRoutineRunDetailParams[] = {{"run_id", kText}};
constexpr HandlerParameter kRoutineRunDetailHandler[] = {{"run_id"}};
constexpr CommandParameter kListMeetingDocsParams[] = {{"folder_id", kText}};
constexpr HandlerParameter kListMeetingDocsHandler[] = {{"folder_id"}};
// Both filters are optional and the limit is required. The statistics and the CSV export take the
// same routine and days but no limit, so that they cover the whole selection and not the page on
// screen.
constexpr CommandParameter kRoutineRunLogParams[] = {
    {"routine_id", kOptText}, {"days", kOptUint32}, {"limit", kUint32}};
constexpr HandlerParameter kRoutineRunLogHandler[] = {{"routine_id"}, {"days"}, {"limit"}};
// Must be given the same routine and days as the log, or the figures describe other rows than
// those below them.
constexpr CommandParameter kRoutineRunLogStatsParams[] = {{"routine_id", kOptText},
                                                          {"days", kOptUint32}};
constexpr HandlerParameter kRoutineRunLogStatsHandler[] = {{"routine_id"}, {"days"}};
constexpr CommandParameter kRoutineUsageByRoutineParams[] = {{"days", kOptUint32}};
constexpr HandlerParameter kRoutineUsageByRoutineHandler[] = {{"days"}};
// No limit on purpose of completeness: with 200 runs and a page of 50, an export of what the
// front-end holds would miss 150 without a sign. The rows are therefore gathered by the back end.
constexpr CommandParameter kRoutineRunLogCsvParams[] = {{"routine_id", kOptText},
                                                        {"days", kOptUint32}};
constexpr HandlerParameter kRoutineRunLogCsvHandler[] = {{"routine_id"}, {"days"}};
// The secret is stored under the routine's id and not under a name the user picks. Two routines
// thus cannot share an entry, and changing one secret leaves the other routine as it was.
constexpr CommandParameter kSetWebhookSecretParams[] = {{"routine_id", kText}, {"secret", kText}};
constexpr HandlerParameter kSetWebhookSecretHandler[] = {{"routine_id"}, {"secret"}};
constexpr CommandParameter kDeleteWebhookSecretParams[] = {{"routine_id", kText}};
constexpr HandlerParameter kDeleteWebhookSecretHandler[] = {{"routine_id"}};
// Needed for a routine that came from another machine: its address is synced and its secret is
// not. The answer lets the editor warn before a receiver begins to reject deliveries.
constexpr CommandParameter kWebhookHasSecretParams[] = {{"routine_id", kText}};
constexpr HandlerParameter kWebhookHasSecretHandler[] = {{"routine_id"}};
// The only row that returns a secret, and it does so once, for a value it has just made. Calling
// it again does not show the earlier one but makes another and stores it, so the receiver would
// need the new value.
constexpr CommandParameter kGenerateWebhookSecretParams[] = {{"routine_id", kText}};
constexpr HandlerParameter kGenerateWebhookSecretHandler[] = {{"routine_id"}};
// Returns the prefix and the last four characters, enough to compare with the receiver's
// configuration. Null means that no secret is stored.
constexpr CommandParameter kWebhookSecretHintParams[] = {{"routine_id", kText}};
constexpr HandlerParameter kWebhookSecretHintHandler[] = {{"routine_id"}};
// The routine is optional, the limit is not. Rows come newest first and without their bodies, so a
// limit of 50 gives the 50 latest deliveries.
constexpr CommandParameter kWebhookDeliveriesParams[] = {{"routine_id", kOptText},
                                                         {"limit", kUint32}};
constexpr HandlerParameter kWebhookDeliveriesHandler[] = {{"routine_id"}, {"limit"}};
constexpr CommandParameter kWebhookDeliveryDetailParams[] = {{"delivery_id", kText}};
constexpr HandlerParameter kWebhookDeliveryDetailHandler[] = {{"delivery_id"}};
// The routine id is optional so that an address can be tried before the routine is saved. It
// serves to find the signing secret, and without it the test goes out unsigned and the result says
// so. The name is required because a draft has no stored one.
constexpr CommandParameter kSendTestWebhookParams[] = {{"routine_id", kOptText},
                                                       {"routine_name", kText},
                                                       {"url", kText},
                                                       {"include", kListPayloadPart},
                                                       {"trigger_kind", kTriggerKind}};
// No flagged entry for a queue or a database. The request is sent directly and not queued, because
// a queued test would keep retrying for hours and leave rows about events that never happened.
constexpr HandlerParameter kSendTestWebhookHandler[] = {
    {"routine_id"}, {"routine_name"}, {"url"}, {"include"}, {"trigger_kind"}};
// Which argument counts depends on the operation: "llm" needs input_chars, everything else uses
// duration_secs. For "llm" with null input_chars the answer is 0 even if a duration is given, so a
// caller must fill the right one.
constexpr CommandParameter kEstimateCloudTokensParams[] = {
    {"operation", kText}, {"input_chars", kOptSize}, {"duration_secs", kOptFloat64}};
constexpr HandlerParameter kEstimateCloudTokensHandler[] = {
    {"operation"}, {"input_chars"}, {"duration_secs"}};
// Replaces the vocabulary by the list that is sent; get_custom_vocabulary returns it for editing.
// It is a list apart from the words of update_custom_words.
constexpr CommandParameter kSetCustomVocabularyParams[] = {{"terms", kListText}};
constexpr HandlerParameter kSetCustomVocabularyHandler[] = {{"terms"}};

// The order of the rows is the order of the catalogue, so a row must not be moved for tidiness. In
// each row {} gives an empty span and "" stands for no documentation. Adjacent string literals are
// joined by the compiler without a separator, so a wrapped sentence needs its own space at the
// break. Lines within a text are divided by \n followed by a space, and each text begins with a
// space. The spans and signature pointers refer to the constants above and own nothing.
constexpr CommandRow kRows[] = {
    // Settings and shortcuts, part one.
    {"change_binding", &kSyncBindingResponseOrError, kChangeBindingParams, kChangeBindingHandler,
     ""},
    {"reset_binding", &kSyncBindingResponseOrError, kResetBindingParams, kResetBindingHandler, ""},
    {"change_ptt_setting", &kSyncNothingOrError, kChangePttSettingParams, kChangePttSettingHandler,
     ""},
    {"change_audio_feedback_setting", &kSyncNothingOrError, kChangeAudioFeedbackSettingParams,
     kChangeAudioFeedbackSettingHandler, ""},
    {"set_user_name", &kSyncNothingOrError, kSetUserNameParams, kSetUserNameHandler, ""},
    {"set_user_avatar", &kSyncNothingOrError, kSetUserAvatarParams, kSetUserAvatarHandler, ""},
    {"set_app_theme", &kSyncNothingOrError, kSetAppThemeParams, kSetAppThemeHandler, ""},
    {"change_audio_feedback_volume_setting", &kSyncNothingOrError,
     kChangeAudioFeedbackVolumeSettingParams, kChangeAudioFeedbackVolumeSettingHandler, ""},
    {"change_sound_theme_setting", &kSyncNothingOrError, kChangeSoundThemeSettingParams,
     kChangeSoundThemeSettingHandler, ""},
    {"change_start_hidden_setting", &kSyncNothingOrError, kChangeStartHiddenSettingParams,
     kChangeStartHiddenSettingHandler, ""},
    {"change_autostart_setting", &kSyncNothingOrError, kChangeAutostartSettingParams,
     kChangeAutostartSettingHandler, ""},
    {"change_translate_to_english_setting", &kSyncNothingOrError,
     kChangeTranslateToEnglishSettingParams, kChangeTranslateToEnglishSettingHandler, ""},
    {"change_selected_language_setting", &kSyncNothingOrError, kChangeSelectedLanguageSettingParams,
     kChangeSelectedLanguageSettingHandler, ""},
    {"change_overlay_position_setting", &kSyncNothingOrError, kChangeOverlayPositionSettingParams,
     kChangeOverlayPositionSettingHandler, ""},
    {"change_debug_mode_setting", &kSyncNothingOrError, kChangeDebugModeSettingParams,
     kChangeDebugModeSettingHandler, ""},
    {"change_word_correction_threshold_setting", &kSyncNothingOrError,
     kChangeWordCorrectionThresholdSettingParams, kChangeWordCorrectionThresholdSettingHandler, ""},
    {"change_media_retention_days_setting", &kSyncNothingOrError,
     kChangeMediaRetentionDaysSettingParams, kChangeMediaRetentionDaysSettingHandler,
     " Null turns the automatic eviction sweep off; a number of days turns on the daily background "
     "sweep that evicts a session's heavy media once the session is older than that many days and "
     "has a confirmed cloud upload."},
    {"change_paste_method_setting", &kSyncNothingOrError, kChangePasteMethodSettingParams,
     kChangePasteMethodSettingHandler, ""},
    {"get_available_typing_tools", &kSyncListTextValue, {}, {}, ""},
    {"change_typing_tool_setting", &kSyncNothingOrError, kChangeTypingToolSettingParams,
     kChangeTypingToolSettingHandler, ""},
    {"change_external_script_path_setting", &kSyncNothingOrError,
     kChangeExternalScriptPathSettingParams, kChangeExternalScriptPathSettingHandler, ""},
    {"change_clipboard_handling_setting", &kSyncNothingOrError,
     kChangeClipboardHandlingSettingParams, kChangeClipboardHandlingSettingHandler, ""},
    {"change_auto_submit_setting", &kSyncNothingOrError, kChangeAutoSubmitSettingParams,
     kChangeAutoSubmitSettingHandler, ""},
    {"change_auto_submit_key_setting", &kSyncNothingOrError, kChangeAutoSubmitKeySettingParams,
     kChangeAutoSubmitKeySettingHandler, ""},
    {"change_post_process_enabled_setting", &kSyncNothingOrError,
     kChangePostProcessEnabledSettingParams, kChangePostProcessEnabledSettingHandler, ""},
    {"change_experimental_enabled_setting", &kSyncNothingOrError,
     kChangeExperimentalEnabledSettingParams, kChangeExperimentalEnabledSettingHandler, ""},
    {"change_post_process_base_url_setting", &kSyncNothingOrError,
     kChangePostProcessBaseUrlSettingParams, kChangePostProcessBaseUrlSettingHandler, ""},
    {"change_post_process_api_key_setting", &kSyncNothingOrError,
     kChangePostProcessApiKeySettingParams, kChangePostProcessApiKeySettingHandler, ""},
    {"change_post_process_model_setting", &kSyncNothingOrError,
     kChangePostProcessModelSettingParams, kChangePostProcessModelSettingHandler, ""},
    {"set_post_process_provider", &kSyncNothingOrError, kSetPostProcessProviderParams,
     kSetPostProcessProviderHandler, ""},
    {"change_meeting_stt_base_url_setting", &kSyncNothingOrError,
     kChangeMeetingSttBaseUrlSettingParams, kChangeMeetingSttBaseUrlSettingHandler, ""},
    {"change_meeting_stt_api_key_setting", &kSyncNothingOrError,
     kChangeMeetingSttApiKeySettingParams, kChangeMeetingSttApiKeySettingHandler, ""},
    {"change_meeting_stt_model_setting", &kSyncNothingOrError, kChangeMeetingSttModelSettingParams,
     kChangeMeetingSttModelSettingHandler, ""},
    {"change_dictation_stt_model_setting", &kSyncNothingOrError,
     kChangeDictationSttModelSettingParams, kChangeDictationSttModelSettingHandler, ""},
    {"change_meeting_transcription_model_setting", &kSyncNothingOrError,
     kChangeMeetingTranscriptionModelSettingParams, kChangeMeetingTranscriptionModelSettingHandler,
     ""},
    {"set_meeting_stt_provider", &kSyncNothingOrError, kSetMeetingSttProviderParams,
     kSetMeetingSttProviderHandler, ""},
    {"set_dictation_stt_provider", &kSyncNothingOrError, kSetDictationSttProviderParams,
     kSetDictationSttProviderHandler, ""},
    {"fetch_post_process_models", &kAsyncListTextOrError, kFetchPostProcessModelsParams,
     kFetchPostProcessModelsHandler, ""},

    // Settings and shortcuts, part two.
    {"update_custom_words", &kSyncNothingOrError, kUpdateCustomWordsParams,
     kUpdateCustomWordsHandler, ""},
    {"suspend_binding", &kSyncNothingOrError, kSuspendBindingParams, kSuspendBindingHandler,
     " Temporarily unregister a binding while the user is editing it in the UI. This avoids firing "
     "the action while keys are being recorded."},
    {"resume_binding", &kSyncNothingOrError, kResumeBindingParams, kResumeBindingHandler,
     " Re-register the binding after the user has finished editing."},
    {"change_mute_while_recording_setting", &kSyncNothingOrError,
     kChangeMuteWhileRecordingSettingParams, kChangeMuteWhileRecordingSettingHandler, ""},
    {"change_append_trailing_space_setting", &kSyncNothingOrError,
     kChangeAppendTrailingSpaceSettingParams, kChangeAppendTrailingSpaceSettingHandler, ""},
    {"change_app_language_setting", &kSyncNothingOrError, kChangeAppLanguageSettingParams,
     kChangeAppLanguageSettingHandler, ""},
    {"change_update_checks_setting", &kSyncNothingOrError, kChangeUpdateChecksSettingParams,
     kChangeUpdateChecksSettingHandler, ""},
    {"change_keyboard_implementation_setting", &kSyncImplementationChangeResultOrError,
     kChangeKeyboardImplementationSettingParams, kChangeKeyboardImplementationSettingHandler,
     " Change the keyboard implementation with runtime switching.\n"
     " The command unregisters all shortcuts from the old implementation, validates the shortcuts "
     "for the new implementation (resetting invalid ones to their defaults) and registers them "
     "with the new implementation."},
    {"get_keyboard_implementation",
     &kSyncTextValue,
     {},
     {},
     " Get the current keyboard implementation"},
    {"change_show_tray_icon_setting", &kSyncNothingOrError, kChangeShowTrayIconSettingParams,
     kChangeShowTrayIconSettingHandler, ""},
    {"change_ui_zoom_setting", &kSyncNothingOrError, kChangeUiZoomSettingParams,
     kChangeUiZoomSettingHandler, ""},
    {"change_hide_from_screen_sharing_setting", &kSyncNothingOrError,
     kChangeHideFromScreenSharingSettingParams, kChangeHideFromScreenSharingSettingHandler, ""},
    {"change_dictation_post_process_model_setting", &kSyncNothingOrError,
     kChangeDictationPostProcessModelSettingParams, kChangeDictationPostProcessModelSettingHandler,
     ""},
    {"mark_intelligence_default", &kSyncNothingOrError, kMarkIntelligenceDefaultParams,
     kMarkIntelligenceDefaultHandler,
     " Stores the two one-time markers of the automatic intelligence default after the front-end "
     "has applied that default or decided not to; both flags are stored exactly as passed, because "
     "the caller computes the desired final state from the current settings: a plain setter, not a "
     "merge with the stored values."},
    {"change_knowledge_base_folder_setting", &kSyncNothingOrError,
     kChangeKnowledgeBaseFolderSettingParams, kChangeKnowledgeBaseFolderSettingHandler, ""},
    {"change_embedding_provider_setting", &kSyncNothingOrError,
     kChangeEmbeddingProviderSettingParams, kChangeEmbeddingProviderSettingHandler, ""},
    {"change_embedding_api_key_setting", &kSyncNothingOrError, kChangeEmbeddingApiKeySettingParams,
     kChangeEmbeddingApiKeySettingHandler, ""},
    {"change_ollama_base_url_setting", &kSyncNothingOrError, kChangeOllamaBaseUrlSettingParams,
     kChangeOllamaBaseUrlSettingHandler, ""},
    {"change_meeting_processing_provider_id_setting", &kSyncNothingOrError,
     kChangeMeetingProcessingProviderIdSettingParams,
     kChangeMeetingProcessingProviderIdSettingHandler, ""},
    {"change_meeting_processing_model_setting", &kSyncNothingOrError,
     kChangeMeetingProcessingModelSettingParams, kChangeMeetingProcessingModelSettingHandler, ""},
    {"change_auto_process_after_meeting_setting", &kSyncNothingOrError,
     kChangeAutoProcessAfterMeetingSettingParams, kChangeAutoProcessAfterMeetingSettingHandler, ""},
    {"change_prefer_calendar_event_title_setting", &kSyncNothingOrError,
     kChangePreferCalendarEventTitleSettingParams, kChangePreferCalendarEventTitleSettingHandler,
     ""},
    {"change_live_meeting_summary_enabled_setting", &kSyncNothingOrError,
     kChangeLiveMeetingSummaryEnabledSettingParams, kChangeLiveMeetingSummaryEnabledSettingHandler,
     ""},
    {"change_live_meeting_summary_interval_minutes_setting", &kSyncNothingOrError,
     kChangeLiveMeetingSummaryIntervalMinutesSettingParams,
     kChangeLiveMeetingSummaryIntervalMinutesSettingHandler, ""},
    {"change_auto_boost_mic_input_volume_setting", &kSyncNothingOrError,
     kChangeAutoBoostMicInputVolumeSettingParams, kChangeAutoBoostMicInputVolumeSettingHandler, ""},
    {"change_calendar_auto_record_setting", &kSyncNothingOrError,
     kChangeCalendarAutoRecordSettingParams, kChangeCalendarAutoRecordSettingHandler, ""},
    {"change_meeting_video_quality_setting", &kSyncNothingOrError,
     kChangeMeetingVideoQualitySettingParams, kChangeMeetingVideoQualitySettingHandler, ""},
    {"change_screen_context_ocr_setting", &kSyncNothingOrError,
     kChangeScreenContextOcrSettingParams, kChangeScreenContextOcrSettingHandler, ""},
    {"change_segmented_video_recording_setting", &kSyncNothingOrError,
     kChangeSegmentedVideoRecordingSettingParams, kChangeSegmentedVideoRecordingSettingHandler, ""},
    {"change_fmp4_video_recording_setting", &kSyncNothingOrError,
     kChangeFmp4VideoRecordingSettingParams, kChangeFmp4VideoRecordingSettingHandler, ""},
    {"change_dictation_processing_template_id_setting", &kSyncNothingOrError,
     kChangeDictationProcessingTemplateIdSettingParams,
     kChangeDictationProcessingTemplateIdSettingHandler, ""},
    {"change_action_mode_enabled_setting", &kSyncNothingOrError,
     kChangeActionModeEnabledSettingParams, kChangeActionModeEnabledSettingHandler, ""},
    {"change_default_meeting_summary_template_id_setting", &kSyncNothingOrError,
     kChangeDefaultMeetingSummaryTemplateIdSettingParams,
     kChangeDefaultMeetingSummaryTemplateIdSettingHandler, ""},
    {"change_default_meeting_title_template_id_setting", &kSyncNothingOrError,
     kChangeDefaultMeetingTitleTemplateIdSettingParams,
     kChangeDefaultMeetingTitleTemplateIdSettingHandler, ""},
    {"change_default_meeting_action_items_template_id_setting", &kSyncNothingOrError,
     kChangeDefaultMeetingActionItemsTemplateIdSettingParams,
     kChangeDefaultMeetingActionItemsTemplateIdSettingHandler, ""},
    {"change_default_meeting_transcript_template_id_setting", &kSyncNothingOrError,
     kChangeDefaultMeetingTranscriptTemplateIdSettingParams,
     kChangeDefaultMeetingTranscriptTemplateIdSettingHandler, ""},
    {"change_auto_summarize_captures_setting", &kSyncNothingOrError,
     kChangeAutoSummarizeCapturesSettingParams, kChangeAutoSummarizeCapturesSettingHandler, ""},
    {"start_key_listener_recording", &kSyncNothingOrError, kStartKeyListenerRecordingParams,
     kStartKeyListenerRecordingHandler, " Start key recording mode"},

    // Application, diagnostics and support.
    {"stop_key_listener_recording", &kSyncNothingOrError, {}, {}, " Stop key recording mode"},
    {"cancel_operation", &kSyncNone, {}, {}, ""},
    {"get_app_dir_path", &kSyncTextOrError, {}, {}, ""},
    {"get_vault_dir_path",
     &kSyncTextOrError,
     {},
     {},
     " The vault directory for the signed-in account.\n"
     " It differs from `get_app_dir_path`, which stops at the application-data root.\n"
     " The vault lies two levels below that root, under \"users/<slug>/\", where the slug is a "
     "hash of the account id, cannot be guessed and changes when the user switches accounts.\n"
     " Anyone opening the vault in another editor needs this exact path, which the interface "
     "offered no other way to obtain."},
    {"get_app_settings", &kSyncAppSettingsOrError, {}, {}, ""},
    {"get_default_settings", &kSyncAppSettingsOrError, {}, {}, ""},
    {"get_log_dir_path", &kSyncTextOrError, {}, {}, ""},
    {"set_log_level", &kSyncNothingOrError, kSetLogLevelParams, kSetLogLevelHandler, ""},
    {"set_telemetry_mode", &kSyncNothingOrError, kSetTelemetryModeParams, kSetTelemetryModeHandler,
     ""},
    {"get_telemetry_mode", &kSyncTelemetryModeValue, {}, {}, ""},
    {"report_frontend_error", &kSyncNone, kReportFrontendErrorParams, kReportFrontendErrorHandler,
     " Frontend-side errors (window.onerror, unhandledrejection) forward here.\n"
     " `source` is \"window_error\" or \"unhandled_rejection\", that `stack` may be undefined.\n"
     " Both are redacted before shipping."},
    {"track_product_event", &kSyncNone, kTrackProductEventParams, kTrackProductEventHandler,
     " Forwards a product-analytics event from the frontend to Usermaven.\n"
     " It is meant for non-sensitive, structured events (page visits, button clicks, dictation "
     "starts).\n"
     " `attributes_json` is a JSON-encoded text, carried as text because the typed-bindings "
     "generator cannot describe an arbitrary JSON value, and parsed by the handler.\n"
     " Keys on the redactor's block list (transcript, text, prompt and the like) are stripped "
     "before shipping.\n"
     " Only event names and enumeration or number values are to be sent, never text the user "
     "typed."},
    {"open_recordings_folder", &kSyncNothingOrError, {}, {}, ""},
    {"open_log_dir", &kSyncNothingOrError, {}, {}, ""},
    {"open_app_data_dir", &kSyncNothingOrError, {}, {}, ""},
    {"open_vault_folder",
     &kSyncNothingOrError,
     {},
     {},
     " Reveal the vault directory in the OS file browser."},
    {"support_diagnostics",
     &kSyncSupportDiagnosticsOrError,
     {},
     {},
     " Metadata only — no log content, no vault content. Safe to attach silently."},
    {"support_log_excerpt",
     &kSyncListTextOrError,
     {},
     {},
     " It returns the last `LOG_EXCERPT_LINES` lines of the log, each passed through the log "
     "redactor's text redaction.\n"
     " Redaction strips home paths, e-mail addresses and IP addresses but does not recognise "
     "meeting titles that a log line interpolated inline, because the redactor's key-based "
     "dropping of JSON fields cannot apply to free-form text.\n"
     " This remaining risk is why the caller shows the excerpt to the user for review instead of "
     "attaching it silently."},
    {"support_upload_log", &kAsyncTextOrError, kSupportUploadLogParams, kSupportUploadLogHandler,
     " Uploads a reviewed log excerpt and returns a link to it.\n"
     " The in-app help widget offers no way to upload a file, so an attachment is a short link "
     "placed in the message body, backed by the same object storage that share links use (note "
     "sharing uploads \"shared/{slug}.md\" and hands out an address; support logs take the same "
     "shape under the prefix \"support-logs/\").\n"
     " The caller passes exactly the lines the user reviewed and the command does not read the log "
     "again, so what is uploaded cannot differ from what was shown.\n"
     " Callers treat an error as the signal to put the text inline in the message instead, not as "
     "a failure to report, since a signed-out user whose program is misbehaving is the one who "
     "most needs to get a message through."},
    {"open_docs_window", &kSyncNothingOrError, kOpenDocsWindowParams, kOpenDocsWindowHandler,
     " Opens the documentation site in its own window inside the app.\n"
     " The in-app help widget keeps its tabs in a runtime loaded from a remote source and offers "
     "no call that opens its help centre (its only public entry opens an article by id, and "
     "opening the widget without one lands on its conversation view); a window pointed at the "
     "documentation site does what the help-centre row of the interface promises and keeps the "
     "user inside the program rather than sending them to a browser."},
    {"get_third_party_licenses",
     &kSyncTextOrError,
     {},
     {},
     " It returns the full text of the licence-notices artifact that accompanies the program."},
    {"open_third_party_licenses",
     &kSyncNothingOrError,
     {},
     {},
     " It opens that licence-notices artifact in the operating system's default viewer."},
    {"initialize_inputsim",
     &kSyncNothingOrError,
     {},
     {},
     " On macOS, this will return an error if accessibility permissions are not granted.\n"
     " Sets up the simulation of keyboard and mouse input."},
    {"initialize_shortcuts",
     &kSyncNothingOrError,
     {},
     {},
     " Initialize keyboard shortcuts. On macOS, this should be called after accessibility "
     "permissions are granted. This is idempotent - calling it multiple times is safe."},

    // Dictation routing, models and audio devices.
    {"get_running_apps",
     &kSyncListRunningAppValue,
     {},
     {},
     " Returns all regular (Dock-visible) running applications, deduped by bundle id and sorted by "
     "name (case-insensitive)."},
    {"get_dictation_routing",
     &kSyncDictationRoutingSettingsValue,
     {},
     {},
     " Reads the current app-aware dictation routing settings from `AppSettings`."},
    {"update_dictation_routing", &kSyncNothingOrError, kUpdateDictationRoutingParams,
     kUpdateDictationRoutingHandler,
     " Writes app-aware dictation routing settings to `AppSettings`. Validates all surface keys "
     "and override values; returns an error without writing if any validation fails."},
    {"get_available_models", &kAsyncListModelInfoOrError, {}, kGetAvailableModelsHandler, ""},
    {"download_model", &kAsyncNothingOrError, kDownloadModelParams, kDownloadModelHandler, ""},
    {"delete_model", &kAsyncNothingOrError, kDeleteModelParams, kDeleteModelHandler, ""},
    {"cancel_download", &kAsyncNothingOrError, kCancelDownloadParams, kCancelDownloadHandler, ""},
    {"set_active_model", &kAsyncNothingOrError, kSetActiveModelParams, kSetActiveModelHandler, ""},
    {"get_current_model", &kAsyncTextOrError, {}, {}, ""},
    {"get_transcription_model_status",
     &kAsyncOptTextOrError,
     {},
     kGetTranscriptionModelStatusHandler,
     ""},
    {"has_any_models_available", &kAsyncBooleanOrError, {}, kHasAnyModelsAvailableHandler, ""},
    {"pull_ollama_model", &kAsyncNothingOrError, kPullOllamaModelParams, kPullOllamaModelHandler,
     ""},
    {"check_ollama_status", &kAsyncOllamaStatusOrError, kCheckOllamaStatusParams,
     kCheckOllamaStatusHandler,
     " Probe Ollama's HTTP API and report installation/running/model status.\n"
     " `base_url` defaults to the local machine and that `model` is the model tag the caller cares "
     "about, its absence skipping the model check."},
    {"update_microphone_mode", &kSyncNothingOrError, kUpdateMicrophoneModeParams,
     kUpdateMicrophoneModeHandler, ""},
    {"get_available_microphones", &kSyncListAudioDeviceOrError, {}, {}, ""},
    {"set_selected_microphone", &kSyncNothingOrError, kSetSelectedMicrophoneParams,
     kSetSelectedMicrophoneHandler, ""},
    {"get_available_output_devices", &kSyncListAudioDeviceOrError, {}, {}, ""},
    {"set_selected_output_device", &kSyncNothingOrError, kSetSelectedOutputDeviceParams,
     kSetSelectedOutputDeviceHandler, ""},
    {"play_test_sound", &kAsyncNone, kPlayTestSoundParams, kPlayTestSoundHandler, ""},
    {"check_custom_sounds", &kSyncCustomSoundsValue, {}, {}, ""},
    {"set_clamshell_microphone", &kSyncNothingOrError, kSetClamshellMicrophoneParams,
     kSetClamshellMicrophoneHandler, ""},
    {"get_mic_input_volume",
     &kSyncOptFloat32OrError,
     {},
     {},
     " It gives the input volume, from 0.0 to 1.0 inclusive, of the operating system's default "
     "input device (the device meeting recordings capture from), and none when the device exposes "
     "no software volume control."},
    {"boost_mic_input_volume",
     &kSyncFloat32OrError,
     {},
     {},
     " One-click fix for the low-input-volume warning: raise the OS input-volume slider to a "
     "healthy level and return the level actually applied."},
    {"undo_mic_input_volume_boost",
     &kSyncFloat32OrError,
     {},
     {},
     " Undo an automatic input-volume boost on the active meeting: stops the guard, restores the "
     "pre-boost level, and returns it."},
    {"is_recording", &kSyncBooleanValue, {}, {}, ""},
    {"run_debug_capture_smoke_test", &kSyncSessionCaptureSummaryOrError,
     kRunDebugCaptureSmokeTestParams, kRunDebugCaptureSmokeTestHandler, ""},
    {"send_consent_notice_now",
     &kAsyncTextOrError,
     {},
     {},
     " It attempts a notice post at once, for the settings button that sends a test message.\n"
     " It returns the outcome key of a `NoticeOutcome`, which the front-end maps to a translated "
     "explanation.\n"
     " It runs on a blocking task because the retry budget is measured in seconds."},

    // Meeting recording and speakers.
    {"start_meeting_recording", &kAsyncMeetingSessionOrError, kStartMeetingRecordingParams,
     kStartMeetingRecordingHandler,
     " Returns the created `MeetingSession`, or `Err` if the user cancelled the picker or a "
     "capture error occurred.\n"
     " The command is a thin wrapper over the inner start routine, where the work lives, so that "
     "the auto-record engine can start a recording without a live renderer."},
    {"stop_meeting_recording", &kSyncMeetingSessionOrError, {}, kStopMeetingRecordingHandler, ""},
    {"get_active_meeting_recording",
     &kSyncOptActiveMeetingRecordingOrError,
     {},
     kGetActiveMeetingRecordingHandler,
     ""},
    {"get_meeting_sessions", &kSyncListMeetingSessionOrError, kGetMeetingSessionsParams,
     kGetMeetingSessionsHandler, ""},
    {"set_meeting_expected_speakers", &kSyncNothingOrError, kSetMeetingExpectedSpeakersParams,
     kSetMeetingExpectedSpeakersHandler,
     " Record how many people were in a meeting — the TOTAL, the local user included — as a stated "
     "fact that diarization must honour exactly.\n"
     " A null `count` clears a previously stated count (\"not sure\"), handing the decision back "
     "to the calendar event or to clustering.\n"
     " A clear does not touch a count derived from the calendar, which is recomputed from the "
     "linked event on every run."},
    {"get_meeting_stated_speakers", &kSyncOptUint32OrError, kGetMeetingStatedSpeakersParams,
     kGetMeetingStatedSpeakersHandler,
     " It returns the headcount the user stated for this meeting, the local user included, or null "
     "when they have not stated one.\n"
     " It prefills the redo dialog, which shows only numbers the user gave, because a guess from "
     "the calendar shown there would be confirmed with one click and silently become a fact."},
    {"get_meeting_session", &kSyncOptMeetingSessionOrError, kGetMeetingSessionParams,
     kGetMeetingSessionHandler, ""},
    {"get_meeting_transcript_segments", &kSyncListTranscriptSegmentOrError,
     kGetMeetingTranscriptSegmentsParams, kGetMeetingTranscriptSegmentsHandler, ""},
    {"get_meeting_asset_file_path", &kSyncTextOrError, kGetMeetingAssetFilePathParams,
     kGetMeetingAssetFilePathHandler, ""},
    {"recover_meeting_video", &kSyncTextOrError, kRecoverMeetingVideoParams,
     kRecoverMeetingVideoHandler,
     " Recover a segmented meeting recording whose stitched `.mp4` is missing by re-stitching its "
     "orphaned parts, then return the playable asset path.\n"
     " Long recordings are captured as parts of about five minutes that are stitched when the "
     "recording stops.\n"
     " When this stitch or its verification failed, the canonical file was removed but the parts "
     "were kept on disk.\n"
     " The meeting view's Retry button calls this command, which re-stitches (without effect when "
     "the file is already whole) and hands back the resolved path for the player to load."},
    {"retranscribe_session", &kSyncMeetingSessionOrError, kRetranscribeSessionParams,
     kRetranscribeSessionHandler, ""},
    {"meeting_banner_dismiss",
     &kSyncNone,
     {},
     {},
     " It is called from the meeting banner when the user clicks \"Dismiss\"."},
    {"confirm_speaker", &kSyncListSpeakerAttributionOrError, kConfirmSpeakerParams,
     kConfirmSpeakerHandler, ""},
    {"assign_speaker", &kAsyncListSpeakerAttributionOrError, kAssignSpeakerParams,
     kAssignSpeakerHandler,
     " Assign a detected speaker to a known person: create the person record if needed, enroll "
     "their voiceprint, then rename the label everywhere.\n"
     " The order matters: `extract_voice_embedding` picks transcript segments by `speaker_label`, "
     "and renaming first would leave it nothing to extract from, so both steps stand behind one "
     "command. Only the voiceprint is best-effort: a missing embedding model or too little audio "
     "must not block the rename.\n"
     " The person record is written before enrollment is tried, so that a new person exists on "
     "disk even when enrollment fails (the diarization models are an optional download).\n"
     " `person_slug` is null when the caller (the review card's person picker) names a brand-new "
     "person who has no file yet, a calendar attendee not yet synced to a vault person among them; "
     "`attendee_email` then carries that person's address, so that the next sighting of the "
     "address does not create a second person. The slug for that case is made here and never by "
     "the front-end: only the back end resolves slug collisions against the real `vault/people/` "
     "directory, which a front-end copy of the slug rule cannot see, and a colliding name would "
     "otherwise land on another person's record."},
    {"get_speaker_review", &kSyncSpeakerReviewOrError, kGetSpeakerReviewParams,
     kGetSpeakerReviewHandler,
     " State for the post-meeting speaker review card.\n"
     " The entries are only the speakers needing attention, the generic labels of the form "
     "\"SPEAKER_N\" plus medium-confidence enrollment matches that want a yes or no confirmation.\n"
     " High-confidence matches are returned too, as read-only context, so that the user can see "
     "that the card did something."},
    {"dismiss_speaker_review", &kSyncNothingOrError, kDismissSpeakerReviewParams,
     kDismissSpeakerReviewHandler,
     " Dismiss the post-meeting speaker review card for a session. Persisted so it doesn't "
     "resurface if the user reopens the meeting."},
    {"restore_speaker_review", &kSyncNothingOrError, kRestoreSpeakerReviewParams,
     kRestoreSpeakerReviewHandler,
     " Clear a previous dismissal so the speaker review can be reopened on demand.\n"
     " Without it a dismissal could never be undone: the card stayed hidden and the \"Fix speaker "
     "names\" menu item pointed at an empty panel; reassigning a speaker is an ordinary edit that "
     "the user may want months later, so the gate has to open again on request."},
    {"mark_speaker_prompt_shown", &kSyncNothingOrError, kMarkSpeakerPromptShownParams,
     kMarkSpeakerPromptShownHandler,
     " Record that the post-meeting speaker prompt has auto-opened for a session, so it only ever "
     "interrupts the user once.\n"
     " It is called when the prompt opens, not when it closes: if the program is killed while the "
     "prompt is up, prompting again at the next launch for a meeting the user has already seen is "
     "worse than not prompting at all."},
    {"extract_voice_embedding", &kAsyncNothingOrError, kExtractVoiceEmbeddingParams,
     kExtractVoiceEmbeddingHandler,
     " Extract and store a voice embedding for a named speaker. Called after user confirms a "
     "speaker name in the post-meeting dialog."},
    {"get_diarization_model_status", &kAsyncDiarizationModelStatusOrError, {}, {}, ""},
    {"download_diarization_models", &kAsyncNothingOrError, {}, {}, ""},
    {"toggle_meeting_mic_mute",
     &kSyncBooleanOrError,
     {},
     kToggleMeetingMicMuteHandler,
     " Toggle the microphone mute state on the active meeting session.\n"
     " It returns the new mute state (true means muted) and emits the event "
     "\"meeting-mic-mute-changed\" with a payload whose one member `muted` is a boolean, so that "
     "other listeners such as the mini bar can update without polling."},
    {"list_session_action_items", &kSyncListActionItemOrError, kListSessionActionItemsParams,
     kListSessionActionItemsHandler, ""},
    {"start_recording_note", &kAsyncRecordingStartResultOrError, kStartRecordingNoteParams,
     kStartRecordingNoteHandler,
     " Start a recording note.\n"
     " It mirrors `start_meeting_recording` but creates the vault entity directory (an `index.md` "
     "with the kind recording), passes the session kind recording through the shared session "
     "pipeline, and skips what only meetings need (calendar snapshot, live summary, the meeting "
     "file)."},
    {"stop_recording_note",
     &kSyncNothingOrError,
     {},
     kStopRecordingNoteHandler,
     " Stop the active recording note. Shares the meeting stop path: fast capture teardown, then "
     "background mixing/muxing/batch transcription, then recording-specific post-processing (doc + "
     "chapters + title)."},
    {"run_recording_doc", &kAsyncNothingOrError, kRunRecordingDocParams, kRunRecordingDocHandler,
     " Manually (re)run the recording post-process for a session: auto-title (when the title is "
     "still the default), the AI-generated `## Doc`, and the `## Chapters` outline."},
    {"get_recording_meta", &kSyncRecordingMetaOrError, kGetRecordingMetaParams,
     kGetRecordingMetaHandler,
     " Read the frontmatter of a recording by the vault-relative path of its `index.md` (as the "
     "notes index / getNote reports it), plus the resolved playable media path."},
    {"regenerate_screen_context", &kAsyncScreenContextResultOrError, kRegenerateScreenContextParams,
     kRegenerateScreenContextHandler,
     " Re-run (or backfill) screen-context OCR for a finished session's video.\n"
     " It works for recordings and meetings alike, the session kind deciding where the resulting "
     "chapters section is merged.\n"
     " It finds the video like `get_recording_meta` does (the first existing candidate wins) but "
     "starts from the video path stored in the database and resolves it through the meeting-asset "
     "resolver, so that it also works for meetings, whose media need not lie in a recording's "
     "vault folder."},
    {"toggle_recorder",
     &kAsyncNone,
     {},
     {},
     " Toggle recorder visibility:\n"
     " The rest lists three cases: a meeting is active and the recorder visible, then it is "
     "hidden; a meeting is active and the recorder hidden, then it is shown as a pill; no meeting, "
     "then nothing happens (the tray click handler, its caller, branches differently)."},
    {"set_recorder_expanded",
     &kAsyncNone,
     {},
     {},
     " Resize recorder to expanded dimensions and broadcast the mode change."},
    {"set_recorder_collapsed",
     &kAsyncNone,
     {},
     {},
     " Resize recorder to pill dimensions in-place (keeps current anchor). Used when collapsing "
     "from Expanded."},

    // Command-line tool, MCP clients and Obsidian.
    {"cli_status", &kSyncCliStateOrError, {}, {}, ""},
    {"install_cli", &kSyncCliStateOrError, {}, {}, ""},
    {"uninstall_cli", &kSyncCliStateOrError, {}, {}, ""},
    {"cli_path_snippet", &kSyncTextOrError, {}, {}, ""},
    {"get_mcp_config_snippet", &kAsyncTextOrError, kGetMcpConfigSnippetParams,
     kGetMcpConfigSnippetHandler, ""},
    {"install_mcp_client", &kAsyncClientStateOrError, kInstallMcpClientParams,
     kInstallMcpClientHandler, ""},
    {"list_obsidian_vaults",
     &kAsyncListObsidianVaultStateOrError,
     {},
     {},
     " Every vault Obsidian knows about, with this plugin's status in each.\n"
     " An empty list means that Obsidian is not installed or has never opened a vault.\n"
     " Both cases are worth telling apart in the user interface from \"no vaults found\"."},
    {"install_obsidian_plugin", &kAsyncObsidianVaultStateOrError, kInstallObsidianPluginParams,
     kInstallObsidianPluginHandler,
     " It copies the program's plugin into `vault_path` and enables it there.\n"
     " It is idempotent and safe over an existing install: the copied set excludes `data.json`, so "
     "that the plugin's settings and sync watermarks survive an update; a vault that already holds "
     "a newer copy gets the program's own copy over it, so that the plugin and the program stay in "
     "step."},
    {"uninstall_obsidian_plugin", &kAsyncObsidianVaultStateOrError, kUninstallObsidianPluginParams,
     kUninstallObsidianPluginHandler,
     " Remove the plugin from a vault and drop it from the enabled list. `data.json` goes too: "
     "leaving orphaned settings behind means a later reinstall silently resumes from a stale sync "
     "watermark."},
    {"list_mcp_clients", &kAsyncListClientStateOrError, {}, {}, ""},
    {"test_mcp_connection", &kAsyncTestResultOrError, {}, {}, ""},
    {"uninstall_mcp_client", &kAsyncClientStateOrError, kUninstallMcpClientParams,
     kUninstallMcpClientHandler, ""},

    // Sessions, folders and notes.
    {"get_supported_session_kinds", &kSyncListSessionKindOrError, {}, {}, ""},
    {"list_sessions", &kSyncListMeetingSessionOrError, kListSessionsParams, kListSessionsHandler,
     ""},
    {"get_session", &kSyncOptMeetingSessionOrError, kGetSessionParams, kGetSessionHandler, ""},
    {"update_session_title", &kSyncOptMeetingSessionOrError, kUpdateSessionTitleParams,
     kUpdateSessionTitleHandler, ""},
    {"update_session_notes", &kAsyncOptMeetingSessionOrError, kUpdateSessionNotesParams,
     kUpdateSessionNotesHandler, ""},
    {"get_meeting_md_body", &kSyncTextOrError, kGetMeetingMdBodyParams, kGetMeetingMdBodyHandler,
     " Return the user-editable portion of meeting.md (summary + action items + notes) with "
     "frontmatter and transcript stripped.\n"
     " The page's markdown editor uses it and that the action items are put inline from the "
     "`action-items.yml` sidecar."},
    {"save_meeting_md_body", &kAsyncTextOrError, kSaveMeetingMdBodyParams,
     kSaveMeetingMdBodyHandler,
     " Overwrite the user-editable portion of meeting.md, preserving the frontmatter block and the "
     "transcript section.\n"
     " The file on disk stays the canonical store, that the database's summary and notes columns "
     "become a read-through cache filled by parsing the body on save (for search and sidebar "
     "indexing).\n"
     " Action items are parsed back into `action-items.yml` and stripped from the body.\n"
     " With `base_body` (the body the edit started from) a save over a newer body is refused;"
     " the answer is the body as it now reads."},
    {"get_eviction_preview", &kSyncEvictReportOrError, kGetEvictionPreviewParams,
     kGetEvictionPreviewHandler,
     " Preview which media files in a session's vault dir are evictable right now (a confirmed "
     "cloud upload exists) vs. sync-blocked (no confirmed upload yet). Read-only — does not delete "
     "or stamp anything."},
    {"evict_session_media", &kSyncEvictReportOrError, kEvictSessionMediaParams,
     kEvictSessionMediaHandler,
     " Delete a session's evictable media (honoring the sync gate unless `override_sync` is set — "
     "manual-dialog-only, never the auto-sweep), then stamp `media_evicted_at` wherever this "
     "session kind's frontmatter lives.\n"
     " Refuses while the session is actively recording."},
    {"vault_status", &kAsyncVaultStatusOrError, {}, {}, ""},
    {"get_workspace_identity", &kSyncWorkspaceIdentityOrError, {}, {}, ""},
    {"set_workspace_identity", &kSyncNothingOrError, kSetWorkspaceIdentityParams,
     kSetWorkspaceIdentityHandler, ""},
    {"list_folders", &kSyncListFolderOrError, {}, kListFoldersHandler, ""},
    {"list_folder_children", &kSyncListTreeFolderOrError, kListFolderChildrenParams,
     kListFolderChildrenHandler,
     " The folders directly inside one folder (none or the empty id: the top of the tree), each "
     "as `list_folders` lists it and in its order, with whether it holds folders of its own.\n"
     " The tree is drawn level by level from it: its cost follows the folder's size, where "
     "`list_folders` answers the whole tree at once."},
    {"create_folder", &kSyncFolderOrError, kCreateFolderParams, kCreateFolderHandler, ""},
    {"setup_workspace_folders", &kSyncUint32OrError, kSetupWorkspaceFoldersParams,
     kSetupWorkspaceFoldersHandler,
     " It creates the folders the user chose in the onboarding step \"Set up your projects\".\n"
     " The inbox is always created separately when the vault is initialised, so passing it here "
     "does nothing.\n"
     " It is idempotent (folders that already exist are skipped).\n"
     " It returns the number of folders newly created."},
    {"rename_folder", &kSyncFolderOrError, kRenameFolderParams, kRenameFolderHandler, ""},
    {"move_folder", &kSyncFolderOrError, kMoveFolderParams, kMoveFolderHandler, ""},
    {"delete_folder", &kSyncNothingOrError, kDeleteFolderParams, kDeleteFolderHandler, ""},
    {"get_folder_md_body", &kSyncTextOrError, kGetFolderMdBodyParams, kGetFolderMdBodyHandler,
     " Read the page body of a regular folder's `index.md` (cabinet-shape: a folder IS a page).\n"
     " It returns an empty text when no `index.md` exists yet.\n"
     " The frontmatter is stripped, so callers get only the editable markdown body."},
    {"save_folder_md_body", &kSyncNothingOrError, kSaveFolderMdBodyParams, kSaveFolderMdBodyHandler,
     " Write the page body of a folder's `index.md`. Synthesises a default `kind: folder` "
     "frontmatter envelope on first write so chrome (icon, cover, position) can attach later via "
     "the existing setters."},
    {"delete_meeting_folder", &kSyncNothingOrError, kDeleteMeetingFolderParams,
     kDeleteMeetingFolderHandler,
     " Hard-delete a meeting folder: removes the associated session (cascading to "
     "artifacts/chat/transcripts), then the folder row and its on-disk directory (cascading to "
     "notes)."},
    {"list_notes_in_folder", &kSyncListNoteOrError, kListNotesInFolderParams,
     kListNotesInFolderHandler, ""},
    {"create_note", &kSyncNoteOrError, kCreateNoteParams, kCreateNoteHandler, ""},
    {"get_note", &kSyncNoteWithContentOrError, kGetNoteParams, kGetNoteHandler, ""},
    {"update_note", &kSyncNoteOrError, kUpdateNoteParams, kUpdateNoteHandler, ""},
    {"move_note", &kSyncNoteOrError, kMoveNoteParams, kMoveNoteHandler, ""},
    {"delete_note", &kSyncNothingOrError, kDeleteNoteParams, kDeleteNoteHandler, ""},
    {"get_folder_sessions", &kSyncListFolderSessionEntryOrError, kGetFolderSessionsParams,
     kGetFolderSessionsHandler,
     " List meeting sessions assigned to a folder (lightweight summary)."},
    {"get_meeting_folder_session", &kSyncOptTextOrError, kGetMeetingFolderSessionParams,
     kGetMeetingFolderSessionHandler,
     " Given a meeting folder ID, return the session_id of the meeting that lives in it. None if "
     "the folder isn't a meeting folder or has no session."},
    {"get_meeting_folders_sessions", &kSyncListOptFolderSessionEntryOrError,
     kGetMeetingFoldersSessionsParams, kGetMeetingFoldersSessionsHandler,
     " For each meeting folder ID, in order, the session `get_meeting_folder_session` names, as "
     "the first row of `get_folder_sessions`; none when the folder has no session or a lookup "
     "fails. A folder page of many meetings asks once instead of twice per meeting."},
    {"get_session_meeting_folder", &kSyncOptTextOrError, kGetSessionMeetingFolderParams,
     kGetSessionMeetingFolderHandler,
     " It is the inverse of `get_meeting_folder_session`: given a meeting's session ID it returns "
     "the folder the meeting lives in, and none when no live session carries that ID. It exists "
     "for the \"vellumio://meeting/<id>\" deep link: outside integrations, the Obsidian plugin "
     "among them, know meetings by the ID that `list_meetings` reports, while the user interface "
     "opens a meeting by selecting its folder; the sessions table holds the authoritative mapping "
     "between the two."},

    // Page chrome, assets, git history and note search.
    {"set_note_icon", &kSyncNothingOrError, kSetNoteIconParams, kSetNoteIconHandler, ""},
    {"set_folder_icon", &kSyncNothingOrError, kSetFolderIconParams, kSetFolderIconHandler, ""},
    {"set_note_cover", &kSyncNothingOrError, kSetNoteCoverParams, kSetNoteCoverHandler, ""},
    {"set_folder_cover", &kSyncNothingOrError, kSetFolderCoverParams, kSetFolderCoverHandler, ""},
    {"set_cover_position", &kSyncNothingOrError, kSetCoverPositionParams, kSetCoverPositionHandler,
     ""},
    {"upload_icon_image", &kSyncIconValueOrError, kUploadIconImageParams, kUploadIconImageHandler,
     ""},
    {"upload_cover_image", &kSyncCoverValueOrError, kUploadCoverImageParams,
     kUploadCoverImageHandler,
     " Save a cover image co-located with the page it belongs to.\n"
     " Each page owns its cover next to its marker file, so moving or syncing the page brings the "
     "cover along.\n"
     " The layout is \"<page-dir>/.cover.<ext>\" for a folder or meeting (which has its own "
     "directory) and \"notes/.cover-<note-stem>.<ext>\" for a note (notes share the \"notes/\" "
     "directory).\n"
     " The result is an image `CoverValue` with a vault-relative path, so the front-end's existing "
     "way of rendering vault assets keeps working unchanged.\n"
     " `page_ref` is optional for backward compatibility: when it is omitted the image goes to the "
     "shared pool \".assets/covers/<uuid>.<ext>\", and new uploads from the user interface always "
     "pass a `page_ref`."},
    {"get_page_chrome", &kSyncPageChromeOrError, kGetPageChromeParams, kGetPageChromeHandler, ""},
    {"list_cover_gallery", &kSyncListGalleryCoverOrError, {}, {}, ""},
    {"resolve_vault_asset", &kSyncTextOrError, kResolveVaultAssetParams, kResolveVaultAssetHandler,
     " Resolve a vault-relative asset path to an absolute filesystem path.\n"
     " The front-end turns the result into a URL of the shell's asset protocol to render user "
     "uploads."},
    {"upload_page_asset", &kSyncPageAssetUploadOrError, kUploadPageAssetParams,
     kUploadPageAssetHandler, ""},
    {"download_url_asset", &kAsyncPageAssetUploadOrError, kDownloadUrlAssetParams,
     kDownloadUrlAssetHandler,
     " Cabinet-style URL paste/drop.\n"
     " When the user drags an image from a web page, or pastes a \"text/uri-list\" reference, the "
     "back end fetches the bytes itself (so no cross-origin restriction applies) and feeds them "
     "through the same write-then-respond pipeline as `upload_page_asset`."},
    {"vault_git_log", &kSyncListCommitEntryOrError, kVaultGitLogParams, kVaultGitLogHandler, ""},
    {"vault_git_diff_file", &kSyncTextOrError, kVaultGitDiffFileParams, kVaultGitDiffFileHandler,
     ""},
    {"vault_git_restore_file", &kSyncNothingOrError, kVaultGitRestoreFileParams,
     kVaultGitRestoreFileHandler, ""},
    {"search_notes", &kSyncListNoteSearchResultOrError, kSearchNotesParams, kSearchNotesHandler,
     ""},
    {"list_recent_notes", &kSyncListNoteSearchResultOrError, kListRecentNotesParams,
     kListRecentNotesHandler, ""},

    // Permissions, onboarding, history and windows.
    {"get_meeting_recording_capabilities",
     &kAsyncMeetingRecordingCapabilitiesOrError,
     {},
     kGetMeetingRecordingCapabilitiesHandler,
     ""},
    {"request_meeting_screen_recording_permission",
     &kAsyncMeetingPermissionStatusOrError,
     {},
     kRequestMeetingScreenRecordingPermissionHandler,
     ""},
    {"request_audio_capture_permission",
     &kAsyncMeetingPermissionStatusOrError,
     {},
     kRequestAudioCapturePermissionHandler,
     ""},
    {"request_microphone_permission", &kAsyncBooleanOrError, {}, {}, ""},
    {"check_microphone_permission_fresh",
     &kSyncBooleanValue,
     {},
     {},
     " Returns the live microphone permission status, asked of the small companion program that "
     "ships beside the main program (the sidecar) in a fresh process.\n"
     " A fresh process avoids the in-process authorization-status cache of the macOS "
     "capture-device interface, which would hide a new grant from the front-end's polling loop "
     "until the program restarts.\n"
     " It falls back to the in-process check when the sidecar is not present (development "
     "builds)."},
    {"get_microphone_permission_status",
     &kSyncMeetingPermissionStatusValue,
     {},
     {},
     " Tri-state microphone consent.\n"
     " `check_microphone_permission_fresh` flattens this to a boolean, which is enough where a "
     "denial can be re-prompted once (macOS) but not on Windows, where the operating system never "
     "prompts an unpackaged application and a denial lasts until the user changes a switch in "
     "Settings; the interface needs the distinction to choose between \"Grant\" and \"Open "
     "Settings\"."},
    {"open_microphone_preferences",
     &kSyncNothingOrError,
     {},
     {},
     " Open the OS pane where microphone access can be granted. On Windows this is the only "
     "actionable recovery path — see `platform/windows` for why there is nothing to prompt for."},
    {"can_open_microphone_preferences",
     &kSyncBooleanValue,
     {},
     {},
     " Whether this platform has a microphone privacy pane worth linking to."},
    {"open_screen_recording_preferences", &kSyncNothingOrError, {}, {}, ""},
    {"get_onboarding_state", &kSyncOnboardingStateOrError, {}, kGetOnboardingStateHandler, ""},
    {"mark_home_guide_seen", &kSyncTextOrError, {}, kMarkHomeGuideSeenHandler, ""},
    {"mark_notice_accepted", &kSyncTextOrError, {}, kMarkNoticeAcceptedHandler, ""},
    {"mark_onboarding_completed", &kSyncTextOrError, {}, kMarkOnboardingCompletedHandler, ""},
    {"mark_tour_chapter_seen", &kSyncMapTextToTextOrError, kMarkTourChapterSeenParams,
     kMarkTourChapterSeenHandler,
     " Record a finished product-tour chapter. Returns the full updated map so the frontend never "
     "has to guess what the merge produced."},
    {"reset_tour_progress",
     &kSyncNothingOrError,
     {},
     kResetTourProgressHandler,
     " Clear every chapter's completion mark. Backs \"Reset progress\" in the Learn panel so a "
     "user can hand the app to someone else and start clean."},
    {"set_onboarding_step", &kSyncNothingOrError, kSetOnboardingStepParams,
     kSetOnboardingStepHandler,
     " Persist the resume point. Best-effort from the caller's perspective: losing a checkpoint "
     "costs the user a repeated step, so this must never be allowed to block a transition the user "
     "already made."},
    {"record_onboarding_gap", &kSyncListTextOrError, kRecordOnboardingGapParams,
     kRecordOnboardingGapHandler,
     " Record that the user skipped a step. Idempotent: skipping the same step twice (a "
     "back-navigation followed by another skip) records it once, so the readiness surface never "
     "shows a duplicate item."},
    {"clear_onboarding_gap", &kSyncListTextOrError, kClearOnboardingGapParams,
     kClearOnboardingGapHandler,
     " Clear a gap once the user has actually done the thing — from the readiness surface, long "
     "after onboarding ended. Returns the remaining gaps."},
    {"get_readiness", &kAsyncListReadinessCheckOrError, {}, kGetReadinessHandler, ""},
    {"set_onboarding_intent", &kSyncNothingOrError, kSetOnboardingIntentParams,
     kSetOnboardingIntentHandler,
     " Persist what the user said they mostly do. Drives which checks are relevant: a podcaster "
     "warned that their Mac cannot record video is being shown noise, and noise is why people stop "
     "reading warnings."},
    {"start_onboarding_proof", &kAsyncNothingOrError, {}, kStartOnboardingProofHandler, ""},
    {"stop_onboarding_proof", &kAsyncProofOutcomeOrError, {}, {}, ""},
    {"cancel_onboarding_proof",
     &kAsyncNothingOrError,
     {},
     kCancelOnboardingProofHandler,
     " Cancel without transcribing — the user let go early, or navigated away."},
    {"set_model_unload_timeout", &kSyncNone, kSetModelUnloadTimeoutParams,
     kSetModelUnloadTimeoutHandler, ""},
    {"unload_model_manually", &kSyncNothingOrError, {}, kUnloadModelManuallyHandler, ""},
    {"toggle_dictation_from_minibar", &kSyncNone, {}, {}, ""},
    {"get_recent_history_entries", &kAsyncListHistoryEntryOrError, kGetRecentHistoryEntriesParams,
     kGetRecentHistoryEntriesHandler, ""},
    {"resize_mini_bar_window", &kSyncNone, kResizeMiniBarWindowParams, kResizeMiniBarWindowHandler,
     ""},
    {"autorecord_pending_card",
     &kAsyncOptCardPayloadOrError,
     {},
     {},
     " The card the engine is currently waiting on, if any.\n"
     " The card window pulls this when it mounts instead of relying only on catching the "
     "\"autorecord://show-card\" push: on first use the panel is created and the event emitted at "
     "the same moment, so the web view may still be loading and miss it, and a push nobody listens "
     "for is lost; pulling makes that race unobservable."},
    {"autorecord_start", &kAsyncNothingOrError, kAutorecordStartParams, kAutorecordStartHandler,
     ""},
    {"autorecord_dismiss", &kAsyncNothingOrError, kAutorecordDismissParams,
     kAutorecordDismissHandler, ""},
    {"resize_main_window_for_app",
     &kSyncNothingOrError,
     {},
     {},
     " Expand the main window from onboarding size (860x720) to the full app size (1400x900) and "
     "recenter.\n"
     " It is called once onboarding has completed and the user is authenticated.\n"
     " It does not change the window's style mask (resizable and maximizable stay enabled from "
     "window creation), because toggling those at run time makes macOS blank the web view for a "
     "moment."},
    {"resize_main_window_for_auth",
     &kSyncNothingOrError,
     {},
     {},
     " Shrink the main window back to the compact onboarding/auth size. Called when the user signs "
     "out."},

    // Capture, companion and quick ask.
    {"capture_url", &kAsyncCaptureResultOrError, kCaptureUrlParams, kCaptureUrlHandler,
     " Ingest a URL into the vault.\n"
     " The result gives the written file's vault-relative path together with its display name and "
     "the degraded-extraction flag, so the front-end can open the path at once through the vault "
     "file route.\n"
     " `dest_folder` is a vault-relative folder path defaulting to \"Inbox\" when absent or "
     "empty.\n"
     " `summarize_now` set to true forces a summary even when `auto_summarize_captures` is off."},
    {"capture_file", &kAsyncCaptureResultOrError, kCaptureFileParams, kCaptureFileHandler,
     " Ingest a local file into the vault.\n"
     " Document formats (md, txt, pdf, docx) have their text extracted directly, that media "
     "formats (mp3, m4a, wav, ogg, mp4) are decoded and transcribed through the speech-to-text "
     "router, that `file_path` must be an absolute path on the host's file system.\n"
     " `dest_folder` and `summarize_now` mean what they mean for `capture_url`."},
    {"capture_probe_media", &kAsyncMediaProbeInfoOrError, kCaptureProbeMediaParams,
     kCaptureProbeMediaHandler,
     " Probe a direct media URL (podcast enclosure, mp3/m4a link) — returns its final URL (after "
     "redirects), content type, and optional byte size. Used by the frontend consent step before "
     "calling `capture_media_url`."},
    {"capture_media_url", &kAsyncCaptureResultOrError, kCaptureMediaUrlParams,
     kCaptureMediaUrlHandler,
     " Download (consented) and transcribe a direct media URL (podcast, mp3/m4a).\n"
     " `dest_folder` and `summarize_now` mean what they mean for `capture_url`.\n"
     " Progress events are emitted on \"capture://progress\" with the stages \"downloading\", "
     "\"transcribing\", \"writing\", \"done\" and \"failed\"."},
    {"run_capture_summarize", &kAsyncTextOrError, kRunCaptureSummarizeParams,
     kRunCaptureSummarizeHandler,
     " Run the capture-summary LLM template on an existing capture file.\n"
     " `rel_path` is vault-relative.\n"
     " `instructions` are optional revision directives (such as \"make it shorter\") used when the "
     "reader regenerates an unsatisfactory summary.\n"
     " On success the capture file is updated in place and the newly generated summary markdown is "
     "returned, so that the caller (the companion panel, for example) can show it inline."},
    {"get_capture_meta", &kSyncCaptureEntryOrError, kGetCaptureMetaParams, kGetCaptureMetaHandler,
     " Read the frontmatter of a single capture by vault-relative path. Returns the `CaptureEntry` "
     "view derived from its frontmatter."},
    {"mark_capture_read", &kSyncNothingOrError, kMarkCaptureReadParams, kMarkCaptureReadHandler,
     " Mark a capture as read (stamps `read_at` in its frontmatter) and rebuild the captures index "
     "so the unread badge/dots update. Idempotent: a no-op if the capture was already read. "
     "`rel_path` is vault-relative."},
    {"list_captures",
     &kSyncListCaptureEntryOrError,
     {},
     {},
     " Return the captures index (rebuilt from cache or disk if the cache is stale)."},
    {"companion_context", &kSyncCompanionContextValue, {}, {}, ""},
    {"capture_highlight", &kSyncCaptureResultOrError, kCaptureHighlightParams,
     kCaptureHighlightHandler, ""},
    {"capture_active_page", &kAsyncCaptureResultOrError, kCaptureActivePageParams,
     kCaptureActivePageHandler,
     " Capture the page the user is currently viewing.\n"
     " It first tries the rendered read of the page through the accessibility interface of the "
     "frontmost browser and falls back to fetching and ingesting the address on the back end when "
     "that read yields nothing usable.\n"
     " `url` and `title` come from the companion's already-resolved active tab."},
    {"check_browser_automation", &kSyncAutomationStatusValue, kCheckBrowserAutomationParams,
     kCheckBrowserAutomationHandler, ""},
    {"toggle_companion_panel", &kSyncNothingOrError, {}, {}, ""},
    {"open_companion_privacy_settings", &kSyncNothingOrError, kOpenCompanionPrivacySettingsParams,
     kOpenCompanionPrivacySettingsHandler,
     " Open the macOS System Settings privacy pane for a companion-relevant permission.\n"
     " `pane` is \"Automation\" or \"Accessibility\".\n"
     " The back end opens the pane itself (as `open_screen_recording_preferences` does) instead of "
     "going through the front-end's URL-opening plugin, because the companion web view's default "
     "opener permission does not allow the \"x-apple.systempreferences:\" scheme and such a "
     "request is silently rejected.\n"
     " It does nothing on other platforms."},
    {"toggle_quick_ask",
     &kSyncNothingOrError,
     {},
     {},
     " Show or hide the bar. Also reachable from the tray."},
    {"hide_quick_ask",
     &kSyncNothingOrError,
     {},
     {},
     " Dismiss the bar. `esc`, and every terminal action, ends here."},
    {"resize_quick_ask", &kSyncNone, kResizeQuickAskParams, kResizeQuickAskHandler,
     " Grow or shrink the panel to fit its content as the bar moves between resting, listening and "
     "answering. Width is fixed by the design at 620."},
    {"quick_ask_log", &kSyncNone, kQuickAskLogParams, kQuickAskLogHandler,
     " Diagnostic breadcrumb from the bar's webview.\n"
     " The panel has no reachable developer tools in normal use, so when it hangs there is "
     "otherwise no way to tell a front-end stall from a back-end one; the message is routed to the "
     "application log so that both halves of a run appear in one timeline."},
    {"quick_ask_open", &kSyncNothingOrError, kQuickAskOpenParams, kQuickAskOpenHandler,
     " `⏎` on a recent row — open it in the main window.\n"
     " The bar is a separate web view that cannot reach the state that owns the main window's "
     "navigation, so it hands the intent to the main window, the same way the `start_meeting` and "
     "`create_note` shortcuts do."},
    {"quick_ask_keep_as_note", &kSyncTextOrError, kQuickAskKeepAsNoteParams,
     kQuickAskKeepAsNoteHandler,
     " `⏎` — keep the answer as a note in the Inbox.\n"
     " The write is disk-first: the note is written and the write has completed before the command "
     "returns, so the bar never reports a save it did not make; the result is the new note's id."},
    {"quick_ask_paste_answer", &kAsyncNothingOrError, kQuickAskPasteAnswerParams,
     kQuickAskPasteAnswerHandler,
     " `⌘⏎` — paste the answer into the app the bar was summoned from.\n"
     " It refuses rather than guesses: if the application that was frontmost when the bar opened "
     "is no longer frontmost, the paste would land somewhere the user did not ask for, so the "
     "command fails and leaves the answer on screen."},

    // Templates, processing and summaries.
    {"list_meeting_template_bundles", &kSyncListMeetingTemplateBundleOrError, {}, {}, ""},
    {"save_meeting_template_bundle", &kSyncMeetingTemplateBundleOrError,
     kSaveMeetingTemplateBundleParams, kSaveMeetingTemplateBundleHandler,
     " Create or update a meeting template bundle.\n"
     " A bundle owns three `ProcessingTemplate` rows, for the title, the summary and the action "
     "items; the front-end shows it as one form with three prompt fields. The command writes the "
     "three templates to the `processing_templates` table, then upserts the bundle row that refers "
     "to them. Built-in bundles can be edited (their prompts are rewritten) and keep their "
     "`is_builtin` flag, so that they can still be reset later."},
    {"delete_meeting_template_bundle", &kSyncBooleanOrError, kDeleteMeetingTemplateBundleParams,
     kDeleteMeetingTemplateBundleHandler,
     " Delete a custom (non-builtin) bundle along with its three owned prompts. Built-in bundles "
     "and built-in templates are protected by SQL guards."},
    {"run_session_template", &kAsyncSessionArtifactOrError, kRunSessionTemplateParams,
     kRunSessionTemplateHandler, ""},
    {"propose_transcript_cleanup", &kAsyncCleanupProposalOrError, kProposeTranscriptCleanupParams,
     kProposeTranscriptCleanupHandler,
     " Propose a cleaned transcript for review. Persists nothing."},
    {"apply_transcript_cleanup", &kAsyncNothingOrError, kApplyTranscriptCleanupParams,
     kApplyTranscriptCleanupHandler,
     " Apply an approved cleanup: write `transcript.cleaned.jsonl` carrying each kept segment's "
     "original speaker/timestamps, and set `transcript_cleaned`.\n"
     " A segment whose decision has no final text (null or empty) is dropped."},
    {"get_session_artifacts", &kSyncListSessionArtifactOrError, kGetSessionArtifactsParams,
     kGetSessionArtifactsHandler, ""},
    {"get_processing_state", &kSyncOptProcessingStateValue, kGetProcessingStateParams,
     kGetProcessingStateHandler,
     " The current post-processing progress of the session, or null when nothing is running and "
     "nothing finished within the progress registry's retention window; views call it when they "
     "mount, because a meeting that is already being processed would otherwise show an empty "
     "tracker until the next progress event arrives, which during a transcription stage without a "
     "measurable interior can take minutes."},
    {"get_raw_summary", &kSyncOptTextOrError, kGetRawSummaryParams, kGetRawSummaryHandler,
     " The meeting's raw (live-generated) summary, if one exists: the frozen `live-summary.md` in "
     "the meeting folder, or — while the meeting is still recording — the in-flight `live_summary` "
     "artifact row."},
    {"get_pending_summary_state", &kAsyncOptTextOrError, kGetPendingSummaryStateParams,
     kGetPendingSummaryStateHandler,
     " Why this session's summary is waiting, or null when it is not, as \"pulling\" or "
     "\"needs_runtime\"; the \"session-processing-blocked\" event is sent once and does not "
     "survive a restart (the start-up drain runs during the shell's set-up step, long before the "
     "web view listens), so without this read the waiting card would vanish on relaunch."},
    {"apply_raw_summary", &kAsyncTextOrError, kApplyRawSummaryParams, kApplyRawSummaryHandler,
     " Splice the raw (live-generated) summary into the meeting's \"## Summary\" section, which is "
     "the \"Raw\" option of the summary variant switcher, and return the spliced content."},
    {"apply_summary_variant", &kAsyncTextOrError, kApplySummaryVariantParams,
     kApplySummaryVariantHandler,
     " Rewrite the meeting's `## Summary` section as a chosen variant — the summary-style switcher "
     "on the meeting page.\n"
     " `variant` is \"raw\" (splice in the frozen live summary), \"enhanced\" (run the default "
     "summary generation again) or the id of a summary template."},
    {"apply_action_items_variant", &kAsyncTextOrError, kApplyActionItemsVariantParams,
     kApplyActionItemsVariantHandler,
     " Re-run the action-items slot with a chosen template.\n"
     " Unlike the summary, the action-items sidecar holds `status`, `completed_at`, `completed_by` "
     "and `completion_note`, which only a person can produce; `persist_action_items` keeps that "
     "state for rows whose text still matches, so re-running from the picker loses nothing the "
     "user had ticked. The raw model output is returned so that the caller can show what was "
     "produced."},
    {"get_summary_variant", &kSyncOptTextOrError, kGetSummaryVariantParams,
     kGetSummaryVariantHandler,
     " The variant that produced the summary currently on disk, if it is known.\n"
     " Null for meetings summarised before the variant was recorded; the caller reads that as "
     "\"unknown\", not as \"none applied\"."},
    {"list_processing_templates", &kSyncListProcessingTemplateOrError,
     kListProcessingTemplatesParams, kListProcessingTemplatesHandler, ""},
    {"get_processing_template", &kSyncOptProcessingTemplateOrError, kGetProcessingTemplateParams,
     kGetProcessingTemplateHandler, ""},
    {"save_processing_template", &kSyncNothingOrError, kSaveProcessingTemplateParams,
     kSaveProcessingTemplateHandler, ""},
    {"delete_processing_template", &kSyncBooleanOrError, kDeleteProcessingTemplateParams,
     kDeleteProcessingTemplateHandler, ""},
    {"reset_builtin_template", &kSyncOptProcessingTemplateOrError, kResetBuiltinTemplateParams,
     kResetBuiltinTemplateHandler, ""},

    // Chat, agent and knowledge.
    {"chat_with_session", &kAsyncChatMessageOrError, kChatWithSessionParams,
     kChatWithSessionHandler, ""},
    {"get_session_chat_messages", &kAsyncListChatMessageOrError, kGetSessionChatMessagesParams,
     kGetSessionChatMessagesHandler, ""},
    {"chat_with_knowledge", &kAsyncChatMessageOrError, kChatWithKnowledgeParams,
     kChatWithKnowledgeHandler, ""},
    {"harness_status",
     &kAsyncListHarnessStatusOrError,
     {},
     {},
     " Probe every supported harness. Runs the version check, unlike the per-run probe — here the "
     "user is waiting for an answer, so shelling out is exactly what they asked for."},
    {"change_harness_settings", &kSyncNothingOrError, kChangeHarnessSettingsParams,
     kChangeHarnessSettingsHandler,
     " Persist the local-agent runtime settings.\n"
     " The front-end settings store sends each settings key through its own updater, and a key "
     "without one gets only an optimistic in-memory write and a console warning; without this "
     "command the runtime toggle seemed to flip while nothing reached disk and chat and routines "
     "went on with the previous runtime."},
    {"agent_send", &kAsyncAgentSendResultOrError, kAgentSendParams, kAgentSendHandler,
     " Run the reasoning agent for one conversation.\n"
     " The caller makes up `run_id`, so that it can subscribe to the \"agent://step\" and "
     "\"agent://permission\" events before invoking. `conversation_id` is null for the first "
     "message of a new chat; the back end then creates the conversation (titled from the message) "
     "and returns its id. The result holds the persisted final assistant message and the "
     "conversation id."},
    {"agent_approve", &kAsyncNothingOrError, kAgentApproveParams, kAgentApproveHandler,
     " Resolve a pending sensitive-tool approval. Called by the frontend approval card."},
    {"agent_cancel", &kAsyncNothingOrError, kAgentCancelParams, kAgentCancelHandler,
     " Request cancellation of an in-flight run.\n"
     " Cancellation is cooperative: the loop stops at the next step boundary. An approval the run "
     "is waiting on is denied at once, so that the stop does not wait out the approval time-out. A "
     "run id that matches no running run does nothing (the run already finished)."},
    {"list_agent_conversations",
     &kAsyncListAgentConversationSummaryOrError,
     {},
     {},
     " List all agent conversations, most recently updated first."},
    {"get_agent_conversation", &kAsyncListAgentChatMessageOrError, kGetAgentConversationParams,
     kGetAgentConversationHandler,
     " All messages of one conversation (traces included for assistant turns)."},
    {"rename_agent_conversation", &kAsyncNothingOrError, kRenameAgentConversationParams,
     kRenameAgentConversationHandler, " Rename a conversation (rewrites the meta line)."},
    {"delete_agent_conversation", &kAsyncNothingOrError, kDeleteAgentConversationParams,
     kDeleteAgentConversationHandler, " Delete a conversation and its history."},
    {"get_knowledge_chat_messages", &kAsyncListChatMessageOrError, {}, {}, ""},
    {"clear_knowledge_chat", &kAsyncNothingOrError, {}, {}, ""},
    {"clear_session_chat", &kAsyncNothingOrError, kClearSessionChatParams, kClearSessionChatHandler,
     " Clear a meeting session's chat history, starting a fresh conversation. Deletes the "
     "`chat.jsonl` sidecar in the session's meeting folder."},
    {"get_knowledge_capability",
     &kAsyncKnowledgeCapabilityOrError,
     {},
     {},
     " Report what the Knowledge chat can do given the user's configured model.\n"
     " The front-end shows it as a \"Light / Full\" indicator, with a tooltip on the limits of the "
     "current setup."},
    {"chat_with_capture", &kAsyncChatMessageOrError, kChatWithCaptureParams,
     kChatWithCaptureHandler,
     " Chat scoped to a single captured document.\n"
     " Provider and model are resolved as for `chat_with_session`. The context comes from the "
     "capture's frontmatter and body, with paragraphs selected when the body is long; the history "
     "is kept in \"vault/chats/captures/<stem>.jsonl\"."},
    {"get_capture_chat", &kAsyncListChatMessageOrError, kGetCaptureChatParams,
     kGetCaptureChatHandler,
     " Read all persisted chat messages for a captured document.\n"
     " Reads the file `chat_with_capture` writes, and answers an empty list while it does not "
     "exist yet, that is before any conversation about this capture."},
    {"chat_with_recording", &kAsyncChatMessageOrError, kChatWithRecordingParams,
     kChatWithRecordingHandler,
     " Chat scoped to a single recording note.\n"
     " Works like `chat_with_capture` (the same provider and model resolution and result type, "
     "history in \"vault/chats/recordings/<dir>.jsonl\") except for its grounding context: the "
     "recording's \"## Doc\" and \"## Notes\" sections and the transcript with \"[mm:ss]\" time "
     "stamps, read from the recording folder. `rel_path` is read as `get_recording_meta` reads it: "
     "a vault-relative folder or its \"index.md\" path, or an absolute path under the vault root."},
    {"get_recording_chat", &kAsyncListChatMessageOrError, kGetRecordingChatParams,
     kGetRecordingChatHandler,
     " Read all persisted chat messages for a recording note.\n"
     " Reads the file `chat_with_recording` writes, and answers an empty list while it does not "
     "exist yet."},
    {"get_system_memory",
     &kAsyncSystemMemoryOrError,
     {},
     {},
     " Returns the total physical memory on the user's machine.\n"
     " Onboarding uses it to point at a tool-capable model that will actually fit. On machines "
     "with unified memory (Apple Silicon) one pool serves the system, the applications, the GPU "
     "layer and Ollama's model weights and cache, so this one number is the right tier signal "
     "there."},
    {"open_url_checked", &kSyncNothingOrError, kOpenUrlCheckedParams, kOpenUrlCheckedHandler,
     " Open a URL in the default browser and report whether the launcher actually succeeded.\n"
     " The shell's opener plugin starts the system's open command detached and ignores its exit "
     "status, so a failed launch looks like success to the front-end and the sign-in button seems "
     "to do nothing. Sign-in needs the browser to open and so calls this command, which on macOS "
     "waits for that short-lived broker process and reports a non-zero exit as an error."},

    // Search, people graph and dictation history.
    {"search_sessions", &kAsyncListSearchResultGroupOrError, kSearchSessionsParams,
     kSearchSessionsHandler, ""},
    {"get_person_profile", &kSyncOptPersonSummaryOrError, kGetPersonProfileParams,
     kGetPersonProfileHandler, ""},
    {"get_open_commitments", &kSyncListCommitmentEntryOrError, kGetOpenCommitmentsParams,
     kGetOpenCommitmentsHandler, ""},
    {"cross_meeting_research", &kSyncCrossMeetingResearchOrError, kCrossMeetingResearchParams,
     kCrossMeetingResearchHandler, ""},
    {"get_consistency_report", &kSyncConsistencyReportOrError, {}, {}, ""},
    {"rebuild_graph_cache",
     &kSyncGraphStatsOrError,
     {},
     {},
     " What the people graph holds now: people, meetings, open commitments and distinct "
     "meeting tags.\n The graph is computed on every call and kept nowhere, so nothing is "
     "rebuilt and `rebuild_ms` is 0."},
    {"list_people", &kSyncListPersonListEntryOrError, kListPeopleParams, kListPeopleHandler, ""},
    {"search_people", &kSyncListPersonListEntryOrError, kSearchPeopleParams, kSearchPeopleHandler,
     ""},
    {"get_history_entries", &kAsyncListHistoryEntryOrError, {}, kGetHistoryEntriesHandler, ""},
    {"toggle_history_entry_saved", &kAsyncNothingOrError, kToggleHistoryEntrySavedParams,
     kToggleHistoryEntrySavedHandler, ""},
    {"get_audio_file_path", &kAsyncTextOrError, kGetAudioFilePathParams, kGetAudioFilePathHandler,
     ""},
    {"delete_history_entry", &kAsyncNothingOrError, kDeleteHistoryEntryParams,
     kDeleteHistoryEntryHandler, ""},
    {"update_history_limit", &kAsyncNothingOrError, kUpdateHistoryLimitParams,
     kUpdateHistoryLimitHandler, ""},
    {"update_recording_retention_period", &kAsyncNothingOrError,
     kUpdateRecordingRetentionPeriodParams, kUpdateRecordingRetentionPeriodHandler, ""},

    // Sync, sharing, export and import.
    {"get_sync_status", &kSyncSyncStatusOrError, {}, {}, ""},
    {"get_sync_conflicts", &kSyncListSyncConflictOrError, {}, {}, ""},
    {"get_sync_settings", &kSyncSyncSettingsOrError, {}, {}, ""},
    {"set_sync_settings", &kSyncNothingOrError, kSetSyncSettingsParams, kSetSyncSettingsHandler,
     ""},
    {"resolve_conflict", &kSyncNothingOrError, kResolveConflictParams, kResolveConflictHandler, ""},
    {"test_sync_connection", &kAsyncNothingOrError, {}, {}, ""},
    {"force_sync", &kAsyncNothingOrError, {}, {}, ""},
    {"get_team_shared_folders", &kAsyncListSharedFolderOrError, {}, {}, ""},
    {"share_folder", &kAsyncSharedFolderOrError, kShareFolderParams, kShareFolderHandler, ""},
    {"unshare_folder", &kAsyncNothingOrError, kUnshareFolderParams, kUnshareFolderHandler, ""},
    {"sync_shared_folders_now", &kAsyncNothingOrError, {}, {}, ""},
    {"get_team_roster", &kAsyncListTeamMemberOrError, {}, {}, ""},
    {"set_folder_member_permission", &kAsyncNothingOrError, kSetFolderMemberPermissionParams,
     kSetFolderMemberPermissionHandler, ""},
    {"export_meeting_document", &kSyncNothingOrError, kExportMeetingDocumentParams,
     kExportMeetingDocumentHandler, " Render a meeting to `dest_path` in the requested format."},
    {"suggested_export_filename", &kSyncTextOrError, kSuggestedExportFilenameParams,
     kSuggestedExportFilenameHandler,
     " Suggested filename (with extension) for a meeting export.\n"
     " The back end derives the name, not the front-end, for the same reason as meeting slugs: two "
     "implementations of one naming rule drift apart, and the back end is the side that knows the "
     "canonical title and start date."},
    {"create_share_link", &kAsyncShareLinkResultOrError, kCreateShareLinkParams,
     kCreateShareLinkHandler,
     " Create a share link for a meeting session.\n"
     " The session must exist and be a meeting or a voice memo. Its markdown file is parsed, a "
     "cryptographic slug is generated, the markdown is redacted as the options ask and uploaded to "
     "Hetzner as `shared/{slug}.md`, the audio optionally as `shared/{slug}.wav`, and the "
     "share-link row is inserted.\n"
     " On the server side, a GET of `{VELLUMIO_API_URL}/share/{slug}` is answered by the cloud's "
     "share page, which fetches `shared/{slug}.md` from the S3 storage, parses its front matter "
     "and renders HTML. The cloud keeps a registry of slugs with object key, creator, expiry, "
     "access level and creation time; an expired or revoked link answers 404, and when "
     "`shared/{slug}.wav` exists the page embeds an audio player."},
    {"list_share_links", &kSyncListShareLinkOrError, kListShareLinksParams, kListShareLinksHandler,
     " List share links, optionally filtered by session_id. Revoked and expired links are "
     "excluded. Reads from cache/share-links.json."},
    {"revoke_share_link", &kAsyncNothingOrError, kRevokeShareLinkParams, kRevokeShareLinkHandler,
     " Revoke a share link by slug. Deletes objects from Hetzner and marks as revoked in "
     "cache/share-links.json."},
    {"get_share_base_url",
     &kSyncTextValue,
     {},
     {},
     " Exposes `share_base_url()` to the front-end, so that dialogs can build links for existing "
     "share rows (the result of creating a link already carries `share_url`); the command returns "
     "plain text so that its binding stays trivial."},
    {"create_note_share_link", &kAsyncNoteShareLinkResultOrError, kCreateNoteShareLinkParams,
     kCreateNoteShareLinkHandler, ""},
    {"list_note_share_links", &kSyncListNoteShareLinkOrError, kListNoteShareLinksParams,
     kListNoteShareLinksHandler, ""},
    {"revoke_note_share_link", &kAsyncNothingOrError, kRevokeNoteShareLinkParams,
     kRevokeNoteShareLinkHandler, ""},
    {"import_audio", &kAsyncMeetingSessionOrError, kImportAudioParams, kImportAudioHandler,
     " Import an audio file and create a new session, then run transcription + post-processing.\n"
     " In order: the file must exist and have a supported extension; the audio duration is probed "
     "(WAV only for now; other formats learn theirs from the transcription); the session kind "
     "comes from `content_type` or from the duration; the file is copied into the application "
     "data's recordings folder; the session row is created in the database; batch transcription "
     "starts, which in turn writes the meeting file and runs automatic processing; the created "
     "session is returned."},

    // Account, calendar and connectors.
    {"start_auth_callback",
     &kSyncAuthCallbackInfoOrError,
     {},
     {},
     " Open a loopback listener for the browser to hand tokens back to, and return the port + "
     "nonce the frontend must put in the sign-in URL.\n"
     " It is called just before the web sign-in page `{web}/auth?flow=desktop` opens. When the web "
     "app sees `port` and `state` it posts the session straight to the listener, which needs no "
     "user gesture and brings an already signed-in user back into the app instead of to an \"Open "
     "Vellumio\" button. A failure here is not fatal: the caller then opens the URL without those "
     "parameters and the web app falls back to the `vellumio://` deep link."},
    {"set_auth_session", &kSyncNothingOrError, kSetAuthSessionParams, kSetAuthSessionHandler,
     " Set the auth session (called from frontend after Supabase login)."},
    {"get_auth_session",
     &kSyncOptAuthSessionValue,
     {},
     {},
     " The session that the back end currently holds, or none. The front-end calls it at start "
     "when the hosted auth service's client has no session of its own, so that a web view that "
     "lost its session chain can adopt the back end's copy instead of showing a sign-in screen to "
     "a user who, for every back-end call, is signed in."},
    {"set_supabase_config", &kSyncNone, kSetSupabaseConfigParams, kSetSupabaseConfigHandler,
     " Tells the back end which hosted auth (Supabase) project the front-end talks to. This "
     "enables the direct-refresh fallback of `AuthService`, which keeps a managed AI call working "
     "when the web view is not around to refresh the session; the command is called once at "
     "start-up and its values are not persisted, so a local development auth project cannot "
     "outlive the development run."},
    {"clear_auth_session",
     &kSyncNothingOrError,
     {},
     {},
     " Clear the auth session (called from frontend on sign-out)."},
    {"is_authenticated", &kSyncBooleanValue, {}, {}, " Check if the user is authenticated."},
    {"list_upcoming_calendar_events", &kAsyncListCalendarEventViewOrError,
     kListUpcomingCalendarEventsParams, kListUpcomingCalendarEventsHandler, ""},
    {"list_calendar_integrations", &kAsyncListIntegrationSummaryOrError, {}, {}, ""},
    {"refresh_calendar_now", &kAsyncNothingOrError, {}, {}, ""},
    {"last_integration_event", &kSyncOptIntegrationEventValue, {}, {}, ""},
    {"apple_calendar_status", &kSyncAppleCalendarStatusValue, {}, {}, ""},
    {"apple_calendar_request_access", &kAsyncAppleCalendarStatusOrError, {}, {}, ""},
    {"handle_integrations_deep_link", &kSyncBooleanValue, kHandleIntegrationsDeepLinkParams,
     kHandleIntegrationsDeepLinkHandler, ""},
    {"list_connectors",
     &kAsyncListConnectorStatusOrError,
     {},
     {},
     " All toolkits with the caller's connection state.\n"
     " The state is refreshed from the back end first, so that the tab never shows a status the "
     "user has already changed in the browser. Signed out, the list is empty, which the interface "
     "shows as \"connectors need an account\" rather than as an error."},
    {"connect_connector", &kAsyncOptTextOrError, kConnectConnectorParams, kConnectConnectorHandler,
     " Begin connecting a toolkit.\n"
     " Answers the URL the caller should open, or none when the scheme needs no browser step. "
     "`api_key` is given only for API-key toolkits for which Vellumio holds no credential; the "
     "interface then asks the user for it."},
    {"disconnect_connector", &kAsyncNothingOrError, kDisconnectConnectorParams,
     kDisconnectConnectorHandler, ""},
    {"connector_tools", &kAsyncListConnectorToolInfoOrError, kConnectorToolsParams,
     kConnectorToolsHandler,
     " A toolkit's tools with their read/write classification, for the settings UI's expandable "
     "list."},
    {"set_connector_chat_enabled", &kSyncListTextOrError, kSetConnectorChatEnabledParams,
     kSetConnectorChatEnabledHandler,
     " Expose (or hide) a connector's tools in chat.\n"
     " This setting is separate from connecting: connecting grants Vellumio access to the service, "
     "while this decides whether the model can see the connector's tools."},
    {"connectors_enabled_in_chat", &kSyncListTextValue, {}, {}, ""},
    {"connector_usage",
     &kSyncOptConnectorUsageValue,
     {},
     {},
     " Last observed connector quota. `None` until a tool call has been made this session — the "
     "number comes back on execute responses rather than costing a dedicated request."},
    {"connector_detail", &kAsyncConnectorDetailOrError, kConnectorDetailParams,
     kConnectorDetailHandler,
     " One connector, with the three things the panel exists to answer: what it can reach, who is "
     "using it, and what breaks if it goes."},
    {"connector_dependants",
     &kSyncListConnectorDependantsValue,
     {},
     {},
     " Who depends on each connector, for every toolkit at once.\n"
     " Kept apart from `connector_detail` because the connector index needs the \"Used by …\" line "
     "on every row, while `connector_detail` fetches a tool list over the network; a list of five "
     "connectors must not cost five round trips, so this command reads only the vault and the "
     "cached connection state."},
    {"connector_usage_report", &kSyncConnectorUsageReportOrError, kConnectorUsageReportParams,
     kConnectorUsageReportHandler,
     " Connector usage over a window (design G5).\n"
     " Derived from run traces rather than kept in a counter: every connector call is already in "
     "the trace with its name, access and outcome, so the report is exactly as true as the run log "
     "the user can read against it."},
    {"set_connector_limit", &kSyncListConnectorLimitOrError, kSetConnectorLimitParams,
     kSetConnectorLimitHandler, " Turn one limit on or off."},

    // Routines, webhooks, vocabulary and devices.
    {"list_routines", &kSyncListRoutineViewOrError, {}, {}, ""},
    {"save_routine", &kSyncRoutineViewOrError, kSaveRoutineParams, kSaveRoutineHandler, ""},
    {"delete_routine", &kSyncBooleanOrError, kDeleteRoutineParams, kDeleteRoutineHandler,
     " Delete a routine, and everything only it could have used.\n"
     " The routine's signing secret and its unsent deliveries go together with its file: a secret "
     "left behind would stay in the credential store where nothing can reach it, and a later "
     "routine "
     "landing on the same slug would inherit it; deliveries left behind could be posted unsigned, "
     "because the webhook worker resolves signing from the routine's file."},
    {"routine_run_history", &kSyncListRoutineRunOrError, kRoutineRunHistoryParams,
     kRoutineRunHistoryHandler, ""},
    {"routine_pending_approvals", &kSyncListRoutineRunOrError, {}, {}, ""},
    {"run_routine_now", &kAsyncBooleanOrError, kRunRoutineNowParams, kRunRoutineNowHandler,
     " Run a routine immediately. Goes through the same claim as the scheduler, so pressing this "
     "while a scheduled run is in flight is a no-op rather than a duplicate."},
    {"cancel_routine_run", &kSyncNothingOrError, kCancelRoutineRunParams, kCancelRoutineRunHandler,
     ""},
    {"resolve_routine_approval", &kAsyncNothingOrError, kResolveRoutineApprovalParams,
     kResolveRoutineApprovalHandler,
     " Resolve a parked approval.\n"
     " A denial resumes the run as well: the model is told that the action was refused and the run "
     "is not killed, so that a follow-up routine can still finish everything else it was asked to "
     "do."},
    {"set_routine_enabled", &kSyncRoutineViewOrError, kSetRoutineEnabledParams,
     kSetRoutineEnabledHandler,
     " Pause or resume a routine.\n"
     " This is a command of its own rather than a `save_routine` round-trip: a row of the routine "
     "list has no editor state to send back, and rewriting the whole file from a list view could "
     "let a stale copy overwrite an edit made in another window."},
    {"duplicate_routine", &kSyncRoutineViewOrError, kDuplicateRoutineParams,
     kDuplicateRoutineHandler,
     " Copy a routine, disabled, under a fresh id.\n"
     " The rest gives the reason for landing disabled: a duplicate that started firing on the "
     "schedule of the routine it was copied from would double every notification the moment it was "
     "made."},
    {"export_routine", &kSyncTextOrError, kExportRoutineParams, kExportRoutineHandler,
     " The routine's file, verbatim, for the caller to write wherever the user picked."},
    {"import_routine", &kSyncRoutineViewOrError, kImportRoutineParams, kImportRoutineHandler,
     " Adopt a routine file from disk. Always lands disabled and under a fresh id: a file from "
     "someone else must not start running, or collide with a routine of the same name, just "
     "because it was opened."},
    {"preview_routine_trigger", &kAsyncTriggerPreviewOrError, kPreviewRoutineTriggerParams,
     kPreviewRoutineTriggerHandler,
     " Replay the last week against an unsaved trigger. Takes the whole frontmatter rather than an "
     "id because the editor asks about a draft that does not exist on disk yet — that is the "
     "entire point of the preview."},
    {"test_run_routine", &kAsyncBooleanOrError, kTestRunRoutineParams, kTestRunRoutineHandler,
     " Run a routine once, now, with its teeth pulled.\n"
     " The run is forced to be sandboxed and read-only whatever the routine says: the editor's "
     "button promises \"runs once now, in read only\", and a test run able to send mail would "
     "break that promise."},
    {"draft_routine_from_prompt", &kAsyncRoutineDraftOrError, kDraftRoutineFromPromptParams,
     kDraftRoutineFromPromptHandler,
     " Draft a routine from a prose description.\n"
     " It returns a draft and creates nothing: the composer promises \"nothing runs until you "
     "create it\", which holds only as long as this command cannot write."},
    {"routine_run_detail", &kSyncRoutineRunDetailOrError, kRoutineRunDetailParams,
     kRoutineRunDetailHandler,
     " Everything known about a single run.\n"
     " It is a command apart from `routine_run_history` because the trace is the expensive part: "
     "the list view shows twenty runs and needs none of their traces."},
    {"list_meeting_docs", &kSyncListMeetingDocOrError, kListMeetingDocsParams,
     kListMeetingDocsHandler,
     " Documents routines stored with a meeting, one tab each on its page."},
    {"routine_run_log", &kSyncListRunLogRowOrError, kRoutineRunLogParams, kRoutineRunLogHandler,
     " The run log: every run across every routine, newest first.\n"
     " `days` narrows the window and `routine_id` narrows the log to one routine; both are "
     "optional, and `routine_run_log_stats` takes the same pair so that the figures above the log "
     "always describe the rows below it."},
    {"routine_run_log_stats", &kSyncRunLogStatsOrError, kRoutineRunLogStatsParams,
     kRoutineRunLogStatsHandler, ""},
    {"routine_usage_by_routine", &kSyncListRoutineUsageRowOrError, kRoutineUsageByRoutineParams,
     kRoutineUsageByRoutineHandler, ""},
    {"routine_run_log_csv", &kSyncTextOrError, kRoutineRunLogCsvParams, kRoutineRunLogCsvHandler,
     " The run log as CSV.\n"
     " The back end builds the file rather than the front-end, because the front-end holds only "
     "the page it is showing, and an export that silently covered only the first fifty rows would "
     "look complete."},
    {"set_webhook_secret", &kSyncNothingOrError, kSetWebhookSecretParams, kSetWebhookSecretHandler,
     " Store the signing secret for a routine.\n"
     " The secret is keyed on the routine id rather than on a handle the user chooses, so that "
     "changing one routine's secret can never silently re-key another routine."},
    {"delete_webhook_secret", &kSyncNothingOrError, kDeleteWebhookSecretParams,
     kDeleteWebhookSecretHandler, ""},
    {"webhook_has_secret", &kSyncBooleanOrError, kWebhookHasSecretParams, kWebhookHasSecretHandler,
     " Whether this routine can sign.\n"
     " The editor asks it for a routine that synced from another machine, whose URL arrived while "
     "its secret did not, so that the user is told before a receiver starts rejecting deliveries."},
    {"generate_webhook_secret", &kSyncTextOrError, kGenerateWebhookSecretParams,
     kGenerateWebhookSecretHandler,
     " Mint a signing secret, store it, and return it **once**.\n"
     " It is the only command that ever returns a secret, and it returns one that did not exist a "
     "moment before rather than reading a stored one back; after this call the editor can only ask "
     "`webhook_secret_hint`, so the user interface makes \"copy this now\" unmissable. Generating "
     "is offered beside pasting a secret (`set_webhook_secret`), not instead of it, because "
     "automation tools' signing nodes and existing endpoints issue their own secrets."},
    {"webhook_secret_hint", &kSyncOptTextOrError, kWebhookSecretHintParams,
     kWebhookSecretHintHandler,
     " The prefix and last four characters of a stored secret, or `None`. Enough to check the "
     "value against the one in a receiver's config without handing the secret back."},
    {"webhook_deliveries", &kSyncListWebhookDeliverySummaryOrError, kWebhookDeliveriesParams,
     kWebhookDeliveriesHandler,
     " The delivery log, newest first. `routine_id` narrows it to one routine."},
    {"webhook_delivery_detail", &kSyncOptWebhookDeliveryOrError, kWebhookDeliveryDetailParams,
     kWebhookDeliveryDetailHandler,
     " One delivery in full, including the body that was sent. Kept separate from the listing "
     "because the payload is the expensive column and the log renders hundreds of rows without "
     "ever needing it."},
    {"send_test_webhook", &kAsyncWebhookTestResultOrError, kSendTestWebhookParams,
     kSendTestWebhookHandler,
     " POST a real, signed payload to a destination and report what happened.\n"
     " The test does not go through the delivery queue: a queued test would go on retrying for "
     "eight hours after the user had read the error, and would leave rows in the delivery log for "
     "events that never happened. The body is built from the most recent meeting, so that the user "
     "sees their own data in the receiver and can judge the chosen include-set. `routine_id` is "
     "optional so that a URL can be tested before its routine exists; the id is used only to find "
     "a signing secret, so a test from a draft goes out unsigned and the result reports it."},
    {"estimate_cloud_tokens", &kSyncUint64Value, kEstimateCloudTokensParams,
     kEstimateCloudTokensHandler,
     " Pre-flight token estimate for a single managed-cloud call.\n"
     " For the operation \"llm\" it is a characters-to-tokens estimate that needs `input_chars`, "
     "for any other operation a speech-to-text estimate from `duration_secs`.\n"
     " It returns 0 when the argument the operation needs is absent."},
    {"get_custom_vocabulary", &kSyncListTextOrError, {}, {}, ""},
    {"set_custom_vocabulary", &kSyncNothingOrError, kSetCustomVocabularyParams,
     kSetCustomVocabularyHandler, ""},
    {"is_laptop",
     &kSyncBooleanOrError,
     {},
     {},
     " Stub implementation for non-macOS platforms Always returns false since laptop detection is "
     "macOS-specific"},
};
// Checked at compile time: a row added or removed without changing kCommandCount, now 408, stops
// the build. The count matters beyond this table, since build_command_metadata reserves
// kCommandCount + kSettingCommandCount, 408 + 11 = 419 descriptors, before it fills the list.
static_assert(std::size(kRows) == kCommandCount);

// One boolean setting key each, written as given (shared by every boolean row below).
constexpr CommandParameter kChangeDictationStreamingEnabledSettingParams[] = {
    {"enabled", kBoolean}};
// Together with the array above it this serves three rows: dictation streaming, impromptu
// auto-record and calendar auto-join. An argument added here would appear in all three, so a
// command that grows needs its own pair first.
constexpr HandlerParameter kChangeDictationStreamingEnabledSettingHandler[] = {{"enabled"}};
// The two consent-notice switches have arrays of their own, although the content is the same as in
// the shared pair above. They can therefore change without touching the rows that share.
constexpr CommandParameter kChangeConsentNoticeEnabledSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeConsentNoticeEnabledSettingHandler[] = {{"enabled"}};
// The recording notice's text, stored as given.
constexpr CommandParameter kChangeConsentNoticeMessageSettingParams[] = {{"message", kText}};
// The text is passed on under the same name. It is required, so an empty notice has to be sent as
// an empty text and not as null.
constexpr HandlerParameter kChangeConsentNoticeMessageSettingHandler[] = {{"message"}};
// Belongs to the same notice as the switch and the message, but is stored alone. Changing the pin
// therefore leaves the text and the switch as they are.
constexpr CommandParameter kChangeConsentNoticePinInMeetSettingParams[] = {{"enabled", kBoolean}};
constexpr HandlerParameter kChangeConsentNoticePinInMeetSettingHandler[] = {{"enabled"}};

// The calendar page's auto-record keys and the debug page's paste delay, one key each.
constexpr TypeExpr kAutoRecordModeArg = reference(types::AutoRecordMode);
// Like the mode above it, declared here and not in the block at the top, because only the setting
// rows use it. It is still registered in the same way, when its row is described.
constexpr TypeExpr kEventFiltersArg = reference(types::EventFilters);
// The mode is a named type, so its values are described in the registry. The older
// change_calendar_auto_record_setting in the main table takes a plain boolean and is a different
// row.
constexpr CommandParameter kChangeAutorecordModeSettingParams[] = {{"mode", kAutoRecordModeArg}};
constexpr HandlerParameter kChangeAutorecordModeSettingHandler[] = {{"mode"}};
// Null and a blank text come to the same: both leave no default folder, which the page shows as
// "Inbox". A caller can therefore send the content of an empty field as it is.
constexpr CommandParameter kChangeAutorecordDefaultFolderSettingParams[] = {{"folder", kOptText}};
constexpr HandlerParameter kChangeAutorecordDefaultFolderSettingHandler[] = {{"folder"}};
// A map from text to text, sent as a whole. No row changes a single account, so an account that is
// left out is missing from what is stored.
constexpr CommandParameter kChangeAutorecordAccountFoldersSettingParams[] = {
    {"folders", kMapTextToText}};
constexpr HandlerParameter kChangeAutorecordAccountFoldersSettingHandler[] = {{"folders"}};
// The whole filter record goes in one argument, and missing fields take their defaults. Sending
// only the field that changed would thus reset the others, so start from the current record.
constexpr CommandParameter kChangeCalendarAutoRecordFiltersSettingParams[] = {
    {"filters", kEventFiltersArg}};
constexpr HandlerParameter kChangeCalendarAutoRecordFiltersSettingHandler[] = {{"filters"}};
// A whole number of milliseconds: a quarter of a second is 250. The name is written in camel case,
// and the handler entry below repeats it letter by letter, as the two lists must agree.
constexpr CommandParameter kChangePasteDelayMsSettingParams[] = {{"delayMs", kUint64}};
constexpr HandlerParameter kChangePasteDelayMsSettingHandler[] = {{"delayMs"}};

// These rows follow the main table in build_command_metadata, so the first of them becomes
// descriptor number 409. A new per-key setting goes here and leaves the positions in the fixed
// order untouched. Every row answers with kSyncNothingOrError.
constexpr CommandRow kSettingRows[] = {
    {"change_dictation_streaming_enabled_setting", &kSyncNothingOrError,
     kChangeDictationStreamingEnabledSettingParams, kChangeDictationStreamingEnabledSettingHandler,
     ""},
    {"change_consent_notice_enabled_setting", &kSyncNothingOrError,
     kChangeConsentNoticeEnabledSettingParams, kChangeConsentNoticeEnabledSettingHandler, ""},
    {"change_consent_notice_message_setting", &kSyncNothingOrError,
     kChangeConsentNoticeMessageSettingParams, kChangeConsentNoticeMessageSettingHandler, ""},
    {"change_consent_notice_pin_in_meet_setting", &kSyncNothingOrError,
     kChangeConsentNoticePinInMeetSettingParams, kChangeConsentNoticePinInMeetSettingHandler, ""},
    {"change_autorecord_mode_setting", &kSyncNothingOrError, kChangeAutorecordModeSettingParams,
     kChangeAutorecordModeSettingHandler, ""},
    {"change_autorecord_impromptu_setting", &kSyncNothingOrError,
     kChangeDictationStreamingEnabledSettingParams, kChangeDictationStreamingEnabledSettingHandler,
     ""},
    {"change_autorecord_default_folder_setting", &kSyncNothingOrError,
     kChangeAutorecordDefaultFolderSettingParams, kChangeAutorecordDefaultFolderSettingHandler,
     " A blank folder is stored as none (the page's \"Inbox\")."},
    {"change_autorecord_account_folders_setting", &kSyncNothingOrError,
     kChangeAutorecordAccountFoldersSettingParams, kChangeAutorecordAccountFoldersSettingHandler,
     ""},
    {"change_calendar_auto_join_setting", &kSyncNothingOrError,
     kChangeDictationStreamingEnabledSettingParams, kChangeDictationStreamingEnabledSettingHandler,
     ""},
    {"change_calendar_auto_record_filters_setting", &kSyncNothingOrError,
     kChangeCalendarAutoRecordFiltersSettingParams, kChangeCalendarAutoRecordFiltersSettingHandler,
     " The whole filter record; missing fields take their defaults."},
    {"change_paste_delay_ms_setting", &kSyncNothingOrError, kChangePasteDelayMsSettingParams,
     kChangePasteDelayMsSettingHandler, ""},
};
// The same guard for the second table: 11 rows against kSettingCommandCount. The two counts are
// checked separately, so a row moved from one table to the other fails both checks even though the
// total stays at 419.
static_assert(std::size(kSettingRows) == kSettingCommandCount);

}  // namespace

// Returns a view of the constant array and copies nothing. The array has static storage, so the
// span and the texts its rows point to stay valid for the whole run, and no caller has to keep or
// free anything.
std::span<const CommandRow> command_rows() { return kRows; }

// Kept apart from command_rows so that code bound to the fixed order sees exactly kCommandCount
// rows. Code that needs every command must walk both spans, in this order, as
// build_command_metadata does.
std::span<const CommandRow> setting_command_rows() { return kSettingRows; }

}  // namespace vellumio::catalogue
