/*
 * Tests the WAV writer against files built by hand byte by byte, and the readers against both
 * kinds. The writer goes through create, begin, writes and then finish or abandon; the sizes in
 * its header stay zero until the end, so the tests look at the file before and after. Files too
 * long for the 32-bit sizes are imitated by lowering the writer's limit. The reader tests cover
 * sample scaling, the walk over chunks, cut-off data and the error text for damaged headers.
 */
#include "util/wav.h"

#include <gtest/gtest.h>

#include "audio/wav_fixture.h"
#include "audio/wav_stream.h"
#include "support/temp_dir.h"

namespace vellumio::wav {
namespace {

using namespace vellumio::audio::testing;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// 36 bytes with its header, and placed first, so that it can be turned into a ds64 chunk without
// moving anything after it.
const std::string kJunk = chunk({"JUNK", std::string(28, '\0')});

TEST(WavWriter, StemHeaderSizesZeroUntilFinished) {
  TempDir dir;
  auto path = dir / "s-mic.wav";
  auto w = WavWriter::create(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->begin(stem_spec(), WavHeader::kExtensible));
  ASSERT_TRUE(w->write_f32(std::vector<float>(3000, 0.25f)));
  // 12,000 bytes written: the buffered part beyond 8192 is still in memory, sizes still 0.
  std::string mid = read_file(path);
  EXPECT_EQ(mid.size(), 8192u);
  EXPECT_EQ(u32_at(mid, 4), 0u);
  // The header is 12 + 36 + 48 + 8 = 104 bytes long, so its last 4, at 100, are the data size.
  EXPECT_EQ(u32_at(mid, 100), 0u);
  ASSERT_TRUE(w->finish());

  // Here "data" goes in as bare text, not through `chunk`, so that its size can be added by hand.
  // The RIFF size is 104 + 12000 - 8 = 12096.
  const std::string expected_header =
      riff({kJunk, chunk({"fmt ", fmt_body(3, 1, 48000, 32, true)}), "data"}, 12096) +
      std::string(4, '\0');
  std::string got = read_file(path);
  ASSERT_EQ(got.size(), 104u + 12000u);
  std::string header = got.substr(0, 104);
  // The data size goes at 100.
  std::string want = expected_header.substr(0, 100);
  le(want, 12000, 4);
  EXPECT_EQ(header, want);
  EXPECT_EQ(u32_at(got, 4), 12096u);
}

TEST(WavWriter, EmptyStemReads96And0) {
  TempDir dir;
  auto w = WavWriter::create(dir / "e.wav");
  ASSERT_TRUE(w->begin(stem_spec(), WavHeader::kExtensible));
  ASSERT_TRUE(w->finish());
  std::string got = read_file(dir / "e.wav");
  ASSERT_EQ(got.size(), 104u);
  // With no audio the RIFF size still covers the header: 104 - 8 = 96.
  EXPECT_EQ(u32_at(got, 4), 96u);
  EXPECT_EQ(u32_at(got, 100), 0u);
}

// A file whose RIFF size passes the 32-bit fields (the limit lowered, as 4 GiB is too much to
// write here) is finished as RF64, and every reader takes all of it; below the limit the same
// writer leaves a plain RIFF file. The short header keeps failing at the limit.
TEST(WavWriter, PastTheSizeFieldsAFileIsFinishedAsRf64AndReadWhole) {
  struct Case {
    WavHeader header;
    WavSpec spec;
    uint64_t limit;
    bool rf64;
  };
  // The sizes passing the low limits are 104 + 256 - 8 = 352 against 200 for the float stem, and
  // 80 + 128 - 8 = 200 against 150 for the 16-bit file.
  const std::vector<Case> cases = {
      {WavHeader::kExtensible, stem_spec(), 200, true},
      {WavHeader::kExtensible, stem_spec(), 0xFFFFFFFFull, false},
      {WavHeader::kPlainLong, pcm16_stereo_spec(48000), 150, true},
      {WavHeader::kPlainLong, pcm16_stereo_spec(48000), 0xFFFFFFFFull, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rf64=" << c.rf64 << " limit=" << c.limit);
    TempDir dir;
    auto path = dir / "long.wav";
    auto w = WavWriter::create(path);
    ASSERT_TRUE(w);
    w->set_riff_limit(c.limit);
    ASSERT_TRUE(w->begin(c.spec, c.header));
    std::vector<float> want;
    // Steps of 1/8 are exact both as floats and as 16-bit values (0.875 is 28672 / 32768), so the
    // samples read back can be compared for equality.
    for (int i = 0; i < 64; ++i) want.push_back(float(i % 8) / 8.0f);
    if (c.spec.encoding == SampleEncoding::kFloat) {
      ASSERT_TRUE(w->write_f32(want));
    } else {
      for (float v : want) ASSERT_TRUE(w->write_i16(int16_t(v * 32768.0f)));
    }
    // Taken from the writer before finish, then held against the length of the file on disk, so a
    // wrong count in the writer shows up.
    const uint64_t header = w->header_bytes();
    const uint64_t data = w->data_bytes();
    ASSERT_TRUE(w->finish());

    const std::string got = read_file(path);
    ASSERT_EQ(got.size(), header + data);
    EXPECT_EQ(got.substr(0, 4), c.rf64 ? "RF64" : "RIFF");
    // The same 36 bytes serve both outcomes: they stay JUNK in a plain file and become ds64 in a
    // long one, so the audio starts at the same offset either way.
    EXPECT_EQ(got.substr(12, 4), c.rf64 ? "ds64" : "JUNK");
    if (c.rf64) {
      EXPECT_EQ(u32_at(got, 4), 0xFFFFFFFFu);
      EXPECT_EQ(u32_at(got, header - 4), 0xFFFFFFFFu);
      EXPECT_EQ(u32_at(got, 20) | uint64_t(u32_at(got, 24)) << 32, header + data - 8);
      EXPECT_EQ(u32_at(got, 28) | uint64_t(u32_at(got, 32)) << 32, data);
      // The count is in frames, not single samples: 256 / 4 = 64 for the mono floats, but 128 / 4
      // = 32 for the stereo file. Only the low half of the 64-bit field is read here.
      EXPECT_EQ(u32_at(got, 36), data / c.spec.block_align());
    }

    auto all = read_wav_f32(path);
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->spec, c.spec);
    EXPECT_EQ(all->samples, want);
    auto h = audio::read_wav_header(path);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->data_offset, header);
    EXPECT_EQ(h->data_bytes, data);
    auto r = audio::WavSampleReader::open(path);
    ASSERT_TRUE(r) << r.error().message();
    // One place more than there are samples, so a reader running past the end of the data would
    // return 65 and fail the check below.
    std::vector<float> sampled(want.size() + 1);
    if (c.spec.encoding == SampleEncoding::kFloat) {
      auto n = r->next_floats(sampled);
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, want.size());
    } else {
      std::vector<int32_t> ints(want.size() + 1);
      auto n = r->next_ints(ints);
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, want.size());
    }
  }

  TempDir dir;
  auto w = WavWriter::create(dir / "short.wav");
  // The short header is 44 bytes. 28 samples make 44 + 56 - 8 = 92, within the limit of 100; 6
  // more would make 104, so that write is refused.
  w->set_riff_limit(100);
  ASSERT_TRUE(w->begin(pcm16_stereo_spec(48000), WavHeader::kPlain));
  ASSERT_TRUE(w->write_i16(std::vector<int16_t>(28, 1)));
  auto over = w->write_i16(std::vector<int16_t>(6, 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "WAV data would pass the 4 GiB RIFF size limit");
}

TEST(WavWriter, Pcm16StereoHeaders) {
  TempDir dir;
  auto w = WavWriter::create(dir / "m.wav");
  ASSERT_TRUE(w->begin(pcm16_stereo_spec(44100), WavHeader::kPlain));
  ASSERT_TRUE(w->write_i16(-32768));
  ASSERT_TRUE(w->write_i16(32767));
  // A float into a 16-bit file is refused rather than written as garbage.
  EXPECT_FALSE(w->write_f32(0.5f));
  ASSERT_TRUE(w->finish());
  std::string body;
  // Low byte first, so -32768 is stored as 00 80. The whole-file comparison below also shows that
  // the refused float left no bytes behind.
  le(body, 0x8000, 2);
  le(body, 0x7FFF, 2);
  EXPECT_EQ(read_file(dir / "m.wav"),
            riff({chunk({"fmt ", fmt_body(1, 2, 44100, 16, false)}), chunk({"data", body})}));

  // The mixed file's header leaves the room for RF64 sizes ahead of the same chunks.
  auto l = WavWriter::create(dir / "l.wav");
  ASSERT_TRUE(l->begin(pcm16_stereo_spec(44100), WavHeader::kPlainLong));
  // Passes both samples in one call where the first file took them one by one; the data chunk must
  // come out the same.
  ASSERT_TRUE(l->write_i16(std::vector<int16_t>{-32768, 32767}));
  ASSERT_TRUE(l->finish());
  EXPECT_EQ(
      read_file(dir / "l.wav"),
      riff({kJunk, chunk({"fmt ", fmt_body(1, 2, 44100, 16, false)}), chunk({"data", body})}));
}

TEST(WavWriter, AbandonKeepsTheFileReadable) {
  TempDir dir;
  auto w = WavWriter::create(dir / "a.wav");
  ASSERT_TRUE(w->begin(stem_spec(), WavHeader::kExtensible));
  // 40 bytes are far below the 8192 at which the buffer was seen to reach the file, so abandon
  // itself has to bring them to disk.
  ASSERT_TRUE(w->write_f32(std::vector<float>(10, 0.5f)));
  w->abandon();
  auto r = read_wav_f32(dir / "a.wav");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->samples, std::vector<float>(10, 0.5f));
}

TEST(WavWriter, CreateFailsWithTheSystemText) {
  TempDir dir;
  // The folder "missing" does not exist, and create does not make it.
  auto w = WavWriter::create(dir / "missing" / "x.wav");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "No such file or directory");
}

// Every supported encoding, plain and extensible, read as floats.
TEST(WavReader, FormatsTable) {
  struct Case {
    uint16_t tag, bits;
    std::string data;
    std::vector<float> want;
  };
  // 8-bit samples are unsigned with 128 as the zero point: 0 gives -1, and 255 gives (255 - 128) /
  // 128 = 127 / 128.
  std::string d8 = {char(0), char(128), char(255)};
  std::string d16, d24, d32, f64;
  for (int v : {-32768, 0, 16384}) le(d16, uint16_t(v), 2);
  // Each integer width is scaled by its own half range, so 4194304 / 8388608 gives 0.5 just as
  // 16384 / 32768 does for 16 bits.
  for (int v : {-8388608, 0, 4194304}) le(d24, uint32_t(v) & 0xFFFFFF, 3);
  for (int64_t v : {-2147483648ll, 0ll, 1073741824ll}) le(d32, uint32_t(v), 4);
  for (double v : {-1.0, 0.0, 0.5}) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    le(f64, b, 8);
  }
  const std::vector<Case> cases = {
      {1, 8, d8, {-1.0f, 0.0f, 127.0f / 128}},
      {1, 16, d16, {-1.0f, 0.0f, 0.5f}},
      {1, 24, d24, {-1.0f, 0.0f, 0.5f}},
      {1, 32, d32, {-1.0f, 0.0f, 0.5f}},
      {3, 32, floats({-1.0f, 0.0f, 0.5f}), {-1.0f, 0.0f, 0.5f}},
      {3, 64, f64, {-1.0f, 0.0f, 0.5f}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    for (bool ext : {false, true}) {
      auto path = dir / "f.wav";
      // Three samples of 8 or 24 bits make an odd data size, so a pad byte follows them. It must
      // not turn up as a sample.
      write_file(path, riff({chunk({"fmt ", fmt_body(c.tag, 1, 22050, c.bits, ext)}),
                             chunk({"data", c.data})}));
      auto r = read_wav_f32(path);
      ASSERT_TRUE(r) << c.bits << " " << r.error().message();
      EXPECT_EQ(r->spec.bits_per_sample, c.bits);
      // The encoding must come out the same for the extensible form, where the tag in the usual
      // place is 0xFFFE and the real one stands in the extension.
      EXPECT_EQ(r->spec.encoding, c.tag == 3 ? SampleEncoding::kFloat : SampleEncoding::kInt);
      EXPECT_EQ(r->spec.sample_rate, 22050u);
      EXPECT_EQ(r->samples, c.want) << "tag " << c.tag << " bits " << c.bits << " ext " << ext;
    }
  }
}

TEST(WavReader, ChunkWalkAndTruncation) {
  TempDir dir;
  auto path = dir / "w.wav";
  const auto fmt = chunk({"fmt ", fmt_body(3, 1, 48000, 32, false)});
  // A LIST chunk and an odd-sized chunk (with its pad byte) before the data.
  write_file(path, riff({chunk({"LIST", "INFOabcd"}), fmt, chunk({"odd ", "xyz"}),
                         chunk({"data", floats({0.1f, 0.2f})})}));
  auto r = read_wav_f32(path);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->samples, (std::vector<float>{0.1f, 0.2f}));

  // The data chunk announces 4 samples but the file holds 2 and a half: the whole ones stay.
  std::string data_hdr = "data";
  // 16 bytes are announced and 10 follow, which is two floats and half of a third.
  le(data_hdr, 16, 4);
  write_file(path, riff({fmt, data_hdr + floats({0.3f, 0.4f}) + "ab"}));
  r = read_wav_f32(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->samples, (std::vector<float>{0.3f, 0.4f}));
}

TEST(WavReader, DamagedHeadersTable) {
  const auto fmt = chunk({"fmt ", fmt_body(3, 1, 48000, 32, false)});
  const auto data = chunk({"data", floats({0.5f})});
  struct Case {
    std::string bytes;
    std::string error;
  };
  std::string bad_riff = riff({fmt, data});
  bad_riff[0] = 'X';
  std::string bad_wave = riff({fmt, data});
  bad_wave[8] = 'X';
  // Each file has a fault that open itself must report, before any sample is read. The file with
  // no chunks at all shows the order of the checks: it is the missing fmt chunk that is named, not
  // the missing data chunk.
  const std::vector<Case> cases = {
      {bad_riff, "not a RIFF/WAVE file"},
      {bad_wave, "not a RIFF/WAVE file"},
      {"RIFF", "not a RIFF/WAVE file"},
      {riff({data, fmt}), "data chunk before fmt chunk"},
      {riff({fmt}), "no data chunk"},
      {riff({}), "no fmt chunk"},
      {riff({chunk({"fmt ", fmt_body(2, 1, 48000, 4, false)}), data}),
       "unsupported WAV format tag 2"},
      {riff({chunk({"fmt ", fmt_body(1, 1, 48000, 12, false)}), data}),
       "unsupported WAV format: 12-bit integer PCM"},
      {riff({chunk({"fmt ", fmt_body(3, 1, 48000, 16, false)}), data}),
       "unsupported WAV format: 16-bit float"},
      {riff({chunk({"fmt ", fmt_body(3, 0, 48000, 32, false)}), data}), "WAV file has no channels"},
      {riff({chunk({"fmt ", fmt_body(3, 1, 0, 32, false)}), data}),
       "WAV file has a sample rate of 0"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "d.wav", c.bytes);
    auto r = WavReader::open(dir / "d.wav");
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
  auto missing = WavReader::open(dir / "nope.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(WavReader, RawBytesInTheFilesOwnEncoding) {
  TempDir dir;
  std::string d24;
  for (int v : {1, 2, 3, 4}) le(d24, uint32_t(v), 3);
  write_file(dir / "r.wav",
             riff({chunk({"fmt ", fmt_body(1, 2, 8000, 24, true)}), chunk({"data", d24})}));
  auto r = WavReader::open(dir / "r.wav");
  ASSERT_TRUE(r);
  // The count covers both channels: 12 bytes at 3 bytes a sample are 4 samples, or 2 stereo
  // frames.
  EXPECT_EQ(r->total_samples(), 4u);
  std::vector<uint8_t> buf(7);  // not a whole number of samples: 6 bytes come back
  auto n = r->read_raw(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 6u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 6), d24.substr(0, 6));
}

}  // namespace
}  // namespace vellumio::wav
