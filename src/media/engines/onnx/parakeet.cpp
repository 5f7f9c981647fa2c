/*
 * Runs audio through three networks and turns the emitted token ids into text and timed words.
 * decode_tdt does the network work: features, encoder frames, then a greedy loop per batch item
 * that feeds the last emitted token and two recurrent states back into the joint network.
 * transcribe wraps one clip as a batch of one, takes the text from that result and builds its
 * segments separately through timed_tokens, group_words and build_word. load has to finish first,
 * since it sets the vocabulary size that splits the joint scores and the blank id that starts and
 * steers decoding.
 */
#include "engines/onnx/parakeet.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/regex.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "util/log.h"
#include "util/text.h"

namespace vellumio::engines {

namespace {

// Equal to one encoder frame, so a token emitted with step 0 still gets a visible span.
constexpr float kShortestTokenSeconds = 0.08f;
constexpr float kLeastTokenSeconds = 0.001f;
// Three bytes in UTF-8, which is why build_word strips the marker by its size and not as one
// character.
constexpr std::string_view kWordMarker = "\u2581";

EngineError inference(std::string text) { return EngineError::inference(std::move(text)); }
EngineError shape_error() { return EngineError::shape("IncompatibleShape", "incompatible shapes"); }

// Checked before the tensor's data is read as that type. The message knows only two type names:
// any expected type other than Float32 would be reported as int64.
EngineResult<void> expect_type(const Tensor& t, std::string_view name, ElementType type) {
  if (t.type() == type) return {};
  return std::unexpected(inference(fmt::format("Output {} is not a tensor of {}", name,
                                               type == ElementType::Float32 ? "float" : "int64")));
}

// A zero state shaped [first declared dimension, 1, third declared dimension].
EngineResult<Tensor> zero_state(const OnnxSession& joint, const std::string& name) {
  const ValueInfo* info = nullptr;
  for (const ValueInfo& v : joint.inputs())
    if (v.name == name) info = &v;
  if (!info) return std::unexpected(inference(fmt::format("Missing input: {}", name)));
  if (!info->is_tensor)
    return std::unexpected(inference(fmt::format("Failed to get tensor shape for {}", name)));
  // The zero state is shaped from the declaration: without fixed first and third dimensions
  // there is nothing to shape it from.
  if (info->shape.size() < 3 || info->shape[0] < 0 || info->shape[2] < 0)
    return std::unexpected(
        inference(fmt::format("{} declares the shape {}; expected fixed first and third dimensions",
                              name, info->type_text)));
  // The middle axis is fixed at 1 because the joint network is fed one batch item at a time. A
  // declaration of [2, ?, 640] gives a [2, 1, 640] state of 1280 zeros.
  const int64_t s = info->shape[0], h = info->shape[2];
  return Tensor::f32({s, 1, h}, std::vector<float>(size_t(s * h), 0.0f));
}

// The index of the largest value in one scan where each value replaces the current best unless
// the best is strictly greater: equal maxima go to the highest index, and a NaN takes over.
size_t argmax_last(std::span<const float> v) {
  // {3, 5, 5, 1} gives 2: the second 5 replaces the first because 5 > 5 is false. A NaN is itself
  // replaced by the value after it, so {9, NaN, 2} also gives 2. An empty span would return 0,
  // which is no valid index, so callers test the size first.
  size_t best = 0;
  for (size_t i = 1; i < v.size(); ++i)
    if (!(v[best] > v[i])) best = i;
  return best;
}

const icu::RegexPattern& word_spacing_pattern() {
  // Compiled once and shared; each call to clean_tdt_text makes its own matcher, which holds the
  // search state.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    // ICU's own \s leaves out U+000B and U+0085; White_Space is what "Unicode \s" means. \b
    // and \B are the word-character transitions (not the dictionary word breaks of UWORD),
    // so a space before a hyphen is not a boundary.
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"(\A\p{White_Space}|\p{White_Space}\B|(\p{White_Space})\b)"),
        0, parse_error, status));
    if (U_FAILURE(status)) std::abort();  // a constant pattern: cannot happen
    return p;
  }();
  return *pattern;
}

bool starts_with_marker(std::string_view s) { return s.starts_with(kWordMarker); }

}  // namespace

// The value is compared exactly, so "OFF" or "False" leaves the step scores in use. A change to
// the environment after the first call has no effect.
bool tdt_durations_enabled() {
  static bool enabled = true;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* v = std::getenv("ASR_ENGINES_TDT_DURATIONS");
    if (!v) return;
    const std::string_view value(v);
    enabled = !(value == "0" || value == "off" || value == "false");
  });
  return enabled;
}

// " Hello , world " becomes "Hello, world": the first and last spaces and the one before the comma
// go, the one before "w" stays. In a run of two spaces before a word, the first goes because a
// space follows it and the second is kept.
std::string clean_tdt_text(std::string_view joined) {
  // The matcher refers to this string without copying it, so it must stay a named local that
  // outlives the matcher.
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(joined.data(), int32_t(joined.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(word_spacing_pattern().matcher(input, status));
  icu::UnicodeString out;
  if (U_FAILURE(status)) return std::string(joined);
  while (m->find(status) && U_SUCCESS(status)) {
    // Group 1 takes part only in the third alternative, white space before a word character; for
    // the other two its start is -1 and the match is replaced by nothing.
    const bool spaced = m->start(1, status) >= 0;
    m->appendReplacement(out, spaced ? icu::UnicodeString(u" ") : icu::UnicodeString(), status);
  }
  m->appendTail(out);
  std::string result;
  out.toUTF8String(result);
  return result;
}

// With no positive durations, starts 0.80 and 1.20 give the spans 0.80–1.20 and 1.20–1.28. Two
// tokens from the same frame share a start, so the first gets the 0.08 s minimum and overlaps the
// second. A duration of 0.24 at 0.80 ends at 1.04, whatever the next token's start is.
std::vector<TimedToken> timed_tokens(const TdtDecodeResult& d) {
  const size_t n = std::min(d.timestamps.size(), d.tokens.size());
  std::vector<TimedToken> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const float start = d.timestamps[i];
    float end;
    // std::fmax ignores a NaN operand, as the spans must.
    if (i < d.durations.size() && d.durations[i] > 0.0f)
      end = start + std::fmax(d.durations[i], kShortestTokenSeconds);
    else if (i + 1 < d.timestamps.size())
      end = std::fmax(d.timestamps[i + 1], start + kShortestTokenSeconds);
    else
      end = start + kShortestTokenSeconds;
    end = std::fmax(end, start + kLeastTokenSeconds);
    out.push_back({d.tokens[i], start, end, text::trim(d.tokens[i]).empty()});
  }
  return out;
}

// At most one marker or one space is stripped from each token before joining; the tokens kept in
// the word retain their full text. An empty group gives an empty word at 0–0.
TimedWord build_word(std::span<const TimedToken> group) {
  TimedWord w;
  std::string joined;
  for (const TimedToken& t : group) {
    std::string_view s = t.text;
    if (starts_with_marker(s))
      s.remove_prefix(kWordMarker.size());
    else if (s.starts_with(' '))
      s.remove_prefix(1);
    joined += s;
  }
  w.text = std::string(text::trim(joined));
  if (!group.empty()) {
    w.start = group.front().start;
    w.end = group.back().end;
  }
  w.tokens.assign(group.begin(), group.end());
  return w;
}

std::vector<TimedWord> group_words(std::span<const TimedToken> tokens) {
  std::vector<TimedWord> words;
  std::vector<TimedToken> group;
  auto flush = [&] {
    if (group.empty()) return;
    TimedWord w = build_word(group);
    // A group holding just a bare word marker has no text left after stripping and yields no word.
    if (!w.text.empty()) words.push_back(std::move(w));
    group.clear();
  };
  for (const TimedToken& t : tokens) {
    if (t.blank) continue;
    // Flushing comes before the push so that the marked token starts the new group: "▁he", "llo",
    // "▁you" give "hello" and "you". A first token without a marker still opens a word.
    if (t.text.starts_with(' ') || starts_with_marker(t.text)) flush();
    group.push_back(t);
  }
  // No later token closes the last group, so it is flushed here.
  flush();
  return words;
}

// The first failure ends loading, in the order encoder, joint, preprocessor, vocabulary.
EngineResult<ParakeetEngine> ParakeetEngine::load(const std::filesystem::path& dir) {
  const std::filesystem::path encoder = resolve_model_path(dir, "encoder-model");
  const std::filesystem::path joint = resolve_model_path(dir, "decoder_joint-model");
  const std::filesystem::path preprocessor = dir / "nemo128.onnx";
  // No file is looked for beforehand: the runtime's refusal to open it is the error.
  auto open = [](const std::filesystem::path& p) -> EngineResult<OnnxSession> {
    auto s = create_onnx_session(p);
    if (!s) return std::unexpected(inference(s.error().message()));
    return std::move(*s);
  };
  auto enc = open(encoder);
  if (!enc) return std::unexpected(enc.error());
  auto dec = open(joint);
  if (!dec) return std::unexpected(dec.error());
  auto pre = open(preprocessor);
  if (!pre) return std::unexpected(pre.error());

  auto vocab = load_vocab_with_blank(dir / "vocab.txt");
  if (!vocab) return std::unexpected(EngineError::io(std::move(vocab.error())));
  // Decoding cannot do without the blank: it is the first target fed to the joint network and the
  // token that means "emit nothing, move on".
  if (!vocab->blank_id)
    return std::unexpected(EngineError::io(Error(
        "Missing <blk> token in vocabulary", std::make_error_code(std::errc::invalid_argument))));
  // Logged before the table is moved into the engine below.
  log::info("[engines::parakeet] Loaded vocabulary with {} tokens, blank_idx={}",
            vocab->table.size(), *vocab->blank_id);

  ParakeetEngine e(std::move(*enc), std::move(*dec), std::move(*pre));
  e.vocab_ = std::move(vocab->table);
  // Read from the engine's own table, because the one in vocab has just been moved from.
  e.vocab_size_ = e.vocab_.size();
  e.blank_idx_ = *vocab->blank_id;
  return e;
}

EngineResult<EngineTranscript> ParakeetEngine::transcribe(std::span<const float> samples) const {
  Array2 waveforms(1, samples.size());
  std::copy(samples.begin(), samples.end(), waveforms.data.begin());
  const int64_t length = int64_t(samples.size());
  auto decoded = decode_tdt(waveforms, std::span(&length, 1));
  if (!decoded) return std::unexpected(decoded.error());
  // decode_tdt yields no item when the encoder returns an empty batch or no lengths.
  if (decoded->empty()) return std::unexpected(inference("No transcription result returned"));
  const TdtDecodeResult& item = decoded->front();

  const std::vector<TimedToken> tokens = timed_tokens(item);
  EngineTranscript result;
  result.text = item.text;
  // Makes the list present even when no word is found.
  result.segments.emplace();
  for (const TimedWord& w : group_words(tokens))
    if (!text::trim(w.text).empty()) result.segments->push_back({w.start, w.end, w.text});
  return result;
}

EngineResult<std::vector<TdtDecodeResult>> ParakeetEngine::decode_tdt(
    const Array2& waveforms, std::span<const int64_t> lengths) const {
  const int64_t batch = int64_t(waveforms.rows);
  // Every row needs its own length, because both go to the preprocessor under the same batch
  // dimension.
  if (lengths.size() != waveforms.rows) return std::unexpected(shape_error());

  // Features.
  std::vector<NamedTensor> pre_in;
  pre_in.push_back({"waveforms", Tensor::f32({batch, int64_t(waveforms.cols)}, waveforms.data)});
  pre_in.push_back({"waveforms_lens", Tensor::i64({batch}, {lengths.begin(), lengths.end()})});
  // The order of these names fixes the indexes used on the results below; the same holds for
  // enc_out and joint_out.
  const std::string pre_out[] = {"features", "features_lens"};
  auto features = preprocessor_.run_declared(pre_in, pre_out);
  if (!features) return std::unexpected(features.error());
  if (auto r = expect_type((*features)[0], "features", ElementType::Float32); !r)
    return std::unexpected(r.error());
  if (auto r = expect_type((*features)[1], "features_lens", ElementType::Int64); !r)
    return std::unexpected(r.error());

  // Encoder frames.
  std::vector<NamedTensor> enc_in;
  // The features are moved, not copied, so they must not be read after this point.
  enc_in.push_back({"audio_signal", std::move((*features)[0])});
  enc_in.push_back({"length", std::move((*features)[1])});
  const std::string enc_out[] = {"outputs", "encoded_lengths"};
  auto encoded = encoder_.run_declared(enc_in, enc_out);
  if (!encoded) return std::unexpected(encoded.error());
  const Tensor& frames = (*encoded)[0];
  const Tensor& encoded_lengths = (*encoded)[1];
  if (auto r = expect_type(frames, "outputs", ElementType::Float32); !r)
    return std::unexpected(r.error());
  if (auto r = expect_type(encoded_lengths, "encoded_lengths", ElementType::Int64); !r)
    return std::unexpected(r.error());
  // The three shape indexes read next depend on this check.
  if (frames.shape().size() != 3) return std::unexpected(shape_error());
  // outputs is [B, D, T]: frame t of item b is the D values at (b, ·, t).
  const size_t out_batch = size_t(frames.shape()[0]), dim = size_t(frames.shape()[1]),
               total_frames = size_t(frames.shape()[2]);
  const std::span<const float> frame_data = frames.floats();
  const std::span<const int64_t> lens = encoded_lengths.int64s();

  const std::string joint_out[] = {"outputs", "output_states_1", "output_states_2"};
  std::vector<TdtDecodeResult> results;
  const size_t items = std::min(out_batch, lens.size());
  for (size_t b = 0; b < items; ++b) {
    const int64_t length = lens[b];
    // Frames are read up to L: an L beyond the encoder's frames would read past its output.
    if (length > int64_t(total_frames))
      return std::unexpected(inference(fmt::format(
          "Encoded length {} exceeds the {} frames of the encoder output", length, total_frames)));
    // Fresh states for every item keep one clip's decoding from influencing the next.
    auto state1 = zero_state(decoder_joint_, "input_states_1");
    if (!state1) return std::unexpected(state1.error());
    auto state2 = zero_state(decoder_joint_, "input_states_2");
    if (!state2) return std::unexpected(state2.error());

    std::vector<int64_t> emitted;
    std::vector<int64_t> emission_frames;
    std::vector<int64_t> step_indexes;
    // Empty until the first emission, so that emission never compares equal to a frame and starts
    // the count at 1.
    std::optional<int64_t> last_emission_frame;
    int symbols_at_frame = 0;
    int64_t t = 0;
    // A length of 0 skips the loop, and the item still yields a result with empty text. A step may
    // carry t past the length, which simply ends the loop.
    while (t < length) {
      std::vector<float> frame(dim);
      const float* base = frame_data.data() + b * dim * total_frames;
      // The values of one frame are total_frames apart. With D = 2 and T = 3, frame 1 of the first
      // item is read from offsets 1 and 4.
      for (size_t d = 0; d < dim; ++d) frame[d] = base[d * total_frames + size_t(t)];
      // The blank stands in as the start symbol until something is emitted. After a blank step the
      // last emitted token is sent again, together with the unchanged states.
      const int32_t target = emitted.empty() ? int32_t(blank_idx_) : int32_t(emitted.back());
      std::vector<NamedTensor> in;
      in.push_back({"encoder_outputs", Tensor::f32({1, int64_t(dim), 1}, std::move(frame))});
      in.push_back({"targets", Tensor::i32({1, 1}, {target})});
      in.push_back({"target_length", Tensor::i32({1}, {1})});
      // Passed as copies, since a blank step needs the same states again for the next frame.
      in.push_back({"input_states_1", *state1});
      in.push_back({"input_states_2", *state2});
      auto out = decoder_joint_.run_declared(in, joint_out);
      if (!out) return std::unexpected(out.error());
      Tensor& scores = (*out)[0];
      for (size_t i = 0; i < 3; ++i)
        if (auto r = expect_type((*out)[i], joint_out[i], ElementType::Float32); !r)
          return std::unexpected(r.error());
      // These tensors become the next step's input states, which have three axes.
      if ((*out)[1].shape().size() != 3 || (*out)[2].shape().size() != 3)
        return std::unexpected(shape_error());
      // The scores are the first entry of the leading axis; our tensors are always contiguous.
      if (scores.shape().empty()) return std::unexpected(shape_error());
      if (scores.shape()[0] < 1)
        return std::unexpected(inference("Joint network returned no scores (empty leading axis)"));
      const size_t m = scores.element_count() / size_t(scores.shape()[0]);
      const std::span<const float> all = scores.floats().first(m);

      // With a vocabulary of 5 and m = 8, the first 5 values score tokens and the last 3 score
      // steps of 0, 1 and 2 frames. The minimum keeps the split inside the data when there are
      // fewer scores than tokens.
      std::span<const float> token_scores = all.first(std::min(m, vocab_size_));
      std::span<const float> step_scores;
      // The switch is consulted (and on its first use read) only when step scores exist.
      if (m > vocab_size_ && tdt_durations_enabled()) step_scores = all.subspan(vocab_size_);
      const int64_t token =
          token_scores.empty() ? int64_t(blank_idx_) : int64_t(argmax_last(token_scores));
      int64_t skip = 0, step_index = 0;
      if (step_scores.size() >= 2) {
        // The index is itself the number of frames to advance: {0.1, 0.7, 0.2} means one frame.
        // Without step scores, a blank advances one frame and a token stays on its frame.
        skip = step_index = int64_t(argmax_last(step_scores));
      } else if (step_scores.empty()) {
        skip = token == int64_t(blank_idx_) ? 1 : 0;
      }

      if (token == int64_t(blank_idx_)) {
        // A blank with step 0 would repeat the same frame, target and states without end, so it
        // moves at least one frame. A larger step is kept.
        skip = std::max<int64_t>(skip, 1);  // the states of a blank step are discarded
      } else {
        emitted.push_back(token);
        emission_frames.push_back(t);
        // Records the step the network chose, not the forced advance below, so a capped emission
        // keeps duration 0 and takes its end from the next start.
        step_indexes.push_back(step_index);
        symbols_at_frame = last_emission_frame == t ? symbols_at_frame + 1 : 1;
        if (symbols_at_frame < MAX_SYMBOLS_PER_FRAME || skip != 0) last_emission_frame = t;
        // Bounds how long decoding can stay on one frame. If frame 7 keeps yielding tokens with
        // step 0, the tenth is still emitted but t is pushed to 8; without this the loop might
        // never end.
        if (symbols_at_frame >= MAX_SYMBOLS_PER_FRAME && skip == 0) {
          skip = 1;
          symbols_at_frame = 0;
        }
        *state1 = std::move((*out)[1]);
        *state2 = std::move((*out)[2]);
      }
      t += skip;
    }

    TdtDecodeResult r;
    std::string joined;
    for (int64_t id : emitted) {
      if (id < 0 || size_t(id) >= vocab_.size()) continue;
      r.tokens.push_back(vocab_[size_t(id)]);
      // Raw bytes are joined before any UTF-8 decoding, so a character split across two tokens
      // comes out whole in the text.
      joined += vocab_[size_t(id)];
    }
    r.text = clean_tdt_text(joined);
    // Frame 25 becomes 2.0 s.
    for (int64_t f : emission_frames) r.timestamps.push_back(float(f) * TDT_FRAME_SECONDS);
    for (int64_t s : step_indexes) r.durations.push_back(float(s) * TDT_FRAME_SECONDS);
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace vellumio::engines
