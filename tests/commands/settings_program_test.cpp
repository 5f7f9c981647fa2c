// The setting commands through the real program and its headless shell, and what the program
// leaves in "settings_store.json" and the vault when it exits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;

// Feeds one batch of newline-separated JSON requests to the real program, lets it exit, and checks
// three things in turn: the answers, looked up by request id, the events it emitted, and the files
// it left on disk. The order of the batch matters, since requests 7 and 11 read back what earlier
// ones wrote. The second test works the same way with a single request, but compares the raw text
// of an event as well as its parsed value.
TEST(SettingsProgram, CommandsDefaultsAndTheStoreAfterExit) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.run(
      R"({"id":1,"cmd":"get_default_settings"})"
      "\n"
      R"({"id":2,"cmd":"change_start_hidden_setting","args":{"enabled":false}})"
      "\n"
      R"({"id":3,"cmd":"mark_intelligence_default","args":{"seeded":true,"proCloudApplied":true}})"
      "\n"
      R"({"id":4,"cmd":"change_live_meeting_summary_interval_minutes_setting","args":{"minutes":90}})"
      "\n"
      R"({"id":5,"cmd":"update_custom_words","args":{"words":["Acme","Acme",""]}})"
      "\n"
      R"({"id":6,"cmd":"set_custom_vocabulary","args":{"terms":[" Kubernetes ","","  ","Vellumio"]}})"
      "\n"
      R"({"id":7,"cmd":"get_custom_vocabulary"})"
      "\n"
      R"({"id":8,"cmd":"change_ptt_setting","args":{"enabled":"true"}})"
      "\n"
      R"({"id":9,"cmd":"unload_model_manually"})"
      "\n"
      R"({"id":10,"cmd":"set_model_unload_timeout","args":{"timeout":"min2"}})"
      "\n"
      R"({"id":11,"cmd":"get_app_settings"})"
      "\n");
  ASSERT_EQ(run.status, 0) << run.err;

  json defaults = run.answer(1);
  ASSERT_TRUE(defaults.contains("ok")) << defaults;
  // An exact count, so adding or removing a default setting has to change this number too.
  EXPECT_EQ(defaults["ok"].size(), 113u);
  EXPECT_EQ(defaults["ok"]["pro_cloud_default_applied"], false);
  EXPECT_EQ(defaults["ok"]["model_unload_timeout"], "never");

  // Request 4 is among the plain successes although its 90 minutes are not kept: the value is
  // lowered to 60 without an error.
  for (int id : {2, 3, 4, 5, 6, 9, 10})
    EXPECT_EQ(run.answer(id), json({{"id", id}, {"ok", nullptr}}));
  // Four terms go in and two come out: " Kubernetes " is trimmed, while "" and "  " are dropped.
  EXPECT_EQ(run.answer(7), json({{"id", 7}, {"ok", {"Kubernetes", "Vellumio"}}}));
  EXPECT_EQ(run.answer(8)["err"],
            "invalid args `enabled` for command `change_ptt_setting`: invalid type: string "
            "\"true\", expected a boolean");
  // Of the setters that succeeded, only request 2 announces its change; the others must stay
  // silent or this count grows.
  auto changed = run.events("settings-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["payload"], json({{"setting", "start_hidden"}, {"value", false}}));
  auto models = run.events("model-state-changed");
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["payload"]["event_type"], "unloaded");
  json current = run.answer(11)["ok"];
  EXPECT_EQ(current["live_meeting_summary_interval_minutes"], 60);
  EXPECT_EQ(current["model_unload_timeout"], "min2");

  // The store after exit: one "settings" member holding the changes.
  auto store = json::parse(vellumio::testing::read_file(
      program.data_home() / "com.vellumio.desktop" / "settings_store.json"));
  // `at` throws when the member is missing, whereas `[]` below yields null for a missing key and
  // so fails its comparison.
  json s = store.at("settings");
  EXPECT_EQ(s["start_hidden"], false);
  EXPECT_EQ(s["intelligence_default_seeded"], true);
  EXPECT_EQ(s["pro_cloud_default_applied"], true);
  EXPECT_EQ(s["live_meeting_summary_interval_minutes"], 60);
  // Unlike the vocabulary terms, these words are stored as sent, with the duplicate and the empty
  // entry.
  EXPECT_EQ(s["custom_words"], json({"Acme", "Acme", ""}));
  EXPECT_EQ(s["model_unload_timeout"], "min2");
  EXPECT_EQ(s["push_to_talk"], true);

  // The vocabulary lives in the vault, apart from `custom_words`.
  EXPECT_EQ(vellumio::testing::read_file(program.scope() / "vault" / ".vocabulary.yml"),
            "terms:\n- Kubernetes\n- Vellumio\n");
}

// Without a keyring an API key goes to the secrets file beside the settings, and the windows
// are told where: one "settings-notice", its keys in byte order.
TEST(SettingsProgram, AKeyKeptInTheSecretsFileIsSaidToTheWindows) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.run(R"({"id":1,"cmd":"change_meeting_stt_api_key_setting",)"
                         R"("args":{"providerId":"openai_stt","apiKey":"sk-test"}})"
                         "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> notices;
  // `lines` and `raw_lines` are read by the same index. The raw text is kept because nlohmann's
  // `json` sorts object keys, so a parsed and dumped copy would hide the order in which they were
  // written.
  for (size_t i = 0; i < run.lines.size(); ++i)
    if (run.lines[i].value("event", "") == "settings-notice") notices.push_back(run.raw_lines[i]);
  ASSERT_EQ(notices.size(), 1u);
  const json payload = json::parse(notices[0])["payload"];
  EXPECT_EQ(payload["kind"], "keys_in_file");
  EXPECT_EQ(payload["path"],
            (program.data_home() / "com.vellumio.desktop" / "settings_secrets.json").string());
  // The path and reason are spliced in from the parsed payload, so the key order and punctuation
  // are pinned while the wording of the reason stays free.
  EXPECT_EQ(notices[0], R"({"event":"settings-notice","to":null,"payload":{"key":"",)"
                        R"("kind":"keys_in_file","path":)" +
                            payload["path"].dump() + R"(,"reason":)" + payload["reason"].dump() +
                            "}}");
}

}  // namespace
}  // namespace vellumio::commands
