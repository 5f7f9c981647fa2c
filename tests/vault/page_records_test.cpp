// The records that note pages, folder indexes and routine-generated documents carry in their
// frontmatter.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "util/json.h"
#include "util/wire_json.h"
#include "vault/folders/folder_index.h"
#include "vault/notes/generated_doc.h"
#include "vault/notes/note_frontmatter.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Takes the YAML without its "---" lines, so line numbers in the messages count from the first
// line of the block. Syntax errors and errors in the record come out through the same Result.
Result<NoteFrontmatter> read_note(std::string_view block) {
  yaml::Node node = VL_TRY(yaml::load(block));
  return read_note_frontmatter(node);
}

// Returns the error text in place of the YAML, so a failed write shows up in the comparison at the
// caller.
std::string write_note(const NoteFrontmatter& fm) {
  auto text = yaml::emit(note_frontmatter_to_node(fm));
  return text ? *text : text.error().full_message();
}

// Accepts a Result of any type. A success gives a text that equals none of the expected messages,
// so a read that wrongly succeeds fails the comparison.
std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_message();
}

// ---- Note pages ----------------------------------------------------------------------------

TEST(NoteFrontmatter, NewNoteAndChromeChange) {
  auto fm = read_note("display_name: Plans\nkind: page\n");
  ASSERT_TRUE(fm) << fm.error().full_message();
  EXPECT_EQ(fm->display_name, "Plans");
  EXPECT_FALSE(fm->icon || fm->cover || fm->cover_position);
  // "kind" is not a field of this record, so it lands among the extra keys, which are kept as they
  // were read and written back.
  ASSERT_EQ(fm->extra.size(), 1u);
  EXPECT_EQ(fm->extra[0].first, "kind");
  EXPECT_EQ(*fm->find_extra("kind"), yaml::Node::string("page"));

  fm->icon = IconValue::Emoji{"📝"};
  // The icon was set last but comes before "kind": the record's own fields have a fixed place
  // ahead of the extra keys.
  EXPECT_EQ(write_note(*fm), "display_name: Plans\nicon:\n  kind: emoji\n  value: 📝\nkind: page\n");
}

TEST(NoteFrontmatter, KeptKeysSurviveRewritesInReadOrder) {
  // Mixes what a rewrite must keep with what it may lose: keys the record does not know, nested
  // values in both YAML styles, quoted digits, a comment, and "tags" given twice.
  const std::string block =
      "zeta: 1\n"
      "# a comment\n"
      "kind: page\n"
      "Icon: big\n"
      "display_name: Plans\n"
      "tags: [a]\n"
      "links:\n"
      "  - {title: One, refs: [1, 2]}\n"
      "  - title: Two\n"
      "    when: 2024-01-01\n"
      "alpha: '007'\n"
      "tags: [b, c]\n";
  auto fm = read_note(block);
  ASSERT_TRUE(fm) << fm.error().full_message();
  EXPECT_FALSE(fm->icon);  // "Icon" is not the icon
  fm->cover = CoverValue::Gallery{"aurora"};
  fm->cover_position = 1;

  // "tags" keeps the place of its first appearance and the value of its second. The comment is
  // gone, flow lists and maps become block ones, "007" stays quoted so that it remains text, and
  // the whole number 1 is written as 1.0.
  const std::string expected =
      "display_name: Plans\n"
      "cover:\n"
      "  kind: gallery\n"
      "  id: aurora\n"
      "cover_position: 1.0\n"
      "zeta: 1\n"
      "kind: page\n"
      "Icon: big\n"
      "tags:\n"
      "- b\n"
      "- c\n"
      "links:\n"
      "- title: One\n"
      "  refs:\n"
      "  - 1\n"
      "  - 2\n"
      "- title: Two\n"
      "  when: 2024-01-01\n"
      "alpha: '007'\n";
  std::string written = write_note(*fm);
  EXPECT_EQ(written, expected);

  // Reading what was written and writing again changes nothing: no churn between rewrites.
  auto again = read_note(written);
  ASSERT_TRUE(again) << again.error().full_message();
  // The first pass settled the layout, so from here on both the record and its text have to stay
  // the same.
  EXPECT_EQ(*again, *fm);
  EXPECT_EQ(write_note(*again), expected);
}

TEST(NoteFrontmatter, ReadRules) {
  // An empty block is a valid record with nothing set, not an error.
  auto empty = read_note("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, NoteFrontmatter{});

  struct Case {
    std::string block;
    std::optional<std::string> display_name;
  } texts[] = {
      {"display_name: 2024", "2024"},     {"display_name: true", "true"},
      {"display_name: \"null\"", "null"}, {"display_name: ~", std::nullopt},
      {"display_name:", std::nullopt},
  };
  // A number or a boolean is taken as the text it was written with. A quoted "null" is text too,
  // whereas "~" and a missing value both leave the field unset.
  for (const auto& c : texts) {
    auto fm = read_note(c.block);
    ASSERT_TRUE(fm) << c.block << ": " << fm.error().full_message();
    EXPECT_EQ(fm->display_name, c.display_name) << c.block;
  }

  // Messages give the place where the offending key or value starts: "display_name: " is 14
  // characters, so its value is at column 15. Errors in a value are prefixed with the field's
  // name, while a repeated key is named in the message itself.
  struct Refused {
    std::string block;
    std::string message;
  } refused[] = {
      {"icon: {kind: emoji, value: a}\nicon: {kind: emoji, value: b}",
       "duplicate field `icon` at line 2 column 1"},
      {"display_name: a\ndisplay_name: b", "duplicate field `display_name` at line 2 column 1"},
      {"- display_name: a",
       "invalid type: sequence, expected struct NoteFrontmatter at line 1 "
       "column 1"},
      {"just text",
       "invalid type: string \"just text\", expected struct NoteFrontmatter at line "
       "1 column 1"},
      {"display_name: [a]",
       "display_name: invalid type: sequence, expected a string at line 1 "
       "column 15"},
      {"? [a]\n: 1", "invalid type: sequence, expected field identifier at line 1 column 3"},
      {"icon: 🙂",
       "icon: invalid type: string \"🙂\", expected internally tagged enum IconValue "
       "at line 1 column 7"},
  };
  for (const auto& r : refused) EXPECT_EQ(error_of(read_note(r.block)), r.message) << r.block;

  // A kept value that repeats a key inside fails the whole read.
  auto nested = read_note("meta: {a: 1, a: 2}");
  // This is stricter than at the top level, where a repeated extra key such as "tags" above is
  // accepted and its last value wins.
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().full_message().find("meta"), std::string::npos)
      << nested.error().full_message();
}

TEST(NoteFrontmatter, NoteBody) {
  struct Case {
    std::string text;
    std::string body;
  } cases[] = {
      {"---\ndisplay_name: A\n---\n\n# A\nText\n", "# A\nText\n"},
      {"---\r\nkind: page\r\n---\r\nBody\r\n", "Body\n"},
      {"# No frontmatter\r\nText", "# No frontmatter\r\nText"},
      {"---\ndisplay_name: A\n# never closed\n", "---\ndisplay_name: A\n# never closed\n"},
      {"---\ndisplay_name: [A\n---\nBody", "---\ndisplay_name: [A\n---\nBody"},
      {"---\na: 1\na: 2\n---\nBody", "---\na: 1\na: 2\n---\nBody"},
      {"", ""},
  };
  // With a readable block, the body starts after it and after one blank line, and its line ends
  // become "\n". If the block is absent, never closed, malformed or repeats a key, the whole text
  // is returned unchanged, including its "\r\n".
  for (const auto& c : cases) EXPECT_EQ(note_body(c.text), c.body) << c.text;
}

// ---- Folder indexes ------------------------------------------------------------------------

TEST(FolderIndex, Reading) {
  auto plain = parse_folder_index("---\nkind: page\n---\n\n# Projects\n");
  ASSERT_TRUE(plain) << plain.error().full_message();
  // A default FolderIndex already has the kind "page", so a block with nothing else equals it.
  EXPECT_EQ(plain->frontmatter, FolderIndex{});
  EXPECT_EQ(plain->body, "# Projects\n");

  auto empty_kind = parse_folder_index("---\nkind:\n---\n");
  ASSERT_TRUE(empty_kind);
  // A "kind" without a value counts as present and empty. Leaving the key out is refused further
  // down.
  EXPECT_EQ(empty_kind->frontmatter.kind, "");

  auto full = parse_folder_index(
      "---\ncolor: red\ncover_position: 1\nkind: folder\nicon: 📁\nposition: -3\n"
      "description: Work\ndisplay_name: Projects\ncover: {kind: url, href: 'https://x/c.png'}\n"
      "---\n");
  ASSERT_TRUE(full) << full.error().full_message();
  // The keys may come in any order. "color" is dropped because the record has no place for it, a
  // bare-text icon is read as an emoji, and the whole number 1 becomes 1.0.
  EXPECT_EQ(full->frontmatter, (FolderIndex{.kind = "folder",
                                            .display_name = "Projects",
                                            .icon = IconValue::Emoji{"📁"},
                                            .position = -3,
                                            .description = "Work",
                                            .cover = CoverValue::Url{"https://x/c.png"},
                                            .cover_position = 1.0}));

  struct Refused {
    std::string text;
    std::string message;
  } refused[] = {
      {"---\n\n---\n", "parsing YAML frontmatter: missing field `kind`"},
      {"---\ndisplay_name: X\n---\n",
       "parsing YAML frontmatter: missing field `kind` at line 1 column 1"},
      {"---\nkind: page\nkind: page\n---\n",
       "parsing YAML frontmatter: duplicate field `kind` at line 2 column 1"},
      {"---\n- kind: page\n---\n",
       "parsing YAML frontmatter: invalid type: sequence, expected struct FolderIndex at line 1 "
       "column 1"},
      {"---\nkind: page\nicon: {kind: folder}\n---\n",
       "parsing YAML frontmatter: icon.kind: unknown variant `folder`, expected one of `emoji`, "
       "`lucide`, `image` at line 2 column 14"},
      {"---\nkind: page\nposition: '3'\n---\n",
       "parsing YAML frontmatter: position: invalid type: string \"3\", expected i64 at line 2 "
       "column 11"},
      {"---\nkind: page\nposition: 1.5\n---\n",
       "parsing YAML frontmatter: position: invalid type: floating point `1.5`, expected i64 at "
       "line 2 column 11"},
      {"kind: page\n", std::string(kMissingLeadingDelimiter)},
  };
  for (const auto& r : refused)
    EXPECT_EQ(error_of(parse_folder_index(r.text)), r.message) << r.text;
}

TEST(FolderIndex, WrittenForm) {
  auto render = [](const FolderIndex& index, std::string_view body) {
    auto text = render_frontmatter(folder_index_to_node(index), body);
    return text ? *text : text.error().full_message();
  };
  // Fields that are not set are left out, while "kind" is written even when the caller did not
  // give it. With an empty body the text ends at the closing delimiter, without a blank line.
  EXPECT_EQ(render(FolderIndex{.position = -3}, ""), "---\nkind: page\nposition: -3\n---\n");
  // The name "2024" is quoted so that it stays text in YAML, a description of two lines becomes a
  // literal block, and a position that is not a number is written as ".nan".
  EXPECT_EQ(render(FolderIndex{.kind = "page",
                               .display_name = "2024",
                               .icon = IconValue::Lucide{"folder", IconTint::Green},
                               .position = 4,
                               .description = "Line one\nLine two",
                               .cover = CoverValue::Image{".assets/covers/c.jpg"},
                               .cover_position = std::nan("")},
                   "# Body\n"),
            "---\nkind: page\ndisplay_name: '2024'\nicon:\n  kind: lucide\n  name: folder\n"
            "  tint: green\nposition: 4\ndescription: |-\n  Line one\n  Line two\ncover:\n"
            "  kind: image\n  path: .assets/covers/c.jpg\ncover_position: .nan\n---\n\n# Body\n");
  EXPECT_EQ(render(FolderIndex{.cover_position = 0.5}, ""),
            "---\nkind: page\ncover_position: 0.5\n---\n");

  // A bare-text icon comes back as the tagged mapping; keys the record does not name are gone.
  auto read = parse_folder_index("---\nkind: page\ncolor: red\nicon: 📁\n---\nText");
  ASSERT_TRUE(read) << read.error().full_message();
  // The body had no line end and gets none. The blank line before it is added by the writer.
  EXPECT_EQ(render(read->frontmatter, read->body),
            "---\nkind: page\nicon:\n  kind: emoji\n  value: 📁\n---\n\nText");
}

TEST(FolderMeta, Reading) {
  auto position = parse_folder_meta("position: 2\n");
  // This format has no "---" lines and no required "kind", so the whole text is the record and
  // even an empty text is valid.
  ASSERT_TRUE(position) << position.error().full_message();
  EXPECT_EQ(*position, FolderMeta{.position = 2});
  auto empty = parse_folder_meta("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, FolderMeta{});
  auto all =
      parse_folder_meta("description: d\nicon: 📁\nextra: 1\ndisplay_name: 2024\nposition: 0");
  ASSERT_TRUE(all) << all.error().full_message();
  // The icon is plain text in this record and not a tagged value, so the mapping that a folder
  // index accepts is refused below. A position of 0 counts as set.
  EXPECT_EQ(*all,
            (FolderMeta{.icon = "📁", .position = 0, .display_name = "2024", .description = "d"}));

  EXPECT_EQ(error_of(parse_folder_meta("icon: {kind: emoji, value: x}")),
            "icon: invalid type: map, expected a string at line 1 column 7");
  EXPECT_EQ(error_of(parse_folder_meta("- position: 1")),
            "invalid type: sequence, expected struct FolderMeta at line 1 column 1");
}

TEST(FolderIndex, WriteKeepsTheBody) {
  TempDir dir;
  const fs::path index = dir / "index.md";

  // No index yet: an empty body.
  ASSERT_TRUE(write_folder_index(dir.path(), FolderIndex{.display_name = "Projects"}));
  // The directory held no index, so the write made one, with the default kind and the given name.
  EXPECT_EQ(read_file(index), "---\nkind: page\ndisplay_name: Projects\n---\n");

  // An existing page keeps its text; its old block is replaced as a whole.
  write_file(index,
             "\xEF\xBB\xBF---\r\nkind: page\r\ncolor: red\r\n---\r\n\r\n# Notes\r\nKeep me\r\n");
  // The old file has a byte order mark, "\r\n" line ends and a "color" key. The rewrite keeps only
  // the text below the block, so all three are gone afterwards, and the line ends of the kept text
  // change to "\n".
  ASSERT_TRUE(write_folder_index(dir.path(), FolderIndex{.position = 1}));
  EXPECT_EQ(read_file(index), "---\nkind: page\nposition: 1\n---\n\n# Notes\nKeep me\n");
  auto body = read_folder_index_body(index);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "# Notes\nKeep me\n");
}

// The body can be kept only if the old file can be split into block and body. When that fails the
// write has to stop before touching the file, or the text in it would be lost.
TEST(FolderIndex, WriteRefusesWhatItCannotKeep) {
  TempDir dir;
  const fs::path index = dir / "index.md";
  const std::string p = index.string();
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"# Just a page\nwith no frontmatter\n",
       "parsing frontmatter at " + p + ": missing leading --- frontmatter delimiter"},
      {"---\nkind: page\n# never closed\n",
       "parsing frontmatter at " + p + ": missing closing --- frontmatter delimiter"},
      {"---\nkind: [page\n---\nBody\n",
       "parsing frontmatter at " + p + ": parsing YAML frontmatter: "},
      {"---\nkind: page\nkind: page\n---\nBody\n",
       "parsing frontmatter at " + p + ": parsing YAML frontmatter: duplicate entry"},
      {"---\nkind: page\n---\nLatin-1 caf\xE9\n",
       "reading " + p + ": stream did not contain valid UTF-8"},
  };
  // The start of the message is compared because the YAML parser adds its own details after it.
  // Reading the body alone must give the very same error as the write.
  for (const auto& c : cases) {
    write_file(index, c.text);
    auto written = write_folder_index(dir.path(), FolderIndex{.display_name = "X"});
    ASSERT_FALSE(written) << c.text;
    EXPECT_TRUE(written.error().full_message().starts_with(c.message))
        << c.text << "\n  got: " << written.error().full_message();
    EXPECT_EQ(read_file(index), c.text);
    EXPECT_EQ(error_of(read_folder_index_body(index)), written.error().full_message());
  }

  // An index that cannot be read at all (a folder where the file should be) stays as it is.
  fs::remove(index);
  // The path still held a file from the last case, and a directory cannot be created until that is
  // removed.
  fs::create_directory(index);
  write_file(index / "inner.txt", "x");
  auto written = write_folder_index(dir.path(), FolderIndex{});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().full_message().starts_with("reading " + p + ": "))
      << written.error().full_message();
  EXPECT_TRUE(fs::is_directory(index));
  // The inner file shows that the directory was neither emptied nor replaced by a new one.
  EXPECT_EQ(read_file(index / "inner.txt"), "x");

  // Reading the body of a missing file is an error, although write_folder_index takes a missing
  // index as an empty body.
  EXPECT_TRUE(error_of(read_folder_index_body(dir / "absent.md"))
                  .starts_with("reading " + (dir / "absent.md").string() + ": "));
}

// ---- Generated documents -------------------------------------------------------------------

TEST(GeneratedDoc, ParseMeetingDoc) {
  const std::string full =
      "---\nkind: meeting_doc\ndisplay_name: Weekly brief\nroutine: r1\nrun: x7\n"
      "updated_at: 2025-01-01T00:00:00Z\n---\n\nHello\n";
  // The result is a plain MeetingDoc and not a Result, so text that cannot be parsed must still
  // yield a document. The white space around the body is trimmed.
  MeetingDoc doc = parse_meeting_doc("r1.md", full);
  EXPECT_EQ(doc, (MeetingDoc{.file = "r1.md",
                             .title = "Weekly brief",
                             .routine_id = "r1",
                             .run_id = "x7",
                             .updated_at = "2025-01-01T00:00:00Z",
                             .body = "Hello"}));

  // A missing or blank display_name gives the file name as title, less one final ".md": "a.md.md"
  // becomes "a.md", and "summary.MD" stays whole because the case must match. A name that is not
  // blank keeps its outer spaces, as " Brief " does. If the block is unreadable, the whole trimmed
  // text is the body and no ids are set. Wide and no-break spaces count as white space.
  struct Case {
    std::string file;
    std::string text;
    MeetingDoc expect;
  } cases[] = {
      {"r1.md",
       "---\ndisplay_name: '   '\nroutine: r1\n---\nHi",
       {.file = "r1.md", .title = "r1", .routine_id = "r1", .body = "Hi"}},
      {"r1.md", "---\ndisplay_name:\n---\nHi", {.file = "r1.md", .title = "r1", .body = "Hi"}},
      {"r1.md",
       "---\ndisplay_name: \"\u3000\t\"\n---\nHi",
       {.file = "r1.md", .title = "r1", .body = "Hi"}},
      {"notes.md",
       "\u00A0 Plain text\r\nno frontmatter \n\n",
       {.file = "notes.md", .title = "notes", .body = "Plain text\r\nno frontmatter"}},
      {"r2.md",
       "---\nrun: a\nrun: b\n---\nBody\n",
       {.file = "r2.md", .title = "r2", .body = "---\nrun: a\nrun: b\n---\nBody"}},
      {"summary.MD",
       "---\nkind: meeting_doc\n---\n\n  Text  \n",
       {.file = "summary.MD", .title = "summary.MD", .body = "Text"}},
      {"a.md.md",
       "---\n- a list\n---\nx",
       {.file = "a.md.md", .title = "a.md", .body = "---\n- a list\n---\nx"}},
      {"r3.md",
       "---\ndisplay_name: ' Brief '\n---\n",
       {.file = "r3.md", .title = " Brief ", .body = ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meeting_doc(c.file, c.text), c.expect) << c.text;
}

TEST(GeneratedDoc, FrontmatterRecord) {
  // Every field of this record may be absent, so a blank block reads as an empty record, where a
  // folder index would miss its "kind".
  auto empty = parse_frontmatter("---\n\n---\n", read_doc_frontmatter);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->frontmatter, DocFrontmatter{});
  EXPECT_EQ(error_of(parse_frontmatter("---\n- a\n---\n", read_doc_frontmatter)),
            "parsing YAML frontmatter: invalid type: sequence, expected struct DocFrontmatter at "
            "line 1 column 1");
  EXPECT_EQ(error_of(parse_frontmatter("---\nrun: a\nrun: b\n---\n", read_doc_frontmatter)),
            "parsing YAML frontmatter: duplicate field `run` at line 2 column 1");

  TempDir dir;
  const fs::path path = dir / "r1.md";
  // The run id is all digits to test the quoting: it is written as '123' so that YAML keeps it as
  // text, and reading the file back gives an equal record.
  DocFrontmatter fm{.kind = std::string(kMeetingDocKind),
                    .display_name = "Weekly brief",
                    .routine = "r1",
                    .run = "123",
                    .updated_at = "2025-01-01T00:00:00Z"};
  ASSERT_TRUE(write_generated_doc(path, fm, "Hello\n"));
  EXPECT_EQ(read_file(path),
            "---\nkind: meeting_doc\ndisplay_name: Weekly brief\nroutine: r1\nrun: '123'\n"
            "updated_at: 2025-01-01T00:00:00Z\n---\n\nHello\n");
  auto back = parse_frontmatter(read_file(path), read_doc_frontmatter);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frontmatter, fm);

  // Here even "kind" is left out when unset, unlike in a folder index, and an empty body adds no
  // blank line.
  EXPECT_EQ(*render_generated_doc(DocFrontmatter{.run = "x"}, ""), "---\nrun: x\n---\n");
}

TEST(GeneratedDoc, JsonForm) {
  // Unset fields are written as null, so every key is present in a fixed order. A search row
  // differs in this, as it leaves out an excerpt it does not have.
  nlohmann::ordered_json j = MeetingDoc{.file = "r1.md", .title = "T", .run_id = "x", .body = "B"};
  EXPECT_EQ(json::dump(j),
            R"({"file":"r1.md","title":"T","routine_id":null,"run_id":"x","updated_at":null,)"
            R"("body":"B"})");
}

}  // namespace
}  // namespace vellumio::vault
