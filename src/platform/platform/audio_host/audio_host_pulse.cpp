// The PulseAudio host over a threaded main loop (PipeWire serves it through its Pulse server).
// pulse headers stay in this file.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/audio_host/audio_host.h"

namespace vellumio::platform {
namespace {

constexpr uint32_t kMaxRate = 384000;

std::string pa_text(pa_context* c) {
  const int err = c ? pa_context_errno(c) : PA_ERR_CONNECTIONREFUSED;
  std::string t = pa_strerror(err);
  // Callers look for this phrase to tell the user to grant microphone access.
  if (err == PA_ERR_ACCESS) t = "permission denied: " + t;
  return t;
}

std::optional<pa_sample_format_t> pa_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::kU8:
      return PA_SAMPLE_U8;
    case SampleFormat::kI16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::kI24:
      return PA_SAMPLE_S24LE;
    case SampleFormat::kI32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::kF32:
      return PA_SAMPLE_FLOAT32LE;
    default:
      return std::nullopt;
  }
}

class Pulse;

// Holds the main-loop lock for a scope.
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
  ~Locked() { pa_threaded_mainloop_unlock(m_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* m_;
};

struct SourceInfo {
  std::string name, description;
  uint32_t rate = 0;
  uint8_t channels = 0;
  pa_cvolume volume{};
  bool monitor = false;
};
struct SinkInfo {
  std::string name, description;
  uint32_t rate = 0;
  uint8_t channels = 0;
  std::optional<std::string> form_factor;
};

class PulseStream : public AudioStream {
 public:
  PulseStream(pa_threaded_mainloop* ml, pa_context* ctx) : ml_(ml), ctx_(ctx) {}
  ~PulseStream() override {
    Locked l(ml_);
    if (s_) {
      pa_stream_set_state_callback(s_, nullptr, nullptr);
      pa_stream_set_read_callback(s_, nullptr, nullptr);
      pa_stream_set_write_callback(s_, nullptr, nullptr);
      pa_stream_disconnect(s_);
      pa_stream_unref(s_);
    }
    data_ = nullptr;
    out_ = nullptr;
    error_ = nullptr;
  }

  Status start() override {
    Locked l(ml_);
    if (!s_ || pa_stream_get_state(s_) != PA_STREAM_READY) return fail("{}", pa_text(ctx_));
    pa_operation* op = pa_stream_cork(s_, 0, nullptr, nullptr);
    if (!op) return fail("{}", pa_text(ctx_));
    pa_operation_unref(op);
    return {};
  }

  // REQUIRES: main-loop lock held.
  Status connect(const std::string& device, const StreamConfig& cfg, bool playback) {
    pa_sample_spec ss{};
    ss.format = playback ? PA_SAMPLE_FLOAT32LE : *pa_format(cfg.format);
    ss.rate = cfg.sample_rate;
    ss.channels = uint8_t(cfg.channels);
    if (!pa_sample_spec_valid(&ss)) return fail("unsupported stream configuration");
    config_ = cfg;
    s_ = pa_stream_new(ctx_, playback ? "vellumio playback" : "vellumio capture", &ss, nullptr);
    if (!s_) return fail("{}", pa_text(ctx_));
    pa_stream_set_state_callback(s_, &PulseStream::on_state, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // server defaults
    const uint32_t ten_ms = uint32_t(pa_usec_to_bytes(10000, &ss));
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    int r;
    if (playback) {
      attr.tlength = ten_ms * 4;
      pa_stream_set_write_callback(s_, &PulseStream::on_write, this);
      r = pa_stream_connect_playback(s_, device.c_str(), &attr, flags, nullptr, nullptr);
    } else {
      attr.fragsize = ten_ms;
      pa_stream_set_read_callback(s_, &PulseStream::on_read, this);
      r = pa_stream_connect_record(s_, device.c_str(), &attr, flags);
    }
    if (r < 0) return fail("{}", pa_text(ctx_));
    for (;;) {
      const auto st = pa_stream_get_state(s_);
      if (st == PA_STREAM_READY) return {};
      if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) return fail("{}", pa_text(ctx_));
      pa_threaded_mainloop_wait(ml_);
    }
  }

  DataCallback data_;
  OutputCallback out_;
  ErrorCallback error_;

 private:
  static void on_state(pa_stream* s, void* self_) {
    auto* self = static_cast<PulseStream*>(self_);
    const auto st = pa_stream_get_state(s);
    if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && self->ready_) {
      // A stream that dies calls the error callback once and delivers nothing more.
      auto error = std::move(self->error_);
      self->data_ = nullptr;
      self->out_ = nullptr;
      self->error_ = nullptr;
      if (error) error(st == PA_STREAM_FAILED ? pa_text(self->ctx_) : "the stream was terminated");
    }
    if (st == PA_STREAM_READY) self->ready_ = true;
    pa_threaded_mainloop_signal(self->ml_, 0);
  }

  static void on_read(pa_stream* s, size_t, void* self_) {
    auto* self = static_cast<PulseStream*>(self_);
    const void* data = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
      if (data && self->data_) {
        const auto now = std::chrono::steady_clock::now();
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &latency, &negative) != 0 || negative) latency = 0;
        const size_t frame = sample_format_bytes(self->config_.format) * self->config_.channels;
        self->data_(InputBuffer{{static_cast<const uint8_t*>(data), n},
                                n / frame,
                                self->config_,
                                now,
                                now - std::chrono::microseconds(latency)});
      }
      pa_stream_drop(s);  // a hole (data == nullptr) is dropped as well
    }
  }

  static void on_write(pa_stream* s, size_t n, void* self_) {
    auto* self = static_cast<PulseStream*>(self_);
    void* buf = nullptr;
    if (pa_stream_begin_write(s, &buf, &n) < 0 || !buf) return;
    std::span<float> out(static_cast<float*>(buf), n / sizeof(float));
    if (self->out_)
      self->out_(out);
    else
      std::fill(out.begin(), out.end(), 0.0f);
    pa_stream_write(s, buf, out.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }

  pa_threaded_mainloop* ml_;
  pa_context* ctx_;
  pa_stream* s_ = nullptr;
  StreamConfig config_;
  bool ready_ = false;
};

class PulseSubscription;

class Pulse : public AudioHost {
 public:
  Pulse() = default;
  ~Pulse() override {
    if (!ml_) return;
    pa_threaded_mainloop_stop(ml_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    pa_threaded_mainloop_free(ml_);
  }

  Result<std::vector<AudioDevice>> devices() override {
    VL_TRY(connect());
    std::vector<AudioDevice> out;
    for (auto& s : VL_TRY(sources()))
      if (!s.monitor) out.push_back({s.name, s.description, DeviceDirection::kInput});
    for (auto& s : VL_TRY(sinks()))
      out.push_back({s.name, s.description, DeviceDirection::kOutput});
    return out;
  }

  Result<std::optional<AudioDevice>> default_device(DeviceDirection dir) override {
    VL_TRY(connect());
    const auto [sink, source] = VL_TRY(defaults());
    const std::string& want = dir == DeviceDirection::kInput ? source : sink;
    for (auto& d : VL_TRY(devices()))
      if (d.direction == dir && d.id == want) return std::optional<AudioDevice>(d);
    return std::optional<AudioDevice>{};
  }

  Result<StreamConfig> default_config(const AudioDevice& d) override {
    VL_TRY(connect());
    if (d.direction == DeviceDirection::kInput) {
      for (auto& s : VL_TRY(sources()))
        if (s.name == d.id) return StreamConfig{s.channels, s.rate, SampleFormat::kF32};
    } else {
      for (auto& s : VL_TRY(sinks()))
        if (s.name == d.id) return StreamConfig{s.channels, s.rate, SampleFormat::kF32};
    }
    return fail("The requested device is no longer available");
  }

  Result<std::vector<SupportedRange>> supported_input_ranges(const AudioDevice& d) override {
    const StreamConfig c = VL_TRY(default_config(d));
    // The server converts: every rate and these formats are accepted.
    std::vector<SupportedRange> out;
    for (auto f : {SampleFormat::kF32, SampleFormat::kI16, SampleFormat::kI32, SampleFormat::kU8})
      out.push_back({c.channels, 1, kMaxRate, f});
    return out;
  }

  Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& d,
                                                          const StreamConfig& c, DataCallback data,
                                                          ErrorCallback error) override {
    return record(d.id, c, std::move(data), std::move(error));
  }

  Result<std::unique_ptr<AudioStream>> build_loopback_stream(const AudioDevice& output,
                                                             const StreamConfig& c,
                                                             DataCallback data,
                                                             ErrorCallback error) override {
    return record(output.id + ".monitor", c, std::move(data), std::move(error));
  }

  Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& d,
                                                           const StreamConfig& c,
                                                           OutputCallback data,
                                                           ErrorCallback error) override {
    VL_TRY(connect());
    auto s = std::make_unique<PulseStream>(ml_, ctx_);
    Locked l(ml_);
    s->out_ = std::move(data);
    s->error_ = std::move(error);
    VL_TRY(s->connect(d.id, c, /*playback=*/true));
    return std::unique_ptr<AudioStream>(std::move(s));
  }

  std::unique_ptr<Subscription> on_default_device_changed(std::function<void()> fn) override;

  std::expected<std::unique_ptr<VolumeControl>, EndpointFailure> capture_volume() override {
    if (auto c = connect(); !c)
      return std::unexpected(EndpointFailure{EndpointStep::kEnumerator, c.error().message()});
    auto d = defaults();
    if (!d) return std::unexpected(EndpointFailure{EndpointStep::kEnumerator, d.error().message()});
    if (d->second.empty())
      return std::unexpected(EndpointFailure{EndpointStep::kDefaultEndpoint, "no default source"});
    return std::unique_ptr<VolumeControl>(std::make_unique<SourceVolume>(this, d->second));
  }

  Status set_output_mute(bool muted) override {
    VL_TRY(connect());
    const auto [sink, source] = VL_TRY(defaults());
    if (sink.empty()) return fail("no default sink");
    Locked l(ml_);
    return run_success(
        pa_context_set_sink_mute_by_name(ctx_, sink.c_str(), muted, &on_success, this));
  }

  std::string_view backend_name() const override { return "pulse"; }

  Result<std::optional<std::string>> output_form_factor() override {
    VL_TRY(connect());
    const auto [sink, source] = VL_TRY(defaults());
    for (auto& s : VL_TRY(sinks()))
      if (s.name == sink) return s.form_factor;
    return fail("no default sink");
  }

  // Source volume: the average channel volume over the norm; a set scales every channel.
  class SourceVolume : public VolumeControl {
   public:
    SourceVolume(Pulse* p, std::string name) : p_(p), name_(std::move(name)) {}
    Result<float> get() override {
      for (auto& s : VL_TRY(p_->sources()))
        if (s.name == name_) return float(pa_cvolume_avg(&s.volume)) / float(PA_VOLUME_NORM);
      return fail("no default source");
    }
    Status set(float level) override {
      pa_cvolume v{};
      bool found = false;
      for (auto& s : VL_TRY(p_->sources()))
        if (s.name == name_) v = s.volume, found = true;
      if (!found) return fail("no default source");
      if (pa_cvolume_max(&v) == PA_VOLUME_MUTED) pa_cvolume_set(&v, v.channels, PA_VOLUME_NORM);
      pa_cvolume_scale(&v, pa_volume_t(std::lround(double(level) * PA_VOLUME_NORM)));
      Locked l(p_->ml_);
      return p_->run_success(
          pa_context_set_source_volume_by_name(p_->ctx_, name_.c_str(), &v, &on_success, p_));
    }

   private:
    Pulse* p_;
    std::string name_;
  };

 private:
  friend class PulseSubscription;

  Status connect() {
    std::lock_guard g(connect_mu_);
    if (ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY) return {};
    if (!ml_) {
      ml_ = pa_threaded_mainloop_new();
      if (!ml_ || pa_threaded_mainloop_start(ml_) < 0)
        return fail("cannot start the PulseAudio main loop");
    }
    Locked l(ml_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "vellumio");
    if (!ctx_) return fail("cannot create a PulseAudio context");
    pa_context_set_state_callback(
        ctx_,
        [](pa_context*, void* m) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(m), 0);
        },
        ml_);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail("{}", pa_text(ctx_));
    for (;;) {
      const auto st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) return fail("{}", pa_text(ctx_));
      pa_threaded_mainloop_wait(ml_);
    }
    pa_context_set_subscribe_callback(ctx_, &Pulse::on_event, this);
    if (auto* op = pa_context_subscribe(
            ctx_,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                   PA_SUBSCRIPTION_MASK_SINK),
            nullptr, nullptr))
      pa_operation_unref(op);
    return {};
  }

  // REQUIRES: lock held. Waits for an operation whose callback is on_success.
  Status run_success(pa_operation* op) {
    if (!op) return fail("{}", pa_text(ctx_));
    success_ = -1;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
    pa_operation_unref(op);
    if (success_ != 1) return fail("{}", pa_text(ctx_));
    return {};
  }
  static void on_success(pa_context*, int ok, void* self) {
    auto* p = static_cast<Pulse*>(self);
    p->success_ = ok ? 1 : 0;
    pa_threaded_mainloop_signal(p->ml_, 0);
  }

  template <class Fill>
  Status run(pa_operation* op) {
    if (!op) return fail("{}", pa_text(ctx_));
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
    pa_operation_unref(op);
    return {};
  }

  Result<std::pair<std::string, std::string>> defaults() {
    struct Out {
      Pulse* p;
      std::string sink, source;
    } out{this, {}, {}};
    Locked l(ml_);
    pa_operation* op = pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* o_) {
          auto* o = static_cast<Out*>(o_);
          if (i) {
            o->sink = i->default_sink_name ? i->default_sink_name : "";
            o->source = i->default_source_name ? i->default_source_name : "";
          }
          pa_threaded_mainloop_signal(o->p->ml_, 0);
        },
        &out);
    VL_TRY(run<void>(op));
    return std::pair{out.sink, out.source};
  }

  Result<std::vector<SourceInfo>> sources() {
    struct Out {
      Pulse* p;
      std::vector<SourceInfo> v;
    } out{this, {}};
    Locked l(ml_);
    pa_operation* op = pa_context_get_source_info_list(
        ctx_,
        [](pa_context*, const pa_source_info* i, int eol, void* o_) {
          auto* o = static_cast<Out*>(o_);
          if (eol == 0 && i)
            o->v.push_back({i->name, i->description ? i->description : i->name, i->sample_spec.rate,
                            i->sample_spec.channels, i->volume,
                            i->monitor_of_sink != PA_INVALID_INDEX});
          pa_threaded_mainloop_signal(o->p->ml_, 0);
        },
        &out);
    VL_TRY(run<void>(op));
    return out.v;
  }

  Result<std::vector<SinkInfo>> sinks() {
    struct Out {
      Pulse* p;
      std::vector<SinkInfo> v;
    } out{this, {}};
    Locked l(ml_);
    pa_operation* op = pa_context_get_sink_info_list(
        ctx_,
        [](pa_context*, const pa_sink_info* i, int eol, void* o_) {
          auto* o = static_cast<Out*>(o_);
          if (eol == 0 && i) {
            SinkInfo s{i->name, i->description ? i->description : i->name, i->sample_spec.rate,
                       i->sample_spec.channels, std::nullopt};
            if (const char* ff = pa_proplist_gets(i->proplist, PA_PROP_DEVICE_FORM_FACTOR))
              s.form_factor = ff;
            o->v.push_back(std::move(s));
          }
          pa_threaded_mainloop_signal(o->p->ml_, 0);
        },
        &out);
    VL_TRY(run<void>(op));
    return out.v;
  }

  Result<std::unique_ptr<AudioStream>> record(const std::string& source, const StreamConfig& c,
                                              DataCallback data, ErrorCallback error) {
    VL_TRY(connect());
    if (!pa_format(c.format))
      return fail("unsupported sample format {}", sample_format_name(c.format));
    auto s = std::make_unique<PulseStream>(ml_, ctx_);
    Locked l(ml_);
    s->data_ = std::move(data);
    s->error_ = std::move(error);
    VL_TRY(s->connect(source, c, /*playback=*/false));
    return std::unique_ptr<AudioStream>(std::move(s));
  }

  static void on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
    auto* p = static_cast<Pulse*>(self);
    std::lock_guard g(p->subs_mu_);
    for (auto& fn : p->subs_) fn();
  }

  std::mutex connect_mu_;
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  int success_ = -1;    // guarded by the main-loop lock
  std::mutex subs_mu_;  // guards subs_
  std::list<std::function<void()>> subs_;
};

class PulseSubscription : public Subscription {
 public:
  PulseSubscription(Pulse* p, std::list<std::function<void()>>::iterator it) : p_(p), it_(it) {}
  ~PulseSubscription() override {
    std::lock_guard g(p_->subs_mu_);
    p_->subs_.erase(it_);
  }

 private:
  Pulse* p_;
  std::list<std::function<void()>>::iterator it_;
};

std::unique_ptr<Subscription> Pulse::on_default_device_changed(std::function<void()> fn) {
  (void)connect();
  std::lock_guard g(subs_mu_);
  subs_.push_front(std::move(fn));
  return std::make_unique<PulseSubscription>(this, subs_.begin());
}

}  // namespace

std::unique_ptr<AudioHost> make_pulse_audio_host() { return std::make_unique<Pulse>(); }

}  // namespace vellumio::platform
