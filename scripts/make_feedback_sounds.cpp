// Build step: writes the built-in feedback sounds "<out>/{marimba,pop}_{start,stop}.wav",
// short tones made here so that no sound file is checked in.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <vector>

#include "util/wav.h"

namespace {

using namespace vellumio::wav;
constexpr uint32_t kRate = 48000;

// Mallet notes: a sine with a quieter octave, struck and decaying.
std::vector<float> marimba(std::initializer_list<double> notes) {
  std::vector<float> out;
  for (double hz : notes) {
    const size_t n = kRate * 12 / 100;
    for (size_t i = 0; i < n; ++i) {
      const double t = double(i) / kRate;
      const double env = std::exp(-t * 28.0) * std::min(1.0, t * 2000.0);
      out.push_back(float(0.35 * env *
                          (std::sin(2 * std::numbers::pi * hz * t) +
                           0.25 * std::sin(4 * std::numbers::pi * hz * t))));
    }
  }
  return out;
}

// A pop: a fast pitch sweep under a short envelope.
std::vector<float> pop(double from, double to) {
  const size_t n = kRate * 8 / 100;
  std::vector<float> out(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / double(n);
    phase += 2 * std::numbers::pi * (from + (to - from) * t) / kRate;
    out[i] = float(0.4 * std::sin(phase) * std::sin(std::numbers::pi * t));
  }
  return out;
}

bool write(const std::filesystem::path& p, const std::vector<float>& v) {
  auto w = WavWriter::create(p);
  if (!w || !w->begin({1, kRate, 16, SampleEncoding::kInt}, WavHeader::kPlain)) return false;
  for (float x : v)
    if (!w->write_i16(int16_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f)))) return false;
  return bool(w->finish());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const bool ok = write(out / "marimba_start.wav", marimba({523.25, 783.99})) &&
                  write(out / "marimba_stop.wav", marimba({783.99, 523.25})) &&
                  write(out / "pop_start.wav", pop(400, 900)) &&
                  write(out / "pop_stop.wav", pop(900, 400));
  if (!ok) std::fprintf(stderr, "cannot write the feedback sounds to %s\n", out.c_str());
  return ok ? 0 : 1;
}
