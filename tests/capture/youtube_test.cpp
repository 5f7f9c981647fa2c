/*
 * Covers the steps from a YouTube address to a readable transcript, on inline input and without a
 * network. An id is taken from the address, the player JSON is cut out of the page source, the
 * details and a caption address are read from it, and caption events become timestamped
 * paragraphs. Unusable input mostly yields an empty optional or list; find_player_response is the
 * step that reports an error text.
 */
#include "capture/youtube.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vellumio::capture {
namespace {

using nlohmann::json;

TEST(YoutubeVideoId, Addresses) {
  struct Case {
    std::string url;
    std::optional<std::string> id;
  } cases[] = {
      {"https://youtu.be/abc", "abc"},
      {"https://youtu.be/", ""},
      {"https://youtu.be/abc/def?t=3", "abc"},
      {"https://www.youtube.com/watch?v=abc&t=10", "abc"},
      {"https://youtube.com/watch?t=10&v=abc&v=zzz", "abc"},
      {"https://youtube.com/watch?v=a%2Bb+c", "a+b c"},
      {"https://youtube.com/watch?v=", ""},
      {"https://m.youtube.com/shorts/xyz/", "xyz"},
      {"https://www.www.m.youtube.com/embed/e1", "e1"},
      {"https://music.youtube.com/watch?v=q", "q"},
      {"https://www.youtube.com/watch", std::nullopt},
      {"https://www.youtube.com/watch/", std::nullopt},
      {"https://www.youtube.com/channel/x", std::nullopt},
      {"https://WWW.YOUTUBE.COM/watch?v=abc", std::nullopt},
      {"https://www.youtube.com/Watch?v=abc", std::nullopt},
      {"https://m.www.youtube.com/watch?v=abc", std::nullopt},
      {"https://notyoutube.com/watch?v=abc", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(youtube_video_id(c.url), c.id) << c.url;
  EXPECT_EQ(youtube_watch_url("abc-_9"), "https://www.youtube.com/watch?v=abc-_9");
}

// Braces inside JSON strings must not count, and an escaped quote must not end a string. The title
// here holds both traps: a plain brace count would already go wrong at the "}" after "a ".
TEST(FindPlayerResponse, BraceScan) {
  const std::string object =
      R"({"videoDetails":{"title":"a } and \" quote {","author":"x"},"n":[{}]})";
  // More braces follow the object, so the scan has to stop where the depth first returns to zero.
  auto found = find_player_response("<script>var ytInitialPlayerResponse = " + object +
                                    ";var other = {};</script>");
  ASSERT_TRUE(found) << found.error().full_message();
  EXPECT_EQ(*found, object);

  // The marker takes exactly one space after "=", so a second space is reported as a missing
  // brace. In the last case the depth goes 1, 2, skips the quoted brace and ends at 1; counting
  // that brace would have wrongly balanced it.
  struct Case {
    std::string page;
    std::string error;
  } failures[] = {
      {"<html>nothing here</html>", "player response not found"},
      {"ytInitialPlayerResponse =  {\"a\":1}", "player response: expected '{'"},
      {"ytInitialPlayerResponse = ", "player response: expected '{'"},
      {R"(ytInitialPlayerResponse = {"a":{"b":"}"})", "player response: unbalanced braces"},
  };
  for (const auto& c : failures) {
    auto r = find_player_response(c.page);
    ASSERT_FALSE(r) << c.page;
    EXPECT_EQ(r.error().full_message(), c.error) << c.page;
  }
}

// nlohmann::json reads a braced list of pairs with string keys as an object, which builds the
// nesting here. The cases use json::array to force an array, and may pass a wrong type on purpose.
json player_with(json tracks) {
  return {{"videoDetails", {{"title", "T"}}},
          {"captions", {{"playerCaptionsTracklistRenderer", {{"captionTracks", tracks}}}}}};
}

// The first track whose kind is not "asr" is chosen, or else the first track. The choice is final:
// a chosen entry without a usable baseUrl gives no address, even if a later one has it. The format
// parameter is joined with "&" when the address already has a query, otherwise with "?".
TEST(ReadVideoDetails, FieldsAndTrackChoice) {
  struct Case {
    json tracks;
    std::optional<std::string> url;
  } cases[] = {
      {json::array({{{"kind", "asr"}, {"baseUrl", "https://c/1?a=1"}},
                    {{"baseUrl", "https://c/2"}},
                    {{"kind", "asr"}, {"baseUrl", "https://c/3"}}}),
       "https://c/2?fmt=json3"},
      {json::array({{{"kind", "asr"}, {"baseUrl", "https://c/1?a=1"}},
                    {{"kind", "asr"}, {"baseUrl", "https://c/2"}}}),
       "https://c/1?a=1&fmt=json3"},
      {json::array({"not an object", {{"baseUrl", "https://c/2"}}}), std::nullopt},
      {json::array({{{"kind", "standard"}}}), std::nullopt},
      {json::array(), std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_video_details(player_with(c.tracks)).caption_url, c.url) << c.tracks.dump();

  // The length counts only as text. 18446744073709551615 is the largest uint64_t, and one more
  // must give no value instead of wrapping to 0.
  struct Length {
    json value;
    std::optional<uint64_t> secs;
  } lengths[] = {
      {"754", 754},
      {"+754", 754},
      {754, std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& l : lengths) {
    json player = {{"videoDetails", {{"lengthSeconds", l.value}, {"author", "Chan"}}}};
    VideoDetails d = read_video_details(player);
    EXPECT_EQ(d.duration_secs, l.secs) << l.value.dump();
    EXPECT_EQ(d.title, "YouTube video");
    EXPECT_EQ(d.author, "Chan");
  }
  // The default title stands in for a missing one; an empty title is kept as it is.
  EXPECT_EQ(read_video_details({{"videoDetails", {{"title", ""}}}}).title, "");
  EXPECT_EQ(read_video_details({{"videoDetails", {{"title", 5}, {"author", 1}}}}).author,
            std::nullopt);
}

// An event needs a non-negative integer start and some text that is not blank. Its pieces are
// joined and trimmed, so "Hello" and "\nworld " become "Hello world", and the piece without utf8
// is skipped without losing the event.
TEST(ParseJson3Captions, KeepsWellFormedEventsInOrder) {
  json doc = json::parse(R"({"events":[
    {"tStartMs":0,"segs":[{"utf8":"Hello"},{"utf8":"\nworld "},{"x":1}]},
    {"tStartMs":1500.0,"segs":[{"utf8":"float start"}]},
    {"tStartMs":-5,"segs":[{"utf8":"negative"}]},
    {"tStartMs":"10","segs":[{"utf8":"text start"}]},
    {"tStartMs":2000,"segs":[{"utf8":"\n"},{"utf8":"\n"}]},
    {"tStartMs":2500},
    "junk",
    {"tStartMs":3000,"segs":[{"utf8":" again "}]}
  ]})");
  std::vector<CaptionSegment> expected = {{"Hello world", 0}, {"again", 3000}};
  EXPECT_EQ(parse_json3_captions(doc), expected);
  EXPECT_TRUE(parse_json3_captions(json::array()).empty());
  EXPECT_TRUE(parse_json3_captions({{"events", "x"}}).empty());
}

TEST(AssembleCaptionParagraphs, SpansAndTimestamps) {
  const std::string watch = "https://www.youtube.com/watch?v=abc";
  // A new paragraph starts when a segment begins more than 45,000 ms after the paragraph's first
  // one. "three" at exactly 45,000 stays; "four" comes 1 ms later and opens the next, so the span
  // is not measured from the previous segment.
  EXPECT_EQ(assemble_caption_paragraphs(
                watch, {{"one", 0}, {"two", 20'000}, {"three", 45'000}, {"four", 45'001}}),
            "**[00:00](" + watch +
                "&t=0s)** \u2014 one two three\n\n"
                "**[00:45](" +
                watch + "&t=45s)** \u2014 four");
  // A segment that starts before its paragraph stays in it; an unguarded unsigned difference would
  // wrap and split here. 3,725 s is 1 h, 2 min and 5 s, and the hour is written because there is
  // one.
  EXPECT_EQ(assemble_caption_paragraphs(watch, {{"late", 3'725'000}, {"earlier", 10}}),
            "**[01:02:05](" + watch + "&t=3725s)** \u2014 late earlier");
  // 754,300 ms is cut to 754 s, which is 12 min 34 s.
  EXPECT_EQ(assemble_caption_paragraphs(watch, {{"x", 754'300}}),
            "**[12:34](" + watch + "&t=754s)** \u2014 x");
}

}  // namespace
}  // namespace vellumio::capture
