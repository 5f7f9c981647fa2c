// Meeting export in process: the plain-text and DOCX conversions line by line, the frontmatter
// cut, the analytics extension of a destination, the options as the front-end sends them, and
// the export flow with its analytics events and a write that fails part-way.
#include "commands/export/meeting_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "vault/action_items.h"

namespace vellumio::commands::meeting_export {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls the export functions directly and compares their results with tables of inputs, then runs
// the whole export against a temporary data home. The first tests need no state: they cover the
// conversions, the frontmatter cut, the destination's extension and the reading of options.
// ExportFlowTest builds an app with a database, a vault folder and a recording analytics sink, so
// that a test can check the file and the events of one call together. FailingWrite takes the place
// of the file operations to break a write in the middle.
TEST(ExportText, LineByLine) {
  // Worked rows: "- [x] " and "- [ ] " shrink to "- " even inside a line, but a capital X stays.
  // Dropping "**" from "c ** d" leaves both spaces. Trailing blanks and carriage returns go,
  // leading indent stays except before a heading, and a last line without a break gets one.
  // Heading marks need no space after them, so "#Word" becomes "Word".
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {"", ""},
      {"\n", "\n"},
      {"## Summary\n\nWe agreed on **budget**.\n", "Summary\n\nWe agreed on budget.\n"},
      {"## Action Items\n\n- [x] Send deck\n- [ ] Book room\n- [X] Kept\n",
       "Action Items\n\n- Send deck\n- Book room\n- [X] Kept\n"},
      {"#Word\n  ##   Indented heading  \n####\n", "Word\nIndented heading\n\n"},
      {"  keeps its indent   \t\n", "  keeps its indent\n"},
      {"crlf\r\nline\r\r\nlast without break", "crlf\nline\nlast without break\n"},
      {"a - [ ] b - [x] c ** d", "a - b - c  d\n"},
      {"- [ - [x] ] x", "- [ - ] x\n"},
  };
  // The input is printed with a mismatch, since the rows share one assertion and would otherwise
  // be hard to tell apart.
  for (const Case& c : cases) EXPECT_EQ(markdown_to_text(c.body), c.text) << c.body;
}

// Each line becomes one paragraph with a style id, runs of plain or bold text and a list kind.
// Heading rules are stricter than in the text conversion: one to three marks followed by a space,
// so "#### Four" and "##Word" stay ordinary text with their marks.
TEST(ExportDocx, ParagraphPerLineWithHeadingsBoldRunsAndLists) {
  using P = docx::Paragraph;
  using R = docx::Run;
  using L = docx::ListKind;
  // Each "**" switches bold on or off. "a ** b **c** d" has three: "a " is plain, " b " bold, and
  // the third has no partner, so "c" and " d" join into the plain run "c d". A list mark needs a
  // space after it: "12) twelfth" is numbered, "3.no space" is not. Open and done boxes both
  // vanish, so the two look alike in a DOCX.
  struct Case {
    const char* body;
    // An empty body gives no paragraph at all, while a blank line gives one without style or runs,
    // written {} in the rows.
    std::vector<P> paragraphs;
  } cases[] = {
      {"", {}},
      {"## Summary\n\nWe agreed on **budget**.\n",
       {{"Heading2", {{"Summary", false}}, L::kNone},
        {},
        {"", {{"We agreed on ", false}, {"budget", true}, {".", false}}, L::kNone}}},
      {"# One\n### Three\n#### Four\n##Word\n",
       {{"Heading1", {{"One", false}}, L::kNone},
        {"Heading3", {{"Three", false}}, L::kNone},
        {"", {{"#### Four", false}}, L::kNone},
        {"", {{"##Word", false}}, L::kNone}}},
      {"   ## Indented  \n", {{"Heading2", {{"Indented  ", false}}, L::kNone}}},
      {"- [x] Done **now**\r\n- [ ] Open\n- [X] Capital\n* star\n+ plus",
       {{"", {{"Done ", false}, {"now", true}}, L::kBullet},
        {"", {{"Open", false}}, L::kBullet},
        {"", {{"[X] Capital", false}}, L::kBullet},
        {"", {{"star", false}}, L::kBullet},
        {"", {{"plus", false}}, L::kBullet}}},
      {"1. first\n12) twelfth\n3.no space\n-nospace",
       {{"", {{"first", false}}, L::kNumbered},
        {"", {{"twelfth", false}}, L::kNumbered},
        {"", {{"3.no space", false}}, L::kNone},
        {"", {{"-nospace", false}}, L::kNone}}},
      // A speaker line of a transcript: the name bold, the time plain.
      {"**Ann** (00:01:02)\nHello all.",
       {{"", {{"Ann", true}, {" (00:01:02)", false}}, L::kNone},
        {"", {{"Hello all.", false}}, L::kNone}}},
      // An unpaired marker is dropped; a bold mark may open a list item.
      {"a ** b **c** d", {{"", {{"a ", false}, {" b ", true}, {"c d", false}}, L::kNone}}},
      {"-** [x] a", {{"", {{"a", false}}, L::kBullet}}},
      {"## - not a list", {{"Heading2", {{"- not a list", false}}, L::kNone}}},
  };
  for (const Case& c : cases) EXPECT_EQ(docx_paragraphs(c.body), c.paragraphs) << c.body;
}

// The cut applies only to a block that opens on the first byte and is closed; otherwise the text
// comes back unchanged. After the block, line breaks are dropped but spaces are not: "\n\n \nbody"
// leaves " \nbody".
TEST(ExportFrontmatter, BlockAndTheBreaksAfterItAreCut) {
  // In "---\ntitle: x\n---\n" the break before the closing dashes is byte 12 and is found. In
  // "---\n---\nbody" it is byte 3, ahead of the starting point of the search, so nothing is cut.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"---\ntitle: x\n---\n\n## Summary\n", "## Summary\n"},
      {"---\ntitle: x\n---\n\n\n \nbody", " \nbody"},
      {"---\ntitle: x\n---\n", ""},
      {"---\n---\nbody", "---\n---\nbody"},  // the closing line is searched from byte 4
      {"---\ntitle: x\n", "---\ntitle: x\n"},
      {"body\n---\nmore", "body\n---\nmore"},
      {"---", "---"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_frontmatter_block(c.in), c.out) << c.in;
}

// The format reported to analytics is taken from the destination path. Just the part after the
// last dot counts, in its own case, so "notes.MD" gives "MD".
TEST(ExportAnalytics, DestinationExtension) {
  // "out." has an extension that is empty, which differs from having none ("unknown"). A leading
  // dot belongs to the name, so ".md" has none. A closing slash or "/." is ignored, a dot in a
  // folder name does not count, and the byte 0xff, which is not valid UTF-8, also ends as
  // "unknown".
  struct Case {
    const char* path;
    const char* format;
  } cases[] = {
      {"out", "unknown"},    {".md", "unknown"},        {"out.", ""},
      {"a.b.txt", "txt"},    {"/tmp/x/notes.MD", "MD"}, {"/tmp/x.d/out", "unknown"},
      {"", "unknown"},       {"/", "unknown"},          {"dir/..", "unknown"},
      {"dir/out.md/", "md"}, {"out.md/.", "md"},        {"bad.\xff", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(destination_extension(c.path), c.format) << c.path;
}

// The nine flags without expires_in_days: the reader accepts this object, so the expiry is
// optional while a missing flag is an error.
json sections() {
  return {{"include_summary", true}, {"include_transcript", false}, {"include_notes", false},
          {"include_actions", true}, {"include_decisions", false},  {"include_speakers", false},
          {"include_audio", false},  {"include_video", false},      {"include_chapters", false}};
}

// Options come as an object or as an array of format and sections, and a format as a word or as a
// map with that word as its single key and null as its value. Unknown keys such as "other" are
// ignored.
TEST(ExportOptionsReader, ObjectArrayAndTheirFaults) {
  // Audio has no effect on a document, yet its flag is required like the others.
  json no_audio = sections();
  no_audio.erase("include_audio");
  struct Case {
    json value;
    const char* error;  // nullptr: docx with summary and actions
  } cases[] = {
      {{{"format", "docx"}, {"sections", sections()}, {"other", 1}}, nullptr},
      {{{"format", {{"docx", nullptr}}}, {"sections", sections()}}, nullptr},
      {json::array({"docx", sections()}), nullptr},
      {{{"sections", sections()}}, "missing field `format`"},
      {{{"format", "docx"}}, "missing field `sections`"},
      {{{"format", "docx"}, {"sections", no_audio}}, "missing field `include_audio`"},
      {{{"format", "pdf"}, {"sections", sections()}},
       "unknown variant `pdf`, expected one of `markdown`, `text`, `docx`"},
      {{{"format", 5}, {"sections", sections()}},
       "invalid type: integer `5`, expected string or map"},
      {{{"format", {{"docx", nullptr}, {"text", nullptr}}}, {"sections", sections()}},
       "invalid value: map, expected map with a single key"},
      {{{"format", {{"docx", 1}}}, {"sections", sections()}},
       "invalid type: integer `1`, expected unit"},
      {json::array({"docx"}), "invalid length 1, expected struct ExportOptions with 2 elements"},
      {json("docx"), "invalid type: string \"docx\", expected struct ExportOptions"},
  };
  // The rows without an error describe the same options in different spellings, so one set of
  // checks serves them all.
  for (const Case& c : cases) {
    auto r = export_options_from_json(c.value);
    if (!c.error) {
      // Fatal, because the lines below read the value, which is not there after a failure.
      ASSERT_TRUE(r) << c.value << ": " << r.error().message();
      EXPECT_EQ(r->format, ExportFormat::kDocx);
      EXPECT_TRUE(r->sections.include_summary);
      EXPECT_TRUE(r->sections.include_actions);
      EXPECT_FALSE(r->sections.include_transcript);
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().message(), c.error) << c.value;
    }
  }
  // Checks both directions for each format, word to value and value back to word, so the two
  // mappings cannot drift apart.
  for (auto [word, format] :
       {std::pair{"markdown", ExportFormat::kMarkdown}, std::pair{"text", ExportFormat::kText},
        std::pair{"docx", ExportFormat::kDocx}}) {
    auto r = export_format_from_json(word);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, format);
    EXPECT_EQ(export_format_word(format), word);
  }
}

// Sets an environment variable for the lifetime of the object and puts the earlier state back
// afterwards. It changes the whole process, so without the restore later tests would see the
// temporary path.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::string value) : name_(name) {
    // Copied into a string at once, because the pointer from getenv may become invalid when setenv
    // changes the variable.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // No stored value means the variable was not set before, so it is removed. Setting it to an
    // empty string would be a different state.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Just the pointer is kept and it is used again in the destructor, so the name must live at
  // least as long; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Writes the first bytes, then fails as a full disk would.
class FailingWrite : public FileOps {
 public:
  // Half of the bytes really reach the file before ENOSPC is returned, so the caller has a partial
  // file to deal with and not an empty one.
  Status write_synced(int fd, std::string_view bytes) const override {
    std::string_view part = bytes.substr(0, bytes.size() / 2);
    if (::write(fd, part.data(), part.size()) < 0) return fail(last_errno_error());
    return fail(errno_error(ENOSPC));
  }
};

// The anonymous scope's meetings database in a temporary data home, with recorded analytics:
// m1 a meeting with its summary, one done action item and an empty transcript.
class ExportFlowTest : public ::testing::Test {
 protected:
  // Runs after the members below are built, so the app, the sink and the changed environment
  // already exist. The app gets the analytics state and the database here; the export takes both
  // from it.
  ExportFlowTest() {
    app_.manage(std::make_shared<telemetry::TelemetryState>(analytics_));
    // The path is captured by value, so the callback does not depend on the fixture object.
    auto db = db::MeetingDatabase::init([s = scope()]() -> Result<fs::path> { return s; });
    EXPECT_TRUE(db);
    // Shared between the app and the fixture, because one test hands the same database to a second
    // app.
    db_ = std::make_shared<db::MeetingDatabase>(std::move(*db));
    app_.manage(db_);
    db::MeetingSession s;
    s.id = "m1";
    s.title = "Budget review";
    s.started_at = "2025-03-03T09:00:00Z";
    s.status = "completed";
    s.folder_id = "Meetings/m1";
    EXPECT_TRUE(db_->insert_session(s));
    const fs::path folder = scope() / "vault" / "folders" / "Meetings" / "m1";
    testing::write_file(folder / "index.md",
                        "---\ntitle: Budget review\ntype: meeting\ndate: 2025-03-03T09:00:00Z\n"
                        "duration: 00:30:00\nmodified_at: 2025-03-03T09:30:00Z\n---\n\n"
                        "## Summary\n\nWe agreed on **budget**.\n\n## Transcript\n\n");
    vault::ActionItemsFile items;
    vault::ActionItem item;
    item.id = "a1";
    item.text = "Send deck";
    item.assignee = "Ana";
    item.due = "2025-03-10";
    item.status = vault::ActionStatus::Done;
    item.created_at = "2025-03-03T09:30:00+00:00";
    items.items.push_back(item);
    EXPECT_TRUE(vault::write_action_items(folder, items));
  }

  // Follows the layout below XDG_DATA_HOME, which data_ points at tmp_. The vault files have to be
  // here for the export to find m1's document.
  fs::path scope() const {
    return tmp_.path() / "data" / "com.vellumio.desktop" / "users" / "anon";
  }
  // Turns each recorded event into "name attributes" in the order of recording, so one comparison
  // covers number, order and content.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : analytics_->events()) out.push_back(e.name + " " + e.attributes_json);
    return out;
  }
  // The remaining flags keep their defaults; the transcript is off, as the second event's
  // "includes_transcript":false shows.
  static ExportOptions text_options() {
    ExportOptions o;
    o.format = ExportFormat::kText;
    o.sections.include_summary = true;
    o.sections.include_actions = true;
    return o;
  }

  // The order of the members matters. tmp_ comes first because data_ takes its path, and data_
  // precedes app_ so that the app is built with the variable set. Destruction goes the other way:
  // the environment is restored before tmp_ is destroyed.
  testing::TempDir tmp_;
  ScopedEnv data_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
  // Stands in for both descriptors of the headless shell, so what the shell writes does not mix
  // with the test output. It must precede app_, whose initializer uses it.
  int null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  app::App app_{std::make_shared<app::HeadlessShell>(null_fd_, null_fd_), 1};
  std::shared_ptr<telemetry::RecordingAnalyticsSink> analytics_ =
      std::make_shared<telemetry::RecordingAnalyticsSink>();
  std::shared_ptr<db::MeetingDatabase> db_;
};

// The first event carries the summary flag, the second the actions and transcript flags. Both say
// "txt", the extension of a.b.txt, and not "text", the word for the chosen format.
TEST_F(ExportFlowTest, TwoEventsAroundASuccessfulWrite) {
  const fs::path dest = tmp_.path() / "a.b.txt";
  ASSERT_TRUE(export_meeting_document(app_, "m1", text_options(), dest.string()));
  EXPECT_EQ(testing::read_file(dest),
            "Summary\n\nWe agreed on budget.\n\nAction Items\n\n"
            "- Send deck \u2014 Ana (due 2025-03-10)\n\n");
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(export_performed {"format":"txt","include_summary":true})",
                                      R"(export_performed {"format":"txt","includes_actions":true,)"
                                      R"("includes_transcript":false})"}));
}

// The write breaks after half of the bytes, yet the earlier export must survive whole. The new
// content therefore may not be written straight into the destination.
TEST_F(ExportFlowTest, AWriteFailingPartWayKeepsTheEarlierFileAndSendsNoSecondEvent) {
  const fs::path dest = tmp_.path() / "report.txt";
  testing::write_file(dest, "the earlier export");
  FailingWrite failing;
  auto r = export_meeting_document(app_, "m1", text_options(), dest.string(), failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Failed to write '" + dest.string() + "': " + std::strerror(ENOSPC));
  EXPECT_EQ(testing::read_file(dest), "the earlier export");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp_.path())) left.push_back(e.path().filename());
  // directory_iterator gives no fixed order, so the names are sorted before the comparison. Any
  // temporary file left by the export would appear as a third name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"data", "report.txt"}));
  // The first event is sent before the write and the second after it succeeds, so a failed write
  // leaves one.
  EXPECT_EQ(events().size(), 1u);
}

// A name in the save dialog that is a folder already: the export fails with the system's words
// and leaves nothing of its own beside the person's files.
TEST_F(ExportFlowTest, AFolderAtTheDestinationFailsAndLeavesNoTemporaryBesideIt) {
  // A folder of its own keeps the fixture's "data" directory out of the listing below.
  const fs::path documents = tmp_.path() / "Documents";
  const fs::path dest = documents / "Budget review.txt";
  // The subfolder makes the destination a directory with content; finding it afterwards shows that
  // the export did not clear the folder to make room for its file.
  fs::create_directories(dest / "kept");
  auto r = export_meeting_document(app_, "m1", text_options(), dest.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Failed to write '" + dest.string() + "': " + std::strerror(EISDIR));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(documents)) left.push_back(e.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"Budget review.txt"}));
  EXPECT_TRUE(fs::is_directory(dest / "kept"));
  EXPECT_EQ(events().size(), 1u);
}

// This app gets the database but no analytics state, so the export has nowhere to send events and
// must still succeed. The fixture's sink stays empty because it is tied to app_ alone.
TEST_F(ExportFlowTest, WithoutAnalyticsTheExportGoesOn) {
  app::App bare{std::make_shared<app::HeadlessShell>(null_fd_, null_fd_), 1};
  bare.manage(db_);
  const fs::path dest = tmp_.path() / "plain.md";
  ASSERT_TRUE(export_meeting_document(bare, "m1", text_options(), dest.string()));
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_TRUE(events().empty());
}

// Renders one loaded meeting twice with different choices and expects equal bytes. Decisions are
// switched on as well: m1 has none, so they add nothing.
TEST_F(ExportFlowTest, SpeakerMediaAndExpiryChoicesDoNotChangeTheFile) {
  auto meeting = load_export_meeting(*db_, "m1");
  ASSERT_TRUE(meeting) << meeting.error().message();
  share::ShareOptions plain;
  plain.include_summary = plain.include_transcript = plain.include_actions = true;
  share::ShareOptions extras = plain;
  extras.include_speakers = false;
  extras.include_audio = extras.include_video = extras.include_decisions = true;
  extras.expires_in_days = 3;
  // The DOCX package is made from the same body (its zip entries carry the time of packing).
  for (ExportFormat f : {ExportFormat::kMarkdown, ExportFormat::kText}) {
    auto a = render_export_document(*meeting, plain, f);
    auto b = render_export_document(*meeting, extras, f);
    // Both results must hold a document before they are compared; otherwise the dereferences on
    // the next line would have nothing to read.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b) << export_format_word(f);
  }
}

}  // namespace
}  // namespace vellumio::commands::meeting_export
