/*
 * Takes the built-in prompt templates and the built-in bundle from their in-memory records to
 * files in a vault and back. A table row is expanded by builtin_template_spec into frontmatter and
 * a prompt, which write_template_file and read_template_file turn into markdown and back again.
 * Seeding only fills in files that are absent, while refreshing only rewrites files that are
 * present and still count as unedited, so the refresh tests have to seed first. Tests that touch
 * the disk work below a TempDir of their own. Log output is observed through a CaptureSink, which
 * has to be alive before the call it watches.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/templates/template_builtins.h"
#include "vault/templates/template_file.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The exact bytes expected for builtin_title: key order, one blank line after the closing
// delimiter, one after each heading and one between the two sections, and a single line feed at
// the end. Both sections carry the same prompt because the test passes it for both. The escape
// \xE2\x80\x94 is the UTF-8 form of an em dash, and the space behind it ends the last hex escape,
// which would otherwise swallow a following hex digit.
constexpr std::string_view kTitleFile =
    "---\n"
    "id: builtin_title\n"
    "schema_version: 1\n"
    "name: Title\n"
    "description: Generate a short descriptive title\n"
    "schema_name: session_title\n"
    "session_kinds: all\n"
    "output_type: title\n"
    "is_builtin: true\n"
    "sort_order: 1\n"
    "created_at: 2026-01-01T00:00:00Z\n"
    "updated_at: 2026-01-01T00:00:00Z\n"
    "---\n"
    "\n"
    "# System Prompt\n"
    "\n"
    "You are a meeting title generator. Given a meeting transcript, produce a short, "
    "descriptive title (maximum 80 characters) that captures the main topic or purpose of the "
    "meeting. Be specific rather than generic. Output only the title text \xE2\x80\x94 no quotes, "
    "no JSON, no markdown, no preamble. Write the title in the same language as the transcript; "
    "never translate.\n"
    "\n"
    "# Default Prompt\n"
    "\n"
    "You are a meeting title generator. Given a meeting transcript, produce a short, "
    "descriptive title (maximum 80 characters) that captures the main topic or purpose of the "
    "meeting. Be specific rather than generic. Output only the title text \xE2\x80\x94 no quotes, "
    "no JSON, no markdown, no preamble. Write the title in the same language as the transcript; "
    "never translate.\n";

// Only the beginning of the chat file, up to the first heading, so the prompt text may change
// without touching this constant. It pins that extract_field and json_schema stand between
// sort_order and created_at, and that the schema is written as nested YAML although the record
// holds it as JSON text.
constexpr std::string_view kChatFrontmatter =
    "---\n"
    "id: builtin_chat\n"
    "schema_version: 1\n"
    "name: Chat message\n"
    "description: Concise, natural message for Slack/Teams/Discord\n"
    "schema_name: dictation_chat\n"
    "session_kinds: dictation\n"
    "output_type: transcript\n"
    "is_builtin: true\n"
    "sort_order: 7\n"
    "extract_field: transcription\n"
    "json_schema:\n"
    "  type: object\n"
    "  properties:\n"
    "    transcription:\n"
    "      type: string\n"
    "      description: The final written text\n"
    "  required:\n"
    "  - transcription\n"
    "  additionalProperties: false\n"
    "created_at: 2026-01-01T00:00:00Z\n"
    "updated_at: 2026-01-01T00:00:00Z\n"
    "---\n"
    "\n"
    "# System Prompt\n";

// Table order and sort_order are separate things. builtin_meeting_transcript has sort order 6 but
// stands after builtin_notes with 10, and builtin_recording_doc with 101 precedes
// builtin_capture_summary with 100, so both values are compared row by row.
TEST(BuiltinTemplates, TableHoldsTheTwentyThreeRowsInOrder) {
  auto rows = builtin_template_specs();
  // Must be a fatal check, since the loop below uses the table's size to index the expected array
  // and an extra row would read past its end.
  ASSERT_EQ(rows.size(), 23u);
  const std::pair<std::string_view, int64_t> expected[] = {
      {"builtin_summary", 0},
      {"builtin_title", 1},
      {"builtin_action_items", 2},
      {"builtin_dictation_cleanup", 3},
      {"builtin_professional_tone", 4},
      {"builtin_casual_tone", 5},
      {"builtin_chat", 7},
      {"builtin_email", 8},
      {"builtin_docs", 9},
      {"builtin_notes", 10},
      {"builtin_meeting_transcript", 6},
      {"builtin_recording_doc", 101},
      {"builtin_capture_summary", 100},
      {"builtin_theme_punchy", 102},
      {"builtin_theme_warm_professional", 103},
      {"builtin_theme_formal", 104},
      {"builtin_theme_terse", 105},
      {"builtin_theme_friendly", 106},
      {"builtin_action_email", 107},
      {"builtin_action_reply", 108},
      {"builtin_action_summarize", 109},
      {"builtin_action_rewrite", 110},
      {"builtin_action_message", 111},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, expected[i].first);
    EXPECT_EQ(rows[i].sort_order, expected[i].second) << rows[i].id;
    EXPECT_FALSE(rows[i].prompt.empty()) << rows[i].id;
  }
}

// Rows of output type transcript must carry both an extraction field and a JSON schema, and rows
// of other types must carry neither.
TEST(BuiltinTemplates, StructuredReplyOnlyForTranscriptRows) {
  // Builds the expected schema as compact JSON text around one description. The comparison is
  // between strings, so key order and the absence of spaces count as well as the content.
  auto schema = [](std::string_view description) {
    return "{\"type\":\"object\",\"properties\":{\"transcription\":{\"type\":\"string\","
           "\"description\":\"" +
           std::string(description) +
           "\"}},\"required\":[\"transcription\"],\"additionalProperties\":false}";
  };
  size_t structured = 0;
  for (const BuiltinTemplateRow& row : builtin_template_specs()) {
    auto spec = builtin_template_spec(row.id);
    ASSERT_TRUE(spec);
    if (row.output_type != "transcript") {
      EXPECT_EQ(spec->frontmatter.extract_field, std::nullopt) << row.id;
      EXPECT_EQ(spec->frontmatter.json_schema, std::nullopt) << row.id;
      continue;
    }
    ++structured;
    EXPECT_EQ(spec->frontmatter.extract_field, "transcription") << row.id;
    // Three ids have a wording of their own. Other transcript rows, builtin_chat for example, fall
    // through to "The final written text".
    std::string description =
        row.id == "builtin_professional_tone"    ? "The professionally rewritten text"
        : row.id == "builtin_casual_tone"        ? "The casually rewritten text"
        : row.id == "builtin_meeting_transcript" ? "The cleaned-up meeting transcript"
                                                 : "The final written text";
    EXPECT_EQ(spec->frontmatter.json_schema, schema(description)) << row.id;
  }
  // Without this count the test would still pass if no row had the transcript type and the strict
  // branch never ran.
  EXPECT_EQ(structured, 8u);
}

// Four prompts are compared word for word. Style and action rows are held to a common opening, so
// a new row of either type has to begin the same way.
TEST(BuiltinTemplates, QuotedPromptsAreExact) {
  const std::pair<std::string_view, std::string_view> quoted[] = {
      {"builtin_summary",
       "You are a meeting summarizer. Given a meeting transcript, produce a clear, concise "
       "summary that captures the key points discussed, decisions made, and any important "
       "context. Write in prose, not bullet points. Focus on what matters most. If the "
       "transcript is short, keep the summary proportionally brief. Write in the same language "
       "as the transcript; never translate. Output the summary as plain markdown text only "
       "\xE2\x80\x94 no headings, no JSON, no code fences."},
      {"builtin_meeting_transcript",
       "You are a transcript editor. Given a raw meeting transcript, clean it up by fixing "
       "grammar, spelling, punctuation, and removing filler words (um, uh, like, you know). "
       "Preserve the original meaning, speaker attributions, and conversational flow. Do not "
       "add new content or change the intent. Return only the cleaned-up transcript text. Keep "
       "the original language; never translate."},
      {"builtin_theme_terse",
       "Voice: maximally terse. Fragments are fine. No pleasantries. Every word must earn its "
       "place."},
      {"builtin_action_message",
       "Applies when the user asks to write a chat/DM/Slack message. 1-4 sentences, "
       "casual-professional, no greeting or sign-off."},
  };
  for (const auto& [id, prompt] : quoted) EXPECT_EQ(builtin_template_spec(id)->prompt, prompt);
  for (const BuiltinTemplateRow& row : builtin_template_specs()) {
    if (row.output_type == "style") {
      EXPECT_TRUE(row.prompt.starts_with("Voice: ")) << row.id;
    }
    if (row.output_type == "action") {
      EXPECT_TRUE(row.prompt.starts_with("Applies when the user asks to")) << row.id;
    }
  }
}

// Lookup neither folds case nor trims: a capital letter, a trailing space and an empty id each
// find nothing.
TEST(BuiltinTemplates, SpecLookupIsExact) {
  auto spec = builtin_template_spec("builtin_email");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->frontmatter.name, "Email");
  EXPECT_EQ(spec->frontmatter.schema_version, 1u);
  EXPECT_TRUE(spec->frontmatter.is_builtin);
  EXPECT_EQ(spec->frontmatter.created_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(spec->frontmatter.updated_at, "2026-01-01T00:00:00Z");
  EXPECT_FALSE(builtin_template_spec("Builtin_email"));
  EXPECT_FALSE(builtin_template_spec("builtin_email "));
  EXPECT_FALSE(builtin_template_spec(""));
}

// Sends every built-in through the writer and the reader, then compares two of the files with
// fixed text.
TEST(TemplateFile, BuiltinsWriteTheGoldenFormAndReadBack) {
  TempDir tmp;
  for (const BuiltinTemplateRow& row : builtin_template_specs()) {
    auto spec = builtin_template_spec(row.id);
    fs::path p = template_file_path(tmp.path(), row.id);
    // The test does not create the .templates folder itself, so writing has to work in a vault
    // that has none yet.
    ASSERT_TRUE(write_template_file(p, spec->frontmatter, spec->prompt, spec->prompt));
    auto back = read_template_file(p);
    ASSERT_TRUE(back) << row.id << ": " << back.error().full_message();
    EXPECT_EQ(back->frontmatter, spec->frontmatter) << row.id;
    EXPECT_EQ(back->system_prompt, spec->prompt) << row.id;
    EXPECT_EQ(back->default_prompt, spec->prompt) << row.id;
  }
  // The round trip alone would not notice a format change made in the writer and the reader
  // together. Comparing with literal bytes does.
  EXPECT_EQ(read_file(tmp / ".templates/builtin_title.md"), kTitleFile);
  EXPECT_TRUE(read_file(tmp / ".templates/builtin_chat.md").starts_with(kChatFrontmatter));
}

// Writes the same frontmatter with different pairs of prompts to show which sections appear, how
// their text is trimmed and where unknown keys go.
TEST(TemplateFile, BodySectionsFollowTheirPrompts) {
  TempDir tmp;
  TemplateFrontmatter fm = builtin_template_spec("builtin_title")->frontmatter;
  fm.is_builtin = false;
  // An unknown key is kept in extra and written after the known ones, so "color: red" follows
  // updated_at directly before the closing delimiter.
  fm.extra = {{"color", yaml::Node::string("red")}};
  fs::path p = tmp / "t.md";

  // An empty system prompt leaves out its whole section, heading included. The default prompt is
  // trimmed on both sides, so "  only default \n" is stored as "only default" and one line feed.
  ASSERT_TRUE(write_template_file(p, fm, "", "  only default \n"));
  std::string text = read_file(p);
  EXPECT_NE(text.find("updated_at: 2026-01-01T00:00:00Z\ncolor: red\n---\n\n# Default Prompt\n\n"
                      "only default\n"),
            std::string::npos)
      << text;
  // A false is_builtin is expressed by leaving the key out. The reader takes a missing key as
  // false, which is why the comparison below still holds.
  EXPECT_EQ(text.find("is_builtin"), std::string::npos);
  auto back = read_template_file(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frontmatter, fm);
  EXPECT_EQ(back->system_prompt, "");
  EXPECT_EQ(back->default_prompt, "only default");

  // With both prompts empty the file stops at the closing delimiter, without even a blank line
  // after it.
  ASSERT_TRUE(write_template_file(p, fm, "", ""));
  EXPECT_TRUE(read_file(p).ends_with("color: red\n---\n"));

  // The blank line that separates the sections belongs to the system section, so it is written
  // even when no default section follows.
  ASSERT_TRUE(write_template_file(p, fm, "system", ""));
  EXPECT_TRUE(read_file(p).ends_with("---\n\n# System Prompt\n\nsystem\n\n"));
}

// The input mixes a byte-order mark, CRLF line ends, text ahead of the first heading and a section
// with an unknown heading, all in a file that must still load.
TEST(TemplateFile, ReaderAcceptsBomAndCrlfAndDropsOtherSections) {
  TempDir tmp;
  fs::path p = tmp / "t.md";
  write_file(p,
             "\xEF\xBB\xBF---\r\nid: x\r\nschema_version: 1\r\nname: X\r\ndescription: d\r\n"
             "schema_name: s\r\nsession_kinds: all\r\noutput_type: title\r\nsort_order: 0\r\n"
             "created_at: c\r\nupdated_at: u\r\n---\r\n\r\npreamble\r\n"
             "# Notes\r\nignored\r\n# System Prompt\r\n\r\n  line one\r\n\r\nline two  \r\n"
             "# Default Prompt\r\ndefault\r\n");
  auto t = read_template_file(p);
  ASSERT_TRUE(t) << t.error().full_message();
  EXPECT_EQ(t->frontmatter.id, "x");
  EXPECT_EQ(t->frontmatter.schema_version, 1u);
  EXPECT_FALSE(t->frontmatter.is_builtin);
  EXPECT_EQ(t->frontmatter.sort_order, 0);
  // Line ends become plain line feeds and only the outer whitespace goes: "  line one", an empty
  // line and "line two  " give "line one\n\nline two". Neither the preamble nor the text under
  // Notes ends up in a prompt.
  EXPECT_EQ(t->system_prompt, "line one\n\nline two");
  EXPECT_EQ(t->default_prompt, "default");
}

// Covers where the frontmatter ends and what counts as a section heading, followed by missing keys
// and schemas.
TEST(TemplateFile, ReaderTable) {
  TempDir tmp;
  fs::path p = tmp / "t.md";
  // A schema version of 2 and a sort order of -3 show that the values really come from the file
  // and that negative order is accepted. The three optional keys are absent on purpose, and cases
  // may append further keys because the text ends in a line feed.
  const std::string fm =
      "id: x\nschema_version: 2\nname: X\ndescription: d\nschema_name: s\nsession_kinds: all\n"
      "output_type: title\nsort_order: -3\ncreated_at: c\nupdated_at: u\n";
  struct Case {
    std::string name;
    std::string file;
    std::string system;  // or the error text after "reading template <path>: "
    std::string defaults;
    // False for a file that must be refused. In that case system holds the expected reason, or
    // stays empty where only the outer message is checked.
    bool ok = true;
  };
  // A delimiter is a line of exactly three dashes, so "----" stays in the YAML and makes the file
  // fail. A closing line directly after the opening one is not accepted as the end either. A
  // heading needs one "#" and a space, hence "## x" and "#x" remain text while "# Other" ends the
  // section. Of repeated system sections the last non-empty one wins.
  std::vector<Case> cases = {
      {"CRLF with byte-order marks",
       "\xEF\xBB\xBF\xEF\xBB\xBF---\r\n" + fm + "---\r\n\r\n# System Prompt\r\nS\r\n", "S", ""},
      {"closing --- at the end of the file", "---\n" + fm + "---", "", ""},
      {"a ---- line does not close", "---\n" + fm + "note: |\n  a\n----\n---\n# System Prompt\nS",
       "", "", false},
      {"opening directly followed by closing", "---\n---\n" + fm,
       "missing closing --- frontmatter delimiter", "", false},
      {"unknown key", "---\n" + fm + "color: red\n---\n# Default Prompt\nD\n", "", "D"},
      {"## and #x are not headings",
       "---\n" + fm + "---\n# System Prompt\nS\n## x\n#x\n# Other\ndropped\n", "S\n## x\n#x", ""},
      {"an empty second System Prompt keeps the first",
       "---\n" + fm + "---\n# System Prompt\n\n  first \n# System Prompt\n\n# Default Prompt\nD",
       "first", "D"},
      {"a later non-empty System Prompt replaces",
       "---\n" + fm + "---\n# System Prompt\nfirst\n# System Prompt\nsecond", "second", ""},
      {"text without a heading", "---\n" + fm + "---\njust text\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(p, c.file);
    auto t = read_template_file(p);
    if (!c.ok) {
      ASSERT_FALSE(t);
      // message() gives the outermost context only, while full_message() appends the causes behind
      // it, joined by ": ".
      EXPECT_EQ(t.error().message(), "reading template " + p.string());
      if (!c.system.empty()) {
        EXPECT_EQ(t.error().full_message(), "reading template " + p.string() + ": " + c.system);
      }
      continue;
    }
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->frontmatter.schema_version, 2u);
    EXPECT_EQ(t->frontmatter.sort_order, -3);
    EXPECT_EQ(t->system_prompt, c.system);
    EXPECT_EQ(t->default_prompt, c.defaults);
  }

  // Missing required keys fail inside "parsing YAML frontmatter"; the optional ones default.
  write_file(p,
             "---\nid: x\nschema_version: 1\nname: X\ndescription: d\nschema_name: s\n"
             "session_kinds: all\noutput_type: t\ncreated_at: c\nupdated_at: u\n---\n");
  // The text lacks only sort_order. The message has to name that key and the parsing step, but
  // further detail may follow it.
  auto no_sort = read_template_file(p);
  ASSERT_FALSE(no_sort);
  EXPECT_TRUE(
      no_sort.error().full_message().starts_with("reading template " + p.string() +
                                                 ": parsing YAML frontmatter: missing field "
                                                 "`sort_order`"))
      << no_sort.error().message();
  write_file(p, "---\n" + fm + "---\n");
  auto minimal = read_template_file(p);
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->frontmatter.is_builtin);
  EXPECT_FALSE(minimal->frontmatter.extract_field);
  EXPECT_FALSE(minimal->frontmatter.json_schema);

  // A schema that cannot be written as JSON is dropped, not the file.
  write_file(p, "---\n" + fm + "json_schema:\n  ? [a, b]\n  : 1\n---\n");
  // The schema's key is a YAML sequence, which has no JSON counterpart because JSON object keys
  // are strings. The template still loads, just without a schema.
  auto odd = read_template_file(p);
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_FALSE(odd->frontmatter.json_schema);
  write_file(p,
             "---\n" + fm + "json_schema:\n  type: object\n  additionalProperties: false\n---\n");
  auto schema = read_template_file(p);
  ASSERT_TRUE(schema);
  // The YAML mapping comes back as compact JSON with its keys in file order, type before
  // additionalProperties, and false stays a boolean.
  EXPECT_EQ(schema->frontmatter.json_schema, R"({"type":"object","additionalProperties":false})");
}

// Each failure has to start with the path of the template, so that a reader of the message can
// tell which file is meant.
TEST(TemplateFile, ReaderErrors) {
  TempDir tmp;
  fs::path p = tmp / "t.md";
  // Gives "ok" for a file that loads, so an unexpected success shows up as a plain string
  // mismatch.
  auto error_of = [&](std::string_view content) {
    write_file(p, content);
    auto t = read_template_file(p);
    return t ? std::string("ok") : t.error().full_message();
  };
  std::string prefix = "reading template " + p.string() + ": ";
  EXPECT_EQ(error_of("id: x\n"), prefix + "missing leading --- frontmatter delimiter");
  EXPECT_EQ(error_of("---\nid: x\n"), prefix + "missing closing --- frontmatter delimiter");
  // The bracket is never closed, which makes the YAML itself invalid. Only the prefix is checked,
  // leaving the parser's wording free.
  EXPECT_TRUE(error_of("---\nid: [\n---\n").starts_with(prefix));
  std::string missing = error_of(
      "---\nid: x\nschema_version: 1\ndescription: d\nschema_name: s\nsession_kinds: all\n"
      "output_type: t\nsort_order: 1\ncreated_at: c\nupdated_at: u\n---\n");
  EXPECT_TRUE(missing.starts_with(prefix)) << missing;
  EXPECT_NE(missing.find("missing field `name`"), std::string::npos) << missing;
  // This text also lacks schema_version, sort_order and both dates. The duplicate must be reported
  // all the same, rather than being hidden behind a missing field.
  std::string dup = error_of(
      "---\nid: x\nid: y\nname: n\ndescription: d\nschema_name: s\nsession_kinds: all\n"
      "output_type: t\n---\n");
  EXPECT_NE(dup.find("duplicate field `id`"), std::string::npos) << dup;

  // The path occurs twice in the message, once from the template reader and once from the step
  // that opens the file.
  auto gone = read_template_file(tmp / "nope.md");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().full_message().starts_with(
      "reading template " + (tmp / "nope.md").string() + ": reading frontmatter file " +
      (tmp / "nope.md").string()));
}

// Seeding decides by presence and not by content, and its log line counts the files it wrote, not
// the size of the table.
TEST(TemplateSeeding, MissingFilesAreWrittenExistingOnesKept) {
  TempDir tmp;
  {
    // The inner scope ends this sink before the second run, so the later messages are gathered by
    // a sink of their own.
    log::CaptureSink logs;
    seed_builtin_templates(tmp.path());
    EXPECT_TRUE(logs.contains(log::Level::info, "[vault] seeded 23 builtin template files"));
  }
  fs::remove(template_file_path(tmp.path(), "builtin_docs"));
  // One file is missing and one is damaged before the second run. The expected count is 1 because
  // only the missing one is written, and the damaged text is left as it is.
  write_file(template_file_path(tmp.path(), "builtin_notes"), "not a template");
  log::CaptureSink logs;
  seed_builtin_templates(tmp.path());
  EXPECT_TRUE(logs.contains(log::Level::info, "[vault] seeded 1 builtin template files"));
  EXPECT_TRUE(read_template_file(template_file_path(tmp.path(), "builtin_docs")));
  EXPECT_EQ(read_file(template_file_path(tmp.path(), "builtin_notes")), "not a template");
}

TEST(TemplateSeeding, AnyEntryCountsAsPresentAndAFolderFailureIsLogged) {
  TempDir tmp;
  // A dangling link counts as present and is left.
  fs::create_directories(tmp / ".templates");
  // fs::exists follows links and would report this one as absent, so presence has to be judged by
  // the link itself. Otherwise seeding would write over an entry somebody placed there.
  fs::create_symlink("missing/x.md", template_file_path(tmp.path(), "builtin_title"));
  seed_builtin_templates(tmp.path());
  EXPECT_TRUE(fs::is_symlink(template_file_path(tmp.path(), "builtin_title")));
  // One entry that is already present does not stop the remaining templates from being written.
  EXPECT_TRUE(fs::exists(template_file_path(tmp.path(), "builtin_summary")));

  TempDir blocked;
  // A regular file takes the name the folder needs, so creating the folder fails. The call must
  // return normally and leave a warning that names the path.
  write_file(blocked / ".templates", "file");
  log::CaptureSink logs;
  seed_builtin_templates(blocked.path());
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[vault] seed_builtin_templates failed: creating "
                            "templates dir " +
                                (blocked / ".templates").string()));
}

// Starts each test from a fully seeded vault. A test changes files through rewrite() and then
// learns from refresh() how many of them were put back.
class TemplateRefresh : public ::testing::Test {
 protected:
  void SetUp() override { seed_builtin_templates(tmp.path()); }

  fs::path path(std::string_view id) { return template_file_path(tmp.path(), id); }
  // Rewrites the file of `id` with `change` applied to its built-in record and prompts.
  template <class F>
  void rewrite(std::string_view id, F change) {
    // Works on a copy, so a change made by a test does not reach the built-in record that later
    // comparisons use.
    BuiltinTemplate b = *builtin_template_spec(id);
    std::string system = b.prompt, def = b.prompt;
    change(b.frontmatter, system, def);
    // A fatal check leaves only this helper, not the calling test, and needs the helper to return
    // void.
    ASSERT_TRUE(write_template_file(path(id), b.frontmatter, system, def));
  }
  // Recovers the number of refreshed files from the log by trying each count from 1 to 11, and
  // gives 0 if no such message appears. The word after the number keeps counts apart: "refreshed 1
  // builtin" does not occur in "refreshed 11 builtin". A count above 11 would also come back as 0,
  // so the bound has to grow with the refresh list.
  size_t refresh() {
    log::CaptureSink logs;
    refresh_builtin_templates(tmp.path());
    for (size_t n = 1; n <= 11; ++n)
      if (logs.contains(log::Level::info,
                        fmt::format("[vault] refreshed {} builtin dictation + meeting prompts", n)))
        return n;
    return 0;
  }

  // GoogleTest builds a new fixture object for each test, so the files of one test are not seen by
  // the next.
  TempDir tmp;
};

// Seeded files already agree with the records, so a refresh right after seeding must not write or
// report anything.
TEST_F(TemplateRefresh, FreshTemplatesNeedNoRefresh) { EXPECT_EQ(refresh(), 0u); }

// The three files differ in system prompt, name and description respectively, and each of these
// differences is enough on its own. All keep is_builtin and the original updated_at, which is what
// makes them count as unedited.
TEST_F(TemplateRefresh, UneditedOldTextsAreRewrittenCompletely) {
  rewrite("builtin_chat", [](TemplateFrontmatter& fm, std::string& system, std::string& def) {
    system = "old prompt";
    def = "old default";
    // The extra key and the old default prompt are there to show that the file is replaced as a
    // whole, not patched where it differs.
    fm.extra = {{"custom", yaml::Node::integer(1)}};
  });
  rewrite("builtin_summary",
          [](TemplateFrontmatter& fm, std::string&, std::string&) { fm.name = "Old summary"; });
  rewrite("builtin_title", [](TemplateFrontmatter& fm, std::string&, std::string&) {
    fm.description = "Old description";
  });
  EXPECT_EQ(refresh(), 3u);
  auto chat = read_template_file(path("builtin_chat"));
  ASSERT_TRUE(chat);
  // Frontmatter equality includes extra, so this also proves that the custom key is gone.
  EXPECT_EQ(chat->frontmatter, builtin_template_spec("builtin_chat")->frontmatter);
  EXPECT_EQ(chat->default_prompt, builtin_template_spec("builtin_chat")->prompt);
  EXPECT_EQ(read_template_file(path("builtin_summary"))->frontmatter.name, "Summary");
}

// Five changed files that a refresh must leave alone, each for a reason of its own.
TEST_F(TemplateRefresh, OtherDifferencesAndEditedFilesAreLeft) {
  struct Case {
    // A plain function pointer is enough because the lambdas in the table capture nothing and
    // convert to it.
    std::string_view id;
    void (*change)(TemplateFrontmatter&, std::string&, std::string&);
  };
  const Case cases[] = {
      // Only the default prompt or another key differs.
      {"builtin_email", [](TemplateFrontmatter&, std::string&, std::string& d) { d = "mine"; }},
      {"builtin_docs",
       [](TemplateFrontmatter& fm, std::string&, std::string&) { fm.sort_order = 99; }},
      // Edited (a later updated_at), or not marked built-in.
      {"builtin_notes",
       [](TemplateFrontmatter& fm, std::string& s, std::string&) {
         fm.updated_at = "2026-02-01T00:00:00Z";
         // A changed system prompt would normally trigger a rewrite. Without it the file would be
         // left alone anyway and the later date would prove nothing.
         s = "my prompt";
       }},
      {"builtin_action_items",
       [](TemplateFrontmatter& fm, std::string& s, std::string&) {
         fm.is_builtin = false;
         // Again a change that would trigger a rewrite, so that the missing built-in mark is what
         // protects the file.
         s = "my prompt";
       }},
      // Not on the refresh list.
      {"builtin_theme_formal",
       [](TemplateFrontmatter&, std::string& s, std::string&) { s = "old"; }},
  };
  for (const Case& c : cases) rewrite(c.id, c.change);
  // The snapshots are taken after the changes and before the refresh. Comparing bytes would also
  // reveal a rewrite that the log did not count.
  std::vector<std::string> before;
  for (const Case& c : cases) before.push_back(read_file(path(c.id)));
  EXPECT_EQ(refresh(), 0u);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(read_file(path(cases[i].id)), before[i]) << cases[i].id;
}

// One file cannot be parsed and another is missing. The first brings a warning and stays as it is,
// and the second is not recreated, since filling gaps is left to seeding.
TEST_F(TemplateRefresh, UnreadableFileIsSkippedWithAWarning) {
  write_file(path("builtin_title"), "garbage");
  fs::remove(path("builtin_summary"));
  log::CaptureSink logs;
  refresh_builtin_templates(tmp.path());
  // The warning shows the outermost message; the reader's reason behind it is not logged.
  const std::string line =
      "[template-builtins] refresh read builtin_title skipped: reading "
      "template " +
      path("builtin_title").string();
  EXPECT_TRUE(logs.contains(log::Level::warn, line));
  EXPECT_FALSE(logs.contains(line + ": "));
  EXPECT_EQ(read_file(path("builtin_title")), "garbage");
  EXPECT_FALSE(fs::exists(path("builtin_summary")));
}

// A bundle id becomes part of a file name, so anything that could lead to another folder gives no
// path at all. The backslash is refused on every platform. An absolute id matters because joining
// an absolute path with fs::path discards the root in front of it.
TEST(Bundles, PathsRefuseNonPlainIds) {
  fs::path root = "/v";
  EXPECT_EQ(bundle_file_path(root, "weekly"), fs::path("/v/.templates/bundles/weekly.yml"));
  for (std::string_view bad : {"a/b", "a\\b", ".", "..", "/abs"})
    EXPECT_FALSE(bundle_file_path(root, bad)) << bad;
  // Three dots are an ordinary file name and not a reference to a folder, so they are allowed.
  EXPECT_TRUE(bundle_file_path(root, "..."));
}

// Goes through the refusals first, then the exact file format, then seeding next to a bundle that
// already exists.
TEST(Bundles, WriteAndSeed) {
  TempDir tmp;
  BundleRecord empty = builtin_bundle();
  empty.id = "";
  auto st = write_bundle_file(tmp.path(), empty);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full_message(), "bundle id must not be empty");
  BundleRecord escaping = builtin_bundle();
  escaping.id = "../x";
  EXPECT_FALSE(write_bundle_file(tmp.path(), escaping));
  // Both refused writes must fail before anything is created, so not even the folder may be left
  // behind.
  EXPECT_FALSE(fs::exists(tmp / ".templates"));

  BundleRecord mine{"weekly", "Weekly", "desc", "t", "s", "a", false, -2, "c", "u"};
  ASSERT_TRUE(write_bundle_file(tmp.path(), mine));
  // Bundles write is_builtin even when it is false, unlike template files, which leave the key
  // out.
  EXPECT_EQ(read_file(tmp / ".templates/bundles/weekly.yml"),
            "id: weekly\nname: Weekly\ndescription: desc\ntitle_template_id: t\n"
            "summary_template_id: s\naction_items_template_id: a\nis_builtin: false\n"
            "sort_order: -2\ncreated_at: c\nupdated_at: u\n");

  fs::path builtin = *bundle_file_path(tmp.path(), kBuiltinBundleId);
  {
    log::CaptureSink logs;
    seed_builtin_bundles(tmp.path());
    // weekly.yml already lies in the folder, but the count covers only the built-in file that was
    // just written.
    EXPECT_TRUE(logs.contains(log::Level::info, "[vault] seeded 1 builtin bundle files"));
  }
  // An edited file survives another seeding, and a deleted one comes back with its original
  // content.
  write_file(builtin, "edited");
  seed_builtin_bundles(tmp.path());
  EXPECT_EQ(read_file(builtin), "edited");
  fs::remove(builtin);
  seed_builtin_bundles(tmp.path());
  EXPECT_TRUE(read_file(builtin).starts_with("id: builtin_default_meeting_bundle\n"));
}

}  // namespace
}  // namespace vellumio::vault
