// The transcript cleanup logic without files or a model: the rendered input, the strict reading
// of the model's answer, the proposal per window, and the cleaned lines built from decisions.
#include "stt/filters/transcript_cleanup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "llm/prompt_format.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::stt {
namespace {

using ::testing::ElementsAre;
using Status_ = CleanupStatus;

TranscriptLine line(uint64_t i, std::string text, std::optional<std::string> speaker = "Ann",
                    uint64_t start_ms = 0) {
  TranscriptLine l;
  l.i = i;
  l.start_ms = start_ms;
  l.end_ms = start_ms + 500;
  l.speaker = std::move(speaker);
  l.text = std::move(text);
  return l;
}

std::vector<TranscriptLine> numbered(size_t n) {
  std::vector<TranscriptLine> out;
  for (size_t k = 0; k < n; ++k) out.push_back(line(k, "line " + std::to_string(k)));
  return out;
}

std::string keep_all_of(const std::vector<uint64_t>& ids) {
  nlohmann::json keep = nlohmann::json::array();
  for (uint64_t i : ids) keep.push_back({{"i", i}, {"text", "kept " + std::to_string(i)}});
  return nlohmann::json{{"keep", keep}}.dump();
}

std::vector<Status_> statuses(const CleanupProposal& p) {
  std::vector<Status_> out;
  for (const auto& s : p.segments) out.push_back(s.status);
  return out;
}

TEST(TranscriptCleanupRender, OneLinePerSegment) {
  std::vector<TranscriptLine> lines = {line(0, "  Hello there.  ", "Ann", 0),
                                       line(7, "No speaker", std::nullopt, 61'999),
                                       line(3, "Late", "Bo", 4'503'000)};
  EXPECT_EQ(render_cleanup_window(lines),
            "[0] Ann (00:00): Hello there.\n"
            "[7] Speaker (01:01): No speaker\n"
            "[3] Bo (75:03): Late\n");
}

TEST(TranscriptCleanupKeep, ReadsStrictlyWholeThenBraceSlice) {
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::vector<KeepItem>> keep;  // none: unusable
  };
  const Case cases[] = {
      {"bare", R"({"keep":[{"i":1,"text":"a"},{"i":0,"text":" b "}]})",
       std::vector<KeepItem>{{1, "a"}, {0, " b "}}},
      {"empty keep", R"(  {"keep":[]}  )", std::vector<KeepItem>{}},
      {"unknown keys ignored", R"({"keep":[{"i":2,"text":"x","why":"filler"}],"note":1})",
       std::vector<KeepItem>{{2, "x"}}},
      {"code fence", "```json\n{\"keep\":[{\"i\":4,\"text\":\"y\"}]}\n```",
       std::vector<KeepItem>{{4, "y"}}},
      {"prose around", "Here you go: {\"keep\":[{\"i\":5,\"text\":\"z\"}]} Done.",
       std::vector<KeepItem>{{5, "z"}}},
      {"no braces", "I kept everything.", std::nullopt},
      {"reversed braces", "} {", std::nullopt},
      {"missing keep", R"({"lines":[]})", std::nullopt},
      {"keep not an array", R"({"keep":{"i":1,"text":"a"}})", std::nullopt},
      {"missing i", R"({"keep":[{"text":"a"}]})", std::nullopt},
      {"missing text", R"({"keep":[{"i":1}]})", std::nullopt},
      {"negative i", R"({"keep":[{"i":-1,"text":"a"}]})", std::nullopt},
      {"fractional i", R"({"keep":[{"i":1.5,"text":"a"}]})", std::nullopt},
      {"i as text", R"({"keep":[{"i":"1","text":"a"}]})", std::nullopt},
      {"text not a string", R"({"keep":[{"i":1,"text":null}]})", std::nullopt},
      {"one bad item spoils all", R"({"keep":[{"i":1,"text":"a"},{"i":2}]})", std::nullopt},
      {"not an object", R"([{"i":1,"text":"a"}])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_keep_response(c.answer);
    ASSERT_EQ(r.has_value(), c.keep.has_value()) << (r ? "" : r.error().message());
    if (c.keep) {
      EXPECT_EQ(*r, *c.keep);
    }
  }
  EXPECT_EQ(parse_keep_response(R"({"keep":[{"text":"a"}]})").error().message(),
            "missing field `i`");
}

TEST(TranscriptCleanupPropose, StrategiesCallOncePerWindow) {
  struct Case {
    size_t lines;
    CleanupStrategy strategy;
    std::vector<size_t> window_sizes;
  };
  const Case cases[] = {
      {1, CleanupStrategy::oneshot, {1}},       {71, CleanupStrategy::oneshot, {71}},
      {1, CleanupStrategy::chunked, {1}},       {35, CleanupStrategy::chunked, {35}},
      {70, CleanupStrategy::chunked, {35, 35}}, {71, CleanupStrategy::chunked, {35, 35, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lines << " " << to_word(c.strategy));
    std::vector<TranscriptLine> lines = numbered(c.lines);
    std::vector<size_t> sizes;
    std::vector<uint64_t> firsts;
    auto p = propose_cleanup("s1", lines, c.strategy, [&](std::string input) {
      size_t n = std::count(input.begin(), input.end(), '\n');
      sizes.push_back(n);
      firsts.push_back(std::stoull(input.substr(1)));
      return std::expected<std::string, std::string>(R"({"keep":[]})");
    });
    EXPECT_EQ(sizes, c.window_sizes);
    for (size_t w = 0; w < firsts.size(); ++w) EXPECT_EQ(firsts[w], w * kCleanupWindowLines);
    EXPECT_EQ(p.strategy, c.strategy);
    ASSERT_EQ(p.segments.size(), c.lines);
    for (size_t k = 0; k < c.lines; ++k) {
      EXPECT_EQ(p.segments[k].i, k);
      EXPECT_EQ(p.segments[k].status, Status_::dropped);
      EXPECT_EQ(p.segments[k].cleaned_text, std::nullopt);
    }
  }
}

TEST(TranscriptCleanupPropose, StatusesFromOneAnswer) {
  std::vector<TranscriptLine> lines = {
      line(0, "um so we ship friday"),         // edited
      line(1, "We ship Friday."),              // unchanged although the model padded it
      line(2, "yeah"),                         // dropped
      line(3, "Budget is 5k.", std::nullopt),  // repeated i: the later text wins
      line(4, "first of a shared index"),      // two lines share i 4
      line(4, "second of a shared index"),
  };
  const std::string answer = R"({"keep":[
      {"i":0,"text":"We ship Friday."},
      {"i":1,"text":"  We ship Friday.\n"},
      {"i":3,"text":"Budget is five."},
      {"i":3,"text":"Budget is 5k."},
      {"i":4,"text":"Shared."},
      {"i":99,"text":"outside the window"}]})";
  auto p = propose_cleanup("s1", lines, CleanupStrategy::oneshot, [&](std::string) {
    return std::expected<std::string, std::string>(answer);
  });
  EXPECT_EQ(p.session_id, "s1");
  EXPECT_THAT(statuses(p), ElementsAre(Status_::edited, Status_::unchanged, Status_::dropped,
                                       Status_::unchanged, Status_::edited, Status_::edited));
  EXPECT_EQ(p.segments[0].cleaned_text, "We ship Friday.");
  EXPECT_EQ(p.segments[1].cleaned_text, "  We ship Friday.\n");  // as returned
  EXPECT_EQ(p.segments[2].cleaned_text, std::nullopt);
  EXPECT_EQ(p.segments[3].cleaned_text, "Budget is 5k.");
  EXPECT_EQ(p.segments[3].speaker, std::nullopt);
  EXPECT_EQ(p.segments[4].cleaned_text, "Shared.");
  EXPECT_EQ(p.segments[5].cleaned_text, "Shared.");
  EXPECT_EQ(p.segments[5].original_text, "second of a shared index");

  EXPECT_EQ(
      wire::dump(CleanupProposal{"s1", CleanupStrategy::chunked, {p.segments[2], p.segments[3]}}),
      R"({"session_id":"s1","strategy":"chunked","segments":[)"
      R"({"i":2,"speaker":"Ann","start_ms":0,"end_ms":500,"original_text":"yeah",)"
      R"("cleaned_text":null,"status":"dropped"},)"
      R"({"i":3,"speaker":null,"start_ms":0,"end_ms":500,"original_text":"Budget is 5k.",)"
      R"("cleaned_text":"Budget is 5k.","status":"unchanged"}]})");
}

TEST(TranscriptCleanupPropose, UnusableWindowsAreSkippedAndTheRestCarriesOn) {
  std::vector<TranscriptLine> lines = numbered(71);
  std::vector<std::expected<std::string, std::string>> answers = {
      std::unexpected(std::string("LLM API call failed: API request failed with status 500")),
      std::string("no JSON here"),
      keep_all_of({70}),
  };
  size_t call = 0;
  log::CaptureSink logs;
  auto p = propose_cleanup("s9", lines, CleanupStrategy::chunked,
                           [&](std::string) { return answers.at(call++); });
  ASSERT_EQ(call, 3u);
  for (size_t k = 0; k < 70; ++k) {
    EXPECT_EQ(p.segments[k].status, Status_::skipped) << k;
    EXPECT_EQ(p.segments[k].cleaned_text, lines[k].text);
  }
  EXPECT_EQ(p.segments[70].status, Status_::edited);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[cleanup] LLM call failed for 's9' window 0..35: LLM API call failed: "
                            "API request failed with status 500; preserving originals"));
  EXPECT_TRUE(logs.contains(
      log::Level::warn,
      "[cleanup] unparseable model output for 's9' window 35..70; preserving originals"));
}

TEST(TranscriptCleanupPropose, LinesBeforeTheInputCapAreSkippedNotDropped) {
  // 60 lines of about 2 kB each: the processor sends only the last 100,000 bytes, cut at a
  // line start, so the first lines never reach the model.
  std::vector<TranscriptLine> lines;
  for (uint64_t k = 0; k < 60; ++k)
    lines.push_back(line(k, std::string(2000, char('a' + k % 26)) + " " + std::to_string(k)));
  std::string sent;
  auto p = propose_cleanup("s1", lines, CleanupStrategy::oneshot, [&](std::string input) {
    // What the model sees, and an answer keeping every line it saw as it was.
    std::string_view trimmed(input);
    trimmed.remove_suffix(1);
    sent = std::string(trimmed.substr(llm::prompt_input_start(trimmed)));
    std::vector<uint64_t> seen;
    for (size_t at = 0; at < sent.size();) {
      seen.push_back(std::stoull(sent.substr(at + 1)));
      size_t nl = sent.find('\n', at);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    nlohmann::json keep = nlohmann::json::array();
    for (uint64_t i : seen) keep.push_back({{"i", i}, {"text", lines[i].text}});
    return std::expected<std::string, std::string>(nlohmann::json{{"keep", keep}}.dump());
  });
  ASSERT_LE(sent.size(), llm::kPromptInputCap);
  const uint64_t first_seen = std::stoull(sent.substr(1));
  ASSERT_GT(first_seen, 0u);
  for (uint64_t k = 0; k < 60; ++k) {
    EXPECT_EQ(p.segments[k].status, k < first_seen ? Status_::skipped : Status_::unchanged) << k;
    EXPECT_EQ(p.segments[k].cleaned_text, lines[k].text);
  }
}

TEST(TranscriptCleanupDecision, ReadStrictly) {
  struct Case {
    const char* json;
    std::optional<SegmentDecision> decision;
    const char* error;
  };
  const Case cases[] = {
      {R"({"i":3,"final_text":"x","extra":true})", SegmentDecision{3, "x"}, ""},
      {R"({"i":3,"final_text":null})", SegmentDecision{3, std::nullopt}, ""},
      {R"({"i":3})", SegmentDecision{3, std::nullopt}, ""},
      {R"({"final_text":"x"})", std::nullopt, "missing field `i`"},
      {R"({"i":-1,"final_text":"x"})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {R"({"i":"3","final_text":"x"})", std::nullopt, "invalid type: string \"3\", expected u64"},
      {R"({"i":3,"final_text":7})", std::nullopt, "invalid type: integer `7`, expected a string"},
      {R"([3,"x"])", std::nullopt, "invalid type: sequence, expected struct SegmentDecision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = segment_decision_from_json(nlohmann::json::parse(c.json));
    if (c.decision) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.decision);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(TranscriptCleanupApply, LinesFromDecisions) {
  TranscriptLine a = line(0, "um we ship", "Ann", 3000);
  a.words = std::vector<vault::markdown::WordTiming>{{"um", 3000, 3100}, {"we", 3100, 3200}};
  a.original_text = "an earlier cleanup's text";
  a.confidence = 0.5;
  a.lang = "en";
  a.channel = 1;
  a.extra = {{"id", "\"s1-0\""}, {"tag", "{\"k\":1}"}};
  TranscriptLine b = line(1, "Budget", std::nullopt, 1000);
  b.words = std::vector<vault::markdown::WordTiming>{{"Budget", 1000, 1400}};
  TranscriptLine c_old = line(2, "stale duplicate", "Cy", 9000);
  TranscriptLine c = line(2, "Same start", "Cy", 1000);
  std::vector<TranscriptLine> lines = {a, b, c_old, c};

  std::vector<SegmentDecision> decisions = {
      {0, "We ship."},         // edited: timings go
      {2, " Same start "},     // the last line of i 2; text kept as sent; ties keep order
      {1, "Budget"},           // identical: timings stay
      {5, "no such segment"},  // ignored
      {1, "  \t"},             // blank: dropped
      {0, std::nullopt},       // null: dropped
      {1, "Budget again"},     // a segment named twice gives two lines
  };
  auto out = build_cleaned_transcript(lines, decisions);
  ASSERT_EQ(out.size(), 4u);
  std::vector<std::string> texts;
  for (size_t n = 0; n < out.size(); ++n) {
    EXPECT_EQ(out[n].i, n);
    texts.push_back(out[n].text);
  }
  EXPECT_THAT(texts, ElementsAre(" Same start ", "Budget", "Budget again", "We ship."));
  EXPECT_EQ(out[0].original_text, "Same start");
  EXPECT_EQ(out[0].start_ms, 1000u);
  EXPECT_EQ(out[1].words, b.words);
  EXPECT_EQ(out[1].original_text, "Budget");
  EXPECT_EQ(out[2].words, std::nullopt);
  EXPECT_EQ(out[3].words, std::nullopt);
  EXPECT_EQ(out[3].original_text, "um we ship");
  EXPECT_EQ(vault::markdown::transcript::to_json_line(out[3]),
            R"({"i":3,"start_ms":3000,"end_ms":3500,"speaker":"Ann","text":"We ship.",)"
            R"("confidence":0.5,"lang":"en","original_text":"um we ship","channel":1,)"
            R"("id":"s1-0","tag":{"k":1}})");
  EXPECT_TRUE(build_cleaned_transcript({}, decisions).empty());
}

}  // namespace
}  // namespace vellumio::stt
