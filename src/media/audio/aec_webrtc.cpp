// EchoCanceller and NoiseSuppressor over webrtc-audio-processing 0.3.
#include <pthread.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "audio/aec.h"

namespace vellumio::audio {
namespace {

// The library keeps its fastest routines (the canceller's filters, its FFT) in process-wide
// function pointers and sets them afresh, to the plain versions first and the vector ones
// after, each time a canceller is set up. A canceller processing a frame meanwhile would run
// the plain versions for that moment and give slightly different samples, so that the same
// stems would not always be cleaned to the same bytes (echo cancellation runs several
// cancellers at once, and a live one may run beside them). Setting up takes this lock alone;
// processing a frame shares it. Writers go first, so a set-up never waits behind a stream of
// frames.
class SetupLock {
 public:
  SetupLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;

  class Shared {
   public:
    explicit Shared(SetupLock& l) : l_(l) { pthread_rwlock_rdlock(&l_.lock_); }
    ~Shared() { pthread_rwlock_unlock(&l_.lock_); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    SetupLock& l_;
  };
  class Alone {
   public:
    explicit Alone(SetupLock& l) : l_(l) { pthread_rwlock_wrlock(&l_.lock_); }
    ~Alone() { pthread_rwlock_unlock(&l_.lock_); }
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;

   private:
    SetupLock& l_;
  };

 private:
  pthread_rwlock_t lock_;
};

SetupLock& setup_lock() {
  static SetupLock lock;
  return lock;
}

std::string apm_error(int code) {
  switch (code) {
    case webrtc::AudioProcessing::kUnspecifiedError:
      return "unspecified error";
    case webrtc::AudioProcessing::kCreationFailedError:
      return "creation failed";
    case webrtc::AudioProcessing::kUnsupportedComponentError:
      return "unsupported component";
    case webrtc::AudioProcessing::kUnsupportedFunctionError:
      return "unsupported function";
    case webrtc::AudioProcessing::kNullPointerError:
      return "null pointer";
    case webrtc::AudioProcessing::kBadParameterError:
      return "bad parameter";
    case webrtc::AudioProcessing::kBadSampleRateError:
      return "bad sample rate";
    case webrtc::AudioProcessing::kBadDataLengthError:
      return "bad data length";
    case webrtc::AudioProcessing::kBadNumberChannelsError:
      return "bad number of channels";
    case webrtc::AudioProcessing::kFileError:
      return "file error";
    case webrtc::AudioProcessing::kStreamParameterNotSetError:
      return "stream parameter not set";
    case webrtc::AudioProcessing::kNotEnabledError:
      return "not enabled";
    default:
      return "error " + std::to_string(code);
  }
}

bool supported(uint32_t rate) { return rate == 16000 || rate == 32000 || rate == 48000; }

Status check(int code) {
  // The stream-parameter warning is not fatal: processing went on.
  if (code == webrtc::AudioProcessing::kNoError ||
      code == webrtc::AudioProcessing::kBadStreamParameterWarning)
    return {};
  return fail("{}", apm_error(code));
}

class WebrtcCanceller final : public EchoCanceller {
 public:
  WebrtcCanceller(webrtc::AudioProcessing* apm, uint32_t rate)
      : apm_(apm), config_(int(rate), 1), frame_(rate / 100) {}
  ~WebrtcCanceller() override { delete apm_; }

  Status push_render(std::span<const float> frame) override {
    if (frame.size() != frame_)
      return fail("{}", apm_error(webrtc::AudioProcessing::kBadDataLengthError));
    const float* src[1] = {frame.data()};
    float* dst[1] = {render_out_.data()};
    render_out_.resize(frame_);
    dst[0] = render_out_.data();
    const SetupLock::Shared shared(setup_lock());
    return check(apm_->ProcessReverseStream(src, config_, config_, dst));
  }

  Result<bool> process_capture(std::span<float> frame) override {
    if (frame.size() != frame_)
      return fail("{}", apm_error(webrtc::AudioProcessing::kBadDataLengthError));
    out_.resize(frame_);
    const float* src[1] = {frame.data()};
    float* dst[1] = {out_.data()};
    // Offline: no device delay to report; the delay-agnostic mode estimates it.
    apm_->set_stream_delay_ms(0);
    {
      const SetupLock::Shared shared(setup_lock());
      VL_TRY(check(apm_->ProcessStream(src, config_, config_, dst)));
    }
    std::copy(out_.begin(), out_.end(), frame.begin());
    return true;
  }

 private:
  webrtc::AudioProcessing* apm_;
  webrtc::StreamConfig config_;
  size_t frame_;
  std::vector<float> out_;
  std::vector<float> render_out_;
};

class WebrtcSuppressor final : public NoiseSuppressor {
 public:
  WebrtcSuppressor(webrtc::AudioProcessing* apm, uint32_t rate)
      : apm_(apm), config_(int(rate), 1), frame_(rate / 100) {}
  ~WebrtcSuppressor() override { delete apm_; }
  Status process(std::span<float> frame) override {
    if (frame.size() != frame_)
      return fail("{}", apm_error(webrtc::AudioProcessing::kBadDataLengthError));
    out_.resize(frame_);
    const float* src[1] = {frame.data()};
    float* dst[1] = {out_.data()};
    {
      const SetupLock::Shared shared(setup_lock());
      VL_TRY(check(apm_->ProcessStream(src, config_, config_, dst)));
    }
    std::copy(out_.begin(), out_.end(), frame.begin());
    return {};
  }

 private:
  webrtc::AudioProcessing* apm_;
  webrtc::StreamConfig config_;
  size_t frame_;
  std::vector<float> out_;
};

}  // namespace

Result<std::unique_ptr<EchoCanceller>> make_echo_canceller(uint32_t rate) {
  return make_echo_canceller(rate, false);
}

Result<std::unique_ptr<EchoCanceller>> make_echo_canceller(uint32_t rate, bool suppress_noise) {
  if (!supported(rate)) return fail("{}", apm_error(webrtc::AudioProcessing::kBadSampleRateError));
  const SetupLock::Alone alone(setup_lock());
  webrtc::Config cfg;
  cfg.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  cfg.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(cfg);
  if (!apm) return fail("{}", apm_error(webrtc::AudioProcessing::kCreationFailedError));
  auto c = std::make_unique<WebrtcCanceller>(apm, rate);
  const webrtc::ProcessingConfig pc{
      {webrtc::StreamConfig(int(rate), 1), webrtc::StreamConfig(int(rate), 1),
       webrtc::StreamConfig(int(rate), 1), webrtc::StreamConfig(int(rate), 1)}};
  VL_TRY(check(apm->Initialize(pc)));
  VL_TRY(check(apm->high_pass_filter()->Enable(true)));
  VL_TRY(check(apm->echo_cancellation()->Enable(true)));
  VL_TRY(check(
      apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression)));
  // The library runs its suppressor after the canceller on the same split bands.
  if (suppress_noise) VL_TRY(check(apm->noise_suppression()->Enable(true)));
  return std::unique_ptr<EchoCanceller>(std::move(c));
}

Result<std::unique_ptr<NoiseSuppressor>> make_noise_suppressor(uint32_t rate) {
  if (!supported(rate)) return fail("{}", apm_error(webrtc::AudioProcessing::kBadSampleRateError));
  const SetupLock::Alone alone(setup_lock());
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  if (!apm) return fail("{}", apm_error(webrtc::AudioProcessing::kCreationFailedError));
  auto s = std::make_unique<WebrtcSuppressor>(apm, rate);
  const webrtc::ProcessingConfig pc{
      {webrtc::StreamConfig(int(rate), 1), webrtc::StreamConfig(int(rate), 1),
       webrtc::StreamConfig(int(rate), 1), webrtc::StreamConfig(int(rate), 1)}};
  VL_TRY(check(apm->Initialize(pc)));
  VL_TRY(check(apm->noise_suppression()->Enable(true)));
  return std::unique_ptr<NoiseSuppressor>(std::move(s));
}

}  // namespace vellumio::audio
