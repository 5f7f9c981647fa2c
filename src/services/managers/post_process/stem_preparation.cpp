#include <cmath>
#include <limits>
#include <thread>

#include "audio/alignment.h"
#include "audio/dual_capture.h"
#include "audio/mic_stem_aec.h"
#include "managers/post_process/session_post_process.h"
#include "util/log.h"
#include "util/oneshot.h"
#include "util/wav.h"

namespace vellumio::managers {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::managers::session_manager"};
constexpr log::Target kDualCapture{"vellumio_app_lib::audio::dual_capture"};
constexpr std::string_view kMixingStage = "mixing_audio";
constexpr std::string_view kMuxingStage = "muxing_video";

int64_t nanos_since_epoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Runs the mux on its own "av-mux" thread and waits at most `wait`; a worker still running
// afterwards is left to finish on its own (it holds only copies of the two paths).
void mux_video(const StemOps& ops, const fs::path& audio, const fs::path& video,
               std::chrono::milliseconds wait) {
  {
    std::error_code e1, e2;
    const bool audio_exists = fs::exists(audio, e1);
    const bool video_exists = fs::exists(video, e2);
    log::info(kTarget, "Muxing audio '{}' (exists={}) into video '{}' (exists={})", audio.string(),
              audio_exists, video.string(), video_exists);
  }
  auto [reply, answer] = OneShot<Status>::make();
  auto mux = ops.mux ? ops.mux : [](const fs::path& a, const fs::path& v) {
    return audio::mux_mixed_audio_into_video(v, a);
  };
  bool started = true;
  try {
    std::thread worker([mux, audio, video, reply = std::move(reply)]() mutable {
      Status r = [&]() -> Status {
        try {
          return mux(audio, video);
        } catch (const std::exception& e) {
          return fail("{}", e.what());
        }
      }();
      reply.send(std::move(r));
    });
    worker.detach();
  } catch (const std::system_error&) {
    started = false;
  }
  std::optional<Status> result;
  if (started) {
    if (auto got = answer.wait_for(wait)) result = std::move(*got);
  }
  // What the kept video holds is said as it is: on this platform the screen recording has no
  // sound of its own.
  if (result && !*result) {
    log::warn(kDualCapture, "Failed to mux audio into MP4: {}. {}; mixed audio is in '{}'.",
              result->error().message(), audio::video_audio_text(video), audio.string());
  } else if (!result) {
    log::warn(kDualCapture,
              "Muxing audio into MP4 did not complete within 180s; continuing without it. {}; "
              "mixed audio is in '{}'.",
              audio::video_audio_text(video), audio.string());
  }
}

}  // namespace

Result<fs::path> splice_screen_and_system_audio(const fs::path& screen_audio,
                                                const fs::path& system_stem,
                                                std::optional<double> pad_seconds,
                                                const std::string& session_id) {
  auto screen = wav::WavReader::open(screen_audio);
  if (!screen) {
    return fail("Failed to open SCStream WAV '{}': {}", screen_audio.string(),
                screen.error().message());
  }
  auto tap = wav::WavReader::open(system_stem);
  if (!tap) {
    return fail("Failed to open CATap WAV '{}': {}", system_stem.string(), tap.error().message());
  }
  const wav::WavSpec s = screen->spec();
  const wav::WavSpec t = tap->spec();
  if (s.sample_rate != t.sample_rate || s.channels != t.channels) {
    return fail("WAV spec mismatch: scstream={}Hz/{}ch, catap={}Hz/{}ch", s.sample_rate, s.channels,
                t.sample_rate, t.channels);
  }
  double pad = pad_seconds.value_or(0.0);
  if (!(pad > 0.0)) pad = 0.0;  // negative and NaN count as none
  const double pad_samples_f = pad * double(s.sample_rate);
  const uint64_t pad_samples = pad_samples_f >= double(std::numeric_limits<uint64_t>::max())
                                   ? std::numeric_limits<uint64_t>::max()
                                   : uint64_t(pad_samples_f);

  const fs::path out = wav::stem_sibling(screen_audio, "-spliced.wav");
  auto writer = wav::WavWriter::create(out);
  if (!writer)
    return fail("Failed to create spliced WAV '{}': {}", out.string(), writer.error().message());
  // The screen-capture format, written as 32-bit float.
  const wav::WavSpec spec{s.channels, s.sample_rate, 32, wav::SampleEncoding::kFloat};
  if (auto r = writer->begin(spec, wav::WavHeader::kExtensible); !r) {
    return fail("Failed to init spliced WAV writer for '{}': {}", out.string(),
                r.error().message());
  }
  // Both recordings are copied block by block, never held whole; a read error ends the screen
  // recording's data there, as it does for the whole-file reader.
  std::vector<float> block(wav::kReadBlockSamples);
  uint64_t screen_samples = 0;
  for (;;) {
    auto n = screen->read_f32(block);
    if (!n || *n == 0) break;
    if (auto r = writer->write_f32(std::span<const float>(block.data(), *n)); !r) {
      return fail("Failed to write SCStream sample: {}", r.error().message());
    }
    screen_samples += *n;
  }
  {
    const std::vector<float> silence(wav::kReadBlockSamples, 0.0f);
    for (uint64_t left = pad_samples; left > 0;) {
      const size_t take = size_t(std::min<uint64_t>(left, silence.size()));
      if (auto r = writer->write_f32(std::span<const float>(silence.data(), take)); !r) {
        return fail("Failed to write silence sample: {}", r.error().message());
      }
      left -= take;
    }
  }
  uint64_t tap_samples = 0;
  for (;;) {
    auto n = tap->read_f32(block);
    if (!n) return fail("Failed to write CATap sample: {}", n.error().message());
    if (*n == 0) break;
    if (auto r = writer->write_f32(std::span<const float>(block.data(), *n)); !r) {
      return fail("Failed to write CATap sample: {}", r.error().message());
    }
    tap_samples += *n;
  }
  if (auto r = writer->finish(); !r)
    return fail("Failed to finalize spliced WAV: {}", r.error().message());

  const double per_second = double(s.sample_rate) * double(s.channels);
  const double screen_secs = double(screen_samples) / per_second;
  const double pad_secs = double(pad_samples) / double(s.sample_rate);
  const double tap_secs = double(tap_samples) / per_second;
  const double total = screen_secs + pad_secs + tap_secs;
  log::info(kDualCapture,
            "Screen-capture fallback splice: scstream={}s + pad={:.1f}s + catap={}s → "
            "total={:.1f}s ('{}')",
            screen_secs, pad_secs, tap_secs, total, out.string());
  log::info(kTarget, "Spliced SCStream + CATap fallback for '{}': total={:.1f}s pad={:.1f}s",
            session_id, total, pad_secs);
  return out;
}

StemResult prepare_session_stems(const PostProcessJob& job, const StemOps& ops,
                                 const StemStages& stages, std::chrono::milliseconds mux_wait) {
  const std::string& id = job.session.id;
  StemResult out;
  const VideoCaptureInfo* video = job.video ? &*job.video : nullptr;

  // A. The system input, spliced with the screen-capture audio when both exist.
  std::optional<fs::path> system_input = job.system_stem_path;
  if (job.system_stem_path && video && video->screen_audio_path) {
    auto spliced = splice_screen_and_system_audio(*video->screen_audio_path, *job.system_stem_path,
                                                  job.splice_pad_seconds, id);
    if (spliced) {
      system_input = *spliced;
    } else {
      log::warn(kTarget, "Splice failed for '{}': {}. Falling back to CATap-only system audio.", id,
                spliced.error().message());
    }
  } else if (!system_input && video && video->screen_audio_path) {
    system_input = *video->screen_audio_path;
  }
  out.system_input = system_input;
  out.has_system_input = system_input.has_value();
  out.has_mic = job.mic_stem_path.has_value();
  if (!system_input) return out;
  if (!job.mic_stem_path) {
    out.audio = *system_input;
    return out;
  }
  const fs::path& mic = *job.mic_stem_path;

  // The recorded start instants: the loopback stem's beside the microphone's, or the screen
  // stream's when it is the system input.
  audio::MixSkewInputs in;
  in.session_id = id;
  in.system_stem = *system_input;
  in.has_tap_recording = job.system_stem_path.has_value() || !video;
  if (job.mic_first_sample_at) in.mic_start_ns = nanos_since_epoch(*job.mic_first_sample_at);
  if (job.system_stem_path && job.system_first_sample_at && *system_input == *job.system_stem_path)
    in.system_start_ns = nanos_since_epoch(*job.system_first_sample_at);
  else if (!job.system_stem_path && video && video->screen_audio_first_sample_at)
    in.system_start_ns = nanos_since_epoch(*video->screen_audio_first_sample_at);
  std::optional<int64_t> start_lag;
  if (in.mic_start_ns && in.system_start_ns)
    start_lag = audio::start_instant_lag(*in.mic_start_ns, *in.system_start_ns);

  // B. Echo cancellation, which also measures the signal skew. It writes the cleaned stem
  // beside the captured one, which stays as captured.
  const bool echo_path = ops.has_echo_path ? ops.has_echo_path() : true;
  in.signal = ops.echo_cancel
                  ? ops.echo_cancel(id, mic, *system_input, echo_path, start_lag)
                  : audio::echo_cancel_mic_stem(id, mic, *system_input, echo_path, start_lag);

  // C. and D. The skew and its sidecar.
  const audio::MixSkew skew = audio::select_mix_skew(in);

  // E. The mix of the cleaned microphone, into a copy of the system input (or into it, when
  // the copy fails).
  out.audio =
      audio::mix_into_mixed_copy(wav::mic_stem_to_read(mic), *system_input, skew.pad, skew.drop);

  // F. The video mux; its stage completes whatever happens.
  if (video) {
    if (stages.complete) stages.complete(kMixingStage);
    if (stages.set_running) stages.set_running(kMuxingStage);
    mux_video(ops, *out.audio, video->path, mux_wait);
    if (stages.complete) stages.complete(kMuxingStage);
  }
  return out;
}

}  // namespace vellumio::managers
