// The Whisper engine: one whisper.cpp context and decoding state per loaded model, full runs
// with beam search, and the result read back as segments or as words. whisper.cpp's header
// stays inside engine.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/engine_error.h"

namespace vellumio::engines {

// Everything one run needs; the adapter adds no defaults of its own, the caller sets each.
struct WhisperRunOptions {
  std::optional<std::string> language;  // absent: whisper.cpp detects the language
  std::optional<std::string> initial_prompt;
  std::optional<int32_t> audio_ctx;  // absent: the model's own audio context
  float no_speech_thold = 0.6f;
  bool translate = false;
  bool print_special = false;
  bool print_progress = false;
  bool print_realtime = false;
  bool print_timestamps = false;
  bool suppress_blank = true;
  bool suppress_non_speech_tokens = false;
  // Only an explicit true gives one segment per word (with token timestamps).
  std::optional<bool> word_segments;
};

// A run's results as whisper.cpp hands them out; times in centiseconds. A null text is kept
// as null so that assembly reports it.
struct WhisperRawSegment {
  const char* text = nullptr;
  int64_t t0 = 0;
  int64_t t1 = 0;
};
struct WhisperRawToken {
  int32_t id = 0;
  const char* text = nullptr;
  int64_t t0 = 0;
  int64_t t1 = 0;
};

// Segment mode: whisper.cpp's segments as they are (texts must be valid UTF-8), the text their
// concatenation, trimmed.
EngineResult<EngineTranscript> assemble_segments(std::span<const WhisperRawSegment> segments);
// Word mode: the tokens of all segments in order (ids at or above end-of-text skipped) joined
// into words at leading white space; the text the words joined with single spaces.
EngineResult<EngineTranscript> assemble_words(
    std::span<const std::vector<WhisperRawToken>> segments, int32_t eot_id);

// Threads for one run: whisper.cpp's own count (up to four, never more than the processors
// this process may use) where that many processors are free, down to one when the machine's
// processors are all busy. ggml's worker threads meet at a barrier after every step of
// the graph, hundreds of times for each decoded token, so a team with a member waiting for a
// processor waits with it: on a busy machine four threads took over a minute for a 4-second
// dictation that one thread decodes in under a second. `runnable` counts the machine's
// runnable threads, the caller included; nothing (unknown) keeps whisper.cpp's count.
int whisper_thread_count(size_t usable, std::optional<size_t> runnable);

// Failure injection for tests: a full run replaced by `full_run` (given a function that frees
// the decoding state, as whisper.cpp does on some failures), state creation made to fail, and
// a fixed thread count for runs (in place of whisper_thread_count's).
struct WhisperTestHooks {
  std::function<int(const std::function<void()>& free_state)> full_run;
  std::function<bool()> fail_state_creation;
  std::optional<int> n_threads;
};

class WhisperCppEngine {
 public:
  WhisperCppEngine(WhisperCppEngine&&) noexcept;
  WhisperCppEngine& operator=(WhisperCppEngine&&) noexcept;
  ~WhisperCppEngine();

  // Builds the engine from a ggml model file: ModelNotFound when the file cannot be examined,
  // inference errors for a path that is not UTF-8 or holds a NUL and for a model whisper.cpp
  // refuses ("Failed to create a new whisper context.").
  static EngineResult<WhisperCppEngine> load(const std::filesystem::path& model);

  // One full decode of 16 kHz mono samples. A failed run leaves the engine usable.
  // REQUIRES: one call at a time per engine (the transcription manager holds it exclusively).
  EngineResult<EngineTranscript> transcribe(std::span<const float> samples,
                                            const WhisperRunOptions& options);

  bool is_multilingual() const;

  void set_test_hooks(WhisperTestHooks hooks);

  struct Impl;

 private:
  explicit WhisperCppEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumio::engines
