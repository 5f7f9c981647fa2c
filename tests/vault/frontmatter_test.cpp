/*
 * Pins down how a Markdown file is cut into a YAML block and a body, and how the two are put
 * together again. The tests climb in layers: splitting and joining plain text, then documents with
 * a generic YAML node, then a typed record through a reader and writer pair, and finally files on
 * disk. Each layer relies on the one before it, and the delimiter errors pass through unchanged.
 * Expected texts are compared exactly, because these files are also edited by hand and a stray
 * blank line would show.
 */
#include "vault/frontmatter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vellumio::vault {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// The opening marker is a mere prefix, so whatever follows the three dashes on that line becomes
// YAML: four dashes leave one. The closing marker is strict, a line of exactly three dashes ended
// by LF, CRLF or the end of the text, and the first such line wins. One blank line after it is a
// separator and is dropped; a second one belongs to the body. Leading byte order marks are skipped
// even when doubled.
TEST(FrontmatterSplit, Cases) {
  struct Case {
    std::string text;
    std::string yaml;
    std::string body;
  } cases[] = {
      {"---\ntitle: A\n---\nBody", "title: A", "Body"},
      {"\xEF\xBB\xBF---\ntitle: A\n---\nBody", "title: A", "Body"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF---\ntitle: A\n---\nBody", "title: A", "Body"},
      {"---\r\ntitle: A\r\n---\r\nBody", "title: A", "Body"},
      {"---\n\n---\nBody", "", "Body"},
      {"---\ntitle: A\n---", "title: A", ""},
      {"---\ntitle: A\n---\n", "title: A", ""},
      {"---\ntitle: A\n---\n\nBody", "title: A", "Body"},
      {"---\ntitle: A\n---\n\n\nBody", "title: A", "\nBody"},
      {"---\ntitle: A\n---\nBody\n---\nmore\n", "title: A", "Body\n---\nmore\n"},
      {"---\na: |\n  x\n---\n---\n", "a: |\n  x", "---\n"},
      {"--- \ntitle: A\n---\n", " \ntitle: A", ""},
      {"---title: A\n---\n", "title: A", ""},
      {"----\nx: 1\n---\n", "-\nx: 1", ""},
      {"---\ntitle: A\n----\nb: 1\n---\nBody", "title: A\n----\nb: 1", "Body"},
      {"---\na: 1\n---x\n--- \n---\n", "a: 1\n---x\n--- ", ""},
      {"---\ra\r\n---\n", "\ra", ""},
  };
  for (const auto& c : cases) {
    auto s = split_frontmatter(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().full_message();
    EXPECT_EQ(s->yaml, c.yaml) << c.text;
    EXPECT_EQ(s->body, c.body) << c.text;
  }
}

// The opening marker must come first, with not even a space or blank line ahead of it. The closing
// one needs a line break of its own in front, so two adjacent marker lines do not form an empty
// block; that takes a blank line between them, as in the table above. A lone CR does not end a
// line, and a trailing space or a fourth dash keeps a line from closing the block.
TEST(FrontmatterSplit, DelimiterErrors) {
  struct Case {
    std::string text;
    std::string_view error;
  } cases[] = {
      {"\n---\ntitle: A\n---\n", kMissingLeadingDelimiter},
      {" ---\ntitle: A\n---\n", kMissingLeadingDelimiter},
      {"", kMissingLeadingDelimiter},
      {"title: A\n", kMissingLeadingDelimiter},
      {"---", kMissingClosingDelimiter},
      {"---\rtitle: A\r---\r", kMissingClosingDelimiter},
      {"---\n---\nBody", kMissingClosingDelimiter},
      {"---\n---\n", kMissingClosingDelimiter},
      {"---\ntitle: A\n--- \nBody\n", kMissingClosingDelimiter},
      {"---\ntitle: A\n----\n", kMissingClosingDelimiter},
  };
  for (const auto& c : cases) {
    auto s = split_frontmatter(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().full_message(), c.error) << c.text;
  }
}

TEST(FrontmatterJoin, Cases) {
  // An empty body gets no separator line. Otherwise exactly one blank line stands between marker
  // and body, and a body that brings its own LF is not given a second.
  EXPECT_EQ(join_frontmatter("title: A\n", ""), "---\ntitle: A\n---\n");
  EXPECT_EQ(join_frontmatter("title: A\n", "# T"), "---\ntitle: A\n---\n\n# T");
  EXPECT_EQ(join_frontmatter("title: A\n", "\n# T"), "---\ntitle: A\n---\n\n# T");
  // Trailing blank lines and spaces of the YAML are trimmed, so repeated saves do not make the
  // block grow.
  EXPECT_EQ(join_frontmatter("title: A\n\n\n  \t\n", "## Notes"), "---\ntitle: A\n---\n\n## Notes");
  // Empty YAML still leaves a blank line between the markers; without it the split would find no
  // closing marker.
  EXPECT_EQ(join_frontmatter("", ""), "---\n\n---\n");

  // What the join writes, the split gives back; a body that began with LF loses it.
  for (std::string body : {"", "# T", "x\n---\ny", "\n\nz"}) {
    auto s = split_frontmatter(join_frontmatter("a: 1\n", body));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->yaml, "a: 1");
    // The last body has two leading line feeds. The join adds none, the split takes one as the
    // separator, and one remains.
    EXPECT_EQ(s->body, body.starts_with('\n') ? body.substr(1) : body);
  }
}

TEST(FrontmatterDoc, ChangesKeepKeysInPlace) {
  auto doc = parse_frontmatter("---\nzeta: 1\nkind: page\n---\n");
  ASSERT_TRUE(doc) << doc.error().full_message();
  // A new key goes to the end, while a key that exists keeps its place and gets the new value:
  // kind stays second and icon comes third.
  doc->set("icon", yaml::Node::string("x"));
  doc->set("kind", yaml::Node::string("folder"));
  EXPECT_EQ(*render_frontmatter(*doc), "---\nzeta: 1\nkind: folder\nicon: x\n---\n");

  auto with_body = parse_frontmatter("---\nb: [1, 2]\na: {c: d}\n---\n\n# Title\n");
  ASSERT_TRUE(with_body);
  EXPECT_EQ(with_body->body, "# Title\n");
  // The replacement may be of another type: a mapping becomes a number in the same place. The
  // inline list in b is written as a block list although nothing set it.
  with_body->set("a", yaml::Node::integer(3));
  EXPECT_EQ(*render_frontmatter(*with_body), "---\nb:\n- 1\n- 2\na: 3\n---\n\n# Title\n");
}

TEST(FrontmatterDoc, GenericValues) {
  // An empty block is valid and loads as null, not as an empty mapping. A lookup then finds
  // nothing, and the first set turns the null into a mapping.
  auto empty = parse_frontmatter("---\n\n---\nBody");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->frontmatter.is_null());
  EXPECT_EQ(empty->get("kind"), nullptr);
  EXPECT_TRUE(empty->set("kind", yaml::Node::string("page")));
  EXPECT_EQ(*render_frontmatter(*empty), "---\nkind: page\n---\n\nBody");

  // A list at the top is accepted here because the generic form asks for no structure. Looking up
  // a key yields a null pointer and not an error, so callers must check for it.
  auto list = parse_frontmatter("---\n- a\n- b\n---\n");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->frontmatter.is_sequence());
  EXPECT_EQ(list->get("kind"), nullptr);

  auto dup = parse_frontmatter("---\ntitle: a\ntitle: b\n---\n");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().full_message(),
            "parsing YAML frontmatter: duplicate entry with key \"title\" at line 2 column 1");

  auto bad = parse_frontmatter("---\na: [1\n---\n");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().full_message(), HasSubstr("parsing YAML frontmatter: "));
  EXPECT_THAT(bad.error().full_message(), HasSubstr("line "));

  auto two = parse_frontmatter("---\na: 1\n...\n---\nb: 2\n---\n");
  // The split ends at the first "---" line, so the block holds one document and a marker.
  ASSERT_TRUE(two);
  // This goes to the YAML loader directly, because the split would already have cut the text at
  // the marker line.
  auto multi = yaml::load("a: 1\n---\nb: 2\n");
  ASSERT_FALSE(multi);
  EXPECT_EQ(multi.error().full_message(), yaml::kMoreThanOneDocument);

  // The brackets are balanced, so the depth is the one thing wrong with this input. The limit
  // turns it into an ordinary error before the recursion can exhaust the stack.
  std::string deep = std::string(129, '[') + std::string(129, ']');
  auto too_deep = parse_frontmatter("---\na: " + deep + "\n---\n");
  ASSERT_FALSE(too_deep);
  EXPECT_THAT(too_deep.error().full_message(),
              HasSubstr("parsing YAML frontmatter: recursion limit exceeded"));
}

// A small record with one required and two optional fields, enough to exercise the typed reader
// and writer.
struct FolderIndexLike {
  std::string kind;
  std::optional<std::string> display_name;
  std::optional<double> cover_position;
};

Result<FolderIndexLike> read_folder_index_like(const yaml::Node& n) {
  FolderIndexLike f;
  // The name given here appears in type errors, which say what struct was expected.
  yaml::MapReader r("FolderIndex");
  r.required("kind", f.kind)
      .optional("display_name", f.display_name)
      .optional("cover_position", f.cover_position);
  // The calls above just register the fields with their targets; the values are filled in by this
  // read, so f must not be used before it succeeds.
  VL_TRY(r.read(n));
  return f;
}

yaml::Node to_yaml(const FolderIndexLike& f) {
  yaml::MapWriter w;
  w.text("kind", f.kind)
      .text("display_name", f.display_name)
      .floating("cover_position", f.cover_position);
  // An optional without a value leaves no key behind, not a null. Taking the node out uses up the
  // writer, hence the move.
  return std::move(w).take();
}

TEST(FrontmatterTyped, ReadsRecordsWithSharedErrors) {
  // A tilde is YAML's null and reads as an absent optional, and the integer 1 is accepted where a
  // floating value is expected.
  auto ok = parse_frontmatter("---\nkind: folder\ndisplay_name: ~\ncover_position: 1\n---\nB",
                              read_folder_index_like);
  ASSERT_TRUE(ok) << ok.error().full_message();
  EXPECT_EQ(ok->frontmatter.kind, "folder");
  EXPECT_FALSE(ok->frontmatter.display_name);
  EXPECT_EQ(ok->frontmatter.cover_position, 1.0);
  EXPECT_EQ(ok->body, "B");

  // An empty block counts as a record with no fields, so the complaint is about the required key.
  // A list, below, is a wrong type instead.
  auto empty = parse_frontmatter("---\n\n---\n", read_folder_index_like);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full_message(), "parsing YAML frontmatter: missing field `kind`");

  auto list = parse_frontmatter("---\n- a\n---\n", read_folder_index_like);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().full_message(),
            "parsing YAML frontmatter: invalid type: sequence, expected struct FolderIndex at "
            "line 1 column 1");

  // The typed reader reports a repeated key in its own words, as a duplicate field, where the
  // generic parse speaks of a duplicate entry.
  auto dup = parse_frontmatter("---\nkind: a\nkind: b\n---\n", read_folder_index_like);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().full_message(),
            "parsing YAML frontmatter: duplicate field `kind` at line 2 column 1");

  // A delimiter error comes without the YAML prefix, since no YAML has been parsed at that point.
  auto no_open = parse_frontmatter("kind: a\n", read_folder_index_like);
  ASSERT_FALSE(no_open);
  EXPECT_EQ(no_open.error().full_message(), kMissingLeadingDelimiter);
}

TEST(FrontmatterFile, WriteThenReadBack) {
  TempDir dir;
  auto path = dir / "sub" / "index.md";
  // The text true would load as a boolean if written plain. The quotes in the expected file are
  // what make it come back as a string.
  FolderIndexLike f{"folder", std::string("true"), 0.5};
  // The directory sub does not exist before this call; the write creates it.
  ASSERT_TRUE(write_frontmatter_file(path, to_yaml(f), "## Notes\n"));
  EXPECT_EQ(testing::read_file(path),
            "---\nkind: folder\ndisplay_name: 'true'\ncover_position: 0.5\n---\n\n## Notes\n");
  auto back = read_frontmatter_file(path, read_folder_index_like);
  ASSERT_TRUE(back) << back.error().full_message();
  EXPECT_EQ(back->frontmatter.display_name, "true");
  EXPECT_EQ(back->body, "## Notes\n");

  // The second write replaces the whole file, so nothing of the earlier name, cover position or
  // body is left.
  ASSERT_TRUE(write_frontmatter_file(path, to_yaml(FolderIndexLike{"page", {}, {}}), ""));
  EXPECT_EQ(testing::read_file(path), "---\nkind: page\n---\n");
}

TEST(FrontmatterFile, Errors) {
  TempDir dir;
  auto missing = read_frontmatter_file(dir / "none.md");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().full_message(),
              HasSubstr("reading frontmatter file " + (dir / "none.md").string() + ": "));

  // The byte E9 is an accented letter in Latin-1 but is not valid UTF-8 here. The file is rejected
  // while being read, with its path in the message, before any YAML is parsed.
  testing::write_file(dir / "latin1.md", "---\na: caf\xE9\n---\n");
  auto latin1 = read_frontmatter_file(dir / "latin1.md");
  ASSERT_FALSE(latin1);
  EXPECT_THAT(latin1.error().full_message(), HasSubstr("reading frontmatter file "));

  std::filesystem::create_directories(dir / "folder.md");
  EXPECT_FALSE(read_frontmatter_file(dir / "folder.md"));

  // Serialisation fails before anything is written.
  auto path = dir / "doc.md";
  testing::write_file(path, "old");
  yaml::Node bad = yaml::Node::mapping();
  // C3 opens a two-byte UTF-8 sequence that is not completed, so the node can be built but not
  // written out as text.
  bad.append("a", yaml::Node::string("\xC3"));
  auto w = write_frontmatter_file(path, bad, "");
  ASSERT_FALSE(w);
  EXPECT_THAT(w.error().full_message(), HasSubstr("serializing YAML frontmatter: "));
  EXPECT_EQ(testing::read_file(path), "old");
}

}  // namespace
}  // namespace vellumio::vault
