// The transcript of a captured media file: decoding, the temporary WAV handed to the router,
// the segments kept, and the timestamped paragraphs of the note.
#include "capture/media.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stt/provider.h"
#include "stt/router.h"
#include "support/temp_dir.h"
#include "util/wav.h"

namespace vellumio::capture {
namespace {

namespace fs = std::filesystem;

// What the provider saw during the call. It has to be noted at that moment, because the temporary
// WAV is gone by the time the test can look.
struct Seen {
  std::mutex m;
  stt::TranscriptionRequest request;
  bool wav_existed = false;
  wav::WavSpec wav_spec;
  size_t wav_samples = 0;
};

// The local provider of the router: looks at the file it is handed and answers as scripted.
class ScriptedProvider : public stt::SttProvider {
 public:
  ScriptedProvider(std::shared_ptr<Seen> seen, Result<stt::SttTranscript> answer)
      : seen_(std::move(seen)), answer_(std::move(answer)) {}
  std::string id() const override { return "local_batch"; }
  bool is_available(const stt::TranscriptionRequest&) const override { return true; }
  // The method is const, yet it can record through seen_, since the pointer is const and the
  // object behind it is not.
  Result<stt::SttTranscript> transcribe(const stt::TranscriptionRequest& r) const override {
    std::lock_guard l(seen_->m);
    seen_->request = r;
    seen_->wav_existed = fs::exists(r.audio_path);
    // An unreadable file leaves the default spec and a count of zero, so the problem shows up in
    // the test's own expectations.
    if (auto wav = wav::read_wav_f32(r.audio_path)) {
      seen_->wav_spec = wav->spec;
      seen_->wav_samples = wav->samples.size();
    }
    return answer_;
  }

 private:
  std::shared_ptr<Seen> seen_;
  Result<stt::SttTranscript> answer_;
};

// Gives each segment a fixed length of 500 ms; a negative start is passed on as it is, to try the
// clamping.
stt::SttSegment segment(std::string text, int64_t start) {
  stt::SttSegment s;
  s.text = std::move(text);
  s.start_ms = start;
  s.end_ms = start + 500;
  return s;
}

// Writes mono 16-bit audio at 16 kHz, so 16000 samples last one second. The function returns void
// because ASSERT macros need that, and a failed one leaves this helper but not the calling test.
void write_silent_wav(const fs::path& path, size_t samples) {
  auto w = wav::WavWriter::create(path);
  ASSERT_TRUE(w) << w.error().message();
  ASSERT_TRUE(w->begin({1, 16000, 16, wav::SampleEncoding::kInt}, wav::WavHeader::kPlain));
  for (size_t i = 0; i < samples; ++i) ASSERT_TRUE(w->write_i16(0));
  ASSERT_TRUE(w->finish());
}

class CaptureTranscriptionTest : public ::testing::Test {
 protected:
  CaptureTranscriptionTest() {
    // The system's temporary folder, pointed at one of our own so that a leftover shows.
    const char* old = std::getenv("TMPDIR");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    if (old) old_tmpdir_ = old;
    fs::create_directories(tmp_ / "t");
    setenv("TMPDIR", (tmp_ / "t").c_str(), 1);
    // The input lies beside the folder "t" and not in it, so it never counts as a leftover.
    write_silent_wav(tmp_ / "one-second.wav", 16000);
  }
  // TMPDIR belongs to the whole process. A variable that was not set before is removed again and
  // not left as an empty string.
  ~CaptureTranscriptionTest() override {
    if (old_tmpdir_)
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp_ / "t")) out.push_back(e.path());
    return out;
  }
  // Builds a new router and provider per call, but they share the fixture's seen, so a second run
  // overwrites what the first one recorded.
  Result<CaptureTranscription> run(Result<stt::SttTranscript> answer,
                                   std::optional<std::string> provider = std::nullopt) {
    stt::SttRouter router(std::make_shared<ScriptedProvider>(seen, std::move(answer)), {});
    return transcribe_capture_audio(tmp_ / "one-second.wav", "abc-123", provider, std::string("de"),
                                    router);
  }

  vellumio::testing::TempDir tmp_;
  std::optional<std::string> old_tmpdir_;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

TEST_F(CaptureTranscriptionTest, RoutesOneFloatWavAndKeepsTheSpokenSegments) {
  stt::SttTranscript t;
  t.provider = "local_batch";
  t.segments = {segment("  hello there ", 1200), segment("   ", 1500), segment("", 1600),
                segment("before the start", -40), segment("\tend\n", 900)};
  auto out = run(t, std::string("vellumio_cloud"));
  ASSERT_TRUE(out) << out.error().message();
  // 16000 samples at 16000 per second.
  EXPECT_EQ(out->duration_secs, 1.0);
  // Texts are trimmed, blank ones dropped, and the start of -40 is raised to 0. The order stays as
  // the provider gave it: 900 still follows 1200.
  EXPECT_EQ(out->segments, (std::vector<CaptureSegment>{
                               {"hello there", 1200}, {"before the start", 0}, {"end", 900}}));

  std::lock_guard l(seen->m);
  const stt::TranscriptionRequest& r = seen->request;
  EXPECT_TRUE(seen->wav_existed);
  // The input was 16-bit integer audio; the provider gets 32-bit float at the same rate and with
  // the same number of samples.
  EXPECT_EQ(seen->wav_spec, (wav::WavSpec{1, 16000, 32, wav::SampleEncoding::kFloat}));
  EXPECT_EQ(seen->wav_samples, 16000u);
  EXPECT_EQ(r.audio_path.parent_path(), tmp_ / "t");
  const std::string name = r.audio_path.filename().string();
  EXPECT_TRUE(name.starts_with("vellumio-capture-stt-") && name.ends_with(".wav")) << name;
  // Exactly 36 characters stand between the fixed prefix and the extension.
  EXPECT_EQ(name.size(), std::string("vellumio-capture-stt-.wav").size() + 36) << name;
  EXPECT_EQ(r.session_id, "capture:abc-123");
  EXPECT_EQ(r.session_kind, db::SessionKind::kRecordedImport);
  EXPECT_EQ(r.provider_policy, db::ProviderPolicy::kManual);
  EXPECT_EQ(r.preferred_provider, std::optional<std::string>("vellumio_cloud"));
  EXPECT_EQ(r.language, std::optional<std::string>("de"));
  EXPECT_EQ(r.duration_seconds, std::optional<double>(1.0));
  EXPECT_FALSE(r.bias_terms);
  EXPECT_FALSE(r.stt_override);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CaptureTranscriptionTest, NoTemporaryFileOutlivesAFailure) {
  auto failed = run(fail(Error("provider down")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "provider down");
  // Shows that the WAV did exist during the call, so the empty folder below means it was removed
  // and not that it was never written.
  EXPECT_TRUE(seen->wav_existed);
  EXPECT_TRUE(leftovers().empty());

  // Only blank segments: an empty list, not an error.
  stt::SttTranscript blank;
  blank.segments = {segment(" ", 0), segment("\n", 10)};
  auto none = run(blank);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->segments.empty());

  // A file that does not decode never reaches the router.
  vellumio::testing::write_file(tmp_ / "broken.mp3", "not audio at all");
  stt::SttRouter router(std::make_shared<ScriptedProvider>(seen, blank), {});
  auto bad = transcribe_capture_audio(tmp_ / "broken.mp3", "x", std::nullopt, std::nullopt, router);
  EXPECT_FALSE(bad);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CaptureTranscriptionTest, AWavWhoseWritingFailsPartWayIsRemoved) {
  // A name already taken is someone else's file: refused and left alone.
  const fs::path taken = tmp_ / "t" / "taken.wav";
  vellumio::testing::write_file(taken, "someone else's");
  std::vector<float> one(16, 0.0f);
  // Creation must fail on an existing path, and the clean-up after a failure must not delete a
  // file this call did not create.
  EXPECT_FALSE(write_capture_stt_wav(taken, one));
  EXPECT_EQ(vellumio::testing::read_file(taken), "someone else's");
  fs::remove(taken);

  // A file-size limit makes the writes fail once 64 KiB are on disk.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails with an
  // error that the writer can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowers just the soft limit, because an unprivileged process could not raise a lowered hard
  // limit again.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // A million 4-byte floats need about 4 MB, far past the 65536 bytes allowed, so the failure
  // comes after part of the file is written.
  std::vector<float> many(1'000'000, 0.25f);
  Status written = write_capture_stt_wav(tmp_ / "t" / "big.wav", many);
  // The limit and the handler are put back before the checks, so that neither affects what the
  // test program writes afterwards.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written);
  EXPECT_TRUE(leftovers().empty());
}

TEST(CaptureTranscriptFormat, ParagraphsAndTimestamps) {
  struct Case {
    std::vector<CaptureSegment> segments;
    std::string text;
  };
  // A segment joins while it starts at most 45 seconds after the paragraph's first: 45000 - 0
  // joins, 46000 opens a new one. In the fourth-last row's a to d, 55001 - 10000 = 45001 splits
  // and 100001 - 55001 = 45000 joins. Times are cut to whole seconds, so 3599999 ms reads 59:59.
  // Hours appear from 3600000 ms and may grow past two digits.
  const std::vector<Case> cases = {
      {{{"one", 0}, {"two", 30'000}, {"three", 45'000}, {"four", 46'000}},
       "**[00:00]** \u2014 one two three\n\n**[00:46]** \u2014 four"},
      {{{"late", 3'725'000}}, "**[01:02:05]** \u2014 late"},
      {{{"edge", 3'599'999}}, "**[59:59]** \u2014 edge"},
      {{{"hour", 3'600'000}}, "**[01:00:00]** \u2014 hour"},
      // Spans count from the paragraph's first segment, not from the previous one.
      {{{"a", 10'000}, {"b", 40'000}, {"c", 55'001}, {"d", 100'001}},
       "**[00:10]** \u2014 a b\n\n**[00:55]** \u2014 c d"},
      // A segment that starts before the paragraph's first joins it.
      {{{"a", 50'000}, {"b", 1'000}}, "**[00:50]** \u2014 a b"},
      {{{"long ago", 360'000'000}}, "**[100:00:00]** \u2014 long ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_capture_transcript(c.segments), c.text);
}

}  // namespace
}  // namespace vellumio::capture
