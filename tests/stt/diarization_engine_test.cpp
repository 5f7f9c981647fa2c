/*
 * Checks how the shared models folder is resolved and filled from users' folders, and how the
 * engine loads its model files. The folder tests build a small tree in a temporary directory, make
 * one call and then compare the returned path, the files on disk and the captured log. The engine
 * tests write stub models, so loading and inference run without the real ones. A CaptureSink has
 * to exist before the call whose lines it should hold.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "portable/portable.h"
#include "stt/diarization/engine.h"
#include "stt/diarization/models.h"
#include "stt/diarization/span_embedding.h"
#include "support/diarization_models.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Taken from the constants of the code under test, so a renamed model file needs no change here;
// std::string lets them be joined into the expected log lines.
const std::string kSeg(kSegmentationModelFile);
const std::string kEmb(kEmbeddingModelFile);

TEST(DiarizationModelsDir, MovesAUsersOwnCopiesToTheSharedFolder) {
  TempDir base;
  write_file(base / "users/u1/models" / kSeg, "seg");
  write_file(base / "users/u1/models" / kEmb, "emb");
  log::CaptureSink capture;
  auto dir = diarization_models_dir_in(base.path());
  ASSERT_TRUE(dir) << dir.error().message();
  // The test never creates this folder: resolving it also creates it and moves the files in, all
  // in the one call.
  EXPECT_EQ(*dir, base / "models");
  EXPECT_EQ(diarization_models_present(*dir), (DiarizationModelsPresence{true, true}));
  // The source is gone, so this is a move and not a copy.
  EXPECT_FALSE(fs::exists(base / "users/u1/models" / kSeg));
  EXPECT_EQ(vellumio::testing::read_file(*dir / kSeg), "seg");
  for (const std::string& name : {kSeg, kEmb}) {
    EXPECT_TRUE(capture.contains(log::Level::info, "Migrated diarization model " + name + " from " +
                                                       (base / "users/u1/models" / name).string() +
                                                       " to shared base"));
  }
  EXPECT_EQ(capture.count("Migrated diarization model"), 2u);
}

TEST(DiarizationModelsDir, LeavesCopiesAloneWhenTheSharedOneExistsOrTheFolderIsALink) {
  TempDir base;
  write_file(base / "models" / kSeg, "shared");
  write_file(base / "models" / kEmb, "shared");
  write_file(base / "users/u1/models" / kSeg, "mine");
  write_file(base / "users/u1/models" / kEmb, "mine");
  // A user whose models folder is a link: never migrated.
  write_file(base / "elsewhere/models" / kSeg, "linked");
  fs::create_directories(base / "users/u2");
  fs::create_directory_symlink(base / "elsewhere/models", base / "users/u2/models");
  // Taking segmentation out of both real folders leaves the linked one as its sole source. If
  // links were followed, the file would turn up in the shared folder and the presence check at the
  // end would see it.
  fs::remove(base / "models" / kSeg);
  fs::remove(base / "users/u1/models" / kSeg);

  log::CaptureSink capture;
  auto dir = diarization_models_dir_in(base.path());
  ASSERT_TRUE(dir);
  EXPECT_EQ(capture.count("Migrated"), 0u);
  // Leaving a copy alone is not a failure, so it must not log one either.
  EXPECT_EQ(capture.count("Failed to migrate"), 0u);
  EXPECT_EQ(vellumio::testing::read_file(base / "users/u1/models" / kEmb), "mine");
  EXPECT_TRUE(fs::exists(base / "elsewhere/models" / kSeg));
  // Segmentation stays missing although the link leads to a copy; the embedding is the shared one
  // from the setup.
  EXPECT_EQ(diarization_models_present(*dir), (DiarizationModelsPresence{false, true}));
}

TEST(DiarizationModelsDir, ResolvesTheApplicationDataFolderAndReportsItsFailures) {
  TempDir data;
  portable::set_portable_data_dir(data.path());
  auto dir = diarization_models_dir();
  // The override outlives this test, so it is cleared before the first assertion: an ASSERT that
  // returns early would otherwise leave later tests pointing at a deleted folder.
  portable::set_portable_data_dir(std::nullopt);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, data / "models");
  EXPECT_TRUE(fs::is_directory(*dir));

  // A file where the models folder should be created.
  TempDir base;
  // A regular file as parent makes creating sub/models fail whatever the user's rights, which a
  // permission-based setup would not do for root. The system's wording varies, so only the prefix
  // is compared.
  write_file(base / "sub", "a file");
  auto bad = diarization_models_dir_in(base / "sub");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("Failed to create models dir: "))
      << bad.error().message();
}

TEST(DiarizationModels, PresenceAndSkippedMarker) {
  TempDir dir;
  EXPECT_EQ(diarization_models_present(dir.path()), (DiarizationModelsPresence{false, false}));
  // One byte is enough: presence goes by file name, and the content is not examined until a model
  // is loaded.
  write_file(dir / kSeg, "x");
  EXPECT_EQ(diarization_models_present(dir.path()), (DiarizationModelsPresence{true, false}));
  EXPECT_EQ(diarization_skipped_marker().dump(), R"({"diarization":{"skipped":"models_missing"}})");
}

// Each case pairs the text file with a working stub, so the error must name the right role. In the
// second case segmentation is valid and the failure comes from the embedding.
TEST(DiarizationEngineLoad, ATextFileIsNotAModel) {
  TempDir dir;
  write_file(dir / "text.onnx", "this is not a model\n");
  vellumio::testing::write_segmentation_stub(dir / "seg.onnx");
  vellumio::testing::write_embedding_stub(dir / "emb.onnx");
  struct Case {
    fs::path seg, emb;
    // The role and path come first, then the model runtime's own text word for word, so different
    // wording from the runtime fails this test too.
    std::string want;
  } cases[] = {
      {dir / "text.onnx", dir / "emb.onnx",
       "load segmentation model '" + (dir / "text.onnx").string() + "': Load model from " +
           (dir / "text.onnx").string() + " failed:Protobuf parsing failed."},
      {dir / "seg.onnx", dir / "text.onnx",
       "load embedding model '" + (dir / "text.onnx").string() + "': Load model from " +
           (dir / "text.onnx").string() + " failed:Protobuf parsing failed."},
  };
  for (const Case& c : cases) {
    auto e = DiarizationEngine::load(c.seg, c.emb);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), c.want);
  }
}

TEST(DiarizationEngineLoad, LoadsBothStubsAndFillsTheCommunity1SlotOnRequest) {
  TempDir dir;
  vellumio::testing::write_segmentation_stub(dir / "seg.onnx");
  vellumio::testing::write_embedding_stub(dir / "emb.onnx");
  log::CaptureSink capture;
  auto e = DiarizationEngine::load(dir / "seg.onnx", dir / "emb.onnx");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_TRUE(capture.contains(
      log::Level::info, "DiarizationEngine loaded: segmentation=" + (dir / "seg.onnx").string() +
                            ", embedding=" + (dir / "emb.onnx").string()));
  // A plain load leaves this slot null; only a successful enable_community1 fills it.
  EXPECT_EQ(e->community1_embedding(), nullptr);

  // The stub finds speech by energy: one window of silence then a loud half.
  std::vector<float> batch(160000, 0.0f);
  // Samples alternate between -0.1 and 0.1, giving a mean square of 0.01, which the stub scales by
  // 1000 to the 10.0 expected below.
  for (size_t i = 80000; i < batch.size(); ++i) batch[i] = (i % 2 ? 0.1f : -0.1f);
  const uint64_t starts[] = {0};
  auto out = e->segmentation().run(batch, starts);
  ASSERT_TRUE(out);
  // One start gives one window of 589 frames with 7 classes each. Values lie frame by frame, so
  // the last frame's class 1 is at 588 * 7 + 1 = 4117.
  ASSERT_EQ(out->shape, (std::vector<int64_t>{1, 589, 7}));
  EXPECT_FLOAT_EQ(out->values[0], 0.5f);             // frame 0, class 0
  EXPECT_FLOAT_EQ(out->values[588 * 7 + 1], 10.0f);  // last frame, class 1: 1000 × 0.01

  auto missing = e->enable_community1(dir / "none.onnx");
  ASSERT_FALSE(missing);
  // A failed attempt leaves the slot null and the engine usable, so the next call can still
  // succeed.
  EXPECT_EQ(e->community1_embedding(), nullptr);
  ASSERT_TRUE(e->enable_community1(dir / "emb.onnx"));
  EXPECT_NE(e->community1_embedding(), nullptr);
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "DiarizationEngine: community-1 pipeline enabled (" + (dir / "emb.onnx").string() + ")"));
}

}  // namespace
}  // namespace vellumio::stt
