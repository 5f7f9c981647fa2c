// The model download, cancel and delete commands through the real program and its headless
// shell, against a loopback model server reached through VELLUMIO_API_URL.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "settings/store.h"
#include "support/headless_program.h"
#include "support/model_server.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper_model.h"
#include "util/json.h"

namespace vellumio::commands::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::Serve;
using vellumio::testing::ServedModel;
using Step = HeadlessProgram::Step;
using vellumio::testing::answered;

// The length 3000 returns as the total in the progress events, and the content serves to compare
// the finished file byte for byte.
const std::string kServed = vellumio::testing::pattern_bytes(3000);

// Builds a step condition that holds once the run contains an event of this name. The name is
// captured by value because the returned lambda outlives the parameter.
auto has_event(std::string name) {
  return [name](const HeadlessRun& r) { return !r.events(name).empty(); };
}

// Gives each test its own server and program. The tests must put files and settings in place
// before converse() starts the program, because start-up already reads them.
class ModelDownloadProgram : public ::testing::Test {
 protected:
  // Both members exist by the time the constructor body runs, so the server's address is known and
  // the variable is set before the program starts.
  ModelDownloadProgram() { program.set_env("VELLUMIO_API_URL", server.base()); }
  fs::path models() const { return program.data_home() / "com.vellumio.desktop" / "models"; }
  std::string selected() const {
    auto store = json::parse(vellumio::testing::read_file(
        program.data_home() / "com.vellumio.desktop" / "settings_store.json"));
    return store["settings"]["selected_model"];
  }
  void select_at_start(const std::string& id) {
    // Writes a full set of default settings with only the selection changed, so the program meets
    // a well-formed store instead of a fragment.
    settings::AppSettings s = settings::get_default_settings();
    s.selected_model = id;
    vellumio::json::Json store = {{"settings", settings::encode_settings(s)}};
    vellumio::testing::write_file(
        program.data_home() / "com.vellumio.desktop" / "settings_store.json", store.dump());
  }
  // Keeps the payloads in the order the events were reported, which the comparisons with literal
  // lists rely on.
  static std::vector<json> payloads(const HeadlessRun& run, std::string_view name) {
    std::vector<json> out;
    for (const auto& e : run.events(name)) out.push_back(e["payload"]);
    return out;
  }

  // Declared before the program, so it is built first and destroyed last.
  vellumio::testing::ModelServer server;
  HeadlessProgram program{VELLUMIO_BIN};
};

TEST_F(ModelDownloadProgram, DownloadWithEventsThenNull) {
  server.serve("ggml-small.bin", {kServed});
  auto run = program.converse({
      {R"({"id":1,"cmd":"download_model","args":{"modelId":"small"}})", answered(1)},
      {R"({"id":2,"cmd":"get_available_models"})", answered(2)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  auto progress = payloads(run, "model-download-progress");
  // The number of progress events depends on how the bytes arrive, so just the first and the last
  // are pinned down: 0 of 3000 and 3000 of 3000.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), json::parse(R"({"model_id":"small","downloaded":0,"total":3000,
                                              "percentage":0.0})"));
  EXPECT_EQ(progress.back(), json::parse(R"({"model_id":"small","downloaded":3000,"total":3000,
                                             "percentage":100.0})"));
  EXPECT_EQ(payloads(run, "model-download-complete"), std::vector<json>{"small"});
  EXPECT_EQ(vellumio::testing::read_file(models() / "ggml-small.bin"), kServed);
  // Neither the partial file nor the ".wanted" marker outlives a completed download. A marker
  // beside a partial file is what makes the program resume at start, as a later test shows.
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin.partial"));
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin.wanted"));
  // Request 2 goes out after request 1 is answered, so the list must already show the finished
  // file.
  const json listed = run.answer(2)["ok"];
  for (const auto& m : listed)
    if (m["id"] == "small") {
      EXPECT_EQ(m["is_downloaded"], true);
      EXPECT_EQ(m["partial_size"], 0);
    }
  // The answer came after every event of the download.
  size_t answer_line = 0, complete_line = 0;
  for (size_t i = 0; i < run.lines.size(); ++i) {
    // Event lines have no "id"; value() then yields null, which differs from 1, so they are not
    // taken for the answer.
    if (run.lines[i].value("id", json()) == 1) answer_line = i;
    if (run.lines[i].value("event", "") == "model-download-complete") complete_line = i;
  }
  // Both indexes start at 0, so a missing answer fails here. A missing event would slip through,
  // but the comparison of the "model-download-complete" payloads above has ruled that out.
  EXPECT_LT(complete_line, answer_line);
}

TEST_F(ModelDownloadProgram, CancelDuringASlowDrip) {
  ServedModel drip{kServed, Serve::Drip};
  // The pause stretches the transfer so that the cancel arrives in the middle of it.
  drip.drip_pause = std::chrono::milliseconds(100);
  server.serve("whisper-medium-q4_1.bin", drip);
  // The first step waits for progress, not for the answer: the download is answered only after the
  // cancel, so waiting for answer 1 there would let it run to its end. The second step then waits
  // for both answers, whose order is left open.
  auto run = program.converse({
      {R"({"id":1,"cmd":"download_model","args":{"modelId":"medium"}})",
       has_event("model-download-progress")},
      {R"({"id":2,"cmd":"cancel_download","args":{"modelId":"medium"}})",
       [](const HeadlessRun& r) { return answered(1)(r) && answered(2)(r); }},
      // Nothing running: still null and announced.
      {R"({"id":3,"cmd":"cancel_download","args":{"modelId":"turbo"}})", answered(3)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  // A cancelled download answers null, just like a completed one; the events tell them apart.
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(3), json({{"id", 3}, {"ok", nullptr}}));
  EXPECT_EQ(payloads(run, "model-download-cancelled"), (std::vector<json>{"medium", "turbo"}));
  EXPECT_TRUE(run.events("model-download-complete").empty());
  const fs::path partial = models() / "whisper-medium-q4_1.bin.partial";
  // Cancelling keeps the bytes received so far, fewer than the 3000 served, but drops the marker,
  // so what remains is a partial file without a request to resume it.
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_LT(fs::file_size(partial), kServed.size());
  EXPECT_FALSE(fs::exists(models() / "whisper-medium-q4_1.bin"));
  EXPECT_FALSE(fs::exists(models() / "whisper-medium-q4_1.bin.wanted"));
}

TEST_F(ModelDownloadProgram, RequestedDownloadResumesAtStart) {
  server.serve("ggml-small.bin", {kServed});
  fs::create_directories(models());
  // An interrupted download as it lies on disk: the first 1000 of 3000 bytes, plus an empty marker
  // whose mere presence counts.
  vellumio::testing::write_file(models() / "ggml-small.bin.partial", kServed.substr(0, 1000));
  vellumio::testing::write_file(models() / "ggml-small.bin.wanted", "");
  // The request is a plain query and asks for no download. The step waits for the completion
  // event, so the program is kept running until the resumed transfer is done.
  auto run = program.converse(
      {{R"({"id":1,"cmd":"get_current_model"})", has_event("model-download-complete")}});
  ASSERT_EQ(run.status, 0) << run.err;
  // Equality with the whole content proves that the remaining 2000 bytes were appended after the
  // first 1000, with no gap and no overlap.
  EXPECT_EQ(vellumio::testing::read_file(models() / "ggml-small.bin"), kServed);
  auto requests = server.requests_for("ggml-small.bin");
  ASSERT_EQ(requests.size(), 1u);
  // An open-ended range from offset 1000, which is the size of the partial file: the bytes already
  // present are not fetched again.
  EXPECT_EQ(requests[0].header("range"), "bytes=1000-");
}

TEST_F(ModelDownloadProgram, DeleteSelectedModels) {
  fs::create_directories(models());
  vellumio::testing::write_tiny_whisper_model(models() / "tiny.bin");
  // A tiny model stored under the file name of "medium", so that this built-in entry counts as
  // downloaded and can really be loaded.
  vellumio::testing::write_tiny_whisper_model(models() / "whisper-medium-q4_1.bin");
  vellumio::testing::write_file(models() / "ggml-large-v3-turbo.bin.partial", "partial");
  auto run = program.converse({
      // A custom model, selected and loaded: unloaded, deselected, gone from the list at once.
      {R"({"id":1,"cmd":"set_active_model","args":{"modelId":"tiny"}})", answered(1)},
      {R"({"id":2,"cmd":"delete_model","args":{"modelId":"tiny"}})", answered(2)},
      {R"({"id":3,"cmd":"get_available_models"})", answered(3)},
      {R"({"id":4,"cmd":"get_current_model"})", answered(4)},
      // Selected, but its file vanished meanwhile: deselected although the deletion fails.
      {R"({"id":5,"cmd":"set_active_model","args":{"modelId":"medium"}})",
       [this](const HeadlessRun& r) {
         // The removal sits in the step condition so that it falls between reply 5 and request 6.
         // Should the condition be evaluated again, fs::remove just returns false for a missing
         // file.
         if (answered(5)(r)) fs::remove(models() / "whisper-medium-q4_1.bin");
         return answered(5)(r);
       }},
      {R"({"id":6,"cmd":"delete_model","args":{"modelId":"medium"}})", answered(6)},
      {R"({"id":7,"cmd":"get_current_model"})", answered(7)},
      // Only a partial file.
      {R"({"id":8,"cmd":"delete_model","args":{"modelId":"turbo"}})", answered(8)},
      {R"({"id":9,"cmd":"delete_model","args":{"modelId":"x"}})", answered(9)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  // Copied into a local first, so the loop does not depend on the lifetime of what answer()
  // returns.
  const json remaining = run.answer(3)["ok"];
  for (const auto& m : remaining) EXPECT_NE(m["id"], "tiny");
  // 16 is the size of the list without custom models, the same as in the query test; "tiny" would
  // have been the seventeenth.
  EXPECT_EQ(run.answer(3)["ok"].size(), 16u);
  EXPECT_EQ(run.answer(4)["ok"], "");
  EXPECT_EQ(run.answer(5), json({{"id", 5}, {"ok", nullptr}}));
  // Deleting fails for lack of files, yet reply 7 shows an empty selection: the deselection is not
  // rolled back.
  EXPECT_EQ(run.answer(6), json({{"id", 6}, {"err", "No model files found to delete"}}));
  EXPECT_EQ(run.answer(7)["ok"], "");
  // A partial file alone is enough for the deletion to succeed.
  EXPECT_EQ(run.answer(8), json({{"id", 8}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(9), json({{"id", 9}, {"err", "Model not found: x"}}));
  EXPECT_FALSE(fs::exists(models() / "tiny.bin"));
  EXPECT_FALSE(fs::exists(models() / "ggml-large-v3-turbo.bin.partial"));
  // Announced just for the deletions that removed something; "medium" and "x" failed and are
  // absent.
  EXPECT_EQ(payloads(run, "model-deleted"), (std::vector<json>{"tiny", "turbo"}));
  std::vector<std::string> states;
  for (const auto& p : payloads(run, "model-state-changed"))
    states.push_back(p["event_type"].get<std::string>());
  // One load and one unload for "tiny", then the same for "medium", whose unloading is announced
  // although its deletion fails. "turbo" and "x" were not selected and add nothing.
  EXPECT_EQ(states, (std::vector<std::string>{"loading_started", "loading_completed", "unloaded",
                                              "loading_started", "loading_completed", "unloaded"}));
  EXPECT_EQ(selected(), "");
}

TEST_F(ModelDownloadProgram, SelectedButUnknownIsDeselectedAndFails) {
  // A built-in selection survives start-up even when it is not downloaded.
  select_at_start("turbo");
  auto run = program.converse({
      {R"({"id":1,"cmd":"get_current_model"})", answered(1)},
      {R"({"id":2,"cmd":"delete_model","args":{"modelId":"turbo"}})", answered(2)},
      {R"({"id":3,"cmd":"get_current_model"})", answered(3)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], "turbo");
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"err", "No model files found to delete"}}));
  EXPECT_EQ(run.answer(3)["ok"], "");
  // The one event is the unloading caused by the failed deletion; merely starting with a selected
  // model announces no change.
  ASSERT_EQ(payloads(run, "model-state-changed").size(), 1u);
  EXPECT_EQ(payloads(run, "model-state-changed")[0]["event_type"], "unloaded");
}

}  // namespace
}  // namespace vellumio::commands::models
