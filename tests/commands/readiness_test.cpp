// The readiness checks over fixtures: a meetings database with the onboarding rows, a speaker
// models folder, a user scope whose vault is a folder, a file or missing, and fixed answers for
// the consent, the model resolution, the loopback source and the screen-capture probe.
// Rows name only what they change from a machine with everything in place.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "commands/readiness/readiness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::write_file;

// kFile puts a plain file where the folder belongs, to show that a path which merely exists is not
// enough.
enum class Vault { kFolder, kFile, kMissing };

// The defaults describe a machine with everything in place. Rows use designated initialisers,
// which must follow the order of these fields, so moving a field breaks the rows that name it.
struct Case {
  const char* name;
  // No value means that no row is written. An empty string is a stored row, and the "empty-intent"
  // case shows that it acts the same.
  std::optional<std::string> intent;  // the stored row
  // Kept as raw text so that rows can also hold broken JSON.
  std::optional<std::string> gaps;    // the stored row, as stored
  bool model = true;
  std::vector<std::string> model_files = {"segmentation-3.0.onnx",
                                          "wespeaker-voxceleb-resnet34-LM.onnx"};
  Vault vault = Vault::kFolder;
  bool microphone = true;
  bool loopback = true;
  bool screen = true;
  // "id" for ok, "id=remedy" otherwise, in the order answered.
  std::vector<std::string> expected;
};

// The order used when no known intent is stored.
const std::vector<std::string> kAllOk = {"microphone",       "system_audio", "transcription_model",
                                         "screen_recording", "diarization",  "vault"};

// Turns checks into short texts such as "vault=readiness.vault.missing", so that one comparison
// covers the set, the order and the remedies.
std::vector<std::string> brief(const std::vector<ReadinessCheck>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) {
    // A remedy is given exactly when a check is not ok; the short form relies on this, as it does
    // not show the state.
    EXPECT_EQ(c.remedy.empty(), c.state == CheckState::kOk) << c.id;
    out.push_back(c.remedy.empty() ? c.id : c.id + "=" + c.remedy);
  }
  return out;
}

class ReadinessChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::MeetingDatabase::init([r = tmp_.path()]() -> Result<fs::path> { return r; });
    ASSERT_TRUE(db);
    db_.emplace(*db);
  }

  // Builds the case's folders and returns probes that answer from them. The folders are named
  // after the case, so names must be unique within a test, or files from one row would show up in
  // another.
  ReadinessProbes probes(const Case& c) {
    ReadinessProbes p;
    const fs::path models = tmp_ / c.name / "models";
    const fs::path scope = tmp_ / c.name / "scope";
    fs::create_directories(models);
    fs::create_directories(scope);
    for (const auto& f : c.model_files) write_file(models / f, "onnx");
    if (c.vault == Vault::kFolder) fs::create_directories(scope / "vault");
    if (c.vault == Vault::kFile) write_file(scope / "vault", "not a folder");
    // The probes copy what they need out of the case, so they do not depend on it staying alive.
    p.meeting_model = [m = c.model]() -> Result<std::string> {
      if (m) return std::string("small");
      return fail("No meeting-capable transcription model is downloaded.");
    };
    p.diarization_models_dir = [models]() -> Result<fs::path> { return models; };
    p.user_scope_dir = [scope]() -> Result<fs::path> { return scope; };
    // Only the user scope is denied. No value means that no refusal is stored, which the checks
    // accept as ok.
    p.consent = [deny = !c.microphone](ConsentScope s) -> std::optional<std::string> {
      if (deny && s == ConsentScope::kUser) return "Deny";
      return std::nullopt;
    };
    // The case decides only the first value; the second stays true. Missing permission is tested
    // further down by setting the facts directly.
    p.system_audio = [l = c.loopback] { return SystemAudioReading{l, true}; };
    p.screen_capture = [s = c.screen] { return s; };
    return p;
  }

  // A meetings database of the case's own, holding the rows the case stores.
  db::MeetingDatabase database(const Case& c) {
    // Each case has its own database, so a stored intent or gap list cannot leak into the next
    // row.
    const fs::path root = tmp_ / c.name / "root";
    fs::create_directories(root);
    auto db = db::MeetingDatabase::init([root]() -> Result<fs::path> { return root; });
    EXPECT_TRUE(db);
    if (c.intent) {
      EXPECT_TRUE(db->set_setting(kOnboardingIntentKey, *c.intent));
    }
    if (c.gaps) {
      EXPECT_TRUE(db->set_setting(kOnboardingGapsKey, *c.gaps));
    }
    return *db;
  }

  testing::TempDir tmp_;
  std::optional<db::MeetingDatabase> db_;
};

// An intent only changes the order: "training" moves screen_recording up to second place and
// "podcast" moves diarization up to third. The match is exact, so "Training" leaves the default
// order. The gap list only changes the remedy of a failed check from unresolved or missing to
// skipped: "model" does so for the model and "projects" for the vault. A list that does not parse,
// or holds anything but texts, counts as empty, so ["model",3] still gives unresolved.
TEST_F(ReadinessChecks, ChecksAndTheirOrder) {
  // For diarization, "stale" means that an older embedding is there and the current one is not,
  // with or without the segmentation model. If the current embedding is there but segmentation is
  // not, the answer is "missing", even beside an older embedding. With no files at all it is
  // "missing" too.
  const std::vector<Case> cases = {
      {.name = "everything", .expected = kAllOk},
      {.name = "empty-intent", .intent = "", .expected = kAllOk},
      {.name = "training",
       .intent = "training",
       .expected = {"microphone", "screen_recording", "system_audio", "transcription_model",
                    "diarization", "vault"}},
      {.name = "podcast",
       .intent = "podcast",
       .expected = {"microphone", "system_audio", "diarization", "screen_recording",
                    "transcription_model", "vault"}},
      {.name = "capitalised", .intent = "Training", .expected = kAllOk},
      {.name = "podcast-no-speaker-models",
       .intent = "podcast",
       .model_files = {},
       .expected = {"microphone", "system_audio", "diarization=readiness.diarization.missing",
                    "screen_recording", "transcription_model", "vault"}},
      {.name = "model-skipped",
       .gaps = R"(["model"])",
       .model = false,
       .expected = {"microphone", "system_audio", "transcription_model=readiness.model.skipped",
                    "screen_recording", "diarization", "vault"}},
      {.name = "model-unresolved",
       .gaps = R"(["projects"])",
       .model = false,
       .expected = {"microphone", "system_audio", "transcription_model=readiness.model.unresolved",
                    "screen_recording", "diarization", "vault"}},
      {.name = "gap-names-byte-for-byte",
       .gaps = R"(["Model","projects "])",
       .model = false,
       .vault = Vault::kMissing,
       .expected = {"microphone", "system_audio", "transcription_model=readiness.model.unresolved",
                    "screen_recording", "diarization", "vault=readiness.vault.missing"}},
      {.name = "only-older-lm-embedding",
       .model_files = {"wespeaker_en_voxceleb_CAM++_LM.onnx"},
       .expected = {"microphone", "system_audio", "transcription_model", "screen_recording",
                    "diarization=readiness.diarization.stale", "vault"}},
      {.name = "older-embedding-beside-segmentation",
       .model_files = {"segmentation-3.0.onnx", "wespeaker_en_voxceleb_CAM++.onnx"},
       .expected = {"microphone", "system_audio", "transcription_model", "screen_recording",
                    "diarization=readiness.diarization.stale", "vault"}},
      {.name = "embedding-without-segmentation",
       .model_files = {"wespeaker-voxceleb-resnet34-LM.onnx", "wespeaker_en_voxceleb_CAM++.onnx"},
       .expected = {"microphone", "system_audio", "transcription_model", "screen_recording",
                    "diarization=readiness.diarization.missing", "vault"}},
      {.name = "vault-is-a-file",
       .vault = Vault::kFile,
       .expected = {"microphone", "system_audio", "transcription_model", "screen_recording",
                    "diarization", "vault=readiness.vault.missing"}},
      {.name = "vault-skipped",
       .gaps = R"(["projects"])",
       .vault = Vault::kMissing,
       .expected = {"microphone", "system_audio", "transcription_model", "screen_recording",
                    "diarization", "vault=readiness.vault.skipped"}},
      {.name = "unparseable-gaps",
       .gaps = R"(["model","projects")",
       .model = false,
       .vault = Vault::kMissing,
       .expected = {"microphone", "system_audio", "transcription_model=readiness.model.unresolved",
                    "screen_recording", "diarization", "vault=readiness.vault.missing"}},
      {.name = "gaps-not-all-texts",
       .gaps = R"(["model",3])",
       .model = false,
       .expected = {"microphone", "system_audio", "transcription_model=readiness.model.unresolved",
                    "screen_recording", "diarization", "vault"}},
      {.name = "no-screen-capture",
       .screen = false,
       .expected = {"microphone", "system_audio", "transcription_model",
                    "screen_recording=readiness.screen.needsMacos15", "diarization", "vault"}},
      {.name = "no-loopback-source",
       .intent = "training",
       .loopback = false,
       .expected = {"microphone", "screen_recording",
                    "system_audio=readiness.systemAudio.unsupported", "transcription_model",
                    "diarization", "vault"}},
      {.name = "microphone-denied-stays-first",
       .intent = "podcast",
       .microphone = false,
       .expected = {"microphone=readiness.microphone.denied", "system_audio", "diarization",
                    "screen_recording", "transcription_model", "vault"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto db = database(c);
    const auto p = probes(c);
    // The sink starts after the database and probes are set up, so only the lines of the check
    // itself are judged.
    log::CaptureSink logs;
    // gather_readiness reads the database and the probes into plain facts, and build_readiness
    // judges those facts alone. That split lets the tests below fill in facts by hand.
    const auto checks = build_readiness(gather_readiness(db, p));
    EXPECT_EQ(brief(checks), c.expected);
    // Only the unavailable models folder is worth a log line; a bad gap list is not.
    for (const auto& line : logs.lines()) EXPECT_LT(line.level, log::Level::warn) << line.text;
    for (const auto& check : checks) {
      // In these rows system audio fails only for lack of support, which is blocked, as is missing
      // screen capture. The other failures are gaps that can be closed.
      const bool blocked = check.id == "screen_recording" || check.id == "system_audio";
      if (check.state != CheckState::kOk) {
        EXPECT_EQ(check.state, blocked ? CheckState::kBlocked : CheckState::kGap) << check.id;
      }
    }
  }
}

// Meetings transcribed by a cloud provider need no local model; the local forms of the
// provider setting still do.
TEST_F(ReadinessChecks, ACloudTranscriberNeedsNoLocalModel) {
  // An empty provider is treated as local, so it needs a model like "local_batch" does.
  const std::pair<std::string, CheckState> rows[] = {{"openai_stt", CheckState::kOk},
                                                     {"vellumio_cloud", CheckState::kOk},
                                                     {"local_batch", CheckState::kGap},
                                                     {"pending", CheckState::kGap},
                                                     {"", CheckState::kGap}};
  for (const auto& [provider, state] : rows) {
    SCOPED_TRACE(provider);
    // Default facts hold no meeting model, so the provider alone decides the state.
    ReadinessFacts f;
    f.meeting_provider = provider;
    const auto checks = build_readiness(f);
    const auto it = std::find_if(checks.begin(), checks.end(),
                                 [](const auto& c) { return c.id == "transcription_model"; });
    // Asserted before the iterator is used, since a missing check would leave it at the end.
    ASSERT_NE(it, checks.end());
    EXPECT_EQ(it->state, state);
  }
}

TEST_F(ReadinessChecks, SystemAudioWithoutPermissionIsAGapAndStatesAreWords) {
  ReadinessFacts f;
  f.system_audio_supported = true;
  // Supported but not granted is a gap, whereas no support at all is blocked. The expected texts
  // for the other two checks come from facts left at their defaults.
  f.system_audio_granted = false;
  const auto checks = build_readiness(f);
  ASSERT_EQ(checks.size(), 6u);
  EXPECT_EQ(nlohmann::ordered_json(checks[1]).dump(),
            R"({"id":"system_audio","state":"gap","remedy":"readiness.systemAudio.denied"})");
  EXPECT_EQ(nlohmann::ordered_json(checks[0]).dump(),
            R"({"id":"microphone","state":"ok","remedy":""})");
  EXPECT_EQ(
      nlohmann::ordered_json(checks[3]).dump(),
      R"({"id":"screen_recording","state":"blocked","remedy":"readiness.screen.needsMacos15"})");
}

TEST_F(ReadinessChecks, AnUnavailableModelsFolderCountsEveryModelAbsent) {
  // An older embedding is really on disk, which would read as "stale" if the folder were looked
  // at. Getting "missing" in the end shows that the failing probe decides.
  Case c{.name = "models-dir-error", .model_files = {"wespeaker_en_voxceleb_CAM++_LM.onnx"}};
  auto p = probes(c);
  p.diarization_models_dir = []() -> Result<fs::path> {
    return fail("Failed to create models dir: Permission denied");
  };
  log::CaptureSink logs;
  const auto f = gather_readiness(*db_, p);
  EXPECT_FALSE(f.segmentation || f.embedding || f.legacy_embedding);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Readiness: diarization models dir unavailable: Failed to create "
                            "models dir: Permission denied"));
  // One warning covers the folder; the absent models do not add lines of their own.
  EXPECT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(brief(build_readiness(f))[4], "diarization=readiness.diarization.missing");
}

TEST_F(ReadinessChecks, FailingProbesFoldIntoNotPresent) {
  Case c{.name = "failing-probes"};
  auto p = probes(c);
  // The vault folder exists on disk, but without a scope to look in it counts as absent.
  p.user_scope_dir = []() -> Result<fs::path> { return fail("Failed to resolve app data dir"); };
  // A successful answer with an empty id counts as no model, just like an error.
  p.meeting_model = []() -> Result<std::string> { return std::string(); };  // empty id
  const auto f = gather_readiness(*db_, p);
  EXPECT_FALSE(f.vault);
  // Both failures still give a full list in the default order. No gap list is stored, so the
  // remedies are unresolved and missing, not skipped.
  EXPECT_EQ(brief(build_readiness(f)),
            (std::vector<std::string>{
                "microphone", "system_audio", "transcription_model=readiness.model.unresolved",
                "screen_recording", "diarization", "vault=readiness.vault.missing"}));
}

}  // namespace
}  // namespace vellumio::commands
