// Custom-word correction of a long transcript: 10,000 words against 200 custom words, as the
// transcription manager runs it on one result. Reports words per second ("words_per_s"); one
// pass should stay well under 2 s.
//
//   build/custom_words_bench
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "audio/audio_toolkit/text/custom_words.h"

namespace {

constexpr size_t kTranscriptWords = 10'000;
constexpr size_t kCustomWords = 200;

// Pseudo-words of 2 to 10 letters from a fixed seed, so every run measures the same text.
std::string pseudo_word(std::mt19937& rng) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::uniform_int_distribution<size_t> len(2, 10), letter(0, 25);
  std::string w(len(rng), 'a');
  for (char& c : w) c = kLetters[letter(rng)];
  return w;
}

struct Fixture {
  std::string transcript;
  std::vector<std::string> custom;
  Fixture() {
    std::mt19937 rng(52);
    for (size_t i = 0; i < kCustomWords; ++i) {
      std::string w = pseudo_word(rng);
      if (i % 4 == 0) w += " " + pseudo_word(rng);  // some two-word terms
      w[0] = char(w[0] - 'a' + 'A');
      custom.push_back(std::move(w));
    }
    std::uniform_int_distribution<size_t> pick(0, kCustomWords - 1), every(0, 19);
    for (size_t i = 0; i < kTranscriptWords; ++i) {
      if (i) transcript += (i % 12 == 0) ? ". " : " ";
      // About one word in twenty is a lower-cased custom word, the rest ordinary words.
      if (every(rng) == 0) {
        std::string w = custom[pick(rng)];
        w = w.substr(0, w.find(' '));
        for (char& c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
        transcript += w;
      } else {
        transcript += pseudo_word(rng);
      }
    }
  }
};

void BM_ApplyCustomWords(benchmark::State& state) {
  static const Fixture f;
  for (auto _ : state) {
    std::string out = vellumio::audio::apply_custom_words(f.transcript, f.custom, 0.18);
    benchmark::DoNotOptimize(out);
  }
  state.counters["words_per_s"] = benchmark::Counter(
      double(state.iterations()) * double(kTranscriptWords), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyCustomWords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
