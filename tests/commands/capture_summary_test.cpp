// Where a capture's summary goes in the note's body: its own section ahead of the captured
// text, whatever headings the captured text holds itself.
#include <gtest/gtest.h>

#include <string>

#include "commands/capture/capture_commands.h"

namespace vellumio::commands::capture {
namespace {

TEST(CaptureSummary, GoesAheadOfTheCapturedTextAndLeavesItsSectionsAlone) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"a new note gets the section first", "## Content\n\nText.\n\n## Notes\n",
       "## Summary\n\nNew.\n\n## Content\n\nText.\n\n## Notes\n"},
      {"the note's own summary is replaced",
       "## Summary\n\nOld.\n\n## Transcript\n\nSaid.\n\n## Notes\n",
       "## Summary\n\nNew.\n\n## Transcript\n\nSaid.\n\n## Notes\n"},
      // An article with a summary of its own, and one whose heading only begins so.
      {"an article's own summary section stays",
       "## Content\n\nIntro.\n\n## Summary\n\nThe author's summary.\n\n## Method\n\nHow.\n\n## "
       "Notes\n",
       "## Summary\n\nNew.\n\n## Content\n\nIntro.\n\n## Summary\n\nThe author's summary.\n\n## "
       "Method\n\nHow.\n\n## Notes\n"},
      {"an article's summary stays beside the note's own",
       "## Summary\n\nOld.\n\n## Content\n\n## Summary of findings\n\nKept.\n\n## Notes\n",
       "## Summary\n\nNew.\n\n## Content\n\n## Summary of findings\n\nKept.\n\n## Notes\n"},
      {"text before the captured text stays before the summary",
       "A line of mine.\n\n## Content\n\nText.\n",
       "A line of mine.\n\n## Summary\n\nNew.\n\n## Content\n\nText.\n"},
      // Without the captured text's heading the note is read as any markdown is.
      {"a note without its content heading", "Just text.\n", "Just text.\n\n## Summary\n\nNew.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(upsert_capture_summary(c.body, "New."), c.expected);
  }
}

}  // namespace
}  // namespace vellumio::commands::capture
