// The settings record's entry and the named types that belong to single settings or to the
// settings and shortcut commands. The record's field list follows the settings field table
// (VELLUMIO_APP_SETTINGS_FIELDS) row for row; the checks at the end of this file hold it to
// that table, and each nested record and enumeration to its own, so a field or a value added
// on one side only stops the build.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"
#include "settings/app_settings.h"

namespace vellumio::catalogue {
namespace {

constexpr TypeExpr kMapTextToBoolean = map(kText, kBoolean);
constexpr TypeExpr kMapTextToMapTextToBoolean = map(kText, kMapTextToBoolean);
constexpr TypeExpr kShortcutBinding = reference(types::ShortcutBinding);
constexpr TypeExpr kOptShortcutBinding = optional(kShortcutBinding);
constexpr TypeExpr kMapTextToShortcutBinding = map(kText, kShortcutBinding);
constexpr TypeExpr kSoundTheme = reference(types::SoundTheme);
constexpr TypeExpr kOverlayPosition = reference(types::OverlayPosition);
constexpr TypeExpr kLogLevel = reference(types::LogLevel);
constexpr TypeExpr kModelUnloadTimeout = reference(types::ModelUnloadTimeout);
constexpr TypeExpr kRecordingRetentionPeriod = reference(types::RecordingRetentionPeriod);
constexpr TypeExpr kPasteMethod = reference(types::PasteMethod);
constexpr TypeExpr kClipboardHandling = reference(types::ClipboardHandling);
constexpr TypeExpr kAutoSubmitKey = reference(types::AutoSubmitKey);
constexpr TypeExpr kPostProcessProvider = reference(types::PostProcessProvider);
constexpr TypeExpr kListPostProcessProvider = list(kPostProcessProvider);
constexpr TypeExpr kVideoQuality = reference(types::VideoQuality);
constexpr TypeExpr kMeetingSttProvider = reference(types::MeetingSttProvider);
constexpr TypeExpr kListMeetingSttProvider = list(kMeetingSttProvider);
constexpr TypeExpr kLLMPrompt = reference(types::LLMPrompt);
constexpr TypeExpr kListLLMPrompt = list(kLLMPrompt);
constexpr TypeExpr kKeyboardImplementation = reference(types::KeyboardImplementation);
constexpr TypeExpr kTypingTool = reference(types::TypingTool);
constexpr TypeExpr kEventFilters = reference(types::EventFilters);
constexpr TypeExpr kAutoRecordMode = reference(types::AutoRecordMode);
constexpr TypeExpr kTelemetryMode = reference(types::TelemetryMode);
constexpr TypeExpr kHarnessSettings = reference(types::HarnessSettings);

// ---- Settings nested types ---------------------------------------------------------------

constexpr VariantDescription kSoundThemeVariants[] = {{"marimba", ""}, {"pop", ""}, {"custom", ""}};
constexpr VariantDescription kOverlayPositionVariants[] = {
    {"none", ""}, {"top", ""}, {"bottom", ""}};
constexpr VariantDescription kRecordingRetentionPeriodVariants[] = {
    {"never", ""}, {"preserve_limit", ""}, {"days3", ""}, {"weeks2", ""}, {"months3", ""},
};
constexpr VariantDescription kPasteMethodVariants[] = {
    {"ctrl_v", ""},       {"direct", ""},       {"none", ""},
    {"shift_insert", ""}, {"ctrl_shift_v", ""}, {"external_script", ""},
};
constexpr VariantDescription kClipboardHandlingVariants[] = {{"dont_modify", ""},
                                                             {"copy_to_clipboard", ""}};
constexpr VariantDescription kAutoSubmitKeyVariants[] = {
    {"enter", ""}, {"ctrl_enter", ""}, {"cmd_enter", ""}};
constexpr VariantDescription kKeyboardImplementationVariants[] = {{"deskshell", ""},
                                                                  {"key_listener", ""}};
// Every tool stays listed: a stored settings record may name any of them.
constexpr VariantDescription kTypingToolVariants[] = {
    {"auto", ""}, {"wtype", ""}, {"kwtype", ""}, {"dotool", ""}, {"ydotool", ""}, {"xdotool", ""},
};
constexpr VariantDescription kAutoRecordModeVariants[] = {
    {"off", ""}, {"prompt", ""}, {"auto", ""}};

constexpr FieldDescription kPostProcessProviderFields[] = {
    {"id", kText},
    {"label", kText},
    {"base_url", kText},
    {"allow_base_url_edit", kBoolean, true},
    {"models_endpoint", kOptText, true},
    {"supports_structured_output", kBoolean, true},
    {"requires_api_key", kBoolean, true},
    {"managed_by_vellumio", kBoolean, true},
    {"show_in_curated_models", kBoolean, true},
};
constexpr FieldDescription kMeetingSttProviderFields[] = {
    {"id", kText},
    {"label", kText},
    {"base_url", kText},
    {"allow_base_url_edit", kBoolean, true},
};
constexpr FieldDescription kLLMPromptFields[] = {{"id", kText}, {"name", kText}, {"prompt", kText}};
constexpr FieldDescription kShortcutBindingFields[] = {
    {"id", kText},
    {"name", kText},
    {"description", kText},
    {"default_binding", kText},
    {"current_binding", kText},
};

// ---- Settings and shortcut types ---------------------------------------------------------

constexpr VariantDescription kVideoQualityVariants[] = {
    {"low",
     " About 0.4x the native resolution at 8 fps, HEVC. The default.\n"
     " About 9 MB per minute from a 1080p source."},
    {"medium",
     " About 0.5x the native resolution at 12 fps, HEVC.\n"
     " About 21 MB per minute from a 1080p source."},
    {"high",
     " About 0.75x the native resolution at 20 fps, HEVC.\n"
     " About 54 MB per minute from a 1080p source."},
};
constexpr VariantDescription kLogLevelVariants[] = {
    {"trace", ""}, {"debug", ""}, {"info", ""}, {"warn", ""}, {"error", ""},
};
constexpr VariantDescription kTelemetryModeVariants[] = {
    {"off", ""}, {"errors_only", ""}, {"full", ""}};
constexpr VariantDescription kModelUnloadTimeoutVariants[] = {
    {"never", ""}, {"immediately", ""}, {"min2", ""},  {"min5", ""},
    {"min10", ""}, {"min15", ""},       {"hour1", ""}, {"sec5", ""},
};

constexpr FieldDescription kHarnessSettingsFields[] = {
    {"enabled", kBoolean, true, false, " Master switch for the local agent runtime."},
    {"enabled_for_chat", kBoolean, true, false, " Run Vella chat replies on the local agent."},
    {"enabled_for_routines", kBoolean, true, false,
     " Run routines on the local agent. Approvals park and resume."},
    {"enabled_for_summaries", kBoolean, true, false,
     " Run meeting summaries on the local agent.\n"
     " Off by default and worth leaving off: summaries are long jobs that use up a usage window "
     "fast and depend on structured output that the agent runtime cannot guarantee. The switch "
     "exists because the design asks for the row, not as a recommendation."},
    {"backend_id", kText, true, false, " The agent back end: \"claude_code\" or \"codex\"."},
    {"model", kText, true, false,
     " Model to request.\n"
     " An empty text leaves the agent's own default; the program does not override it."},
    {"max_runs_per_window", kUint32, true, false,
     " Maximum unattended runs per rolling usage window.\n"
     " The agent shares that window with the user's own use of it, and a measured run costs 8 to "
     "23 thousand cache tokens before doing any work, so an unattended routine can drain it."},
};

constexpr FieldDescription kDictationRoutingSettingsFields[] = {
    {"enabled", kBoolean},
    {"surface_routes", kMapTextToText},
    {"app_surface_overrides", kMapTextToText},
    {"domain_surface_overrides", kMapTextToText},
    {"surface_themes", kMapTextToText},
    {"app_themes", kMapTextToText},
};

constexpr FieldDescription kBindingResponseFields[] = {
    {"success", kBoolean},
    {"binding", kOptShortcutBinding},
    {"error", kOptText},
};

// ---- The settings record -----------------------------------------------------------------

constexpr FieldDescription kAppSettingsFields[] = {
    {"bindings", kMapTextToShortcutBinding},
    {"push_to_talk", kBoolean},
    {"audio_feedback", kBoolean},
    {"audio_feedback_volume", kFloat32, true},
    {"sound_theme", kSoundTheme, true},
    {"start_hidden", kBoolean, true},
    {"autostart_enabled", kBoolean, true},
    {"update_checks_enabled", kBoolean, true},
    {"selected_model", kText, true},
    {"meeting_transcription_model", kText, true, false,
     " Model used specifically for meeting transcription (whisper preferred).\n"
     " Falls back to `selected_model` if empty."},
    {"always_on_microphone", kBoolean, true},
    {"selected_microphone", kOptText, true},
    {"clamshell_microphone", kOptText, true},
    {"selected_output_device", kOptText, true},
    {"translate_to_english", kBoolean, true},
    {"selected_language", kText, true},
    {"overlay_position", kOverlayPosition, true},
    {"debug_mode", kBoolean, true},
    {"log_level", kLogLevel, true},
    {"custom_words", kListText, true},
    {"model_unload_timeout", kModelUnloadTimeout, true},
    {"word_correction_threshold", kFloat64, true},
    {"history_limit", kSize, true},
    {"recording_retention_period", kRecordingRetentionPeriod, true},
    {"paste_method", kPasteMethod, true},
    {"clipboard_handling", kClipboardHandling, true},
    {"auto_submit", kBoolean, true},
    {"auto_submit_key", kAutoSubmitKey, true},
    {"post_process_enabled", kBoolean, true},
    {"post_process_provider_id", kText, true},
    {"post_process_providers", kListPostProcessProvider, true},
    {"post_process_api_keys", kMapTextToText, true},
    {"post_process_models", kMapTextToText, true},
    {"dictation_stt_provider_id", kText, true},
    {"dictation_streaming_enabled", kBoolean, true, false,
     " Live streaming dictation: transcription shows in the overlay while the user speaks and is "
     "pasted on release. Experimental and opt-in, off by default: re-transcribing the growing "
     "buffer lacks the batch path's repetition removal and is more exposed to voice-activity false "
     "positives on steady noise, so it can repeat hallucinated words; the batch path stays the "
     "default."},
    {"dictation_polish_streaming", kBoolean, true, false,
     " Stream the post-process polish as a live diff in the overlay; when off, post-processing "
     "takes the non-streaming path; on error it falls back to the raw text."},
    {"meeting_stt_provider_id", kText, true},
    {"meeting_video_quality", kVideoQuality, true},
    {"meeting_stt_providers", kListMeetingSttProvider, true},
    {"meeting_stt_api_keys", kMapTextToText, true},
    {"meeting_stt_models", kMapTextToText, true},
    {"dictation_stt_models", kMapTextToText, true},
    {"post_process_prompts", kListLLMPrompt, true},
    {"post_process_selected_prompt_id", kOptText, true},
    {"mute_while_recording", kBoolean, true},
    {"append_trailing_space", kBoolean, true},
    {"app_language", kText, true},
    {"experimental_enabled", kBoolean, true},
    {"keyboard_implementation", kKeyboardImplementation, true},
    {"show_tray_icon", kBoolean, true},
    {"ui_zoom", kFloat64, true, false,
     " Interface scale for the main window, as a zoom factor (1.0 = 100%).\n"
     " The interface sizes text in absolute pixels, so zooming the web view is the one lever that "
     "scales type, icons and spacing together."},
    {"paste_delay_ms", kUint64, true},
    {"typing_tool", kTypingTool, true},
    {"external_script_path", kOptText},
    {"custom_filler_words", kOptListText, true},
    {"hide_from_screen_sharing", kBoolean, true},
    {"dictation_post_process_model", kOptText, true},
    {"meeting_processing_provider_id", kOptText, true},
    {"meeting_processing_model", kOptText, true, false,
     " The model used when `meeting_processing_provider_id` routes meetings (and the Vella chat) "
     "through a provider that dictation may also use: cloud and bring-your-own-key providers serve "
     "many models behind one provider id, so meetings keep their own slot instead of sharing the "
     "dictation entry of `post_process_models`."},
    {"auto_process_after_meeting", kBoolean, true},
    {"live_meeting_summary_enabled", kBoolean, true, false,
     " Live in-meeting summary refreshes; off by default, because each refresh is a language-model "
     "call and long recurring meetings can spend meaningful tokens."},
    {"live_meeting_summary_interval_minutes", kUint32, true, false,
     " Minutes between live-summary refreshes; the command layer enforces a minimum of 5 minutes, "
     "so the cadence can be slowed but not made more expensive than the default."},
    {"consent_notice_enabled", kBoolean, true, false,
     " Post a recording notice into the meeting chat when recording starts.\n"
     " Off by default: it posts publicly, on the user's behalf."},
    {"consent_notice_message", kText, true},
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
    {"diarization_enabled", kBoolean, true},
    {"diarization_provider", kText, true},
    {"media_retention_days", kOptUint32, true, false,
     " Days after which a session's local heavy media (audio and video, never the markdown, YAML "
     "or JSON-lines files) becomes eligible for automatic eviction once a confirmed cloud upload "
     "exists; the automatic sweep never overrides that upload condition. Null (the default) turns "
     "the feature off and no background sweep runs."},
    {"dictation_processing_template_id", kOptText, true},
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
    {"default_meeting_summary_template_id", kOptText, true},
    {"default_meeting_title_template_id", kOptText, true},
    {"prefer_calendar_event_title", kBoolean, true, false,
     " Name a meeting after its linked calendar event instead of asking the model for a title. Off "
     "by default (most meetings are not on a calendar, and a recurring event's title says little "
     "about one instance); falls back to the model whenever there is no linked event or the event "
     "has no usable title, so a meeting is never left untitled."},
    {"default_meeting_action_items_template_id", kOptText, true},
    {"default_meeting_transcript_template_id", kOptText, true, false,
     " Retired: reading it runs nothing. It drove an automatic whole-transcript rewrite after "
     "every meeting, which no longer exists; the field still exists so that settings files written "
     "earlier load, and it is not read."},
    {"knowledge_base_folder", kOptText, true},
    {"embedding_provider", kText, true},
    {"embedding_api_key", kText, true},
    {"ollama_base_url", kText, true},
    {"sync_enabled", kBoolean, true},
    {"sync_audio", kBoolean, true},
    {"user_name", kText, true, false,
     " The user's name, used to label microphone-dominant speech in meeting transcripts and for "
     "voice enrollment."},
    {"user_avatar", kText, true, false,
     " JSON-encoded AvatarValue for the signed-in user's avatar.\n"
     " Empty string = no avatar (UI shows initials)."},
    {"app_theme", kText, true, false,
     " Interface colour theme id; the empty string means the default theme \"vellumio\", and "
     "unknown ids also fall back to the default in the interface."},
    {"telemetry_mode", kTelemetryMode, true},
    {"intelligence_default_seeded", kBoolean, true, false,
     " True once an automatic default language model has been applied at least once (the local "
     "seed); it gates the one-time seeding, so a later manual choice is never overwritten on later "
     "launches."},
    {"pro_cloud_default_applied", kBoolean, true, false,
     " True once the managed cloud model has been applied as the default of a Pro account; a "
     "one-way latch, so that a model the user picks later is never replaced on a later launch."},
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

}  // namespace

// The settings field-list builder: the record body of the `AppSettings` entry.
std::span<const FieldDescription> app_settings_fields() { return kAppSettingsFields; }

namespace types {

#define VELLUMIO_SETTINGS_ID(name) fnv1a64("vellumio::settings::" #name)

constinit const NamedType SoundTheme =
    enumeration_type("SoundTheme", VELLUMIO_SETTINGS_ID(SoundTheme), "",
                     "src/domain/settings/types.h:139:1", kSoundThemeVariants);
constinit const NamedType OverlayPosition =
    enumeration_type("OverlayPosition", VELLUMIO_SETTINGS_ID(OverlayPosition), "",
                     "src/domain/settings/types.h:142:1", kOverlayPositionVariants);
constinit const NamedType LogLevel =
    enumeration_type("LogLevel", VELLUMIO_SETTINGS_ID(LogLevel), "",
                     "src/domain/settings/types.h:146:1", kLogLevelVariants);
constinit const NamedType ModelUnloadTimeout =
    enumeration_type("ModelUnloadTimeout", VELLUMIO_SETTINGS_ID(ModelUnloadTimeout), "",
                     "src/domain/settings/types.h:149:1", kModelUnloadTimeoutVariants);
constinit const NamedType RecordingRetentionPeriod =
    enumeration_type("RecordingRetentionPeriod", VELLUMIO_SETTINGS_ID(RecordingRetentionPeriod), "",
                     "src/domain/settings/types.h:153:1", kRecordingRetentionPeriodVariants);
constinit const NamedType PasteMethod =
    enumeration_type("PasteMethod", VELLUMIO_SETTINGS_ID(PasteMethod), "",
                     "src/domain/settings/types.h:157:1", kPasteMethodVariants);
constinit const NamedType ClipboardHandling =
    enumeration_type("ClipboardHandling", VELLUMIO_SETTINGS_ID(ClipboardHandling), "",
                     "src/domain/settings/types.h:161:1", kClipboardHandlingVariants);
constinit const NamedType AutoSubmitKey =
    enumeration_type("AutoSubmitKey", VELLUMIO_SETTINGS_ID(AutoSubmitKey), "",
                     "src/domain/settings/types.h:164:1", kAutoSubmitKeyVariants);
constinit const NamedType VideoQuality = enumeration_type(
    "VideoQuality", VELLUMIO_SETTINGS_ID(VideoQuality),
    " User-facing preset that controls screen-recording file size.\n"
    " Each preset maps to a (resolution scale, frame rate, codec) triple when the capture session "
    "is started.",
    "src/domain/settings/types.h:167:1", kVideoQualityVariants);
constinit const NamedType KeyboardImplementation =
    enumeration_type("KeyboardImplementation", VELLUMIO_SETTINGS_ID(KeyboardImplementation), "",
                     "src/domain/settings/types.h:170:1", kKeyboardImplementationVariants);
constinit const NamedType TypingTool =
    enumeration_type("TypingTool", VELLUMIO_SETTINGS_ID(TypingTool), "",
                     "src/domain/settings/types.h:173:1", kTypingToolVariants);
constinit const NamedType AutoRecordMode = enumeration_type(
    "AutoRecordMode", VELLUMIO_SETTINGS_ID(AutoRecordMode),
    " How aggressively the program starts a meeting recording on its own.\n"
    " \"prompt\" is the default: a card shows with the meeting already named and filed, and one "
    "click records; \"auto\" skips the click. They are separate values because never recording "
    "without being asked and never having to click are both legitimate wants, and one toggle "
    "cannot serve both.\n"
    " Replaces the older `calendar_auto_record` flag.",
    "src/domain/settings/types.h:176:1", kAutoRecordModeVariants);
constinit const NamedType TelemetryMode =
    enumeration_type("TelemetryMode", VELLUMIO_SETTINGS_ID(TelemetryMode), "",
                     "src/domain/settings/types.h:179:1", kTelemetryModeVariants);

constinit const NamedType ShortcutBinding =
    record_type("ShortcutBinding", VELLUMIO_SETTINGS_ID(ShortcutBinding), "",
                "src/domain/settings/types.h:56:1", kShortcutBindingFields);
constinit const NamedType PostProcessProvider =
    record_type("PostProcessProvider", VELLUMIO_SETTINGS_ID(PostProcessProvider), "",
                "src/domain/settings/types.h:73:1", kPostProcessProviderFields);
constinit const NamedType MeetingSttProvider =
    record_type("MeetingSttProvider", VELLUMIO_SETTINGS_ID(MeetingSttProvider), "",
                "src/domain/settings/types.h:85:1", kMeetingSttProviderFields);
constinit const NamedType LLMPrompt =
    record_type("LLMPrompt", VELLUMIO_SETTINGS_ID(LLMPrompt), "",
                "src/domain/settings/types.h:96:1", kLLMPromptFields);
constinit const NamedType HarnessSettings = record_type(
    "HarnessSettings", VELLUMIO_SETTINGS_ID(HarnessSettings),
    " Local coding-agent runtime settings. Experimental.\n"
    " `enabled` is the master switch; the per-surface flags apply only while it is on. All "
    "default to off: turning the runtime on changes where content goes (to that agent's "
    "provider, under the user's own account and its retention rules) and which quota pays for "
    "it, so nothing may switch itself on.",
    "src/domain/settings/types.h:123:1", kHarnessSettingsFields);
constinit const NamedType AppSettings =
    record_type("AppSettings", VELLUMIO_SETTINGS_ID(AppSettings), "",
                "src/domain/settings/app_settings.h:165:1", kAppSettingsFields);

#undef VELLUMIO_SETTINGS_ID

constinit const NamedType DictationRoutingSettings = record_type(
    "DictationRoutingSettings", fnv1a64("vellumio::commands::DictationRoutingSettings"),
    " Frontend view of app-aware dictation routing settings. Maps the six\n"
    " `AppSettings` fields behind app-aware dictation: `enabled` is the switch "
    "`dictation_app_aware_enabled`, and surface_routes, app_surface_overrides, "
    "domain_surface_overrides, surface_themes and app_themes are each the settings field of "
    "that name with the prefix `dictation_`.",
    "src/app/commands/settings/dictation_routing_commands.cpp:17:1",
    kDictationRoutingSettingsFields);
constinit const NamedType BindingResponse =
    record_type("BindingResponse", fnv1a64("vellumio::shortcut::BindingResponse"), "",
                "src/services/shortcut/bindings.h:37:1", kBindingResponseFields);

}  // namespace types

// ---- Checks against the settings' own tables ----------------------------------------------

namespace {

using std::string_view;

template <size_t N>
constexpr bool same_names(std::span<const FieldDescription> fields,
                          const std::array<string_view, N>& keys) {
  if (fields.size() != N) return false;
  for (size_t i = 0; i < N; ++i)
    if (fields[i].name != keys[i]) return false;
  return true;
}

template <class E>
constexpr bool same_variants(std::span<const VariantDescription> variants) {
  const auto& names = settings::EnumInfo<E>::kNames;
  if (variants.size() != names.size()) return false;
  for (size_t i = 0; i < names.size(); ++i)
    if (variants[i].name != names[i]) return false;
  return true;
}

// The catalogue entry each settings type of a field stands for.
template <class T>
constexpr const NamedType* kEntryOf = nullptr;
#define VELLUMIO_ENTRY_OF(T) \
  template <>                \
  constexpr const NamedType* kEntryOf<settings::T> = &types::T;
VELLUMIO_ENTRY_OF(ShortcutBinding)
VELLUMIO_ENTRY_OF(PostProcessProvider)
VELLUMIO_ENTRY_OF(MeetingSttProvider)
VELLUMIO_ENTRY_OF(LLMPrompt)
VELLUMIO_ENTRY_OF(EventFilters)
VELLUMIO_ENTRY_OF(HarnessSettings)
VELLUMIO_ENTRY_OF(SoundTheme)
VELLUMIO_ENTRY_OF(OverlayPosition)
VELLUMIO_ENTRY_OF(LogLevel)
VELLUMIO_ENTRY_OF(ModelUnloadTimeout)
VELLUMIO_ENTRY_OF(RecordingRetentionPeriod)
VELLUMIO_ENTRY_OF(PasteMethod)
VELLUMIO_ENTRY_OF(ClipboardHandling)
VELLUMIO_ENTRY_OF(AutoSubmitKey)
VELLUMIO_ENTRY_OF(VideoQuality)
VELLUMIO_ENTRY_OF(KeyboardImplementation)
VELLUMIO_ENTRY_OF(TypingTool)
VELLUMIO_ENTRY_OF(AutoRecordMode)
VELLUMIO_ENTRY_OF(TelemetryMode)
#undef VELLUMIO_ENTRY_OF

template <class T>
struct Shape {
  // A settings record or enumeration: a reference to its entry.
  static constexpr bool matches(const TypeExpr& e) {
    return kEntryOf<T> != nullptr && e.kind == TypeKind::Reference && e.named == kEntryOf<T>;
  }
};
template <>
struct Shape<bool> {
  static constexpr bool matches(const TypeExpr& e) {
    return e.kind == TypeKind::Scalar && e.scalar == Scalar::Boolean;
  }
};
template <>
struct Shape<std::string> {
  static constexpr bool matches(const TypeExpr& e) {
    return e.kind == TypeKind::Scalar && e.scalar == Scalar::Text;
  }
};
template <>
struct Shape<float> {
  static constexpr bool matches(const TypeExpr& e) {
    return e.kind == TypeKind::Scalar && e.scalar == Scalar::Float32;
  }
};
template <>
struct Shape<double> {
  static constexpr bool matches(const TypeExpr& e) {
    return e.kind == TypeKind::Scalar && e.scalar == Scalar::Float64;
  }
};
template <>
struct Shape<std::uint32_t> {
  static constexpr bool matches(const TypeExpr& e) {
    return e.kind == TypeKind::Scalar && e.scalar == Scalar::Uint32;
  }
};
// A 64-bit count: described as a 64-bit integer or as a size (the same width here).
template <>
struct Shape<std::uint64_t> {
  static constexpr bool matches(const TypeExpr& e) {
    return e.kind == TypeKind::Scalar && (e.scalar == Scalar::Uint64 || e.scalar == Scalar::Size);
  }
};
template <class T>
struct Shape<std::optional<T>> {
  static constexpr bool matches(const TypeExpr& e) {
    return e.kind == TypeKind::Optional && Shape<T>::matches(*e.first);
  }
};
template <class T>
struct Shape<std::vector<T>> {
  static constexpr bool matches(const TypeExpr& e) {
    return e.kind == TypeKind::List && Shape<T>::matches(*e.first);
  }
};
template <class V>
struct Shape<std::map<std::string, V>> {
  static constexpr bool matches(const TypeExpr& e) {
    return e.kind == TypeKind::Map && Shape<std::string>::matches(*e.first) &&
           Shape<V>::matches(*e.second);
  }
};

template <class T>
constexpr bool field_matches(std::span<const FieldDescription> fields, string_view key) {
  for (const auto& f : fields)
    if (f.name == key) return Shape<T>::matches(f.type);
  return false;
}

#define VELLUMIO_FIELD_KEY(key, type, value, missing) string_view(#key),
#define VELLUMIO_FIELD_SHAPE(key, type, value, missing) field_matches<type>(kFields, #key)&&

// Names in order, and each field's type, of a catalogue record against a settings table.
#define VELLUMIO_CHECK_RECORD(FIELDS, TABLE)                                            \
  static_assert(same_names(FIELDS, std::to_array({TABLE(VELLUMIO_FIELD_KEY)})),         \
                "the catalogue's fields of " #FIELDS " differ from the table " #TABLE); \
  static_assert(                                                                        \
      [] {                                                                              \
        constexpr std::span<const FieldDescription> kFields = FIELDS;                   \
        return TABLE(VELLUMIO_FIELD_SHAPE) true;                                        \
      }(),                                                                              \
      "a field type of " #FIELDS " differs from the table " #TABLE);

using namespace settings;
VELLUMIO_CHECK_RECORD(kAppSettingsFields, VELLUMIO_APP_SETTINGS_FIELDS)
VELLUMIO_CHECK_RECORD(kShortcutBindingFields, VELLUMIO_SHORTCUT_BINDING_FIELDS)
VELLUMIO_CHECK_RECORD(kPostProcessProviderFields, VELLUMIO_POST_PROCESS_PROVIDER_FIELDS)
VELLUMIO_CHECK_RECORD(kMeetingSttProviderFields, VELLUMIO_MEETING_STT_PROVIDER_FIELDS)
VELLUMIO_CHECK_RECORD(kLLMPromptFields, VELLUMIO_LLM_PROMPT_FIELDS)
VELLUMIO_CHECK_RECORD(kHarnessSettingsFields, VELLUMIO_HARNESS_SETTINGS_FIELDS)

#undef VELLUMIO_CHECK_RECORD
#undef VELLUMIO_FIELD_SHAPE
#undef VELLUMIO_FIELD_KEY

static_assert(same_variants<settings::SoundTheme>(kSoundThemeVariants));
static_assert(same_variants<settings::OverlayPosition>(kOverlayPositionVariants));
static_assert(same_variants<settings::LogLevel>(kLogLevelVariants));
static_assert(same_variants<settings::ModelUnloadTimeout>(kModelUnloadTimeoutVariants));
static_assert(same_variants<settings::RecordingRetentionPeriod>(kRecordingRetentionPeriodVariants));
static_assert(same_variants<settings::PasteMethod>(kPasteMethodVariants));
static_assert(same_variants<settings::ClipboardHandling>(kClipboardHandlingVariants));
static_assert(same_variants<settings::AutoSubmitKey>(kAutoSubmitKeyVariants));
static_assert(same_variants<settings::VideoQuality>(kVideoQualityVariants));
static_assert(same_variants<settings::KeyboardImplementation>(kKeyboardImplementationVariants));
static_assert(same_variants<settings::TypingTool>(kTypingToolVariants));
static_assert(same_variants<settings::AutoRecordMode>(kAutoRecordModeVariants));
static_assert(same_variants<settings::TelemetryMode>(kTelemetryModeVariants));

}  // namespace
}  // namespace vellumio::catalogue
