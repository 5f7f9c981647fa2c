// AppSettings: every preference of the desktop program in one plain record.
//
// VELLUMIO_APP_SETTINGS_FIELDS is the only list of the fields. Each row gives, in declaration
// order (which is also the position in the array form):
//   key      the member's name and the JSON key of the stored form;
//   type     its C++ type;
//   default  its value in get_default_settings() (an expression evaluated afresh every time);
//   missing  what the reader gives when the key is absent from a stored object:
//            kRequired (the read fails), kDefault (the default column), kEmpty (none / empty).
// A value that is present but malformed (wrong JSON type, out-of-range integer, unknown enum
// name, rejected nested record) fails the whole read for every field alike: no partial record
// is ever returned, and the caller falls back to the default record.
// The struct members, the reader, the writer and the default record are all generated from the
// table. Add a field by adding a row.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/providers.h"
#include "settings/types.h"
#include "util/error.h"
#include "util/json.h"

namespace vellumio::settings {

using OptionalText = std::optional<std::string>;
using OptionalTextList = std::optional<StringList>;
using OptionalU32 = std::optional<std::uint32_t>;
using BindingMap = std::map<std::string, ShortcutBinding>;  // binding id -> binding
// Toolkit slug -> (limit name -> value), holding only limits the user moved off their default.
using ConnectorLimits = std::map<std::string, std::map<std::string, bool>>;

// clang-format off
#define VELLUMIO_APP_SETTINGS_FIELDS(X)                                                         \
  X(bindings, BindingMap, default_bindings(), kRequired)                                        \
  X(push_to_talk, bool, true, kRequired)                                                        \
  X(audio_feedback, bool, false, kRequired)                                                     \
  X(audio_feedback_volume, float, 1.0f, kDefault)                                               \
  X(sound_theme, SoundTheme, SoundTheme::kMarimba, kDefault)                                    \
  X(start_hidden, bool, false, kDefault)                                                        \
  X(autostart_enabled, bool, false, kDefault)                                                   \
  X(update_checks_enabled, bool, true, kDefault)                                                \
  X(selected_model, std::string, "", kDefault)                                                  \
  X(meeting_transcription_model, std::string, "", kDefault)                                     \
  X(always_on_microphone, bool, false, kDefault)                                                \
  X(selected_microphone, OptionalText, std::nullopt, kDefault)                                  \
  X(clamshell_microphone, OptionalText, std::nullopt, kDefault)                                 \
  X(selected_output_device, OptionalText, std::nullopt, kDefault)                               \
  X(translate_to_english, bool, false, kDefault)                                                \
  X(selected_language, std::string, "auto", kDefault)                                           \
  X(overlay_position, OverlayPosition, OverlayPosition::kBottom, kDefault)                      \
  X(debug_mode, bool, false, kDefault)                                                          \
  X(log_level, LogLevel, LogLevel::kDebug, kDefault)                                            \
  X(custom_words, StringList, {}, kDefault)                                                     \
  X(model_unload_timeout, ModelUnloadTimeout, ModelUnloadTimeout::kNever, kDefault)             \
  X(word_correction_threshold, double, 0.18, kDefault)                                          \
  X(history_limit, std::uint64_t, 5, kDefault)                                                  \
  X(recording_retention_period, RecordingRetentionPeriod,                                       \
    RecordingRetentionPeriod::kPreserveLimit, kDefault)                                         \
  X(paste_method, PasteMethod, PasteMethod::kCtrlV, kDefault)                                   \
  X(clipboard_handling, ClipboardHandling, ClipboardHandling::kDontModify, kDefault)            \
  X(auto_submit, bool, false, kDefault)                                                         \
  X(auto_submit_key, AutoSubmitKey, AutoSubmitKey::kEnter, kDefault)                            \
  X(post_process_enabled, bool, false, kDefault)                                                \
  X(post_process_provider_id, std::string, "", kDefault)                                        \
  X(post_process_providers, std::vector<PostProcessProvider>,                                   \
    default_post_process_providers(), kDefault)                                                 \
  X(post_process_api_keys, StringMap, default_post_process_api_keys(), kDefault)                \
  X(post_process_models, StringMap, default_post_process_models(), kDefault)                    \
  X(dictation_stt_provider_id, std::string, "local", kDefault)                                  \
  X(dictation_streaming_enabled, bool, false, kDefault)                                         \
  X(dictation_polish_streaming, bool, true, kDefault)                                           \
  X(meeting_stt_provider_id, std::string, "local_batch", kDefault)                              \
  X(meeting_video_quality, VideoQuality, VideoQuality::kLow, kDefault)                          \
  X(meeting_stt_providers, std::vector<MeetingSttProvider>,                                     \
    default_meeting_stt_providers(), kDefault)                                                  \
  X(meeting_stt_api_keys, StringMap, default_meeting_stt_api_keys(), kDefault)                  \
  X(meeting_stt_models, StringMap, default_meeting_stt_models(), kDefault)                      \
  X(dictation_stt_models, StringMap, default_meeting_stt_models(), kDefault)                    \
  X(post_process_prompts, std::vector<LLMPrompt>, {}, kDefault)                                 \
  X(post_process_selected_prompt_id, OptionalText, std::nullopt, kDefault)                      \
  X(mute_while_recording, bool, false, kDefault)                                                \
  X(append_trailing_space, bool, false, kDefault)                                               \
  X(app_language, std::string, default_app_language(), kDefault)                                \
  X(experimental_enabled, bool, false, kDefault)                                                \
  X(keyboard_implementation, KeyboardImplementation, KeyboardImplementation::kDeskshell,        \
    kDefault)                                                                                   \
  X(show_tray_icon, bool, true, kDefault)                                                       \
  X(ui_zoom, double, 1.0, kDefault)                                                             \
  X(paste_delay_ms, std::uint64_t, 60, kDefault)                                                \
  X(typing_tool, TypingTool, TypingTool::kAuto, kDefault)                                       \
  X(external_script_path, OptionalText, std::nullopt, kEmpty)                                   \
  X(custom_filler_words, OptionalTextList, std::nullopt, kDefault)                              \
  X(hide_from_screen_sharing, bool, false, kDefault)                                            \
  X(dictation_post_process_model, OptionalText, std::nullopt, kDefault)                         \
  X(meeting_processing_provider_id, OptionalText, std::nullopt, kDefault)                       \
  X(meeting_processing_model, OptionalText, std::nullopt, kDefault)                             \
  X(auto_process_after_meeting, bool, true, kDefault)                                           \
  X(live_meeting_summary_enabled, bool, false, kDefault)                                        \
  X(live_meeting_summary_interval_minutes, std::uint32_t, 5, kDefault)                          \
  X(consent_notice_enabled, bool, false, kDefault)                                              \
  X(consent_notice_message, std::string, default_consent_notice_message(), kDefault)            \
  X(consent_notice_pin_in_meet, bool, true, kDefault)                                           \
  X(auto_boost_mic_input_volume, bool, true, kDefault)                                          \
  X(calendar_auto_record, bool, false, kDefault)                                                \
  X(calendar_auto_join, bool, false, kDefault)                                                  \
  X(calendar_auto_record_filters, EventFilters, EventFilters{}, kDefault)                       \
  X(autorecord_mode, AutoRecordMode, AutoRecordMode::kPrompt, kDefault)                         \
  X(autorecord_impromptu, bool, true, kDefault)                                                 \
  X(autorecord_default_folder, OptionalText, std::nullopt, kDefault)                            \
  X(autorecord_account_folders, StringMap, {}, kDefault)                                        \
  X(autorecord_migrated, bool, false, kDefault)                                                 \
  X(autorecord_explainer_seen, bool, false, kDefault)                                           \
  X(diarization_enabled, bool, true, kDefault)                                                  \
  X(diarization_provider, std::string, "local", kDefault)                                       \
  X(media_retention_days, OptionalU32, std::nullopt, kDefault)                                  \
  X(dictation_processing_template_id, OptionalText, std::nullopt, kDefault)                     \
  X(dictation_app_aware_enabled, bool, true, kDefault)                                          \
  X(dictation_surface_routes, StringMap, default_dictation_surface_routes(), kDefault)          \
  X(dictation_app_surface_overrides, StringMap, {}, kDefault)                                   \
  X(dictation_domain_surface_overrides, StringMap, {}, kDefault)                                \
  X(dictation_surface_themes, StringMap, {}, kDefault)                                          \
  X(dictation_app_themes, StringMap, {}, kDefault)                                              \
  X(action_mode_enabled, bool, true, kDefault)                                                  \
  X(action_mode_wake_words, StringList, default_action_mode_wake_words(), kDefault)             \
  X(default_meeting_summary_template_id, OptionalText, "builtin_summary", kEmpty)               \
  X(default_meeting_title_template_id, OptionalText, "builtin_title", kEmpty)                   \
  X(prefer_calendar_event_title, bool, false, kDefault)                                         \
  X(default_meeting_action_items_template_id, OptionalText, "builtin_action_items", kEmpty)     \
  X(default_meeting_transcript_template_id, OptionalText, std::nullopt, kDefault)               \
  X(knowledge_base_folder, OptionalText, std::nullopt, kDefault)                                \
  X(embedding_provider, std::string, "voyage", kDefault)                                        \
  X(embedding_api_key, std::string, "", kDefault)                                               \
  X(ollama_base_url, std::string, kDefaultOllamaBaseUrl, kDefault)                              \
  X(sync_enabled, bool, false, kDefault)                                                        \
  X(sync_audio, bool, false, kDefault)                                                          \
  X(user_name, std::string, "", kDefault)                                                       \
  X(user_avatar, std::string, "", kDefault)                                                     \
  X(app_theme, std::string, "", kDefault)                                                       \
  X(telemetry_mode, TelemetryMode, TelemetryMode::kErrorsOnly, kDefault)                        \
  X(intelligence_default_seeded, bool, false, kDefault)                                         \
  X(pro_cloud_default_applied, bool, false, kDefault)                                           \
  X(cloud_default_v2_applied, bool, false, kDefault)                                            \
  X(auto_summarize_captures, bool, false, kDefault)                                             \
  X(connectors_enabled_in_chat, StringList, {}, kDefault)                                       \
  X(connector_limits, ConnectorLimits, {}, kDefault)                                            \
  X(capture_download_cap_mb, std::uint32_t, 200, kDefault)                                      \
  X(screen_context_ocr, bool, true, kDefault)                                                   \
  X(segmented_video_recording, bool, false, kDefault)                                           \
  X(fmp4_video_recording, bool, false, kDefault)                                                \
  X(harness, HarnessSettings, HarnessSettings{}, kDefault)
// clang-format on

// Members are value-initialised (false, 0, empty, none, the first enumerator): AppSettings{} is
// NOT the default record, which is get_default_settings().
#define VELLUMIO_APP_SETTINGS_MEMBER(key, type, value, missing) type key{};

struct AppSettings {
  VELLUMIO_SETTINGS_RECORD_BODY(AppSettings, VELLUMIO_APP_SETTINGS_FIELDS,
                                VELLUMIO_APP_SETTINGS_MEMBER)

  // The front-end form, appended to `response`: one compact JSON object with every key in the
  // table's order (nested records' keys in theirs), null for empty optional values and for a
  // float that is not finite, floats in their shortest text (a 32-bit float widened first:
  // 0.35f is 0.3499999940395355), enumerations as wire names, maps in key order. Written
  // straight into the bytes, with no JSON tree in between. Never fails.
  void serialize(std::string& response) const;
};

#undef VELLUMIO_APP_SETTINGS_MEMBER

// The JSON keys of every field, in declaration order.
std::span<const std::string_view> settings_field_keys();

// A decoded record and the keys that were absent from the stored object and took their
// missing-key value (in declaration order; for the array form, the fields after its end).
struct DecodedSettings {
  AppSettings settings;
  std::vector<std::string_view> absent_fields;
};

// Reads a stored settings value: an object (unknown keys ignored; `bindings`, `push_to_talk`
// and `audio_feedback` required) or the positional array form. Pure; fails as a whole.
Result<DecodedSettings> decode_settings(const json::Json& value);

// The stored form: an object with every field, null / [] / {} for empty values, enumerations
// as their wire names, keys in byte order at every level. Secret fields are written as held;
// keeping them out of the settings file is the store's job. Never fails.
json::Json encode_settings(const AppSettings& settings);

// The default record (the table's default column), built afresh: it reads the system language
// and VELLUMIO_API_URL at the moment of the call.
AppSettings get_default_settings();

// Same as decode_settings(value).settings / encode_settings(settings).
template <>
Result<AppSettings> deserialize<AppSettings>(const json::Json& value);
template <>
json::Json serialize<AppSettings>(const AppSettings& value);

// ---- Default values shared by the reader and the default record ------------------------------

inline constexpr std::string_view kDefaultOllamaBaseUrl = "http://localhost:11434";

// The eleven built-in shortcut bindings, each with current_binding == default_binding.
BindingMap default_bindings();
// The system's preferred interface language with "_" turned into "-"; "en" when it has none.
std::string default_app_language();
// The recording notice in the language of `tag` (a language tag, "_" or "-", any case), with
// Traditional Chinese for zh tags naming tw, hk, mo or hant, and English for anything unknown.
std::string consent_notice_for_language(std::string_view tag);
// The language codes that have a recording notice of their own; every default notice is
// consent_notice_for_language of one of them.
inline constexpr std::array<std::string_view, 17> kConsentNoticeLanguages{
    "ar", "cs", "de", "en", "es", "fr", "it", "ja",   "ko",
    "pl", "pt", "ru", "tr", "uk", "vi", "zh", "zh-TW"};
std::string default_consent_notice_message();
std::vector<std::string> default_action_mode_wake_words();
StringMap default_dictation_surface_routes();

}  // namespace vellumio::settings
