// The local batch provider: the override rule, which reader takes a file, the provider's
// segments and metadata, its errors, and one real run over a 45 s recording with the tiny
// Whisper model while a dictation shares the engine.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <mutex>

#include "managers/transcribe_fixture.h"
#include "managers/transcription/transcription_batch.h"
#include "stt/local.h"
#include "support/speech.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using managers::TimedSegment;
using vault::markdown::WordTiming;

// The rate to which the provider brings audio, so sample counts in these tests are seconds times
// 16,000.
constexpr size_t kRate = 16000;
// Start of the general decoder's error message. The WAV reader's errors do not begin this way,
// which lets a test tell from a failure which reader was used.
const std::string kDecoderFailure = "Failed to decode audio file '";

std::vector<float> silence(double seconds) {
  return std::vector<float>(static_cast<size_t>(seconds * kRate), 0.0f);
}

// Sets only the path and the override. Whatever else a test needs, such as the capture mode or the
// progress callback, it adds to the returned request.
TranscriptionRequest request_for(fs::path path, std::optional<SttOverride> override_ = {}) {
  TranscriptionRequest r;
  r.audio_path = std::move(path);
  r.stt_override = std::move(override_);
  return r;
}

// An override counts only when its provider is exactly "local_batch", with case respected, and its
// model is not empty. Otherwise the result is nullopt and the model from the settings applies.
TEST(LocalBatchRules, ModelOverride) {
  struct Case {
    std::optional<SttOverride> override_;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {SttOverride{"local_batch", "tiny2"}, "tiny2"},
      {SttOverride{"local_batch", ""}, std::nullopt},
      {SttOverride{"deepgram", "tiny2"}, std::nullopt},
      {SttOverride{"Local_batch", "tiny2"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_model_override(request_for("a.wav", c.override_)), c.model);
  }
}

// Only the last extension decides, in any case of letters. ".wav" is a bare name with no
// extension, so it is not a WAV path, and the invalid byte in one name must simply fail to match
// instead of raising an error.
TEST(LocalBatchRules, WhichReaderTakesTheFile) {
  const std::pair<const char*, bool> cases[] = {
      {"meeting.WAV", true},      {"meeting.wav", true},      {"/x/y.z/meeting.Wav", true},
      {"meeting.wave", false},    {"meeting", false},         {".wav", false},
      {"meeting.wav.mp3", false}, {"meeting.\xFFwav", false}, {"meeting.", false},
  };
  for (const auto& [path, wav] : cases) EXPECT_EQ(is_wav_path(path), wav) << path;
}

// As with live chunks, an absent list gives no prompt, while an empty one still gives the glossary
// frame.
TEST(LocalBatchRules, PromptFromBiasTerms) {
  TranscriptionRequest r;
  EXPECT_EQ(local_batch_prompt(r), std::nullopt);
  r.bias_terms = std::vector<std::string>{};
  EXPECT_EQ(local_batch_prompt(r), "Glossary: .");
  r.bias_terms = std::vector<std::string>{"Acme", "Zed"};
  EXPECT_EQ(local_batch_prompt(r), "Glossary: Acme, Zed.");
}

// Four inputs give three segments, since the one without text is left out. The odd end times check
// that the conversion from float seconds to whole milliseconds has a defined result for NaN and
// for values too large to hold.
TEST(LocalBatchRules, SegmentsFromTimedSegments) {
  const std::vector<TimedSegment> timed = {
      {"first", {{"first", 1235, 2000}}, 1.2346f, 2.0f},
      {"", {}, 2.0f, 3.0f},  // never a provider segment
      {"second", {}, 3.0f, std::numeric_limits<float>::quiet_NaN()},
      {"huge", {}, 4.0f, 1e30f},
  };
  // A recording of one source has a known channel: 0 for the microphone, 1 for system audio. Dual
  // and imported audio mix voices, so the channel is left unset instead of guessed.
  const std::pair<db::CaptureMode, std::optional<uint32_t>> modes[] = {
      {db::CaptureMode::kMicrophone, 0u},
      {db::CaptureMode::kSystemAudio, 1u},
      {db::CaptureMode::kDual, std::nullopt},
      {db::CaptureMode::kImportedAudio, std::nullopt},
  };
  for (const auto& [mode, channel] : modes) {
    SCOPED_TRACE(int(mode));
    auto segs = stt_segments_from_timed(timed, mode);
    ASSERT_EQ(segs.size(), 3u);
    for (const auto& s : segs) {
      EXPECT_EQ(s.channel, channel);
      EXPECT_TRUE(s.is_final);
      EXPECT_FALSE(s.speaker);
      EXPECT_FALSE(s.confidence);
    }
    EXPECT_EQ(segs[0].text, "first");
    // 1.2346 s is 1,234.6 ms and rounds to 1,235. Truncation would give 1,234 and put the segment
    // before its own first word.
    EXPECT_EQ(segs[0].start_ms, 1235);
    EXPECT_EQ(segs[0].end_ms, 2000);
    EXPECT_EQ(segs[0].words, (std::vector<WordTiming>{{"first", 1235, 2000}}));
    EXPECT_EQ(segs[1].end_ms, 0);  // NaN
    EXPECT_FALSE(segs[1].words);   // no words: absent, not empty
    // 1e30 s does not fit, so the value stops at the largest int64_t. A bare cast of such a float
    // would be undefined behaviour.
    EXPECT_EQ(segs[2].end_ms, std::numeric_limits<int64_t>::max());
  }
}

TEST(LocalBatchRules, MetadataHasExactlyItsFiveKeys) {
  const auto m = local_batch_metadata("tiny", 2.5, 3);
  // Whole objects are compared, so an extra key fails the test just as an absent one does.
  EXPECT_EQ(m, nlohmann::json::parse(R"({"provider":"local_batch","selected_model":"tiny",
      "normalized_sample_rate":16000,"normalized_duration_seconds":2.5,"segment_count":3})"));
  // JSON has no infinity. The library would keep it as a number in memory and write null only on
  // output, so null here means that the function itself replaced it.
  EXPECT_TRUE(local_batch_metadata("tiny", std::numeric_limits<double>::infinity(),
                                   0)["normalized_duration_seconds"]
                  .is_null());
}

class LocalBatchTest : public managers::test_support::TranscribeFixture {
 protected:
  // The catalogue takes its model list when it is built, so adding tiny2 means building a new one.
  // The model file is written first, so that update_download_status finds it.
  LocalBatchTest() {
    // A second meeting-capable model, so that the override can be seen choosing it.
    vellumio::testing::write_tiny_whisper_model(models_.path() / "tiny2.bin", 2);
    auto models = catalogue_->get_available_models();
    // A copy of tiny's entry with only the id and file name changed, so the two models differ in
    // nothing else that could affect the choice.
    managers::ModelInfo tiny2 = *catalogue_->get_model_info("tiny");
    tiny2.id = "tiny2";
    tiny2.filename = "tiny2.bin";
    models.push_back(tiny2);
    catalogue_ = std::make_shared<managers::ModelManager>(std::move(models), models_.path());
    catalogue_->update_download_status();
    change([](settings::AppSettings& s) { s.meeting_transcription_model = "tiny"; });
  }

  // Built on first use, so a test can change the fixture beforehand. manager() is called first to
  // make sure that manager_ exists. The shared_ptr has a deleter that does nothing, because the
  // fixture keeps ownership and a real delete would free the manager twice.
  LocalBatchProvider& provider() {
    if (!provider_) {
      manager();
      provider_ = std::make_unique<LocalBatchProvider>(
          std::shared_ptr<managers::TranscriptionManager>(manager_.get(), [](auto*) {}));
    }
    return *provider_;
  }

  fs::path wav(const std::string& name, const std::vector<float>& samples) {
    const fs::path p = data_.path() / name;
    EXPECT_TRUE(wav::save_wav_file(p, samples));
    return p;
  }

  // Declared in the derived class, so it is destroyed before the fixture's manager, to which it
  // holds a pointer that does not own.
  std::unique_ptr<LocalBatchProvider> provider_;
};

// One provider serves all the cases, so the model has to change from tiny2 back to tiny between
// calls. The metadata shows what was reported and current_model_id what was really loaded.
TEST_F(LocalBatchTest, OverrideChoosesTheModelOnlyForThisProviderWithAModel) {
  const fs::path file = wav("meeting.wav", silence(2));
  const std::pair<std::optional<SttOverride>, std::string> cases[] = {
      {SttOverride{"local_batch", "tiny2"}, "tiny2"},
      {SttOverride{"deepgram", "tiny2"}, "tiny"},
      {SttOverride{"local_batch", ""}, "tiny"},
      {std::nullopt, "tiny"},
  };
  for (const auto& [override_, model] : cases) {
    SCOPED_TRACE(model);
    const auto request = request_for(file, override_);
    EXPECT_TRUE(provider().is_available(request));
    auto t = provider().transcribe(request);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ((*t->provider_metadata)["selected_model"], model);
    EXPECT_EQ(manager().current_model_id(), model);
  }
  // Nothing downloaded: unavailable with or without an override, and the reason on a call.
  fs::remove(models_.path() / "tiny.bin");
  fs::remove(models_.path() / "tiny2.bin");
  fs::remove(models_.path() / "ggml-small.bin");
  // Deleting the files is not enough by itself: the catalogue has to look at the disk again before
  // it counts the models as gone.
  catalogue_->update_download_status();
  // The named model is gone as well, so an override must not make the provider look available.
  for (const auto& override_ :
       {std::optional<SttOverride>{}, std::optional(SttOverride{"local_batch", "tiny2"})}) {
    EXPECT_FALSE(provider().is_available(request_for(file, override_)));
    auto t = provider().transcribe(request_for(file, override_));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), kNoMeetingModel);
  }
}

// Silence is a success with an empty result. The engine is never run, yet the metadata still names
// the model and gives the full 2.0 s of the file.
TEST_F(LocalBatchTest, SilentFileGivesNoSegments) {
  log::CaptureSink logs;
  auto t = provider().transcribe(request_for(wav("meeting.WAV", silence(2))));
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->provider, "local_batch");
  EXPECT_TRUE(t->segments.empty());
  EXPECT_EQ(*t->provider_metadata, local_batch_metadata("tiny", 2.0, 0));
  EXPECT_EQ(runs_.load(), 0);
  EXPECT_TRUE(
      logs.contains(log::Level::info, "Local batch transcription: 0 segments from 2.0s audio"));
}

TEST_F(LocalBatchTest, FilesGoToTheirReaders) {
  // A valid WAV under any name is read; which reader took it shows on a damaged file.
  const auto samples = silence(1);
  for (const char* name : {"meeting.WAV", "meeting.wave", "meeting", ".wav"}) {
    SCOPED_TRACE(name);
    auto t = provider().transcribe(request_for(wav(name, samples)));
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_DOUBLE_EQ((*t->provider_metadata)["normalized_duration_seconds"].get<double>(), 1.0);
  }
  // The flag says whether the general decoder is expected. Only "bad.WAV" has a WAV extension.
  // ".wav" has none and goes to the decoder.
  const std::pair<const char*, bool> damaged[] = {
      {"bad.WAV", false}, {"bad.wave", true}, {"bad", true}, {".wav", true}};
  for (const auto& [name, decoder] : damaged) {
    SCOPED_TRACE(name);
    // A folder of its own keeps the damaged ".wav" from overwriting the valid file of the same
    // name above.
    const fs::path p = data_.path() / "damaged" / name;
    fs::create_directories(p.parent_path());
    vellumio::testing::write_file(p, "this is not audio at all");
    auto t = provider().transcribe(request_for(p));
    ASSERT_FALSE(t);
    // Comparing with the flag tests both directions: the decoder's message must appear when
    // expected and must not appear for the WAV reader.
    EXPECT_EQ(t.error().message().starts_with(kDecoderFailure + p.string() + "': "), decoder)
        << t.error().message();
  }
}

TEST_F(LocalBatchTest, AnEngineFailureFailsTheCall) {
  // Makes each engine run return a failure code. The audio below has a steady level of 0.2, since
  // silence would return early without reaching the engine.
  run_ = [] { return 8; };
  auto t = provider().transcribe(request_for(wav("loud.wav", std::vector<float>(kRate, 0.2f))));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(),
            "Local batch transcription failed: Whisper transcription failed: inference error: "
            "Failed to run the decoder.");
}

// Every path with real decoding: trim, two chunks, word timings on the file's timeline,
// tightening, progress, metadata; a dictation meanwhile shares the one engine.
TEST_F(LocalBatchTest, FortyFiveSecondRecordingEndToEnd) {
  // The other tests script the engine's result. This one needs real decoding for its texts and
  // word timings.
  real_runs_ = true;
  std::vector<float> b = silence(3);
  const auto first = vellumio::testing::synthesize_speech_16k(
      "Good morning everyone. Let us review the budget for the third quarter, then the hiring "
      "plan for the support team, and finally the launch schedule for the new product line. "
      "Marketing wants two more weeks before the announcement goes out to customers. Sales "
      "reported a strong month in the north region and a slow one in the south, and asked for "
      "help with the new pricing sheet before the trade fair in the spring.");
  const auto second = vellumio::testing::synthesize_speech_16k(
      "After the pause we agreed to meet again on Thursday with the final numbers and a "
      "decision on the venue. Everyone should send their slides by Wednesday evening so that "
      "the deck can be put together in time.",
      "en+f3");
  // `until` is a time on the whole recording, not a length. Speech running past it is cut and
  // shorter speech is padded with zeros, so each part starts at a known second however long the
  // synthesised voice turns out.
  auto put = [&](const std::vector<float>& s, double until) {
    const size_t limit = static_cast<size_t>(until * kRate);
    for (size_t i = 0; i < s.size() && b.size() < limit; ++i) b.push_back(s[i]);
    while (b.size() < limit) b.push_back(0.0f);
  };
  put(first, 28.0);   // speech from 3 s, pause from where it ends (at the latest 28 s)
  put({}, 30.0);      // 2 s pause
  put(second, 42.0);  // more speech
  put({}, 45.0);      // silence
  ASSERT_EQ(b.size(), 45 * kRate);
  // Speech runs to the cuts at 28 s and 42 s, so the padded span is about 2.75 s to 42.25 s.
  const auto span = managers::trim_to_speech_span(b);
  // Computed here with the same function, because the expected log line and the last progress
  // value depend on where the speech really ends.
  ASSERT_TRUE(span && !span->whole);
  // 44,000 samples are 2.75 s: speech starts at 3 s, less a quarter second of padding. The
  // tolerance of 1,600 samples is 0.1 s.
  EXPECT_NEAR(static_cast<double>(span->start), 44'000.0, 1'600.0);
  const double span_seconds = static_cast<double>(span->end - span->start) / kRate;
  // The check for two chunks below relies on more than Whisper's 30 s window, about 39.5 s here,
  // so the test stops at once if the span came out shorter.
  ASSERT_GT(span_seconds, 30.0);

  auto request = request_for(wav("meeting.wav", b));
  request.capture_mode = db::CaptureMode::kMicrophone;
  std::mutex m;
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  std::future<Result<std::string>> dictation;
  // The callback may run on another thread, so the list is guarded. Its first call starts the
  // dictation, which puts it in the middle of the batch run, and valid() keeps later calls from
  // starting another.
  request.progress = std::make_shared<const ProgressFn>([&](uint32_t p, uint32_t t) {
    std::lock_guard l(m);
    calls.push_back({p, t});
    if (!dictation.valid()) {
      // Runs on its own thread and is not waited for here. Waiting inside the callback would hold
      // up the batch run that has to make room for it.
      dictation = std::async(std::launch::async, [&] {
        return manager().transcribe(vellumio::testing::synthesize_speech_16k("Quick note."));
      });
    }
  });

  log::CaptureSink logs;
  auto t = provider().transcribe(request);
  ASSERT_TRUE(t) << t.error().message();
  // get() on a future that was never set is undefined, so the test first makes sure that progress
  // was reported at least once.
  ASSERT_TRUE(dictation.valid());
  auto d = dictation.get();
  ASSERT_TRUE(d) << d.error().message();
  // One build for both jobs: the dictation used the engine already loaded instead of making a
  // second one.
  EXPECT_EQ(builds_.load(), 1);

  EXPECT_TRUE(
      logs.contains(log::Level::info, "Trimming batch audio to its speech span: 45.0s -> "));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            fmt::format("Batch audio is {:.1f}s (Whisper — isolating decoder "
                                        "state per chunk)",
                                        span_seconds)));
  EXPECT_TRUE(logs.contains(log::Level::info, "Split long batch audio into 2 chunks"));
  EXPECT_EQ(logs.count("Transcription produced "), 2u);

  ASSERT_FALSE(t->segments.empty());
  int64_t previous_start = 0;
  size_t words = 0;
  for (const auto& s : t->segments) {
    EXPECT_FALSE(s.text.empty());
    EXPECT_EQ(s.channel, 0u);
    EXPECT_GE(s.start_ms, 2750);  // nothing before the trimmed head
    // Start times may not go back, not even across the chunk boundary, where a chunk's own times
    // have to be moved by its offset.
    EXPECT_GE(s.start_ms, previous_start);
    EXPECT_GE(s.end_ms, s.start_ms);
    EXPECT_LE(s.end_ms, 45'000);
    previous_start = s.start_ms;
    // A segment without words has no list at all, so an empty one stands in for the loop. The
    // total is checked afterwards, or the timing checks could pass without having looked at a
    // single word.
    for (const auto& w : s.words.value_or(std::vector<WordTiming>{})) {
      ++words;
      EXPECT_GE(w.start_ms, 2750u);
      EXPECT_LE(w.end_ms, 45'000u);
      EXPECT_LE(w.start_ms, w.end_ms);
    }
  }
  EXPECT_GT(words, 0u);
  const auto& meta = *t->provider_metadata;
  EXPECT_EQ(meta.size(), 5u);
  EXPECT_EQ(meta["provider"], "local_batch");
  EXPECT_EQ(meta["selected_model"], "tiny");
  EXPECT_EQ(meta["normalized_sample_rate"], 16000);
  // The length of the whole file and not of the trimmed span, which is about 39.5 s.
  EXPECT_DOUBLE_EQ(meta["normalized_duration_seconds"].get<double>(), 45.0);
  EXPECT_EQ(meta["segment_count"], t->segments.size());

  // Progress on the file's timeline: the cut head first, whole seconds of 45, never backwards.
  ASSERT_EQ(calls.size(), 4u);
  // The trimmed head counts as done from the start: about 2.75 s rounds to 3 of 45.
  EXPECT_EQ(calls.front(), (std::pair<uint32_t, uint32_t>{3, 45}));
  for (size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GE(calls[i].first, calls[i - 1].first);
    EXPECT_EQ(calls[i].second, 45u);
  }
  // The span's end moved by the head (about 2.75 s → 3); the cut tail never counts.
  EXPECT_EQ(calls.back().first, 3u + managers::round_to_u32(span_seconds));
}

}  // namespace
}  // namespace vellumio::stt
