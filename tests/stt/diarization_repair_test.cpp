// The start-up repair of the diarization models folder against a loopback model host.
#include "stt/diarization/diarization_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using testing::HttpStandIn;
using testing::ScriptedResponse;
using testing::TempDir;

constexpr const char* kSeg = "segmentation-3.0.onnx";
constexpr const char* kEmb = "wespeaker-voxceleb-resnet34-LM.onnx";
// Not one of the two models that the download fetches; the repair removes this file once the
// current embedding stands beside segmentation.
constexpr const char* kOld = "wespeaker_en_voxceleb_CAM++.onnx";

// Leaves progress unset, so these runs also cover a source without a progress callback.
DiarizationDownloadSource source_for(const fs::path& dir, const HttpStandIn& host) {
  fs::create_directories(dir);
  DiarizationDownloadSource s;
  s.models_dir = [dir]() -> Result<fs::path> { return dir; };
  s.base_url = host.url("/models");
  return s;
}

// Sorted by byte value: '-' comes before '_', so the current embedding is listed ahead of the old
// one, and the expected lists must keep that order.
std::vector<std::string> files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

constexpr const char* kMissingLine =
    "[diarization-repair] embedding model 'wespeaker-voxceleb-resnet34-LM.onnx' is missing but "
    "segmentation is present";
constexpr const char* kRestoredLine =
    "[diarization-repair] embedding model restored; diarization is available again";

// Two rules show in the table: without segmentation nothing is touched, and the old model goes
// only when the current embedding is in place. With status 503 the old file therefore stays, while
// with 200 it is removed after the download.
TEST(DiarizationRepair, EachFolderStateGetsItsRepair) {
  struct Case {
    const char* name;
    std::vector<const char*> present;
    // Empty means that the host must not be contacted at all.
    std::optional<int> host_status;  // the host's answer to the one expected request
    std::vector<std::string> after;
    std::vector<std::string> lines;  // logged (substring), in any order
  };
  const std::vector<Case> cases = {
      {"all three",
       {kSeg, kEmb, kOld},
       std::nullopt,
       {kSeg, kEmb},
       {"[diarization-repair] removed superseded embedding model "}},
      {"segmentation and the old model",
       {kSeg, kOld},
       200,
       {kSeg, kEmb},
       {kMissingLine, kRestoredLine, "[diarization-repair] removed superseded embedding model "}},
      {"old model only", {kOld}, std::nullopt, {kOld}, {}},
      {"nothing", {}, std::nullopt, {}, {}},
      {"the host fails",
       {kSeg, kOld},
       503,
       {kSeg, kOld},
       {kMissingLine,
        "[diarization-repair] download failed (Download failed for "
        "wespeaker-voxceleb-resnet34-LM.onnx (HTTP 503)); will retry on next launch."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and host for each case keep files and request counts from carrying over.
    TempDir tmp;
    HttpStandIn host;
    const fs::path dir = tmp / "models";
    auto s = source_for(dir, host);
    for (const char* name : c.present) testing::write_file(dir / name, "x");
    if (c.host_status) host.push(ScriptedResponse::text(*c.host_status, "model bytes"));

    log::CaptureSink logs;
    diarization_embedding_swap(s);
    EXPECT_EQ(files(dir), c.after);
    EXPECT_EQ(host.request_count(), c.host_status ? 1u : 0u);
    if (c.host_status) {
      // Segmentation is already there, so the single request has to be for the embedding.
      EXPECT_EQ(host.requests().front().path(), "/models/wespeaker-voxceleb-resnet34-LM.onnx");
    }
    for (const std::string& line : c.lines) EXPECT_TRUE(logs.contains(line)) << line;
    // An empty optional also differs from 200, so the cases without a request are checked for a
    // false success line as well.
    if (c.host_status != 200) {
      EXPECT_FALSE(logs.contains(kRestoredLine));
    }
  }
}

// A download already running elsewhere answers at once, before the current model is there:
// nothing is restored yet, so the old model stays and no line says otherwise.
TEST(DiarizationRepair, ADownloadRunningElsewhereRestoresNothingYet) {
  TempDir tmp;
  HttpStandIn other_host;
  ScriptedResponse slow;
  // The two-second pause keeps the other download unfinished while the repair runs below.
  slow.chunks = {{"a"}, {"b", std::chrono::milliseconds(2000)}};
  other_host.push(slow);
  other_host.push(ScriptedResponse::text(200, "emb"));
  // This download has its own folder and host, yet it still makes the repair's request be skipped:
  // the in-progress state is shared by the whole process, not kept per folder.
  auto other = source_for(tmp / "other", other_host);
  auto running = std::async(std::launch::async, [&] { return ensure_diarization_models(other); });
  // Makes sure the other run already holds that state; otherwise the repair could start a download
  // of its own.
  ASSERT_TRUE(other_host.wait_for_requests(1));

  HttpStandIn host;
  const fs::path dir = tmp / "models";
  auto s = source_for(dir, host);
  testing::write_file(dir / kSeg, "x");
  testing::write_file(dir / kOld, "x");
  log::CaptureSink logs;
  diarization_embedding_swap(s);
  EXPECT_TRUE(logs.contains(kMissingLine));
  EXPECT_FALSE(logs.contains(kRestoredLine));
  EXPECT_EQ(files(dir), (std::vector<std::string>{kSeg, kOld}));
  // The skipped download returns success without a request, so success alone does not prove that
  // the embedding exists. The repair has to look at the folder before it reports a restore or
  // deletes the old model.
  EXPECT_EQ(host.request_count(), 0u);
  // Waits for the other run, so its in-progress state cannot reach into the next test.
  ASSERT_TRUE(running.get());
}

// The folder error ends the repair before any host is needed, so base_url stays unset. The call's
// outcome is read from the log, where the original error text must appear in full.
TEST(DiarizationRepair, AnUnresolvedFolderIsLogged) {
  DiarizationDownloadSource s;
  s.models_dir = []() -> Result<fs::path> { return fail("Failed to create models dir: denied"); };
  log::CaptureSink logs;
  diarization_embedding_swap(s);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[diarization-repair] could not resolve models dir: Failed to create "
                            "models dir: denied"));
}

}  // namespace
}  // namespace vellumio::stt
