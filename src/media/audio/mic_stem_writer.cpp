/*
 * Runs the thread that turns queued microphone chunks into the stem file. write_mic_capture_wav
 * opens the stem, reports readiness once, then feeds chunks to MicStem: process settles rate
 * changes and gaps, the resampler hands back frames, and write_frame passes them to the file, the
 * shared frame count and the tap. A write failure inside the resampler's callback is stored rather
 * than returned, so the loop asks failed() after each chunk and ends through give_up(). The start
 * stamp is also the zero point from which gaps are measured.
 */
#include "audio/mic_stem_writer.h"

#include <bit>
#include <system_error>

#include "audio/audio_toolkit/audio/resampler.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::audio {

// An instant whose tick count equals kUnset is stored one tick later, so that a stamp once set
// can't read as unset or be won a second time.
bool StartStamp::try_set(Instant t) {
  int64_t expected = kUnset;
  const int64_t v = t.time_since_epoch().count();
  return ticks_.compare_exchange_strong(expected, v == kUnset ? v + 1 : v,
                                        std::memory_order_acq_rel);
}

std::optional<Instant> StartStamp::get() const {
  const int64_t v = ticks_.load(std::memory_order_acquire);
  if (v == kUnset) return std::nullopt;
  return Instant(Instant::duration(v));
}

// Relaxed order gives readers a whole value but orders nothing else: no other data may be
// published through this cell.
void LevelCell::store(float v) {
  bits_.store(std::bit_cast<uint32_t>(v), std::memory_order_relaxed);
}

float LevelCell::load() const {
  return std::bit_cast<float>(bits_.load(std::memory_order_relaxed));
}

namespace {

const log::Target kLog{"vellumio_app_lib::audio::mic_capture"};

// The stem file, its resampler and the first failure while writing. Owned by the writer
// thread alone.
class MicStem {
 public:
  MicStem(wav::WavWriter wav, Resampler resampler, MicStemWriterArgs& args)
      : wav_(std::move(wav)), resampler_(std::move(resampler)), rate_(args.input_rate), a_(args) {}

  bool failed() const { return error_.has_value(); }

  void process(MicChunk chunk) {
    // Fallback for a stamp nobody has set yet. It has to come before the gap check, which counts
    // from it.
    if (!a_.cells->start_stamp.get())
      a_.cells->start_stamp.try_set(std::chrono::steady_clock::now());
    // Stream 0 doesn't enter here, since newest_stream_ starts at 0: it gets no gap check and is
    // expected at the rate given at start.
    if (chunk.stream > newest_stream_) {
      newest_stream_ = chunk.stream;
      if (chunk.rate != rate_) switch_rate(chunk.rate);
      // Runs after the switch, so that the tail flushed from the old resampler is already in
      // frames_written when the gap is measured.
      fill_gap_before(chunk.captured);
    } else if (chunk.rate != rate_) {
      return;  // an older stream's last buffers at the old rate, after the switch
    }
    if (failed()) return;
    resampler_.push(chunk.samples, [this](std::span<const float> f) { write_frame(f, false); });
  }

  // Ends the file: finishes the resampler, then writes the sizes.
  Status finish() {
    resampler_.finish([this](std::span<const float> f) { write_frame(f, true); });
    if (failed()) return give_up();
    if (auto s = wav_.finish(); !s)
      return fail("Failed to finalize microphone capture: {}", s.error().message());
    return {};
  }

  // Ends with the recorded failure: what the resampler holds is dropped and the sizes are
  // written on a best-effort basis so the file stays readable.
  Status give_up() {
    wav_.abandon();
    return std::unexpected(*error_);
  }

 private:
  void switch_rate(uint32_t rate) {
    // The old stream's tail must leave before the resampler is replaced, or it would be lost.
    resampler_.finish([this](std::span<const float> f) { write_frame(f, false); });
    auto r = Resampler::create(rate, kStemRate, kMicFrameDuration);
    if (!r) {
      error_ = Error::format("Failed to write microphone capture sample: {}", r.error().message());
      return;
    }
    log::info(kLog, "Microphone capture continues at {} Hz (was {} Hz)", rate, rate_);
    resampler_ = std::move(*r);
    rate_ = rate;
  }

  // Silence for the time between the stem's end and a new stream's first frame, when no
  // device recorded (see the header).
  void fill_gap_before(Instant captured) {
    const auto start = a_.cells->start_stamp.get();
    if (failed() || captured == Instant{} || !start || captured <= *start) return;
    // A stream starting 10 s after the stamp is due at sample 480000. With 384000 written, 96000
    // are missing, above the tolerance of 12000 (250 ms), so 100 frames of 960 zeros follow. A
    // remainder shorter than a frame is left out.
    const double due = std::chrono::duration<double>(captured - *start).count() * kStemRate;
    const double written = double(a_.cells->frames_written.load());
    const double tolerance = std::chrono::duration<double>(kMicStreamGapTolerance).count();
    if (due - written <= tolerance * kStemRate) return;
    const uint64_t frame = kStemRate * kMicFrameDuration.count() / 1000;
    const uint64_t frames = uint64_t(due - written) / frame;
    log::info(kLog,
              "Microphone capture had no device for {:.1f}s; writing that time as silence so "
              "that the stem stays in step with the meeting",
              double(frames * frame) / kStemRate);
    const std::vector<float> silence(frame, 0.0f);
    for (uint64_t i = 0; i < frames && !failed(); ++i) write_frame(silence, false, false);
  }

  void write_frame(std::span<const float> frame, bool finishing, bool tapped = true) {
    if (failed()) return;
    // The whole frame is refused, at 4 bytes a sample. This isn't a failure: error_ stays empty,
    // chunks are still taken from the queue, and refused frames reach neither the count nor the
    // tap.
    if (wav_.data_bytes() + frame.size() * 4 > a_.max_data_bytes) {
      if (!limit_logged_)
        log::warn(kLog,
                  "Microphone capture reached the WAV size limit after {} frames; later audio is "
                  "not written",
                  a_.cells->frames_written.load());
      limit_logged_ = true;
      return;
    }
    for (float s : frame) {
      if (auto w = wav_.write_f32(s); !w) {
        error_ = finishing
                     ? Error::format("Failed to finalize microphone capture sample buffer: {}",
                                     w.error().message())
                     : Error::format("Failed to write microphone capture sample: {}",
                                     w.error().message());
        return;
      }
    }
    // Counted only once the whole frame is written; a frame that fails partway is not added.
    a_.cells->frames_written.fetch_add(frame.size(), std::memory_order_relaxed);
    if (a_.tap && tapped) a_.tap(frame, kStemRate);
  }

  wav::WavWriter wav_;
  Resampler resampler_;
  uint32_t rate_;
  uint32_t newest_stream_ = 0;
  // Refers to the parameter of write_mic_capture_wav, which must outlive this object.
  MicStemWriterArgs& a_;
  // Once set, write_frame drops everything that follows.
  std::optional<Error> error_;
  bool limit_logged_ = false;
};

Result<MicStem> open_stem(MicStemWriterArgs& a) {
  const auto folder = a.output_path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
      return fail("Failed to create microphone capture directory '{}': {}", folder.string(),
                  ec.message());
  }
  auto wav = wav::WavWriter::create(a.output_path);
  if (!wav)
    return fail("Failed to create microphone capture file '{}': {}", a.output_path.string(),
                wav.error().message());
  if (auto s = wav->begin(wav::stem_spec(kStemRate), wav::WavHeader::kExtensible); !s)
    return fail("Failed to initialize microphone WAV writer: {}", s.error().message());
  auto resampler = VL_TRY(Resampler::create(a.input_rate, kStemRate, kMicFrameDuration));
  return MicStem(std::move(*wav), std::move(resampler), a);
}

}  // namespace

Status write_mic_capture_wav(MicStemWriterArgs a) {
  auto stem = open_stem(a);
  if (!stem) {
    a.ready.send(std::unexpected(stem.error()));
    return std::unexpected(stem.error());
  }
  a.ready.send({});

  // Processes every chunk already queued, without waiting.
  auto drain = [&] {
    while (auto c = a.samples.try_recv()) {
      stem->process(std::move(*c));
      if (stem->failed()) return false;
    }
    return true;
  };

  for (;;) {
    if (auto c = a.samples.recv_for(kMicWriterWait)) {
      stem->process(std::move(*c));
      if (stem->failed()) return stem->give_up();
    } else if (a.samples.senders_gone()) {
      // Closed: whatever slipped in before the last producer left is taken, then the end.
      if (!drain()) return stem->give_up();
      break;
    }
    // Looked at after each chunk as well as after a timeout, so a steady flow of audio can't delay
    // the stop.
    if (a.cells->finish_requested.load(std::memory_order_acquire)) {
      if (!drain()) return stem->give_up();
      break;
    }
  }
  return stem->finish();
}

}  // namespace vellumio::audio
