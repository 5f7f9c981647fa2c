// A dictation end to end through the real program: the mini bar's toggle records synthesised
// speech from the file-backed microphone, the OpenAI-style stand-in transcribes it, and the
// text is pasted, kept in the history and saved as a session.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"
#include "util/wav.h"

namespace vellumio::actions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::ScriptedResponse;

using vellumio::testing::answered;
using vellumio::testing::request;

// How many "show-overlay" events asked for the state `state`.
size_t overlay_states(const HeadlessRun& r, std::string_view state) {
  size_t n = 0;
  for (const auto& e : r.events("show-overlay")) n += e["payload"] == state;
  for (const auto& e : r.events("minibar-state-change")) n += e["payload"] == state;
  return n;
}

bool pasted(const HeadlessRun& r) {
  for (const auto& l : r.lines) {
    if (l.value("shell", "") == "keys" && l.value("op", "") == "click" && l.value("key", "") == "V")
      return true;
  }
  return false;
}

TEST(DictationProgram, ToggleTwiceTranscribesPastesAndSaves) {
  vellumio::testing::TempDir host;
  {
    auto speech = vellumio::testing::synthesize_speech_16k("hello world");
    fs::create_directories(host / "input");
    auto w = wav::WavWriter::create(host / "input/01-Desk Mic.wav");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->begin(wav::stem_spec(16000), wav::WavHeader::kPlain));
    ASSERT_TRUE(w->write_f32(speech));
    ASSERT_TRUE(w->finish());
  }
  vellumio::testing::HttpStandIn stt;
  stt.set_fallback(ScriptedResponse::json(200, R"({"text":"hello world"})"));

  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
  // The recording opens the voice-activity model, so the speech runtime starts in this run.
  const fs::path program_tmp = host / "tmp";
  fs::create_directories(program_tmp);
  program.set_env("TMPDIR", program_tmp.string());

  auto run = program.converse({
      {request(1, "change_meeting_stt_base_url_setting",
               {{"providerId", "openai_stt"}, {"baseUrl", stt.url("/v1")}}),
       answered(1)},
      {request(2, "change_meeting_stt_api_key_setting",
               {{"providerId", "openai_stt"}, {"apiKey", "test-key"}}),
       answered(2)},
      {request(3, "set_dictation_stt_provider", {{"providerId", "openai_stt"}}), answered(3)},
      // Words given now reach the very next dictation's glossary.
      {request(7, "update_custom_words", {{"words", {"Zyxquorp"}}}), answered(7)},
      // The overlay shows before the microphone opens; its levels say the recording runs.
      {request(4, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) {
         return overlay_states(r, "recording") >= 1 && r.events("mic-level").size() >= 50;
       }},
      {request(5, "toggle_dictation_from_minibar"), pasted},
      {request(6, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return overlay_states(r, "recording") >= 2; }},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  // The speech runtime left no files of its own behind: none in the temporary folder, no
  // telemetry store in the user's cache.
  for (const auto& entry : fs::directory_iterator(program_tmp)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name == ".ses" || name.starts_with("mat-debug-")) << name;
  }
  EXPECT_FALSE(fs::exists(program.home() / ".cache" / "Microsoft")) << program.home();

  // One upload of 16 kHz mono 16-bit PCM.
  ASSERT_EQ(stt.request_count(), 1u);
  const auto req = stt.requests().front();
  EXPECT_EQ(req.path(), "/v1/audio/transcriptions");
  auto parts = vellumio::testing::parse_multipart(
      req.body, vellumio::testing::multipart_boundary(req.header("content-type")));
  ASSERT_TRUE(parts);
  std::string wav, prompt;
  for (const auto& p : *parts) {
    if (p.file_name) wav = p.data;
    if (p.name == "prompt") prompt = p.data;
  }
  EXPECT_NE(prompt.find("Zyxquorp"), std::string::npos) << prompt;
  EXPECT_EQ(run.answer(7), (json{{"id", 7}, {"ok", nullptr}}));
  ASSERT_GT(wav.size(), 44u);
  const auto format = vellumio::testing::wav_format_fields(wav);
  EXPECT_EQ(format.channels, 1);
  EXPECT_EQ(format.rate, 16000u);
  EXPECT_EQ(format.bits, 16);

  // The paste of the text: clipboard written, then the paste keys.
  std::vector<json> paste;
  for (const auto& l : run.lines) {
    const std::string shell = l.value("shell", "");
    if (shell == "clipboard" || shell == "keys") paste.push_back(l);
  }
  ASSERT_FALSE(paste.empty());
  EXPECT_EQ(paste.front(),
            (json{{"shell", "clipboard"}, {"op", "write"}, {"text", "hello world"}}));
  EXPECT_TRUE(pasted(run));

  // A cloud dictation loads no local model: nothing announces a load and the log has no
  // failed load.
  for (const auto& e : run.events("model-state-changed"))
    EXPECT_NE(e["payload"].value("model_id", ""), "") << e;
  const fs::path log_file =
      program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log";
  const std::string log_text = fs::exists(log_file) ? vellumio::testing::read_file(log_file) : "";
  EXPECT_EQ(log_text.find("Failed to load model"), std::string::npos);

  // The history row with its audio, and the session row.
  auto history = db::Connection::open(program.scope() / "history.db");
  ASSERT_TRUE(history);
  auto st = history->prepare("SELECT file_name, transcription_text FROM transcription_history");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->column_text(1), "hello world");
  EXPECT_TRUE(fs::exists(program.scope() / "recordings" / st->column_text(0)));
  EXPECT_FALSE(st->step().value_or(true));

  auto meetings = db::Connection::open(program.scope() / "meetings.db");
  ASSERT_TRUE(meetings);
  auto rows = meetings->prepare("SELECT id, kind FROM sessions WHERE id LIKE 'dictation-%'");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->step().value_or(false));
  EXPECT_EQ(rows->column_text(1), "dictation");
  EXPECT_FALSE(rows->step().value_or(true));
}

}  // namespace
}  // namespace vellumio::actions
