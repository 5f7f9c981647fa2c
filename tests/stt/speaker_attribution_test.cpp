// The attribution pipeline as the session transcription layer calls it: stem energy, ML
// diarization and voice enrollment, each skipped or absorbed when it cannot run.
#include "stt/speakers/speaker_attribution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "stt/attribution_fixture.h"
#include "stt/diarization_fakes.h"
#include "support/diarization_fixture.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/notes/person.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using testing::speakers_of;
using testing::text_line;
using vault::markdown::TranscriptSegment;
using vellumio::testing::TempDir;

// `seconds` of a 440 Hz-ish tone at `amplitude` (0 for silence), per entry, at 16 kHz.
std::vector<float> tones(const std::vector<std::pair<double, float>>& parts) {
  // The phase follows the length of the whole vector, not of the part, so the wave runs on without
  // a jump where parts meet. Silent parts still push zeros and keep later samples at their right
  // time.
  std::vector<float> x;
  for (auto [seconds, amplitude] : parts)
    for (size_t i = 0, n = size_t(seconds * 16000); i < n; ++i)
      x.push_back(amplitude * std::sin(0.17f * float(x.size())));
  return x;
}

// A diarization engine whose segmentation model fails on every call.
DiarizationEngine failing_engine() {
  // The embedder gives a valid answer, so a failed run can only stem from segmentation.
  return testing::fake_engine(
      [](std::span<const float>, std::span<const uint64_t>) -> ModelResult<ModelOutput> {
        return std::unexpected(ModelFailure{ModelStep::Inference, "model exploded"});
      },
      [](std::span<const float>, size_t, SpanTimes) -> ModelResult<std::vector<float>> {
        return std::vector<float>(256, 1.0f);
      });
}

// A diarization engine that hears no speech at all.
DiarizationEngine silent_engine() {
  return testing::fake_engine(
      [](std::span<const float>, std::span<const uint64_t> starts) -> ModelResult<ModelOutput> {
        ModelOutput o;
        // One window per start, each with 589 frames of 7 class scores.
        o.shape = {int64_t(starts.size()), 589, 7};
        o.values.assign(starts.size() * 589 * 7, 0.0f);
        // Frames are counted across all windows, and class 0, the first of each group of seven,
        // wins in every one. Frame 589, for example, is the first of the second window and sets
        // value 4123.
        for (size_t f = 0; f < starts.size() * 589; ++f) o.values[f * 7] = 1.0f;
        return o;
      },
      [](std::span<const float>, size_t, SpanTimes) -> ModelResult<std::vector<float>> {
        return std::vector<float>(256, 1.0f);
      });
}

// Googletest builds a new fixture object for each test, so every test gets its own directory and
// stems. The vault path is only named here, not created.
class Attribution : public ::testing::Test {
 protected:
  void SetUp() override {
    // Microphone loud for seconds 0-2 and 4, silent in second 3; the system a quieter tone.
    testing::write_float_wav(mic(), 16000, tones({{3, 0.3f}, {1, 0}, {1, 0.3f}}));
    testing::write_float_wav(sys(), 16000, tones({{3, 0.05f}, {1, 0}, {1, 0.05f}}));
    // This microphone is louder than its silent partner, yet too faint to count as speech, so the
    // pair shows that a level comparison alone is not enough.
    testing::write_float_wav(dir_ / "quiet-mic.wav", 16000, tones({{2, 0.001f}}));
    testing::write_float_wav(dir_ / "quiet-sys.wav", 16000, tones({{2, 0}}));
  }
  fs::path mic() const { return dir_ / "mic.wav"; }
  fs::path sys() const { return dir_ / "sys.wav"; }
  fs::path vault() const { return dir_ / "vault"; }

  TempDir dir_;
};

TEST_F(Attribution, AnEmptyTranscriptDoesNothing) {
  // An engine that fails on use, together with the empty log below, shows that the call returns
  // before any step starts.
  auto engine = failing_engine();
  std::vector<TranscriptSegment> t;
  log::CaptureSink sink;
  auto r =
      attribute_speakers(t, mic(), sys(), &engine, "Ada", vault(), ExpectedSpeakers::exactly(2));
  EXPECT_EQ(r, AttributionReport{});
  EXPECT_TRUE(sink.lines().empty());
}

TEST_F(Attribution, StemsAloneLabelTheUser) {
  struct Case {
    const char* name;
    std::optional<std::string> user;
    const char* speaker;
  };
  const Case cases[] = {{"with a user name", "Ada", "Ada"}, {"without one", {}, "You"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first line lies inside the stretch where the microphone is at 0.3 against 0.05 and must
    // take the user's name. The second lies wholly in the silent second, where no stem gives
    // evidence, so its label has to survive.
    std::vector<TranscriptSegment> t = {text_line("1", 900, 2100, "SPEAKER_1"),
                                        text_line("2", 3100, 3900, "Bob")};
    log::CaptureSink sink;
    auto r = attribute_speakers(t, mic(), sys(), nullptr, c.user, vault(), std::nullopt);
    EXPECT_TRUE(r.stem_applied);
    EXPECT_FALSE(r.ml_applied);
    EXPECT_EQ(speakers_of(t), (std::vector<std::string>{c.speaker, "Bob"}));
    EXPECT_TRUE(
        sink.contains(log::Level::info,
                      fmt::format("Stem attribution: mic={} (exists=true), sys={} (exists=true)",
                                  mic().string(), sys().string())));
    // The two segments match the two loud stretches, 0-3 s and 4-5 s, which the silent second
    // keeps apart.
    EXPECT_TRUE(
        sink.contains(log::Level::info, "Stem attribution applied (2 attribution segments)"));
    EXPECT_TRUE(
        sink.contains(log::Level::info, "ML diarization skipped: system_path or engine is None"));
    EXPECT_TRUE(sink.contains(
        log::Level::info, "Attribution complete: stem=true, ml=false (0 speakers), enrollment=0"));
  }
}

TEST_F(Attribution, LevelsThatCannotRunAreSkipped) {
  // Each block below works on its own copy and its own sink, so labels or log lines from one case
  // cannot satisfy the checks of another.
  const std::vector<TranscriptSegment> before = {text_line("1", 900, 2100, "SPEAKER_1")};
  {
    SCOPED_TRACE("no microphone stem, no engine");
    auto t = before;
    log::CaptureSink sink;
    auto r = attribute_speakers(t, std::nullopt, sys(), nullptr, "Ada", vault(), std::nullopt);
    EXPECT_EQ(t, before);
    EXPECT_EQ(r, AttributionReport{});
    EXPECT_TRUE(sink.contains(log::Level::info,
                              "Stem attribution skipped: mic_path=false, system_path=true"));
    EXPECT_TRUE(
        sink.contains(log::Level::info, "ML diarization skipped: system_path or engine is None"));
    EXPECT_TRUE(sink.contains(
        log::Level::info, "Attribution complete: stem=false, ml=false (0 speakers), enrollment=0"));
  }
  {
    SCOPED_TRACE("a microphone stem without a system stem");
    auto engine = failing_engine();
    auto t = before;
    log::CaptureSink sink;
    // A microphone path is enough to start the stem step, which then fails for lack of a system
    // stem and is absorbed as a warning. Diarization needs the system path as well as an engine,
    // so it is skipped rather than failed even though an engine is given.
    auto r = attribute_speakers(t, mic(), std::nullopt, &engine, "Ada", vault(), std::nullopt);
    EXPECT_EQ(t, before);
    EXPECT_FALSE(r.stem_applied);
    EXPECT_TRUE(sink.contains(log::Level::info, "sys=None (exists=false)"));
    EXPECT_TRUE(sink.contains(log::Level::warn, "Stem attribution failed: "));
    EXPECT_TRUE(sink.contains(log::Level::info, "ML diarization skipped"));
  }
  {
    SCOPED_TRACE("two silent stems");
    auto t = before;
    log::CaptureSink sink;
    auto r = attribute_speakers(t, dir_ / "quiet-mic.wav", dir_ / "quiet-sys.wav", nullptr, "Ada",
                                vault(), std::nullopt);
    EXPECT_EQ(t, before);
    // The flag says that the step ran without error, not that it changed a label: here it is true
    // with zero segments.
    EXPECT_TRUE(r.stem_applied);
    EXPECT_TRUE(
        sink.contains(log::Level::info, "Stem attribution applied (0 attribution segments)"));
  }
}

TEST_F(Attribution, AnMlFailureKeepsTheStemLabels) {
  auto engine = failing_engine();
  std::vector<TranscriptSegment> t = {text_line("1", 900, 2100, "SPEAKER_1")};
  log::CaptureSink sink;
  auto r =
      attribute_speakers(t, mic(), sys(), &engine, "Ada", vault(), ExpectedSpeakers::exactly(2));
  EXPECT_TRUE(r.stem_applied);
  EXPECT_FALSE(r.ml_applied);
  EXPECT_EQ(r.speakers_detected, 0u);
  EXPECT_TRUE(r.centroids.empty());
  // The stem step has already written its label when diarization fails, and the failure must not
  // roll it back.
  EXPECT_EQ(speakers_of(t), (std::vector<std::string>{"Ada"}));
  EXPECT_TRUE(sink.contains(log::Level::info,
                            fmt::format("ML diarization: running on {}", sys().string())));
  EXPECT_TRUE(sink.contains(log::Level::warn, "ML diarization failed: "));
  EXPECT_TRUE(sink.contains(
      log::Level::info, "Attribution complete: stem=true, ml=false (0 speakers), enrollment=0"));
  // Enrollment compares centroids with stored voices, so without centroids it is not even
  // mentioned in the log.
  EXPECT_EQ(sink.count("Voice enrollment"), 0u);
}

TEST_F(Attribution, NoCentroidsNoEnrollment) {
  auto engine = silent_engine();
  std::vector<TranscriptSegment> t = {text_line("1", 900, 2100, "SPEAKER_1")};
  log::CaptureSink sink;
  auto r = attribute_speakers(t, mic(), sys(), &engine, std::nullopt, vault(), std::nullopt);
  // Hearing nobody is a success with zero speakers, unlike the failing engine, which leaves this
  // flag false. The stem label stays in both cases.
  EXPECT_TRUE(r.ml_applied);
  EXPECT_EQ(r.speakers_detected, 0u);
  EXPECT_EQ(speakers_of(t), (std::vector<std::string>{"You"}));
  EXPECT_TRUE(sink.contains(log::Level::info, "ML diarization applied, 0 speakers detected"));
  EXPECT_EQ(sink.count("Voice enrollment"), 0u);
  EXPECT_EQ(sink.count("voice profiles"), 0u);
}

// A meeting recorded as two stems: the user's voice on the microphone stem, two remote voices
// on the system stem. The diarization models are the oracle fakes of the conversation.
class StemMeeting : public ::testing::Test {
 protected:
  // Speech synthesis runs once for the suite; the tests only read the shared results.
  static void SetUpTestSuite() {
    std::vector<float> user = vellumio::testing::synthesize_speech_16k(
        "Good morning everyone, thanks for joining the call.", "en+m1", {"-p", "50", "-s", "160"});
    // Near-silence at both ends is trimmed so that the user's times cover audible speech only.
    // `last` is a reverse iterator, and its base() points one past the last loud sample, so that
    // sample is kept.
    const auto first =
        std::find_if(user.begin(), user.end(), [](float x) { return std::fabs(x) > 0.02f; });
    const auto last =
        std::find_if(user.rbegin(), user.rend(), [](float x) { return std::fabs(x) > 0.02f; });
    user = std::vector<float>(first, last.base());

    // The remote conversation starts a second after the user has finished.
    const auto c = vellumio::testing::make_two_voice_conversation(7, 10);
    // 4800 samples are 300 ms of silence at 16 kHz, followed by the user's speech and a pause of
    // 16000 samples, or one second. The length must be taken after trimming, or the remote turns
    // would shift.
    const size_t lead = 4800 + user.size() + 16000;
    meeting_ = new vellumio::testing::Conversation;
    meeting_->samples.assign(lead, 0.0f);
    meeting_->samples.insert(meeting_->samples.end(), c.samples.begin(), c.samples.end());
    // Sixteen samples make a millisecond, and the remainder is dropped: a lead of 52805 samples
    // gives 3300 ms. The sample positions below keep the exact lead, so the two kinds of truth may
    // differ by less than a millisecond.
    const uint64_t lead_ms = lead / 16;
    for (size_t i = 0; i < c.truth.size(); ++i) {
      // Both truth lists grow in step, so index i means the same turn in milliseconds and in
      // samples.
      meeting_->truth.push_back(
          {c.truth[i].speaker, c.truth[i].start_ms + lead_ms, c.truth[i].end_ms + lead_ms});
      meeting_->truth_samples.emplace_back(c.truth_samples[i].first + lead,
                                           c.truth_samples[i].second + lead);
    }
    // The stem is as long as the system stem and zero outside the user's speech, so the two share
    // one time axis and never sound at once.
    mic_ = new std::vector<float>(meeting_->samples.size(), 0.0f);
    std::copy(user.begin(), user.end(), mic_->begin() + 4800);
    user_ms_ = {300, 300 + user.size() / 16};
  }
  static void TearDownTestSuite() {
    delete meeting_;
    delete mic_;
  }

  void SetUp() override {
    testing::write_float_wav(dir_ / "mic.wav", 16000, *mic_);
    testing::write_float_wav(dir_ / "system.wav", 16000, meeting_->samples);
  }

  // The transcript as batch transcription of each stem gives it.
  static std::vector<TranscriptSegment> transcript() {
    // Channel 0 holds the user's line and channel 1 the remote ones. Each remote id carries its
    // index in `truth`, which labels_by_voice reads back. All remote lines start with the same
    // label, so any split between the voices has to come from diarization.
    std::vector<TranscriptSegment> t = {
        text_line("m0", int64_t(user_ms_.first), int64_t(user_ms_.second), "You", 0)};
    for (size_t i = 0; i < meeting_->truth.size(); ++i) {
      const auto& turn = meeting_->truth[i];
      t.push_back(text_line("s" + std::to_string(i), int64_t(turn.start_ms), int64_t(turn.end_ms),
                            "SPEAKER_1", 1));
    }
    return t;
  }

  AttributionReport attribute(std::vector<TranscriptSegment>& t) {
    // Every call builds a new engine but uses the same vault directory, so a person page written
    // between two calls is seen by the second.
    auto engine = testing::fake_engine(testing::oracle_segmentation(*meeting_),
                                       testing::oracle_embedder(*meeting_));
    return attribute_speakers(t, dir_ / "mic.wav", dir_ / "system.wav", &engine, "Ada",
                              dir_ / "vault", ExpectedSpeakers::exactly(2));
  }

  // Voice ("A" or "B") -> the labels its lines ended with.
  static std::map<std::string, std::set<std::string>> labels_by_voice(
      const std::vector<TranscriptSegment>& t) {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& s : t) {
      // The user's line must be left out: its id "m0" would parse as 0 and be counted for the
      // first remote turn.
      if (s.channel != 1) continue;
      const size_t i = std::stoul(s.id.substr(1));
      // A line without a speaker is recorded as "-", so it shows up as an extra label instead of
      // disappearing from the result.
      out[meeting_->truth[i].speaker].insert(s.speaker.value_or("-"));
    }
    return out;
  }

  static inline vellumio::testing::Conversation* meeting_ = nullptr;
  static inline std::vector<float>* mic_ = nullptr;
  static inline std::pair<uint64_t, uint64_t> user_ms_;
  TempDir dir_;
};

TEST_F(StemMeeting, EachRemoteVoiceGetsOneLabelAndTheUserTheirName) {
  auto t = transcript();
  const auto r = attribute(t);
  EXPECT_TRUE(r.stem_applied);
  ASSERT_TRUE(r.ml_applied);
  EXPECT_EQ(r.speakers_detected, 2u);
  EXPECT_EQ(r.centroids.size(), 2u);
  // No person page exists in this vault, so nothing can match and the remote voices keep generic
  // labels.
  EXPECT_TRUE(r.enrollment.empty());

  const auto by_voice = labels_by_voice(t);
  ASSERT_EQ(by_voice.size(), 2u);
  // One label per voice rules out a voice split in two, and the inequality below rules out two
  // voices merged into one. These size checks also guard the dereferences of begin().
  ASSERT_EQ(by_voice.at("A").size(), 1u);
  ASSERT_EQ(by_voice.at("B").size(), 1u);
  const std::string a = *by_voice.at("A").begin();
  const std::string b = *by_voice.at("B").begin();
  EXPECT_NE(a, b);
  EXPECT_TRUE(vault::markdown::is_generic_speaker_label(a)) << a;
  EXPECT_TRUE(vault::markdown::is_generic_speaker_label(b)) << b;
  // The centroids are keyed by the same labels that the lines end up with, which lets a caller go
  // from a line to its voice.
  EXPECT_TRUE(r.centroids.contains(a) && r.centroids.contains(b));
  EXPECT_EQ(t.front().speaker, "Ada");
}

TEST_F(StemMeeting, AnEnrolledVoiceNamesItsLines) {
  auto first = transcript();
  const auto r = attribute(first);
  ASSERT_TRUE(r.ml_applied);
  // Which generic label voice A receives is not fixed here, so it is looked up from the first run
  // instead of being written out.
  const std::string a = *labels_by_voice(first).at("A").begin();

  // A person page holding the centroid of voice A.
  auto fm =
      vault::new_person_frontmatter("ann-archer", "Ann Archer", {}, "2026-01-01T00:00:00+00:00");
  // The stored profile is the centroid the pipeline itself produced, so the second run over the
  // same stems and fakes should meet a near-identical voice.
  fm.voice = vault::VoiceProfile::from_embedding(r.centroids.at(a), "s1", 0.9,
                                                 "2026-01-01T00:00:00+00:00");
  fs::create_directories(dir_ / "vault" / "people");
  ASSERT_TRUE(vault::write_person_page(dir_ / "vault" / "people" / "ann-archer.md", fm, ""));

  // A fresh transcript is needed because the first one already carries the labels of the first
  // run.
  auto t = transcript();
  const auto named = attribute(t);
  // Only voice A has a page, so exactly one match is expected; voice B must stay generic and must
  // not borrow the name.
  EXPECT_EQ(named.enrollment_matched, 1u);
  ASSERT_EQ(named.enrollment.size(), 1u);
  EXPECT_EQ(named.enrollment.begin()->second.name, "Ann Archer");
  EXPECT_EQ(named.enrollment.begin()->second.slug, "ann-archer");
  EXPECT_EQ(named.enrollment.begin()->second.confidence, vault::markdown::SpeakerConfidence::High);
  const auto by_voice = labels_by_voice(t);
  // Comparing whole sets demands that every line of voice A carries the enrolled name, with no
  // leftover generic label.
  EXPECT_EQ(by_voice.at("A"), (std::set<std::string>{"Ann Archer"}));
  ASSERT_EQ(by_voice.at("B").size(), 1u);
  EXPECT_TRUE(vault::markdown::is_generic_speaker_label(*by_voice.at("B").begin()));
  EXPECT_EQ(t.front().speaker, "Ada");
}

}  // namespace
}  // namespace vellumio::stt
