// The model query and selection commands through the real program and its headless shell.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper_model.h"

namespace vellumio::commands::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Step = vellumio::testing::HeadlessProgram::Step;
using vellumio::testing::answered;

// The reply line of request `id` with its members in the order written.
nlohmann::ordered_json raw_answer(const vellumio::testing::HeadlessRun& run, int id) {
  // Replies are parsed a second time from the raw text because plain nlohmann::json sorts object
  // keys, while ordered_json keeps them as the program wrote them.
  for (const auto& line : run.raw_lines) {
    // The `false` turns parse exceptions off: a line that is not JSON becomes a discarded value,
    // fails is_object() and is passed over.
    auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"] == id) return j;
  }
  // With no matching line the caller gets null; its ["ok"] is null again and has size 0, so the
  // check for 16 entries stops the test.
  return nullptr;
}

std::string selected_model(const vellumio::testing::HeadlessProgram& program) {
  // Reads the settings file rather than asking the program, so the test sees what was persisted. A
  // store without a string under this key makes the conversion throw, which fails the test.
  auto store = json::parse(vellumio::testing::read_file(
      program.data_home() / "com.vellumio.desktop" / "settings_store.json"));
  return store["settings"]["selected_model"];
}

TEST(ModelCommandsProgram, QueriesAndSelection) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  const fs::path models = program.data_home() / "com.vellumio.desktop" / "models";
  fs::create_directories(models);
  // The 1234 bytes come back below as partial_size of "parakeet-tdt-0.6b-v3". The file has to
  // exist before the first conversation starts the program.
  vellumio::testing::write_file(models / "parakeet-tdt-0.6b-v3-int8.partial",
                                std::string(1234, 'p'));

  // Only a partial download: nothing usable, nothing chosen, nothing loaded.
  auto first = program.converse({
      {R"({"id":1,"cmd":"get_available_models"})", answered(1)},
      {R"({"id":2,"cmd":"has_any_models_available"})", answered(2)},
      {R"({"id":3,"cmd":"get_current_model"})", answered(3)},
      {R"({"id":4,"cmd":"get_transcription_model_status"})", answered(4)},
      {R"({"id":5,"cmd":"set_active_model","args":{"modelId":"x"}})", answered(5)},
      {R"({"id":6,"cmd":"set_active_model","args":{"modelId":"medium"}})", answered(6)},
  });
  ASSERT_EQ(first.status, 0) << first.err;
  const auto listed = raw_answer(first, 1)["ok"];
  ASSERT_EQ(listed.size(), 16u);
  const std::vector<std::string> keys = {"id",
                                         "name",
                                         "description",
                                         "filename",
                                         "url",
                                         "size_mb",
                                         "is_downloaded",
                                         "is_downloading",
                                         "partial_size",
                                         "is_directory",
                                         "engine_type",
                                         "accuracy_score",
                                         "speed_score",
                                         "supports_translation",
                                         "is_recommended",
                                         "supported_languages",
                                         "is_custom",
                                         "meeting_capable"};
  // Starts empty, so the first id passes as long as it is not empty itself. The strict comparison
  // then demands ascending order and rejects duplicate ids too.
  std::string previous_id;
  for (const auto& entry : listed) {
    std::vector<std::string> order;
    // items() walks the keys in written order here because `entry` is still an ordered_json; a
    // plain json would yield them sorted and the comparison with `keys` would fail.
    for (const auto& [key, value] : entry.items()) order.push_back(key);
    EXPECT_EQ(order, keys) << entry["id"];
    EXPECT_LT(previous_id, entry["id"].get<std::string>());
    previous_id = entry["id"];
    EXPECT_FALSE(entry["is_downloaded"].get<bool>()) << entry["id"];
    if (entry["id"] == "moonshine-tiny-streaming-en")
      EXPECT_EQ(entry["engine_type"], "MoonshineStreaming");
    if (entry["id"] == "parakeet-tdt-0.6b-v3") EXPECT_EQ(entry["partial_size"], 1234);
    if (entry["id"] == "small")
      EXPECT_EQ(entry["url"], "https://api.vellumio.com/models/ggml-small.bin");
  }
  // Comparing whole objects also proves that the reply carries no further members.
  EXPECT_EQ(first.answer(2), json({{"id", 2}, {"ok", false}}));
  EXPECT_EQ(first.answer(3), json({{"id", 3}, {"ok", ""}}));
  // Nothing loaded is reported as null, whereas nothing selected is the empty string of request 3;
  // the two must not be swapped.
  EXPECT_EQ(first.answer(4), json({{"id", 4}, {"ok", nullptr}}));
  // Two different refusals: "x" is not in the list, while "medium" is listed but has no file on
  // disk.
  EXPECT_EQ(first.answer(5), json({{"id", 5}, {"err", "Model not found: x"}}));
  EXPECT_EQ(first.answer(6), json({{"id", 6}, {"err", "Model not downloaded: medium"}}));
  // Both refusals come before loading begins, so not even a "loading_started" is announced.
  EXPECT_TRUE(first.events("model-state-changed").empty());

  // A real (tiny) Whisper model and a file whisper.cpp refuses. Start-up picks the first
  // downloaded entry in id order.
  vellumio::testing::write_tiny_whisper_model(models / "tiny.bin");
  // Both files become entries named after their stems. The bad content is not noticed at start-up:
  // "broken" sorts before "tiny" and is therefore the current model in reply 1, although it cannot
  // be loaded.
  vellumio::testing::write_file(models / "broken.bin", "not a whisper model");
  auto second = program.converse({
      {R"({"id":1,"cmd":"get_current_model"})", answered(1)},
      {R"({"id":2,"cmd":"has_any_models_available"})", answered(2)},
      {R"({"id":3,"cmd":"set_active_model","args":{"modelId":"tiny"}})", answered(3)},
      {R"({"id":4,"cmd":"get_current_model"})", answered(4)},
      {R"({"id":5,"cmd":"get_transcription_model_status"})", answered(5)},
      {R"({"id":6,"cmd":"set_active_model","args":{"modelId":"broken"}})", answered(6)},
      {R"({"id":7,"cmd":"get_current_model"})", answered(7)},
      {R"({"id":8,"cmd":"get_transcription_model_status"})", answered(8)},
  });
  ASSERT_EQ(second.status, 0) << second.err;
  // The same text is expected twice, in reply 6 and in the "loading_failed" event.
  const std::string refused =
      "Failed to load whisper model broken: inference error: Failed to create a new whisper "
      "context. The file may be damaged: put a working copy in the models folder, or choose "
      "another model under Settings, Models.";
  EXPECT_EQ(second.answer(1)["ok"], "broken");
  EXPECT_EQ(second.answer(2)["ok"], true);
  EXPECT_EQ(second.answer(3), json({{"id", 3}, {"ok", nullptr}}));
  EXPECT_EQ(second.answer(4)["ok"], "tiny");
  EXPECT_EQ(second.answer(5)["ok"], "tiny");
  EXPECT_EQ(second.answer(6), json({{"id", 6}, {"err", refused}}));
  // The failed switch to "broken" leaves both the selection and the loaded model at "tiny", as
  // they were after request 3.
  EXPECT_EQ(second.answer(7)["ok"], "tiny");
  EXPECT_EQ(second.answer(8)["ok"], "tiny");
  std::vector<json> states;
  for (const auto& e : second.events("model-state-changed")) states.push_back(e["payload"]);
  const json null;
  // Exactly these four events in this order: the start-up choice and the queries add none. The
  // display name is still null when loading starts and is filled in when it ends, on failure too.
  EXPECT_EQ(states, (std::vector<json>{
                        {{"event_type", "loading_started"},
                         {"model_id", "tiny"},
                         {"model_name", null},
                         {"error", null}},
                        {{"event_type", "loading_completed"},
                         {"model_id", "tiny"},
                         {"model_name", "Tiny"},
                         {"error", null}},
                        {{"event_type", "loading_started"},
                         {"model_id", "broken"},
                         {"model_name", null},
                         {"error", null}},
                        {{"event_type", "loading_failed"},
                         {"model_id", "broken"},
                         {"model_name", "Broken"},
                         {"error", refused}},
                    }));
  // The selection on disk agrees with reply 7: the refused model was not stored.
  EXPECT_EQ(selected_model(program), "tiny");
}

}  // namespace
}  // namespace vellumio::commands::models
