// The forgiving transcript reader: what a line must hold, which lines are skipped with which
// warning, and where reading stops.
#include "mcp_core/transcript_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::mcp_core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Times follow from the index, so seg(2) runs from 20 to 25. The text is pasted in without
// escaping and must not hold quotes, backslashes or control characters.
std::string seg(int i, std::string_view text = "t") {
  return "{\"i\":" + std::to_string(i) + ",\"start_ms\":" + std::to_string(i * 10) +
         ",\"end_ms\":" + std::to_string(i * 10 + 5) + ",\"text\":\"" + std::string(text) + "\"}";
}

TEST(TranscriptLine, AcceptsWhatTheFormatAllows) {
  struct Case {
    const char* line;
    bool ok;
  };
  // Indexes and times are unsigned 64-bit integers, so 1.0, 1e3, -1 and 18446744073709551616 fail.
  // The channel is signed: -9 passes and 9223372036854775808, one above the int64 maximum, fails.
  // Null stands for absent in the optional members, but not in is_partial. A word is either a
  // triple or an object, and the object may carry extra members.
  const Case cases[] = {
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":""})", true},
      {R"(  {"text":"x","end_ms":2,"start_ms":1,"i":18446744073709551615}  )", true},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x","speaker":null,"confidence":null,)"
       R"("lang":null,"original_text":null,"channel":null,"words":null})",
       true},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x","confidence":-2.5e-3,"channel":-9})", true},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x","words":[["a",1,2],{"text":"b",)"
       R"("start_ms":2,"end_ms":3,"extra":true}]})",
       true},
      {R"({"i":1.0,"start_ms":0,"end_ms":0,"text":"x"})", false},
      {R"({"i":1e3,"start_ms":0,"end_ms":0,"text":"x"})", false},
      {R"({"i":0,"start_ms":-1,"end_ms":0,"text":"x"})", false},
      {R"({"i":0,"start_ms":0,"end_ms":18446744073709551616,"text":"x"})", false},
      {R"({"i":0,"start_ms":0,"end_ms":0})", false},
      {R"({"start_ms":0,"end_ms":0,"text":"x"})", false},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x","is_partial":null})", false},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x","speaker":3})", false},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x","channel":9223372036854775808})", false},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x","channel":1.5})", false},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x","words":[["a",1]]})", false},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x","words":[{"text":"a","start_ms":1}]})", false},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x","words":{}})", false},
      {R"({"i":0,"i":0,"start_ms":0,"end_ms":0,"text":"x"})", false},  // member twice
      {R"({"I":0,"start_ms":0,"end_ms":0,"text":"x"})", false},        // names are exact
      {R"([0,0,0,"x"])", false},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":"x"} x)", false},
      {"\xEF\xBB\xBF{\"i\":0,\"start_ms\":0,\"end_ms\":0,\"text\":\"x\"}", false},  // BOM
  };
  for (const auto& c : cases)
    EXPECT_EQ(bool(vault::markdown::transcript::parse_line(c.line)), c.ok) << c.line;
}

TEST(TranscriptLine, WrittenFormKeepsPresentMembersAndExtras) {
  auto minimal =
      vault::markdown::transcript::parse_line(R"({"i":3,"start_ms":1,"end_ms":2,"text":"a"})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->is_partial);
  // Absent members stay empty, and the written form below leaves them out instead of writing
  // nulls.
  EXPECT_FALSE(minimal->speaker || minimal->confidence || minimal->lang || minimal->original_text ||
               minimal->channel || minimal->words);
  EXPECT_EQ(json::dump(transcript_segment_json(*minimal)),
            R"({"end_ms":2,"i":3,"start_ms":1,"text":"a"})");

  // Gives each optional member a value and adds two unknown ones, id and meta, which must survive
  // the round trip.
  auto full = vault::markdown::transcript::parse_line(
      R"({"i":0,"start_ms":1,"end_ms":2,"text":"a","speaker":"ada","confidence":0.25,)"
      R"("lang":"en","is_partial":false,"original_text":"o","channel":-1,)"
      R"("words":[["w",1,2]],"id":"seg-1","meta":{"z":1,"a":[true,null]}})");
  ASSERT_TRUE(full) << full.error().message();
  // Three things change on the way out: the word triple becomes an object, is_partial is dropped
  // because it is false, and members are sorted by name, inside meta too.
  EXPECT_EQ(json::dump(transcript_segment_json(*full)),
            R"({"channel":-1,"confidence":0.25,"end_ms":2,"i":0,"id":"seg-1","lang":"en",)"
            R"("meta":{"a":[true,null],"z":1},"original_text":"o","speaker":"ada",)"
            R"("start_ms":1,"text":"a","words":[{"end_ms":2,"start_ms":1,"text":"w"}]})");

  full->is_partial = true;
  // JSON text cannot hold NaN, so it is set on the struct directly. It is written as null, since
  // JSON has no form for it.
  full->confidence = std::numeric_limits<double>::quiet_NaN();
  nlohmann::json j = transcript_segment_json(*full);
  EXPECT_EQ(j["is_partial"], true);
  EXPECT_TRUE(j["confidence"].is_null());
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and its
// own captured log.
class TranscriptFileTest : public ::testing::Test {
 protected:
  // Goes through a real file, so opening, line splitting and the UTF-8 check are exercised along
  // with the parser.
  Result<std::vector<TranscriptLine>> read(std::string_view content) {
    write_file(dir_ / "transcript.jsonl", content);
    return read_transcript_segments(dir_.path(), "transcript.jsonl");
  }
  // The full path, in the form the warnings print it.
  std::string path() const { return (dir_ / "transcript.jsonl").string(); }
  static std::vector<uint64_t> indexes(const std::vector<TranscriptLine>& segments) {
    std::vector<uint64_t> out;
    for (const auto& s : segments) out.push_back(s.i);
    return out;
  }

  TempDir dir_;
  log::CaptureSink log_;
};

TEST_F(TranscriptFileTest, MissingEmptyAndBlankFilesAreEmptyWithoutWarnings) {
  // A missing file is a success with no segments, just like an empty one.
  auto missing = read_transcript_segments(dir_.path(), "none.jsonl");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // The last content is U+3000, so blank means Unicode white space, not only ASCII. Blank lines
  // are passed over and do not count as malformed.
  for (std::string_view content : {"", "\n\n  \r\n\t\n", "\xE3\x80\x80\n"}) {
    auto r = read(content);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(TranscriptFileTest, LineEndsAndOrderAreKept) {
  // The two line ends may be mixed and the last line needs none. Index 2 comes twice and out of
  // order to show that segments are neither sorted nor de-duplicated.
  auto r = read(seg(2) + "\r\n" + seg(0) + "\n" + seg(2) + "\r\n" + seg(7));  // last: no LF
  ASSERT_TRUE(r);
  EXPECT_EQ(indexes(*r), (std::vector<uint64_t>{2, 0, 2, 7}));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(TranscriptFileTest, UnparsableLinesAreSkippedAndCounted) {
  // Lines are numbered from 0 and blank ones count: the empty line is 0, "not json" is 1, the good
  // segment is 2 and the last bad line is 3.
  auto r = read("\nnot json\n" + seg(1) + "\n{\"i\":1.0}\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(indexes(*r), std::vector<uint64_t>{1});
  auto lines = log_.lines();
  // One warning for each bad line, then the summary.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_THAT(lines[0].text, ::testing::StartsWith("[vault] transcript " + path() +
                                                   ": skipping unparsable line 1 ("));
  EXPECT_THAT(lines[0].text, ::testing::EndsWith("): not json"));
  EXPECT_THAT(lines[1].text, HasSubstr(": skipping unparsable line 3 ("));
  EXPECT_EQ(lines[2].text, "[vault] transcript " + path() +
                               ": 2 malformed line(s) skipped, 1 segment(s) recovered");
}

TEST_F(TranscriptFileTest, ByteOrderMarkSpoilsOnlyTheFirstLine) {
  auto r = read("\xEF\xBB\xBF" + seg(0) + "\n" + seg(1) + "\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(indexes(*r), std::vector<uint64_t>{1});
  EXPECT_TRUE(log_.contains("skipping unparsable line 0"));
}

TEST_F(TranscriptFileTest, PreviewDropsControlCharactersAndCutsLongLines) {
  // The preview keeps 120 characters. The tab is dropped before the cut; if it counted, only 119
  // of the x would be left.
  std::string long_line = "\t" + std::string(200, 'x');
  // C2 85 is the control character U+0085 and 7F is delete. The literal is split before the d
  // because a hex escape would otherwise take it in as another digit.
  auto r = read(long_line +
                "\nab\tc\xC2\x85\x7F"
                "d\n");
  ASSERT_TRUE(r);
  auto lines = log_.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[0].text, ::testing::EndsWith("): " + std::string(120, 'x') + "…"));
  EXPECT_THAT(lines[1].text, ::testing::EndsWith("): abcd"));
}

TEST_F(TranscriptFileTest, InvalidUtf8EndsTheReadingWithWhatWasRead) {
  std::string content;
  for (int i = 0; i < 10; ++i) {
    if (i == 2) {
      content += "garbage\n";
    } else if (i == 5) {
      content += "{\"text\":\"\xC3\x28\"}\n";
    } else {
      content += seg(i) + "\n";
    }
  }
  auto r = read(content);
  ASSERT_TRUE(r);
  // Segments 6 to 9 are well formed but lie behind the invalid bytes, so they are not returned.
  EXPECT_EQ(indexes(*r), (std::vector<uint64_t>{0, 1, 3, 4}));
  auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, "[vault] transcript " + path() +
                               ": I/O error at line 5 (stream did not contain valid UTF-8) — "
                               "returning 4 segment(s) read so far");
  EXPECT_EQ(lines[2].text, "[vault] transcript " + path() +
                               ": 1 malformed line(s) skipped, 4 segment(s) recovered");
}

TEST_F(TranscriptFileTest, ReadErrorOfAFolderReturnsAnEmptySuccess) {
  fs::create_directories(dir_ / "transcript.jsonl");
  auto r = read_transcript_segments(dir_.path(), "transcript.jsonl");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(log_.contains(log::Level::warn, ": I/O error at line 0 ("));
}

TEST_F(TranscriptFileTest, AFileThatCannotBeOpenedIsTheOneError) {
  // A socket exists but cannot be opened as a file, even by root.
  fs::path sock = dir_ / "transcript.jsonl";
  // Binding the socket to the path is what creates the file, so it has to happen before the read.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a short fixed array and strcpy does not check its size, so the length is tested
  // first. Strictly less leaves room for the closing zero.
  ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto r = read_transcript_segments(dir_.path(), "transcript.jsonl");
  ::close(fd);
  ASSERT_FALSE(r);
  // The message names only the path. The reason is kept as a cause, and the error code is carried
  // too.
  EXPECT_EQ(r.error().message(), "opening " + sock.string());
  EXPECT_EQ(r.error().causes().size(), 1u);  // the system's reason
  EXPECT_TRUE(r.error().code());
  // The failure is returned to the caller and not logged as well.
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace vellumio::mcp_core
