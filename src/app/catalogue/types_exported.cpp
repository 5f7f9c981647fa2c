// The exported types the commands refer to, in their least form: name, identity, a line of
// documentation and the members as the records declare them.
#include "catalogue/named_types.h"

namespace vellumio::catalogue {
namespace {

constexpr TypeExpr kText = scalar(Scalar::Text);
constexpr TypeExpr kBoolean = scalar(Scalar::Boolean);
constexpr TypeExpr kShortcutBinding = reference(types::ShortcutBinding);
constexpr TypeExpr kOptShortcutBinding = optional(kShortcutBinding);
constexpr TypeExpr kOptText = optional(kText);
constexpr TypeExpr kListText = list(kText);
constexpr TypeExpr kUint32 = scalar(Scalar::Uint32);
constexpr TypeExpr kMapTextToShortcutBinding = map(kText, kShortcutBinding);
constexpr TypeExpr kFloat32 = scalar(Scalar::Float32);
constexpr TypeExpr kSoundTheme = reference(types::SoundTheme);
constexpr TypeExpr kOverlayPosition = reference(types::OverlayPosition);
constexpr TypeExpr kLogLevel = reference(types::LogLevel);
constexpr TypeExpr kModelUnloadTimeout = reference(types::ModelUnloadTimeout);
constexpr TypeExpr kFloat64 = scalar(Scalar::Float64);
constexpr TypeExpr kSize = scalar(Scalar::Size);
constexpr TypeExpr kRecordingRetentionPeriod = reference(types::RecordingRetentionPeriod);
constexpr TypeExpr kPasteMethod = reference(types::PasteMethod);
constexpr TypeExpr kClipboardHandling = reference(types::ClipboardHandling);
constexpr TypeExpr kAutoSubmitKey = reference(types::AutoSubmitKey);
constexpr TypeExpr kPostProcessProvider = reference(types::PostProcessProvider);
constexpr TypeExpr kListPostProcessProvider = list(kPostProcessProvider);
constexpr TypeExpr kMapTextToText = map(kText, kText);
constexpr TypeExpr kVideoQuality = reference(types::VideoQuality);
constexpr TypeExpr kMeetingSttProvider = reference(types::MeetingSttProvider);
constexpr TypeExpr kListMeetingSttProvider = list(kMeetingSttProvider);
constexpr TypeExpr kLLMPrompt = reference(types::LLMPrompt);
constexpr TypeExpr kListLLMPrompt = list(kLLMPrompt);
constexpr TypeExpr kKeyboardImplementation = reference(types::KeyboardImplementation);
constexpr TypeExpr kUint64 = scalar(Scalar::Uint64);
constexpr TypeExpr kTypingTool = reference(types::TypingTool);
constexpr TypeExpr kOptListText = optional(kListText);
constexpr TypeExpr kEventFilters = reference(types::EventFilters);
constexpr TypeExpr kAutoRecordMode = reference(types::AutoRecordMode);
constexpr TypeExpr kOptUint32 = optional(kUint32);
constexpr TypeExpr kTelemetryMode = reference(types::TelemetryMode);
constexpr TypeExpr kMapTextToBoolean = map(kText, kBoolean);
constexpr TypeExpr kMapTextToMapTextToBoolean = map(kText, kMapTextToBoolean);
constexpr TypeExpr kHarnessSettings = reference(types::HarnessSettings);
constexpr TypeExpr kSessionKind = reference(types::SessionKind);
constexpr TypeExpr kCaptureMode = reference(types::CaptureMode);
constexpr TypeExpr kProviderPolicy = reference(types::ProviderPolicy);
constexpr TypeExpr kOptFloat64 = optional(kFloat64);
constexpr TypeExpr kInt64 = scalar(Scalar::Int64);
constexpr TypeExpr kOptInt64 = optional(kInt64);
constexpr TypeExpr kSpeakerConfidence = reference(types::SpeakerConfidence);
constexpr TypeExpr kOptSpeakerConfidence = optional(kSpeakerConfidence);
constexpr TypeExpr kAttributionSource = reference(types::AttributionSource);
constexpr TypeExpr kOptAttributionSource = optional(kAttributionSource);
constexpr TypeExpr kIconTint = reference(types::IconTint);
constexpr TypeExpr kIconValue = reference(types::IconValue);
constexpr TypeExpr kOptIconValue = optional(kIconValue);
constexpr TypeExpr kCoverValue = reference(types::CoverValue);
constexpr TypeExpr kOptCoverValue = optional(kCoverValue);
constexpr TypeExpr kFolderKind = reference(types::FolderKind);
constexpr TypeExpr kNoteKind = reference(types::NoteKind);
constexpr TypeExpr kPageAssetKind = reference(types::PageAssetKind);
constexpr TypeExpr kOptUint64 = optional(kUint64);
constexpr TypeExpr kAgentStep = reference(types::AgentStep);
constexpr TypeExpr kListAgentStep = list(kAgentStep);
constexpr TypeExpr kOptListAgentStep = optional(kListAgentStep);
constexpr TypeExpr kFolderPermission = reference(types::FolderPermission);
constexpr TypeExpr kUserInfo = reference(types::UserInfo);
constexpr TypeExpr kDependencyEffect = reference(types::DependencyEffect);
constexpr TypeExpr kTriggerKind = reference(types::TriggerKind);
constexpr TypeExpr kQuietHours = reference(types::QuietHours);
constexpr TypeExpr kOptQuietHours = optional(kQuietHours);
constexpr TypeExpr kPayloadPart = reference(types::PayloadPart);
constexpr TypeExpr kListPayloadPart = list(kPayloadPart);
constexpr TypeExpr kFlatWebhookAction = inline_record(types::WebhookAction);
constexpr TypeExpr kTrigger = reference(types::Trigger);
constexpr TypeExpr kAction = reference(types::Action);
constexpr TypeExpr kSandboxMode = reference(types::SandboxMode);
constexpr TypeExpr kTrustMode = reference(types::TrustMode);
constexpr TypeExpr kDelivery = reference(types::Delivery);
constexpr TypeExpr kFailurePolicy = reference(types::FailurePolicy);
constexpr TypeExpr kRunState = reference(types::RunState);
constexpr TypeExpr kDeliveredTo = reference(types::DeliveredTo);
constexpr TypeExpr kOptDeliveredTo = optional(kDeliveredTo);
constexpr TypeExpr kRoutineFrontmatter = reference(types::RoutineFrontmatter);
constexpr TypeExpr kRoutineRun = reference(types::RoutineRun);
constexpr TypeExpr kOptRoutineRun = optional(kRoutineRun);
constexpr TypeExpr kRunStats = reference(types::RunStats);
constexpr TypeExpr kBlockedReason = reference(types::BlockedReason);
constexpr TypeExpr kOptBlockedReason = optional(kBlockedReason);

constexpr FieldDescription kShortcutBindingFields[] = {
    {"id", kText},
    {"name", kText},
    {"description", kText},
    {"default_binding", kText},
    {"current_binding", kText},
};

constexpr FieldDescription kBindingResponseFields[] = {
    {"success", kBoolean},
    {"binding", kOptShortcutBinding},
    {"error", kOptText},
};

constexpr VariantDescription kVideoQualityVariants[] = {
    {"low", ""},
    {"medium", ""},
    {"high", ""},
};

constexpr VariantDescription kSoundThemeVariants[] = {
    {"marimba", ""},
    {"pop", ""},
    {"custom", ""},
};

constexpr VariantDescription kOverlayPositionVariants[] = {
    {"none", ""},
    {"top", ""},
    {"bottom", ""},
};

constexpr VariantDescription kLogLevelVariants[] = {
    {"trace", ""}, {"debug", ""}, {"info", ""}, {"warn", ""}, {"error", ""},
};

constexpr VariantDescription kModelUnloadTimeoutVariants[] = {
    {"never", ""}, {"immediately", ""}, {"min2", ""},  {"min5", ""},
    {"min10", ""}, {"min15", ""},       {"hour1", ""}, {"sec5", ""},
};

constexpr VariantDescription kRecordingRetentionPeriodVariants[] = {
    {"never", ""}, {"preserve_limit", ""}, {"days3", ""}, {"weeks2", ""}, {"months3", ""},
};

constexpr VariantDescription kPasteMethodVariants[] = {
    {"ctrl_v", ""},       {"direct", ""},       {"none", ""},
    {"shift_insert", ""}, {"ctrl_shift_v", ""}, {"external_script", ""},
};

constexpr VariantDescription kClipboardHandlingVariants[] = {
    {"dont_modify", ""},
    {"copy_to_clipboard", ""},
};

constexpr VariantDescription kAutoSubmitKeyVariants[] = {
    {"enter", ""},
    {"ctrl_enter", ""},
    {"cmd_enter", ""},
};

constexpr FieldDescription kPostProcessProviderFields[] = {
    {"id", kText},
    {"label", kText},
    {"base_url", kText},
    {"allow_base_url_edit", kBoolean, true, false},
    {"models_endpoint", kOptText, true, false},
    {"supports_structured_output", kBoolean, true, false},
    {"requires_api_key", kBoolean, true, false},
    {"managed_by_vellumio", kBoolean, true, false},
    {"show_in_curated_models", kBoolean, true, false},
};

constexpr FieldDescription kMeetingSttProviderFields[] = {
    {"id", kText},
    {"label", kText},
    {"base_url", kText},
    {"allow_base_url_edit", kBoolean, true, false},
};

constexpr FieldDescription kLLMPromptFields[] = {
    {"id", kText},
    {"name", kText},
    {"prompt", kText},
};

constexpr VariantDescription kKeyboardImplementationVariants[] = {
    {"deskshell", ""},
    {"key_listener", ""},
};

constexpr VariantDescription kTypingToolVariants[] = {
    {"auto", ""}, {"wtype", ""}, {"kwtype", ""}, {"dotool", ""}, {"ydotool", ""}, {"xdotool", ""},
};

constexpr FieldDescription kEventFiltersFields[] = {
    {"external_guests_only", kBoolean, true, false,
     " Any attendee outside the user's own email domain."},
    {"requires_conferencing_url", kBoolean, true, false},
    {"title_matches", kOptText, true, false},
    {"calendars", kListText, true, false},
    {"skip_declined", kBoolean, true, false,
     " Skip events the user has declined; off by default, since declining a meeting and still "
     "wanting the preparation is a normal thing to want."},
};

constexpr VariantDescription kAutoRecordModeVariants[] = {
    {"off", ""},
    {"prompt", ""},
    {"auto", ""},
};

constexpr VariantDescription kTelemetryModeVariants[] = {
    {"off", ""},
    {"errors_only", ""},
    {"full", ""},
};

constexpr FieldDescription kHarnessSettingsFields[] = {
    {"enabled", kBoolean, true, false, " Master switch for the local agent runtime."},
    {"enabled_for_chat", kBoolean, true, false, " Run Vella chat replies on the local agent."},
    {"enabled_for_routines", kBoolean, true, false,
     " Run routines on the local agent. Approvals park and resume."},
    {"enabled_for_summaries", kBoolean, true, false,
     " Run meeting summaries on the local agent.\n"
     " Off by default and worth leaving off, since summaries are long jobs that use up a usage "
     "window fast and depend on structured output that the agent runtime cannot guarantee; the "
     "switch exists because the design asks for the row, not as a recommendation."},
    {"backend_id", kText, true, false, " The agent back end: \"claude_code\" or \"codex\"."},
    {"model", kText, true, false,
     " Model to request.\n"
     " An empty text leaves the agent's own default; the program does not override it."},
    {"max_runs_per_window", kUint32, true, false,
     " Maximum unattended runs per rolling usage window.\n"
     " The agent shares that window with the user's own use of it, and a measured run costs 8 to "
     "23 thousand cache tokens before doing any work, so an unattended routine can drain it."},
};

constexpr FieldDescription kAppSettingsFields[] = {
    {"bindings", kMapTextToShortcutBinding},
    {"push_to_talk", kBoolean},
    {"audio_feedback", kBoolean},
    {"audio_feedback_volume", kFloat32, true, false},
    {"sound_theme", kSoundTheme, true, false},
    {"start_hidden", kBoolean, true, false},
    {"autostart_enabled", kBoolean, true, false},
    {"update_checks_enabled", kBoolean, true, false},
    {"selected_model", kText, true, false},
    {"meeting_transcription_model", kText, true, false,
     " Model used specifically for meeting transcription (whisper preferred).\n"
     " Falls back to `selected_model` if empty."},
    {"always_on_microphone", kBoolean, true, false},
    {"selected_microphone", kOptText, true, false},
    {"clamshell_microphone", kOptText, true, false},
    {"selected_output_device", kOptText, true, false},
    {"translate_to_english", kBoolean, true, false},
    {"selected_language", kText, true, false},
    {"overlay_position", kOverlayPosition, true, false},
    {"debug_mode", kBoolean, true, false},
    {"log_level", kLogLevel, true, false},
    {"custom_words", kListText, true, false},
    {"model_unload_timeout", kModelUnloadTimeout, true, false},
    {"word_correction_threshold", kFloat64, true, false},
    {"history_limit", kSize, true, false},
    {"recording_retention_period", kRecordingRetentionPeriod, true, false},
    {"paste_method", kPasteMethod, true, false},
    {"clipboard_handling", kClipboardHandling, true, false},
    {"auto_submit", kBoolean, true, false},
    {"auto_submit_key", kAutoSubmitKey, true, false},
    {"post_process_enabled", kBoolean, true, false},
    {"post_process_provider_id", kText, true, false},
    {"post_process_providers", kListPostProcessProvider, true, false},
    {"post_process_api_keys", kMapTextToText, true, false},
    {"post_process_models", kMapTextToText, true, false},
    {"dictation_stt_provider_id", kText, true, false},
    {"dictation_streaming_enabled", kBoolean, true, false,
     " Live streaming dictation: transcription shows in the overlay while the user speaks and is "
     "pasted on release. Experimental and opt-in, off by default: re-transcribing the growing "
     "buffer lacks the batch path's repetition removal and is more exposed to voice-activity false "
     "positives on steady noise, so it can repeat hallucinated words; the batch path stays the "
     "default."},
    {"dictation_polish_streaming", kBoolean, true, false,
     " Stream the post-process polish as a live diff in the overlay; when off, post-processing "
     "takes the non-streaming path; on error it falls back to the raw text."},
    {"meeting_stt_provider_id", kText, true, false},
    {"meeting_video_quality", kVideoQuality, true, false},
    {"meeting_stt_providers", kListMeetingSttProvider, true, false},
    {"meeting_stt_api_keys", kMapTextToText, true, false},
    {"meeting_stt_models", kMapTextToText, true, false},
    {"dictation_stt_models", kMapTextToText, true, false},
    {"post_process_prompts", kListLLMPrompt, true, false},
    {"post_process_selected_prompt_id", kOptText, true, false},
    {"mute_while_recording", kBoolean, true, false},
    {"append_trailing_space", kBoolean, true, false},
    {"app_language", kText, true, false},
    {"experimental_enabled", kBoolean, true, false},
    {"keyboard_implementation", kKeyboardImplementation, true, false},
    {"show_tray_icon", kBoolean, true, false},
    {"ui_zoom", kFloat64, true, false,
     " Interface scale for the main window, as a zoom factor (1.0 = 100%).\n"
     " The rest explains that the interface sizes text in absolute pixels, so zooming the web view "
     "is the one lever that scales type, icons and spacing together."},
    {"paste_delay_ms", kUint64, true, false},
    {"typing_tool", kTypingTool, true, false},
    {"external_script_path", kOptText},
    {"custom_filler_words", kOptListText, true, false},
    {"hide_from_screen_sharing", kBoolean, true, false},
    {"dictation_post_process_model", kOptText, true, false},
    {"meeting_processing_provider_id", kOptText, true, false},
    {"meeting_processing_model", kOptText, true, false,
     " The model used when `meeting_processing_provider_id` routes meetings (and the Vella chat) "
     "through a provider that dictation may also use: cloud and bring-your-own-key providers serve "
     "many models behind one provider id, so meetings keep their own slot instead of sharing the "
     "dictation entry of `post_process_models`."},
    {"auto_process_after_meeting", kBoolean, true, false},
    {"live_meeting_summary_enabled", kBoolean, true, false,
     " Live in-meeting summary refreshes; off by default, because each refresh is a language-model "
     "call and long recurring meetings can spend meaningful tokens."},
    {"live_meeting_summary_interval_minutes", kUint32, true, false,
     " Minutes between live-summary refreshes; the command layer enforces a minimum of 5 minutes, "
     "so the cadence can be slowed but not made more expensive than the default."},
    {"consent_notice_enabled", kBoolean, true, false,
     " Post a recording notice into the meeting chat when recording starts.\n"
     " Off by default: it posts publicly, on the user's behalf."},
    {"consent_notice_message", kText, true, false},
    {"consent_notice_pin_in_meet", kBoolean, true, false,
     " Pin the notice in Google Meet, where the chat is otherwise invisible to anyone who joins "
     "after it was posted."},
    {"auto_boost_mic_input_volume", kBoolean, true, false,
     " When true, a meeting that starts with the operating system's input-volume slider below the "
     "low threshold gets it raised for the duration of the recording and restored at stop; when "
     "false only a warning banner with a Fix button shows."},
    {"calendar_auto_record", kBoolean, true, false,
     " When true, a meeting with a conferencing link starts a local recording (and opens the join "
     "URL) at \"`start - LEAD_SECONDS`\"; opt-in, false by default, because it opens a browser and "
     "records."},
    {"calendar_auto_join", kBoolean, true, false,
     " Open the meeting's join link when auto-record fires.\n"
     " Split from `calendar_auto_record`; false by default, joining being a button of its own on "
     "the auto-record card."},
    {"calendar_auto_record_filters", kEventFilters, true, false,
     " Which calendar events may auto-record.\n"
     " The same filter vocabulary as routine triggers."},
    {"autorecord_mode", kAutoRecordMode, true, false,
     " How aggressively a detected live call becomes a recording.\n"
     " Replaces `calendar_auto_record`; migrated by `migrate_autorecord_mode`."},
    {"autorecord_impromptu", kBoolean, true, false,
     " Whether calls that are not on any calendar may auto-record.\n"
     " Kept apart from the event filters because an impromptu call has no attendee list."},
    {"autorecord_default_folder", kOptText, true, false,
     " Where a meeting goes when no account mapping applies.\n"
     " When null, the meeting goes to the impromptu folder \"Inbox\"."},
    {"autorecord_account_folders", kMapTextToText, true, false,
     " `calendar_key` (today: connected account email) -> vault folder path."},
    {"autorecord_migrated", kBoolean, true, false, " One-way latch for `migrate_autorecord_mode`."},
    {"autorecord_explainer_seen", kBoolean, true, false,
     " Whether the one-time notice that the program now offers to record meetings has been shown; "
     "the front-end sets it once the user has seen it."},
    {"diarization_enabled", kBoolean, true, false},
    {"diarization_provider", kText, true, false},
    {"media_retention_days", kOptUint32, true, false,
     " Days after which a session's local heavy media (audio and video, never the markdown, YAML "
     "or JSON-lines files) becomes eligible for automatic eviction once a confirmed cloud upload "
     "exists; the automatic sweep never overrides that upload condition. Null (the default) turns "
     "the feature off and no background sweep runs."},
    {"dictation_processing_template_id", kOptText, true, false},
    {"dictation_app_aware_enabled", kBoolean, true, false,
     " App-aware dictation: route post-processing by target app/tab surface."},
    {"dictation_surface_routes", kMapTextToText, true, false,
     " Surface key to template id; the surface keys are \"chat\", \"email\", \"docs\", \"notes\", "
     "\"code\" and \"default\"."},
    {"dictation_app_surface_overrides", kMapTextToText, true, false,
     " Maps a bundle id to a surface key."},
    {"dictation_domain_surface_overrides", kMapTextToText, true, false,
     " Maps a web domain to a surface key; domains match by suffix."},
    {"dictation_surface_themes", kMapTextToText, true, false,
     " Maps a surface key to a theme template id."},
    {"dictation_app_themes", kMapTextToText, true, false,
     " Maps a bundle id or a domain to a theme template id; this beats the surface theme."},
    {"action_mode_enabled", kBoolean, true, false,
     " Master switch for dictation Action Mode (wake-word + dedicated hotkey)."},
    {"action_mode_wake_words", kListText, true, false,
     " Wake words that trigger Action Mode when they lead an utterance; a wake word ending in "
     "\"code\" selects code-output mode."},
    {"default_meeting_summary_template_id", kOptText, true, false},
    {"default_meeting_title_template_id", kOptText, true, false},
    {"prefer_calendar_event_title", kBoolean, true, false,
     " Name a meeting after its linked calendar event instead of asking the model for a title. Off "
     "by default (most meetings are not on a calendar, and a recurring event's title says little "
     "about one instance); falls back to the model whenever there is no linked event or the event "
     "has no usable title, so a meeting is never left untitled."},
    {"default_meeting_action_items_template_id", kOptText, true, false},
    {"default_meeting_transcript_template_id", kOptText, true, false,
     " Retired: reading it runs nothing. It drove an automatic whole-transcript rewrite after "
     "every meeting, which no longer exists; the field still exists so that settings files written "
     "earlier load, and it is not read."},
    {"knowledge_base_folder", kOptText, true, false},
    {"embedding_provider", kText, true, false},
    {"embedding_api_key", kText, true, false},
    {"ollama_base_url", kText, true, false},
    {"sync_enabled", kBoolean, true, false},
    {"sync_audio", kBoolean, true, false},
    {"user_name", kText, true, false,
     " The user's name, used to label microphone-dominant speech in meeting transcripts and for "
     "voice enrollment."},
    {"user_avatar", kText, true, false,
     " JSON-encoded AvatarValue for the signed-in user's avatar.\n"
     " Empty string = no avatar (UI shows initials)."},
    {"app_theme", kText, true, false,
     " Interface colour theme id; the empty string means the default theme \"vellumio\", and "
     "unknown ids also fall back to the default in the interface."},
    {"telemetry_mode", kTelemetryMode, true, false},
    {"intelligence_default_seeded", kBoolean, true, false,
     " True once an automatic default language model has been applied at least once (the local "
     "seed); it gates the one-time seeding, so a later manual choice is never overwritten on later "
     "launches."},
    {"pro_cloud_default_applied", kBoolean, true, false},
    {"cloud_default_v2_applied", kBoolean, true, false,
     " True once the managed cloud model has been re-pointed at the current `CLOUD_DEFAULT_MODEL`; "
     "a one-way latch that lets a changed default reach existing installations once, then never "
     "re-evaluates."},
    {"auto_summarize_captures", kBoolean, true, false,
     " Run the capture-summary template automatically after every capture ingest; off by default, "
     "so that language-model spending is opt-in."},
    {"connectors_enabled_in_chat", kListText, true, false,
     " Composio toolkit slugs whose tools the agent may use in chat, for example \"GMAIL\"; empty "
     "by default, since connecting an account and exposing it to the model are separate decisions. "
     "Routines carry their own per-routine list and do not consult this one."},
    {"connector_limits", kMapTextToMapTextToBoolean, true, false,
     " Per-toolkit limits the user has explicitly set, keyed by toolkit slug and then by limit key "
     "(for example \"GMAIL\" and \"recent_only\"). Only deviations from a limit's default are "
     "stored, so a limit introduced later arrives switched on for existing users."},
    {"capture_download_cap_mb", kUint32, true, false,
     " Max consent-gated media download size, in MB."},
    {"screen_context_ocr", kBoolean, true, false,
     " Post-meeting screen-context OCR: extract on-screen text from the recorded video into "
     "\"screen-context.jsonl\" and slide chapters."},
    {"segmented_video_recording", kBoolean, true, false,
     " Crash-safe segment rotation for screen video: record in parts of about 5 minutes, named "
     "\"{sid}.part-NNN.mp4\", that are stitched into the canonical \"{sid}.mp4\" at stop. Off by "
     "default; when false the recording writes the single file directly."},
    {"fmp4_video_recording", kBoolean, true, false,
     " Fragmented-MP4 screen recording (opt-in, for macOS): one continuously playable file written "
     "fragment by fragment, so that a recording killed mid-capture stays playable up to its last "
     "fragment. Off by default; takes precedence over `segmented_video_recording` when both are "
     "on."},
    {"harness", kHarnessSettings, true, false,
     " Run agent surfaces against a coding harness installed on the machine (Claude Code, Codex), "
     "so that inference is billed to the user's own account with that tool."},
};

constexpr FieldDescription kDictationRoutingSettingsFields[] = {
    {"enabled", kBoolean},
    {"surface_routes", kMapTextToText},
    {"app_surface_overrides", kMapTextToText},
    {"domain_surface_overrides", kMapTextToText},
    {"surface_themes", kMapTextToText},
    {"app_themes", kMapTextToText},
};

constexpr FieldDescription kAudioDeviceFields[] = {
    {"index", kText},
    {"name", kText},
    {"is_default", kBoolean},
};

constexpr VariantDescription kCaptureModeVariants[] = {
    {"microphone", ""},
    {"system_audio", ""},
    {"dual", ""},
    {"imported_audio", ""},
};

constexpr VariantDescription kSessionKindVariants[] = {
    {"meeting", ""},         {"dictation", ""}, {"voice_memo", ""},
    {"recorded_import", ""}, {"recording", ""},
};

constexpr VariantDescription kProviderPolicyVariants[] = {
    {"manual", ""},     {"prefer_local", ""}, {"prefer_cloud", ""},
    {"local_only", ""}, {"cloud_only", ""},
};

constexpr FieldDescription kMeetingSessionFields[] = {
    {"id", kText, false, false, " Session id."},
    {"kind", kSessionKind},
    {"title", kOptText},
    {"capture_mode", kCaptureMode},
    {"provider_policy", kProviderPolicy},
    {"started_at", kText, false, false, " Start time."},
    {"ended_at", kOptText, false, false, " End time."},
    {"duration_seconds", kOptFloat64, false, false, " Length in seconds."},
    {"status", kText, false, false, " The session's status text, for example \"completed\"."},
    {"audio_path", kOptText, false, false, " The session's main audio file."},
    {"audio_format", kText},
    {"sample_rate", kInt64, false, false, " In Hz."},
    {"channels", kInt64},
    {"file_size_bytes", kOptInt64, false, false, " Size of the audio file."},
    {"video_path", kOptText, false, false, " The screen recording, when one was made."},
    {"video_format", kOptText},
    {"video_codec", kOptText},
    {"video_width", kOptInt64, false, false, " Pixels."},
    {"video_height", kOptInt64, false, false, " Pixels."},
    {"video_frame_rate", kOptFloat64, false, false, " Frames per second."},
    {"video_file_size_bytes", kOptInt64},
    {"notes", kOptText},
    {"mic_audio_path", kOptText, false, false, " The microphone stem."},
    {"system_audio_path", kOptText, false, false, " The system-audio stem."},
    {"stt_provider", kText, false, false, " The speech-to-text provider that transcribed it."},
    {"metadata", kOptText, false, false, " Further session metadata as JSON text."},
    {"file_path", kOptText, false, false, " The meeting document in the vault."},
    {"folder_id", kOptText, false, false, " The vault folder that holds it."},
    {"content_type", kText, false, false, " The document's content type."},
    {"deleted_at", kOptText, false, false, " Deletion mark, null while not deleted."},
    {"created_at", kText},
    {"updated_at", kText},
    {"calendar_event_id", kOptText, false, false, " The linked calendar event."},
    {"calendar_provider", kOptText, false, false, " The calendar that event came from."},
    {"calendar_link_confidence", kOptFloat64, false, false, " How sure the calendar link is."},
    {"media_evicted_at", kOptText, false, false,
     " Doc text: the ISO 8601 UTC time stamp at which the session's local media (audio and video "
     "files) were evicted automatically after a confirmed cloud upload; null means never evicted."},
};

constexpr VariantDescription kSpeakerConfidenceVariants[] = {
    {"high", ""},
    {"medium", ""},
    {"low", ""},
};

constexpr VariantDescription kAttributionSourceVariants[] = {
    {"deterministic", ""},
    {"llm", ""},
    {"enrollment", ""},
    {"manual", ""},
};

constexpr FieldDescription kSpeakerAttributionFields[] = {
    {"label", kText, false, false, " None (the diarization label)."},
    {"name", kOptText, true, false, " None (display name)."},
    {"role", kOptText, true, false},
    {"confidence", kOptSpeakerConfidence, true, false},
    {"source", kOptAttributionSource, true, false},
    {"slug", kOptText, true, false,
     " Person slug behind `name` when the attribution came from a voice match.\n"
     " It lets the review card link a confirmation to the existing person instead of guessing the "
     "slug back from the display name."},
};

constexpr FieldDescription kCliStateFields[] = {
    {"installed", kBoolean, false, false,
     " True when a link named `vellumio` to the program's own command-line tool lies on the search "
     "path (PATH)."},
    {"link_path", kText, false, false, " The symlink path, if installed (or where it would go)."},
    {"target_dir", kText, false, false,
     " The PATH dir chosen for install (first writable candidate)."},
    {"stale", kBoolean, false, false, " Installed but pointing at a different/old binary path."},
};

constexpr FieldDescription kClientStateFields[] = {
    {"id", kText, false, false,
     " claude-code\n"
     " claude-desktop\n"
     " cursor\" or \"codex"},
    {"label", kText, false, false,
     " Claude Code\n"
     " Claude Desktop\n"
     " Cursor\" or \"Codex CLI"},
    {"config_path", kText, false, false, " The client's configuration file."},
    {"detected", kBoolean, false, false, " The client was found on the machine."},
    {"configured", kBoolean, false, false, " Its configuration holds the MCP server entry."},
    {"stale", kBoolean, false, false, " The entry is there but out of date."},
};

constexpr FieldDescription kObsidianVaultStateFields[] = {
    {"id", kText, false, false,
     " Obsidian's own key for this vault, used to address install/uninstall."},
    {"name", kText, false, false,
     " Directory name, which is what Obsidian shows in its vault switcher."},
    {"path", kText},
    {"exists", kBoolean, false, false,
     " False when the recorded folder is gone: a vault deleted or moved outside Obsidian stays in "
     "\"obsidian.json\" indefinitely."},
    {"installed", kBoolean},
    {"stale", kBoolean, false, false,
     " Set when installed but older than the version this app carries."},
    {"installed_version", kOptText, false, false, " Version in the vault, when installed."},
    {"enabled", kBoolean, false, false,
     " Whether the plugin is enabled in `community-plugins.json`.\n"
     " Installed but disabled is a real state: Obsidian then ignores the plugin entirely."},
};

constexpr VariantDescription kMediaScopeVariants[] = {
    {"all", ""},
    {"videoOnly", ""},
    {"superseded", ""},
};

constexpr FieldDescription kEvictReportFields[] = {
    {"files", kListText, false, false,
     " The names of the deleted media, or for a preview of the media that would be deleted, as "
     "names relative to the session folder, for example \"abc123.wav\" or \"stems/mic.wav\"."},
    {"total_bytes", kUint64, false, false, " None (the size of those files together)."},
    {"sync_blocked", kListText, false, false,
     " Media that was found but skipped because it has no confirmed cloud upload, as names "
     "relative to the session folder."},
};

constexpr FieldDescription kWorkspaceIdentityFields[] = {
    {"name", kText, true, false},
    {"avatar", kText, true, false,
     " JSON-encoded AvatarValue; empty => initials fallback.\n"
     " (the avatar as JSON text; empty means the workspace shows its initials)."},
    {"accent_color", kOptText, true, false},
};

constexpr VariantDescription kIconTintVariants[] = {
    {"default", ""}, {"gray", ""}, {"brown", ""},  {"orange", ""}, {"yellow", ""},
    {"green", ""},   {"blue", ""}, {"purple", ""}, {"pink", ""},   {"red", ""},
};

constexpr FieldDescription kIconValue_emojiFields[] = {
    {"value", kText},
};
constexpr FieldDescription kIconValue_lucideFields[] = {
    {"name", kText},
    {"tint", kIconTint},
};
constexpr FieldDescription kIconValue_imageFields[] = {
    {"path", kText},
};
constexpr VariantDescription kIconValueVariants[] = {
    {"emoji", "", std::nullopt, false, kIconValue_emojiFields},
    {"lucide", "", std::nullopt, false, kIconValue_lucideFields},
    {"image", "", std::nullopt, false, kIconValue_imageFields},
};

constexpr FieldDescription kCoverValue_galleryFields[] = {
    {"id", kText},
};
constexpr FieldDescription kCoverValue_imageFields[] = {
    {"path", kText},
};
constexpr FieldDescription kCoverValue_urlFields[] = {
    {"href", kText},
};
constexpr VariantDescription kCoverValueVariants[] = {
    {"gallery", "", std::nullopt, false, kCoverValue_galleryFields},
    {"image", "", std::nullopt, false, kCoverValue_imageFields},
    {"url", "", std::nullopt, false, kCoverValue_urlFields},
};

constexpr VariantDescription kFolderKindVariants[] = {
    {"regular", ""},
    {"meeting", ""},
};

constexpr FieldDescription kFolderFields[] = {
    {"id", kText, false, false, " The folder's id: its path below the vault's folder root."},
    {"parent_id", kOptText, false, false, " Null for a top-level folder."},
    {"name", kText},
    {"icon", kOptIconValue, false, false, " Null when the folder has no icon."},
    {"cover", kOptCoverValue, false, false, " Null when it has no cover."},
    {"cover_position", kFloat64, false, false,
     " Vertical position of the cover image, a fraction from 0 (top) to 1 (bottom); the front-end "
     "clamps what it sends to that range."},
    {"position", kInt64, false, false, " Order among its siblings."},
    {"kind", kFolderKind},
    {"created_at", kText, false, false, " Time stamp."},
    {"updated_at", kText, false, false, " Time stamp."},
};

constexpr FieldDescription kNoteKindFields[] = {
    {"id", kText},           {"folder_id", kText},       {"title", kText},
    {"file_path", kText},    {"content_hash", kOptText}, {"kind", kNoteKind},
    {"icon", kOptIconValue}, {"cover", kOptCoverValue},  {"cover_position", kFloat64},
    {"created_at", kText},   {"updated_at", kText},
};

constexpr FieldDescription kNoteFields[] = {
    {"id", kText},           {"folder_id", kText},       {"title", kText},
    {"file_path", kText},    {"content_hash", kOptText}, {"kind", kNoteKind},
    {"icon", kOptIconValue}, {"cover", kOptCoverValue},  {"cover_position", kFloat64},
    {"created_at", kText},   {"updated_at", kText},
};

constexpr FieldDescription kPageRef_noteFields[] = {
    {"id", kText},
};
constexpr FieldDescription kPageRef_folderFields[] = {
    {"id", kText},
};
constexpr FieldDescription kPageRef_sessionFields[] = {
    {"id", kText},
};
constexpr VariantDescription kPageRefVariants[] = {
    {"note", "", std::nullopt, false, kPageRef_noteFields},
    {"folder", "", std::nullopt, false, kPageRef_folderFields},
    {"session", "", std::nullopt, false, kPageRef_sessionFields},
};

constexpr VariantDescription kPageAssetKindVariants[] = {
    {"image", ""},
    {"video", ""},
    {"other", ""},
};

constexpr FieldDescription kPageAssetUploadFields[] = {
    {"filename", kText, false, false,
     " Filename as it landed on disk (after sanitization + collision suffix)."},
    {"relative_path", kText, false, false,
     " Relative path from the page directory; what gets stored in markdown."},
    {"vault_path", kText, false, false,
     " The path relative to the vault, rooted at \"vault/\"; the front-end resolves it with "
     "`resolve_vault_asset` and turns it into an address the web view can load, for a preview."},
    {"kind", kPageAssetKind, false, false,
     " Classification used by the inserter to pick markdown shape."},
    {"markdown", kText, false, false,
     " Ready-to-insert markdown snippet referencing `relative_path`."},
};

constexpr FieldDescription kNoteSearchResultFields[] = {
    {"note_id", kText},   {"title", kText},       {"kind", kText},
    {"folder_id", kText}, {"folder_name", kText}, {"updated_at", kText},
};

constexpr VariantDescription kMeetingPermissionStatusVariants[] = {
    {"granted", ""}, {"denied", ""}, {"not_determined", ""}, {"unsupported", ""}, {"unknown", ""},
};

constexpr FieldDescription kHistoryEntryFields[] = {
    {"id", kInt64, false, false, " Row id."},
    {"file_name", kText, false, false, " The recording's audio file."},
    {"timestamp", kInt64, false, false,
     " When the dictation was saved, in seconds since 1970-01-01 UTC."},
    {"saved", kBoolean, false, false, " Kept by the user."},
    {"title", kText},
    {"transcription_text", kText, false, false, " The transcript."},
    {"post_processed_text", kOptText, false, false,
     " The text after language-model post-processing, null when none ran."},
    {"post_process_prompt", kOptText, false, false, " The prompt that post-processing used."},
};

constexpr FieldDescription kCaptureResultFields[] = {
    {"rel_path", kText, false, false, " Where the capture landed, relative to the vault."},
    {"display_name", kText, false, false, " The name to show in the toast."},
    {"degraded", kBoolean, false, false, " Extraction was degraded."},
};

constexpr FieldDescription kCaptureEntryFields[] = {
    {"path", kText},
    {"folder", kText},
    {"title", kText},
    {"source_url", kOptText, true, false},
    {"normalized_url", kOptText, true, false},
    {"source_type", kText},
    {"captured_at", kText},
    {"summarized", kBoolean},
    {"read", kBoolean, true, false,
     " True once the user has opened/read this capture (frontmatter `read_at`)."},
    {"author", kOptText, true, false},
    {"duration_secs", kOptUint64, true, false, " None (length of captured media, in seconds)."},
    {"original", kOptText, true, false,
     " Sibling binary filename (pdf/docx/audio original), when present."},
};

constexpr VariantDescription kBrowserVariants[] = {
    {"Safari", ""}, {"Chrome", ""}, {"Arc", ""}, {"Edge", ""}, {"Brave", ""},
};

constexpr VariantDescription kAutomationStatusVariants[] = {
    {"Granted", ""},
    {"Denied", ""},
    {"NotDetermined", ""},
    {"BrowserNotRunning", ""},
};

constexpr FieldDescription kMeetingTemplateBundleFields[] = {
    {"id", kText, false, false, " Bundle id."},
    {"name", kText},
    {"description", kText},
    {"title_template_id", kText, false, false, " The `ProcessingTemplate` that writes the title."},
    {"summary_template_id", kText, false, false, " The one that writes the summary."},
    {"action_items_template_id", kText, false, false, " The one that writes the action items."},
    {"is_builtin", kBoolean, false, false,
     " Shipped with the program rather than made by the user."},
    {"sort_order", kInt64, false, false, " Position in lists."},
    {"created_at", kText, false, false, " Time stamp."},
    {"updated_at", kText, false, false, " Time stamp."},
};

constexpr FieldDescription kSessionArtifactFields[] = {
    {"id", kText},           {"session_id", kText}, {"kind", kText},
    {"content", kText},      {"model", kOptText},   {"provider_id", kOptText},
    {"prompt_id", kOptText}, {"created_at", kText}, {"updated_at", kText},
};

constexpr FieldDescription kProcessingTemplateFields[] = {
    {"id", kText, false, false, " Template id."},
    {"name", kText},
    {"description", kText},
    {"system_prompt", kText, false, false, " The system prompt sent to the model."},
    {"default_prompt", kText, false, false, " The template's prompt text."},
    {"json_schema", kOptText, false, false,
     " JSON schema text for structured output; null for free text."},
    {"schema_name", kText, false, false, " The name of that schema."},
    {"extract_field", kOptText, false, false,
     " The field of the structured answer whose value is the result."},
    {"session_kinds", kText, false, false,
     " The `SessionKind` values the template applies to, as one comma-separated text (for example "
     "\"meeting,voice_memo,recorded_import\")."},
    {"output_type", kText, false, false, " The kind of output the template produces."},
    {"is_builtin", kBoolean, false, false, " Shipped with the program."},
    {"sort_order", kInt64, false, false, " Position in lists."},
    {"created_at", kText, false, false, " Time stamp."},
    {"updated_at", kText, false, false, " Time stamp."},
};

constexpr FieldDescription kChatMessageFields[] = {
    {"id", kText},       {"session_id", kText},     {"role", kText},       {"content", kText},
    {"model", kOptText}, {"provider_id", kOptText}, {"created_at", kText},
};

constexpr FieldDescription kAgentStep_thinkingFields[] = {
    {"text", kText},
};
constexpr FieldDescription kAgentStep_tool_callFields[] = {
    {"id", kText},
    {"name", kText},
    {"args", kText},
};
constexpr FieldDescription kAgentStep_tool_resultFields[] = {
    {"id", kText},
    {"name", kText},
    {"ok", kBoolean},
    {"preview", kText},
};
constexpr FieldDescription kAgentStep_messageFields[] = {
    {"text", kText},
};
constexpr FieldDescription kAgentStep_doneFields[] = {
    {"text", kText},
};
constexpr FieldDescription kAgentStep_errorFields[] = {
    {"message", kText},
};
constexpr FieldDescription kAgentStep_usageFields[] = {
    {"input_tokens", kUint32},
    {"output_tokens", kUint32},
    {"cached_tokens", kUint32, true, false},
};
constexpr VariantDescription kAgentStepVariants[] = {
    {"thinking", "", std::nullopt, false, kAgentStep_thinkingFields},
    {"tool_call", "", std::nullopt, false, kAgentStep_tool_callFields},
    {"tool_result", "", std::nullopt, false, kAgentStep_tool_resultFields},
    {"message", "", std::nullopt, false, kAgentStep_messageFields},
    {"done", "", std::nullopt, false, kAgentStep_doneFields},
    {"error", "", std::nullopt, false, kAgentStep_errorFields},
    {"usage", "", std::nullopt, false, kAgentStep_usageFields},
};

constexpr FieldDescription kAgentChatMessageFields[] = {
    {"id", kText},       {"role", kText},       {"content", kText},
    {"model", kOptText}, {"created_at", kText}, {"steps", kOptListAgentStep},
};

constexpr FieldDescription kCommitmentEntryFields[] = {
    {"id", kInt64, false, false,
     " A display counter assigned while the list is built; it means nothing on disk."},
    {"item_id", kText, false, false,
     " The item's own id within `action-items.yml` (e.g. `\"a1\"`).\n"
     " Acting on an item (closing it) needs this together with `meeting_id`; `id` cannot be used "
     "for that."},
    {"meeting_id", kText, false, false, " The meeting the item belongs to."},
    {"meeting_title", kOptText},
    {"meeting_date", kOptText},
    {"person_slug", kOptText, false, false, " The person who owes it."},
    {"person_name", kOptText},
    {"text", kText},
    {"status", kText},
    {"due_date", kOptText},
    {"commitment_type", kText},
    {"created_at", kText},
};

constexpr FieldDescription kCrossMeetingResultFields[] = {
    {"session_id", kText},    {"title", kText},        {"date", kText},
    {"matched_field", kText}, {"matched_text", kText},
};

constexpr FieldDescription kPersonListEntryFields[] = {
    {"slug", kText},
    {"name", kText},
    {"meeting_count", kInt64},
    {"last_seen", kText},
};

constexpr VariantDescription kFolderPermissionVariants[] = {
    {"viewer", ""},
    {"editor", ""},
    {"none", ""},
};

constexpr FieldDescription kSharedFolderFields[] = {
    {"id", kText, false, false, " The shared folder's id at the product's cloud."},
    {"folder_path", kText, false, false, " The folder's path in the vault."},
    {"s3_prefix", kText, false, false,
     " The object-storage prefix under which its files are stored."},
    {"permission", kFolderPermission, true, false,
     " The user's right on it; a missing key reads as \"none\"."},
};

constexpr FieldDescription kShareOptionsFields[] = {
    {"include_summary", kBoolean, false, false, " Publish the summary."},
    {"include_transcript", kBoolean, false, false, " Publish the transcript."},
    {"include_notes", kBoolean, false, false, " Publish the notes."},
    {"include_actions", kBoolean, false, false, " Publish the action items."},
    {"include_decisions", kBoolean, false, false, " Publish the decisions."},
    {"include_speakers", kBoolean, false, false, " Publish the speaker names."},
    {"include_audio", kBoolean, false, false, " Publish the audio."},
    {"include_video", kBoolean, false, false,
     " Publish the meeting's screen recording.\n"
     " The MP4 already carries the audio track, so when this is set the separate \".wav\" upload "
     "is skipped."},
    {"include_chapters", kBoolean, false, false,
     " Publish the `## Chapters` outline.\n"
     " Off by default in the share dialog: chapters are derived from on-screen text, so they can "
     "carry whatever else was visible during the meeting."},
    {"expires_in_days", kOptInt64, false, false,
     " Days until the link expires; null for a link without expiry."},
};

constexpr VariantDescription kExportFormatVariants[] = {
    {"markdown", ""},
    {"text", ""},
    {"docx", ""},
};

constexpr FieldDescription kUserInfoFields[] = {
    {"id", kText, false, false, " The account's user id."},
    {"email", kOptText},
    {"display_name", kOptText},
    {"avatar_url", kOptText},
    {"provider", kOptText, false, false, " The sign-in provider."},
};

constexpr FieldDescription kAuthSessionFields[] = {
    {"access_token", kText, false, false, " The access token."},
    {"refresh_token", kOptText, false, false, " The refresh token."},
    {"expires_at", kOptInt64, false, false,
     " Expiry of the access token, in seconds since 1970-01-01 UTC."},
    {"user", kUserInfo, false, false, " The signed-in user."},
};

constexpr VariantDescription kAppleCalendarStatusVariants[] = {
    {"not_determined", ""},       {"authorized", ""},
    {"write_only", ""},           {"denied", ""},
    {"restricted", ""},           {"unsupported_platform", ""},
    {"unsupported_platform", ""},
};

constexpr FieldDescription kConnectorStatusFields[] = {
    {"toolkit", kText},
    {"display_name", kText},
    {"auth", kText},
    {"provisioning", kText},
    {"configured", kBoolean, false, false,
     " False when the cloud has no authentication configuration for this toolkit: it is offered "
     "but cannot currently be connected."},
    {"needs_user_api_key", kBoolean, true, false,
     " True when connecting needs an API key from the user, because the toolkit is an API-key "
     "toolkit for which the program's cloud holds no credential."},
    {"connected_account_id", kOptText},
    {"status", kText, false, false,
     " One of \"ACTIVE\", \"INITIATED\", \"EXPIRED\", \"FAILED\", \"INACTIVE\", \"NOT_CONNECTED\", "
     "or \"UNKNOWN\" when Composio was unreachable."},
};

constexpr VariantDescription kToolAccessVariants[] = {
    {"read", ""},
    {"write", ""},
};

constexpr FieldDescription kConnectorLimitFields[] = {
    {"key", kText},
    {"label", kText},
    {"description", kText},
    {"enabled", kBoolean},
};

constexpr VariantDescription kDependencyEffectVariants[] = {
    {"pauses", ""},
    {"degrades", ""},
};

constexpr FieldDescription kDependantFields[] = {
    {"routine_id", kText},
    {"routine_name", kText},
    {"enabled", kBoolean},
    {"effect", kDependencyEffect},
    {"tools", kListText, false, false, " Which of this routine's tools come from the connector."},
};

constexpr VariantDescription kTriggerKindVariants[] = {
    {"schedule", ""},      {"event_upcoming", ""}, {"meeting_started", ""},
    {"meeting_ended", ""}, {"manual", ""},
};

constexpr FieldDescription kQuietHoursFields[] = {
    {"start", kText, false, false, " `HH:MM`, 24-hour."},
    {"end", kText},
};

constexpr FieldDescription kTriggerFields[] = {
    {"kind", kTriggerKind},
    {"lead_minutes", kOptUint32, true, false, " Minutes before the event, for `event_upcoming`."},
    {"filters", kEventFilters, true, false},
    {"quiet_hours", kOptQuietHours, true, false, " Never fire inside this nightly window."},
    {"min_gap_minutes", kOptUint32, true, false,
     " Floor on the gap between two firings, whatever the trigger says."},
};

constexpr VariantDescription kPayloadPartVariants[] = {
    {"summary", ""},    {"action_items", ""}, {"attendees", ""},
    {"transcript", ""}, {"notes", ""},        {"links", ""},
};

constexpr FieldDescription kWebhookActionFields[] = {
    {"url", kText},
    {"secret_ref", kOptText, true, false,
     " A handle into the `settings` table of the meetings database (the key \"webhook_secret/\" "
     "followed by the handle), never the secret itself, because the routine file syncs to object "
     "storage."},
    {"include", kListPayloadPart, true, false,
     " An empty list is legitimate: the envelope alone is a usable ping."},
};

constexpr FieldDescription kAction_webhookFields[] = {
    {"webhook", kFlatWebhookAction, false, true},
};
constexpr VariantDescription kActionVariants[] = {
    {"agent", ""},
    {"webhook", "", std::nullopt, false, kAction_webhookFields},
};

constexpr VariantDescription kSandboxModeVariants[] = {
    {"sandboxed", ""},
    {"unrestricted", ""},
};

constexpr VariantDescription kTrustModeVariants[] = {
    {"read_only", ""},
    {"approval", ""},
    {"autonomous", ""},
};

constexpr FieldDescription kDeliveryFields[] = {
    {"notify", kBoolean, true, false, " Surface the result in the app when the run finishes."},
    {"save_note_folder", kOptText, true, false,
     " Vault folder id to save each run into as a note; null saves nothing."},
    {"quiet_when_empty", kBoolean, true, false,
     " Skip both the notification and the note when the run produced nothing worth saying."},
    {"into_meeting", kBoolean, true, false,
     " Write the answer into the meeting the run fired for (its Prep section before the meeting, "
     "its Follow-up section after) instead of a loose note; applies only when a run has a meeting, "
     "so it is inert for scheduled and manual routines; on by default, also when absent from older "
     "files."},
    {"meeting_doc", kBoolean, true, false,
     " With `into_meeting`, store the answer as its own document inside the meeting instead of a "
     "section, for output too long to sit in the notes."},
};

constexpr VariantDescription kFailurePolicyVariants[] = {
    {"retry_twice_then_tell", ""},
    {"tell_me", ""},
    {"stay_quiet", ""},
};

constexpr FieldDescription kRoutineFrontmatterFields[] = {
    {"id", kText},
    {"display_name", kText},
    {"enabled", kBoolean, true, false},
    {"trigger", kTrigger},
    {"action", kAction, true, false, " What happens when the trigger fires. Absent means `Agent`."},
    {"schedule", kOptText, true, false,
     " The cron, interval or one-shot schedule string, for the trigger kind \"schedule\"."},
    {"timezone", kText, true, false},
    {"tools", kListText, true, false,
     " Tool slugs the routine may use, vault tools and connector tools alike."},
    {"sandbox", kSandboxMode, true, false},
    {"trust", kTrustMode, true, false},
    {"autonomous_grants", kListText, true, false,
     " Connector tools covered by an unlocked autonomy grant; empty unless `trust` is "
     "\"autonomous\"."},
    {"model", kOptText, true, false, " Model override; null uses the user's default agent model."},
    {"delivery", kDelivery, true, false},
    {"on_failure", kFailurePolicy, true, false},
    {"shortcut", kOptText, true, false,
     " Global shortcut that runs this routine by hand, for `Manual`."},
};

constexpr VariantDescription kRunStateVariants[] = {
    {"queued", ""},    {"running", ""}, {"waiting_for_user", ""},
    {"succeeded", ""}, {"failed", ""},  {"cancelled", ""},
};

constexpr VariantDescription kDeliveredToVariants[] = {
    {"note", ""},
    {"meeting_section", ""},
    {"meeting_doc", ""},
};

constexpr FieldDescription kRoutineRunFields[] = {
    {"id", kText},
    {"routine_id", kText},
    {"state", kRunState},
    {"trigger_kind", kText},
    {"trigger_context", kOptText},
    {"agent_chat_id", kOptText},
    {"pending_approval", kOptText},
    {"had_write_decision", kBoolean},
    {"queued_at", kInt64},
    {"started_at", kOptInt64},
    {"finished_at", kOptInt64},
    {"error", kOptText},
    {"answer", kOptText, false, false,
     " The run's final text; null for a run that never got that far."},
    {"input_tokens", kOptUint32, false, false,
     " Tokens the provider billed; null means the provider reported none, which is not the same as "
     "zero and must not be shown as \"free\"."},
    {"output_tokens", kOptUint32},
    {"cached_tokens", kOptUint32, false, false,
     " Of `input_tokens`, how many were served from the prompt cache: a subset, not an addition."},
    {"tool_calls", kUint32},
    {"writes", kUint32, false, false,
     " How many of those tool calls could change something; the number that makes an unattended "
     "run reviewable, since zero writes is a run one can stop reading."},
    {"model", kOptText, false, false,
     " Which model actually ran it, recorded per run because the routine's model setting can "
     "change afterwards."},
    {"delivered_to", kOptDeliveredTo, false, false,
     " Where the output was put, so that the log can link to it; null for a run that was only "
     "shown as a notification or delivered nowhere."},
};

constexpr FieldDescription kRunStatsFields[] = {
    {"total", kUint32, false, false, " Finished runs of any outcome."},
    {"clean", kUint32, false, false, " Of those, the ones that succeeded."},
    {"median_ms", kOptInt64, false, false,
     " Median wall-clock duration of successful runs, in milliseconds."},
};

constexpr FieldDescription kBlockedReasonFields[] = {
    {"kind", kText, false, false, " One of \"disconnected\" and \"last_run_failed\"."},
    {"toolkits", kListText, false, false,
     " Toolkit slugs the user needs to reconnect, for `disconnected`."},
    {"detail", kOptText, false, false, " The failure message, for `last_run_failed`."},
};

constexpr FieldDescription kRoutineViewFields[] = {
    {"frontmatter", kRoutineFrontmatter},
    {"instructions", kText},
    {"earned_autonomy_runs", kUint32, false, false,
     " Completed approval runs that reached a write decision."},
    {"autonomy_unlocked", kBoolean},
    {"last_run", kOptRoutineRun},
    {"next_run_at", kOptInt64, false, false,
     " Next firing as a Unix timestamp.\n"
     " Null for triggers without a clock: event, meeting-ended and manual routines fire \"when it "
     "happens\"."},
    {"run_stats", kRunStats},
    {"required_toolkits", kListText, false, false,
     " Toolkits this routine's tools require, connected or not."},
    {"blocked_reason", kOptBlockedReason},
};

constexpr VariantDescription kWebhookDeliveryStateVariants[] = {
    {"pending", ""},
    {"delivered", ""},
    {"failed", ""},
};

}  // namespace

namespace types {

constinit const NamedType ShortcutBinding{"ShortcutBinding",
                                          fnv1a64("vellumio::settings::ShortcutBinding"),
                                          "",
                                          "src/domain/settings/types.h:56:1",
                                          ShapeKind::Record,
                                          kShortcutBindingFields};
constinit const NamedType BindingResponse{"BindingResponse",
                                          fnv1a64("vellumio::shortcut::BindingResponse"),
                                          "",
                                          "src/services/shortcut/bindings.h:37:1",
                                          ShapeKind::Record,
                                          kBindingResponseFields};
constinit const NamedType VideoQuality{
    "VideoQuality",
    fnv1a64("vellumio::catalogue::types::VideoQuality"),
    " User-facing preset that controls screen-recording file size.\n"
    " Each preset stands for a resolution scale, a frame rate and a codec, applied when the "
    "capture session starts.",
    "src/app/catalogue/types_exported.cpp:1191:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kVideoQualityVariants};
constinit const NamedType SoundTheme{"SoundTheme",
                                     fnv1a64("vellumio::catalogue::types::SoundTheme"),
                                     "",
                                     "src/app/catalogue/types_exported.cpp:1204:1",
                                     ShapeKind::Enumeration,
                                     {},
                                     Representation::External,
                                     "",
                                     {},
                                     kSoundThemeVariants};
constinit const NamedType OverlayPosition{"OverlayPosition",
                                          fnv1a64("vellumio::catalogue::types::OverlayPosition"),
                                          "",
                                          "src/app/catalogue/types_exported.cpp:1214:1",
                                          ShapeKind::Enumeration,
                                          {},
                                          Representation::External,
                                          "",
                                          {},
                                          kOverlayPositionVariants};
constinit const NamedType LogLevel{"LogLevel",
                                   fnv1a64("vellumio::catalogue::types::LogLevel"),
                                   "",
                                   "src/app/catalogue/types_exported.cpp:1224:1",
                                   ShapeKind::Enumeration,
                                   {},
                                   Representation::External,
                                   "",
                                   {},
                                   kLogLevelVariants};
constinit const NamedType ModelUnloadTimeout{
    "ModelUnloadTimeout",
    fnv1a64("vellumio::catalogue::types::ModelUnloadTimeout"),
    "",
    "src/app/catalogue/types_exported.cpp:1234:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kModelUnloadTimeoutVariants};
constinit const NamedType RecordingRetentionPeriod{
    "RecordingRetentionPeriod",
    fnv1a64("vellumio::catalogue::types::RecordingRetentionPeriod"),
    "",
    "src/app/catalogue/types_exported.cpp:1245:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kRecordingRetentionPeriodVariants};
constinit const NamedType PasteMethod{"PasteMethod",
                                      fnv1a64("vellumio::catalogue::types::PasteMethod"),
                                      "",
                                      "src/app/catalogue/types_exported.cpp:1256:1",
                                      ShapeKind::Enumeration,
                                      {},
                                      Representation::External,
                                      "",
                                      {},
                                      kPasteMethodVariants};
constinit const NamedType ClipboardHandling{
    "ClipboardHandling",
    fnv1a64("vellumio::catalogue::types::ClipboardHandling"),
    "",
    "src/app/catalogue/types_exported.cpp:1266:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kClipboardHandlingVariants};
constinit const NamedType AutoSubmitKey{"AutoSubmitKey",
                                        fnv1a64("vellumio::catalogue::types::AutoSubmitKey"),
                                        "",
                                        "src/app/catalogue/types_exported.cpp:1277:1",
                                        ShapeKind::Enumeration,
                                        {},
                                        Representation::External,
                                        "",
                                        {},
                                        kAutoSubmitKeyVariants};
constinit const NamedType PostProcessProvider{"PostProcessProvider",
                                              fnv1a64("vellumio::settings::PostProcessProvider"),
                                              "",
                                              "src/domain/settings/types.h:73:1",
                                              ShapeKind::Record,
                                              kPostProcessProviderFields};
constinit const NamedType MeetingSttProvider{"MeetingSttProvider",
                                             fnv1a64("vellumio::settings::MeetingSttProvider"),
                                             "",
                                             "src/domain/settings/types.h:85:1",
                                             ShapeKind::Record,
                                             kMeetingSttProviderFields};
constinit const NamedType LLMPrompt{"LLMPrompt",
                                    fnv1a64("vellumio::settings::LLMPrompt"),
                                    "",
                                    "src/domain/settings/types.h:96:1",
                                    ShapeKind::Record,
                                    kLLMPromptFields};
constinit const NamedType KeyboardImplementation{
    "KeyboardImplementation",
    fnv1a64("vellumio::catalogue::types::KeyboardImplementation"),
    "",
    "src/app/catalogue/types_exported.cpp:1305:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kKeyboardImplementationVariants};
constinit const NamedType TypingTool{"TypingTool",
                                     fnv1a64("vellumio::catalogue::types::TypingTool"),
                                     "",
                                     "src/app/catalogue/types_exported.cpp:1316:1",
                                     ShapeKind::Enumeration,
                                     {},
                                     Representation::External,
                                     "",
                                     {},
                                     kTypingToolVariants};
constinit const NamedType EventFilters{"EventFilters",
                                       fnv1a64("vellumio::catalogue::types::EventFilters"),
                                       " Which upcoming events a routine cares about.\n"
                                       " The same filters decide which meetings get a vault stub "
                                       "made in advance: no routine match, no stub.",
                                       "src/app/catalogue/types_exported.cpp:1326:1",
                                       ShapeKind::Record,
                                       kEventFiltersFields};
constinit const NamedType AutoRecordMode{"AutoRecordMode",
                                         fnv1a64("vellumio::catalogue::types::AutoRecordMode"),
                                         "",
                                         "src/app/catalogue/types_exported.cpp:1334:1",
                                         ShapeKind::Enumeration,
                                         {},
                                         Representation::External,
                                         "",
                                         {},
                                         kAutoRecordModeVariants};
constinit const NamedType TelemetryMode{"TelemetryMode",
                                        fnv1a64("vellumio::catalogue::types::TelemetryMode"),
                                        "",
                                        "src/app/catalogue/types_exported.cpp:1344:1",
                                        ShapeKind::Enumeration,
                                        {},
                                        Representation::External,
                                        "",
                                        {},
                                        kTelemetryModeVariants};
constinit const NamedType HarnessSettings{
    "HarnessSettings",
    fnv1a64("vellumio::settings::HarnessSettings"),
    " Local coding-agent runtime settings. Experimental.\n"
    " `enabled` is the master switch and the per-surface flags apply only while it is on; all "
    "default to off, because turning the runtime on changes where content goes (to that agent's "
    "provider, under the user's own account and its retention rules) and which quota pays for it, "
    "so nothing may switch itself on.",
    "src/domain/settings/types.h:123:1",
    ShapeKind::Record,
    kHarnessSettingsFields};
constinit const NamedType AppSettings{"AppSettings",
                                      fnv1a64("vellumio::settings::AppSettings"),
                                      "",
                                      "src/domain/settings/app_settings.h:166:1",
                                      ShapeKind::Record,
                                      kAppSettingsFields};
constinit const NamedType DictationRoutingSettings{
    "DictationRoutingSettings",
    fnv1a64("vellumio::catalogue::types::DictationRoutingSettings"),
    " Frontend view of app-aware dictation routing settings. Maps the six\n"
    " `AppSettings` fields behind app-aware dictation: `enabled` stands for the switch "
    "`dictation_app_aware_enabled`, and surface_routes, app_surface_overrides, "
    "domain_surface_overrides, surface_themes and app_themes each for the settings field of the "
    "same name with the prefix `dictation_`.",
    "src/app/catalogue/types_exported.cpp:1371:1",
    ShapeKind::Record,
    kDictationRoutingSettingsFields};
constinit const NamedType AudioDevice{"AudioDevice",
                                      fnv1a64("vellumio::commands::AudioDeviceEntry"),
                                      "",
                                      "src/app/commands/audio/device_commands.h:24:1",
                                      ShapeKind::Record,
                                      kAudioDeviceFields};
constinit const NamedType CaptureMode{"CaptureMode",
                                      fnv1a64("vellumio::catalogue::types::CaptureMode"),
                                      "",
                                      "src/app/catalogue/types_exported.cpp:1388:1",
                                      ShapeKind::Enumeration,
                                      {},
                                      Representation::External,
                                      "",
                                      {},
                                      kCaptureModeVariants};
constinit const NamedType SessionKind{"SessionKind",
                                      fnv1a64("vellumio::catalogue::types::SessionKind"),
                                      "",
                                      "src/app/catalogue/types_exported.cpp:1398:1",
                                      ShapeKind::Enumeration,
                                      {},
                                      Representation::External,
                                      "",
                                      {},
                                      kSessionKindVariants};
constinit const NamedType ProviderPolicy{"ProviderPolicy",
                                         fnv1a64("vellumio::catalogue::types::ProviderPolicy"),
                                         "",
                                         "src/app/catalogue/types_exported.cpp:1408:1",
                                         ShapeKind::Enumeration,
                                         {},
                                         Representation::External,
                                         "",
                                         {},
                                         kProviderPolicyVariants};
constinit const NamedType MeetingSession{"MeetingSession",
                                         fnv1a64("vellumio::db::MeetingSession"),
                                         "",
                                         "src/domain/db/session.h:50:1",
                                         ShapeKind::Record,
                                         kMeetingSessionFields};
constinit const NamedType SpeakerConfidence{
    "SpeakerConfidence",
    fnv1a64("vellumio::catalogue::types::SpeakerConfidence"),
    "",
    "src/app/catalogue/types_exported.cpp:1424:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kSpeakerConfidenceVariants};
constinit const NamedType AttributionSource{
    "AttributionSource",
    fnv1a64("vellumio::catalogue::types::AttributionSource"),
    "",
    "src/app/catalogue/types_exported.cpp:1435:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kAttributionSourceVariants};
constinit const NamedType SpeakerAttribution{"SpeakerAttribution",
                                             fnv1a64("vellumio::markdown::SpeakerAttribution"),
                                             "",
                                             "src/domain/vault/markdown/meeting_people.h:94:1",
                                             ShapeKind::Record,
                                             kSpeakerAttributionFields};
constinit const NamedType CliState{"CliState",
                                   fnv1a64("vellumio::commands::CliState"),
                                   "",
                                   "src/app/commands/cli/cli_link.h:24:1",
                                   ShapeKind::Record,
                                   kCliStateFields};
constinit const NamedType ClientState{"ClientState",
                                      fnv1a64("vellumio::commands::mcp::ClientState"),
                                      "",
                                      "src/app/commands/mcp/mcp_clients.h:29:1",
                                      ShapeKind::Record,
                                      kClientStateFields};
constinit const NamedType ObsidianVaultState{
    "ObsidianVaultState",
    fnv1a64("vellumio::commands::obsidian::ObsidianVaultState"),
    " One Obsidian vault, and where its copy of the plugin stands.",
    "src/app/commands/obsidian/obsidian_plugin.h:35:1",
    ShapeKind::Record,
    kObsidianVaultStateFields};
constinit const NamedType MediaScope{
    "MediaScope",
    fnv1a64("vellumio::vault::MediaScope"),
    " Which subset of a session's media a pass targets.\n"
    " Video is by far the cheaper half to give up (a meeting keeps one video container but several "
    "full-fidelity audio stems), yet it is the half a user is most often willing to lose; "
    "splitting the two lets someone reclaim the video without giving up the audio that "
    "re-processing, diarization and speaker attribution all read back.",
    "src/domain/vault/media/eviction.h:29:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kMediaScopeVariants};
constinit const NamedType EvictReport{"EvictReport",
                                      fnv1a64("vellumio::vault::EvictReport"),
                                      " Result of an eviction pass (or a dry-run preview of one).",
                                      "src/domain/vault/media/eviction.h:46:1",
                                      ShapeKind::Record,
                                      kEvictReportFields};
constinit const NamedType WorkspaceIdentity{"WorkspaceIdentity",
                                            fnv1a64("vellumio::vault::WorkspaceIdentity"),
                                            "",
                                            "src/domain/vault/workspace.h:29:1",
                                            ShapeKind::Record,
                                            kWorkspaceIdentityFields};
constinit const NamedType IconTint{"IconTint",
                                   fnv1a64("vellumio::vault::IconTint"),
                                   "",
                                   "src/domain/vault/notes/chrome.h:34:1",
                                   ShapeKind::Enumeration,
                                   {},
                                   Representation::External,
                                   "",
                                   {},
                                   kIconTintVariants};
constinit const NamedType IconValue{"IconValue",
                                    fnv1a64("vellumio::vault::IconValue"),
                                    "",
                                    "src/domain/vault/notes/chrome.h:55:1",
                                    ShapeKind::Enumeration,
                                    {},
                                    Representation::Internal,
                                    "kind",
                                    {},
                                    kIconValueVariants};
constinit const NamedType CoverValue{"CoverValue",
                                     fnv1a64("vellumio::vault::CoverValue"),
                                     "",
                                     "src/domain/vault/notes/chrome.h:92:1",
                                     ShapeKind::Enumeration,
                                     {},
                                     Representation::Internal,
                                     "kind",
                                     {},
                                     kCoverValueVariants};
constinit const NamedType FolderKind{"FolderKind",
                                     fnv1a64("vellumio::catalogue::types::FolderKind"),
                                     "",
                                     "src/app/catalogue/types_exported.cpp:1528:1",
                                     ShapeKind::Enumeration,
                                     {},
                                     Representation::External,
                                     "",
                                     {},
                                     kFolderKindVariants};
constinit const NamedType Folder{"Folder",
                                 fnv1a64("vellumio::vault::Folder"),
                                 "",
                                 "src/domain/vault/notes/mod.h:36:1",
                                 ShapeKind::Record,
                                 kFolderFields};
constinit const NamedType NoteKind{"NoteKind",
                                   fnv1a64("vellumio::catalogue::types::NoteKind"),
                                   "",
                                   "src/app/catalogue/types_exported.cpp:1544:1",
                                   ShapeKind::Record,
                                   kNoteKindFields};
constinit const NamedType Note{"Note",
                               fnv1a64("vellumio::vault::Note"),
                               "",
                               "src/domain/vault/notes/mod.h:57:1",
                               ShapeKind::Record,
                               kNoteFields};
constinit const NamedType PageRef{"PageRef",
                                  fnv1a64("vellumio::vault::PageRef"),
                                  "",
                                  "src/domain/vault/notes/chrome.h:129:1",
                                  ShapeKind::Enumeration,
                                  {},
                                  Representation::Internal,
                                  "kind",
                                  {},
                                  kPageRefVariants};
constinit const NamedType PageAssetKind{"PageAssetKind",
                                        fnv1a64("vellumio::catalogue::types::PageAssetKind"),
                                        "",
                                        "src/app/catalogue/types_exported.cpp:1566:1",
                                        ShapeKind::Enumeration,
                                        {},
                                        Representation::External,
                                        "",
                                        {},
                                        kPageAssetKindVariants};
constinit const NamedType PageAssetUpload{"PageAssetUpload",
                                          fnv1a64("vellumio::catalogue::types::PageAssetUpload"),
                                          "",
                                          "src/app/catalogue/types_exported.cpp:1576:1",
                                          ShapeKind::Record,
                                          kPageAssetUploadFields};
constinit const NamedType NoteSearchResult{"NoteSearchResult",
                                           fnv1a64("vellumio::catalogue::types::NoteSearchResult"),
                                           "",
                                           "src/app/catalogue/types_exported.cpp:1582:1",
                                           ShapeKind::Record,
                                           kNoteSearchResultFields};
constinit const NamedType MeetingPermissionStatus{
    "MeetingPermissionStatus",
    fnv1a64("vellumio::catalogue::types::MeetingPermissionStatus"),
    "",
    "src/app/catalogue/types_exported.cpp:1588:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kMeetingPermissionStatusVariants};
constinit const NamedType HistoryEntry{"HistoryEntry",
                                       fnv1a64("vellumio::managers::HistoryEntry"),
                                       "",
                                       "src/services/managers/history/history.h:36:1",
                                       ShapeKind::Record,
                                       kHistoryEntryFields};
constinit const NamedType CaptureResult{
    "CaptureResult",
    fnv1a64("vellumio::capture::CaptureResult"),
    " What an ingest hands back to the capture dialog: the file's place in the vault, the name a "
    "toast shows for it, and whether extraction came out degraded (a thin page, a video without "
    "captions), so that the interface can say so.",
    "src/services/capture/page_capture.h:29:1",
    ShapeKind::Record,
    kCaptureResultFields};
constinit const NamedType CaptureEntry{"CaptureEntry",
                                       fnv1a64("vellumio::vault::cache::CaptureEntry"),
                                       "",
                                       "src/domain/vault/cache/captures_index.h:25:1",
                                       ShapeKind::Record,
                                       kCaptureEntryFields};
constinit const NamedType Browser{"Browser",
                                  fnv1a64("vellumio::catalogue::types::Browser"),
                                  "",
                                  "src/app/catalogue/types_exported.cpp:1620:1",
                                  ShapeKind::Enumeration,
                                  {},
                                  Representation::External,
                                  "",
                                  {},
                                  kBrowserVariants};
constinit const NamedType AutomationStatus{
    "AutomationStatus",
    fnv1a64("vellumio::catalogue::types::AutomationStatus"),
    " Automation permission status\n"
    " Only a stub on this platform: `check_browser_automation` answers \"NotDetermined\" for every "
    "browser.",
    "src/app/catalogue/types_exported.cpp:1630:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kAutomationStatusVariants};
constinit const NamedType MeetingTemplateBundle{
    "MeetingTemplateBundle",
    fnv1a64("vellumio::catalogue::types::MeetingTemplateBundle"),
    " A named set of title, summary and action-item processing templates that a meeting "
    "post-processing pass runs together, each result spliced into its own managed section of the "
    "meeting document.",
    "src/app/catalogue/types_exported.cpp:1643:1",
    ShapeKind::Record,
    kMeetingTemplateBundleFields};
constinit const NamedType SessionArtifact{"SessionArtifact",
                                          fnv1a64("vellumio::db::SessionArtifact"),
                                          "",
                                          "src/domain/db/session_artifacts.h:18:1",
                                          ShapeKind::Record,
                                          kSessionArtifactFields};
constinit const NamedType ProcessingTemplate{"ProcessingTemplate",
                                             fnv1a64("vellumio::vault::ProcessingTemplate"),
                                             "",
                                             "src/domain/vault/templates/template.h:23:1",
                                             ShapeKind::Record,
                                             kProcessingTemplateFields};
constinit const NamedType ChatMessage{"ChatMessage",
                                      fnv1a64("vellumio::catalogue::types::ChatMessage"),
                                      "",
                                      "src/app/catalogue/types_exported.cpp:1664:1",
                                      ShapeKind::Record,
                                      kChatMessageFields};
constinit const NamedType AgentStep{
    "AgentStep",
    fnv1a64("vellumio::llm::agent::AgentStep"),
    " A single step in the agent's reasoning trace, streamed to the user interface as it happens; "
    "also stored in the conversation's JSON-lines file (under the key \"steps\" of a message's "
    "extra data) and returned by `get_agent_conversation`, which is why the type is read as well "
    "as written. Every variant carries named fields.",
    "src/services/llm/agent/step.h:35:1",
    ShapeKind::Enumeration,
    {},
    Representation::Internal,
    "type",
    {},
    kAgentStepVariants};
constinit const NamedType AgentChatMessage{
    "AgentChatMessage",
    fnv1a64("vellumio::llm::agent::AgentChatMessage"),
    " A persisted chat message, with the reasoning trace for assistant turns.",
    "src/services/llm/agent/chat_message.h:18:1",
    ShapeKind::Record,
    kAgentChatMessageFields};
constinit const NamedType CommitmentEntry{"CommitmentEntry",
                                          fnv1a64("vellumio::llm::agent::CommitmentEntry"),
                                          "",
                                          "src/services/llm/agent/commitments/commitments.h:41:1",
                                          ShapeKind::Record,
                                          kCommitmentEntryFields};
constinit const NamedType CrossMeetingResult{"CrossMeetingResult",
                                             fnv1a64("vellumio::graph::CrossMeetingResult"),
                                             "",
                                             "src/services/graph/research.h:26:1",
                                             ShapeKind::Record,
                                             kCrossMeetingResultFields};
constinit const NamedType PersonListEntry{"PersonListEntry",
                                          fnv1a64("vellumio::graph::PersonListEntry"),
                                          "",
                                          "src/services/graph/people.h:25:1",
                                          ShapeKind::Record,
                                          kPersonListEntryFields};
constinit const NamedType FolderPermission{"FolderPermission",
                                           fnv1a64("vellumio::catalogue::types::FolderPermission"),
                                           "",
                                           "src/app/catalogue/types_exported.cpp:1709:1",
                                           ShapeKind::Enumeration,
                                           {},
                                           Representation::External,
                                           "",
                                           {},
                                           kFolderPermissionVariants};
constinit const NamedType SharedFolder{"SharedFolder",
                                       fnv1a64("vellumio::catalogue::types::SharedFolder"),
                                       "",
                                       "src/app/catalogue/types_exported.cpp:1719:1",
                                       ShapeKind::Record,
                                       kSharedFolderFields};
constinit const NamedType ShareOptions{"ShareOptions",
                                       fnv1a64("vellumio::catalogue::types::ShareOptions"),
                                       "",
                                       "src/app/catalogue/types_exported.cpp:1725:1",
                                       ShapeKind::Record,
                                       kShareOptionsFields};
constinit const NamedType ExportFormat{
    "ExportFormat",
    fnv1a64("vellumio::catalogue::types::ExportFormat"),
    " File format for an exported meeting.\n"
    " PDF is absent because the program can read PDF but has no PDF writer, and a variant without "
    "a renderer would offer a format in the interface that fails at save time.",
    "src/app/catalogue/types_exported.cpp:1731:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kExportFormatVariants};
constinit const NamedType UserInfo{"UserInfo",
                                   fnv1a64("vellumio::auth::UserInfo"),
                                   " The signed-in user as the front-end is shown it.",
                                   "src/services/auth/account.h:17:1",
                                   ShapeKind::Record,
                                   kUserInfoFields};
constinit const NamedType AuthSession{
    "AuthSession",
    fnv1a64("vellumio::auth::AuthSession"),
    " The session the front-end passes to the back end once the hosted sign-in has finished.",
    "src/services/auth/store.h:43:1",
    ShapeKind::Record,
    kAuthSessionFields};
constinit const NamedType AppleCalendarStatus{
    "AppleCalendarStatus",
    fnv1a64("vellumio::catalogue::types::AppleCalendarStatus"),
    "",
    "src/app/catalogue/types_exported.cpp:1757:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kAppleCalendarStatusVariants};
constinit const NamedType ConnectorStatus{"ConnectorStatus",
                                          fnv1a64("vellumio::connectors::ConnectorStatus"),
                                          "",
                                          "src/services/connectors/service.h:50:1",
                                          ShapeKind::Record,
                                          kConnectorStatusFields};
constinit const NamedType ToolAccess{"ToolAccess",
                                     fnv1a64("vellumio::catalogue::types::ToolAccess"),
                                     " Whether a tool can change state in the connected account.",
                                     "src/app/catalogue/types_exported.cpp:1774:1",
                                     ShapeKind::Enumeration,
                                     {},
                                     Representation::External,
                                     "",
                                     {},
                                     kToolAccessVariants};
constinit const NamedType ConnectorLimit{"ConnectorLimit",
                                         fnv1a64("vellumio::commands::connectors::ConnectorLimit"),
                                         " A limit and whether it is currently on.",
                                         "src/app/commands/connectors/settings_commands.h:27:1",
                                         ShapeKind::Record,
                                         kConnectorLimitFields};
constinit const NamedType DependencyEffect{"DependencyEffect",
                                           fnv1a64("vellumio::catalogue::types::DependencyEffect"),
                                           " How a routine fares if a connector goes away.",
                                           "src/app/catalogue/types_exported.cpp:1790:1",
                                           ShapeKind::Enumeration,
                                           {},
                                           Representation::External,
                                           "",
                                           {},
                                           kDependencyEffectVariants};
constinit const NamedType Dependant{"Dependant",
                                    fnv1a64("vellumio::commands::connectors::Dependant"),
                                    " A routine that uses a connector.",
                                    "src/app/commands/connectors/settings_commands.h:41:1",
                                    ShapeKind::Record,
                                    kDependantFields};
constinit const NamedType TriggerKind{
    "TriggerKind",
    fnv1a64("vellumio::catalogue::types::TriggerKind"),
    " What starts a routine.\n"
    " \"manual\" is the default as the only kind that cannot fire by itself, the same reasoning "
    "that makes \"sandboxed\" and \"read_only\" the defaults.",
    "src/app/catalogue/types_exported.cpp:1806:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kTriggerKindVariants};
constinit const NamedType QuietHours{
    "QuietHours",
    fnv1a64("vellumio::routines::QuietHours"),
    " A nightly window in which a routine must not fire, in the routine's own timezone.\n"
    " Wrapping past midnight (20:00 to 07:00) is the usual case, so the window is defined by "
    "containment, not by ordering.",
    "src/services/routines/definition.h:70:1",
    ShapeKind::Record,
    kQuietHoursFields};
constinit const NamedType Trigger{"Trigger",
                                  fnv1a64("vellumio::routines::Trigger"),
                                  "",
                                  "src/services/routines/definition.h:76:1",
                                  ShapeKind::Record,
                                  kTriggerFields};
constinit const NamedType PayloadPart{
    "PayloadPart",
    fnv1a64("vellumio::catalogue::types::PayloadPart"),
    " Which part of a meeting a webhook payload carries.\n"
    " A closed set rather than free-form text: the values are checkboxes in the editor and keys of "
    "a documented payload, so a typo in a hand-edited routine file fails to parse instead of "
    "silently dropping a part.",
    "src/app/catalogue/types_exported.cpp:1834:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kPayloadPartVariants};
constinit const NamedType WebhookAction{"WebhookAction",
                                        fnv1a64("vellumio::routines::WebhookAction"),
                                        " An HTTP destination and what to send it.",
                                        "src/services/routines/definition.h:89:1",
                                        ShapeKind::Record,
                                        kWebhookActionFields};
constinit const NamedType Action{
    "Action",
    fnv1a64("vellumio::catalogue::types::Action"),
    " What a routine does when its trigger fires.\n"
    " \"agent\" is the default, and a routine file without any action (every file written before "
    "webhooks existed) reads as an agent routine, with no migration and no schema version change.",
    "src/app/catalogue/types_exported.cpp:1854:1",
    ShapeKind::Enumeration,
    {},
    Representation::Internal,
    "kind",
    {},
    kActionVariants};
constinit const NamedType SandboxMode{"SandboxMode",
                                      fnv1a64("vellumio::catalogue::types::SandboxMode"),
                                      " What the routine may do to the user's machine.",
                                      "src/app/catalogue/types_exported.cpp:1867:1",
                                      ShapeKind::Enumeration,
                                      {},
                                      Representation::External,
                                      "",
                                      {},
                                      kSandboxModeVariants};
constinit const NamedType TrustMode{
    "TrustMode",
    fnv1a64("vellumio::catalogue::types::TrustMode"),
    " What the routine may do to the user's connected accounts.\n"
    " Independent of `SandboxMode`: answering mail while never touching the disk is a normal wish, "
    "and a single combined scale could not express it.",
    "src/app/catalogue/types_exported.cpp:1877:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kTrustModeVariants};
constinit const NamedType Delivery{"Delivery",
                                   fnv1a64("vellumio::routines::Delivery"),
                                   " Where a run's output goes.",
                                   "src/services/routines/definition.h:101:1",
                                   ShapeKind::Record,
                                   kDeliveryFields};
constinit const NamedType FailurePolicy{"FailurePolicy",
                                        fnv1a64("vellumio::catalogue::types::FailurePolicy"),
                                        " What happens when a run fails.",
                                        "src/app/catalogue/types_exported.cpp:1896:1",
                                        ShapeKind::Enumeration,
                                        {},
                                        Representation::External,
                                        "",
                                        {},
                                        kFailurePolicyVariants};
constinit const NamedType RoutineFrontmatter{"RoutineFrontmatter",
                                             fnv1a64("vellumio::routines::RoutineFrontmatter"),
                                             "",
                                             "src/services/routines/definition.h:111:1",
                                             ShapeKind::Record,
                                             kRoutineFrontmatterFields};
constinit const NamedType RunState{"RunState",
                                   fnv1a64("vellumio::catalogue::types::RunState"),
                                   "",
                                   "src/app/catalogue/types_exported.cpp:1912:1",
                                   ShapeKind::Enumeration,
                                   {},
                                   Representation::External,
                                   "",
                                   {},
                                   kRunStateVariants};
constinit const NamedType DeliveredTo{"DeliveredTo",
                                      fnv1a64("vellumio::routines::DeliveredTo"),
                                      " Where a run's output was put.",
                                      "src/services/routines/claim.h:91:1",
                                      ShapeKind::Enumeration,
                                      {},
                                      Representation::Internal,
                                      "kind",
                                      {},
                                      kDeliveredToVariants};
constinit const NamedType RoutineRun{"RoutineRun",
                                     fnv1a64("vellumio::routines::RoutineRun"),
                                     "",
                                     "src/services/routines/claim.h:130:1",
                                     ShapeKind::Record,
                                     kRoutineRunFields};
constinit const NamedType RunStats{"RunStats",
                                   fnv1a64("vellumio::catalogue::types::RunStats"),
                                   " Headline numbers for a routine's run history.",
                                   "src/app/catalogue/types_exported.cpp:1938:1",
                                   ShapeKind::Record,
                                   kRunStatsFields};
constinit const NamedType BlockedReason{
    "BlockedReason",
    fnv1a64("vellumio::catalogue::types::BlockedReason"),
    " Why a routine cannot run at the moment.\n"
    " Worked out on every read instead of stored, since a stored flag would go stale as soon as "
    "the user reconnected the account.",
    "src/app/catalogue/types_exported.cpp:1944:1",
    ShapeKind::Record,
    kBlockedReasonFields};
constinit const NamedType RoutineView{
    "RoutineView",
    fnv1a64("vellumio::catalogue::types::RoutineView"),
    " A routine plus the derived state the UI needs but the file does not store.",
    "src/app/catalogue/types_exported.cpp:1953:1",
    ShapeKind::Record,
    kRoutineViewFields};
constinit const NamedType WebhookDeliveryState{
    "WebhookDeliveryState",
    fnv1a64("vellumio::catalogue::types::WebhookDeliveryState"),
    "",
    "src/app/catalogue/types_exported.cpp:1960:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kWebhookDeliveryStateVariants};

}  // namespace types
}  // namespace vellumio::catalogue
