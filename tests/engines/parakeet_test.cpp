#include "engines/onnx/parakeet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/onnx_builder.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::engines {
namespace {

using namespace vellumio::testing::onnx;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// The vocabulary of every scripted model; "<blk>" is last, as in the real models.
constexpr int64_t kHello = 0, kWorld = 1, kS = 2, kMarker = 3, kDash = 4, kBlank = 5;
constexpr int64_t kVocab = 6;
const char* kVocabTxt = "\u2581hello 0\n\u2581world 1\ns 2\n\u2581 3\n\u2581- 4\n<blk> 5\n";

// How the scripted model is built. The preprocessor reshapes the waveform into frames of
// `scores` values and the encoder transposes them, so every encoder frame carries the numbers
// the test wrote; the joint network returns its frame as the scores and its states unchanged.
struct Script {
  int64_t steps = 5;          // step scores after the token scores (0: none)
  int64_t length_offset = 0;  // added to the frame count for "encoded_lengths"
  std::string drop_output;    // "<network>:<output>" left undeclared
  bool no_state_1 = false;    // the joint network declares no "input_states_1"
  std::vector<Dim> state_dims{2, "batch", 3};
  bool empty_scores = false;  // the joint network's scores have an empty leading axis

  int64_t width() const { return kVocab + steps; }
};

void write_model(const TempDir& dir, const Script& s, const char* vocab = kVocabTxt) {
  const int64_t d = s.width();
  auto keep = [&](const char* net, const char* out) {
    return s.drop_output != std::string(net) + ":" + out;
  };

  ModelBuilder pre;
  pre.input("waveforms", Elem::Float, {1, "N"}).input("waveforms_lens", Elem::Int64, {1});
  if (keep("pre", "features")) pre.output("features", Elem::Float, {1, "T", d});
  if (keep("pre", "features_lens")) pre.output("features_lens", Elem::Int64, {1});
  pre.initializer(TensorData::int64s("frame_shape", {3}, {1, -1, d}))
      .initializer(TensorData::int64s("width", {1}, {d}))
      .node({"Reshape", {"waveforms", "frame_shape"}, {"features"}, {}})
      .node({"Div", {"waveforms_lens", "width"}, {"features_lens"}, {}});
  pre.write(dir / "nemo128.onnx");

  ModelBuilder enc;
  enc.input("audio_signal", Elem::Float, {1, "T", d}).input("length", Elem::Int64, {1});
  if (keep("enc", "outputs")) enc.output("outputs", Elem::Float, {1, d, "T"});
  if (keep("enc", "encoded_lengths")) enc.output("encoded_lengths", Elem::Int64, {1});
  enc.initializer(TensorData::int64s("offset", {1}, {s.length_offset}))
      .node({"Transpose", {"audio_signal"}, {"outputs"}, {Attribute::of_ints("perm", {0, 2, 1})}})
      .node({"Add", {"length", "offset"}, {"encoded_lengths"}, {}});
  enc.write(dir / "encoder-model.onnx");

  ModelBuilder joint;
  joint.input("encoder_outputs", Elem::Float, {1, d, 1})
      .input("targets", Elem::Int32, {1, 1})
      .input("target_length", Elem::Int32, {1});
  if (!s.no_state_1) joint.input("input_states_1", Elem::Float, s.state_dims);
  joint.input("input_states_2", Elem::Float, s.state_dims);
  if (keep("joint", "outputs"))
    joint.output("outputs", Elem::Float, {s.empty_scores ? 0 : 1, 1, 1, d});
  if (keep("joint", "output_states_1")) joint.output("output_states_1", Elem::Float, s.state_dims);
  if (keep("joint", "output_states_2")) joint.output("output_states_2", Elem::Float, s.state_dims);
  if (s.empty_scores) {
    joint.node(constant_floats("outputs", {0, 1, 1, d}, {}));
  } else {
    joint.initializer(TensorData::int64s("score_shape", {4}, {1, 1, 1, d}))
        .node({"Reshape", {"encoder_outputs", "score_shape"}, {"outputs"}, {}});
  }
  joint
      .node({"Identity",
             {s.no_state_1 ? "input_states_2" : "input_states_1"},
             {"output_states_1"},
             {}})
      .node({"Identity", {"input_states_2"}, {"output_states_2"}, {}});
  joint.write(dir / "decoder_joint-model.onnx");

  write_file(dir / "vocab.txt", vocab);
}

// One encoder frame: 1.0 at the token and, when the model has step scores, at the step.
struct Frame {
  int64_t token;
  int64_t step = 0;
};

std::vector<float> waveform(const Script& s, const std::vector<Frame>& frames) {
  std::vector<float> w;
  for (const Frame& f : frames) {
    std::vector<float> v(size_t(s.width()), 0.0f);
    v[size_t(f.token)] = 1.0f;
    if (s.steps > 0) v[size_t(kVocab + f.step)] = 1.0f;
    w.insert(w.end(), v.begin(), v.end());
  }
  return w;
}

ParakeetEngine load(const TempDir& dir, const Script& s) {
  write_model(dir, s);
  auto e = ParakeetEngine::load(dir.path());
  EXPECT_TRUE(e) << e.error().message();
  return std::move(*e);
}

TdtDecodeResult decode(const ParakeetEngine& e, const std::vector<float>& w) {
  Array2 batch(1, w.size());
  batch.data = w;
  const int64_t n = int64_t(w.size());
  auto r = e.decode_tdt(batch, std::span(&n, 1));
  EXPECT_TRUE(r) << r.error().message();
  if (!r || r->empty()) return {};
  return r->front();
}

std::vector<float> seconds(std::initializer_list<int> frames) {
  std::vector<float> v;
  for (int f : frames) v.push_back(float(f) * TDT_FRAME_SECONDS);
  return v;
}

TEST(ParakeetDecoding, StepTable) {
  const Frame filler{kDash, 1};  // a frame the decoder must step over
  struct Case {
    const char* name;
    int64_t steps;
    std::vector<Frame> frames;
    std::vector<std::string> tokens;
    std::vector<float> timestamps;
    std::vector<float> durations;
  } cases[] = {
      {"blank step 0 advances one frame; a token with step 2 advances two",
       5,
       {{kBlank, 0}, {kHello, 2}, filler, {kWorld, 1}},
       {" hello", " world"},
       seconds({1, 3}),
       seconds({2, 1})},
      {"a blank with step 3 advances three frames",
       5,
       {{kBlank, 3}, filler, filler, {kHello, 1}},
       {" hello"},
       seconds({3}),
       seconds({1})},
      {"without step scores a blank advances one frame and a token stays ten times",
       0,
       {{kBlank}, {kS}, {kBlank}},
       std::vector<std::string>(10, "s"),
       std::vector<float>(10, 0.08f),
       std::vector<float>(10, 0.0f)},
      {"ten emissions at step 0 force one frame on",
       5,
       {{kS, 0}, {kHello, 1}},
       [] {
         auto v = std::vector<std::string>(10, "s");
         v.push_back(" hello");
         return v;
       }(),
       [] {
         auto v = std::vector<float>(10, 0.0f);
         v.push_back(0.08f);
         return v;
       }(),
       [] {
         auto v = std::vector<float>(10, 0.0f);
         v.push_back(0.08f);
         return v;
       }()},
      {"one step score is no step: a token stays, a blank moves one frame",
       1,
       {{kBlank}, {kWorld}},
       std::vector<std::string>(10, " world"),
       std::vector<float>(10, 0.08f),
       std::vector<float>(10, 0.0f)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Script s;
    s.steps = c.steps;
    const ParakeetEngine e = load(dir, s);
    const TdtDecodeResult r = decode(e, waveform(s, c.frames));
    EXPECT_EQ(r.tokens, c.tokens) << c.name;
    EXPECT_EQ(r.timestamps, c.timestamps) << c.name;
    EXPECT_EQ(r.durations, c.durations) << c.name;
  }
}

TEST(ParakeetDecoding, TiesGoToTheHighestIndexAndNaNTakesOver) {
  TempDir dir;
  Script s;
  const ParakeetEngine e = load(dir, s);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto frame = [&](std::vector<float> tokens, std::vector<float> steps) {
    tokens.insert(tokens.end(), steps.begin(), steps.end());
    return tokens;
  };
  std::vector<float> w;
  // hello and world tie; steps 1 and 2 tie: world, two frames on.
  for (auto& v :
       {frame({1, 1, 0, 0, 0, 0}, {0, 1, 1, 0, 0}), frame({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}),
        // NaN replaces hello and is replaced by s; the later -1 do not beat 0.5.
        frame({1, nan, 0.5f, -1, -1, -1}, {0, 1, 0, 0, 0})})
    w.insert(w.end(), v.begin(), v.end());
  const TdtDecodeResult r = decode(e, w);
  EXPECT_EQ(r.tokens, (std::vector<std::string>{" world", "s"}));
  EXPECT_EQ(r.timestamps, seconds({0, 2}));
  EXPECT_EQ(r.durations, seconds({2, 1}));
}

TEST(ParakeetDecoding, NothingDecodedGivesEmptyTextAndNoSegments) {
  for (int64_t offset : {0, -3}) {  // all blanks; an encoded length of 0
    TempDir dir;
    Script s;
    s.length_offset = offset;
    const ParakeetEngine e = load(dir, s);
    auto r = e.transcribe(waveform(s, {{kBlank, 1}, {kBlank, 1}, {kBlank, 1}}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->text, "");
    ASSERT_TRUE(r->segments);
    EXPECT_TRUE(r->segments->empty());
  }
}

TEST(ParakeetTranscribe, WordsAndTimes) {
  TempDir dir;
  Script s;
  const ParakeetEngine e = load(dir, s);
  // hello at 0 for two frames, a lone word marker at 2, s at 3 for four frames: one word from
  // 0 to 0.56 s; then blanks with long steps to world at frame 25: 2.0 to 2.08 s. Every other
  // frame holds a dash, which would show if the decoder landed on it.
  std::vector<Frame> frames(26, {kDash, 1});
  frames[0] = {kHello, 2};
  frames[2] = {kMarker, 1};
  frames[3] = {kS, 4};
  for (int f : {7, 11, 15, 19}) frames[size_t(f)] = {kBlank, 4};
  frames[23] = {kBlank, 2};
  frames[25] = {kWorld, 1};
  auto r = e.transcribe(waveform(s, frames));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text, "hello s world");
  ASSERT_TRUE(r->segments);
  ASSERT_EQ(r->segments->size(), 2u) << r->segments->size();
  EXPECT_EQ((*r->segments)[0].text, "hellos");
  EXPECT_FLOAT_EQ((*r->segments)[0].start, 0.0f);
  EXPECT_FLOAT_EQ((*r->segments)[0].end, 0.56f);
  EXPECT_EQ((*r->segments)[1].text, "world");
  EXPECT_FLOAT_EQ((*r->segments)[1].start, 2.0f);
  EXPECT_FLOAT_EQ((*r->segments)[1].end, 2.08f);
}

TEST(ParakeetText, Cleaning) {
  struct Case {
    const char* joined;
    const char* text;
  } cases[] = {
      {" hello world", "hello world"},             // one leading space goes
      {"  hello", " hello"},                       // only one
      {"hello , world .", "hello, world."},        // before punctuation
      {" well - known", "well- known"},            // before the hyphen, not after it
      {"a  b", "a b"},                             // before another space
      {"end ", "end"},                             // trailing
      {"a\tb\u00a0c\u000bd\u0085e", "a b c d e"},  // any white space before a word: one space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_tdt_text(c.joined), c.text) << c.joined;
}

TEST(ParakeetText, TokenSpans) {
  TdtDecodeResult d;
  d.tokens = {" a", "b", " c", "d"};
  d.timestamps = {25 * TDT_FRAME_SECONDS, 2.2f, 2.2f, 3.0f};
  d.durations = {0.0f, 0.16f, 0.0f, 0.0f};
  const auto t = timed_tokens(d);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_FLOAT_EQ(t[0].start, 2.0f);
  EXPECT_FLOAT_EQ(t[0].end, 2.2f);   // up to the next start
  EXPECT_FLOAT_EQ(t[1].end, 2.36f);  // its own duration
  EXPECT_FLOAT_EQ(t[2].end, 3.0f);
  EXPECT_FLOAT_EQ(t[3].end, 3.08f);  // the last token: 0.08 s
  // An inner token whose successor starts with it lasts 0.08 s; a short duration is raised.
  d.tokens = {"x", "y", "z"};
  d.timestamps = {1.0f, 1.0f, 1.5f};
  d.durations = {0.0f, 0.04f, 0.0f};
  const auto u = timed_tokens(d);
  EXPECT_FLOAT_EQ(u[0].end, 1.08f);
  EXPECT_FLOAT_EQ(u[1].end, 1.08f);
  // More timestamps than tokens: only the pairs count.
  d.tokens = {"x"};
  EXPECT_EQ(timed_tokens(d).size(), 1u);
}

TEST(ParakeetText, WordGrouping) {
  auto tok = [](std::string text, float start, float end) {
    return TimedToken{text, start, end, text.find_first_not_of(" ") == std::string::npos};
  };
  const std::vector<TimedToken> tokens = {
      tok("un", 0.0f, 0.1f),          // the first token starts a word without a space
      tok("\u2581done", 0.1f, 0.2f),  // a marker starts a new word
      tok(" ", 0.2f, 0.3f),           // a lone marker neither starts nor ends a word
      tok("ness", 0.3f, 0.4f),       tok(" it", 0.5f, 0.6f), tok("", 0.6f, 0.7f),
  };
  const auto words = group_words(tokens);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "un");
  EXPECT_EQ(words[1].text, "doneness");
  EXPECT_FLOAT_EQ(words[1].start, 0.1f);
  EXPECT_FLOAT_EQ(words[1].end, 0.4f);
  EXPECT_EQ(words[1].tokens.size(), 2u);
  EXPECT_EQ(words[2].text, "it");
}

TEST(ParakeetErrors, LoadFailures) {
  TempDir no_blank;
  write_model(no_blank, Script{}, "\u2581hello 0\ns 1\n");
  auto e = ParakeetEngine::load(no_blank.path());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(e.error().message(), "Missing <blk> token in vocabulary");

  TempDir no_vocab;
  write_model(no_vocab, Script{});
  std::filesystem::remove(no_vocab / "vocab.txt");
  auto v = ParakeetEngine::load(no_vocab.path());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), EngineError::Kind::Io);

  // A missing network is the runtime's refusal, not a file check of our own.
  TempDir no_encoder;
  write_model(no_encoder, Script{});
  std::filesystem::remove(no_encoder / "encoder-model.onnx");
  auto m = ParakeetEngine::load(no_encoder.path());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), EngineError::Kind::Inference);
  EXPECT_NE(m.error().message().find("encoder-model.onnx"), std::string::npos)
      << m.error().message();
}

TEST(ParakeetErrors, ModelsThatCannotBeDecoded) {
  struct Case {
    const char* name;
    void (*change)(Script&);
    const char* error;
  } cases[] = {
      {"features", [](Script& s) { s.drop_output = "pre:features"; },
       "inference error: Missing output: features"},
      {"features_lens", [](Script& s) { s.drop_output = "pre:features_lens"; },
       "inference error: Missing output: features_lens"},
      {"encoder outputs", [](Script& s) { s.drop_output = "enc:outputs"; },
       "inference error: Missing output: outputs"},
      {"encoded_lengths", [](Script& s) { s.drop_output = "enc:encoded_lengths"; },
       "inference error: Missing output: encoded_lengths"},
      {"joint outputs", [](Script& s) { s.drop_output = "joint:outputs"; },
       "inference error: Missing output: outputs"},
      {"output_states_1", [](Script& s) { s.drop_output = "joint:output_states_1"; },
       "inference error: Missing output: output_states_1"},
      {"output_states_2", [](Script& s) { s.drop_output = "joint:output_states_2"; },
       "inference error: Missing output: output_states_2"},
      {"no state input", [](Script& s) { s.no_state_1 = true; },
       "inference error: Missing input: input_states_1"},
      {"two-dimensional state",
       [](Script& s) {
         s.state_dims = {2, 3};
       },
       "inference error: input_states_1 declares the shape tensor(float)[2,3]; expected fixed "
       "first "
       "and third dimensions"},
      {"dynamic first dimension",
       [](Script& s) {
         s.state_dims = {"layers", 1, 3};
       },
       "inference error: input_states_1 declares the shape tensor(float)[layers,1,3]; expected "
       "fixed "
       "first and third dimensions"},
      {"dynamic third dimension",
       [](Script& s) {
         s.state_dims = {2, 1, "hidden"};
       },
       "inference error: input_states_1 declares the shape tensor(float)[2,1,hidden]; expected "
       "fixed "
       "first and third dimensions"},
      {"encoded length beyond the frames", [](Script& s) { s.length_offset = 1; },
       "inference error: Encoded length 4 exceeds the 3 frames of the encoder output"},
      {"empty leading axis", [](Script& s) { s.empty_scores = true; },
       "inference error: Joint network returned no scores (empty leading axis)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Script script;
    c.change(script);
    write_model(dir, script);
    auto e = ParakeetEngine::load(dir.path());
    ASSERT_TRUE(e) << c.name << ": " << e.error().message();
    auto r = e->transcribe(waveform(script, {{kHello, 1}, {kBlank, 1}, {kBlank, 1}}));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(ParakeetErrors, AFailedCallLeavesTheEngineUsable) {
  TempDir dir;
  Script s;
  const ParakeetEngine e = load(dir, s);
  // A waveform that is not a whole number of frames cannot be reshaped by the preprocessor.
  auto bad = e.transcribe(std::vector<float>(size_t(s.width()) + 1, 0.0f));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("inference error: ")) << bad.error().message();
  auto good = e.transcribe(waveform(s, {{kHello, 1}}));
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->text, "hello");
}

// ASR_ENGINES_TDT_DURATIONS is read once per process, so each value is tried in a child run of
// this program. The child decodes a model whose first frame is a blank with step 3: with step
// scores it moves to frame 3 (hello), without them to frame 1 (world).
constexpr const char* kChildExpect = "VELLUMIO_TDT_CHILD_EXPECT";

TEST(ParakeetDurationsSwitchChild, Decode) {
  const char* expect = std::getenv(kChildExpect);
  if (!expect) GTEST_SKIP() << "run by ParakeetDurationsSwitch.Values";
  TempDir dir;
  Script s;
  const ParakeetEngine e = load(dir, s);
  const auto w = waveform(s, {{kBlank, 3}, {kWorld, 1}, {kBlank, 1}, {kHello, 1}});
  const std::string first = decode(e, w).tokens.at(0);
  EXPECT_EQ(first, std::string(expect) == "on" ? " hello" : " world");
  // A later change of the variable has no effect in this process.
  setenv("ASR_ENGINES_TDT_DURATIONS", std::string(expect) == "on" ? "off" : "1", 1);
  EXPECT_EQ(decode(e, w).tokens.at(0), first);
}

TEST(ParakeetDurationsSwitch, Values) {
  struct Case {
    std::optional<std::string> value;  // none: unset
    const char* expect;
  } cases[] = {{"0", "off"}, {"off", "off"}, {"false", "off"}, {"OFF", "on"},       {"no", "on"},
               {"1", "on"},  {"", "on"},     {"\xff", "on"},   {std::nullopt, "on"}};
  for (const auto& c : cases) {
    process::RunOptions o;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=ParakeetDurationsSwitchChild.Decode";
    if (c.value)
      o.argv = {self, filter};
    else
      o.argv = {"env", "-u", "ASR_ENGINES_TDT_DURATIONS", self, filter};
    o.env.push_back({kChildExpect, c.expect});
    if (c.value) o.env.push_back({"ASR_ENGINES_TDT_DURATIONS", *c.value});
    o.timeout = std::chrono::seconds(60);
    auto r = process::run(o);
    ASSERT_TRUE(r) << r.error().message();
    const std::string shown = c.value ? "\"" + *c.value + "\"" : "unset";
    EXPECT_TRUE(r->success()) << shown << ":\n" << r->stdout_bytes << r->stderr_bytes;
    EXPECT_NE(r->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace vellumio::engines
