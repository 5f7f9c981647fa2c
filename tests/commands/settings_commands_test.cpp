// The setting commands driven through the dispatcher: what each stores, what it leaves alone,
// what it refuses and what it announces.
#include "commands/settings/settings_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "app_handle/app_events.h"
#include "commands/settings_commands_fixture.h"
#include "managers/transcription/transcription_manager.h"
#include "util/log.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;
using settings::AppSettings;
using testing::Reply;
using testing::SettingsCommandsFixture;

// Every key whose stored form differs between two records.
std::vector<std::string> changed_keys(const json& before, const json& after) {
  std::vector<std::string> out;
  for (const auto& [key, value] : after.items())
    if (value.dump() != before.at(key).dump()) out.push_back(key);
  return out;
}

// Nothing was stored since the last save: saving writes no file.
void expect_store_unwritten(settings::KvStore& kv, int saves_before) {
  ASSERT_TRUE(kv.save());
  EXPECT_EQ(kv.saves(), saves_before);
}

// ---- Plain setters --------------------------------------------------------------------------

TEST(PlainSettingCommands, EveryBooleanSetterWritesItsFieldOnly) {
  struct Row {
    const char* command;
    const char* key;
    bool announced;
  } rows[] = {
      {"change_ptt_setting", "push_to_talk", false},
      {"change_audio_feedback_setting", "audio_feedback", false},
      {"change_start_hidden_setting", "start_hidden", true},
      {"change_translate_to_english_setting", "translate_to_english", false},
      {"change_debug_mode_setting", "debug_mode", true},
      {"change_auto_submit_setting", "auto_submit", false},
      {"change_experimental_enabled_setting", "experimental_enabled", false},
      {"change_mute_while_recording_setting", "mute_while_recording", false},
      {"change_append_trailing_space_setting", "append_trailing_space", false},
      {"change_update_checks_setting", "update_checks_enabled", true},
      {"change_show_tray_icon_setting", "show_tray_icon", false},
      {"change_hide_from_screen_sharing_setting", "hide_from_screen_sharing", false},
      {"change_auto_process_after_meeting_setting", "auto_process_after_meeting", false},
      {"change_prefer_calendar_event_title_setting", "prefer_calendar_event_title", false},
      {"change_live_meeting_summary_enabled_setting", "live_meeting_summary_enabled", false},
      {"change_auto_boost_mic_input_volume_setting", "auto_boost_mic_input_volume", false},
      {"change_calendar_auto_record_setting", "calendar_auto_record", false},
      {"change_screen_context_ocr_setting", "screen_context_ocr", false},
      {"change_segmented_video_recording_setting", "segmented_video_recording", false},
      {"change_fmp4_video_recording_setting", "fmp4_video_recording", false},
      {"change_action_mode_enabled_setting", "action_mode_enabled", false},
      {"change_auto_summarize_captures_setting", "auto_summarize_captures", false},
      {"change_dictation_streaming_enabled_setting", "dictation_streaming_enabled", false},
      {"change_consent_notice_enabled_setting", "consent_notice_enabled", false},
      {"change_consent_notice_pin_in_meet_setting", "consent_notice_pin_in_meet", false},
      {"change_autorecord_impromptu_setting", "autorecord_impromptu", false},
      {"change_calendar_auto_join_setting", "calendar_auto_join", false},
  };
  SettingsCommandsFixture f;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    json before = f.stored();
    bool value = !before.at(row.key).get<bool>();
    f.events.clear();
    Reply reply = f.call(row.command, {{"enabled", value}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, nullptr);
    json after = f.stored();
    EXPECT_EQ(after.at(row.key), value);
    EXPECT_EQ(changed_keys(before, after), std::vector<std::string>{row.key});
    if (row.announced)
      EXPECT_EQ(f.events, std::vector<json>{json({{"setting", row.key}, {"value", value}})});
    else
      EXPECT_TRUE(f.events.empty());
  }
}

TEST(PlainSettingCommands, ValueSettersAndTheirNormalisation) {
  using Seed = std::function<void(AppSettings&)>;
  struct Row {
    const char* command;
    json args;
    const char* key;
    json stored;
    Seed seed = nullptr;
  };
  const Seed model_m = [](AppSettings& s) {
    s.dictation_post_process_model = "m";
    s.meeting_processing_model = "m";
  };
  const Seed days_7 = [](AppSettings& s) { s.media_retention_days = 7; };
  const Row rows[] = {
      {"set_user_name", {{"name", " Ada "}}, "user_name", " Ada "},
      {"set_user_avatar", {{"json", R"({"emoji":"x"})"}}, "user_avatar", R"({"emoji":"x"})"},
      {"set_app_theme", {{"theme", "midnight"}}, "app_theme", "midnight"},
      {"change_selected_language_setting", {{"language", "de"}}, "selected_language", "de"},
      {"change_meeting_transcription_model_setting",
       {{"model", "whisper-small"}},
       "meeting_transcription_model",
       "whisper-small"},
      {"change_embedding_provider_setting",
       {{"provider", "openai"}},
       "embedding_provider",
       "openai"},
      {"change_embedding_api_key_setting", {{"apiKey", "sk-emb"}}, "embedding_api_key", "sk-emb"},
      {"change_ollama_base_url_setting",
       {{"baseUrl", "http://127.0.0.1:1"}},
       "ollama_base_url",
       "http://127.0.0.1:1"},
      // Only the two model setters turn blanks into none; an empty path stays a text.
      {"change_external_script_path_setting", {{"path", ""}}, "external_script_path", ""},
      {"change_knowledge_base_folder_setting", {{"folder", "/kb"}}, "knowledge_base_folder", "/kb"},
      {"change_dictation_post_process_model_setting",
       {{"model", "   "}},
       "dictation_post_process_model",
       nullptr,
       model_m},
      {"change_dictation_post_process_model_setting",
       {{"model", "\u3000\t"}},
       "dictation_post_process_model",
       nullptr,
       model_m},
      {"change_dictation_post_process_model_setting",
       {{"model", " x "}},
       "dictation_post_process_model",
       " x ",
       model_m},
      {"change_meeting_processing_model_setting",
       {{"model", "   "}},
       "meeting_processing_model",
       nullptr,
       model_m},
      {"change_meeting_processing_model_setting",
       {{"model", " x "}},
       "meeting_processing_model",
       " x ",
       model_m},
      {"change_meeting_processing_model_setting",
       {{"model", nullptr}},
       "meeting_processing_model",
       nullptr,
       model_m},
      {"change_meeting_processing_model_setting", json::object(), "meeting_processing_model",
       nullptr, model_m},
      {"change_dictation_processing_template_id_setting",
       {{"templateId", "t1"}},
       "dictation_processing_template_id",
       "t1"},
      {"change_default_meeting_summary_template_id_setting", json::object(),
       "default_meeting_summary_template_id", nullptr},
      {"change_default_meeting_title_template_id_setting",
       {{"templateId", "t2"}},
       "default_meeting_title_template_id",
       "t2"},
      {"change_default_meeting_action_items_template_id_setting",
       {{"templateId", nullptr}},
       "default_meeting_action_items_template_id",
       nullptr},
      {"change_default_meeting_transcript_template_id_setting",
       {{"templateId", "t3"}},
       "default_meeting_transcript_template_id",
       "t3"},
      // A 32-bit float widened when stored (the range is checked: see the refused values).
      {"change_audio_feedback_volume_setting", {{"volume", 1}}, "audio_feedback_volume", 1.0},
      {"change_audio_feedback_volume_setting",
       {{"volume", 0.35}},
       "audio_feedback_volume",
       0.3499999940395355},
      {"change_word_correction_threshold_setting",
       {{"threshold", 0.25}},
       "word_correction_threshold",
       0.25},
      {"change_media_retention_days_setting", {{"days", 0}}, "media_retention_days", 0, days_7},
      {"change_media_retention_days_setting",
       {{"days", nullptr}},
       "media_retention_days",
       nullptr,
       days_7},
      {"change_media_retention_days_setting", json::object(), "media_retention_days", nullptr,
       days_7},
      {"change_live_meeting_summary_interval_minutes_setting",
       {{"minutes", 0}},
       "live_meeting_summary_interval_minutes",
       5},
      {"change_live_meeting_summary_interval_minutes_setting",
       {{"minutes", 3}},
       "live_meeting_summary_interval_minutes",
       5},
      {"change_live_meeting_summary_interval_minutes_setting",
       {{"minutes", 6}},
       "live_meeting_summary_interval_minutes",
       6},
      {"change_live_meeting_summary_interval_minutes_setting",
       {{"minutes", 60}},
       "live_meeting_summary_interval_minutes",
       60},
      {"change_live_meeting_summary_interval_minutes_setting",
       {{"minutes", 61}},
       "live_meeting_summary_interval_minutes",
       60},
      {"change_live_meeting_summary_interval_minutes_setting",
       {{"minutes", 4294967295u}},
       "live_meeting_summary_interval_minutes",
       60},
      {"update_custom_words",
       {{"words", json::array()}},
       "custom_words",
       json::array(),
       [](AppSettings& s) { s.custom_words = {"old"}; }},
      {"update_custom_words", {{"words", {"a", "a", ""}}}, "custom_words", {"a", "a", ""}},
      {"change_meeting_video_quality_setting",
       {{"quality", "high"}},
       "meeting_video_quality",
       "high"},
      {"set_model_unload_timeout", {{"timeout", "min2"}}, "model_unload_timeout", "min2"},
      // The notice text as typed, blank or not: the page writes it on every keystroke.
      {"change_consent_notice_message_setting",
       {{"message", " Recording \u2014 notes by Vellumio.\n"}},
       "consent_notice_message",
       " Recording \u2014 notes by Vellumio.\n"},
      {"change_consent_notice_message_setting", {{"message", ""}}, "consent_notice_message", ""},
      {"change_autorecord_mode_setting", {{"mode", "off"}}, "autorecord_mode", "off"},
      {"change_autorecord_default_folder_setting",
       {{"folder", "Clients/Acme"}},
       "autorecord_default_folder",
       "Clients/Acme"},
      {"change_autorecord_default_folder_setting",
       {{"folder", "  "}},
       "autorecord_default_folder",
       nullptr,
       [](AppSettings& s) { s.autorecord_default_folder = "Old"; }},
      {"change_autorecord_account_folders_setting",
       {{"folders", {{"ada@example.com", "Work"}}}},
       "autorecord_account_folders",
       {{"ada@example.com", "Work"}}},
      // The whole record; a field left out takes its default, not the stored value.
      {"change_calendar_auto_record_filters_setting",
       {{"filters", {{"skip_declined", true}, {"title_matches", "interview"}}}},
       "calendar_auto_record_filters",
       {{"external_guests_only", false},
        {"requires_conferencing_url", false},
        {"title_matches", "interview"},
        {"calendars", json::array()},
        {"skip_declined", true}},
       [](AppSettings& s) { s.calendar_auto_record_filters.external_guests_only = true; }},
      {"change_paste_delay_ms_setting", {{"delayMs", 120}}, "paste_delay_ms", 120},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + (" " + row.args.dump()));
    SettingsCommandsFixture f;
    if (row.seed) f.seed(row.seed);
    json before = f.stored();
    Reply reply = f.call(row.command, row.args);
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, nullptr);
    json after = f.stored();
    EXPECT_EQ(after.at(row.key), row.stored);
    for (const auto& key : changed_keys(before, after)) EXPECT_EQ(key, row.key);
    EXPECT_TRUE(f.events.empty());
  }
}

TEST(PlainSettingCommands, ArgumentErrorsLeaveTheStoreUnwritten) {
  struct Row {
    const char* command;
    json args;
    const char* error;
  } rows[] = {
      {"change_ptt_setting",
       {{"enabled", "true"}},
       "invalid args `enabled` for command `change_ptt_setting`: invalid type: string \"true\", "
       "expected a boolean"},
      {"change_start_hidden_setting", json::object(),
       "invalid args `enabled` for command `change_start_hidden_setting`: command "
       "change_start_hidden_setting missing required key enabled"},
      {"change_live_meeting_summary_interval_minutes_setting",
       {{"minutes", -1}},
       "invalid args `minutes` for command `change_live_meeting_summary_interval_minutes_setting`: "
       "invalid value: integer `-1`, expected u32"},
      {"change_live_meeting_summary_interval_minutes_setting",
       {{"minutes", 2.5}},
       "invalid args `minutes` for command `change_live_meeting_summary_interval_minutes_setting`: "
       "invalid type: floating point `2.5`, expected u32"},
      {"change_media_retention_days_setting",
       {{"days", -3}},
       "invalid args `days` for command `change_media_retention_days_setting`: invalid value: "
       "integer `-3`, expected u32"},
      {"change_audio_feedback_volume_setting",
       {{"volume", "1"}},
       "invalid args `volume` for command `change_audio_feedback_volume_setting`: invalid type: "
       "string \"1\", expected f32"},
      {"update_custom_words",
       {{"words", {"a", 1}}},
       "invalid args `words` for command `update_custom_words`: invalid type: integer `1`, "
       "expected a string"},
      {"change_meeting_video_quality_setting",
       {{"quality", "High"}},
       "invalid args `quality` for command `change_meeting_video_quality_setting`: unknown "
       "variant `High`, expected one of `low`, `medium`, `high`"},
      {"set_model_unload_timeout",
       {{"timeout", "min_2"}},
       "invalid args `timeout` for command `set_model_unload_timeout`: unknown variant `min_2`, "
       "expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, "
       "`sec5`"},
      {"change_consent_notice_message_setting",
       {{"message", std::string(4097, 'x')}},
       "consent_notice_message must be at most 4096 characters long (got 4097)"},
      {"change_consent_notice_message_setting",
       {{"message", nullptr}},
       "invalid args `message` for command `change_consent_notice_message_setting`: invalid type: "
       "null, expected a string"},
      {"change_autorecord_mode_setting",
       {{"mode", "always"}},
       "invalid args `mode` for command `change_autorecord_mode_setting`: unknown variant "
       "`always`, expected one of `off`, `prompt`, `auto`"},
      {"change_calendar_auto_record_filters_setting",
       {{"filters", {{"skip_declined", "yes"}}}},
       "invalid args `filters` for command `change_calendar_auto_record_filters_setting`: "
       "invalid type: string \"yes\", expected a boolean"},
      {"change_paste_delay_ms_setting",
       {{"delayMs", -10}},
       "invalid args `delayMs` for command `change_paste_delay_ms_setting`: invalid value: "
       "integer `-10`, expected u64"},
      {"mark_intelligence_default",
       {{"seeded", true}},
       "invalid args `proCloudApplied` for command `mark_intelligence_default`: command "
       "mark_intelligence_default missing required key proCloudApplied"},
  };
  SettingsCommandsFixture f;
  (void)f.stored();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    ASSERT_TRUE(f.kv().save());
    int saves = f.kv().saves();
    Reply reply = f.call(row.command, row.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, row.error);
    expect_store_unwritten(f.kv(), saves);
    EXPECT_TRUE(f.events.empty());
  }
}

TEST(PlainSettingCommands, UnchangedValueIsStillStoredAndAnnounced) {
  SettingsCommandsFixture f;
  f.seed([](AppSettings& s) { s.start_hidden = false; });
  ASSERT_TRUE(f.kv().save());
  int saves = f.kv().saves();
  Reply reply = f.call("change_start_hidden_setting", {{"enabled", false}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(f.events, std::vector<json>{json({{"setting", "start_hidden"}, {"value", false}})});
  ASSERT_TRUE(f.kv().save());
  EXPECT_EQ(f.kv().saves(), saves + 1);
}

TEST(PlainSettingCommands, TrayIconSetterShowsOrHidesTheIcon) {
  SettingsCommandsFixture f;
  ASSERT_TRUE(f.shell().create_tray("icon.png"));
  f.shell_lines();
  for (bool visible : {false, true}) {
    ASSERT_TRUE(f.call("change_show_tray_icon_setting", {{"enabled", visible}}).ok);
    EXPECT_EQ(f.store().get_settings().show_tray_icon, visible);
    EXPECT_EQ(f.shell_lines(),
              std::vector<json>{json({{"shell", "tray"}, {"op", "visible"}, {"value", visible}})});
  }
  // Without a tray icon the failure is logged and the command still succeeds.
  SettingsCommandsFixture no_tray;
  log::CaptureSink logs;
  Reply reply = no_tray.call("change_show_tray_icon_setting", {{"enabled", false}});
  EXPECT_TRUE(reply.ok);
  EXPECT_FALSE(no_tray.store().get_settings().show_tray_icon);
  EXPECT_TRUE(logs.contains(log::Level::error, "Failed to set tray visibility: "));
}

TEST(PlainSettingCommands, IntelligenceMarkersAreStoredAsGiven) {
  SettingsCommandsFixture f;
  f.seed([](AppSettings& s) {
    s.intelligence_default_seeded = true;
    s.pro_cloud_default_applied = true;
  });
  json before = f.stored();
  ASSERT_TRUE(
      f.call("mark_intelligence_default", {{"seeded", false}, {"proCloudApplied", false}}).ok);
  json after = f.stored();
  EXPECT_EQ(after.at("intelligence_default_seeded"), false);
  EXPECT_EQ(after.at("pro_cloud_default_applied"), false);
  EXPECT_EQ(changed_keys(before, after),
            (std::vector<std::string>{"intelligence_default_seeded", "pro_cloud_default_applied"}));
  ASSERT_TRUE(
      f.call("mark_intelligence_default", {{"seeded", false}, {"proCloudApplied", true}}).ok);
  EXPECT_TRUE(f.store().get_settings().pro_cloud_default_applied);
  EXPECT_FALSE(f.store().get_settings().intelligence_default_seeded);
}

TEST(PlainSettingCommands, TypingToolsAreTheAutomaticChoiceOnly) {
  SettingsCommandsFixture f;
  f.seed([](AppSettings& s) { s.typing_tool = settings::TypingTool::kXdotool; });
  Reply reply = f.call("get_available_typing_tools");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, json({"auto"}));
}

// ---- Provider setters ------------------------------------------------------------------------

TEST(ProviderSettingCommands, LookupChangesAndRefusals) {
  using Seed = std::function<void(AppSettings&)>;
  struct Row {
    const char* command;
    json args;
    std::optional<std::string> error;  // none: the command succeeds
    // The keys that change: a field's stored value after, or for a map the members it holds.
    std::vector<std::pair<std::string, json>> changed;
    Seed seed = nullptr;
  };
  const Seed groq_with_model = [](AppSettings& s) {
    s.meeting_processing_provider_id = "groq";
    s.meeting_processing_model = "m";
  };
  const Seed blank_with_model = [](AppSettings& s) {
    s.meeting_processing_provider_id = "   ";
    s.meeting_processing_model = "m";
  };
  const Seed none_with_model = [](AppSettings& s) {
    s.meeting_processing_provider_id = std::nullopt;
    s.meeting_processing_model = "m";
  };
  // Built-in lists: "custom" and "ollama" have the base-URL flag set, "openai" not; among the
  // speech-to-text entries "openai_stt" has it and "deepgram" not.
  std::vector<Row> rows = {
      {"set_post_process_provider",
       {{"providerId", "groq"}},
       {},
       {{"post_process_provider_id", "groq"}}},
      {"set_post_process_provider", {{"providerId", "Groq"}}, "Provider 'Groq' not found", {}},
      {"change_post_process_base_url_setting",
       {{"providerId", "ollama"}, {"baseUrl", "http://x"}},
       "Provider 'Ollama' does not allow editing the base URL",
       {}},
      {"change_post_process_base_url_setting",
       {{"providerId", "nope"}, {"baseUrl", "http://x"}},
       "Provider 'nope' not found",
       {}},
      {"change_meeting_stt_base_url_setting",
       {{"providerId", "deepgram"}, {"baseUrl", "http://x"}},
       "Meeting STT provider 'Deepgram' does not allow editing the base URL",
       {}},
      {"change_meeting_stt_base_url_setting",
       {{"providerId", "Deepgram"}, {"baseUrl", "x"}},
       "Meeting STT provider 'Deepgram' not found",
       {}},
      {"change_post_process_api_key_setting",
       {{"providerId", "openai"}, {"apiKey", ""}},
       {},
       {{"post_process_api_keys", {{"openai", ""}}}},
       [](AppSettings& s) { s.post_process_api_keys["openai"] = "sk-old"; }},
      {"change_post_process_api_key_setting",
       {{"providerId", "nope"}, {"apiKey", "k"}},
       "Provider 'nope' not found",
       {}},
      {"change_post_process_model_setting",
       {{"providerId", "anthropic"}, {"model", "claude-x"}},
       {},
       {{"post_process_models", {{"anthropic", "claude-x"}}}}},
      {"change_meeting_stt_api_key_setting",
       {{"providerId", "deepgram"}, {"apiKey", "dg"}},
       {},
       {{"meeting_stt_api_keys", {{"deepgram", "dg"}}}}},
      {"change_meeting_stt_api_key_setting",
       {{"providerId", "nope"}, {"apiKey", "dg"}},
       "STT provider 'nope' not found",
       {}},
      {"change_meeting_stt_model_setting",
       {{"providerId", "groq"}, {"model", "m1"}},
       {},
       {{"meeting_stt_models", {{"groq", "m1"}}}}},
      {"change_dictation_stt_model_setting",
       {{"providerId", "groq"}, {"model", "m2"}},
       {},
       {{"dictation_stt_models", {{"groq", "m2"}}}}},
      {"change_dictation_stt_model_setting",
       {{"providerId", "local"}, {"model", "m2"}},
       "STT provider 'local' not found",
       {}},
      {"set_meeting_stt_provider",
       {{"providerId", "deepgram"}},
       {},
       {{"meeting_stt_provider_id", "deepgram"}}},
      {"set_meeting_stt_provider", {{"providerId", "local"}}, "STT provider 'local' not found", {}},
      {"set_dictation_stt_provider",
       {{"providerId", "deepgram"}},
       {},
       {{"dictation_stt_provider_id", "deepgram"}}},
      {"set_dictation_stt_provider",
       {{"providerId", "Local"}},
       "STT provider 'Local' not found",
       {}},
      {"set_dictation_stt_provider",
       {{"providerId", "local"}},
       {},
       {{"dictation_stt_provider_id", "local"}},
       [](AppSettings& s) { s.dictation_stt_provider_id = "deepgram"; }},
      // Meeting processing: the model goes whenever the stored provider changes.
      {"change_meeting_processing_provider_id_setting",
       {{"providerId", "groq"}},
       {},
       {},
       groq_with_model},
      {"change_meeting_processing_provider_id_setting",
       {{"providerId", "anthropic"}},
       {},
       {{"meeting_processing_provider_id", "anthropic"}, {"meeting_processing_model", nullptr}},
       groq_with_model},
      {"change_meeting_processing_provider_id_setting",
       {{"providerId", nullptr}},
       {},
       {{"meeting_processing_provider_id", nullptr}, {"meeting_processing_model", nullptr}},
       groq_with_model},
      {"change_meeting_processing_provider_id_setting", json::object(), {}, {}, none_with_model},
      {"change_meeting_processing_provider_id_setting",
       {{"providerId", "nope"}},
       "Provider 'nope' not found",
       {},
       groq_with_model},
      {"change_meeting_processing_provider_id_setting",
       {{"providerId", "   "}},
       {},
       {{"meeting_processing_provider_id", "   "}, {"meeting_processing_model", nullptr}},
       groq_with_model},
      {"change_meeting_processing_provider_id_setting",
       {{"providerId", "   "}},
       {},
       {},
       blank_with_model},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + (" " + row.args.dump()));
    SettingsCommandsFixture f;
    if (row.seed) f.seed(row.seed);
    json before = f.stored();
    ASSERT_TRUE(f.kv().save());
    int saves = f.kv().saves();
    Reply reply = f.call(row.command, row.args);
    json after = f.stored();
    if (row.error) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value, *row.error);
      expect_store_unwritten(f.kv(), saves);
      EXPECT_TRUE(changed_keys(before, after).empty());
      continue;
    }
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, nullptr);
    std::vector<std::string> expected_keys;
    for (const auto& [key, value] : row.changed) {
      expected_keys.push_back(key);
      if (after.at(key).is_object())
        for (const auto& [member, v] : value.items()) EXPECT_EQ(after.at(key).at(member), v);
      else
        EXPECT_EQ(after.at(key), value) << key;
    }
    std::ranges::sort(expected_keys);
    EXPECT_EQ(changed_keys(before, after), expected_keys);
  }
}

TEST(ProviderSettingCommands, MapAndBaseUrlValues) {
  SettingsCommandsFixture f;
  f.seed([](AppSettings& s) { s.post_process_api_keys["openai"] = "sk-old"; });

  // An empty key is stored as an empty text: the entry stays.
  ASSERT_TRUE(
      f.call("change_post_process_api_key_setting", {{"providerId", "openai"}, {"apiKey", ""}}).ok);
  AppSettings s = f.store().get_settings();
  ASSERT_TRUE(s.post_process_api_keys.contains("openai"));
  EXPECT_EQ(s.post_process_api_keys.at("openai"), "");

  // Two providers' models side by side; the dictation map is a map of its own.
  ASSERT_TRUE(
      f.call("change_meeting_stt_model_setting", {{"providerId", "groq"}, {"model", "g"}}).ok);
  ASSERT_TRUE(
      f.call("change_meeting_stt_model_setting", {{"providerId", "deepgram"}, {"model", "d"}}).ok);
  ASSERT_TRUE(
      f.call("change_dictation_stt_model_setting", {{"providerId", "groq"}, {"model", "dict"}}).ok);
  s = f.store().get_settings();
  EXPECT_EQ(s.meeting_stt_models.at("groq"), "g");
  EXPECT_EQ(s.meeting_stt_models.at("deepgram"), "d");
  EXPECT_EQ(s.dictation_stt_models.at("groq"), "dict");

  // Base URLs verbatim: the "custom" provider by its id, a speech-to-text entry by its flag.
  ASSERT_TRUE(f.call("change_post_process_base_url_setting",
                     {{"providerId", "custom"}, {"baseUrl", "http://127.0.0.1:9/v1"}})
                  .ok);
  ASSERT_TRUE(f.call("change_meeting_stt_base_url_setting",
                     {{"providerId", "openai_stt"}, {"baseUrl", "http://127.0.0.1:8"}})
                  .ok);
  s = f.store().get_settings();
  auto url_of = [](const auto& list, std::string_view id) {
    for (const auto& e : list)
      if (e.id == id) return e.base_url;
    return std::string("<none>");
  };
  EXPECT_EQ(url_of(s.post_process_providers, "custom"), "http://127.0.0.1:9/v1");
  EXPECT_EQ(url_of(s.meeting_stt_providers, "openai_stt"), "http://127.0.0.1:8");
}

// ---- Model, token estimate, record and log level ----------------------------------------------

TEST(ModelSettingCommands, TokenEstimate) {
  struct Case {
    const char* operation;
    std::optional<std::uint64_t> chars;
    std::optional<double> secs;
    std::uint64_t tokens;
  } cases[] = {
      {"llm", 0, {}, 0},
      {"llm", 1, {}, 1},
      {"llm", 4, {}, 1},
      {"llm", 5, {}, 2},
      {"llm", 4000, {}, 1000},
      {"llm", {}, {}, 0},
      {"llm", {}, 60, 0},
      {"llm", std::numeric_limits<std::uint64_t>::max(), {}, 4611686018427387904u},
      {"stt", {}, 60, 195},
      {"stt", {}, 1, 4},
      {"stt", {}, 0.5, 2},
      {"stt", {}, 30, 98},
      {"stt", {}, 3600, 11700},
      {"", 4000, 0, 0},
      {"stt", 4000, -5, 0},
      {"stt", 4000, {}, 0},
      {"LLM", 4000, 60, 195},
      {"stt", {}, 1e300, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(estimate_cloud_tokens(c.operation, c.chars, c.secs), c.tokens)
        << c.operation << " " << c.chars.value_or(0) << " " << c.secs.value_or(-1);

  SettingsCommandsFixture f;
  Reply r = f.call("estimate_cloud_tokens", {{"operation", "llm"}, {"inputChars", 5}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, 2);
  r = f.call("estimate_cloud_tokens", {{"operation", "stt"}, {"durationSecs", nullptr}});
  EXPECT_EQ(r.value, 0);
  r = f.call("estimate_cloud_tokens", {{"operation", "stt"}, {"durationSecs", "60"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "invalid args `durationSecs` for command `estimate_cloud_tokens`: invalid type: "
            "string \"60\", expected f64");
  r = f.call("estimate_cloud_tokens", {{"operation", "llm"}, {"inputChars", 2.5}});
  EXPECT_FALSE(r.ok);
}

TEST(ModelSettingCommands, ManualUnloadAnnouncesUnloaded) {
  SettingsCommandsFixture f;
  Reply r = f.call("unload_model_manually");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "managed state `transcriptionManager` is not registered for command "
            "`unload_model_manually`");

  f.app().manage(std::make_shared<managers::TranscriptionManager>(
      std::make_shared<app::AppEventSink>(f.app())));
  std::vector<std::string> states;
  f.app().listen("model-state-changed", [&](std::string_view p) { states.emplace_back(p); });
  log::CaptureSink logs;
  r = f.call("unload_model_manually");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, nullptr);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0],
            R"({"event_type":"unloaded","model_id":null,"model_name":null,"error":null})");
  EXPECT_TRUE(logs.contains(log::Level::debug, "Starting to unload model"));
  EXPECT_TRUE(logs.contains(log::Level::debug, "Model unloaded manually (took "));
  EXPECT_EQ(f.call("is_laptop").value, false);
}

TEST(AppSettingsCommands, CurrentAndDefaultRecordInFrontEndForm) {
  SettingsCommandsFixture f;
  ASSERT_TRUE(f.call("set_user_name", {{"name", "Ada"}}).ok);
  ASSERT_TRUE(f.call("change_embedding_api_key_setting", {{"apiKey", "sk-visible"}}).ok);
  Reply current = f.call("get_app_settings");
  ASSERT_TRUE(current.ok);
  std::string expected;
  f.store().get_settings().serialize(expected);
  EXPECT_EQ(current.value, json::parse(expected));
  EXPECT_EQ(current.value.at("user_name"), "Ada");
  EXPECT_EQ(current.value.at("embedding_api_key"), "sk-visible");  // in the clear, as held

  Reply defaults = f.call("get_default_settings");
  ASSERT_TRUE(defaults.ok);
  expected.clear();
  settings::get_default_settings().serialize(expected);
  EXPECT_EQ(defaults.value, json::parse(expected));
  EXPECT_EQ(defaults.value.at("user_name"), "");
}

TEST(AppSettingsCommands, LogLevelIsStoredAndSetsTheFileLevel) {
  const std::uint8_t saved = log::FILE_LOG_LEVEL.load();
  struct Case {
    json level;
    const char* stored;
    int file_level;
  } cases[] = {{"debug", "debug", 4},
               {1, "trace", 5},
               {5, "error", 1},
               {"info", "info", 3},
               {"warn", "warn", 2}};
  SettingsCommandsFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level.dump());
    ASSERT_TRUE(f.call("set_log_level", {{"level", c.level}}).ok);
    EXPECT_EQ(f.stored().at("log_level"), c.stored);
    EXPECT_EQ(log::FILE_LOG_LEVEL.load(), c.file_level);
  }
  for (const json& bad :
       {json(0), json(6), json(-1), json(2.5), json("verbose"), json("DEBUG"), json("Info")}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(f.call("set_log_level", {{"level", bad}}).ok);
    EXPECT_EQ(f.stored().at("log_level"), "warn");
    EXPECT_EQ(log::FILE_LOG_LEVEL.load(), 2);
  }
  log::FILE_LOG_LEVEL.store(saved);
}

}  // namespace
}  // namespace vellumio::commands
