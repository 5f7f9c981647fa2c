/*
 * Checks the clean-up of model replies: reasoning blocks are split from the answer, an outer
 * markdown fence is peeled off, and invisible format characters are removed. The functions are
 * tested apart from each other through tables of input and expected output.
 */
#include "llm/scrub.h"

#include <gtest/gtest.h>

namespace vellumio::llm {
namespace {

TEST(ScrubThinkBlocks, Cases) {
  struct Case {
    std::string reply;
    std::string answer;
    std::optional<std::string> reasoning;
  };
  // An unclosed tag opens a block only at the start of a line, after optional blanks, so a tag
  // named mid-sentence survives. Nested blocks resolve from the inside: removing "inner" leaves
  // "outer  rest" with two spaces, which is collected second. Empty reasoning is reported as
  // nullopt. The row without "<" keeps its outer spaces, while "  a < b  " is trimmed.
  for (const auto& c : std::vector<Case>{
           {"<think>plan</think>Answer", "Answer", "plan"},
           {"<think>a</think>x<reasoning>b</reasoning>y", "xy", "a\n\nb"},
           {"Intro\n<think>unfinished thoughts\nmore", "Intro", "unfinished thoughts\nmore"},
           {"Intro\n  \t<thought>indented open", "Intro", "indented open"},
           {"Use the <think> tag in a sentence", "Use the <think> tag in a sentence", {}},
           {"some text </think> rest", "some text rest", {}},
           {"<THINKING>upper</ThInKiNg>done", "done", "upper"},
           {"<think type=\"x\">kept</think>tail", "<think type=\"x\">kepttail", {}},
           {"  no tags at all  ", "  no tags at all  ", {}},
           {"  a < b  ", "a < b", {}},
           {"<think>only reasoning</think>", "", "only reasoning"},
           {"<think></think>  Answer  ", "Answer", {}},
           {"<think>outer <think>inner</think> rest</think>end", "end", "inner\n\nouter  rest"},
           {"<think>é</think>café", "café", "é"},
           {"", "", {}},
       }) {
    EXPECT_EQ(scrub_think_blocks(c.reply), (ScrubbedReply{c.answer, c.reasoning})) << c.reply;
  }
}

TEST(ScrubMarkdown, Cases) {
  struct Case {
    std::string in, out;
  };
  // Fences come off in layers while the whole text is wrapped: the md fence goes, then the json
  // fence, leaving the object. Text after the closing fence, or no closing fence, leaves the input
  // as it is.
  for (const auto& c : std::vector<Case>{
           {"```json\n{}\n```", "{}"},
           {"```json\n{}\n```\nThat is all.", "```json\n{}\n```\nThat is all."},
           {"``", "``"},
           {"```", "```"},
           {"```md\n```json\n{\"a\":1}\n```\n```", "{\"a\":1}"},
           {"```md\n# T\n```py\nx = 1\n```\n```", "# T\n```py\nx = 1\n```"},
           {"```\n```\ninner\n```\n```", "inner"},
           {"  plain text  ", "plain text"},
           {"```\nno closing fence", "```\nno closing fence"},
       }) {
    EXPECT_EQ(scrub_markdown(c.in), c.out) << c.in;
  }
}

TEST(StripInvisibleChars, RemovesOnlyTheFiveFormatCharacters) {
  EXPECT_EQ(strip_invisible_chars("a\u200Bb\u200Cc\u200Dd\u00ADe\uFEFFf"), "abcdef");
  // The word joiner U+2060 and the no-break space U+00A0 must survive, though both are easily
  // taken for removable characters.
  EXPECT_EQ(strip_invisible_chars("caf\u00E9 \u2060 \u00A0x"), "caf\u00E9 \u2060 \u00A0x");
}

}  // namespace
}  // namespace vellumio::llm
