/*
 * Cuts a meeting's microphone and system audio into speech chunks and queues them for a
 * transcription worker. start_vad_live_transcriber makes sure the model is ready, wires the parts
 * and starts a thread that runs a VadLiveLoop until Stop arrives or the senders are gone. System
 * audio reaches the echo canceller as its reference and microphone audio is cleaned by it; each
 * then goes through its own LiveChannel, which resamples, detects speech and cuts chunks. Stop
 * empties these stages in the same order, closes the queue and joins the worker for the summary.
 */
#include "stt/live/live_local.h"

#include <cmath>
#include <type_traits>
#include <utility>

#include "app_handle/app.h"
#include "audio/wasapi_loopback.h"
#include "db/meeting_database.h"
#include "managers/audio.h"
#include "managers/models/model.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/resource_dir.h"
#include "settings/store.h"
#include "stt/local.h"
#include "util/events.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

constexpr auto kChunkFrame = std::chrono::milliseconds(20);

Result<audio::Resampler> default_channel_resampler() {
  return audio::Resampler::create(kCaptureRate, kLiveRate, kChunkFrame);
}

}  // namespace

// The pause needed to cut a chunk of n samples shrinks in a straight line, from
// kSilenceFramesAtMinimum at n = m to 0 at n = kTargetChunkSamples; halfway between them it is
// half. m must differ from kTargetChunkSamples, or the division is by zero.
uint32_t silence_frames_needed(size_t n, size_t m) {
  const double r = double(kSilenceFramesAtMinimum) *
                   (1.0 - (double(n) - double(m)) / (double(kTargetChunkSamples) - double(m)));
  const double rounded = std::round(r);  // halves away from zero
  return rounded <= 0.0 ? 0u : uint32_t(rounded);
}

// ---- LiveChannel --------------------------------------------------------------------------------

LiveChannel::LiveChannel(uint32_t index, std::unique_ptr<speech::VoiceActivityDetector> vad,
                         std::optional<audio::Resampler> resampler, const Clock& clock,
                         Clock::Monotonic start)
    : index_(index),
      vad_(std::move(vad)),
      resampler_(std::move(resampler)),
      clock_(&clock),
      start_(start) {}

// Only fills pending_; no speech is detected until drain_frames runs. Without a resampler the
// samples are taken at the rate they came in.
void LiveChannel::push(std::span<const float> samples) {
  if (!resampler_) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    return;
  }
  resampler_->push(samples, [this](std::span<const float> out) {
    pending_.insert(pending_.end(), out.begin(), out.end());
  });
}

// Brings out what the resampler still holds back. It belongs before the last drain_frames, which
// is what turns pending_ into speech.
void LiveChannel::flush() {
  if (!resampler_) return;
  resampler_->finish([this](std::span<const float> out) {
    pending_.insert(pending_.end(), out.begin(), out.end());
  });
}

uint64_t LiveChannel::ms_since_start(Clock::Monotonic t) const {
  // A time before the start would become a huge number in the unsigned cast, so it counts as 0.
  if (t <= start_) return 0;
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(t - start_).count());
}

// Hands the collected speech to the queue and leaves speech_ empty whether or not the queue took
// it. With `wait` false a full queue costs the chunk instead of stalling the audio loop; the loss
// is counted in dropped_, which shutdown reports as incomplete.
bool LiveChannel::emit_chunk(const Sender<VadChunk>& queue, bool wait) {
  const uint64_t end = ms_since_start(clock_->monotonic_now());
  uint64_t start = 0;
  if (speech_start_) {
    start = ms_since_start(*speech_start_);
  } else {
    // With no noted start, it is worked back from the length: 32000 samples at 16 kHz are 2000 ms,
    // so an end of 5000 gives 3000. A length beyond the end gives 0 rather than wrapping.
    const uint64_t length_ms = uint64_t(speech_.size()) * 1000 / kLiveRate;
    start = end > length_ms ? end - length_ms : 0;
  }
  VadChunk chunk{std::move(speech_), start, end, index_};
  // A moved-from vector has no promised content, and the size checks in drain_frames need it
  // empty.
  speech_.clear();
  const bool queued = wait ? queue.send(std::move(chunk)) : queue.try_send(std::move(chunk));
  if (!queued) {
    ++dropped_;
    log::warn("Transcription worker backpressure — dropping ch{} chunk", index_);
  }
  return queued;
}

// Feeds whole frames to the detector and cuts chunks at pauses. Silent frames add nothing to
// speech_, they only advance the count that decides when a pause is long enough.
void LiveChannel::drain_frames(size_t min_samples, const Sender<VadChunk>& queue) {
  size_t at = 0;
  for (; at + kLiveFrameSamples <= pending_.size(); at += kLiveFrameSamples) {
    auto verdict = vad_->push_frame(std::span(pending_).subspan(at, kLiveFrameSamples));
    if (!verdict) {
      log::warn("VAD error (ch{}): {}", index_, verdict.error().message());
      // The loop step still moves past this frame, so a failing frame is skipped, not tried again,
      // and neither the speech nor the silence count changes.
      continue;
    }
    if (verdict->speech) {
      // Set only when a run begins. Later frames, and speech that resumes before the chunk was
      // cut, keep the first start.
      if (!in_speech_) speech_start_ = clock_->monotonic_now();
      speech_.insert(speech_.end(), verdict->speech->begin(), verdict->speech->end());
      in_speech_ = true;
      silence_frames_ = 0;
      // Speech without a pause would otherwise grow without limit, so it is cut here even in
      // mid-word.
      if (speech_.size() >= kMaxChunkSamples) {
        emit_chunk(queue, false);
        // The speech run goes on in the next chunk.
        speech_start_ = clock_->monotonic_now();
      }
      continue;
    }
    // Stops at the maximum, because wrapping to 0 would make a long silence look like a fresh
    // pause.
    if (silence_frames_ < UINT32_MAX) ++silence_frames_;
    const size_t n = speech_.size();
    // Speech shorter than min_samples is kept through the pause and joined by the next speech, so
    // a brief word is not sent alone; only shutdown sends it as it is.
    if (in_speech_ && n > 0 && n >= min_samples) {
      if (n >= kTargetChunkSamples || silence_frames_ >= silence_frames_needed(n, min_samples)) {
        emit_chunk(queue, false);
        speech_start_.reset();
      }
    }
    // Runs after the cut above, so a chunk that was just sent ends the run and the next speech
    // frame notes a new start.
    if (speech_.empty()) {
      in_speech_ = false;
      speech_start_.reset();
    }
  }
  // Fewer samples than one frame remain and are completed by the next push.
  pending_.erase(pending_.begin(), pending_.begin() + long(at));
}

// ---- VadLiveLoop --------------------------------------------------------------------------------

VadLiveLoop::VadLiveLoop(std::string session_id, Receiver<LiveMessage> messages, bool cloud,
                         LiveLoopParts parts)
    : session_id_(std::move(session_id)),
      messages_(std::move(messages)),
      parts_(std::move(parts)),
      timing_(parts_.timing ? parts_.timing : &real_live_timing()),
      clock_(&timing_->clock()),
      min_samples_(cloud ? kCloudMinChunkSamples : kLocalMinChunkSamples) {
  // A failed detector sets rejection_ and returns before the channels, queue and canceller exist.
  // Everything that uses those must therefore stay behind the rejection_ check in iterate.
  auto mic_vad = parts_.make_detector(0);
  if (!mic_vad) {
    log::error("Failed to create mic SileroVad: {}", mic_vad.error().message());
    rejection_ = "VAD creation failed: " + mic_vad.error().message();
    return;
  }
  auto system_vad = parts_.make_detector(1);
  if (!system_vad) {
    log::error("Failed to create system SileroVad: {}", system_vad.error().message());
    rejection_ = "VAD creation failed: " + system_vad.error().message();
    return;
  }

  // One start for both channels, so that their chunk times can be set against each other.
  const Clock::Monotonic start = clock_->monotonic_now();
  std::unique_ptr<speech::VoiceActivityDetector> vads[2] = {std::move(*mic_vad),
                                                            std::move(*system_vad)};
  for (uint32_t index = 0; index < 2; ++index) {
    auto resampler = parts_.make_channel_resampler ? parts_.make_channel_resampler()
                                                   : default_channel_resampler();
    std::optional<audio::Resampler> r;
    if (resampler) {
      r.emplace(std::move(*resampler));
    } else {
      // 48 kHz to 16 kHz is always possible; should the converter still refuse, the channel
      // is cut as it comes rather than lost.
      log::error("Live channel {} resampler failed: {}", index, resampler.error().message());
    }
    // Index 0 is the microphone and 1 the system audio, matching the order of vads above.
    channels_.emplace_back(
        index,
        std::make_unique<speech::SmoothedVad>(std::move(vads[index]), kLivePrefillFrames,
                                              kLiveHangoverFrames, kLiveOnsetFrames),
        std::move(r), *clock_, start);
  }

  log::info(
      "VAD-chunked live transcriber started for session '{}' (min={}ms, target={}s, cloud={}, "
      "dual-channel)",
      session_id_, min_samples_ * 1000 / kLiveRate, kTargetChunkSamples / kLiveRate, cloud);

  auto [queue, chunks] = bounded_channel<VadChunk>(kChunkQueueCapacity);
  queue_.emplace(std::move(queue));
  if (parts_.spawn_worker) {
    auto worker = parts_.spawn_worker(std::move(chunks));
    if (worker) {
      worker_.emplace(std::move(*worker));
    } else {
      // The loop goes on without a worker: messages are still taken and Stop still gets its
      // answer, marked incomplete.
      log::error("Failed to spawn transcription worker: {}", worker.error().message());
      incomplete_ = true;
    }
  } else {
    incomplete_ = true;
  }

  aec_.emplace(parts_.make_aec ? parts_.make_aec() : audio::LiveAec::build(false));
  const bool path = parts_.echo_path ? parts_.echo_path() : true;
  aec_->set_bypass(!path);
  log::info("Live AEC initial state: {}",
            path ? "on (output has acoustic path)" : "bypassed (headphones / no acoustic path)");
  last_echo_check_ = clock_->monotonic_now();
}

VadLiveLoop::~VadLiveLoop() {
  // A loop dropped before it ended lets its worker finish the queued chunks on its own.
  queue_.reset();
  if (worker_) worker_->detach();
}

void VadLiveLoop::run() {
  while (iterate()) {
  }
}

// Stands in for a normal turn when setup failed. The messages are still read so that audio does
// not pile up, and the reason is given as the answer to Stop.
bool VadLiveLoop::reject_turn() {
  auto message = timing_->next_message(messages_, kLivePollInterval);
  if (!message) {
    if (!messages_.senders_gone()) return true;
    ended_ = true;
    return false;
  }
  if (auto* stop = std::get_if<live_message::Stop>(&*message)) {
    (void)stop->reply.send(fail(Error(*rejection_)));
    ended_ = true;
    return false;
  }
  return true;  // samples are discarded
}

// Lets the canceller follow a change of output device, such as plugging in headphones. The path is
// asked for at most once per kEchoPathRecheck, and the canceller is touched only when the answer
// differs from its present state.
void VadLiveLoop::echo_path_turn() {
  const Clock::Monotonic now = clock_->monotonic_now();
  if (now - last_echo_check_ < kEchoPathRecheck) return;
  last_echo_check_ = now;
  const bool bypass = !(parts_.echo_path ? parts_.echo_path() : true);
  if (bypass == aec_->bypassed()) return;
  aec_->set_bypass(bypass);
  log::info("Live AEC {} (output-device acoustic-path change)", bypass ? "bypassed" : "re-enabled");
}

// One turn: at most one message is handled, and false means the loop is over. rejection_ is
// checked before echo_path_turn because a rejected loop has no canceller to ask.
bool VadLiveLoop::iterate() {
  if (ended_) return false;
  if (rejection_) return reject_turn();
  echo_path_turn();
  auto message = timing_->next_message(messages_, kLivePollInterval);
  if (!message) {
    if (messages_.senders_gone()) {
      // Dropped without a stop: no flush, no last chunks, no answer. The worker finishes
      // what is queued on its own.
      close_queue();
      if (worker_) worker_->detach();
      ended_ = true;
      return false;
    }
    system().drain_frames(min_samples_, *queue_);
    mic().drain_frames(min_samples_, *queue_);
    return true;
  }
  std::visit(
      [this](auto&& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, live_message::SystemSamples>) {
          on_system(std::move(m));
        } else if constexpr (std::is_same_v<M, live_message::MicSamples>) {
          on_mic(std::move(m));
        } else {
          shutdown(std::move(m));
        }
      },
      std::move(*message));
  return !ended_;
}

void VadLiveLoop::on_system(live_message::SystemSamples m) {
  // The canceller gets the system audio as the reference for what the speakers play, so that later
  // microphone blocks can be cleaned of it.
  aec_->push_render(m.samples);
  system().push(m.samples);
  system().drain_frames(min_samples_, *queue_);
}

// Compares the samples that really arrive with the announced rate, once per rate. It only warns;
// the announced rate is still the one used for resampling. `rate` must not be 0, which on_mic
// rules out first.
void VadLiveLoop::check_mic_rate(uint32_t rate, size_t samples) {
  const Clock::Monotonic now = clock_->monotonic_now();
  if (rate != expected_mic_rate_) {
    log::info("Mic input rate changed: {} → {} Hz", expected_mic_rate_, rate);
    expected_mic_rate_ = rate;
    rate_window_start_ = now;
    rate_window_samples_ = 0;
    rate_window_started_ = true;
    rate_checked_ = false;
  }
  if (rate_checked_) return;
  // The window opens with the first block rather than with the loop, so a microphone that starts
  // late is not measured as slow.
  if (!rate_window_started_) {
    rate_window_start_ = now;
    rate_window_started_ = true;
  }
  rate_window_samples_ += samples;
  const auto elapsed = now - rate_window_start_;
  if (elapsed < kMicRateCheckAfter) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double empirical = double(rate_window_samples_) / seconds;
  // 44100 samples a second announced as 48000 give 3900 / 48000, about 8%, which is over the 5%
  // limit.
  const double divergence = std::abs(empirical - double(rate)) / double(rate);
  if (divergence > 0.05) {
    log::warn(
        "Mic empirical rate ({:.0f} Hz) diverges from declared ({} Hz) by {:.1f}% — live mic "
        "transcription may be inaccurate",
        empirical, rate, divergence * 100.0);
  }
  rate_checked_ = true;
}

// Brings the block to the capture rate, cleans it of echo, then lets the channel bring it down to
// the live rate. Resampling comes first because the canceller works on both sides at one rate.
void VadLiveLoop::on_mic(live_message::MicSamples m) {
  if (m.sample_rate == 0) {
    // Nothing can resample a block without a rate; the capture side never sends one.
    if (!warned_zero_rate_) {
      log::warn("Mic block announced at 0 Hz dropped: it cannot be resampled");
      warned_zero_rate_ = true;
    }
    return;
  }
  check_mic_rate(m.sample_rate, m.samples.size());
  std::vector<float> at_capture_rate;
  if (m.sample_rate == kCaptureRate) {
    at_capture_rate = std::move(m.samples);
  } else {
    // The resampler is kept from block to block, since it carries samples over between them; a new
    // rate needs a new one.
    if (!mic_resampler_ || mic_resampler_rate_ != m.sample_rate) {
      auto r = audio::Resampler::create(m.sample_rate, kCaptureRate, kChunkFrame);
      if (!r) {
        log::warn("Mic block at {} Hz dropped: {}", m.sample_rate, r.error().message());
        // An empty resampler makes the next block try again, even at the same rate.
        mic_resampler_.reset();
        return;
      }
      mic_resampler_.emplace(std::move(*r));
      mic_resampler_rate_ = m.sample_rate;
    }
    mic_resampler_->push(m.samples, [&](std::span<const float> out) {
      at_capture_rate.insert(at_capture_rate.end(), out.begin(), out.end());
    });
  }
  const std::vector<float> cleaned = aec_->process_capture(at_capture_rate);
  mic().push(cleaned);
  mic().drain_frames(min_samples_, *queue_);
}

void VadLiveLoop::close_queue() { queue_.reset(); }

// Each step feeds the next, so the order must hold: what the canceller gives up goes into the
// microphone channel before that channel's resampler is finished, and both channels are drained
// before their last speech is sent.
void VadLiveLoop::shutdown(live_message::Stop stop) {
  if (const std::vector<float> rest = aec_->flush_capture(); !rest.empty()) mic().push(rest);
  system().flush();
  mic().flush();
  system().drain_frames(min_samples_, *queue_);
  mic().drain_frames(min_samples_, *queue_);
  for (LiveChannel* channel : {&mic(), &system()}) {
    // Waits for room in the queue, so the last words are delayed rather than dropped, and ignores
    // the minimum length because no more speech will join them.
    if (!channel->speech().empty()) channel->emit_chunk(*queue_, true);
  }
  // Must come before the join: with the queue open the worker could wait for more chunks while
  // this thread waits for it.
  close_queue();

  LiveStopSummary summary;
  summary.incomplete = incomplete_;
  if (worker_) {
    std::optional<LiveStopSummary> result = worker_->join();
    worker_.reset();
    // No result means the worker ended without a summary, so its segment count is unknown and the
    // answer is marked incomplete.
    if (!result) {
      log::error("Transcription worker panicked for '{}'", session_id_);
      summary.incomplete = true;
    } else {
      summary.segments += result->segments;
      summary.incomplete = summary.incomplete || result->incomplete;
    }
  }
  // Speech dropped at the full queue never reached the transcript: the batch pass must run.
  if (mic().dropped() > 0 || system().dropped() > 0) summary.incomplete = true;
  (void)stop.reply.send(summary);
  ended_ = true;
}

// ---- Start
// ---------------------------------------------------------------------------------------

namespace {

// Passes the worker's events on to the app and reports success each time. It holds a plain
// reference, so the app must outlive the worker that uses it.
class AppEvents final : public EventSink {
 public:
  explicit AppEvents(app::App& app) : app_(app) {}
  Status deliver(std::string_view name, std::string_view payload_json) override {
    app_.emit_json(name, payload_json);
    return {};
  }

 private:
  app::App& app_;
};

// Answers true whenever the device cannot be found out, which keeps the canceller running:
// needless cancelling is preferred to echo in the transcript.
bool default_echo_path(app::App& app) {
  auto manager = app.try_get<managers::AudioRecordingManager>();
  if (!manager) return true;
  auto host = manager->host();
  if (!host || !*host) return true;
  return audio::output_device_has_echo_path(**host);
}

}  // namespace

LocalTranscribeFn meeting_model_transcriber(std::function<settings::AppSettings()> settings,
                                            std::shared_ptr<const managers::ModelManager> catalogue,
                                            std::shared_ptr<managers::TranscriptionManager> manager,
                                            std::optional<std::string> override_model) {
  // Settings are read and the model is ensured on each call, so a model unloaded or a setting
  // changed during the meeting is dealt with at the next chunk.
  return [settings = std::move(settings), catalogue = std::move(catalogue),
          manager = std::move(manager), override_model = std::move(override_model)](
             std::vector<float> samples, std::optional<std::string> prompt) -> Result<std::string> {
    // The view points into the string held by this closure, so it stays valid for the call.
    const std::optional<std::string_view> model =
        override_model ? std::optional<std::string_view>(*override_model) : std::nullopt;
    VL_TRY(ensure_local_model_loaded(settings(), catalogue.get(), *manager, model));
    return manager->transcribe(std::move(samples), std::move(prompt));
  };
}

Result<std::unique_ptr<LiveTranscriber>> start_vad_live_transcriber(
    app::App& app, const db::MeetingDatabase& database,
    std::shared_ptr<managers::TranscriptionManager> manager, const std::string& session_id,
    SttProviderPtr cloud_provider, std::optional<SttOverride> stt_override,
    std::optional<std::vector<std::string>> bias_terms) {
  std::optional<std::string> local_model;
  if (!cloud_provider) {
    // An override counts here only if it names the local provider and a model; otherwise
    // local_model stays empty.
    if (stt_override && stt_override->provider == kLocalProviderId &&
        !stt_override->model.empty()) {
      local_model = stt_override->model;
    }
    if (!manager) return fail("Model is not loaded for transcription.");
    VL_TRY(ensure_local_model_loaded(app, *manager, local_model));
  }

  auto model_path = platform::resource_path(kLiveVadModel);
  if (!model_path) {
    return fail("Failed to resolve VAD model path: {}", model_path.error().message());
  }

  // The handle returned below gets the sending end and the loop the receiving end, so dropping the
  // handle's sender also ends the loop.
  auto [messages, inbox] = unbounded_channel<LiveMessage>();
  const std::string provider_id =
      cloud_provider ? cloud_provider->id() : std::string(kLocalProviderId);
  // Shared by the worker and the returned handle, hence the shared pointer: either may outlive the
  // other.
  auto given_up = std::make_shared<std::atomic<bool>>(false);

  LiveWorkerContext context;
  context.given_up = given_up;
  context.session_id = session_id;
  context.database = database;
  context.events = std::make_shared<AppEvents>(app);
  context.provider = cloud_provider;
  context.stt_override = cloud_provider ? stt_override : std::nullopt;
  if (!cloud_provider) {
    context.local =
        meeting_model_transcriber([] { return settings::get_settings(); },
                                  app.try_get<managers::ModelManager>(), manager, local_model);
  }
  context.bias_terms = std::move(bias_terms);

  LiveLoopParts parts;
  // The channel index is ignored: both channels use the same model and threshold, but each gets a
  // detector of its own because a detector follows one stream.
  parts.make_detector =
      [path = *model_path](uint32_t) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
    return std::unique_ptr<speech::VoiceActivityDetector>(
        VL_TRY(speech::SileroVad::create(path, kLiveVadThreshold)));
  };
  // Captures the app by reference and is called from the detached loop thread, so the app must
  // still exist while that thread runs.
  parts.echo_path = [&app] { return default_echo_path(app); };
  parts.spawn_worker = [context = std::move(context)](Receiver<VadChunk> chunks) {
    const std::string name = "vad-stt-worker-" + context.session_id;
    return ResultThread<LiveStopSummary>::spawn(
        name, [context, chunks = std::move(chunks)]() mutable {
          return transcription_worker(std::move(context), std::move(chunks));
        });
  };

  const bool cloud = cloud_provider != nullptr;
  auto thread = ResultThread<bool>::spawn(
      "vad-live-stt-" + session_id,
      [session_id, inbox = std::move(inbox), cloud, parts = std::move(parts)]() mutable {
        // Built on its own thread, so loading the detectors does not hold up the caller. A failure
        // there is therefore not returned from this function but given as the answer to Stop.
        VadLiveLoop loop(session_id, std::move(inbox), cloud, std::move(parts));
        loop.run();
        return true;
      });
  if (!thread) return fail("Failed to spawn VAD live transcriber: {}", thread.error().message());
  // Nobody joins this thread; it ends by itself after Stop or once the senders are gone.
  thread->detach();
  return make_vad_live_handle(std::move(messages), provider_id, nullptr, std::move(given_up));
}

}  // namespace vellumio::stt
