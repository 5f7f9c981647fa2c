/*
 * Describes the sample formats, turns interleaved device buffers into mono floats and picks the
 * audio host from the environment. The mono conversion steps through the bytes by the format's
 * width, decodes each sample to a double and averages the channels of each frame.
 */
#include "platform/audio_host/audio_host.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vellumio::platform {

size_t sample_format_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::kI8:
    case SampleFormat::kU8:
      return 1;
    case SampleFormat::kI16:
    case SampleFormat::kU16:
      return 2;
    case SampleFormat::kI24:
      return 3;
    case SampleFormat::kI32:
    case SampleFormat::kU32:
    case SampleFormat::kF32:
      return 4;
    case SampleFormat::kI64:
    case SampleFormat::kU64:
    case SampleFormat::kF64:
      return 8;
  }
  // Reached only by a value outside the enumeration; being nonzero, it also keeps the division in
  // to_mono_f32 defined.
  return 4;
}

std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::kI8:
      return "i8";
    case SampleFormat::kI16:
      return "i16";
    case SampleFormat::kI24:
      return "i24";
    case SampleFormat::kI32:
      return "i32";
    case SampleFormat::kI64:
      return "i64";
    case SampleFormat::kU8:
      return "u8";
    case SampleFormat::kU16:
      return "u16";
    case SampleFormat::kU32:
      return "u32";
    case SampleFormat::kU64:
      return "u64";
    case SampleFormat::kF32:
      return "f32";
    case SampleFormat::kF64:
      return "f64";
  }
  return "?";
}

std::string sample_format_label(SampleFormat f) {
  std::string s(sample_format_name(f));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

namespace {

template <class T>
T load(const uint8_t* p) {
  // Copying instead of casting the pointer allows any alignment, which matters because a sample
  // may start at any byte of the buffer.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double sample_at(const uint8_t* p, SampleFormat f) {
  switch (f) {
    case SampleFormat::kI8:
      return double(int8_t(*p)) / 128.0;
    case SampleFormat::kU8:
      return (double(*p) - 128.0) / 128.0;
    case SampleFormat::kI16:
      return double(load<int16_t>(p)) / 32768.0;
    case SampleFormat::kU16:
      return (double(load<uint16_t>(p)) - 32768.0) / 32768.0;
    case SampleFormat::kI24: {
      // The three bytes go into the top of the word so that the shift back down carries the sign:
      // FF FF FF becomes 0xFFFFFF00, then -1, not 16777215.
      int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
      return double(v) / 8388608.0;
    }
    case SampleFormat::kI32:
      return double(load<int32_t>(p)) / 2147483648.0;
    case SampleFormat::kU32:
      return (double(load<uint32_t>(p)) - 2147483648.0) / 2147483648.0;
    case SampleFormat::kI64:
      return double(load<int64_t>(p)) / 9223372036854775808.0;
    case SampleFormat::kU64:
      return (double(load<uint64_t>(p)) - 9223372036854775808.0) / 9223372036854775808.0;
    case SampleFormat::kF32:
      return double(load<float>(p));
    case SampleFormat::kF64:
      return load<double>(p);
  }
  return 0.0;
}

}  // namespace

std::vector<float> to_mono_f32(const InputBuffer& b) {
  const size_t bps = sample_format_bytes(b.config.format);
  const size_t ch = b.config.channels ? b.config.channels : 1;
  // The byte count caps the stated frame count, so reading never passes the end: 10 bytes of
  // stereo I16 hold 10 / 4 = 2 frames and the last 2 bytes are dropped. Zero channels count as
  // one.
  const size_t frames = std::min(b.frames, b.bytes.size() / (bps * ch));
  std::vector<float> out(frames);
  const uint8_t* p = b.bytes.data();
  for (size_t i = 0; i < frames; ++i) {
    double sum = 0.0;
    for (size_t c = 0; c < ch; ++c, p += bps) sum += sample_at(p, b.config.format);
    // Stereo I16 samples 16384 and 0 decode to 0.5 and 0.0 and give 0.25.
    out[i] = float(sum / double(ch));
  }
  return out;
}

Result<std::unique_ptr<AudioHost>> make_audio_host_from_env() {
  // The first call fixes the choice for the process, so changing the variable afterwards has no
  // effect. A variable set to nothing counts as unset.
  static const std::string choice = [] {
    const char* v = std::getenv("VELLUMIO_AUDIO");
    return std::string(v ? v : "");
  }();
  constexpr std::string_view kFake = "fake:";
  if (choice.starts_with(kFake)) return make_fake_audio_host(choice.substr(kFake.size()));
  if (!choice.empty() && choice != "pulse")
    return fail("VELLUMIO_AUDIO must be \"fake:<folder>\" or \"pulse\", not \"{}\"", choice);
  return make_pulse_audio_host();
}

}  // namespace vellumio::platform
