/*
 * Stands in for a sound server by playing WAV files from a folder as devices and collecting what
 * is played into other WAV files. Opening the folder scans the devices and reads the optional
 * settings, which inject failures, delays and odd formats. Each stream runs a tick function on its
 * own paced thread: capture ticks cut a preloaded byte array into buffers, and playback ticks ask
 * the caller for samples and store them until the stream is released. The device lists stay fixed
 * once the host is built, but the default-device files are read again at each query.
 */
#include "platform/audio_host/audio_host_fake.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "util/wav.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The tick functions rely on this being a hundredth of a second: they take rate / 100 frames per
// buffer and divide millisecond settings by 10 to count ticks. All of these must change together.
constexpr auto kBufferPeriod = std::chrono::milliseconds(10);

// One WAV file seen as a device. Its config is both the default it reports and the only one a
// capture on it accepts.
struct DeviceFile {
  std::string name;
  fs::path wav;
  DeviceDirection direction;
  StreamConfig config;
  bool reencoded = false;  // host.json "formats" names another format than the WAV's
};

// WAV stores 8-bit integers unsigned and wider ones signed, hence the single unsigned result. Any
// other integer width is treated as 32-bit.
SampleFormat format_of(const wav::WavSpec& s) {
  if (s.encoding == wav::SampleEncoding::kFloat)
    return s.bits_per_sample == 64 ? SampleFormat::kF64 : SampleFormat::kF32;
  switch (s.bits_per_sample) {
    case 8:
      return SampleFormat::kU8;
    case 16:
      return SampleFormat::kI16;
    case 24:
      return SampleFormat::kI24;
    default:
      return SampleFormat::kI32;
  }
}

Result<std::vector<DeviceFile>> scan(const fs::path& dir, DeviceDirection direction) {
  // The sort key is the parsed number and then the name, so 2-b.wav comes before 10-a.wav, which
  // comparing file names as text would reverse.
  std::vector<std::pair<std::pair<long, std::string>, DeviceFile>> found;
  std::error_code ec;
  // A missing folder means no devices of that direction and is no error, whereas one WAV that
  // cannot be opened fails the whole scan.
  if (!fs::is_directory(dir, ec)) return std::vector<DeviceFile>{};
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string file = e.path().filename().string();
    if (e.path().extension() != ".wav") continue;
    const auto dash = file.find('-');
    long nn = 0;
    // The digits must reach exactly to the first dash: "1a-mic.wav" and "-mic.wav" are passed
    // over. Later dashes belong to the name, so "01-usb-mic.wav" is "usb-mic".
    if (dash == std::string::npos || dash == 0 ||
        std::from_chars(file.data(), file.data() + dash, nn).ptr != file.data() + dash)
      continue;
    DeviceFile d;
    // The 4 is the length of ".wav". For "01-mic.wav" the dash is at 2 and the size is 10, so 10 -
    // 2 - 1 - 4 = 3 characters remain: "mic".
    d.name = file.substr(dash + 1, file.size() - dash - 1 - 4);
    d.wav = e.path();
    d.direction = direction;
    auto r = wav::WavReader::open(d.wav);
    if (!r) return fail("reading {}: {}", d.wav.string(), r.error().message());
    d.config = {r->spec().channels, r->spec().sample_rate, format_of(r->spec())};
    found.push_back({{nn, d.name}, d});
  }
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<DeviceFile> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// A missing or empty file gives none. Trailing spaces and carriage returns are cut because the
// result is compared with device names exactly.
std::optional<std::string> first_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The raw data of a WAV, in its own encoding.
std::vector<uint8_t> raw_samples(const fs::path& wav) {
  std::vector<uint8_t> out;
  auto r = wav::WavReader::open(wav);
  if (!r) return out;
  out.resize(size_t(r->total_samples() * r->spec().bytes_per_sample()));
  auto n = r->read_raw(out);
  // Cut to what was actually read. A failed read leaves no bytes, so an input made from it
  // delivers only silence and a loopback delivers nothing.
  out.resize(n ? *n : 0);
  return out;
}

// The WAV's samples re-encoded in `f` (for a device whose format host.json overrides).
std::vector<uint8_t> encoded_samples(const fs::path& wav, SampleFormat f) {
  std::vector<uint8_t> out;
  auto all = wav::read_wav_f32(wav);
  if (!all) return out;
  const size_t width = sample_format_bytes(f);
  out.resize(all->samples.size() * width);
  // Scales to a bits-wide integer and writes its low bytes first. With 16 bits, 1.0 scales to
  // 32768 and is clamped to 32767, stored as FF 7F; the unsigned form adds 32768 and stores FF FF.
  // Without the clamp, full scale would wrap to the most negative value.
  auto put_int = [](uint8_t* p, double x, int bits, bool is_unsigned, size_t width) {
    const double scale = std::ldexp(1.0, bits - 1);
    const double v = std::clamp(std::round(x * scale), -scale, scale - 1.0);
    const uint64_t u = is_unsigned ? uint64_t(int64_t(v) + int64_t(scale)) : uint64_t(int64_t(v));
    for (size_t i = 0; i < width; ++i) p[i] = uint8_t(u >> (8 * i));
  };
  for (size_t i = 0; i < all->samples.size(); ++i) {
    uint8_t* p = out.data() + i * width;
    const double x = all->samples[i];
    switch (f) {
      case SampleFormat::kF32: {
        const float v = float(x);
        std::memcpy(p, &v, 4);
        break;
      }
      case SampleFormat::kF64:
        std::memcpy(p, &x, 8);
        break;
      case SampleFormat::kU8:
      case SampleFormat::kU16:
      case SampleFormat::kU32:
        put_int(p, x, int(width * 8), true, width);
        break;
      case SampleFormat::kU64: {  // 2^63 does not fit the signed arithmetic above
        // The upper bound is 2^63 - 1024, the largest double below 2^63; 2^63 itself cannot be
        // converted to int64_t.
        const double v = std::clamp(std::round(x * 9223372036854775808.0), -9223372036854775808.0,
                                    9223372036854774784.0);
        // Flipping the top bit adds 2^63 without overflow, so silence lands on the midpoint
        // 0x8000000000000000.
        const uint64_t u = uint64_t(int64_t(v)) ^ 0x8000000000000000ull;
        for (size_t b = 0; b < 8; ++b) p[b] = uint8_t(u >> (8 * b));
        break;
      }
      case SampleFormat::kI64: {
        const double v = std::clamp(std::round(x * 9223372036854775808.0), -9223372036854775808.0,
                                    9223372036854774784.0);
        const uint64_t u = uint64_t(int64_t(v));
        for (size_t b = 0; b < 8; ++b) p[b] = uint8_t(u >> (8 * b));
        break;
      }
      default:
        put_int(p, x, int(width * 8), false, width);
        break;
    }
  }
  return out;
}

// Walks the enumeration by number, so kF64 has to stay its last member and the values must have no
// gaps. Only the given name is lowered, since the table's names are lower case already. An unknown
// name gives none, and the device then keeps its WAV's format.
std::optional<SampleFormat> parse_format(const std::string& name) {
  for (int i = 0; i <= int(SampleFormat::kF64); ++i) {
    const auto f = SampleFormat(i);
    std::string n(sample_format_name(f));
    if (name.size() == n.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return a == char(std::tolower(uint8_t(b)));
        }))
      return f;
  }
  return std::nullopt;
}

// Looks at the folder's default-input and default-output files every 50 ms on its own thread
// and calls `fn` there when either names another device than at the last look.
// The first look is taken before the subscription is handed back, so that a change made right
// after subscribing is told however late the thread starts.
class DefaultsWatch : public Subscription {
 public:
  // The thread works on its own copies of the folder, the callback and the last look, and never
  // touches this object. Two changes within one interval are told once, and a change that is
  // undone before the next look is not told at all.
  DefaultsWatch(fs::path folder, std::function<void()> fn)
      : thread_([folder, fn = std::move(fn), seen = look(folder)](std::stop_token stop) mutable {
          while (!stop.stop_requested()) {
            // A stop request does not cut this sleep short, so unsubscribing may wait for the rest
            // of it, and for one last look and call of fn.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto now = look(folder);
            if (now == seen) continue;
            seen = std::move(now);
            fn();
          }
        }) {}

 private:
  using Defaults = std::pair<std::optional<std::string>, std::optional<std::string>>;
  static Defaults look(const fs::path& folder) {
    return {first_line(folder / "default-input"), first_line(folder / "default-output")};
  }

  // Its destructor requests the stop and joins, which is what guarantees that fn no longer runs
  // once the subscription is gone. For the same reason fn must not destroy its own subscription.
  std::jthread thread_;
};

// Paces buffers of 10 ms on its own thread until released.
class PacedStream : public AudioStream {
 public:
  using Tick = std::function<bool(uint64_t index)>;  // false: stop ticking
  // An empty start_failure means that start() succeeds; any other text is what start() fails with.
  explicit PacedStream(std::string start_failure, Tick tick)
      : start_failure_(std::move(start_failure)), tick_(std::move(tick)) {}
  ~PacedStream() override { stop(); }

  Status start() override {
    if (!start_failure_.empty()) return fail("{}", start_failure_);
    // A second start changes nothing. This also holds after the tick has ended the stream, because
    // a finished thread stays joinable until it is joined.
    if (thread_.joinable()) return {};
    thread_ = std::jthread([this](std::stop_token stop) {
      auto next = std::chrono::steady_clock::now();
      for (uint64_t i = 0; !stop.stop_requested(); ++i) {
        if (!tick_(i)) return;
        // The schedule advances from the planned time, not from now, so delays do not add up. If
        // tick 0 takes 25 ms, ticks 1 and 2 follow at once and tick 3 is back on time at 30 ms.
        next += kBufferPeriod;
        std::this_thread::sleep_until(next);
      }
    });
    return {};
  }

 protected:
  // Joins the pacing thread and drops the callbacks.
  void stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      // The join must come before tick_ is cleared, because the thread may still be inside it. A
      // callback must not release its own stream, since a thread cannot join itself.
      thread_.join();
    }
    tick_ = nullptr;
  }

 private:
  std::string start_failure_;
  Tick tick_;
  std::jthread thread_;
};

// Shared between the playback tick, which appends, and the stream, which writes the samples out at
// the end.
struct Played {
  std::mutex mu;  // guards samples
  std::vector<float> samples;
};

// Appends to played/<name>.wav: the earlier content is kept when its rate and channels match.
// Written to a sibling and renamed, so a reader never sees half a file.
void append_played(const fs::path& file, const StreamConfig& c, const std::vector<float>& s) {
  std::vector<float> all;
  // A file with another rate or channel count is replaced, since one WAV cannot hold both.
  if (auto old = wav::read_wav_f32(file);
      old && old->spec.channels == c.channels && old->spec.sample_rate == c.sample_rate)
    all = std::move(old->samples);
  all.insert(all.end(), s.begin(), s.end());
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path tmp = file.string() + ".tmp";
  auto w = wav::WavWriter::create(tmp);
  // Any failure here leaves the earlier file as it was and is not reported, as the caller is a
  // destructor.
  if (!w ||
      !w->begin({c.channels, c.sample_rate, 32, wav::SampleEncoding::kFloat},
                wav::WavHeader::kExtensible) ||
      !w->write_f32(all) || !w->finish())
    return;
  fs::rename(tmp, file, ec);
}

// What plays is collected and appended to the played file when the stream is released.
class OutputStream : public PacedStream {
 public:
  OutputStream(std::string fail_text, Tick tick, std::shared_ptr<Played> played, fs::path file,
               StreamConfig config)
      : PacedStream(std::move(fail_text), std::move(tick)),
        played_(std::move(played)),
        file_(std::move(file)),
        config_(config) {}
  ~OutputStream() override {
    // Has to happen here and not only in the base destructor, which runs after this class's
    // members are gone. With the thread joined, no more samples can arrive. The base's second stop
    // finds nothing left to do.
    stop();
    std::lock_guard l(played_->mu);
    if (!played_->samples.empty()) append_played(file_, config_, played_->samples);
  }

 private:
  std::shared_ptr<Played> played_;
  fs::path file_;
  StreamConfig config_;
};

class Fake : public FakeAudioHost {
 public:
  Fake(fs::path folder, std::vector<DeviceFile> inputs, std::vector<DeviceFile> outputs, Json cfg)
      : folder_(std::move(folder)),
        inputs_(std::move(inputs)),
        outputs_(std::move(outputs)),
        cfg_(std::move(cfg)) {
    // Applied before any stream exists, so the reported config and the delivered bytes agree on
    // the format. A name found among both inputs and outputs is overridden in both.
    if (cfg_.contains("formats"))
      for (auto* list : {&inputs_, &outputs_})
        for (auto& d : *list)
          if (cfg_["formats"].contains(d.name))
            if (auto f = parse_format(cfg_["formats"][d.name].get<std::string>())) {
              d.config.format = *f;
              d.reencoded = true;
            }
    state_ = std::make_shared<VolumeState>();
    state_->level = cfg_.value("input_volume", 1.0f);
    if (cfg_.contains("volume_read_back"))
      state_->read_back = cfg_["volume_read_back"].get<float>();
  }

  float stored_input_volume() const override {
    std::lock_guard l(state_->mu);
    return state_->level;
  }
  bool output_muted() const override { return muted_; }

  Result<std::vector<AudioDevice>> devices() override {
    VL_TRY(check_fail("enumerate"));
    std::vector<AudioDevice> out;
    for (auto* list : {&inputs_, &outputs_})
      for (auto& d : *list) out.push_back(device_of(d));
    return out;
  }

  Result<std::optional<AudioDevice>> default_device(DeviceDirection direction) override {
    VL_TRY(check_fail("enumerate"));
    const auto* d = default_file(direction);
    // Having no device of this direction is a valid answer, unlike the injected enumeration
    // failure above.
    if (!d) return std::optional<AudioDevice>{};
    return std::optional<AudioDevice>(device_of(*d));
  }

  Result<StreamConfig> default_config(const AudioDevice& device) override {
    const DeviceFile* d = VL_TRY(find(device));
    VL_TRY(check_fail("config:" + d->name));
    return d->config;
  }

  Result<std::vector<SupportedRange>> supported_input_ranges(const AudioDevice& device) override {
    const DeviceFile* d = VL_TRY(find(device));
    VL_TRY(check_fail("config:" + d->name));
    if (d->direction != DeviceDirection::kInput) return std::vector<SupportedRange>{};
    return std::vector<SupportedRange>{
        {d->config.channels, d->config.sample_rate, d->config.sample_rate, d->config.format}};
  }

  Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                          const StreamConfig& config,
                                                          DataCallback data,
                                                          ErrorCallback error) override {
    const DeviceFile* d = VL_TRY(find(device));
    if (d->direction != DeviceDirection::kInput)
      return fail("'{}' is not an input device", d->name);
    return capture(*d, config, std::move(data), std::move(error), /*then_silence=*/true);
  }

  Result<std::unique_ptr<AudioStream>> build_loopback_stream(const AudioDevice& output,
                                                             const StreamConfig& config,
                                                             DataCallback data,
                                                             ErrorCallback error) override {
    const DeviceFile* d = VL_TRY(find(output));
    if (d->direction != DeviceDirection::kOutput)
      return fail("'{}' is not an output device", d->name);
    return capture(*d, config, std::move(data), std::move(error), /*then_silence=*/false);
  }

  Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device,
                                                           const StreamConfig& config,
                                                           OutputCallback data,
                                                           ErrorCallback error) override {
    const DeviceFile* d = VL_TRY(find(device));
    if (d->direction != DeviceDirection::kOutput)
      return fail("'{}' is not an output device", d->name);
    VL_TRY(check_fail("build:" + d->name));
    auto played = std::make_shared<Played>();
    // Counted in floats, not frames: 48000 Hz stereo gives 480 * 2 = 960.
    const size_t per_buffer = size_t(config.sample_rate / 100) * config.channels;
    const auto limits = stream_limits(d->name);
    auto tick = [played, per_buffer, data = std::move(data), error = std::move(error),
                 limits](uint64_t i) mutable {
      if (limits.stop_at(i, error)) return false;
      // Zeroed first, so whatever the callback leaves unfilled is recorded as silence.
      std::vector<float> buf(per_buffer, 0.0f);
      // Called before the lock is taken, so a slow callback never holds it.
      data(buf);
      std::lock_guard l(played->mu);
      played->samples.insert(played->samples.end(), buf.begin(), buf.end());
      return true;
    };
    return std::unique_ptr<AudioStream>(
        std::make_unique<OutputStream>(fail_text("start:" + d->name).value_or(""), std::move(tick),
                                       played, folder_ / "played" / (d->name + ".wav"), config));
  }

  // The folder's devices never change while the host lives, but its default-input and
  // default-output files may be rewritten, as a desktop picks another default when a device is
  // plugged in or goes away: each change of either is told once.
  std::unique_ptr<Subscription> on_default_device_changed(std::function<void()> fn) override {
    return std::make_unique<DefaultsWatch>(folder_, std::move(fn));
  }

  std::expected<std::unique_ptr<VolumeControl>, EndpointFailure> capture_volume() override {
    // The order decides which step a caller sees: the injected failure first, then the lack of an
    // input. A device without volume control is a success holding a null pointer.
    if (auto f = fail_text("enumerate"))
      return std::unexpected(EndpointFailure{EndpointStep::kEnumerator, *f});
    if (!default_file(DeviceDirection::kInput))
      return std::unexpected(EndpointFailure{EndpointStep::kDefaultEndpoint, "no input device"});
    if (cfg_.value("no_volume_control", false)) return std::unique_ptr<VolumeControl>();
    return std::unique_ptr<VolumeControl>(std::make_unique<Volume>(state_));
  }

  Status set_output_mute(bool muted) override {
    if (!default_file(DeviceDirection::kOutput)) return fail("no output device");
    // Only remembered for output_muted(); streams go on recording what is played.
    muted_ = muted;
    return {};
  }

  std::string_view backend_name() const override { return "fake"; }

  Result<std::optional<std::string>> output_form_factor() override {
    VL_TRY(check_fail("enumerate"));
    const auto* d = default_file(DeviceDirection::kOutput);
    if (!d) return fail("no output device");
    if (cfg_.contains("form_factors") && cfg_["form_factors"].contains(d->name))
      return std::optional<std::string>(cfg_["form_factors"][d->name].get<std::string>());
    return std::optional<std::string>{};
  }

 private:
  // Held through shared pointers by the host and each volume control, so a control stays usable
  // after the host is destroyed.
  struct VolumeState {
    std::mutex mu;  // guards both
    float level = 1.0f;
    std::optional<float> read_back;
    bool was_set = false;
  };
  class Volume : public VolumeControl {
   public:
    explicit Volume(std::shared_ptr<VolumeState> s) : s_(std::move(s)) {}
    Result<float> get() override {
      std::lock_guard l(s_->mu);
      // The override takes effect only after a set. With "input_volume" 0.3 and "volume_read_back"
      // 0.84, get() first answers 0.3; after set(0.5) it answers 0.84, while stored_input_volume()
      // reports 0.5.
      return s_->was_set && s_->read_back ? *s_->read_back : s_->level;
    }
    Status set(float level) override {
      std::lock_guard l(s_->mu);
      s_->level = level;
      s_->was_set = true;
      return {};
    }

   private:
    std::shared_ptr<VolumeState> s_;
  };

  // host.json's "stream_error_after" / "stream_end_after" for one device.
  struct Limits {
    std::optional<uint64_t> error_after;
    std::optional<uint64_t> end_after;
    // True when buffer `i` must not be delivered; an injected error is reported first.
    bool stop_at(uint64_t i, const ErrorCallback& error) const {
      // With a limit of 3, buffers 0, 1 and 2 go out and tick 3 reports the error. The caller then
      // ends the thread, so the error is told once. When both limits are reached on the same tick,
      // the error wins.
      if (error_after && i >= *error_after) {
        if (error) error("the device was disconnected");
        return true;
      }
      return end_after && i >= *end_after;
    }
  };
  Limits stream_limits(const std::string& name) const {
    Limits l;
    if (cfg_.contains("stream_error_after") && cfg_["stream_error_after"].contains(name))
      l.error_after = cfg_["stream_error_after"][name].get<uint64_t>();
    if (cfg_.contains("stream_end_after") && cfg_["stream_end_after"].contains(name))
      l.end_after = cfg_["stream_end_after"][name].get<uint64_t>();
    return l;
  }

  std::optional<std::string> fail_text(const std::string& key) const {
    // The contains checks are required: indexing a const JSON object with an absent key is
    // undefined.
    if (cfg_.contains("fail") && cfg_["fail"].contains(key))
      return cfg_["fail"][key].get<std::string>();
    return std::nullopt;
  }
  Status check_fail(const std::string& key) const {
    if (auto f = fail_text(key)) return fail("{}", *f);
    return {};
  }

  AudioDevice device_of(const DeviceFile& d) const {
    AudioDevice a;
    // The prefix keeps an input and an output of the same name apart, and the id stays usable when
    // the name is reported as unreadable.
    a.id = (d.direction == DeviceDirection::kInput ? "input/" : "output/") + d.name;
    a.direction = d.direction;
    bool unreadable = false;
    if (cfg_.contains("unreadable_names"))
      for (auto& n : cfg_["unreadable_names"]) unreadable |= n.get<std::string>() == d.name;
    if (unreadable)
      a.name = std::unexpected(Error("the device name cannot be read"));
    else
      a.name = d.name;
    return a;
  }

  const DeviceFile* default_file(DeviceDirection direction) const {
    const auto& list = direction == DeviceDirection::kInput ? inputs_ : outputs_;
    if (list.empty()) return nullptr;
    auto named = first_line(
        folder_ / (direction == DeviceDirection::kInput ? "default-input" : "default-output"));
    // A name that matches no device, such as one left from an unplugged headset, falls back to the
    // first in the list, just as a missing file does.
    if (named)
      for (auto& d : list)
        if (d.name == *named) return &d;
    return &list.front();
  }

  // Matches by id alone. The pointer leads into inputs_ or outputs_ and is good for as long as the
  // host lives.
  Result<const DeviceFile*> find(const AudioDevice& device) const {
    for (auto* list : {&inputs_, &outputs_})
      for (auto& d : *list)
        if (device_of(d).id == device.id) return &d;
    return fail("unknown audio device '{}'", device.id);
  }

  // host.json "<key>": {"<name>": <milliseconds>}, 0 when absent.
  uint64_t millis(const char* key, const std::string& name) const {
    if (cfg_.contains(key) && cfg_[key].contains(name)) return cfg_[key][name].get<uint64_t>();
    return 0;
  }

  // Builds both kinds of capture. An input (then_silence) goes on with silent buffers after its
  // WAV ends, while a loopback may wait before its first buffer and falls quiet after its last.
  Result<std::unique_ptr<AudioStream>> capture(const DeviceFile& d, const StreamConfig& config,
                                               DataCallback data, ErrorCallback error,
                                               bool then_silence) {
    // Blocks the calling thread, and does so before the failure check, so a build set to stall and
    // fail takes its time first.
    if (const uint64_t stall = millis("stall_ms", "build:" + d.name))
      std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    VL_TRY(check_fail("build:" + d.name));
    if (config != d.config)
      return fail("the device '{}' supports only {} Hz, {} channels, {}", d.name,
                  d.config.sample_rate, d.config.channels, sample_format_name(d.config.format));
    // The whole file is loaded now, so the paced thread does no file access. The shared pointer
    // keeps copies of the tick cheap and lets the stream outlive the host.
    auto bytes = std::make_shared<std::vector<uint8_t>>(
        d.reencoded ? encoded_samples(d.wav, d.config.format) : raw_samples(d.wav));
    // A loopback hears nothing until its output starts playing.
    const uint64_t quiet = then_silence ? 0 : millis("loopback_starts_after_ms", d.name) / 10;
    const size_t frame_bytes = sample_format_bytes(config.format) * config.channels;
    // Rounded down, so 22050 Hz gives 220 frames per buffer; the floor of 1 keeps rates below 100
    // Hz from producing empty buffers.
    const size_t frames = std::max<size_t>(1, config.sample_rate / 100);
    // Silence: 0 for signed and float formats, the midpoint (top byte 0x80) for unsigned ones.
    const size_t width = sample_format_bytes(config.format);
    const bool is_unsigned =
        config.format == SampleFormat::kU8 || config.format == SampleFormat::kU16 ||
        config.format == SampleFormat::kU32 || config.format == SampleFormat::kU64;
    const auto limits = stream_limits(d.name);
    // The buffers' capture instants follow the device's clock, the first tick plus a period
    // a buffer, as a real source reports them (PulseAudio's by its latency): a pacing thread
    // that a busy machine wakes late delivers the buffers it owes at once, and stamping them
    // with the moment of delivery told the recorder of a gap that the samples do not have.
    auto tick = [=, data = std::move(data), error = std::move(error), buf = std::vector<uint8_t>(),
                 first =
                     std::optional<std::chrono::steady_clock::time_point>()](uint64_t i) mutable {
      // Taken on tick 0, before the limits and the quiet phase, so that the due times of later
      // buffers count from the stream's real start.
      if (!first) first = std::chrono::steady_clock::now();
      if (limits.stop_at(i, error)) return false;
      if (i < quiet) return true;
      // The WAV position follows from the tick number alone. For stereo I16 at 48000 Hz with a
      // 2000 ms delay, quiet is 200, and tick 203 reads at 3 * 480 * 4 = 5760 bytes.
      const size_t at = size_t(i - quiet) * frames * frame_bytes;
      // Returning true keeps the ticks running, so an error limit can still strike after the WAV
      // has ended.
      if (at >= bytes->size() && !then_silence) return true;  // nothing plays: no buffers
      buf.assign(frames * frame_bytes, 0);
      if (is_unsigned)
        for (size_t b = width - 1; b < buf.size(); b += width) buf[b] = 0x80;
      // The last piece may be short and the rest of the buffer stays silent: of 5000 bytes in
      // 1920-byte buffers, the third takes 1160.
      if (at < bytes->size())
        std::copy_n(bytes->begin() + long(at), std::min(buf.size(), bytes->size() - at),
                    buf.begin());
      const auto now = std::chrono::steady_clock::now();
      const auto due = *first + kBufferPeriod * static_cast<int64_t>(i);
      // A buffer's first frame is one period older than its due time. If tick 5 is due at 50 ms
      // but runs at 73, it reports capture 40 and callback 73. The min keeps the capture instant a
      // full period before the callback even when a tick runs slightly ahead of its due time.
      data(InputBuffer{buf, frames, config, now, std::min(now, due) - kBufferPeriod});
      return true;
    };
    return std::unique_ptr<AudioStream>(
        std::make_unique<PacedStream>(fail_text("start:" + d.name).value_or(""), std::move(tick)));
  }

  fs::path folder_;
  // Neither list may grow or shrink after construction, because find() and default_file() hand out
  // pointers into them.
  std::vector<DeviceFile> inputs_;
  std::vector<DeviceFile> outputs_;
  Json cfg_;
  std::shared_ptr<VolumeState> state_;
  std::atomic<bool> muted_{false};
};

}  // namespace

Result<std::unique_ptr<FakeAudioHost>> FakeAudioHost::open(const fs::path& folder) {
  Json cfg = Json::object();
  const fs::path json = folder / "host.json";
  std::error_code ec;
  // Without this file cfg stays an empty object, which turns every optional setting off. Text that
  // does not parse is turned from an exception into a failure naming the file.
  if (fs::exists(json, ec)) {
    std::ifstream in(json);
    try {
      cfg = Json::parse(in);
    } catch (const std::exception& e) {
      return fail("reading {}: {}", json.string(), e.what());
    }
  }
  auto inputs = VL_TRY(scan(folder / "input", DeviceDirection::kInput));
  auto outputs = VL_TRY(scan(folder / "output", DeviceDirection::kOutput));
  return std::unique_ptr<FakeAudioHost>(
      std::make_unique<Fake>(folder, std::move(inputs), std::move(outputs), std::move(cfg)));
}

Result<std::unique_ptr<AudioHost>> make_fake_audio_host(const fs::path& folder) {
  auto h = VL_TRY(FakeAudioHost::open(folder));
  return std::unique_ptr<AudioHost>(std::move(h));
}

}  // namespace vellumio::platform
