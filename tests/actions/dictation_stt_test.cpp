/*
 * Checks how a dictation's samples become text: which model and provider the settings select, how
 * the samples are written as a temporary WAV, and what the cloud upload carries. The first tests
 * call the helpers on plain settings values. The fixture tests drive the whole path: run() hands
 * settings_ and a new set of services to transcribe_dictation_samples, which calls the local fake
 * or posts a WAV from tmp_ to server_. Settings therefore change before run(), and the request
 * log, temp folder and counters are read after it. Failures are followed into the history, or into
 * the log when the history cannot store them.
 */
#include "actions/dictation_stt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "managers/history/history.h"
#include "managers/models/model.h"
#include "settings/app_settings.h"
#include "stt/cloud/cloud_common.h"
#include "stt/provider.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::actions {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::HttpStandIn;
using vellumio::testing::MultipartPart;
using vellumio::testing::RecordedRequest;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::TempDir;

// Runs two lookups over the same settings. stt_model_override reports just what the user's model
// map holds for the provider, while cloud_stt_model_for_provider adds the provider's default when
// that gives nothing. The dictation flag picks the map, so the first two rows differ in that flag
// and get different models.
TEST(DictationSttModel, ResolutionTable) {
  struct Row {
    const char* what;
    std::string provider;
    bool dictation;
    settings::StringMap dictation_models, meeting_models;
    // Expected results of the two lookups, in that order. An empty optional means no entry for the
    // first, and neither an entry nor a known default for the second.
    std::optional<std::string> override_model, cloud_model;
  };
  // An empty entry counts as no entry: groq mapped to "" gives no override and resolves to
  // whisper-large-v3-turbo. A blank-padded entry is kept as typed, so " m " comes back untrimmed.
  // An unknown id has no default, yet an entry of its own is still honoured, as "mystery" mapped
  // to "m" shows.
  const std::vector<Row> rows = {
      {"dictation entry",
       "groq",
       true,
       {{"groq", "dict-m"}},
       {{"groq", "meet-m"}},
       "dict-m",
       "dict-m"},
      {"meeting entry",
       "groq",
       false,
       {{"groq", "dict-m"}},
       {{"groq", "meet-m"}},
       "meet-m",
       "meet-m"},
      {"empty entry: the default",
       "groq",
       true,
       {{"groq", ""}},
       {},
       std::nullopt,
       "whisper-large-v3-turbo"},
      {"spaces kept", "openai_stt", true, {{"openai_stt", " m "}}, {}, " m ", " m "},
      {"openai default", "openai_stt", true, {}, {}, std::nullopt, "whisper-1"},
      {"deepgram default", "deepgram", false, {}, {}, std::nullopt, "nova-3"},
      {"live deepgram default", "deepgram_live", true, {}, {}, std::nullopt, "nova-3"},
      {"cloud default", "vellumio_cloud", true, {}, {}, std::nullopt, "x-ai/grok-stt-1.0"},
      {"ids match exactly", "Groq", true, {{"groq", "x"}}, {}, std::nullopt, std::nullopt},
      {"unknown id", "mystery", true, {}, {}, std::nullopt, std::nullopt},
      {"unknown id with an entry", "mystery", true, {{"mystery", "m"}}, {}, "m", "m"},
      {"local has no cloud model", "local", true, {}, {}, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    settings::AppSettings s;
    s.dictation_stt_models = r.dictation_models;
    s.meeting_stt_models = r.meeting_models;
    EXPECT_EQ(stt_model_override(s, r.dictation, r.provider), r.override_model);
    EXPECT_EQ(cloud_stt_model_for_provider(s, r.dictation, r.provider), r.cloud_model);
  }
}

// The reported model is a plain string, so each case needs some answer. "local" reports
// selected_model even when the map has an entry for it, a cloud provider reports its entry or
// default, and an id that is not recognised reports itself. "Local" falls in the last group
// because ids are compared with case.
TEST(DictationSttModel, ReportedModel) {
  struct Row {
    std::string provider;
    settings::StringMap dictation_models;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"local", {{"local", "ignored"}}, "parakeet-v3"},
      {"groq", {{"groq", ""}}, "whisper-large-v3-turbo"},
      {"openai_stt", {{"openai_stt", "gpt-4o-transcribe"}}, "gpt-4o-transcribe"},
      {"mystery", {}, "mystery"},
      {"Local", {}, "Local"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.provider);
    settings::AppSettings s;
    s.selected_model = "parakeet-v3";
    s.dictation_stt_provider_id = r.provider;
    s.dictation_stt_models = r.dictation_models;
    // The meeting map holds a value for the same provider in each row, so reading the wrong map
    // would show up as "meeting-only".
    s.meeting_stt_models = {{r.provider, "meeting-only"}};
    EXPECT_EQ(dictation_stt_model(s), r.expected);
  }
}

// Before a dictation records: with the on-device engine and nothing to run it, what to get.
TEST(DictationModelMissing, SaysWhatToGetBeforeRecording) {
  // The display name differs from the id, which lets the expected messages prove that they quote
  // the name: id "a" must appear as "Model a".
  auto model = [](std::string id, bool downloaded, bool recommended = false) {
    managers::ModelInfo m;
    m.id = id;
    m.name = "Model " + id;
    m.filename = id + ".bin";
    m.is_downloaded = downloaded;
    m.is_recommended = recommended;
    return m;
  };
  const std::string other =
      ", or choose a cloud provider for dictation there. Nothing was recorded.";
  struct Row {
    const char* what;
    std::string provider, selected;
    std::vector<managers::ModelInfo> models;
    std::optional<std::string> said;
  };
  // The rows fix which model the message names. A chosen model that is in the catalogue but not
  // downloaded is named itself, even though b is ready to use. With no choice, a downloaded model
  // is offered as the example. With nothing downloaded and a choice the catalogue does not know,
  // the recommended r is named rather than a, which comes first.
  const std::vector<Row> rows = {
      {"chosen and downloaded", "local", "a", {model("a", true)}, std::nullopt},
      {"a cloud provider needs no model", "openai_stt", "", {model("a", false)}, std::nullopt},
      {"chosen but not downloaded",
       "local",
       "a",
       {model("a", false), model("b", true)},
       "The dictation model Model a is not downloaded. Download it under Settings, Models" + other},
      {"none chosen, one downloaded",
       "local",
       "",
       {model("a", false), model("b", true)},
       "No model is chosen for dictation. Choose one under Settings, Models (for example Model "
       "b)" +
           other},
      {"nothing downloaded: the recommended one",
       "local",
       "gone",
       {model("a", false), model("r", false, true)},
       "No speech model is downloaded for dictation. Download Model r under Settings, Models" +
           other},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    settings::AppSettings s;
    s.dictation_stt_provider_id = r.provider;
    s.selected_model = r.selected;
    managers::ModelManager catalogue(r.models);
    EXPECT_EQ(dictation_model_missing(s, &catalogue), r.said);
  }
  settings::AppSettings s;
  s.dictation_stt_provider_id = "local";
  // Without a catalogue there is nothing to judge by, so the check stays silent instead of
  // blocking the recording.
  EXPECT_EQ(dictation_model_missing(s, nullptr), std::nullopt);
}

TEST(DictationUpload, NameAndSamples) {
  using namespace std::chrono;
  // The name is built from the UTC time down to the millisecond, with each part padded to a fixed
  // width: 5 ms after midnight must give 000000.005, not 000000.5.
  const auto t = sys_days{2025y / 1 / 31} + 14h + 25min + 1s + 123ms;
  EXPECT_EQ(dictation_upload_file_name(t), "vellumio_dictation_20250131T142501.123Z.wav");
  EXPECT_EQ(dictation_upload_file_name(sys_days{2025y / 1 / 31} + 5ms),
            "vellumio_dictation_20250131T000000.005Z.wav");

  TempDir dir;
  // The samples cover clamping and rounding. Values are scaled by 32767 and cut toward zero, so
  // 0.5 becomes 16383.5 and then 16383, and 1e-5 becomes 0. Out-of-range input saturates at the
  // int16 limits, which is why -1.5 gives -32768 while -1.0 gives -32767.
  auto path = write_dictation_upload(dir.path(), "u.wav",
                                     {1.5f, -1.5f, 0.5f, -0.5f, 0.0f, 1.0f, -1.0f, 1e-5f});
  ASSERT_TRUE(path) << path.error().message();
  auto wav = wav::WavReader::open(*path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->spec(), (wav::WavSpec{1, 16000, 16, wav::SampleEncoding::kInt}));
  // Eight 16-bit samples take 16 bytes, which are then copied unchanged into int16_t values for
  // the comparison.
  std::vector<uint8_t> raw(16);
  ASSERT_EQ(wav->read_raw(raw).value_or(0), 16u);
  std::vector<int16_t> values(8);
  std::memcpy(values.data(), raw.data(), 16);
  EXPECT_EQ(values, (std::vector<int16_t>{32767, -32768, 16383, -16383, 0, 32767, -32767, 0}));
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What remains must be read and write for the
  // owner alone, since the file holds recorded speech.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The writer must create a new file and not open an existing one. A taken name gets a numeric
// suffix starting at 2, so with d.wav and d-2.wav occupied the upload lands in d-3.wav.
TEST(DictationUpload, TakenNamesAreNeverWrittenThrough) {
  TempDir dir;
  const fs::path outside = dir / "someone-elses.txt";
  vellumio::testing::write_file(outside, "keep");
  vellumio::testing::write_file(dir / "d.wav", "planted");
  // The second candidate is a link to a file elsewhere. Opening it for writing would overwrite the
  // target, so the link itself has to count as a taken name.
  fs::create_symlink(outside, dir / "d-2.wav");

  auto path = write_dictation_upload(dir.path(), "d.wav", {0.25f});
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dir / "d-3.wav");
  EXPECT_EQ(vellumio::testing::read_file(dir / "d.wav"), "planted");
  EXPECT_EQ(vellumio::testing::read_file(outside), "keep");

  // Suffixes help against taken names alone. A folder that does not exist ends in an error
  // carrying the prefix that the caller passes on.
  auto missing = write_dictation_upload(dir / "no-such-folder", "d.wav", {0.25f});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().message().starts_with("Failed to create temp WAV for cloud dictation: "))
      << missing.error().message();
}

// Settings whose "openai_stt" entry points at the stand-in; the other services are fakes that
// count their calls.
class DictationTranscribe : public ::testing::Test {
 protected:
  // Starts from the default settings and redirects one provider's base URL, so the provider code
  // runs unchanged against the local server. The language is a regional form on purpose: the
  // upload test expects it shortened.
  void SetUp() override {
    settings_ = settings::get_default_settings();
    for (auto& e : settings_.meeting_stt_providers) {
      if (e.id == "openai_stt") e.base_url = server_.url("/v1");
    }
    settings_.meeting_stt_api_keys = {{"openai_stt", "oa-key"}};
    settings_.dictation_stt_provider_id = "openai_stt";
    settings_.selected_language = "zh-Hans";
  }

  // The callbacks capture the fixture and read its members when called, so they must not outlive
  // the test. Local transcription is faked and counted, while cloud_provider counts the call and
  // then builds the provider through make_dictation_cloud_provider.
  DictationSttServices services() {
    DictationSttServices s;
    s.settings = [this] { return settings_; };
    s.transcribe_local = [this](std::vector<float> samples) -> Result<std::string> {
      local_samples_ = samples.size();
      ++local_calls_;
      return std::string("local text");
    };
    s.cloud_provider = [this](std::string_view id) {
      ++providers_built_;
      return make_dictation_cloud_provider(
          id, stt::CloudServices{[this] { return settings_; }, nullptr});
    };
    s.vocabulary = [] { return std::vector<std::string>{"Acme"}; };
    s.temp_dir = [this]() -> Result<fs::path> { return tmp_.path(); };
    s.clock = &clock_;
    return s;
  }

  // The default input is 8000 samples, half a second at 16 kHz. The error or text is returned
  // untouched so that each test can check it.
  Result<std::string> run(std::vector<float> samples = std::vector<float>(8000, 0.1f)) {
    return transcribe_dictation_samples(settings_, std::move(samples), services());
  }

  // Counts the entries left in the upload folder. Zero after a run means the WAV was removed or
  // was not written at all.
  size_t temp_files() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(tmp_.path()), {}));
  }

  // Uses EXPECT rather than ASSERT because a gtest ASSERT cannot be used in a function that
  // returns a value. A body that does not parse marks the test as failed and yields an empty list.
  std::vector<MultipartPart> upload_parts(const RecordedRequest& r) {
    auto parts = vellumio::testing::parse_multipart(
        r.body, vellumio::testing::multipart_boundary(r.header("content-type")));
    EXPECT_TRUE(parts);
    return parts.value_or(std::vector<MultipartPart>{});
  }

  HttpStandIn server_;
  TempDir tmp_;
  FakeClock clock_;
  settings::AppSettings settings_;
  std::atomic<int> local_calls_{0}, providers_built_{0};
  size_t local_samples_ = 0;
};

// The local path must neither build a provider nor write a file. The refused ids must fail before
// any upload starts, and that includes deepgram_live, although it has a default model in the
// resolution table.
TEST_F(DictationTranscribe, LocalAndRefusedProviders) {
  settings_.dictation_stt_provider_id = "local";
  EXPECT_EQ(run(std::vector<float>(123, 0.f)).value_or("?"), "local text");
  EXPECT_EQ(local_samples_, 123u);
  EXPECT_EQ(providers_built_, 0);
  EXPECT_EQ(temp_files(), 0u);

  for (std::string id : {"deepgram_live", "whisperx", "Local", ""}) {
    SCOPED_TRACE(id);
    settings_.dictation_stt_provider_id = id;
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Unknown cloud STT provider for dictation: " + id);
  }
  EXPECT_EQ(local_calls_, 1);  // never a fall-back to the local engine
  EXPECT_EQ(temp_files(), 0u);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(DictationTranscribe, CloudUploadJoinsSegmentsAndRemovesItsFile) {
  struct Row {
    const char* what;
    std::string reply;
    std::string expected;
  };
  // Segments win over the top-level text and are joined with single spaces, giving "a b c" and not
  // "ignored". An empty segment list is a valid silent result, so it yields an empty string and no
  // error.
  const std::vector<Row> rows = {
      {"three segments",
       R"({"text":"ignored","segments":[{"text":"a","start":0,"end":1},)"
       R"({"text":"b","start":1,"end":2},{"text":"c","start":2,"end":3}]})",
       "a b c"},
      {"no segments", R"({"segments":[]})", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Stays empty unless the handler finds a file, so the later comparison with 0600 proves both
    // that the WAV existed during the request and that its mode was right.
    std::optional<mode_t> mode_during_upload;
    // The handler borrows this row's reply and mode variable by reference, so each row installs
    // its own before run() sends a request.
    server_.set_handler([&](const RecordedRequest&) {
      for (const auto& e : fs::directory_iterator(tmp_.path())) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0) mode_during_upload = st.st_mode & 0777;
      }
      return ScriptedResponse::json(200, r.reply);
    });
    // The server's count grows across rows, so each row compares against its own starting value.
    // Exactly one more request means nothing was sent twice.
    const size_t before = server_.request_count();
    EXPECT_EQ(run().value_or("<error>"), r.expected);
    EXPECT_EQ(server_.request_count(), before + 1);
    EXPECT_EQ(mode_during_upload, mode_t{0600});
    EXPECT_EQ(temp_files(), 0u);
  }

  // The upload: 16 kHz mono PCM16 under the timestamped name, the dictation model, the
  // language of the setting as an engine takes it, the vocabulary as the glossary.
  const RecordedRequest req = server_.requests().back();
  EXPECT_EQ(req.path(), "/v1/audio/transcriptions");
  EXPECT_EQ(req.header("authorization"), "Bearer oa-key");
  std::map<std::string, std::string> fields;
  std::string file_name, wav;
  // The part with a file name is the audio; the others are plain form fields, collected by name.
  for (const auto& p : upload_parts(req)) {
    if (p.file_name) {
      file_name = *p.file_name;
      wav = p.data;
    } else {
      fields[p.name] = p.data;
    }
  }
  // This is the fixture clock's time, 1,700,000,000 seconds after the Unix epoch, written in UTC.
  EXPECT_EQ(file_name, "vellumio_dictation_20231114T221320.000Z.wav");
  EXPECT_EQ(fields["model"], "whisper-1");
  EXPECT_EQ(fields["language"], "zh");
  // The vocabulary callback supplies just "Acme"; the other two words are added on the way to the
  // prompt.
  EXPECT_EQ(fields["prompt"], "Glossary: Acme, Vellumeo, Vellumio.");
  // A 44-byte header is followed by two bytes for each of the 8000 samples, 16044 bytes in total.
  ASSERT_EQ(wav.size(), 44u + 2 * 8000);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  const auto format = vellumio::testing::wav_format_fields(wav);
  EXPECT_EQ(format.channels, 1);
  EXPECT_EQ(format.rate, 16000u);
  EXPECT_EQ(format.bits, 16);
}

// Both maps name a model for the same provider, so the dictation choice has to win. The reply has
// no segments, which also shows the top-level text being used when they are absent.
TEST_F(DictationTranscribe, DictationModelChoiceReachesTheUpload) {
  settings_.dictation_stt_models["openai_stt"] = "gpt-4o-transcribe";
  settings_.meeting_stt_models["openai_stt"] = "meeting-model";
  server_.set_fallback(ScriptedResponse::json(200, R"({"text":"hi"})"));
  EXPECT_EQ(run().value_or("<error>"), "hi");
  for (const auto& p : upload_parts(server_.requests().back())) {
    if (p.name == "model") EXPECT_EQ(p.data, "gpt-4o-transcribe");
  }
}

TEST_F(DictationTranscribe, FailedUploadIsReportedRemovedAndKeptInTheHistory) {
  server_.set_fallback(ScriptedResponse::json(500, R"({"error":"boom"})"));
  const std::vector<float> samples(1600, 0.2f);
  auto r = run(samples);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(
      "Cloud dictation transcription failed: OpenAI transcription failed with status 500"))
      << r.error().message();
  // The upload file must go on the failure path too, which is why the samples are saved to the
  // history from memory below.
  EXPECT_EQ(temp_files(), 0u);

  TempDir data;
  managers::HistoryManager history({[&]() -> Result<fs::path> { return data.path(); },
                                    [] { return settings::AppSettings{}; }, nullptr,
                                    [] { return int64_t{1'700'000'000}; }});
  save_failed_dictation_audio(history, samples, r.error().message());
  auto entries = history.get_history_entries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  // The entry stores the error in place of a transcript, in brackets, and leaves both
  // post-processing fields unset.
  EXPECT_EQ(entries->front().transcription_text,
            "[Transcription failed: " + r.error().message() + "]");
  EXPECT_FALSE(entries->front().post_processed_text);
  EXPECT_FALSE(entries->front().post_process_prompt);
  // The saved recording is again a 44-byte header plus 16-bit samples: 1600 of them make 3244
  // bytes.
  EXPECT_EQ(fs::file_size(data / "recordings" / entries->front().file_name), 44u + 2 * 1600);
}

TEST_F(DictationTranscribe, UploadThatCannotBeWrittenSendsNothing) {
  auto s = services();
  // Points at a folder that was not created, so writing the WAV fails and the run must stop before
  // contacting the server.
  s.temp_dir = [this]() -> Result<fs::path> { return tmp_ / "gone"; };
  auto r = transcribe_dictation_samples(settings_, std::vector<float>(10, 0.f), s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Failed to create temp WAV for cloud dictation: "));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST(FailedDictationAudio, ASaveThatFailsIsOnlyLogged) {
  TempDir data;
  // A regular file occupies the name of the recordings folder, so the history cannot store audio
  // there. The save returns nothing to its caller, which leaves the log as the place to see the
  // failure.
  vellumio::testing::write_file(data / "recordings", "a file where the folder should be");
  managers::HistoryManager history({[&]() -> Result<fs::path> { return data.path(); },
                                    [] { return settings::AppSettings{}; }, nullptr, nullptr});
  log::CaptureSink logs;
  save_failed_dictation_audio(history, {0.1f}, "boom");
  EXPECT_TRUE(
      logs.contains(log::Level::error, "Failed to save failed-transcription audio to history: "));
}

}  // namespace
}  // namespace vellumio::actions
