/*
 * Drives the whisper.cpp engine from end to end with a tiny model, and checks its pure helpers on
 * hand-made data. The fixture's tests share one model file and one speech buffer, while each loads
 * its own engine, so a broken engine does not leak into the next test. Test hooks replace the
 * decoding run or make state creation fail, which lets the error paths run on demand. The load
 * tests feed missing, junk and damaged files, and the thread-count and assembly tests call free
 * functions without a model. Error messages are compared in full, so their wording is part of what
 * is fixed here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "engines/whisper_cpp/engine.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper_model.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::engines {
namespace {

using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// The tiny model and the speech are made once for the whole program.
class WhisperEngine : public ::testing::Test {
 protected:
  // Runs before the first test of the suite. The folder must exist before the model is written
  // into it, and the paths used later are built from it.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    vellumio::testing::write_tiny_whisper_model(*dir_ / "tiny.bin");
    speech_ = new std::vector<float>(vellumio::testing::synthesize_speech_16k(
        "Hello there. This is a short test of the speech engine, spoken by a machine voice."));
  }
  static void TearDownTestSuite() {
    delete speech_;
    delete dir_;
  }
  // Uses EXPECT because the ASSERT macros return void and cannot stand in a function that returns
  // an engine. The result is moved out, so each test owns its engine and may change its hooks
  // freely.
  static WhisperCppEngine load() {
    auto e = WhisperCppEngine::load(*dir_ / "tiny.bin");
    EXPECT_TRUE(e) << e.error().message();
    e->set_test_hooks(single_thread());
    return std::move(*e);
  }
  static WhisperTestHooks single_thread() {
    WhisperTestHooks h;
    // A fixed count keeps the runs independent of how busy the machine is; without it the engine
    // picks a count itself, as ARunWithoutAFixedCountChoosesItsThreads checks.
    h.n_threads = 1;
    return h;
  }
  static WhisperRunOptions options() {
    WhisperRunOptions o;
    o.no_speech_thold = 0.6f;
    o.suppress_blank = true;
    return o;
  }
  // At 16 kHz one second is 16000 samples. span::first requires at least that many, so the
  // sentence spoken in SetUpTestSuite must not be shortened below a second.
  static std::span<const float> one_second() { return std::span(*speech_).first(16000); }

  static TempDir* dir_;
  static std::vector<float>* speech_;
};
TempDir* WhisperEngine::dir_ = nullptr;
std::vector<float>* WhisperEngine::speech_ = nullptr;

TEST_F(WhisperEngine, DecodesSpeechInSegmentAndWordMode) {
  WhisperCppEngine engine = load();
  EXPECT_FALSE(engine.is_multilingual());
  const float duration = float(speech_->size()) / 16000.0f;
  // Unset and false both ask for segments, and true asks for words. One engine serves the three
  // runs, so a run must also leave it fit for the next.
  for (std::optional<bool> words :
       {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
    // Made anew in each pass, so the log checks below cannot be satisfied by a line from an
    // earlier pass.
    log::CaptureSink sink;
    WhisperRunOptions o = options();
    o.word_segments = words;
    auto r = engine.transcribe(*speech_, o);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->segments.has_value());
    EXPECT_FALSE(r->segments->empty());
    for (const EngineSegment& s : *r->segments) {
      EXPECT_GE(s.start, 0.0f);
      // Half a second of slack is allowed, because a decoded start time may lie slightly past the
      // end of the samples.
      EXPECT_LE(s.start, duration + 0.5f);
      // Comparing the optional itself with true is false both when it is empty and when it holds
      // false, so these checks apply to word mode alone.
      if (words == true) {
        EXPECT_GE(s.end, s.start);
        EXPECT_EQ(s.text, std::string(text::trim(s.text)));  // words are trimmed
      }
    }
    EXPECT_TRUE(sink.contains(log::Level::info, "[whisper] decoded "));
    // No language was set in the options, and the log must say so as auto-detect even though this
    // model is not multilingual.
    EXPECT_TRUE(sink.contains(log::Level::info, "(requested: auto-detect, translate: false)"));
  }
}

TEST_F(WhisperEngine, AudioContextAndFailedRuns) {
  WhisperCppEngine engine = load();
  WhisperRunOptions o = options();
  o.audio_ctx = 252;
  auto short_ctx = engine.transcribe(one_second(), o);
  EXPECT_TRUE(short_ctx) << short_ctx.error().message();

  // An audio context above the model's makes the run fail; the engine stays usable.
  o.audio_ctx = 1600;
  auto bad = engine.transcribe(one_second(), o);
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error().message(),
      "inference error: Generic whisper error. Varies depending on the function. Error code: -5");
  // Left at 1600, the option would make the next run fail by itself and say nothing about the
  // engine's condition.
  o.audio_ctx.reset();
  auto next = engine.transcribe(one_second(), o);
  EXPECT_TRUE(next) << next.error().message();
}

TEST_F(WhisperEngine, AStateFreedByAFailedRunIsReplaced) {
  WhisperCppEngine engine = load();
  // The first hook takes the place of the decoding run. It gets a callback that frees the engine's
  // state, and its return value is treated as whisper's code, so -7 must turn up in the message.
  // The second hook decides whether state creation fails, and the last value is the thread count.
  engine.set_test_hooks({[](const std::function<void()>& free_state) {
                           free_state();
                           return -7;
                         },
                         nullptr, 1});
  auto failed = engine.transcribe(one_second(), options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().message(),
      "inference error: Generic whisper error. Varies depending on the function. Error code: -7");
  // With the run hook gone this is a real decode on the same engine, which can succeed only if the
  // freed state was replaced.
  engine.set_test_hooks(single_thread());
  auto next = engine.transcribe(one_second(), options());
  EXPECT_TRUE(next) << next.error().message();

  // When no new state can be made, calls fail cleanly instead of using the freed one.
  bool fail_creation = true;
  // The creation hook captures fail_creation by reference, so changing the variable later changes
  // the engine's behaviour without setting the hooks again.
  engine.set_test_hooks({[](const std::function<void()>& free_state) {
                           free_state();
                           return -7;
                         },
                         [&] { return fail_creation; }, 1});
  EXPECT_FALSE(engine.transcribe(one_second(), options()));
  // The run hook is null now, so nothing fakes a failure: the error has to come from the missing
  // state, before any decoding.
  engine.set_test_hooks({nullptr, [&] { return fail_creation; }, 1});
  auto no_state = engine.transcribe(one_second(), options());
  ASSERT_FALSE(no_state);
  EXPECT_EQ(no_state.error().message(), "inference error: Failed to create a new whisper context.");
  fail_creation = false;
  // Creation is allowed again, and the same engine recovers without being loaded anew.
  EXPECT_TRUE(engine.transcribe(one_second(), options()));
}

TEST_F(WhisperEngine, RefusedInputs) {
  WhisperCppEngine engine = load();
  bool called = false;
  // Returns 0, so a run that got this far would not fail through the hook. The flag stays false
  // only if each bad input is refused before the run.
  engine.set_test_hooks({[&](const std::function<void()>&) {
                           called = true;
                           return 0;
                         },
                         nullptr});
  // The strings are built with an explicit length of 3, since a plain literal would end at its NUL
  // and the check would see a harmless \"e\" or \"a\". Their single sample keeps the empty-buffer
  // check from answering first.
  struct Case {
    std::vector<float> samples;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    const char* text;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, "inference error: Input sample buffer was empty."},
      {{0.0f},
       std::string("e\0n", 3),
       std::nullopt,
       "inference error: Language contains null byte"},
      {{0.0f},
       std::nullopt,
       std::string("a\0b", 3),
       "inference error: Initial prompt contains null byte"},
  };
  for (const auto& c : cases) {
    WhisperRunOptions o = options();
    o.language = c.language;
    o.initial_prompt = c.prompt;
    auto r = engine.transcribe(c.samples, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
  }
  EXPECT_FALSE(called);
}

// The expected count is the processors left after the other runnable threads, held between 1 and
// the smaller of four and the processor count. With 16 processors and 14 runnable, 13 are others,
// so 3 remain. A runnable count of 0 must mean no others, not an unsigned value wrapped below
// zero.
TEST(WhisperThreads, FewerWhenTheProcessorsAreBusy) {
  struct Case {
    size_t usable;
    std::optional<size_t> runnable;  // the caller included
    int threads;
  };
  const Case cases[] = {
      {16, 1, 4},   // an idle machine: whisper.cpp's own four
      {16, 13, 4},  // twelve others, four processors still free
      {16, 14, 3},
      {16, 16, 1},
      {15, 40, 1},  // every processor taken: one thread, never a team that waits
      {2, 1, 2},    // never more than the processors
      {1, 1, 1},
      {8, std::nullopt, 4},  // the load unknown: whisper.cpp's count
      {3, std::nullopt, 3},
      {8, 0, 4},  // a count that leaves out the caller
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whisper_thread_count(c.usable, c.runnable), c.threads)
        << c.usable << " processors, " << (c.runnable ? std::to_string(*c.runnable) : "?")
        << " runnable";
  }
}

TEST_F(WhisperEngine, ARunWithoutAFixedCountChoosesItsThreads) {
  // Loads directly instead of through the fixture's load(), which would fix the count at one
  // thread and bypass the choice.
  auto e = WhisperCppEngine::load(*dir_ / "tiny.bin");
  ASSERT_TRUE(e) << e.error().message();
  log::CaptureSink sink;
  ASSERT_TRUE(e->transcribe(one_second(), options()));
  constexpr std::string_view kSays = "[whisper] decoding with ";
  // Stays 0 when no matching line was logged, which then fails the lower bound below.
  int threads = 0;
  for (const auto& line : sink.lines()) {
    // Takes the single character after the phrase as a digit, so '4' gives 4. One digit is enough
    // as the count is expected to be at most four.
    if (const size_t at = line.text.find(kSays); at != std::string::npos)
      threads = line.text[at + kSays.size()] - '0';
  }
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, 4);
}

TEST(WhisperLoad, Failures) {
  TempDir dir;
  auto missing = WhisperCppEngine::load(dir / "none.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "model not found: " + (dir / "none.bin").string());
  // This file exists, so it gets past the \"model not found\" check and fails later with the
  // general context error, without the details that a damaged layout adds.
  write_file(dir / "junk.bin", "this is not a model");
  auto junk = WhisperCppEngine::load(dir / "junk.bin");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "inference error: Failed to create a new whisper context.");
  // The part before the NUL exists, so only the NUL check refuses it.
  const std::string with_nul = (dir / "junk.bin").string() + std::string("\0x", 2);
  // The path is built from a std::string and so keeps the bytes after the NUL. The index in the
  // message is that of the NUL, which equals the length of the path before it.
  auto nul = WhisperCppEngine::load(std::filesystem::path(with_nul));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(),
            "inference error: A null byte was detected in a user-provided string. Index: " +
                std::to_string((dir / "junk.bin").string().size()));
}

// A model file cut short or with impossible numbers in it is refused with what is wrong; given
// to whisper.cpp, it read zeros past the end and asserted (ending the program) or ran without
// weights.
TEST(WhisperLoad, DamagedLayoutsAreRefusedWithTheirFault) {
  TempDir dir;
  vellumio::testing::write_tiny_whisper_model(dir / "tiny.bin");
  std::string sound;
  {
    std::ifstream in(dir / "tiny.bin", std::ios::binary);
    sound.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Copies the bytes with memcpy because offsets behind the variable-length words need not be
  // aligned for an int32_t.
  auto i32_at = [&](size_t at) {
    int32_t v = 0;
    std::memcpy(&v, sound.data() + at, 4);
    return v;
  };
  // Changes a copy, so each case differs from the sound file in one number only.
  auto with_i32 = [&](size_t at, int32_t v) {
    std::string b = sound;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  // The magic and eleven numbers, the 80 × 201 filters and their two sizes, then the words.
  constexpr size_t kFilters = 48;
  // Twelve 4-byte numbers make the 48 bytes before the filter sizes. Adding 8 for the two sizes
  // and 64320 for the filters puts the word count at byte 64376.
  const size_t vocabulary = kFilters + 8 + size_t(80 * 201 * 4);
  size_t weights = vocabulary + 4;
  // Each word is a 4-byte length followed by that many bytes. Stepping over them leaves the offset
  // of the first weight, wherever the vocabulary ends.
  for (int32_t i = 0, n = i32_at(vocabulary); i < n; ++i) weights += 4 + size_t(i32_at(weights));

  struct Case {
    std::string name;
    std::string bytes;
    std::string says;
  };
  const std::string cut = "Failed to create a new whisper context. The model file is cut short: ";
  const std::string damaged = "Failed to create a new whisper context. The model file is damaged: ";
  // The \"no weights\" cut falls exactly between two parts, so no value is split, yet it must
  // still be refused. In the damaged cases the reported byte lies past the changed number: the
  // number at 36 is reported at byte 40, and the one at the first weight 12 bytes on, after three
  // 4-byte numbers.
  const Case cases[] = {
      {"cut in the header", sound.substr(0, 30), cut + "it ends at byte 30, inside its header."},
      {"cut in the filters", sound.substr(0, 100),
       cut + "it ends at byte 100, inside its mel filters."},
      {"cut in the words", sound.substr(0, vocabulary + 40),
       cut + "it ends at byte " + std::to_string(vocabulary + 40) + ", inside its vocabulary."},
      {"no weights", sound.substr(0, weights),
       cut + "it ends at byte " + std::to_string(weights) + ", inside its weights."},
      {"cut in the weights", sound.substr(0, sound.size() - 10),
       cut + "it ends at byte " + std::to_string(sound.size() - 10) + ", inside its weights."},
      {"no text layers", with_i32(36, 0),
       damaged + "its header gives 0 as its text layers (at byte 40)."},
      {"a weight of seven dimensions", with_i32(weights, 7),
       damaged + "a weight has 7 dimensions (at byte " + std::to_string(weights + 12) + ")."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "damaged.bin", c.bytes);
    auto e = WhisperCppEngine::load(dir / "damaged.bin");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "inference error: " + c.says);
  }
  // The sound file still loads and decodes.
  auto e = WhisperCppEngine::load(dir / "tiny.bin");
  ASSERT_TRUE(e) << e.error().message();
}

TEST(WhisperAssembly, Segments) {
  // Times are in hundredths of a second, so 150 becomes 1.5 s and 320 becomes 3.2 s. The joined
  // text loses its leading space, but each segment keeps its own.
  const WhisperRawSegment segs[] = {{" Hello.", 0, 150}, {" World.", 150, 320}};
  auto r = assemble_segments(segs);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "Hello. World.");
  ASSERT_EQ(r->segments->size(), 2u);
  EXPECT_EQ((*r->segments)[0].text, " Hello.");
  EXPECT_FLOAT_EQ((*r->segments)[1].start, 1.5f);
  EXPECT_FLOAT_EQ((*r->segments)[1].end, 3.2f);
  // No input is a success with an empty list, not an absent one.
  EXPECT_TRUE(assemble_segments({})->segments->empty());

  struct Bad {
    // Some literals are split in two because a hex escape takes in each hex digit that follows:
    // \"\\xffcd\" would be read as one escape.
    const char* text;
    // Index is the byte offset of the first bad byte, and Length the size of the bad sequence.
    // Length is missing when the text ends in the middle of a character, as in \"ab\\xe2\\x96\".
    // The last case is an encoded surrogate, which UTF-8 forbids.
    const char* message;
  } bad[] = {
      {nullptr, "inference error: Whisper returned a null pointer."},
      {"ab\xff"
       "cd",
       "inference error: Invalid UTF-8 detected in a string from Whisper. Index: 2, Length: 1."},
      {"a\xe2\x96"
       "b",
       "inference error: Invalid UTF-8 detected in a string from Whisper. Index: 1, Length: 2."},
      {"ab\xe2\x96", "inference error: Invalid UTF-8 detected in a string from Whisper. Index: 2."},
      {"\xed\xa0\x80",
       "inference error: Invalid UTF-8 detected in a string from Whisper. Index: 0, Length: 1."},
  };
  for (const auto& b : bad) {
    // A good segment comes first, so one bad segment must fail the whole result. The index is
    // counted within the bad text, not from the start of the joined text.
    const WhisperRawSegment s[] = {{" ok", 0, 1}, {b.text, 1, 2}};
    auto e = assemble_segments(s);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), b.message);
  }
}

TEST(WhisperAssembly, Words) {
  // Tokens with this id or a higher one are expected to be dropped as special; the cases use both
  // kEot and kEot + 100.
  constexpr int32_t kEot = 50256;
  struct Case {
    const char* name;
    // One inner list per segment, each token holding its id, text, start and end. A leading space
    // starts a new word, and a piece without one joins the word before it, even across a segment
    // boundary.
    std::vector<std::vector<WhisperRawToken>> segments;
    const char* text;
    // A word runs from the start of its first piece to the end of its last: \" Hel\" 0-10, \"lo\"
    // 10-20 and \",\" 20-30 give \"Hello,\" from 0.0 to 0.3 s. The two halves of a split character
    // are each replaced on their own, hence two U+FFFD; assemble_segments would refuse such bytes.
    std::vector<EngineSegment> words;
  } cases[] = {
      {"pieces join into words",
       {{{1, " Hel", 0, 10}, {2, "lo", 10, 20}, {3, ",", 20, 30}, {4, " world", 30, 50}}},
       "Hello, world",
       {{0.0f, 0.3f, "Hello,"}, {0.3f, 0.5f, "world"}}},
      {"space-only and special tokens dropped",
       {{{kEot, "<|endoftext|>", 0, 0},
         {1, "  ", 0, 10},
         {2, " a", 10, 20},
         {kEot + 100, "[_TT_]", 0, 0}}},
       "a",
       {{0.1f, 0.2f, "a"}}},
      {"a first token without a space starts the first word",
       {{{1, "Hi", 0, 10}, {2, " there", 10, 20}}},
       "Hi there",
       {{0.0f, 0.1f, "Hi"}, {0.1f, 0.2f, "there"}}},
      {"segments form one sequence",
       {{{1, " good", 0, 10}}, {{2, "bye", 10, 20}, {3, " now", 20, 30}}},
       "goodbye now",
       {{0.0f, 0.2f, "goodbye"}, {0.2f, 0.3f, "now"}}},
      {"an end before the start becomes the start",
       {{{1, " late", 50, 40}, {2, " x", 60, 70}}},
       "late x",
       {{0.5f, 0.5f, "late"}, {0.6f, 0.7f, "x"}}},
      {"a split character becomes U+FFFD",
       {{{1, " caf\xc3", 0, 10}, {2, "\xa9", 10, 20}}},
       "caf\uFFFD\uFFFD",
       {{0.0f, 0.2f, "caf\uFFFD\uFFFD"}}},
      {"nothing", {}, "", {}},
  };
  for (const auto& c : cases) {
    auto r = assemble_words(c.segments, kEot);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->text, c.text) << c.name;
    // Must stop the test on a mismatch, because the loop below indexes the result by the expected
    // count.
    ASSERT_EQ(r->segments->size(), c.words.size()) << c.name;
    for (size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ((*r->segments)[i].text, c.words[i].text) << c.name;
      EXPECT_FLOAT_EQ((*r->segments)[i].start, c.words[i].start) << c.name;
      EXPECT_FLOAT_EQ((*r->segments)[i].end, c.words[i].end) << c.name;
    }
  }
  // Bad bytes are replaced in word mode, but a null text is still an error, as it is for segments.
  const std::vector<std::vector<WhisperRawToken>> null_text{{{1, nullptr, 0, 1}}};
  auto e = assemble_words(null_text, kEot);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "inference error: Whisper returned a null pointer.");
}

}  // namespace
}  // namespace vellumio::engines
