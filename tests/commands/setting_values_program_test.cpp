// Setting values the program cannot use are refused with an error that names the setting and
// what it allows, and a settings file with one unreadable field keeps every other setting:
// through the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;
using testing::request_line;

// One command the program has to refuse, with the exact text of its error. A change to an error
// message or to a list of allowed values has to be made here as well.
struct Refused {
  std::string cmd;
  json args;
  std::string error;
};

// All requests go to a single run of the program, and the stored file is read after it ends. That
// shows both that each bad value is answered with its error and that none of them disturbs the
// settings taken in the same run.
TEST(SettingValuesProgram, ValuesOutsideWhatTheProgramCanUseAreRefused) {
  const std::string long_name(5000, 'n');
  // An uploaded picture of the largest size the page takes (1 MiB) is kept; one far larger is not.
  const std::string picture_data = std::string(1'398'104, 'A');
  // Base64 turns 3 bytes into 4 characters, so 1,048,576 bytes need 349,526 groups, or 1,398,104
  // characters. The JSON and the data URL prefix around them add 56, which makes 1,398,160 and
  // stays below the limit of 1,400,000 that the refused picture's error names. Raising the picture
  // size means raising that limit too.
  const std::string largest_picture =
      json{{"kind", "upload"}, {"dataUrl", "data:image/svg+xml;base64," + picture_data}}.dump();
  const std::string oversized_picture =
      json{{"kind", "upload"}, {"dataUrl", "data:image/png;base64," + std::string(2'000'000, 'A')}}
          .dump();
  // Answers are matched to these entries by position, as ids count up from 1. The requests that
  // follow use ids from 100 on, so this list has to stay shorter than 100 entries. The largest
  // 64-bit number is among the delays to show that it is reported as a huge value and does not
  // wrap around into the allowed range.
  const Refused cases[] = {
      {"change_audio_feedback_volume_setting",
       {{"volume", 7}},
       "audio_feedback_volume must be between 0 and 1 (got 7)"},
      {"change_audio_feedback_volume_setting",
       {{"volume", -1}},
       "audio_feedback_volume must be between 0 and 1 (got -1)"},
      {"change_word_correction_threshold_setting",
       {{"threshold", 3}},
       "word_correction_threshold must be between 0 and 1 (got 3)"},
      {"update_history_limit",
       {{"limit", 1001}},
       "history_limit must be between 0 and 1000 (got 1001)"},
      {"change_paste_delay_ms_setting",
       {{"delayMs", 201}},
       "paste_delay_ms must be between 0 and 200 (got 201)"},
      {"change_paste_delay_ms_setting",
       {{"delayMs", 18446744073709551615ull}},
       "paste_delay_ms must be between 0 and 200 (got 1.8446744073709552e+19)"},
      {"change_app_language_setting",
       {{"language", "xx-nonsense"}},
       "app_language must be a language code: one of the interface languages (ar, cs, de, en, "
       "es, fr, it, ja, ko, pl, pt, ru, tr, uk, vi, zh, zh-TW) or another language the "
       "transcription models know, with an optional region such as pt-BR (got 'xx-nonsense')"},
      {"change_app_language_setting",
       {{"language", "klingon"}},
       "app_language must be a language code: one of the interface languages (ar, cs, de, en, "
       "es, fr, it, ja, ko, pl, pt, ru, tr, uk, vi, zh, zh-TW) or another language the "
       "transcription models know, with an optional region such as pt-BR (got 'klingon')"},
      {"set_app_theme",
       {{"theme", "purple"}},
       "app_theme must be one of \"\" (the default), studio, vellumio, porcelain, sage, rose, "
       "solarized, charcoal, midnight, forest, espresso, violet (got 'purple')"},
      {"set_user_name",
       {{"name", long_name}},
       "user_name must be at most 200 characters long (got 5000)"},
      {"change_meeting_stt_base_url_setting",
       {{"providerId", "openai_stt"}, {"baseUrl", "not a url"}},
       "baseUrl must be an http:// or https:// URL with a host, such as "
       "https://api.example.com/v1 (got 'not a url')"},
      {"change_meeting_stt_base_url_setting",
       {{"providerId", "openai_stt"}, {"baseUrl", "ftp://x/y"}},
       "baseUrl must be an http:// or https:// URL with a host, such as "
       "https://api.example.com/v1 (got 'ftp://x/y')"},
      {"change_ollama_base_url_setting",
       {{"baseUrl", "http:///v1"}},
       "ollama_base_url must be an http:// or https:// URL with a host, such as "
       "https://api.example.com/v1 (got 'http:///v1')"},
      {"change_paste_method_setting",
       {{"method", "ctrl-v"}},
       "paste_method must be one of ctrl_v, direct, none, shift_insert, ctrl_shift_v, "
       "external_script (got 'ctrl-v')"},
      {"change_overlay_position_setting",
       {{"position", "left"}},
       "overlay_position must be one of none, top, bottom (got 'left')"},
      {"change_sound_theme_setting",
       {{"theme", "bells"}},
       "sound_theme must be one of marimba, pop, custom (got 'bells')"},
      {"change_binding",
       {{"id", "transcribe"}, {"binding", "ctrl+alt+n"}},
       "ctrl+alt+n is already the shortcut of New Note; choose another one or change that one "
       "first"},
      {"set_user_avatar",
       {{"json", oversized_picture}},
       "user_avatar must be at most 1400000 characters long (got " +
           std::to_string(oversized_picture.size()) + ")"},
      {"set_dictation_stt_provider",
       {{"providerId", "deepgram_live"}},
       "dictation_stt_provider_id must be one of local, deepgram, openai_stt, groq, "
       "vellumio_cloud (got 'deepgram_live')"},
  };
  std::string input;
  int id = 1;
  for (const auto& c : cases) input += request_line(id++, c.cmd, c.args);
  // The zoom keeps its clamp; a language the models know and a regional interface language
  // are taken.
  input += request_line(100, "change_ui_zoom_setting", {{"zoom", 9}});
  // The accepted "de" goes in before the refused "klingon", so the file can show that a refusal
  // leaves the earlier choice in place.
  input += request_line(101, "change_selected_language_setting", {{"language", "de"}});
  input += request_line(102, "change_app_language_setting", {{"language", "pt-BR"}});
  input += request_line(103, "change_selected_language_setting", {{"language", "klingon"}});
  input += request_line(104, "set_user_avatar", {{"json", largest_picture}});
  input += request_line(106, "change_paste_delay_ms_setting", {{"delayMs", 200}});
  input += request_line(107, "change_paste_delay_ms_setting", {{"delayMs", 0}});
  // This request has to stay last, whatever its id, because its answer is checked for the picture
  // and the delay set by the requests before it.
  input += request_line(105, "get_app_settings", json::object());

  testing::HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.run(input);
  // Refusals are ordinary answers: the program still ends with status 0.
  ASSERT_EQ(run.status, 0) << run.err;
  id = 1;
  for (const auto& c : cases) {
    // The arguments are cut to 100 characters in the failure message, since those of the refused
    // picture run to two million.
    EXPECT_EQ(run.answer(id)["err"], c.error) << c.cmd << " " << c.args.dump().substr(0, 100);
    ++id;
  }
  // The whole answer is compared, so a success carries a null `ok` and no `err` beside it.
  EXPECT_EQ(run.answer(104), json({{"id", 104}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(105)["ok"]["user_avatar"], largest_picture);
  // Both ends of the paste delay are taken; the last one is stored.
  EXPECT_EQ(run.answer(105)["ok"]["paste_delay_ms"], 0);
  for (int ok : {100, 101, 102, 106, 107})
    EXPECT_EQ(run.answer(ok), json({{"id", ok}, {"ok", nullptr}}));
  // Only the start of the message is checked, which leaves the rest of the list of language codes
  // free to change.
  EXPECT_TRUE(run.answer(103)["err"].get<std::string>().starts_with(
      "selected_language must be \"auto\" or a language code the transcription models know (en, "
      "zh, zh-Hans"))
      << run.answer(103);

  // Nothing refused reached the file.
  auto stored = json::parse(testing::read_file(program.data_home() / "com.vellumio.desktop" /
                                               "settings_store.json"))["settings"];
  // These settings were sent only refused values, so they still hold what a fresh data folder
  // starts with.
  EXPECT_EQ(stored["audio_feedback_volume"], 1.0);
  EXPECT_EQ(stored["history_limit"], 5);
  EXPECT_EQ(stored["user_name"], "");
  EXPECT_EQ(stored["app_theme"], "");
  EXPECT_EQ(stored["paste_method"], "ctrl_v");
  EXPECT_EQ(stored["paste_delay_ms"], 0);
  EXPECT_EQ(stored["dictation_stt_provider_id"], "local");
  EXPECT_EQ(stored["bindings"]["transcribe"]["current_binding"], "ctrl+space");
  // 9 was accepted but stored as 2.0: the zoom is clamped where other numbers out of range are
  // refused.
  EXPECT_EQ(stored["ui_zoom"], 2.0);
  EXPECT_EQ(stored["selected_language"], "de");
  EXPECT_EQ(stored["app_language"], "pt-BR");
}

// One field of the wrong type costs that field: the rest of the user's settings stay, the file
// as it was is kept beside it, and the front-end is told once which settings were reset.
TEST(SettingValuesProgram, OneUnreadableFieldKeepsEveryOtherSetting) {
  // The same object serves every run below, so all of them share one data folder and each start
  // reads what the previous run or the test left there.
  testing::HeadlessProgram program(VELLUMIO_BIN);
  const auto dir = program.data_home() / "com.vellumio.desktop";
  // A first run writes a whole record; the user's choices go into it.
  ASSERT_EQ(
      program
          .run(request_line(1, "set_user_name", {{"name", "Ada"}}) +
               request_line(2, "set_meeting_stt_provider", {{"providerId", "deepgram"}}) +
               request_line(3, "change_binding", {{"id", "transcribe"}, {"binding", "ctrl+alt+t"}}))
          .status,
      0);
  json file = json::parse(testing::read_file(dir / "settings_store.json"));
  ASSERT_EQ(file["settings"]["user_name"], "Ada");
  // The file is edited between two runs, while no program has it open. One field gets a string in
  // place of a number, the other a negative number; both count as unreadable and come back below
  // as 1.0 and 5, the values of a fresh store.
  file["settings"]["ui_zoom"] = "big";
  file["settings"]["history_limit"] = -4;
  testing::write_file(dir / "settings_store.json", file.dump(2));

  auto run = program.run(request_line(1, "get_app_settings"));
  ASSERT_EQ(run.status, 0) << run.err;
  const json settings = run.answer(1)["ok"];
  EXPECT_EQ(settings["user_name"], "Ada");
  EXPECT_EQ(settings["meeting_stt_provider_id"], "deepgram");
  EXPECT_EQ(settings["bindings"]["transcribe"]["current_binding"], "ctrl+alt+t");
  EXPECT_EQ(settings["ui_zoom"], 1.0);
  EXPECT_EQ(settings["history_limit"], 5);

  const auto notices = run.events("settings-reset");
  // Two damaged fields still make one notice, which lists them together in alphabetical order.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["payload"]["fields"], json({"history_limit", "ui_zoom"}));
  const std::string backup = notices[0]["payload"]["backup"];
  EXPECT_TRUE(backup.starts_with((dir / "settings_store.json.bak-").string())) << backup;
  // The parsed notice above hides how it was written, so this looks for the payload as raw text in
  // the output, with its exact key order and no spaces. Dumping the path through json adds the
  // quotes and any escapes it needs.
  const std::string text =
      R"({"backup":)" + json(backup).dump() + R"(,"fields":["history_limit","ui_zoom"]})";
  EXPECT_EQ(std::count_if(run.raw_lines.begin(), run.raw_lines.end(),
                          [&](const std::string& l) {
                            return l.find(R"("payload":)" + text) != std::string::npos;
                          }),
            1)
      << text;
  // The copy holds the file from before the repair, so the value that could not be read is still
  // there to recover.
  EXPECT_EQ(json::parse(testing::read_file(backup))["settings"]["ui_zoom"], "big");

  // Repaired in place: the next start reads the file as it is and tells nothing.
  auto again = program.run(request_line(1, "get_app_settings"));
  // The name is checked again because the repair rewrote the file: it has to drop the two bad
  // values without losing the others.
  EXPECT_EQ(again.answer(1)["ok"]["user_name"], "Ada");
  EXPECT_TRUE(again.events("settings-reset").empty());
}

}  // namespace
}  // namespace vellumio::commands
