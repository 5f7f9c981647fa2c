/*
 * Turns a model file and audio samples into timed text through whisper.cpp. Loading checks the
 * path and the file's layout, loads the CPU backend, then builds a context and one decoding state;
 * a run writes its result into that state, and one of two assemblers turns the segments or tokens
 * read from it into a transcript. The context holds the weights and outlives the runs, while the
 * state is overwritten by them and may be replaced after a failed one. Runs on one engine
 * therefore must not overlap.
 */
#include "engines/whisper_cpp/engine.h"

#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "engines/whisper_cpp/cpu_backend.h"
#include "util/log.h"
#include "util/processors.h"
#include "util/text.h"

namespace vellumio::engines {

namespace {

constexpr size_t kDtwMemSize = 128 * 1024 * 1024;
constexpr int kBeamSize = 3;
constexpr const char* kNullPointer = "Whisper returned a null pointer.";
constexpr const char* kContextFailed = "Failed to create a new whisper context.";

// whisper.cpp's own log lines go to ours at debug level.
void install_log_once() {
  // whisper_log_set changes a setting of the whole process, so one installation serves every
  // engine, even when several load at the same time.
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(
        [](ggml_log_level, const char* text, void*) {
          // A null text becomes an empty one, and a message of line breaks alone is dropped after
          // the loop below has stripped it.
          std::string_view t = text ? text : "";
          while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
          if (!t.empty()) log::debug("[whisper] {}", t);
        },
        nullptr);
  });
}

std::string run_error_text(int code) {
  switch (code) {
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    default:
      return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}",
                         code);
  }
}

// A strict UTF-8 check that reports where the valid prefix ends and how long the invalid
// sequence is (nothing when the text ends inside an incomplete sequence).
struct Utf8Fault {
  // Offset of the first byte of the faulty sequence, not of the byte that broke it.
  size_t valid_up_to;
  std::optional<size_t> error_len;
};

// Walks the text one character at a time: the lead byte sets how many bytes must follow. "a"
// followed by E2 82 at the end of the text gives offset 1 and no length; E2 28 at the start gives
// offset 0 and length 1.
std::optional<Utf8Fault> check_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  auto b = [&](size_t k) { return uint8_t(s[k]); };
  while (i < n) {
    const uint8_t c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need = 0;
    // These limits apply to the second byte only. The narrowed ones refuse overlong forms (after
    // E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4); later bytes take the
    // full 80 to BF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      need = 1;
    else if (c == 0xE0)
      need = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
      need = 2;
    else if (c == 0xED)
      need = 2, hi = 0x9F;
    else if (c == 0xF0)
      need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      need = 3;
    else if (c == 0xF4)
      need = 3, hi = 0x8F;
    else
      return Utf8Fault{i, 1};
    for (size_t k = 1; k <= need; ++k) {
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      const uint8_t x = b(i + k);
      const bool ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
      // The length counts the lead and the bytes accepted after it, without the one that failed:
      // E2 82 41 fails at k = 2, so the length is 2.
      if (!ok) return Utf8Fault{i, k};
    }
    i += need + 1;
  }
  return std::nullopt;
}

// whisper.cpp reads a model file without checking that it holds what it announces: past the
// end of a file cut short (an interrupted copy, a full disk) it reads zeros, and with those or
// with impossible header numbers it asserts while it builds its graphs, which ends the whole
// program, or runs without any weights. The layout is walked here first, from the mark to the
// end of the last weight, reading only the records' heads. Nothing for a file without the
// ggml mark (whisper.cpp refuses that one itself) or a sound layout; otherwise what is wrong.
std::optional<std::string> model_layout_fault(const std::filesystem::path& model) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(model, ec);
  if (ec) return std::nullopt;  // whisper.cpp's own open says it
  std::ifstream in(model, std::ios::binary);
  if (!in) return std::nullopt;
  uint64_t at = 0;
  std::string_view part = "its header";
  auto i32 = [&](int32_t& v) {
    // `at` grows only after a check like this one, so it stays at or below `size` and the unsigned
    // subtraction cannot wrap.
    if (size - at < 4) return false;
    in.read(reinterpret_cast<char*>(&v), 4);
    at += 4;
    return bool(in);
  };
  // Compares with the file's size before seeking, because a seek past the end of a file can
  // succeed and would not reveal the cut.
  auto skip = [&](uint64_t n) {
    if (size - at < n) return false;
    at += n;
    in.seekg(std::streamoff(at));
    return bool(in);
  };
  auto cut = [&] {
    return fmt::format("model file is cut short: it ends at byte {}, inside {}", size, part);
  };
  auto damaged = [&](std::string what) {
    return fmt::format("model file is damaged: {} (at byte {})", what, at);
  };
  int32_t magic = 0;
  // A file too short to hold the mark also leaves here with no fault.
  if (!i32(magic) || uint32_t(magic) != 0x67676d6cu) return std::nullopt;

  struct Number {
    const char* name;
    int32_t most;
  };
  // Listed in the order the numbers stand in the file. The check of widths and heads below relies
  // on the positions: 2 and 3 are audio width and heads, 6 and 7 text width and heads.
  constexpr Number kHeader[] = {{"vocabulary size", 1 << 20}, {"audio context", 1 << 16},
                                {"audio width", 1 << 16},     {"audio heads", 1024},
                                {"audio layers", 1024},       {"text context", 1 << 16},
                                {"text width", 1 << 16},      {"text heads", 1024},
                                {"text layers", 1024},        {"mel bands", 1024}};
  int32_t header[10] = {};
  for (size_t i = 0; i < 10; ++i) {
    if (!i32(header[i])) return cut();
    // The lower limit of 1 also keeps the remainders by the head counts below from dividing by
    // zero.
    if (header[i] < 1 || header[i] > kHeader[i].most)
      return damaged(fmt::format("its header gives {} as its {}", header[i], kHeader[i].name));
  }
  int32_t ftype = 0;
  if (!i32(ftype)) return cut();
  if (ftype < 0) return damaged(fmt::format("its header gives {} as its weight type", ftype));
  // Each head takes an equal share of the width: 512 with 8 heads gives 64 each, while 512 with 7
  // is refused.
  if (header[6] != header[2] || header[2] % header[3] != 0 || header[6] % header[7] != 0)
    return damaged("its header's widths and heads do not fit together");

  part = "its mel filters";
  int32_t n_mel = 0, n_fft = 0;
  if (!i32(n_mel) || !i32(n_fft)) return cut();
  if (n_mel < 1 || n_mel > 1024 || n_fft < 1 || n_fft > (1 << 16))
    return damaged(fmt::format("its mel filters are {} by {}", n_mel, n_fft));
  // The filters are 4-byte floats, so 80 by 201 skips 64,320 bytes. The limits above keep the
  // product at 256 MiB or less.
  if (!skip(uint64_t(n_mel) * uint64_t(n_fft) * 4)) return cut();

  part = "its vocabulary";
  int32_t words = 0;
  if (!i32(words)) return cut();
  if (words < 0 || words > (1 << 21))
    return damaged(fmt::format("its vocabulary gives {} words", words));
  for (int32_t i = 0; i < words; ++i) {
    int32_t length = 0;
    if (!i32(length)) return cut();
    // A length of 0 is accepted. A negative one must stop here, since the cast below would turn it
    // into a huge skip and the file would be reported as cut short.
    if (length < 0) return damaged(fmt::format("word {} of its vocabulary is {} bytes", i, length));
    if (!skip(uint64_t(length))) return cut();
  }

  part = "its weights";
  size_t tensors = 0;
  // No count of weights is read; records follow one another until the file ends, so the walk must
  // finish exactly on the last byte of a weight.
  while (at < size) {
    int32_t dims = 0, name = 0, type = 0;
    if (!i32(dims) || !i32(name) || !i32(type)) return cut();
    if (dims < 1 || dims > 4) return damaged(fmt::format("a weight has {} dimensions", dims));
    if (name < 1 || name > 4096) return damaged(fmt::format("a weight's name is {} bytes", name));
    // The range check comes first because the two ggml calls look the type up in a table. A block
    // size above 0 is needed for the division below.
    if (type < 0 || type >= GGML_TYPE_COUNT || ggml_type_size(ggml_type(type)) == 0 ||
        ggml_blck_size(ggml_type(type)) <= 0)
      return damaged(fmt::format("a weight is of the unknown type {}", type));
    uint64_t elements = 1;
    for (int32_t d = 0; d < dims; ++d) {
      int32_t n = 0;
      if (!i32(n)) return cut();
      if (n < 1 || elements * uint64_t(n) > (uint64_t(1) << 40))
        return damaged(fmt::format("a weight's dimension is {}", n));
      elements *= uint64_t(n);
    }
    // Quantised types store whole blocks, so the size comes from the block: at 32 values in 18
    // bytes, 1024 elements take 576 bytes. Multiplying before dividing keeps the result exact.
    const uint64_t bytes =
        elements * ggml_type_size(ggml_type(type)) / uint64_t(ggml_blck_size(ggml_type(type)));
    if (!skip(uint64_t(name)) || !skip(bytes)) return cut();
    ++tensors;
  }
  // A file that ends right after its vocabulary never enters the loop, and is reported as cut
  // inside its weights.
  if (tensors == 0) return cut();
  return std::nullopt;
}

// whisper.cpp counts time in units of 10 ms, so 150 becomes 1.5 seconds.
float centis(int64_t t) { return float(t) / 100.0f; }

EngineError inference(std::string text) { return EngineError::inference(std::move(text)); }

bool starts_with_white_space(std::string_view s) {
  return !s.empty() && text::trim_start(s).size() != s.size();
}

}  // namespace

// Joins the texts with nothing between them and trims only the whole, so spacing inside the
// transcript is what the segments carry. One null or invalid text fails the entire result.
EngineResult<EngineTranscript> assemble_segments(std::span<const WhisperRawSegment> segments) {
  EngineTranscript out;
  // Makes the list present even when there are no segments.
  out.segments.emplace();
  std::string joined;
  for (const WhisperRawSegment& s : segments) {
    if (!s.text) return std::unexpected(inference(kNullPointer));
    const std::string_view t = s.text;
    if (auto fault = check_utf8(t)) {
      const std::string msg =
          fault->error_len
              ? fmt::format(
                    "Invalid UTF-8 detected in a string from Whisper. Index: {}, Length: {}.",
                    fault->valid_up_to, *fault->error_len)
              : fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}.",
                            fault->valid_up_to);
      return std::unexpected(inference(msg));
    }
    joined += t;
    out.segments->push_back({centis(s.t0), centis(s.t1), std::string(t)});
  }
  out.text = std::string(text::trim(joined));
  return out;
}

// Builds words from tokens: leading white space opens a new word, and other tokens extend the last
// one, across segment borders too. " Hel", "lo", " world" becomes "Hello" and "world".
EngineResult<EngineTranscript> assemble_words(
    std::span<const std::vector<WhisperRawToken>> segments, int32_t eot_id) {
  std::vector<EngineSegment> words;
  for (const auto& tokens : segments) {
    for (const WhisperRawToken& tok : tokens) {
      if (tok.id >= eot_id) continue;  // special and timestamp tokens
      if (!tok.text) return std::unexpected(inference(kNullPointer));
      // A character split between two tokens comes out as U+FFFD in each.
      const std::string t = text::repair_utf8(tok.text);
      if (t.empty()) continue;
      const float start = centis(tok.t0), end = centis(tok.t1);
      // The very first token opens a word even without a space, because there is none to extend
      // yet.
      if (starts_with_white_space(t) || words.empty()) {
        const std::string_view rest = text::trim_start(t);
        // White space alone would otherwise open a word with no text.
        if (rest.empty()) continue;
        words.push_back({start, std::max(end, start), std::string(rest)});
      } else {
        words.back().text += t;
        // A word keeps the start of its first token, and its end only moves later, even if a
        // following token reports an earlier time.
        words.back().end = std::max(words.back().end, end);
      }
    }
  }
  EngineTranscript out;
  out.segments.emplace();
  // Leading space went when the word was opened; this pass removes what trailing tokens left, and
  // drops words with nothing else in them.
  for (EngineSegment& w : words) {
    const std::string_view trimmed = text::trim(w.text);
    if (trimmed.empty()) continue;
    out.segments->push_back({w.start, std::max(w.end, w.start), std::string(trimmed)});
  }
  // The text is rebuilt from the finished words with single spaces, so it matches the segment list
  // word for word.
  for (size_t i = 0; i < out.segments->size(); ++i) {
    if (i) out.text += ' ';
    out.text += (*out.segments)[i].text;
  }
  return out;
}

// Takes the processors that other work leaves free, from 1 to at most 4. With 8 usable and 3
// runnable, 2 are others and 6 are free, giving 4; with 4 usable and 4 runnable, 1 is free, giving
// 1.
int whisper_thread_count(size_t usable, std::optional<size_t> runnable) {
  // whisper.cpp's default: min(4, hardware threads).
  const size_t most = std::min<size_t>(4, std::max<size_t>(usable, 1));
  if (!runnable) return static_cast<int>(most);
  const size_t others = *runnable > 0 ? *runnable - 1 : 0;
  // The comparison avoids an unsigned wrap when more threads are runnable than there are
  // processors.
  const size_t free = usable > others ? usable - others : 0;
  return static_cast<int>(std::clamp<size_t>(free, 1, most));
}

struct WhisperCppEngine::Impl {
  // Freed by whisper_free, after the state: the destructor's body runs before the members are
  // destroyed.
  std::shared_ptr<whisper_context> context;
  // Null after whisper.cpp freed it in a failed run and a new one could not be made.
  whisper_state* state = nullptr;
  bool multilingual = false;
  WhisperTestHooks hooks;

  ~Impl() {
    if (state) whisper_free_state(state);
  }

  // Returns null on failure, and the caller stores that null. load() does not come through here,
  // since hooks can only be set on an engine that exists.
  whisper_state* new_state() {
    if (hooks.fail_state_creation && hooks.fail_state_creation()) return nullptr;
    return whisper_init_state(context.get());
  }
};

WhisperCppEngine::WhisperCppEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WhisperCppEngine::WhisperCppEngine(WhisperCppEngine&&) noexcept = default;
WhisperCppEngine& WhisperCppEngine::operator=(WhisperCppEngine&&) noexcept = default;
WhisperCppEngine::~WhisperCppEngine() = default;

bool WhisperCppEngine::is_multilingual() const { return impl_->multilingual; }
void WhisperCppEngine::set_test_hooks(WhisperTestHooks hooks) { impl_->hooks = std::move(hooks); }

EngineResult<WhisperCppEngine> WhisperCppEngine::load(const std::filesystem::path& model) {
  // Comes first so that whisper.cpp's messages during loading reach the log as well.
  install_log_once();
  std::error_code ec;
  (void)std::filesystem::status(model, ec);
  if (ec) return std::unexpected(EngineError::model_not_found(model));
  const std::string& p = model.native();
  if (!text::is_valid_utf8(p))
    return std::unexpected(
        inference(fmt::format("model path is not valid UTF-8: {}", text::repair_utf8(p))));
  // The path is handed over as a C string, which would end at the null byte and name a different
  // file.
  if (const size_t nul = p.find('\0'); nul != std::string::npos)
    return std::unexpected(inference(
        fmt::format("A null byte was detected in a user-provided string. Index: {}", nul)));
  // Must run before whisper.cpp opens the file, because a failed assertion there ends the process
  // and cannot be turned into an error.
  if (auto fault = model_layout_fault(model)) {
    log::warn("[whisper] refused {}: {}", p, *fault);
    return std::unexpected(inference(fmt::format("{} The {}.", kContextFailed, *fault)));
  }
  if (auto backend = load_cpu_backend(); !backend) return std::unexpected(backend.error());

  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = true;  // harmless on this CPU-only build
  cp.flash_attn = false;
  cp.gpu_device = 0;
  cp.dtw_token_timestamps = false;
  cp.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  cp.dtw_n_top = -1;
  cp.dtw_aheads = {0, nullptr};
  cp.dtw_mem_size = kDtwMemSize;
  // The context is made without a state, so that a lost state can later be replaced without
  // reading the weights again.
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(p.c_str(), cp);
  if (!ctx) return std::unexpected(inference(kContextFailed));

  auto impl = std::make_unique<Impl>();
  // From here the context has an owner, so the return below on a failed state frees it too.
  impl->context = std::shared_ptr<whisper_context>(ctx, whisper_free);
  impl->multilingual = whisper_is_multilingual(ctx) != 0;
  impl->state = whisper_init_state(ctx);
  if (!impl->state) return std::unexpected(inference(kContextFailed));
  return WhisperCppEngine(std::move(impl));
}

EngineResult<EngineTranscript> WhisperCppEngine::transcribe(std::span<const float> samples,
                                                            const WhisperRunOptions& o) {
  // Language and prompt also travel as C strings and would be silently shortened at a null byte.
  if (o.language && o.language->find('\0') != std::string::npos)
    return std::unexpected(inference("Language contains null byte"));
  if (o.initial_prompt && o.initial_prompt->find('\0') != std::string::npos)
    return std::unexpected(inference("Initial prompt contains null byte"));
  if (samples.empty()) return std::unexpected(inference("Input sample buffer was empty."));

  Impl& im = *impl_;
  // Reached with no state when the replacement after an earlier failed run could not be made; each
  // call tries again.
  if (!im.state) {
    im.state = im.new_state();
    if (!im.state) return std::unexpected(inference(kContextFailed));
  }

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  params.beam_search.beam_size = kBeamSize;
  params.beam_search.patience = -1.0f;
  params.translate = o.translate;
  params.print_special = o.print_special;
  params.print_progress = o.print_progress;
  params.print_realtime = o.print_realtime;
  params.print_timestamps = o.print_timestamps;
  params.suppress_blank = o.suppress_blank;
  params.suppress_nst = o.suppress_non_speech_tokens;
  params.no_speech_thold = o.no_speech_thold;
  // Left at whisper.cpp's default unless the caller gives a value.
  if (o.audio_ctx) params.audio_ctx = *o.audio_ctx;
  const bool words = o.word_segments.value_or(false);
  // Word times come from the tokens' t0 and t1, which whisper.cpp works out only when asked.
  if (words) params.token_timestamps = true;
  // The parameters borrow the caller's strings, so `o` must stay alive until the run returns.
  if (o.initial_prompt) params.initial_prompt = o.initial_prompt->c_str();
  // A null language makes whisper.cpp detect it.
  params.language = o.language ? o.language->c_str() : nullptr;
  params.n_threads = im.hooks.n_threads
                         ? *im.hooks.n_threads
                         : whisper_thread_count(processors::usable(), processors::runnable_now());
  log::debug("[whisper] decoding with {} thread(s)", params.n_threads);

  bool state_freed = false;
  // Given to the test hook only, so that it can free the state in the middle of a run as
  // whisper.cpp does.
  auto free_state = [&] {
    whisper_free_state(im.state);
    state_freed = true;
  };
  const int rc = im.hooks.full_run ? im.hooks.full_run(free_state)
                                   : whisper_full_with_state(im.context.get(), im.state, params,
                                                             samples.data(), int(samples.size()));
  if (rc == -7) state_freed = true;  // whisper.cpp frees the state when the KV cache fails
  if (rc != 0) {
    // If no new state can be made, the null stored here keeps the destructor from freeing the old
    // pointer a second time. After other failures the state still exists and is kept for the next
    // run.
    if (state_freed) {
      // Never touch the freed state again; the next run gets a fresh one.
      im.state = im.new_state();
    }
    return std::unexpected(inference(run_error_text(rc)));
  }

  // May be null for an unknown language id, hence the "?" in the log line.
  const char* detected = whisper_lang_str(whisper_full_lang_id_from_state(im.state));
  log::info("[whisper] decoded {:.1f}s in language '{}' (requested: {}, translate: {})",
            double(samples.size()) / 16000.0, detected ? detected : "?",
            o.language ? *o.language : std::string("auto-detect"), o.translate);

  const int n = whisper_full_n_segments_from_state(im.state);
  if (!words) {
    // The text pointers belong to the state, so they must be copied into the transcript before the
    // next run; assemble_segments does so.
    std::vector<WhisperRawSegment> segs;
    for (int i = 0; i < n; ++i)
      segs.push_back({whisper_full_get_segment_text_from_state(im.state, i),
                      whisper_full_get_segment_t0_from_state(im.state, i),
                      whisper_full_get_segment_t1_from_state(im.state, i)});
    return assemble_segments(segs);
  }
  // The clamp keeps a negative count from becoming an enormous size.
  std::vector<std::vector<WhisperRawToken>> segs(size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const int nt = whisper_full_n_tokens_from_state(im.state, i);
    for (int j = 0; j < nt; ++j) {
      const whisper_token_data d = whisper_full_get_token_data_from_state(im.state, i, j);
      segs[size_t(i)].push_back(
          {whisper_full_get_token_id_from_state(im.state, i, j),
           whisper_full_get_token_text_from_state(im.context.get(), im.state, i, j), d.t0, d.t1});
    }
  }
  // The end-of-text id depends on the model's vocabulary, so it is asked of the context and not
  // fixed here.
  return assemble_words(segs, whisper_token_eot(im.context.get()));
}

}  // namespace vellumio::engines
