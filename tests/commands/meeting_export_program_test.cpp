// The meeting export commands through the built program (headless shell, temporary data home):
// a fixture vault whose meeting has the summary "We agreed on **budget**." and one done action
// item, exported as text, markdown and DOCX. The DOCX is read back by the program's own reader
// and by python-docx, an independent one. The analytics events are counted from the telemetry
// sink's debug lines in the log file.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "capture/document/document.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "util/process.h"
#include "vault/action_items.h"

namespace vellumio::commands::meeting_export {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::request_line;
using vellumio::testing::write_file;

// Feeds request lines to the built program and checks what comes out: the answer to each id, the
// exported files and the telemetry lines in its log. The fixture's constructor fills the database
// and the vault in process, before the program starts; run() then passes the input and stores that
// run's log. export_events() counts in the stored log, so its result belongs to the latest run and
// must be read before the next one. The helpers at the top give a DOCX to python-docx or pandoc
// and return nothing when the tool is absent.
constexpr const char* kSystemPython = "/usr/bin/python3";

// The three parameters are the choices the tests vary; the rest is fixed. Notes, decisions and
// chapters stay on although the fixture's index.md has no such parts, so the expected files also
// show that a chosen but absent part adds no heading.
json sections(bool summary, bool transcript, bool actions) {
  return {{"include_summary", summary}, {"include_transcript", transcript},
          {"include_notes", true},      {"include_actions", actions},
          {"include_decisions", true},  {"include_speakers", false},
          {"include_audio", true},      {"include_video", true},
          {"include_chapters", true},   {"expires_in_days", 3}};
}
// Audio and video stay true here, and the exports are still expected to be empty: media choices
// alone put nothing into a document.
json none_selected() {
  json s = sections(false, false, false);
  s["include_notes"] = s["include_decisions"] = s["include_chapters"] = false;
  return s;
}

// "<style>|<text>" of every paragraph python-docx finds, or nothing when it is not installed.
std::optional<std::vector<std::string>> python_docx_paragraphs(const fs::path& file) {
  // p._p.style is the raw style id from the paragraph's XML, so a heading reads "Heading2" without
  // a space. A paragraph without a style gives None, which becomes the empty string: a blank line
  // prints as "|".
  const char* script =
      "import sys, docx\n"
      "d = docx.Document(sys.argv[1])\n"
      "for p in d.paragraphs:\n"
      "    print((p._p.style or '') + '|' + p.text)\n";
  // Importing docx on its own first tells a missing module from a failing script. After a good
  // probe, a failure of the real script counts as a test failure and not as "not installed".
  process::RunOptions probe_options;
  probe_options.argv = {kSystemPython, "-c", "import docx"};
  probe_options.stdin_null = true;
  auto probe = process::run(probe_options);
  if (!probe || !probe->success()) return std::nullopt;
  process::RunOptions options;
  options.argv = {kSystemPython, "-c", script, file.string()};
  options.stdin_null = true;
  auto r = process::run(options);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
  // in a function that returns one. That is why the missing result needs its own check below.
  EXPECT_TRUE(r && r->success()) << (r ? r->stderr_bytes : r.error().message());
  std::vector<std::string> out;
  if (!r) return out;
  size_t start = 0;
  const std::string& text = r->stdout_bytes;
  while (start < text.size()) {
    // Cuts the output at each newline and goes on one byte after it. The search counts on the
    // newline that Python's print puts after each paragraph, the last one included.
    size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// "<style name>|<text>" of every paragraph with a style other than Normal (python-docx resolves
// the name through the styles part), or nothing when python-docx is not installed.
std::optional<std::vector<std::string>> python_docx_styles(const fs::path& file) {
  // p.style.name goes from the id to the definition in the styles part. For an id without a
  // definition python-docx falls back to the default style, so such a heading would be filtered
  // out as Normal and be missing from the list.
  const char* script =
      "import sys, docx\n"
      "d = docx.Document(sys.argv[1])\n"
      "for p in d.paragraphs:\n"
      "    if p.style.name != 'Normal': print(p.style.name + '|' + p.text)\n";
  process::RunOptions options;
  options.argv = {kSystemPython, "-c", script, file.string()};
  options.stdin_null = true;
  auto r = process::run(options);
  // There is no separate probe here, so a script that fails also gives nothing. The caller
  // compares the result with a list, and an empty optional never equals one, so the failure still
  // shows.
  if (!r || !r->success()) return std::nullopt;
  std::vector<std::string> out;
  for (size_t start = 0; start < r->stdout_bytes.size();) {
    size_t end = r->stdout_bytes.find('\n', start);
    out.push_back(r->stdout_bytes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The package as pandoc reads it, in markdown; nothing when pandoc is not installed.
std::optional<std::string> pandoc_markdown(const fs::path& file) {
  process::RunOptions options;
  // Without --wrap=none pandoc would break long lines, and a phrase the test searches for could be
  // split over two of them.
  options.argv = {"/usr/bin/pandoc", "--from=docx", "--to=markdown", "--wrap=none", file.string()};
  options.stdin_null = true;
  // Checked before the start, so that nothing is returned for an absent pandoc while a pandoc that
  // runs and fails is reported by the expectation below.
  if (!fs::exists(options.argv[0])) return std::nullopt;
  auto r = process::run(options);
  EXPECT_TRUE(r && r->success()) << (r ? r->stderr_bytes : r.error().message());
  if (!r) return std::nullopt;
  return r->stdout_bytes;
}

// m1 "Budget review" with its summary, notes left out of nothing, one done action item and no
// transcript; m2 without a title; m3 a meeting whose file is not written yet; d1 a dictation.
class MeetingExportProgram : public ::testing::Test {
 protected:
  // Runs before each test, so each one gets its own data home. The environment, the rows and the
  // files must be in place before run() starts the program. The checks are EXPECT because gtest's
  // fatal assertions cannot be used in a constructor.
  MeetingExportProgram() {
    // Errors from everywhere, but debug lines from the telemetry target: these are the lines
    // export_events() counts, and without them the count would be 0.
    program_.set_env("VELLUMIO_LOG", "error,vellumio_app_lib::telemetry=debug");
    program_.set_env("VELLUMIO_TEST", "1");
    program_.mark_data_migrations_done();
    // Opened on the same scope directory in which the vault files are written. The object is local
    // to the constructor and is gone before the program is started.
    auto db = db::MeetingDatabase::init([this]() -> Result<fs::path> { return program_.scope(); });
    EXPECT_TRUE(db);
    // Inserts one completed session and creates its folder, but no index.md. The title is optional
    // so that m2 can have none.
    auto add = [&](std::string id, db::SessionKind kind, std::optional<std::string> title) {
      db::MeetingSession s;
      s.id = id;
      s.kind = kind;
      s.title = std::move(title);
      s.started_at = "2025-03-03T09:00:00Z";
      s.status = "completed";
      // Must agree with folder(): "Meetings/m1" here is vault/folders/Meetings/m1 below the scope.
      // With a different id the program would look for index.md in another place.
      s.folder_id = "Meetings/" + id;
      EXPECT_TRUE(db->insert_session(s));
      fs::create_directories(folder(id));
    };
    add("m1", db::SessionKind::kMeeting, "Budget review");
    add("m2", db::SessionKind::kMeeting, std::nullopt);
    add("m3", db::SessionKind::kMeeting, "Later");
    add("d1", db::SessionKind::kDictation, "Dictated");
    // m3 is left out on purpose: it has a row and a folder but no index.md, which is the "no
    // document yet" case. m2 gets the title in its frontmatter although its row has none, which
    // lets the file name test tell the two sources apart.
    for (const char* id : {"m1", "m2", "d1"})
      write_file(folder(id) / "index.md",
                 "---\ntitle: Budget review\ntype: meeting\ndate: 2025-03-03T09:00:00Z\n"
                 "duration: 00:30:00\nmodified_at: 2025-03-03T09:30:00Z\n---\n\n"
                 "## Summary\n\nWe agreed on **budget**.\n\n## Transcript\n\n");
    vault::ActionItem item;
    item.id = "a1";
    item.text = "Send deck";
    item.assignee = "Ana";
    item.due = "2025-03-10";
    item.status = vault::ActionStatus::Done;
    item.created_at = "2025-03-03T09:30:00+00:00";
    vault::ActionItemsFile items;
    items.items.push_back(item);
    EXPECT_TRUE(vault::write_action_items(folder("m1"), items));
    // The destination folder has to exist beforehand, as an export does not create it; the refusal
    // test checks that with a missing parent.
    fs::create_directories(out());
  }

  fs::path folder(std::string_view id) const {
    return program_.scope() / "vault" / "folders" / "Meetings" / id;
  }
  fs::path out() const { return program_.home() / "exports"; }

  // Runs the program once over the whole input, one request per line. The exit status must be 0
  // even when commands are refused, since a refusal comes back as the "err" of its answer.
  HeadlessRun run(const std::string& input) {
    const fs::path log =
        program_.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log";
    std::error_code ec;
    // The old log goes first, so that events of an earlier run are not counted again. The overload
    // with an error code does not throw if the removal fails.
    fs::remove(log, ec);
    HeadlessRun r = program_.run(input);
    EXPECT_EQ(r.status, 0) << r.err;
    if (fs::exists(log)) log_ = read_file(log);
    return r;
  }
  // Counts the matches of the telemetry line in the stored log. The regex is static, so it is
  // compiled once and not at each call.
  size_t export_events() const {
    static const std::regex line(R"(\[telemetry\] analytics event export_performed offered)");
    return std::distance(std::sregex_iterator(log_.begin(), log_.end(), line),
                         std::sregex_iterator());
  }
  // The format is json and not a string, so a test can send the plain word "docx", the map
  // {"docx": null} or an unknown word through the same helper.
  static std::string export_line(int id, std::string session, json format, json sections,
                                 const fs::path& dest) {
    return request_line(id, "export_meeting_document",
                        {{"sessionId", session},
                         {"options", {{"format", format}, {"sections", sections}}},
                         {"destPath", dest.string()}});
  }

  HeadlessProgram program_{VELLUMIO_BIN};
  // Log text of the latest run that left a log file; export_events() reads it.
  std::string log_;
};

// One run makes three exports of the same choice. DOCX is asked for in its map form here and as a
// plain word in the next test, so both spellings are covered.
TEST_F(MeetingExportProgram, TextMarkdownAndDocxOfTheSelectedSections) {
  const json chosen = sections(true, false, true);
  auto r = run(export_line(1, "m1", "text", chosen, out() / "m1.txt") +
               export_line(2, "m1", "markdown", chosen, out() / "m1.md") +
               export_line(3, "m1", {{"docx", nullptr}}, chosen, out() / "m1.docx"));
  for (int id : {1, 2, 3}) EXPECT_EQ(r.answer(id), (json{{"id", id}, {"ok", nullptr}})) << id;
  // A successful export sends two events, so three exports give 3 x 2 = 6.
  EXPECT_EQ(export_events(), 6u);

  // The transcript heading in index.md is missing from the result because its flag is false.
  // Heading marks, bold marks and the checkbox are gone, while the dash of the list stays.
  EXPECT_EQ(read_file(out() / "m1.txt"),
            "Summary\n\nWe agreed on budget.\n\nAction Items\n\n"
            "- Send deck \u2014 Ana (due 2025-03-10)\n\n");
  EXPECT_EQ(read_file(out() / "m1.md"),
            "## Summary\n\nWe agreed on **budget**.\n\n## Action Items\n\n"
            "- [x] Send deck \u2014 Ana (due 2025-03-10)\n\n");

  // The DOCX is checked by reading it back and not byte for byte, because its zip entries carry
  // the time of packing.
  auto ours = capture::extract_document_text(out() / "m1.docx");
  ASSERT_TRUE(ours) << ours.error().message();
  // The program's own reader takes the text of list paragraphs without a mark.
  EXPECT_EQ(ours->text,
            "## Summary\n\nWe agreed on budget.\n\n## Action Items\n\n"
            "Send deck \u2014 Ana (due 2025-03-10)");
  // pandoc finds the headings, the list and the bold word.
  if (auto md = pandoc_markdown(out() / "m1.docx")) {
    EXPECT_NE(md->find("## Summary"), std::string::npos) << *md;
    EXPECT_NE(md->find("**budget**"), std::string::npos) << *md;
    EXPECT_NE(md->find("## Action Items"), std::string::npos) << *md;
    // The three spaces after the dash are padding from pandoc's markdown writer, not text from the
    // export.
    EXPECT_NE(md->find("-   Send deck"), std::string::npos) << *md;
  } else {
    // Records a failure but lets the test go on, so the python-docx checks still run. A missing
    // python-docx, in contrast, skips the rest.
    ADD_FAILURE() << "pandoc is not installed (scripts/packages.txt lists it)";
  }
  auto theirs = python_docx_paragraphs(out() / "m1.docx");
  if (!theirs) GTEST_SKIP() << "python3-docx is not installed (scripts/packages.txt lists it)";
  // One paragraph per line of the markdown body, blank lines included: its eight lines give these
  // eight entries.
  EXPECT_EQ(*theirs,
            (std::vector<std::string>{"Heading2|Summary", "|", "|We agreed on budget.", "|",
                                      "Heading2|Action Items", "|",
                                      "ListBullet|Send deck \u2014 Ana (due 2025-03-10)", "|"}));
  // By its style names too, the way word processors and converters look headings up.
  EXPECT_EQ(python_docx_styles(out() / "m1.docx"),
            (std::vector<std::string>{"Heading 2|Summary", "Heading 2|Action Items",
                                      "List Bullet|Send deck \u2014 Ana (due 2025-03-10)"}));
}

// Choosing nothing is not an error: the answer is ok and the file is written, empty. A chosen
// transcript without content still gets its heading.
TEST_F(MeetingExportProgram, NothingSelectedAndAnEmptyTranscript) {
  json transcript_only = none_selected();
  transcript_only["include_transcript"] = true;
  auto r = run(export_line(1, "m1", "markdown", none_selected(), out() / "none.md") +
               export_line(2, "m1", "text", none_selected(), out() / "none.txt") +
               export_line(3, "m1", "docx", none_selected(), out() / "none.docx") +
               export_line(4, "m1", "markdown", transcript_only, out() / "t.md") +
               export_line(5, "m1", "text", transcript_only, out() / "t.txt") +
               export_line(6, "m1", "docx", transcript_only, out() / "t.docx"));
  for (int id = 1; id <= 6; ++id) EXPECT_EQ(r.answer(id), (json{{"id", id}, {"ok", nullptr}}));
  EXPECT_EQ(read_file(out() / "none.md"), "");
  EXPECT_EQ(read_file(out() / "none.txt"), "");
  // The heading line, the blank line after it and one more empty line, three breaks in total. The
  // DOCX of the same choice has three paragraphs to match.
  EXPECT_EQ(read_file(out() / "t.md"), "## Transcript\n\n\n");
  EXPECT_EQ(read_file(out() / "t.txt"), "Transcript\n\n\n");
  // Even without paragraphs the DOCX must be a package that can be opened, which a file of zero
  // bytes would not be.
  auto empty = capture::extract_document_text(out() / "none.docx");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->text, "");
  auto heading = capture::extract_document_text(out() / "t.docx");
  ASSERT_TRUE(heading) << heading.error().message();
  EXPECT_EQ(heading->text, "## Transcript");
  auto none = python_docx_paragraphs(out() / "none.docx");
  if (!none) GTEST_SKIP() << "python3-docx is not installed (scripts/packages.txt lists it)";
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(python_docx_paragraphs(out() / "t.docx"),
            (std::vector<std::string>{"Heading2|Transcript", "|", "|"}));
}

// Four runs, each with its own event count. A refused export sends at most the first of its two
// events, and the listing at the end shows that no run left a file.
TEST_F(MeetingExportProgram, RefusalsWriteNothingAndSendOneEvent) {
  const json chosen = sections(true, true, true);
  const fs::path kept = out() / "kept.txt";
  // An existing file at the destination of two malformed requests: their refusal must come before
  // the file is opened for writing or replaced.
  write_file(kept, "an earlier export");
  auto r =
      run(export_line(1, "d1", "text", chosen, out() / "d1.txt") +
          request_line(2, "suggested_export_filename", {{"sessionId", "d1"}, {"format", "text"}}));
  // d1 has an index.md like m1, so it is the kind of the session that is refused and not a missing
  // document.
  EXPECT_EQ(r.answer(1)["err"], "Export is not available for dictation sessions");
  EXPECT_EQ(r.answer(2)["err"], "Export is not available for dictation sessions");
  // One event for both requests: the export sent its first before the refusal, the request for a
  // file name sent none.
  EXPECT_EQ(export_events(), 1u);

  r = run(export_line(1, "m3", "text", chosen, out() / "m3.txt"));
  EXPECT_EQ(r.answer(1)["err"],
            "Meeting has no document yet \u2014 recording may still be in progress");
  EXPECT_EQ(export_events(), 1u);

  // The session is fine and only the write fails, so the second event, which follows a successful
  // write, is missing.
  const fs::path missing = out() / "no-such-folder" / "m1.txt";
  r = run(export_line(1, "m1", "text", chosen, missing));
  EXPECT_EQ(r.answer(1)["err"],
            "Failed to write '" + missing.string() + "': No such file or directory");
  EXPECT_EQ(export_events(), 1u);
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  // The first request has valid arguments and fails at the session lookup. The other three fail
  // while their arguments are read, before the command itself runs.
  r = run(
      export_line(1, "s9", "text", chosen, out() / "s9.txt") +
      export_line(2, "m1", "pdf", chosen, out() / "m1.pdf") +
      request_line(3, "export_meeting_document",
                   {{"sessionId", "m1"},
                    {"options", json::array({"text", {{"include_summary", true}}})},
                    {"destPath", kept.string()}}) +
      request_line(
          4, "export_meeting_document",
          {{"sessionId", "m1"}, {"options", {{"sections", chosen}}}, {"destPath", kept.string()}}));
  EXPECT_EQ(r.answer(1)["err"], "Session 's9' not found");
  EXPECT_EQ(r.answer(2)["err"],
            "invalid args `options` for command `export_meeting_document`: unknown variant "
            "`pdf`, expected one of `markdown`, `text`, `docx`");
  // Options may also come as an array in the order format, sections. The array is accepted here,
  // and the error names the first absent flag: include_summary is given, include_transcript is
  // not.
  EXPECT_EQ(r.answer(3)["err"],
            "invalid args `options` for command `export_meeting_document`: missing field "
            "`include_transcript`");
  EXPECT_EQ(r.answer(4)["err"],
            "invalid args `options` for command `export_meeting_document`: missing field "
            "`format`");
  EXPECT_EQ(export_events(), 1u);  // only the unknown session got as far as the command
  EXPECT_EQ(read_file(kept), "an earlier export");
  // Listing the whole folder also catches a leftover temporary file, which checks on the single
  // destinations would miss.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(out())) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"kept.txt"});
}

// A suggested name is the date, the title in lower case with dashes, and the extension of the
// format: "Budget review" as docx gives 2025-03-03-budget-review.docx.
TEST_F(MeetingExportProgram, SuggestedFileNames) {
  auto r =
      run(request_line(1, "suggested_export_filename", {{"sessionId", "m1"}, {"format", "docx"}}) +
          request_line(2, "suggested_export_filename", {{"sessionId", "m2"}, {"format", "text"}}) +
          request_line(3, "suggested_export_filename",
                       {{"sessionId", "m1"}, {"format", {{"markdown", nullptr}}}}) +
          request_line(4, "suggested_export_filename", {{"sessionId", "m3"}, {"format", "text"}}) +
          request_line(5, "suggested_export_filename", {{"sessionId", "m1"}, {"format", 7}}));
  EXPECT_EQ(r.answer(1)["ok"], "2025-03-03-budget-review.docx");
  // m2 has "Budget review" in its frontmatter but no title in its row, and the name falls back to
  // "meeting": the title comes from the database.
  EXPECT_EQ(r.answer(2)["ok"], "2025-03-03-meeting.txt");
  EXPECT_EQ(r.answer(3)["ok"], "2025-03-03-budget-review.md");
  EXPECT_EQ(r.answer(4)["err"],
            "Meeting has no document yet \u2014 recording may still be in progress");
  EXPECT_EQ(r.answer(5)["err"],
            "invalid args `format` for command `suggested_export_filename`: invalid type: "
            "integer `7`, expected string or map");
}

}  // namespace
}  // namespace vellumio::commands::meeting_export
