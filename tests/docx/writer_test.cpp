// The DOCX writer: the parts of the package and their order, the document part's paragraphs
// with their styles and escaped text, and the package read back by the program's own DOCX
// reader.
#include "docx/writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "capture/document/document.h"
#include "support/temp_dir.h"

namespace vellumio::docx {
namespace {

// Every entry of a zip package, name and bytes, in the order of its central directory.
std::vector<std::pair<std::string, std::string>> entries(const std::string& package) {
  std::vector<std::pair<std::string, std::string>> out;
  zip_error_t error;
  zip_error_init(&error);
  // The final 0 leaves the buffer with the caller: libzip reads straight from package's bytes and
  // never frees them, so the string has to outlive the archive.
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  EXPECT_NE(source, nullptr);
  // ZIP_CHECKCONS adds libzip's stricter consistency checks, so a package whose central directory
  // disagrees with its local headers fails here. Once opened, the archive owns the source, which
  // is why nothing below frees it separately.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  zip_error_fini(&error);
  // The expectations above record a failure and carry on, so a null archive has to be turned back
  // here; the caller then gets an empty list.
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    // st.size is the uncompressed size, so the buffer fits the whole entry and a single read has
    // to return exactly that many bytes.
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, i, 0);
    EXPECT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.emplace_back(st.name, std::move(bytes));
  }
  zip_discard(archive);
  return out;
}

// Adjacent literals join with nothing between them, so the expected text has no line break after
// the XML declaration. The tests compare it byte for byte.
constexpr std::string_view kDocumentOpen =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)";

TEST(DocxWriter, SixPartsInOrderWithOneRunPerPlainParagraph) {
  DocxDocument doc;
  // The second argument ends up in w:pStyle. The paragraphs after this one name no style and must
  // come out without any w:pPr element.
  doc.add_paragraph("Summary", "Heading2");
  doc.add_paragraph("a < b & \"c\" > d");
  doc.add_paragraph("");
  doc.add_paragraph("  spaced  ");
  auto package = doc.pack();
  ASSERT_TRUE(package) << package.error().message();
  auto parts = entries(*package);
  // Fatal, because the checks below index into parts and would read past the end of a shorter
  // list.
  ASSERT_EQ(parts.size(), 6u);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : parts) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                             "word/document.xml", "word/_rels/document.xml.rels",
                                             "word/styles.xml", "word/numbering.xml"}));
  // Content types name a part by its absolute path with a leading slash, while a relationship
  // target is relative to its owner: "word/document.xml" from the package root, but plain
  // "styles.xml" from inside word/.
  for (const char* part : {"/word/document.xml", "/word/styles.xml", "/word/numbering.xml"})
    EXPECT_NE(parts[0].second.find(std::string("PartName=\"") + part + "\""), std::string::npos)
        << part;
  EXPECT_NE(parts[1].second.find(R"(Target="word/document.xml")"), std::string::npos);
  EXPECT_NE(parts[3].second.find(R"(Target="styles.xml")"), std::string::npos);
  EXPECT_NE(parts[3].second.find(R"(Target="numbering.xml")"), std::string::npos);
  // Double quotes stay as they are, since text content needs no escape for them. The empty
  // paragraph still has a run, and xml:space="preserve" is what makes the spaces around "spaced"
  // count.
  EXPECT_EQ(parts[2].second,
            std::string(kDocumentOpen) +
                "<w:body>"
                R"(<w:p><w:pPr><w:pStyle w:val="Heading2"/></w:pPr>)"
                R"(<w:r><w:t xml:space="preserve">Summary</w:t></w:r></w:p>)"
                R"(<w:p><w:r><w:t xml:space="preserve">a &lt; b &amp; "c" &gt; d</w:t></w:r></w:p>)"
                R"(<w:p><w:r><w:t xml:space="preserve"></w:t></w:r></w:p>)"
                R"(<w:p><w:r><w:t xml:space="preserve">  spaced  </w:t></w:r></w:p>)"
                "</w:body></w:document>");
}

TEST(DocxWriter, TheStylesPartDefinesTheHeadingsAndListsParagraphsName) {
  auto package = DocxDocument{}.pack();
  ASSERT_TRUE(package);
  // Index 4 is word/styles.xml in the order checked above. The string is copied because the vector
  // is a temporary that dies with this statement; a reference into it would dangle.
  const std::string styles = entries(*package)[4].second;
  // The ids are the names that paragraphs refer to, so they must match exactly. Outline levels
  // count from 0, which makes level 2 the one for Heading3.
  for (const char* want :
       {R"(w:styleId="Normal"><w:name w:val="Normal"/>)",
        R"(w:styleId="Heading1"><w:name w:val="heading 1"/>)",
        R"(w:styleId="Heading2"><w:name w:val="heading 2"/>)",
        R"(w:styleId="Heading3"><w:name w:val="heading 3"/>)", R"(<w:outlineLvl w:val="2"/>)",
        R"(w:styleId="ListBullet"><w:name w:val="List Bullet"/>)",
        R"(w:styleId="ListNumber"><w:name w:val="List Number"/>)"})
    EXPECT_NE(styles.find(want), std::string::npos) << want;
}

TEST(DocxWriter, BoldRunsAndListsWithANumberingEachNumberedListStartsAgain) {
  DocxDocument doc;
  doc.add(Paragraph{"", {{"Ann", true}, {" (00:01)", false}}, ListKind::kNone});
  doc.add(Paragraph{"", {{"one", false}}, ListKind::kBullet});
  doc.add(Paragraph{"", {{"first", false}}, ListKind::kNumbered});
  doc.add(Paragraph{});  // an empty line inside a numbered list keeps the list going
  doc.add(Paragraph{"", {{"second", false}}, ListKind::kNumbered});
  // A paragraph with text and no list kind ends the numbered list, so "again" gets a new
  // numbering, 3, where "first" and "second" shared 2.
  doc.add(Paragraph{"", {{"between", false}}, ListKind::kNone});
  doc.add(Paragraph{"", {{"again", false}}, ListKind::kNumbered});
  auto package = doc.pack();
  ASSERT_TRUE(package);
  auto parts = entries(*package);
  const std::string& body = parts[2].second;
  EXPECT_NE(body.find(R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Ann</w:t></w:r>)"
                      R"(<w:r><w:t xml:space="preserve"> (00:01)</w:t></w:r></w:p>)"),
            std::string::npos);
  // Builds the exact XML of a one-run list item. The level is fixed at 0, so num is what tells one
  // list from another.
  auto list_paragraph = [](const char* style, int num, const char* text) {
    return fmt::format(
        R"(<w:p><w:pPr><w:pStyle w:val="{}"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="{}"/>)"
        R"(</w:numPr></w:pPr><w:r><w:t xml:space="preserve">{}</w:t></w:r></w:p>)",
        style, num, text);
  };
  for (const std::string& want :
       {list_paragraph("ListBullet", 1, "one"), list_paragraph("ListNumber", 2, "first"),
        list_paragraph("ListNumber", 2, "second"), list_paragraph("ListNumber", 3, "again")})
    EXPECT_NE(body.find(want), std::string::npos) << want;
  const std::string& numbering = parts[5].second;
  EXPECT_NE(numbering.find(R"(<w:numFmt w:val="bullet"/>)"), std::string::npos);
  EXPECT_NE(numbering.find(R"(<w:numFmt w:val="decimal"/>)"), std::string::npos);
  for (int id : {1, 2, 3})
    EXPECT_NE(numbering.find(fmt::format(R"(<w:num w:numId="{}">)", id)), std::string::npos) << id;
  // Numbering 1 is the bullets, 2 and 3 the two numbered lists. A fourth would mean that the empty
  // paragraph had split the first numbered list.
  EXPECT_EQ(numbering.find(R"(<w:num w:numId="4">)"), std::string::npos);
}

// A document without paragraphs still packs all six parts, and its body is written as a
// self-closing element.
TEST(DocxWriter, NoParagraphsIsAnEmptyBody) {
  auto package = DocxDocument{}.pack();
  ASSERT_TRUE(package);
  auto parts = entries(*package);
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[2].second, std::string(kDocumentOpen) + "<w:body/></w:document>");
}

TEST(DocxWriter, CharactersXmlCannotHoldAreLeftOut) {
  // The explicit length 9 in the third case carries the string past its embedded NUL. U+FFFE and
  // U+FFFF are barred from XML but U+FFFD is allowed, and the three differ only in their last
  // UTF-8 byte, so a filter that looks at the first two would drop too much.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0bell\x07", 9) + "esc\x1b", "nulbellesc"},
      {"non\xef\xbf\xbe-char\xef\xbf\xbf", "non-char"},
      {"\xef\xbf\xbd replacement and \xc3\xa9 stay", "\xef\xbf\xbd replacement and \xc3\xa9 stay"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_safe_text(c.in), c.out) << c.in;
}

// What the program reads out of a document when it captures one: headings as "#" lines, the
// escaped text as written, and a control character in the text no obstacle.
TEST(DocxWriter, ThePackageReadsBackThroughTheDocumentReader) {
  testing::TempDir tmp;
  DocxDocument doc;
  doc.add_paragraph("Title", "Heading1");
  doc.add_paragraph("Summary", "Heading2");
  doc.add_paragraph("We agreed on budget & <scope>.");
  doc.add_paragraph("");
  doc.add_paragraph("Detail", "Heading3");
  doc.add_paragraph("bell\x07 gone");
  auto package = doc.pack();
  ASSERT_TRUE(package);
  testing::write_file(tmp / "out.docx", *package);
  auto read = capture::extract_document_text(tmp / "out.docx");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->kind, "docx");
  // Paragraphs are joined by single newlines with none at the end, so the empty paragraph shows up
  // as the blank line before "### Detail".
  EXPECT_EQ(read->text,
            "# Title\n## Summary\nWe agreed on budget & <scope>.\n\n### Detail\nbell gone");
}

}  // namespace
}  // namespace vellumio::docx
