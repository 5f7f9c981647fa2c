// The live local transcriber end to end: real speech through the real Silero model, the echo
// stage and the chunk worker, transcribed by the OpenAI provider against a loopback stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/audio_toolkit/audio/resampler.h"
#include "platform/resource_dir.h"
#include "stt/cloud/openai_stt.h"
#include "stt/cloud_fixture.h"
#include "stt/live/live_local.h"
#include "stt/session_service_fixture.h"
#include "support/speech.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Chunks pass through the sink in order as the resampler emits them. finish() hands over what is
// still held back, so without it the end of the speech could be cut.
std::vector<float> to_48k(const std::vector<float>& at_16k) {
  auto r = audio::Resampler::create(16000, 48000, 20ms);
  EXPECT_TRUE(r);
  std::vector<float> out;
  auto sink = [&](std::span<const float> f) { out.insert(out.end(), f.begin(), f.end()); };
  r->push(at_16k, sink);
  r->finish(sink);
  return out;
}

class LiveSpeechTest : public testing::SessionServiceTest {
 protected:
  // The resource folder is set for the whole process, so it is unset here before a later test can
  // pick it up.
  void TearDown() override { platform::set_resource_dir(std::nullopt); }
};

TEST_F(LiveSpeechTest, SpokenWordsBecomeMicrophoneSegments) {
  add_session("s1", "f1");
  // The program's resources: the folder above "resources/models/silero_vad_v4.onnx".
  platform::set_resource_dir(
      fs::path(VELLUMIO_SILERO_MODEL).parent_path().parent_path().parent_path());
  const fs::path temp = tmp.path() / "tmp";
  fs::create_directories(temp);
  testing::ScopedEnv env({{"TMPDIR", temp.string()}});

  vellumio::testing::HttpStandIn server;
  // Every request gets the same answer, so the text checked below shows that speech was detected
  // and sent, not what was recognised.
  server.set_handler([](const vellumio::testing::RecordedRequest&) {
    return vellumio::testing::ScriptedResponse::json(
        200, R"({"text":"hello world","segments":[{"text":"hello world","start":0.0,"end":1.0}]})");
  });
  settings::AppSettings cloud = settings::get_default_settings();
  for (auto& e : cloud.meeting_stt_providers) {
    if (e.id == "openai_stt") e.base_url = server.url("/v1");
  }
  cloud.meeting_stt_api_keys = {{"openai_stt", "oa-key"}};
  auto provider = std::make_shared<OpenAiSttProvider>(
      CloudServices{[cloud] { return cloud; }, [] { return std::shared_ptr<auth::Account>(); }});

  auto handle = start_vad_live_transcriber(app, service.database, nullptr, "s1", provider,
                                           std::nullopt, std::nullopt);
  ASSERT_TRUE(handle) << handle.error().message();
  EXPECT_EQ((*handle)->provider_id(), "openai_stt");

  std::vector<float> speech = to_48k(vellumio::testing::synthesize_speech_16k(
      "Hello world, this is a short test of live transcription."));
  // Cut or padded to exactly 4 s. With 2 s of silence on each side the microphone track is 8 s, or
  // 384,000 samples.
  speech.resize(4 * 48000, 0.0f);
  std::vector<float> mic(2 * 48000, 0.0f);
  mic.insert(mic.end(), speech.begin(), speech.end());
  mic.resize(mic.size() + 2 * 48000, 0.0f);
  // 960 samples at 48 kHz are 20 ms. Both channels advance in step, and 384,000 / 960 gives 400
  // whole frames with nothing left over.
  const std::vector<float> quiet(960, 0.0f);
  for (size_t at = 0; at + 960 <= mic.size(); at += 960) {
    (*handle)->push_mic_samples(std::span(mic).subspan(at, 960), 48000);
    (*handle)->push_system_samples(quiet);
  }

  // The transcript is read only after stop() has returned its summary, when the counts are final.
  auto summary = (*handle)->stop();
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_GE(summary->segments, 1u);
  EXPECT_FALSE(summary->incomplete);
  EXPECT_GE(server.request_count(), 1u);

  auto lines =
      vault::markdown::transcript::read_transcript_segments(folder("f1"), "transcript.jsonl");
  ASSERT_TRUE(lines);
  // With a silent system channel there is no echo to retract, so the file holds exactly as many
  // lines as were counted.
  ASSERT_EQ(lines->size(), summary->segments);
  for (const auto& line : *lines) {
    EXPECT_EQ(line.speaker, "You");
    EXPECT_EQ(line.channel, 0);
    EXPECT_EQ(line.text, "hello world");
  }
  // TMPDIR points at this empty folder, so a chunk file that outlived its upload would show up
  // here.
  for (const auto& entry : fs::directory_iterator(temp)) {
    EXPECT_NE(entry.path().filename().string().rfind("vellumio-vad-chunk-", 0), 0u)
        << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace vellumio::stt
