// A long recording through the router to a real cloud provider: the upload is cut into chunks,
// each chunk goes out as its own request, and the replies come back on one time line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "stt/cloud/chunked_transcribe.h"
#include "stt/cloud/openai_stt.h"
#include "stt/cloud_fixture.h"
#include "stt/fake_provider.h"
#include "stt/router.h"

namespace vellumio::stt {
namespace {

using namespace vellumio::stt::testing;
using vellumio::testing::ScriptedResponse;

class CloudRouter : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    // The value is copied, because a later setenv may invalidate the pointer that getenv returned.
    // An empty optional records that the variable was not set at all.
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  // The environment belongs to the whole process, so without this later tests would be sent to a
  // directory that goes away with the fixture. Unset and set are restored differently.
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::optional<std::string> old_tmpdir_;
};

TEST_F(CloudRouter, LongRecordingGoesToOpenAiInChunks) {
  const auto wav = tmp_ / "meeting.wav";
  // 656 × 32,000 is 20,992,000 bytes, just over the limit of 20,971,520; 655 s would still fit in
  // one upload.
  write_silence(wav, 656ull * 32000);  // 656 s of 16 kHz mono 16-bit: above the 20 MiB limit
  // Every chunk gets this same reply, with times counted from the start of that chunk.
  server_.set_fallback(ScriptedResponse::json(
      200, R"({"segments":[{"text":"part","start":1.0,"end":2.0}],"text":"part"})"));

  auto unavailable = [](std::string id) {
    return std::make_shared<FakeProvider>(
        id, false, [](const TranscriptionRequest&, size_t) -> Result<SttTranscript> {
          return fail("not used");
        });
  };
  SessionCloudProviders cloud{unavailable("deepgram"), unavailable("deepgram"),
                              std::make_shared<OpenAiSttProvider>(services()), unavailable("groq"),
                              unavailable("vellumio_cloud")};
  auto router = make_session_router(unavailable("local_batch"), cloud);

  TranscriptionRequest req = request();
  req.audio_path = wav;
  req.provider_policy = db::ProviderPolicy::kCloudOnly;
  req.preferred_provider = "openai_stt";
  req.duration_seconds = 656.0;
  auto r = router->route(req);
  ASSERT_TRUE(r) << r.error().message();

  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 3u);
  // A full chunk is 270 s × 32,000 = 8,640,000 bytes. Two of them leave 116 s, or 3,712,000 bytes.
  const uint64_t data_bytes[] = {8640000, 8640000, 3712000};
  for (size_t i = 0; i < 3; ++i) {
    auto parts = vellumio::testing::parse_multipart(
        sent[i].body, vellumio::testing::multipart_boundary(sent[i].header("content-type")));
    ASSERT_TRUE(parts);
    ASSERT_EQ((*parts)[0].name, "file");
    EXPECT_EQ((*parts)[0].file_name, fmt::format("meeting_chunk_{:04}.wav", i));
    // Each chunk is a complete WAV file with its own 44-byte header.
    EXPECT_EQ((*parts)[0].data.size(), 44 + data_bytes[i]);
  }
  ASSERT_EQ(r->segments.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r->segments[i].text, "part");
    // The reply's 1.0 s is moved by the chunk's start, so the third chunk gives 1,000 + 540,000 =
    // 541,000 ms.
    EXPECT_EQ(r->segments[i].start_ms, 1000 + int64_t(i) * 270000);
    EXPECT_EQ(r->segments[i].end_ms, 2000 + int64_t(i) * 270000);
    EXPECT_EQ(r->segments[i].channel, 1u);
  }
  EXPECT_EQ(r->provider, "openai_stt");
  EXPECT_EQ((*r->provider_metadata)["routing"]["resolved_provider"], "openai_stt");
  // The chunk files are gone; the recording stays.
  for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
    // This finds leftovers only because TMPDIR points at the fixture's directory.
    EXPECT_EQ(e.path().filename().string().find("_chunk_"), std::string::npos) << e.path();
  }
  EXPECT_TRUE(std::filesystem::exists(wav));
}

}  // namespace
}  // namespace vellumio::stt
