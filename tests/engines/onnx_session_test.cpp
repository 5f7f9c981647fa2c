/*
 * Checks the layer between the engines and ONNX Runtime: choosing a model file, opening a session,
 * running it with named tensors, reading metadata and wording errors. Most session tests share
 * passthrough_model, a small network with one input and one output per element type, written to a
 * temporary directory and opened with create_onnx_session. Log output is compared through a
 * CaptureSink, which has to exist before the call whose lines it should catch. The remaining tests
 * are tables of inputs with the exact value or message expected.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engines/engine_error.h"
#include "engines/onnx/session.h"
#include "support/onnx_builder.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::engines {
namespace {

using namespace vellumio::testing::onnx;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Existence alone decides, not the kind of entry, so a directory with the int8 name is chosen too.
// With neither file present the plain path still comes back, along with the warning; a missing
// model is therefore not reported by this function.
TEST(ResolveModelPath, PrefersTheInt8File) {
  struct Case {
    const char* name;
    bool int8_file;
    bool int8_dir;
    bool plain;
    const char* want;
    bool warned;
  } cases[] = {
      {"both files", true, false, true, "model.int8.onnx", false},
      {"plain only", false, false, true, "model.onnx", true},
      {"neither", false, false, false, "model.onnx", true},
      {"directory named like the int8 file", false, true, true, "model.int8.onnx", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.int8_file) write_file(dir / "model.int8.onnx", "x");
    if (c.int8_dir) std::filesystem::create_directory(dir / "model.int8.onnx");
    if (c.plain) write_file(dir / "model.onnx", "x");
    log::CaptureSink sink;
    EXPECT_EQ(resolve_model_path(dir.path(), "model"), dir / c.want) << c.name;
    const std::string int8 = (dir / "model.int8.onnx").string();
    if (c.warned) {
      EXPECT_TRUE(sink.contains(log::Level::warn,
                                "int8 model not found at " + int8 + ", falling back to model.onnx"))
          << c.name;
    } else {
      EXPECT_TRUE(sink.contains(log::Level::info, "Loading int8 model: " + int8)) << c.name;
    }
  }
}

// A model whose outputs are its inputs passed through, one per element type.
std::filesystem::path passthrough_model(const TempDir& dir,
                                        std::vector<std::pair<std::string, std::string>> md = {}) {
  // Mul doubles the floats and Not flips the flags, so those results differ from what was bound
  // and show that the network really ran. "T" leaves the middle dimension open, which lets the
  // tests bind one or two rows. The order of the declarations is what the logging test expects to
  // read back.
  ModelBuilder b;
  b.input("features", Elem::Float, {1, "T", 3})
      .input("length", Elem::Int64, {1})
      .input("language", Elem::Int32, {1})
      .input("flag", Elem::Bool, {2})
      .output("scaled", Elem::Float, {1, "T", 3})
      .output("length_out", Elem::Int64, {1})
      .output("language_out", Elem::Int32, {1})
      .output("flag_out", Elem::Bool, {2})
      .initializer(TensorData::floats("two", {1}, {2.0f}))
      .node({"Mul", {"features", "two"}, {"scaled"}, {}})
      .node({"Identity", {"length"}, {"length_out"}, {}})
      .node({"Identity", {"language"}, {"language_out"}, {}})
      .node({"Not", {"flag"}, {"flag_out"}, {}});
  // Metadata has to be added before write, which puts the model on disk.
  for (auto& [k, v] : md) b.metadata(k, v);
  const auto path = dir / "model.onnx";
  b.write(path);
  return path;
}

TEST(OnnxSession, LogsInputsAndOutputsInDeclarationOrder) {
  TempDir dir;
  const auto path = passthrough_model(dir);
  log::CaptureSink sink;
  auto s = create_onnx_session(path);
  ASSERT_TRUE(s) << s.error().message();
  std::vector<std::string> lines;
  // Keeps just the info lines that mention "Model " and cuts off whatever precedes it, so other
  // log lines of the session do not matter.
  for (const auto& l : sink.lines())
    if (l.text.find("Model ") != std::string::npos && l.level == log::Level::info)
      lines.push_back(l.text.substr(l.text.find("Model ")));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Model input: name=features, type=tensor(float)[1,T,3]",
                       "Model input: name=length, type=tensor(int64)[1]",
                       "Model input: name=language, type=tensor(int32)[1]",
                       "Model input: name=flag, type=tensor(bool)[2]",
                       "Model output: name=scaled, type=tensor(float)[1,T,3]",
                       "Model output: name=length_out, type=tensor(int64)[1]",
                       "Model output: name=language_out, type=tensor(int32)[1]",
                       "Model output: name=flag_out, type=tensor(bool)[2]",
                   }));
  // A named dimension has no fixed size: it reads as -1 in shape, and its name is found at the
  // same index in dim_names.
  EXPECT_EQ(s->inputs()[0].shape, (std::vector<int64_t>{1, -1, 3}));
  EXPECT_EQ(s->inputs()[0].dim_names[1], "T");
  EXPECT_EQ(s->inputs()[3].element_type, ElementType::Bool);
}

TEST(OnnxSession, RunBindsEveryElementTypeByName) {
  TempDir dir;
  const auto path = passthrough_model(dir);
  // No thread count and a count of 0 both leave the runtime's default.
  for (std::optional<unsigned> threads :
       {std::optional<unsigned>(), std::optional<unsigned>(0u), std::optional<unsigned>(1u)}) {
    auto s = create_onnx_session(path, threads);
    ASSERT_TRUE(s) << s.error().message();
    // Bound in another order than declared: names decide.
    const NamedTensor inputs[] = {
        {"flag", Tensor::boolean({2}, {true, false})},
        {"language", Tensor::i32({1}, {-7})},
        {"length", Tensor::i64({1}, {int64_t(1) << 40})},
        {"features", Tensor::f32({1, 2, 3}, {1, 2, 3, 4, 5, 6})},
    };
    // Results come back in the order requested here, not the order declared in the model, so index
    // 0 below is flag_out. The length 1 << 40 does not fit in 32 bits and would show any narrowing
    // on the way.
    const std::string outputs[] = {"flag_out", "scaled", "length_out", "language_out"};
    auto out = s->run(inputs, outputs);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>((*out)[0].bools().begin(), (*out)[0].bools().end()),
              (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ((*out)[1].shape(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(std::vector<float>((*out)[1].floats().begin(), (*out)[1].floats().end()),
              (std::vector<float>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ((*out)[2].int64s()[0], int64_t(1) << 40);
    EXPECT_EQ((*out)[3].int32s()[0], -7);
  }
}

TEST(OnnxSession, Failures) {
  TempDir dir;
  const auto path = passthrough_model(dir);
  auto s = create_onnx_session(path);
  ASSERT_TRUE(s);
  // Values that do not fill the declared shape never reach the runtime.
  const NamedTensor bad[] = {{"features", Tensor::f32({1, 2, 3}, {1, 2, 3})}};
  const std::string scaled[] = {"scaled"};
  // The shape [1, 2, 3] needs 6 values and gets 3. The other three inputs are missing as well, yet
  // the shape error is the one reported, so that check comes before the runtime sees the call.
  auto r = s->run(bad, scaled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "inference error: ShapeError/IncompatibleShape: incompatible shapes");
  // A missing input is the runtime's own error, as an inference error.
  const NamedTensor only[] = {{"features", Tensor::f32({1, 1, 3}, {1, 2, 3})}};
  // Here the 3 values do fill [1, 1, 3], which leaves the absent inputs as the cause. The same
  // session is used again after the failed run.
  auto missing = s->run(only, scaled);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), EngineError::Kind::Inference);
  EXPECT_TRUE(missing.error().message().starts_with("inference error: "))
      << missing.error().message();

  // A truncated model file fails to open with the runtime's text.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  write_file(dir / "truncated.onnx", bytes.substr(0, bytes.size() / 2));
  auto t = create_onnx_session(dir / "truncated.onnx");
  ASSERT_FALSE(t);
  // The error of create_onnx_session is turned into an inference error here, which adds the
  // prefix; the file name must already be part of the runtime's text.
  const std::string shown = EngineError::inference(t.error().message()).message();
  EXPECT_TRUE(shown.starts_with("inference error: ")) << shown;
  EXPECT_NE(shown.find("truncated.onnx"), std::string::npos) << shown;
}

TEST(OnnxMetadata, Readers) {
  TempDir dir;
  // The integer entries sit at the edges of int32_t: -2147483648 is the lowest value that fits,
  // while 2147483648 and -2147483649 are each one step outside. Signs are accepted, but a space on
  // either side is not.
  const auto path = passthrough_model(dir, {{"seven", "7"},
                                            {"plus", "+7"},
                                            {"lead", " 7"},
                                            {"trail", "7 "},
                                            {"empty", ""},
                                            {"big", "2147483648"},
                                            {"small", "-2147483649"},
                                            {"neg", "-2147483648"},
                                            {"floats", "1.5, -2e-3,4"},
                                            {"comma", "1.5,"},
                                            {"semi", "1;2"},
                                            {"one", "0.25"},
                                            {"text", "Nano \u00e9"}});
  auto s = create_onnx_session(path);
  ASSERT_TRUE(s);
  // A null error means the read succeeds with want. An absent key gives the default, and without a
  // default it is still a success, holding no value; a key whose text cannot be parsed is an
  // error.
  struct IntCase {
    const char* key;
    std::optional<int32_t> def;
    std::optional<int32_t> want;
    const char* error;
  } ints[] = {
      {"seven", {}, 7, nullptr},
      {"plus", {}, 7, nullptr},
      {"neg", {}, INT32_MIN, nullptr},
      {"lead", {}, {}, "config error: failed to parse 'lead': invalid digit found in string"},
      {"trail", {}, {}, "config error: failed to parse 'trail': invalid digit found in string"},
      {"empty",
       {},
       {},
       "config error: failed to parse 'empty': cannot parse integer from empty string"},
      {"big",
       {},
       {},
       "config error: failed to parse 'big': number too large to fit in target type"},
      {"small",
       {},
       {},
       "config error: failed to parse 'small': number too small to fit in target type"},
      {"absent", 6, 6, nullptr},
      {"absent", {}, {}, nullptr},
  };
  for (const auto& c : ints) {
    auto r = read_metadata_int(*s, c.key, c.def);
    if (c.error) {
      ASSERT_FALSE(r) << c.key;
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << c.key << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.key;
    }
  }
  // The text is split at commas and each piece is parsed by itself. The space in "1.5, -2e-3,4" is
  // tolerated, unlike in the integer reader. "1.5," leaves an empty last piece and fails just as
  // the empty text does, while "1;2" is one piece that is no number.
  struct FloatCase {
    const char* key;
    std::optional<std::vector<float>> want;
    const char* error;
  } floats[] = {
      {"floats", std::vector<float>{1.5f, -0.002f, 4.0f}, nullptr},
      {"one", std::vector<float>{0.25f}, nullptr},
      {"empty",
       {},
       "config error: failed to parse floats in 'empty': cannot parse float from empty string"},
      {"comma",
       {},
       "config error: failed to parse floats in 'comma': cannot parse float from empty string"},
      {"semi", {}, "config error: failed to parse floats in 'semi': invalid float literal"},
      {"absent", std::nullopt, nullptr},
  };
  for (const auto& c : floats) {
    auto r = read_metadata_floats(*s, c.key);
    if (c.error) {
      ASSERT_FALSE(r) << c.key;
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << c.key << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.key;  // absent: no value, not an empty list
    }
  }
  EXPECT_EQ(*read_metadata_string(*s, "text"), "Nano \u00e9");
  // The outer result is a success and the inner optional is empty, so a caller can tell an absent
  // key from a failed read.
  EXPECT_EQ(*read_metadata_string(*s, "absent"), std::nullopt);
}

// Four of the kinds put a fixed prefix before their detail, while io and other show the wrapped
// error's text unchanged. A shape error is worded as an inference error with its own name inside.
TEST(EngineError, DisplayTexts) {
  struct Case {
    EngineError error;
    const char* text;
  } cases[] = {
      {EngineError::model_not_found("/m/model.onnx"), "model not found: /m/model.onnx"},
      {EngineError::inference("boom"), "inference error: boom"},
      {EngineError::audio("no samples"), "audio error: no samples"},
      {EngineError::config("bad key"), "config error: bad key"},
      {EngineError::io(Error("No such file or directory",
                             std::make_error_code(std::errc::no_such_file_or_directory))),
       "No such file or directory"},
      {EngineError::other(Error("something else")), "something else"},
      {EngineError::shape("IncompatibleShape", "incompatible shapes"),
       "inference error: ShapeError/IncompatibleShape: incompatible shapes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
  // The indexes follow the table above: 4 is the io case, whose error code must survive the
  // conversion back, and 6 is the shape case, which shares the Inference kind. Inserting a case
  // before them means adjusting both.
  EXPECT_EQ(cases[4].error.to_error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(cases[6].error.kind(), EngineError::Kind::Inference);
}

}  // namespace
}  // namespace vellumio::engines
