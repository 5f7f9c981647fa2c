/*
 * Follows transcript segments into JSON lines, event payloads and a session's transcript.jsonl,
 * and back into memory. A segment gets its index i when it becomes a line, and the append
 * functions derive that index from what the file already holds. Reading is lenient, so a bad line
 * costs only itself and a warning. Appending does not hand failures to its caller: it writes
 * nothing for a session without a folder and logs a file that cannot be opened. The append fixture
 * therefore sets up both session and folder before each test.
 */
#include "vault/markdown/transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "support/temp_dir.h"
#include "util/atomic.h"
#include "util/log.h"
#include "vault/meeting_store_fixture.h"

namespace vellumio::vault::markdown {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::MeetingStoreTest;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// Sets only the required values. Speaker, confidence, channel and words stay unset and is_final
// keeps its default of true, so a test shows just the fields it is about.
TranscriptSegment plain_segment(std::string id = "seg-1") {
  TranscriptSegment s;
  s.id = std::move(id);
  s.session_id = "s1";
  s.text = "Hello there";
  s.start_time_ms = 1000;
  s.end_time_ms = 2500;
  s.created_at = "2024-05-01T09:30:01Z";
  return s;
}

// Splits at line feeds and drops them: "a\nb\n" gives "a" and "b" with start ending at 4, the size
// of the text. Text behind the last line feed is not returned but fails the test, which makes each
// caller check termination too. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  EXPECT_EQ(start, text.size()) << "last line not terminated";
  return out;
}

// Compares whole lines as text, because key order and the choice between a missing key and a null
// are part of the file format.
TEST(TranscriptLine, KeyOrderAndPresence) {
  TranscriptSegment full = plain_segment();
  full.speaker = "You";
  full.confidence = 0.5;
  full.channel = 1;
  // The line stores the opposite flag, and only when it says something: a segment that is not
  // final gets "is_partial":true, a final one gets no such key.
  full.is_final = false;
  full.words = std::vector<WordTiming>{{"Hello", 1000, 1400}, {"there", 1500, 2500}};
  TranscriptSegment nan = plain_segment();
  // JSON has no NaN, so a confidence that is set but not a number becomes null, while an unset one
  // drops the key.
  nan.confidence = std::nan("");
  TranscriptSegment no_words = plain_segment();
  // An empty list differs from an unset one and is written as "words":[]. The whole number beside
  // it must keep its decimal part, as 1.0.
  no_words.words = std::vector<WordTiming>{};
  no_words.confidence = 1.0;

  struct Case {
    const char* name;
    TranscriptSegment segment;
    const char* line;
  } cases[] = {
      {"absent fields", plain_segment(),
       R"({"i":7,"start_ms":1000,"end_ms":2500,"text":"Hello there","id":"seg-1"})"},
      {"every field", full,
       R"({"i":7,"start_ms":1000,"end_ms":2500,"speaker":"You","text":"Hello there",)"
       R"("confidence":0.5,"is_partial":true,"words":[{"text":"Hello","start_ms":1000,)"
       R"("end_ms":1400},{"text":"there","start_ms":1500,"end_ms":2500}],"channel":1,)"
       R"("id":"seg-1"})"},
      {"NaN confidence", nan,
       R"({"i":7,"start_ms":1000,"end_ms":2500,"text":"Hello there","confidence":null,)"
       R"("id":"seg-1"})"},
      {"empty words, whole confidence", no_words,
       R"({"i":7,"start_ms":1000,"end_ms":2500,"text":"Hello there","confidence":1.0,)"
       R"("words":[],"id":"seg-1"})"},
  };
  for (const Case& c : cases) {
    // The index comes from the second argument and not from the segment, hence the 7 in each
    // expected line.
    EXPECT_EQ(transcript::to_json_line(transcript::line_from_segment(c.segment, 7)), c.line)
        << c.name;
  }
}

// Keys the program does not know must outlive a read followed by a write. They move behind the
// known ones but keep their own order, zeta before alpha, and nested keys are not sorted either.
// lang and original_text have fixed places, so they come ahead of zeta although the input has them
// after it.
TEST(TranscriptLine, UnknownKeysSurviveARewrite) {
  std::string line = R"({"zeta":{"b":1,"a":[2.5,null]},"i":3,"text":"x","start_ms":10,"end_ms":20,)"
                     R"("lang":"en","original_text":"y","alpha":"k"})";
  auto seg = transcript::parse_line(line);
  ASSERT_TRUE(seg) << seg.error().full_message();
  EXPECT_EQ(transcript::to_json_line(*seg),
            R"({"i":3,"start_ms":10,"end_ms":20,"text":"x","lang":"en","original_text":"y",)"
            R"("zeta":{"b":1,"a":[2.5,null]},"alpha":"k"})");
}

TEST(TranscriptLine, RefusedLines) {
  // Required keys must be present with the right type: an index of -1 or 1.0 is refused rather
  // than converted. A word needs its text and both times in either form, and is_partial may be
  // absent but not null.
  const char* bad[] = {
      R"({"start_ms":1,"end_ms":2,"text":"x"})",          // no i
      R"({"i":0,"start_ms":1,"end_ms":2})",               // no text
      R"({"i":-1,"start_ms":1,"end_ms":2,"text":"x"})",   // negative index
      R"({"i":1.0,"start_ms":1,"end_ms":2,"text":"x"})",  // float index
      R"({"i":0,"start_ms":1,"end_ms":2,"text":"x","is_partial":null})",
      R"({"i":0,"start_ms":1,"end_ms":2,"text":"x","words":[{"text":"a"}]})",
      R"({"i":0,"start_ms":1,"end_ms":2,"text":"x","words":[["a",1]]})",
      R"([1,2])",
      "{\"i\":0,\"start_ms\":1,\"end_ms\":2,\"text\":\"\xff\"}",  // not UTF-8
  };
  for (const char* line : bad) EXPECT_FALSE(transcript::parse_line(line)) << line;
  // For these four keys an explicit null means the same as leaving the key out.
  auto nulls = transcript::parse_line(
      R"({"i":0,"start_ms":1,"end_ms":2,"text":"x","speaker":null,"confidence":null,)"
      R"("words":null,"channel":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->speaker || nulls->confidence || nulls->words || nulls->channel);
  // A word may be an array of text, start and end, or an object with its keys in any order. The
  // unknown key x in the object is ignored.
  auto positional = transcript::parse_line(
      R"({"i":0,"start_ms":1,"end_ms":2,"text":"x","words":[["a",1,2],{"end_ms":4,"text":"b","start_ms":3,"x":0}]})");
  ASSERT_TRUE(positional) << positional.error().full_message();
  EXPECT_EQ(positional->words, (std::vector<WordTiming>{{"a", 1, 2}, {"b", 3, 4}}));
}

// The event payload follows other rules than the file line. It always names every key, uses null
// for unset values, and carries is_final and the long time names instead of is_partial and the
// short ones.
TEST(TranscriptEvent, PayloadCarriesAllKeysAndGoesOutUnderBothNames) {
  TranscriptSegment s = plain_segment();
  // In the payload NaN and an unset confidence look alike, since both become null.
  s.confidence = std::nan("");
  TranscriptSegmentEvent event{"s1", s};
  const std::string payload =
      R"({"session_id":"s1","segment":{"id":"seg-1","session_id":"s1","speaker":null,)"
      R"("text":"Hello there","start_time_ms":1000,"end_time_ms":2500,"confidence":null,)"
      R"("channel":null,"is_final":true,"created_at":"2024-05-01T09:30:01Z","words":null}})";
  EXPECT_EQ(to_json_text(event), payload);
  // Every optional value given: numbers in their forms, the words' keys in their order.
  TranscriptSegment full = plain_segment();
  full.speaker = "Ana";
  full.confidence = 0.5;
  full.channel = 1;
  full.is_final = false;
  full.words = std::vector<WordTiming>{{"Hello", 1000, 1400}, {"there", 1500, 2500}};
  EXPECT_EQ(to_json_text(TranscriptSegmentEvent{"s1", full}),
            R"({"session_id":"s1","segment":{"id":"seg-1","session_id":"s1","speaker":"Ana",)"
            R"("text":"Hello there","start_time_ms":1000,"end_time_ms":2500,"confidence":0.5,)"
            R"("channel":1,"is_final":false,"created_at":"2024-05-01T09:30:01Z","words":)"
            R"([{"text":"Hello","start_ms":1000,"end_ms":1400},)"
            R"({"text":"there","start_ms":1500,"end_ms":2500}]}})");

  RecordingEventSink sink;
  ASSERT_TRUE(emit_transcript_segment(sink, kSessionTranscriptEvent, event));
  ASSERT_TRUE(emit_transcript_segment(sink, kMeetingTranscriptSegmentEvent, event));
  EXPECT_EQ(sink.events(),
            (std::vector<RecordingEventSink::Event>{{"session-transcript", payload},
                                                    {"meeting-transcript-segment", payload}}));

  // The name holds a space and an exclamation mark, and the call is refused with an error instead
  // of being sent.
  auto refused = emit_transcript_segment(sink, "bad name!", event);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().full_message(), HasSubstr("invalid event name"));
  sink.fail_with(Error("window gone"));
  EXPECT_FALSE(emit_transcript_segment(sink, kSessionTranscriptEvent, event));
  // Still two events, so neither the refused name nor the failing sink left a record behind.
  EXPECT_EQ(sink.events().size(), 2u);
}

TEST(TranscriptRead, SkipsBadLinesAndReportsThem) {
  vellumio::testing::TempDir tmp;
  // A session that has no transcript file yet reads as empty, not as an error.
  EXPECT_TRUE(transcript::read_transcript_segments(tmp.path(), "transcript.jsonl")->empty());

  write_file(tmp / "transcript.jsonl",
             "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"a\"}\r\n"
             "   \n"
             "not json\n"
             "{\"i\":1,\"start_ms\":1,\"end_ms\":2,\"text\":\"b\"}");  // no final line feed
  log::CaptureSink logs;
  auto segs = transcript::read_transcript_segments(tmp.path(), "transcript.jsonl");
  ASSERT_TRUE(segs);
  ASSERT_EQ(segs->size(), 2u);
  EXPECT_EQ((*segs)[1].text, "b");
  EXPECT_TRUE(logs.contains(log::Level::warn, "skipping unparsable line 2 ("));
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "1 malformed line(s) skipped, 2 segment(s) recovered"));

  // A folder where the file should be opens but cannot be read.
  fs::create_directory(tmp / "dir.jsonl");
  auto from_dir = transcript::read_transcript_segments(tmp.path(), "dir.jsonl");
  // Even an I/O error gives a successful, empty result, with the warning as the sign that
  // something went wrong.
  ASSERT_TRUE(from_dir);
  EXPECT_TRUE(from_dir->empty());
  EXPECT_TRUE(logs.contains(log::Level::warn, "I/O error at line 0"));
}

// Adds a session s1 with an existing folder to the meeting store fixture, because appending looks
// up the session to find where the file belongs.
class TranscriptAppendTest : public MeetingStoreTest {
 protected:
  void SetUp() override {
    MeetingStoreTest::SetUp();
    add(session("s1"));
    fs::create_directories(folder_dir());  // made when the recording starts
  }
  fs::path file() const { return folder_dir() / "transcript.jsonl"; }
  // Gives nothing back, so the tests judge an append by the file and the log.
  void append(const TranscriptSegment& s) {
    insert_transcript_segment_with_sidecar(db_, root(), s);
  }
  // Reads through the normal reader, so lines that do not parse are absent from the result.
  std::vector<uint64_t> indexes() const {
    auto segs = transcript::read_transcript_segments(folder_dir(), "transcript.jsonl");
    EXPECT_TRUE(segs);
    std::vector<uint64_t> out;
    for (const auto& s : *segs) out.push_back(s.i);
    return out;
  }
};

TEST_F(TranscriptAppendTest, FirstAppendCreatesTheFileAtIndexZero) {
  append(plain_segment());
  EXPECT_EQ(
      read_file(file()),
      "{\"i\":0,\"start_ms\":1000,\"end_ms\":2500,\"text\":\"Hello there\",\"id\":\"seg-1\"}\n");
}

// The file has six physical lines but only five that parse, with indexes 0 to 4. The next index is
// therefore 5, not 6.
TEST_F(TranscriptAppendTest, NumberingContinuesPastABadLine) {
  std::string text;
  for (int i = 0; i < 5; ++i) {
    if (i == 2) text += "{broken\n";
    text += fmt::format("{{\"i\":{},\"start_ms\":0,\"end_ms\":1,\"text\":\"t\"}}\n", i);
  }
  write_file(file(), text);
  append(plain_segment());
  EXPECT_EQ(lines_of(read_file(file())).back(),
            R"({"i":5,"start_ms":1000,"end_ms":2500,"text":"Hello there","id":"seg-1"})");
}

// After two appends the next index would be 2. The replaced file holds a single line, so "c" must
// get 1, which means a remembered count may only be used while it still matches the file.
TEST_F(TranscriptAppendTest, RecountsWhenTheFileChangedBehindIt) {
  append(plain_segment("a"));
  append(plain_segment("b"));
  EXPECT_EQ(indexes(), (std::vector<uint64_t>{0, 1}));
  // Post-processing replaces the whole file with one line.
  ASSERT_TRUE(atomic_write(file(), "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"t\"}\n"));
  append(plain_segment("c"));
  EXPECT_EQ(indexes(), (std::vector<uint64_t>{0, 1}));
}

// A write cut short leaves half a line. The next append has to begin on a new line, or both would
// become unreadable. The fragment stays but does not count, so index 1 is used again.
TEST_F(TranscriptAppendTest, AnUnterminatedLastLineIsNotContinued) {
  write_file(file(), "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"t\"}\n{\"i\":1,\"sta");
  append(plain_segment());
  auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "{\"i\":1,\"sta");
  EXPECT_THAT(lines[2], HasSubstr("{\"i\":1,"));
}

// One session is unknown and the other exists without a folder. Both are skipped without any log
// line, and nothing strays into the folder of s1.
TEST_F(TranscriptAppendTest, NothingIsWrittenWithoutASessionFolder) {
  add(session("loose", std::nullopt));
  log::CaptureSink logs;
  TranscriptSegment unknown = plain_segment();
  unknown.session_id = "nobody";
  append(unknown);
  TranscriptSegment loose = plain_segment();
  loose.session_id = "loose";
  append(loose);
  EXPECT_TRUE(fs::is_empty(folder_dir()));
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TranscriptAppendTest, AFailedOpenIsLoggedAndSwallowed) {
  fs::create_directories(file());  // a folder where the file should be
  log::CaptureSink logs;
  // Returning normally is part of the check, as a failed append must not disturb the caller.
  append(plain_segment());
  // The failing step's own message, without the system's reason behind it.
  const std::string line =
      "[transcript-jsonl] append failed for session s1: opening " + file().string() + " for append";
  EXPECT_TRUE(logs.contains(log::Level::warn, line));
  EXPECT_FALSE(logs.contains(line + ": "));
}

// Two threads append 50 segments each to one file. Finding the next index and writing the line
// must happen as one step, or two threads could take the same number or mix their bytes.
TEST_F(TranscriptAppendTest, ConcurrentAppendsGetConsecutiveUniqueIndexes) {
  constexpr int kThreads = 2, kEach = 50;
  {
    // A jthread joins when it is destroyed, so the end of this scope guarantees that all appends
    // are finished before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int n = 0; n < kEach; ++n) append(plain_segment(fmt::format("t{}-{}", t, n)));
      });
    }
  }
  auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), size_t(kThreads * kEach));
  std::vector<uint64_t> expected(kThreads * kEach);
  for (size_t k = 0; k < expected.size(); ++k) expected[k] = k;
  EXPECT_EQ(indexes(), expected);  // every line parses, in file order 0, 1, 2, ...
}

// A whole transcript at once writes the very bytes that appending its lines one by one
// writes, whatever the file held before; segments of a session without a folder are skipped
// as there, and appending goes on from where the batch ended.
TEST_F(TranscriptAppendTest, ManyAtOnceWriteWhatOneAtATimeWrites) {
  const struct {
    const char* name;
    // Unset means that the file does not exist at the start, which is not the same as an empty
    // file.
    std::optional<std::string> before;
  } cases[] = {
      {"no file yet", std::nullopt},
      {"two lines",
       "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"t\"}\n"
       "{\"i\":1,\"start_ms\":1,\"end_ms\":2,\"text\":\"u\"}\n"},
      {"an unterminated last line",
       "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"t\"}\n{\"i\":1,\"sta"},
  };
  std::vector<TranscriptSegment> batch = {plain_segment("a"), plain_segment("b"),
                                          plain_segment("c"), plain_segment("d")};
  // Puts a segment to be skipped in the middle, so it must not use up an index. With two lines in
  // the file, a and b get 2 and 3, d gets 4, and the later append gets 5.
  batch[2].session_id = "nobody";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the file back into the state of the case, so that both ways of writing begin from the
    // same bytes.
    auto start = [&] {
      std::error_code ec;
      fs::remove(file(), ec);
      if (c.before) write_file(file(), *c.before);
    };
    start();
    for (const auto& s : batch) append(s);
    // One more single append in both runs shows that the numbering continues equally after a batch
    // and after separate calls.
    append(plain_segment("after"));
    const std::string one_at_a_time = read_file(file());
    start();
    insert_transcript_segments_with_sidecar(db_, root(), batch);
    append(plain_segment("after"));
    EXPECT_EQ(read_file(file()), one_at_a_time);
    // Guards against a false pass in which both runs wrote nothing and so agreed.
    EXPECT_THAT(one_at_a_time, HasSubstr("\"id\":\"after\""));
  }
}

// Loading turns file lines back into segments. The line does not hold the session id, so it is
// filled in from the session that was asked for.
TEST_F(TranscriptAppendTest, LoadGivesInMemorySegmentsOfTheSession) {
  TranscriptSegment s = plain_segment("seg-9");
  s.speaker = "You";
  s.is_final = false;
  s.words = std::vector<WordTiming>{{"Hello", 1000, 1400}};
  append(s);
  fs::path f = file();
  // A line without an id and without is_partial, added by hand. It gets a positional id like any
  // other and counts as final.
  write_file(f, read_file(f) + "{\"i\":1,\"start_ms\":5,\"end_ms\":6,\"text\":\"no id\"}\n");

  auto loaded = load_transcript_segments(db_, "s1");
  ASSERT_TRUE(loaded) << loaded.error().full_message();
  ASSERT_EQ(loaded->size(), 2u);
  TranscriptSegment expected = s;
  expected.created_at.clear();  // not kept on the line
  expected.id = "s1-0";         // positional, whatever id the line kept
  EXPECT_EQ((*loaded)[0], expected);
  EXPECT_EQ((*loaded)[1].id, "s1-1");
  EXPECT_TRUE((*loaded)[1].is_final);
  // An unknown session loads as empty and is not treated as an error.
  EXPECT_TRUE(load_transcript_segments(db_, "nobody")->empty());
}

}  // namespace
}  // namespace vellumio::vault::markdown
