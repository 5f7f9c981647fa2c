// The diarization model download against a loopback model host.
#include "stt/diarization/diarization_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using testing::HttpStandIn;
using testing::ScriptedChunk;
using testing::ScriptedResponse;
using testing::TempDir;

constexpr const char* kSeg = "segmentation-3.0.onnx";
constexpr const char* kEmb = "wespeaker-voxceleb-resnet34-LM.onnx";

using testing::read_file;

class DiarizationDownloadTest : public ::testing::Test {
 protected:
  // Names the folder without creating it; source() does that, so a test has to call source()
  // before files() or write_file use this path.
  fs::path dir() const { return tmp_.path() / "models"; }

  // The progress callback captures the fixture, and events_ is never cleared, so a test that
  // builds several sources collects the events of all their runs in one list. Creating the folder
  // here also lets files() iterate it, since directory_iterator throws on a missing folder.
  DiarizationDownloadSource source() {
    fs::create_directories(dir());
    DiarizationDownloadSource s;
    s.models_dir = [d = dir()]() -> Result<fs::path> { return d; };
    s.base_url = host_.url("/models");
    s.progress = [this](const DiarizationDownloadProgress& p) {
      // Progress can arrive on the std::async thread of the concurrent test, so the list is
      // written and read under the same mutex.
      std::lock_guard lock(m_);
      events_.push_back(p);
    };
    return s;
  }
  // Returns a copy taken under the lock, so assertions can index it freely.
  std::vector<DiarizationDownloadProgress> events() {
    std::lock_guard lock(m_);
    return events_;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : host_.requests()) out.push_back(r.path());
    return out;
  }
  // The order of directory_iterator is unspecified; sorting makes the result comparable with a
  // literal list.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp_;
  HttpStandIn host_;
  std::mutex m_;
  std::vector<DiarizationDownloadProgress> events_;
};

TEST_F(DiarizationDownloadTest, BothPresentSendsNothingAndReportsComplete) {
  auto s = source();
  testing::write_file(dir() / kSeg, "");  // an empty file counts as present
  testing::write_file(dir() / kEmb, "emb");
  ASSERT_TRUE(ensure_diarization_models(s));
  EXPECT_EQ(host_.request_count(), 0u);
  // Models already on disk report 0 of 0 bytes at 100 percent: the three bytes of the embedding
  // file are not counted.
  EXPECT_EQ(events(),
            (std::vector<DiarizationDownloadProgress>{{kSeg, 1, 2, "complete", 0, 0, 100.0},
                                                      {kEmb, 2, 2, "complete", 0, 0, 100.0}}));
  EXPECT_EQ(read_file(dir() / kSeg), "");
}

TEST_F(DiarizationDownloadTest, DownloadsMissingModelsWithProgress) {
  auto s = source();
  // The leftover carries the model's stem with .tmp. The body and the folder listing checked below
  // show that its text neither ends up in the model nor stays behind.
  testing::write_file(dir() / "segmentation-3.0.tmp", "stale leftover of a crash");
  // The first answer goes to segmentation (12 bytes) and the second to the embedding (5000 bytes),
  // as the request paths below confirm.
  host_.push(ScriptedResponse::text(200, "SEGMENTATION", "application/octet-stream"));
  host_.push(ScriptedResponse::text(200, std::string(5000, 'e'), "application/octet-stream"));
  ASSERT_TRUE(ensure_diarization_models(s));

  EXPECT_EQ(paths(), (std::vector<std::string>{"/models/segmentation-3.0.onnx",
                                               "/models/wespeaker-voxceleb-resnet34-LM.onnx"}));
  EXPECT_EQ(read_file(dir() / kSeg), "SEGMENTATION");
  EXPECT_EQ(read_file(dir() / kEmb), std::string(5000, 'e'));
  EXPECT_EQ(files(), (std::vector<std::string>{kSeg, kEmb}));  // no temporary file left

  auto ev = events();
  // Six is the minimum: starting, downloading and complete for each of two models. The 5000-byte
  // body may arrive in several pieces and add more, so the later checks use fixed positions only
  // for the first model and back() for the second.
  ASSERT_GE(ev.size(), 6u);
  EXPECT_EQ(ev.front(), (DiarizationDownloadProgress{kSeg, 1, 2, "starting", 0, 0, 0.0}));
  // The first chunk reports at once.
  EXPECT_EQ(ev[1].status, "downloading");
  EXPECT_EQ(ev[1].total, 12u);
  EXPECT_EQ(ev[2], (DiarizationDownloadProgress{kSeg, 1, 2, "complete", 12, 12, 100.0}));
  EXPECT_EQ(ev.back(), (DiarizationDownloadProgress{kEmb, 2, 2, "complete", 5000, 5000, 100.0}));
  // Compares the text itself, so key order and the form 100.0 instead of 100 are part of what is
  // fixed here.
  EXPECT_EQ(to_json_text(ev[2]),
            R"({"model":"segmentation-3.0.onnx","model_index":1,"model_count":2,)"
            R"("status":"complete","downloaded":12,"total":12,"percentage":100.0})");
}

TEST_F(DiarizationDownloadTest, BodyWithoutLengthIsNotChecked) {
  auto s = source();
  // With the embedding in place only one request is made, but its own complete event still closes
  // the list. That is why the segmentation result is looked up at size() - 2.
  testing::write_file(dir() / kEmb, "present");
  ScriptedResponse r;
  // The 300 ms pause is there to get past the 100 ms reporting interval, yet arrival times can
  // shift, so the checks accept one or two downloading events.
  r.chunks = {{"abc"}, {"defg", std::chrono::milliseconds(300)}};
  host_.push(r);
  ASSERT_TRUE(ensure_diarization_models(s));
  EXPECT_EQ(read_file(dir() / kSeg), "abcdefg");
  auto ev = events();
  ASSERT_GE(ev.size(), 4u);
  // Without a length the total is unknown: 3 bytes are reported against a total of 0, and the
  // percentage stays 0.0 instead of being divided out.
  EXPECT_EQ(ev[1], (DiarizationDownloadProgress{kSeg, 1, 2, "downloading", 3, 0, 0.0}));
  // The second chunk reports too unless it came within 100 ms of the first.
  for (size_t i = 1; i + 2 < ev.size(); ++i) {
    EXPECT_EQ(ev[i].status, "downloading");
    EXPECT_EQ(ev[i].total, 0u);
    EXPECT_EQ(ev[i].percentage, 0.0);
  }
  // Once the body has ended, the received count also serves as the total: 3 + 4 = 7 of 7.
  EXPECT_EQ(ev[ev.size() - 2], (DiarizationDownloadProgress{kSeg, 1, 2, "complete", 7, 7, 100.0}));
}

TEST_F(DiarizationDownloadTest, LengthMismatchFailsAndRemovesTheTemporaryFile) {
  struct Case {
    const char* announced;
    const char* error;
  };
  for (const Case& c : {Case{"5",
                             "Download incomplete for segmentation-3.0.onnx: expected 5 "
                             "bytes, got 7"},
                        Case{"9",
                             "Download incomplete for segmentation-3.0.onnx: expected 9 "
                             "bytes, got 7"}}) {
    SCOPED_TRACE(c.announced);
    auto s = source();
    ScriptedResponse r;
    // Sent chunked, so the declared length and the body really differ on the wire.
    r.headers = {{"Content-Length", c.announced}};
    // The body is 3 + 4 = 7 bytes, so the announced 5 is too small and the announced 9 too large;
    // both directions have to fail.
    r.chunks = {{"abc"}, {"defg"}};
    host_.push(r);
    auto st = ensure_diarization_models(s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    // The next round relies on this empty folder: a model left behind would count as present and
    // no request would be sent.
    EXPECT_TRUE(files().empty());
  }
}

// The blocks share one fixture and run in order. Each needs the previous one to have released the
// in-progress state, because a call made while it is held returns success and would fail the
// block's ASSERT_FALSE.
TEST_F(DiarizationDownloadTest, FailuresEndTheRunWithTheirTexts) {
  {
    auto s = source();
    host_.push(ScriptedResponse::text(404, "no such model"));
    auto st = ensure_diarization_models(s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Download failed for segmentation-3.0.onnx (HTTP 404)");
    EXPECT_EQ(host_.request_count(), 1u);  // the second model is not asked for
    EXPECT_TRUE(files().empty());
  }
  {
    auto s = source();
    ScriptedResponse cut = ScriptedResponse::text(200, std::string(1000, 'x'));
    // Ends the connection after 10 of 1000 bytes, so the failure comes in the middle of a body.
    // Only the start of the message is compared, as the rest is the network layer's own text.
    cut.cut_after = 10;
    host_.push(cut);
    auto st = ensure_diarization_models(s);
    ASSERT_FALSE(st);
    EXPECT_TRUE(
        st.error().message().starts_with("Network error while downloading segmentation-3.0.onnx: "))
        << st.error().message();
    EXPECT_TRUE(files().empty());
  }
  {
    auto s = source();
    // Here no response ever starts, which has a different message from a transfer that breaks off.
    s.base_url = HttpStandIn::unreachable_url("/models");
    auto st = ensure_diarization_models(s);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("Failed to download segmentation-3.0.onnx: "))
        << st.error().message();
  }
  {
    auto s = source();
    s.models_dir = []() -> Result<fs::path> {
      return fail("Failed to create models dir: Permission denied");
    };
    auto st = ensure_diarization_models(s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Failed to create models dir: Permission denied");
  }
  EXPECT_FALSE(diarization_download_in_progress());  // released on every way out
}

TEST_F(DiarizationDownloadTest, SecondCallWhileOneRunsSucceedsAtOnce) {
  auto s = source();
  ScriptedResponse slow;
  // The second chunk is held back for 800 ms to keep the first run busy while the second call is
  // made and checked.
  slow.chunks = {{"a"}, {"b", std::chrono::milliseconds(800)}};
  host_.push(slow);
  host_.push(ScriptedResponse::text(200, "emb"));
  log::CaptureSink logs;
  // The task borrows s. Should an assertion return early, the future's destructor waits for the
  // task before s, declared earlier, is destroyed.
  auto first = std::async(std::launch::async, [&] { return ensure_diarization_models(s); });
  // Without this wait the second call could get in first and do the download itself.
  ASSERT_TRUE(host_.wait_for_requests(1));
  EXPECT_TRUE(diarization_download_in_progress());

  ASSERT_TRUE(ensure_diarization_models(s));
  EXPECT_FALSE(fs::exists(dir() / kSeg));  // answered before the models are there
  EXPECT_TRUE(logs.contains(
      log::Level::info, "Diarization model download already in progress; skipping this request"));

  // The state may be checked for release only after get() has waited for the first run to end.
  ASSERT_TRUE(first.get());
  EXPECT_FALSE(diarization_download_in_progress());
  EXPECT_EQ(read_file(dir() / kSeg), "ab");
  // Both requests belong to the first run; the skipped call sent none.
  EXPECT_EQ(host_.request_count(), 2u);
}

}  // namespace
}  // namespace vellumio::stt
