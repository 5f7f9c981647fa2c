/*
 * Runs transcribe_chunked_upload on real files in temporary folders, with a fake provider in place
 * of the cloud. The provider notes each request in seen_ as it arrives, reading the WAV header
 * while the file still exists, and request() collects progress reports in progress_. Sources live
 * in src_, while TMPDIR points at tmp_ for the length of a test. After each test TearDown searches
 * both folders for upload copies and chunk files, so every test also checks the clean-up; a test
 * that makes a file with "_chunk_" in its name must list it in keep_.
 */
#include "stt/cloud/chunked_transcribe.h"

// Rows and fixtures name only the WAV header fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "audio/wav_stream.h"
#include "stt/cloud/vellumio_cloud.h"
#include "stt/fake_provider.h"
#include "stt/wav_fixture.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using namespace vellumio::stt::testing;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;

// What the provider saw of each request: the file's header and data size at that moment.
struct Seen {
  fs::path path;
  std::optional<double> duration_seconds;
  bool progress = false;
  // Empty when the file could not be read as WAV.
  std::optional<audio::WavHeaderInfo> header;
};

class ChunkedUpload : public ::testing::Test {
 protected:
  // The fixture's own folders already exist by now, so they were made under the old TMPDIR; just
  // the files made during the test go to tmp_.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  // Runs after a failed ASSERT too, so the environment is restored in either case.
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // Nothing this code wrote is left behind, wherever it wrote.
    for (const auto* dir : {&tmp_, &src_}) {
      for (const auto& e : fs::directory_iterator(dir->path())) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find("vellumio-upload-"), std::string::npos) << name;
        if (name.find("_chunk_") != std::string::npos) {
          EXPECT_TRUE(keep_.count(name)) << "left behind: " << name;
        }
      }
    }
  }

  // A provider that answers one segment [1000, 2000] with one word, failing the calls listed.
  std::shared_ptr<FakeProvider> provider(std::set<size_t> failing = {}) {
    // Calls are numbered from 0, so {0, 2} refuses the first and third chunks. The set is captured
    // by value because the handler outlives this function.
    return std::make_shared<FakeProvider>(
        "deepgram", true,
        [this, failing](const TranscriptionRequest& r, size_t call) -> Result<SttTranscript> {
          // Noted before the refusal below, so seen_ counts failed requests as well.
          Seen s{r.audio_path, r.duration_seconds, r.progress != nullptr, std::nullopt};
          if (auto h = audio::read_wav_header(r.audio_path)) s.header = *h;
          seen_.push_back(s);
          if (failing.count(call)) return fail("chunk {} refused", call);
          SttTranscript t;
          // The second call answers under another name, which shows that a merged result takes its
          // provider name from an answer and not from the provider object.
          t.provider = call == 1 ? "deepgram-2" : "deepgram";
          // Times count from the start of the file that was sent. For a later chunk the merge has
          // to shift both the segment and its word.
          SttSegment seg = segment("part " + std::to_string(call), 1000, 2000);
          seg.words = std::vector<vault::markdown::WordTiming>{{"part", 1000, 1500}};
          t.segments.push_back(seg);
          t.provider_metadata = std::make_shared<const nlohmann::json>(nlohmann::json{{"x", 1}});
          return t;
        });
  }

  // The length is 656 s whatever file is passed. A file sent whole carries this figure on
  // unchanged, while chunks get lengths worked out from the audio.
  TranscriptionRequest request(const fs::path& audio) {
    TranscriptionRequest r;
    r.audio_path = audio;
    r.session_id = "s1";
    r.duration_seconds = 656.0;
    r.progress = std::make_shared<const ProgressFn>(
        [this](uint32_t done, uint32_t total) { progress_.emplace_back(done, total); });
    return r;
  }

  TempDir tmp_, src_;
  std::optional<std::string> old_tmpdir_;
  std::vector<Seen> seen_;
  std::vector<std::pair<uint32_t, uint32_t>> progress_;
  std::set<std::string> keep_;  // "_chunk_" names that belong to the test
};

TEST_F(ChunkedUpload, AFileOfExactlyTheThresholdGoesWhole) {
  const auto wav = src_ / "rec.wav";
  // The header takes 44 bytes, so the whole file is exactly as long as the threshold. The limit is
  // inclusive: splitting starts above it.
  write_silence(wav, kUploadChunkThresholdBytes - 44);
  ASSERT_EQ(fs::file_size(wav), kUploadChunkThresholdBytes);
  auto p = provider();
  Result<SttTranscript> r = transcribe_chunked_upload(*p, request(wav));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(seen_.size(), 1u);
  // The source itself is sent, as silence at 16 kHz, 16 bit mono needs no conversion.
  EXPECT_EQ(seen_[0].path, wav);
  EXPECT_EQ(seen_[0].duration_seconds, 656.0);
  EXPECT_TRUE(seen_[0].progress);
  // The callback was handed on to the provider, which never calls it, so an empty list shows that
  // the uploader reported nothing itself.
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(json::dump(*r->provider_metadata), R"({"x":1})");
}

TEST_F(ChunkedUpload, LongRecordingIsSplitMergedAndCleanedUp) {
  // Named like a chunk itself: it must survive the clean-up.
  const auto wav = src_ / "x_chunk_1.wav";
  keep_.insert("x_chunk_1.wav");
  // One second is 16000 samples of 2 bytes, or 32000 bytes, so 656 s gives 20992000 bytes of data
  // plus the 44 of the header.
  write_silence(wav, 656ull * 32000);
  ASSERT_EQ(fs::file_size(wav), 20992044u);
  // A file already holding the first chunk's name is neither used nor touched.
  vellumio::testing::write_file(src_ / "x_chunk_1_chunk_0000.wav", "taken");
  keep_.insert("x_chunk_1_chunk_0000.wav");
  const std::string before = read_file(wav);

  log::CaptureSink capture;
  auto p = provider();
  Result<SttTranscript> r = transcribe_chunked_upload(*p, request(wav));
  ASSERT_TRUE(r) << r.error().message();

  ASSERT_EQ(seen_.size(), 3u);
  // Only the first name is taken, so only that chunk gets the suffix -1.
  const std::vector<fs::path> names = {src_ / "x_chunk_1_chunk_0000-1.wav",
                                       src_ / "x_chunk_1_chunk_0001.wav",
                                       src_ / "x_chunk_1_chunk_0002.wav"};
  // A full chunk is 270 s * 32000 = 8640000 bytes. The last holds what remains, 656 - 540 = 116 s,
  // or 3712000 bytes.
  const uint64_t data[] = {8640000, 8640000, 3712000};
  const double seconds[] = {270.0, 270.0, 116.0};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen_[i].path, names[i]);
    EXPECT_EQ(seen_[i].duration_seconds, seconds[i]);
    // Chunks carry no callback, since a provider's count within one chunk would not fit the total
    // for the recording.
    EXPECT_FALSE(seen_[i].progress);
    ASSERT_TRUE(seen_[i].header);
    EXPECT_EQ(seen_[i].header->data_bytes, data[i]);
    EXPECT_EQ(seen_[i].header->sample_rate, 16000u);
    EXPECT_EQ(seen_[i].header->bits_per_sample, 16u);
  }
  ASSERT_EQ(r->segments.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The third chunk starts at 540000 ms, so its segment [1000, 2000] must come out as [541000,
    // 542000].
    const int64_t offset = int64_t(i) * 270000;
    EXPECT_EQ(r->segments[i].start_ms, 1000 + offset);
    EXPECT_EQ(r->segments[i].end_ms, 2000 + offset);
    EXPECT_EQ(
        (*r->segments[i].words)[0],
        (vault::markdown::WordTiming{"part", uint64_t(1000 + offset), uint64_t(1500 + offset)}));
  }
  EXPECT_EQ(r->provider, "deepgram");
  // The metadata of the single answers, {"x":1}, is replaced by a note about the split.
  EXPECT_EQ(json::dump(*r->provider_metadata),
            R"({"chunked_transcription":{"max_chunk_seconds":270.0,"total_chunks":3}})");
  // One report comes before the first chunk and one after each. The last stops at the real length
  // of 656, not at 3 * 270 = 810.
  EXPECT_EQ(progress_, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {0, 656}, {270, 656}, {540, 656}, {656, 656}}));
  EXPECT_TRUE(
      capture.contains("Audio file is 20 MB — splitting into chunks for cloud transcription"));
  EXPECT_TRUE(capture.contains("Split into 3 chunks for session 's1'"));
  EXPECT_TRUE(capture.contains("Transcribing chunk 3/3 (offset 540s)"));
  EXPECT_EQ(read_file(wav), before);
  EXPECT_EQ(read_file(src_ / "x_chunk_1_chunk_0000.wav"), "taken");
}

// One answered chunk is enough for success; the call fails only when every chunk does.
TEST_F(ChunkedUpload, FailedChunksLeaveGaps) {
  const auto wav = src_ / "rec.wav";
  write_silence(wav, 656ull * 32000);
  {
    log::CaptureSink capture;
    auto p = provider({0, 2});
    Result<SttTranscript> r = transcribe_chunked_upload(*p, request(wav));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->segments.size(), 1u);
    EXPECT_EQ(r->segments[0].text, "part 1");
    // The gap is kept: the answer of the second chunk stays at 270000 + 1000 ms although nothing
    // came before it.
    EXPECT_EQ(r->segments[0].start_ms, 271000);
    EXPECT_EQ(r->provider, "deepgram-2");
    EXPECT_TRUE(
        capture.contains(log::Level::error, "Chunk 1/3 transcription failed: chunk 0 refused"));
    // The third chunk was refused, yet progress still reaches the total.
    EXPECT_EQ(progress_.back(), (std::pair<uint32_t, uint32_t>{656, 656}));
  }
  // The first run left three entries here, which would spoil the count below.
  seen_.clear();
  auto p = provider({0, 1, 2});
  Result<SttTranscript> r = transcribe_chunked_upload(*p, request(wav));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "All 3 chunks failed to transcribe");
  EXPECT_EQ(seen_.size(), 3u);
}

// One second of stereo float at 48 kHz is 48000 * 2 * 4 = 384000 bytes, far below the threshold,
// so conversion depends on the format and not on the size.
TEST_F(ChunkedUpload, HighRateStereoFloatIsConvertedForUpload) {
  const auto wav = src_ / "stem.wav";
  std::string data;
  for (int i = 0; i < 48000; ++i) {
    const float v = (i % 2) ? 0.5f : -0.5f;
    uint32_t bits;
    // Copies the bit pattern of the float; a cast would convert the value to an integer.
    std::memcpy(&bits, &v, 4);
    put32(data, bits);
    put32(data, bits);
  }
  write_wav(wav, {.format_tag = 3, .channels = 2, .sample_rate = 48000, .bits = 32, .data = data});
  const std::string before = read_file(wav);
  log::CaptureSink capture;
  auto p = provider();
  Result<SttTranscript> r = transcribe_chunked_upload(*p, request(wav));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(seen_.size(), 1u);
  // The copy goes to TMPDIR and not beside the source, with the process id in its name. TearDown
  // checks that it is gone.
  EXPECT_EQ(seen_[0].path, tmp_ / ("vellumio-upload-stem-" + std::to_string(::getpid()) + ".wav"));
  ASSERT_TRUE(seen_[0].header);
  EXPECT_FALSE(seen_[0].header->is_float);
  EXPECT_EQ(seen_[0].header->channels, 1u);
  EXPECT_EQ(seen_[0].header->sample_rate, 16000u);
  EXPECT_EQ(seen_[0].header->bits_per_sample, 16u);
  // One second at 16 kHz, 16 bit mono is 32000 bytes. The margin of 64 bytes allows the resampler
  // 32 samples either way.
  EXPECT_NEAR(double(seen_[0].header->data_bytes), 32000.0, 64.0);
  EXPECT_TRUE(capture.contains(log::Level::info, "Prepared '" + wav.string() +
                                                     "' for upload: 0.4 MB -> 0.0 MB (48000 "
                                                     "Hz/32 bit -> 16 kHz/16 bit mono)"));
  EXPECT_EQ(read_file(wav), before);
}

TEST_F(ChunkedUpload, ANonWavFileIsSentAsItIs) {
  const auto ogg = src_ / "voice.ogg";
  vellumio::testing::write_file(ogg, "OggS not really");
  log::CaptureSink capture;
  auto p = provider();
  // Failing to convert is a warning, not an error: the provider gets the original file.
  ASSERT_TRUE(transcribe_chunked_upload(*p, request(ogg)));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].path, ogg);
  EXPECT_TRUE(capture.contains(
      log::Level::warn, "Could not downsample '" + ogg.string() + "' for upload (open '" +
                            ogg.string() + "': not a RIFF/WAVE file); sending the original"));
}

TEST_F(ChunkedUpload, AHeaderOfZeroHertzIsSentWhole) {
  const auto wav = src_ / "odd.wav";
  // The data alone equals the threshold, so with its header the file is large enough to be split.
  // A rate of zero gives no length in seconds to cut by, and the file goes out in one piece.
  write_wav(wav, {.sample_rate = 0, .data = std::string(kUploadChunkThresholdBytes, '\0')});
  auto p = provider();
  ASSERT_TRUE(transcribe_chunked_upload(*p, request(wav)));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].path, wav);
}

TEST_F(ChunkedUpload, SplittingFailureLeavesNoChunk) {
  // The header promises 800 s, the file holds 700 s: the third chunk cannot be read.
  const auto wav = src_ / "short.wav";
  write_silence(wav, 700ull * 32000);
  {
    std::fstream f(wav, std::ios::in | std::ios::out | std::ios::binary);
    // Byte 40 of the 44-byte header holds the size of the data chunk. Opening for both reading and
    // writing keeps the rest of the file, and the closing brace flushes the change before the
    // upload reads it.
    f.seekp(40);
    std::string size;
    put32(size, 800u * 32000);
    f << size;
  }
  auto p = provider();
  Result<SttTranscript> r = transcribe_chunked_upload(*p, request(wav));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Failed to read WAV sample during chunking: data chunk ends early");
  // All chunks are written before the first is sent, so a failure at the third means no request at
  // all. The two written by then must be gone when TearDown looks.
  EXPECT_TRUE(seen_.empty());
}

// Each chunk is sent with its own length, the last one included, so that an answer of text
// alone (spanned by the own-cloud provider over the length it was told) ends where the
// recording ends.
TEST_F(ChunkedUpload, EachChunkCarriesItsOwnLength) {
  struct Case {
    double recording_seconds;
    std::vector<double> sent;
  };
  // 810 s is exactly three chunks and must not yield an empty fourth; half a second more does
  // yield a fourth, of 0.5 s.
  const Case cases[] = {
      {720.0, {270.0, 270.0, 180.0}},
      {656.0, {270.0, 270.0, 116.0}},
      {810.0, {270.0, 270.0, 270.0}},
      {810.5, {270.0, 270.0, 270.0, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording_seconds);
    const auto wav = src_ / "long.wav";
    write_silence(wav, uint64_t(c.recording_seconds * 32000));
    std::vector<double> sent;
    auto text_only = std::make_shared<FakeProvider>(
        "vellumio", true, [&](const TranscriptionRequest& r, size_t) -> Result<SttTranscript> {
          // A request without a length would show up as -1 in the comparison.
          sent.push_back(r.duration_seconds.value_or(-1.0));
          SttTranscript t;
          t.provider = "vellumio";
          ProxyTranscriptionResponse reply;
          reply.text = "words without timings";
          // With no timings in the reply, the segment's span comes from the length in the request,
          // so a wrong length shows in its end time.
          t.segments = proxy_reply_segments(reply, r.duration_seconds);
          return t;
        });
    Result<SttTranscript> r = transcribe_chunked_upload(*text_only, request(wav));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(sent, c.sent);
    ASSERT_EQ(r->segments.size(), c.sent.size());
    // For 656 s the last chunk starts at 540000 ms and adds 116000. Had it been sent with the full
    // 270 s, the end would be 810000, past the recording.
    EXPECT_EQ(r->segments.back().end_ms, int64_t(c.recording_seconds * 1000));
    for (const auto& s : r->segments) EXPECT_LE(s.end_ms, int64_t(c.recording_seconds * 1000));
    fs::remove(wav);
  }
}

}  // namespace
}  // namespace vellumio::stt
