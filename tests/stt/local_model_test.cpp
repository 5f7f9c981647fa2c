/*
 * Pins down how a meeting's speech model is picked, loaded and handed to live transcription. The
 * first tests feed settings and an in-memory catalogue to resolve_meeting_model and compare the id
 * or the error text. The later ones mostly put small model files in a temporary folder and drive a
 * real TranscriptionManager through ensure_local_model_loaded, which resolves first and loads
 * second, or through meeting_model_transcriber, which repeats that for a chunk of samples. The
 * manager's current model is the shared state there, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "managers/models/model.h"
#include "managers/transcription/loaded_engine.h"
#include "managers/transcription/transcription_manager.h"
#include "stt/live/live_local.h"
#include "stt/local.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper_model.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using managers::ModelInfo;
using managers::ModelManager;

// Only a fragment of the warning, enough to tell whether it was logged; the full wording is pinned
// in a test of its own.
constexpr std::string_view kOverrideWarning = "per-meeting model override";

// Models built with the default accuracy tie on score, so only their ids can separate them. The
// filename stays unset; tests that load from disk fill it in.
ModelInfo model(std::string id, bool downloaded, bool meeting, bool recommended = false,
                float accuracy = 0.5f) {
  ModelInfo m;
  m.id = std::move(id);
  m.is_downloaded = downloaded;
  m.meeting_capable = meeting;
  m.is_recommended = recommended;
  m.accuracy_score = accuracy;
  return m;
}

struct Case {
  const char* name;
  std::vector<ModelInfo> catalogue;
  std::string meeting_model;
  std::string selected_model;
  // nullopt and a blank string are separate inputs with the same outcome: neither counts as an
  // override, and neither warns.
  std::optional<std::string> override_model;
  std::string expected;  // a model id, or the error text
  bool warns = false;
};

// The rows spell out the order: a usable override, then the meeting model, then the best usable
// model. selected_model is consulted only when the meeting model is empty, so "gone" leads to
// parakeet (0.9) although whisper is selected. Best means recommended first, then higher accuracy,
// then the larger id; NaN ranks below even minus infinity.
TEST(ResolveMeetingModel, Table) {
  const auto whisper = model("whisper", true, true, false, 0.7f);
  const auto parakeet = model("parakeet", true, true, false, 0.9f);
  // Recommended and scored 0.99, this one and the next would win the ranking if the
  // meeting-capable or the downloaded check were dropped.
  const auto dictation_only = model("moonshine", true, false, true, 0.99f);
  const auto not_downloaded = model("canary", false, true, true, 0.99f);
  const std::string none(kNoMeetingModel);
  const std::vector<Case> cases = {
      {"trimmed override", {whisper, parakeet}, "parakeet", "", "  whisper \t", "whisper"},
      {"override not meeting-capable: meeting model",
       {whisper, parakeet, dictation_only},
       "whisper",
       "",
       "moonshine",
       "whisper",
       true},
      {"override not downloaded: best",
       {whisper, parakeet, not_downloaded},
       "",
       "",
       "canary",
       "parakeet",
       true},
      {"blank override is no override", {whisper}, "", "whisper", "   ", "whisper"},
      {"deleted meeting model skips selected_model",
       {whisper, parakeet},
       "gone",
       "whisper",
       std::nullopt,
       "parakeet"},
      {"no meeting model: selected_model",
       {whisper, parakeet},
       "",
       "whisper",
       std::nullopt,
       "whisper"},
      {"unusable selected_model: best",
       {whisper, parakeet, dictation_only},
       "",
       "moonshine",
       std::nullopt,
       "parakeet"},
      {"recommended 0.80 over unrecommended 0.95",
       {model("a", true, true, true, 0.80f), model("b", true, true, false, 0.95f)},
       "",
       "",
       std::nullopt,
       "a"},
      {"tie: the larger id",
       {model("m1", true, true), model("m2", true, true)},
       "",
       "",
       std::nullopt,
       "m2"},
      {"NaN accuracy loses to any number",
       {model("a", true, true, false, std::nanf("")),
        model("b", true, true, false, -std::numeric_limits<float>::infinity())},
       "",
       "",
       std::nullopt,
       "b"},
      {"accuracy saturates: 3000 ties 5000, larger id wins",
       {model("x", true, true, false, 5000.f), model("y", true, true, false, 3000.f)},
       "",
       "",
       std::nullopt,
       "y"},
      {"nothing usable",
       {dictation_only, not_downloaded},
       "canary",
       "moonshine",
       std::nullopt,
       none},
      {"nothing usable, override warned", {dictation_only}, "", "", "ghost", none, true},
  };
  for (const auto& c : cases) {
    ModelManager catalogue(c.catalogue);
    settings::AppSettings s;
    s.meeting_transcription_model = c.meeting_model;
    s.selected_model = c.selected_model;
    // A new sink for each row, so that a warning from one row cannot satisfy the next.
    log::CaptureSink logs;
    std::optional<std::string_view> o;
    // The view points into the row's own string, which outlives the call; a temporary copy here
    // would leave it dangling.
    if (c.override_model) o = *c.override_model;
    auto r = resolve_meeting_model(s, &catalogue, o);
    EXPECT_EQ(r ? *r : r.error().message(), c.expected) << c.name;
    // Compared for equality, so an unexpected warning fails the row just as a missing one does.
    EXPECT_EQ(logs.contains(log::Level::warn, kOverrideWarning), c.warns) << c.name;
  }
}

TEST(ResolveMeetingModel, OverrideWarningNamesTheTrimmedOverride) {
  ModelManager catalogue({model("whisper", true, true)});
  log::CaptureSink logs;
  // The quotes around tiny in the expected text show that the spaces were trimmed before the
  // message was built, not just for the lookup.
  auto r = resolve_meeting_model(settings::AppSettings{}, &catalogue, " tiny ");
  ASSERT_TRUE(r);
  EXPECT_TRUE(logs.contains(
      log::Level::warn,
      "[stt] per-meeting model override 'tiny' is no longer usable (missing, not downloaded, or "
      "not meeting-capable); falling back to the configured model"));
}

// A selected model is set, so the error can only come from the null catalogue and not from a lack
// of configuration.
TEST(ResolveMeetingModel, NoCatalogue) {
  settings::AppSettings s;
  s.selected_model = "whisper";
  auto r = resolve_meeting_model(s, nullptr, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Model manager is not initialised");
}

// Two Whisper files in a models folder: "whisper" a real (tiny) model, "parakeet" junk.
TEST(EnsureLocalModelLoaded, LoadsOnlyWhenAnotherModelIsLoadedAndWrapsFailures) {
  // Declared first and therefore destroyed last, after the manager that reads its models from this
  // folder.
  vellumio::testing::TempDir dir;
  vellumio::testing::write_tiny_whisper_model(dir.path() / "whisper.bin");
  vellumio::testing::write_file(dir.path() / "parakeet.bin", "not a model");
  auto file_model = [](std::string id, bool recommended) {
    auto m = model(id, true, true, recommended);
    m.filename = id + ".bin";
    return m;
  };
  // The junk model is the recommended one: if the configured meeting model were ignored, the first
  // load would pick parakeet and fail.
  auto catalogue = std::make_shared<ModelManager>(
      std::vector<ModelInfo>{file_model("whisper", false), file_model("parakeet", true)},
      dir.path());
  std::vector<std::string> builds;
  managers::TranscriptionManagerOptions options;
  options.build = [&](managers::EngineType type, const std::filesystem::path& path) {
    // Recorded before the engine is built, so failed attempts count as well.
    builds.push_back(path.filename().string());
    auto engine = managers::build_engine(type, path);
    using Built = engines::EngineResult<std::unique_ptr<managers::LoadedEngine>>;
    // The error has to be wrapped again because the two results carry different value types.
    if (!engine) return Built(std::unexpected(engine.error()));
    return Built(
        std::make_unique<managers::LoadedEngine>(managers::LoadedEngine{{}, std::move(*engine)}));
  };
  managers::TranscriptionManager manager(nullptr, catalogue, std::move(options));
  settings::AppSettings s;
  s.meeting_transcription_model = "whisper";

  auto first = ensure_local_model_loaded(s, catalogue.get(), manager, std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "whisper");
  EXPECT_EQ(manager.current_model_id(), "whisper");

  // Already loaded: nothing is loaded again.
  auto again = ensure_local_model_loaded(s, catalogue.get(), manager, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(builds, std::vector<std::string>{"whisper.bin"});

  // Another model fails to load: wrapped, the loaded model stays.
  auto failed = ensure_local_model_loaded(s, catalogue.get(), manager, "parakeet");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Failed to load meeting transcription model 'parakeet': Failed to load whisper model "
            "parakeet: inference error: Failed to create a new whisper context. The model's "
            "files may be damaged: delete the model under Settings, Models and download it "
            "again.");
  EXPECT_EQ(manager.current_model_id(), "whisper");

  // A resolution error comes back unchanged and loads nothing.
  ModelManager empty;
  // The empty catalogue is used for resolving only; the manager keeps its own, with whisper still
  // loaded.
  auto unresolved = ensure_local_model_loaded(s, &empty, manager, std::nullopt);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().message(), kNoMeetingModel);
  // One build for whisper and one for the failed parakeet; neither the repeated call nor the
  // unresolved one added any.
  EXPECT_EQ(builds.size(), 2u);
}

// A dictation between two live chunks of a meeting loads its own model; the next chunk is
// transcribed with the meeting's again.
TEST(EnsureLocalModelLoaded, EachLiveChunkGoesToTheMeetingModel) {
  vellumio::testing::TempDir dir;
  for (const char* id : {"meeting", "dictation"})
    vellumio::testing::write_tiny_whisper_model(dir.path() / (std::string(id) + ".bin"));
  auto file_model = [](std::string id) {
    auto m = model(id, true, true);
    m.filename = id + ".bin";
    return m;
  };
  auto catalogue = std::make_shared<ModelManager>(
      std::vector<ModelInfo>{file_model("meeting"), file_model("dictation")}, dir.path());
  std::vector<std::string> ran;  // the model each chunk was transcribed with
  managers::TranscriptionManagerOptions options;
  auto manager =
      std::make_shared<managers::TranscriptionManager>(nullptr, catalogue, std::move(options));
  settings::AppSettings s;
  s.meeting_transcription_model = "meeting";
  s.selected_model = "dictation";
  // Settings come from a callable, which here holds a copy of s.
  auto transcribe = meeting_model_transcriber([s] { return s; }, catalogue, manager, std::nullopt);
  auto chunk = [&] {
    (void)transcribe(std::vector<float>(16000, 0.0f), std::nullopt);
    // Read after the chunk has run, so it shows which model the transcriber left loaded. The
    // transcription result itself is ignored, since silence need not give text.
    ran.push_back(manager->current_model_id().value_or("none"));
  };
  chunk();
  // Without a check per chunk, the second entry would read "dictation", and after the unload below
  // the third would read "none".
  ASSERT_TRUE(manager->load_model("dictation"));  // a dictation meanwhile
  chunk();
  manager->unload_model();  // unloaded after use
  chunk();
  EXPECT_EQ(ran, (std::vector<std::string>{"meeting", "meeting", "meeting"}));

  // A per-meeting model wins; one that cannot be loaded is the chunk's error.
  auto chosen = meeting_model_transcriber([s] { return s; }, catalogue, manager, "dictation");
  (void)chosen(std::vector<float>(16000, 0.0f), std::nullopt);
  EXPECT_EQ(manager->current_model_id(), "dictation");
  // The dictation model is loaded at this point, so the next chunk must read this file again; with
  // "meeting" still loaded, the damage would go unnoticed.
  vellumio::testing::write_file(dir.path() / "meeting.bin", "not a model any more");
  auto r = transcribe(std::vector<float>(16000, 0.0f), std::nullopt);
  ASSERT_FALSE(r);
  // Only the prefix is compared, as the rest is the loader's own message.
  EXPECT_TRUE(
      r.error().message().starts_with("Failed to load meeting transcription model 'meeting': "))
      << r.error().message();
}

// Resolving succeeds with the catalogue passed in, then the load fails because the manager was
// given none; the result is the wrapped load error, not the resolution error.
TEST(EnsureLocalModelLoaded, ManagerWithoutCatalogueFindsNoModel) {
  ModelManager catalogue({model("whisper", true, true)});
  managers::TranscriptionManager manager(nullptr);
  settings::AppSettings s;
  auto r = ensure_local_model_loaded(s, &catalogue, manager, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Failed to load meeting transcription model 'whisper': Model not found: whisper");
}

}  // namespace
}  // namespace vellumio::stt
