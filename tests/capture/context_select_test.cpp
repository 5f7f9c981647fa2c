#include "capture/context_select.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vault/markdown/transcript.h"

namespace vellumio::capture {
namespace {

// Exactly `bytes` bytes of "lorem lorem ..." that neither begin nor end with white space.
std::string filler(size_t bytes, std::string_view word = "lorem") {
  std::string out;
  while (out.size() < bytes) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  out.resize(bytes);
  if (out.back() == ' ') out.back() = 'x';
  return out;
}

std::string repeat(std::string_view s, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

struct SelectCase {
  const char* name;
  std::string document;
  std::string query;
  std::string expected;
};

std::vector<SelectCase> select_cases() {
  std::vector<SelectCase> cases;
  {
    // Within the budget nothing is looked at, not even a query that matches one paragraph.
    std::string doc = "budget\n\n" + filler(12'000 - 8);
    cases.push_back({"at the budget comes back unchanged", doc, "budget", doc});
  }
  {
    // One byte more and the paragraph that does not fit beside the match is left out.
    std::string doc = "alpha beta\n\n" + filler(12'001 - 12);
    cases.push_back({"one byte over goes through selection", doc, "alpha", "alpha beta"});
  }
  {
    // "abcdef " words: the word at 11998..12004 straddles the budget, the space before it
    // (at 11997) is where the head ends.
    std::string doc = repeat("abcdef ", 1800);
    cases.push_back({"query without terms gives the head at the last white space", doc, "ok?",
                     doc.substr(0, 11'997)});
  }
  {
    // "€" is three bytes at 11999..12001: the cut falls back to its start, and the white space
    // after the cut does not count.
    std::string doc = std::string(11'999, 'x') + "\u20AC tail after the cut";
    cases.push_back(
        {"no white space before a cut inside a character", doc, "ok?", std::string(11'999, 'x')});
  }
  {
    // The two matches (scored apart: 1/sqrt(2) and 1/sqrt(4)) take 50 bytes with their
    // allowances; the long paragraphs around them no longer fit in what is left.
    std::string p2 = "budget plan";
    std::string p4 = "budget review meeting notes";
    std::string doc = filler(11'990) + "\n\n" + p2 + "\n\n" + filler(11'990) + "\n\n" + p4;
    cases.push_back({"second and fourth of four with a gap marker between", doc, "budget",
                     p2 + "\n\n[\u2026]\n\n" + p4});
  }
  {
    // Each chosen paragraph costs its length and 6 bytes: after "budget plan" (11 bytes) a
    // weaker match of exactly 11,983 bytes still fits and uses the budget up, so "tiny" (no
    // match) is not chosen after it; one byte more and it is skipped and "tiny" fills in.
    for (size_t weaker : {size_t{11'983}, size_t{11'984}}) {
      std::string z = "budget " + filler(weaker - 7);
      std::string doc = "budget plan\n\n" + z + "\n\ntiny";
      cases.push_back({weaker == 11'983 ? "the allowance counts and the budget floors at zero"
                                        : "one byte past the allowance is skipped",
                       doc, "budget",
                       weaker == 11'983 ? "budget plan\n\n" + z
                                        : std::string("budget plan\n\n[\u2026]\n\ntiny")});
    }
  }
  {
    // The only match is one line over the budget: it is read in passages of 1,994 bytes cut at
    // a space ("budget " words: the last space below 2,000 is at 1,994), six of which fill the
    // budget; joined by the spaces they were cut at, they are the paragraph's head. The short
    // paragraphs without a match find no room left.
    std::string doc = filler(12'010, "budget") + "\n\nshort filler text\n\nanother filler";
    cases.push_back(
        {"an over-long match is read in passages", doc, "budget", doc.substr(0, 11'969)});
    std::string alone = filler(12'010, "budget");
    cases.push_back(
        {"an over-long match alone is read in passages", alone, "budget", alone.substr(0, 11'969)});
  }
  {
    // Only "\n\n" separates paragraphs: this is one paragraph of more than 12,000 bytes, read
    // in passages cut at its line breaks (at 1,994: the last "\n" below 2,000 ends a block of
    // 15 bytes), which rejoin with a single line break where they were cut.
    std::string doc = repeat("budget talk\r\n\r\n", 1000);
    std::string passage = repeat("budget talk\r\n\r\n", 133);
    passage.resize(passage.size() - 4);
    std::string expected = passage;
    for (int i = 0; i < 5; ++i) expected += "\n" + passage;
    cases.push_back({"CR LF separated text matching is read in passages", doc, "budget", expected});
    cases.push_back({"CR LF separated text not matching gives the head", doc, "weather",
                     doc.substr(0, 11'999)});
  }
  {
    // Matching ignores case but takes whole terms.
    std::string doc = "Budget planning\n\n" + filler(12'000);
    cases.push_back({"Budget matches budget", doc, "what about the budget?", "Budget planning"});
    cases.push_back({"plan does not match planning", doc, "the plan", doc.substr(0, 11'998)});
  }
  {
    // ICU's full lower-casing on both sides: "İ" becomes "i" with a combining dot above, which a
    // plain "i" does not match.
    std::string doc = "\u0130stanbul trip\n\n" + filler(12'000);
    cases.push_back({"dotted capital I lower-cased by the full mapping", doc, "\u0130STANBUL",
                     "\u0130stanbul trip"});
    cases.push_back(
        {"a plain i does not match the dotted one", doc, "istanbul", doc.substr(0, 11'997)});
  }
  {
    std::string doc = "\u03A3\u039F\u03A6\u038A\u0391 visit\n\n" + filler(12'000);
    cases.push_back({"Greek capitals lower-cased by the full mapping", doc,
                     "\u03C3\u03BF\u03C6\u03AF\u03B1", "\u03A3\u039F\u03A6\u038A\u0391 visit"});
  }
  return cases;
}

TEST(ContextSelect, SelectsUnderTheBudget) {
  for (const SelectCase& c : select_cases()) {
    SCOPED_TRACE(c.name);
    const std::string got = select_context(c.document, c.query);
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected) << "got begins " << got.substr(0, 80);
  }
}

// A text file of one line per remark and no blank line is a single paragraph: the line a
// question is about, far past the head, is among what the question gets.
TEST(ContextSelect, ALineDeepInAParagraphOverTheBudgetReachesTheQuestion) {
  std::string doc;
  for (int i = 0; i < 600; ++i) {
    doc += i == 450 ? "Anna: the walnut tree shades the beans, so they move next spring.\n"
                    : fmt::format("Ben: remark number {} about nothing in particular.\n", i);
  }
  ASSERT_GT(doc.size(), kContextBudget * 2);
  const std::string got = select_context(doc, "What did Anna say about the walnut?");
  EXPECT_NE(got.find("the walnut tree shades the beans"), std::string::npos);
  EXPECT_LE(got.size(), kContextBudget + 2 * kContextGapMarker.size());
  // What fills the rest is read from the top, in the document's order.
  EXPECT_TRUE(got.starts_with("Ben: remark number 0 about")) << got.substr(0, 80);
}

TEST(ContextSelect, TermsAreLongEnoughLowerCasedRunsOfLettersAndNumbers) {
  struct Case {
    const char* text;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"Budget, budget; BUDGET!", {"budget", "budget", "budget"}},
      {"ok to go", {}},
      {"foo_bar-baz.2024", {"foo", "bar", "baz", "2024"}},
      // "ça" is three bytes; "ab" only two.
      {"\u00E7a ab", {"\u00E7a"}},
      {"\u0130stanbul", {"i\u0307stanbul"}},
      {"\u03A3\u039F\u03A6\u038A\u0391 \u039F\u0394\u039F\u03A3",
       {"\u03C3\u03BF\u03C6\u03AF\u03B1", "\u03BF\u03B4\u03BF\u03C2"}},
      // Numbers of other scripts are terms; an ill-formed byte separates like punctuation.
      {"\u0663\u0664 abc\xFF"
       "def",
       {"\u0663\u0664", "abc", "def"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(context_terms(c.text), c.terms);
  }
}

TEST(ContextSelect, TranscriptExcerptLines) {
  auto segment = [](uint64_t start_ms, std::string text) {
    vault::markdown::transcript::TranscriptSegment s;
    s.start_ms = start_ms;
    s.end_ms = start_ms + 1000;
    s.text = std::move(text);
    return s;
  };
  const std::vector<vault::markdown::transcript::TranscriptSegment> segments = {
      segment(0, "  hello there \n"),
      segment(59'400, "just under a minute"),
      segment(59'500, "half rounds up"),
      segment(60'000, "   "),
      segment(61'000, ""),
      segment(3'599'600, "the hour"),
      segment(3'725'000, "later"),
      segment(36'610'000, "ten hours on"),
  };
  const std::vector<std::string> expected = {
      "[00:00] hello there",    "[00:59] just under a minute",
      "[01:00] half rounds up", "[1:00:00] the hour",
      "[1:02:05] later",        "[10:10:10] ten hours on",
  };
  EXPECT_EQ(format_transcript_excerpt(segments), expected);
}

}  // namespace
}  // namespace vellumio::capture
