// The transcription manager's text runs: one buffer (live chunks, short dictations) and whole
// dictations of any length.
#include <chrono>
#include <utility>

#include "managers/transcription/engine_dispatch.h"
#include "managers/transcription/loaded_engine.h"
#include "managers/transcription/transcript_text.h"
#include "managers/transcription/transcription.h"
#include "managers/transcription/transcription_manager.h"
#include "managers/transcription/vad_chunker.h"
#include "settings/store.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/vocabulary.h"

namespace vellumio::managers {

namespace {

// Used to turn sample counts into seconds, for the single-pass decision and the logs.
constexpr float kSampleRate = 16000.0f;
constexpr float kSinglePassSeconds = 30.0f;

}  // namespace

// Takes the engine out of the slot for one caller, or returns nothing when the slot is empty. The
// lock order is loading_mutex_ first, then engine_mutex_.
std::optional<EngineLease> TranscriptionManager::wait_and_check_out_engine() {
  std::unique_lock loading(loading_mutex_);
  // Two transcriptions at once share the one engine: the second waits for the first's to
  // come back rather than finding the slot empty and building a second copy of the model.
  loading_done_.wait(loading, [this] { return !is_loading_ && checked_out_ == 0; });
  // Moving the pointer out lets the slot's mutex go at once, so it is not held during a long
  // engine run.
  std::unique_ptr<LoadedEngine> engine;
  {
    std::lock_guard slot(engine_mutex_);
    engine = std::move(engine_);
  }
  if (!engine) return std::nullopt;
  // Counted only once an engine was really taken, and still under loading_mutex_, so no other
  // caller can pass the wait above in between.
  ++checked_out_;
  return EngineLease(this, std::move(engine));
}

Result<std::string> TranscriptionManager::transcribe(std::vector<float> samples,
                                                     std::optional<std::string> initial_prompt) {
  record_activity();
  const auto start = std::chrono::steady_clock::now();
  log::debug("Audio vector length: {}", samples.size());
  // Empty input is a success with an empty text, and it returns before any engine is checked out
  // or loaded.
  if (samples.empty()) {
    log::debug("Empty audio vector");
    maybe_unload_after_use("empty audio");
    return std::string();
  }
  // One snapshot serves the model choice, the engine options and the text cleaning, so a settings
  // change during the run cannot mix old and new values.
  const settings::AppSettings s = settings::get_settings();

  std::optional<EngineLease> lease = wait_and_check_out_engine();
  if (!lease) {
    log::info("No model loaded at transcription time; loading {} on demand", s.selected_model);
    // The failed check-out has already released loading_mutex_ by the time the load starts.
    if (auto loaded = load_model(s.selected_model); !loaded) {
      return fail("Model is not loaded for transcription and loading {} failed: {}",
                  s.selected_model, loaded.error().message());
    }
    // Loading does not hand over the engine, so it is checked out like any other. Another
    // transcription may have taken it first, in which case this waits again; an empty slot is now
    // an error instead of a second load.
    auto again = wait_and_check_out_engine();
    if (!again) return fail("Model is not loaded for transcription.");
    lease.emplace(std::move(*again));
  }

  const EngineRunSettings run{s.selected_language, s.app_language, s.translate_to_english};
  auto transcript =
      run_loaded_engine(lease->engine(), samples, EngineRunKind::kText, run, initial_prompt);
  // Ending the lease before the cleaning frees the engine for a waiting transcription while this
  // one only works on text. It also comes before maybe_unload_after_use, which would otherwise run
  // while the slot is still empty.
  lease.reset();  // back into the slot, also after a failed run
  if (!transcript) return std::unexpected(std::move(transcript.error()));

  const TextCleaningSettings cleaning{s.word_correction_threshold, s.custom_filler_words,
                                      s.app_language};
  std::string text = clean_transcription_text(
      transcript->text, vault::with_setting_words(vault::load_user_vocabulary(), s.custom_words),
      cleaning);

  // The time counts from entry, so it includes waiting for the engine and any load on demand.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  log::info("Transcription completed in {}ms{}", took,
            s.translate_to_english ? " (translated)" : "");
  if (text.empty()) {
    log::info("Transcription result is empty");
  } else {
    log::info("Transcription result: {}", text);
  }
  maybe_unload_after_use("transcription");
  return text;
}

Result<std::string> TranscriptionManager::transcribe_dictation(std::vector<float> samples) {
  std::optional<std::string> prompt;
  // The prompt is built once and passed with every chunk; without terms it stays unset.
  if (auto terms =
          merge_bias_terms({},
                           vault::with_setting_words(vault::load_user_vocabulary(),
                                                     settings::get_settings().custom_words),
                           {}))
    prompt = build_glossary_prompt(*terms);

  std::vector<std::string> texts;
  const float duration = static_cast<float>(samples.size()) / kSampleRate;
  // The limit is inclusive: 480000 samples are exactly 30 seconds and still go through in one
  // pass.
  if (duration <= kSinglePassSeconds) {
    texts.push_back(VL_TRY(transcribe(std::move(samples), prompt)));
  } else {
    log::info("Dictation audio is {:.1f}s (> {:.0f}s); routing through VAD-chunked transcription",
              duration, kSinglePassSeconds);
    // `samples` is not moved here, because the fixed-window fallback below still reads it.
    auto chunks = vad_chunk_audio(samples);
    if (chunks) {
      log::info("Split long dictation into {} chunks", chunks->size());
      for (size_t i = 0; i < chunks->size(); ++i) {
        auto& chunk = (*chunks)[i];
        log::debug("Transcribing dictation chunk {}: {:.1f}s", i,
                   static_cast<float>(chunk.samples.size()) / kSampleRate);
        texts.push_back(VL_TRY(transcribe(std::move(chunk.samples), prompt)));
      }
    } else {
      log::warn("VAD chunking failed ({}); falling back to fixed-window chunking",
                chunks.error().message());
      // The windows follow each other without overlap, and the last may be shorter: audio of two
      // and a half windows gives two full ones and a half.
      for (size_t at = 0; at < samples.size(); at += kVadChunkSamples) {
        const size_t end = std::min(samples.size(), at + kVadChunkSamples);
        texts.push_back(VL_TRY(
            transcribe(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                          samples.begin() + static_cast<std::ptrdiff_t>(end)),
                       prompt)));
      }
    }
  }

  std::string joined;
  // Blank pieces are skipped before the separator is added, so " a ", "" and "b" join as "a b"
  // with no double space.
  for (const auto& t : texts) {
    std::string_view piece = text::trim(t);
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  // Works on the joined text rather than on each piece, so the pass also sees text that runs
  // across a chunk border.
  return drop_suffix_repetitions(joined);
}

}  // namespace vellumio::managers
