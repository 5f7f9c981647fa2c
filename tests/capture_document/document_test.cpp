/*
 * Runs extract_document_text on files written to a temporary directory and checks the kind, title
 * and text it returns. The extension alone picks the reader for text, mail, DOCX, PDF or images,
 * and the title comes from the content where the format offers one, otherwise from the file name.
 * The helpers for extensions, Markdown titles, HTML and PDF titles are also tested directly. DOCX
 * packages are built here with libzip, while PDF bytes come from a shared fixture.
 */
#include "capture/document/document.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/pdf_fixture.h"
#include "support/temp_dir.h"

namespace vellumio::capture {
namespace {

using testing::TempDir;
using testing::write_file;

// The extension is what follows the last dot, lower-cased, and a dot at the very front does not
// count: .bashrc has none, .config.Json has json. An extension that is not valid UTF-8 counts as
// empty, while a bad byte in the title becomes U+FFFD. Paths that name no file get the fixed
// title.
TEST(DocumentExtension, Table) {
  struct Case {
    std::string path, ext, title;
  } cases[] = {
      {"notes.MD", "md", "notes"},
      {"dir/archive.tar.gz", "gz", "archive.tar"},
      {"README", "", "README"},
      {".bashrc", "", ".bashrc"},
      {".config.Json", "json", ".config"},
      {"trailing.", "", "trailing"},
      {"odd.\xff", "", "odd"},
      {"bad\xff.txt", "txt", "bad\ufffd"},
      {"dir/", "", "Imported document"},
      {"", "", "Imported document"},
      {"..", "", "Imported document"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document_extension(c.path), c.ext) << c.path;
    EXPECT_EQ(document_title_from_path(c.path), c.title) << c.path;
  }
}

// The match is exact and lower-case, so callers must pass the result of document_extension or
// lower the case themselves.
TEST(IsImageExtension, TheTenAndNothingElse) {
  for (auto ext : {"png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp"}) {
    EXPECT_TRUE(is_image_extension(ext)) << ext;
  }
  for (auto ext : {"PNG", "svg", "", "pdf", "jpgx"}) EXPECT_FALSE(is_image_extension(ext)) << ext;
}

TEST(ExtractDocumentText, DispatchTable) {
  TempDir dir;
  write_file(dir / "notes.MD", "Intro\n\n# Plan\n");
  // The next three files exist on disk, so their failure below can only come from the extension.
  write_file(dir / "archive.tar.gz", "x");
  write_file(dir / "README", "x");
  write_file(dir / ".bashrc", "x");
  write_file(dir / "list.txt", "# Not a title\n");

  auto md = extract_document_text(dir / "notes.MD");
  ASSERT_TRUE(md) << md.error().message();
  EXPECT_EQ(md->kind, "file");
  // The heading need not be on the first line, and it stays in the text as well as becoming the
  // title.
  EXPECT_EQ(md->title, "Plan");
  EXPECT_EQ(md->text, "Intro\n\n# Plan\n");

  auto txt = extract_document_text(dir / "list.txt");
  ASSERT_TRUE(txt);
  // Plain text is not searched for headings, even when a line looks like one.
  EXPECT_EQ(txt->title, "list");
  EXPECT_EQ(txt->text, "# Not a title\n");

  // The message puts a dot before the extension, so a name without one ends in a bare dot.
  // never-written.xyz is not on disk, which shows that the type is checked before the file is
  // opened.
  for (auto [name, message] : std::vector<std::pair<std::string, std::string>>{
           {"archive.tar.gz", "unsupported file type: .gz"},
           {"README", "unsupported file type: ."},
           {".bashrc", "unsupported file type: ."},
           {"never-written.xyz", "unsupported file type: .xyz"},
       }) {
    auto r = extract_document_text(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), message);
  }

  // An image is never opened: a path that does not exist works.
  auto image = extract_document_text(dir / "missing" / "Photo.PNG");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->kind, "image");
  EXPECT_EQ(image->title, "Photo");
  EXPECT_EQ(image->text, "");
}

// Read errors come back with the bare system wording and no format prefix. A missing DOCX can
// therefore be told from a damaged one, whose message starts with "docx parse failed: "; a missing
// PDF does carry its prefix.
TEST(ExtractDocumentText, ReadFailuresAreTheFileSystemsOwn) {
  TempDir dir;
  // The byte E9 opens a three-byte sequence in UTF-8 and nothing follows it here. Text files are
  // refused for that, while the mail reader replaces such bytes with U+FFFD.
  write_file(dir / "latin1.txt", "caf\xe9");
  auto invalid = extract_document_text(dir / "latin1.txt");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "stream did not contain valid UTF-8");

  for (auto name : {"missing.md", "missing.eml", "missing.docx"}) {
    auto r = extract_document_text(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "No such file or directory") << name;
  }
  // A directory with a known extension passes the type check and fails only when it is read.
  std::filesystem::create_directory(dir / "folder.md");
  auto folder = extract_document_text(dir / "folder.md");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory");
}

// A title line must start with "#" and a space. Just one marker is taken off, so "# # Notes" gives
// "Notes", and the rest is trimmed, including a carriage return. "##", "#Tight" and a lone "#" do
// not match.
TEST(MarkdownHeadingTitle, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"Intro\n\n# Plan\n", "Plan"},
      {"# # Notes", "Notes"},
      {"## Only\n### Sub\n", std::nullopt},
      {"#\n# \n# Later", ""},  // a bare "# " gives the empty title and ends the search
      {"#Tight\n#   Spaced out  \r\n", "Spaced out"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_heading_title(c.text), c.want) << c.text;
}

// Level-two headings do not supply a title, so the stem is used with its space and capital kept.
TEST(ExtractDocumentText, MarkdownWithoutTitleHeadingTakesTheStem) {
  TempDir dir;
  write_file(dir / "Deep dive.markdown", "## One\n## Two\n");
  auto r = extract_document_text(dir / "Deep dive.markdown");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Deep dive");
}

// Style and script blocks go first, contents included and whatever their case; otherwise the "<"
// in "1 < 2" would be taken for a tag. After the tags are dropped, lines are trimmed and blank
// ones removed.
TEST(HtmlToText, Table) {
  // "&amp;" is decoded before "&lt;", so "&amp;lt;" turns into "&lt;" and then into "<". Entities
  // outside the small known set, such as "&quot;" and "&#38;", stay as written.
  struct Case {
    std::string html, want;
  } cases[] = {
      {"<p>a &amp;lt; b</p>", "a < b"},
      {"<p>&quot;x&quot; &#38; &nbsp;y&gt;</p>", "&quot;x&quot; &#38;  y>"},
      {"<STYLE>p{}</Style><p>Kept</p><script type=x>var a = 1 < 2;</SCRIPT>", "Kept"},
      {"<style>a</style>One<style>b</style>Two", "OneTwo"},
      // An unclosed style block stays; its tags are dropped like any other.
      {"<style><b>css</b>\nText", "css\nText"},
      // A closing tag before the opening one stops the removal.
      {"</style>x<style>y</style>", "xy"},
      {"  <div>\r\n  Line one  \r\n\r\n<br>Line two</div>\n", "Line one\nLine two"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.want) << c.html;
}

// The note is a heading, the From, To, Cc and Date lines that have a value, then the trimmed body
// and one line break. Two spaces end a header line because Markdown needs them for a hard break.
// The separators are written even with no header lines, hence the three line breaks after "# Alt".
TEST(ExtractDocumentText, EmlTable) {
  // The file name is part of the input, because a blank or missing subject falls back to its stem,
  // as with Weekly.eml and raw.eml.
  struct Case {
    std::string name, file, content, title, text;
  } cases[] = {
      {"encoded subject and headers", "mail.eml",
       "Subject: =?UTF-8?B?SGVsbG8=?=\r\nFrom: =?UTF-8?Q?Ren=C3=A9?= <r@example.com>\r\n"
       "To:  team@example.com \r\nCc:   \r\nDate: Mon, 1 Jun 2026 09:00:00 +0000\r\n\r\n"
       "  Body line\r\n\r\n",
       "Hello",
       "# Hello\n\n**From:** Ren\u00e9 <r@example.com>  \n**To:** team@example.com  \n"
       "**Date:** Mon, 1 Jun 2026 09:00:00 +0000  \n\nBody line\n"},
      {"blank subject takes the stem", "Weekly.eml", "Subject:   \nFrom: a\n\nhi\n", "Weekly",
       "# Weekly\n\n**From:** a  \n\nhi\n"},
      {"no blank line: headers only", "h.eml", "Subject: Only headers\nFrom: b", "Only headers",
       "# Only headers\n\n**From:** b  \n\n\n"},
      {"alternative prefers plain", "alt.eml",
       "Subject: Alt\nContent-Type: multipart/alternative; boundary=\"xx\"\n\n--xx\n"
       "Content-Type: text/plain\n\nThe plain part\n--xx\nContent-Type: text/html\n\n"
       "<p>The html part</p>\n--xx--\n",
       "Alt", "# Alt\n\n\nThe plain part\n"},
      {"html body", "h2.eml",
       "Subject: H\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: "
       "quoted-printable\n\n<p>Caf=C3=A9 &amp; <b>cake</b></p>\n",
       "H", "# H\n\n\nCaf\u00e9 & cake\n"},
      {"no headers: body unchanged", "raw.eml", "\n\nfirst=41\n", "raw", "# raw\n\n\nfirst=41\n"},
      {"invalid bytes replaced", "bytes.eml", "Subject: caf\xe9\n\nx", "caf\ufffd",
       "# caf\ufffd\n\n\nx\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / c.file, c.content);
    auto r = extract_document_text(dir / c.file);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->kind, "file") << c.name;
    EXPECT_EQ(r->title, c.title) << c.name;
    EXPECT_EQ(r->text, c.text) << c.name;
  }
}

// In a Q word "_" stands for a space and "=0A" for a line break, and the decoded subject is not
// trimmed afterwards. Callers must not assume that a title is a single line or starts with a
// visible character.
TEST(ExtractDocumentText, EmlSubjectIsKeptUntrimmedAndMayHoldLineBreaks) {
  TempDir dir;
  write_file(dir / "s.eml", "Subject: =?UTF-8?Q?_Two=0A=0Alines?=\n\nx");
  auto r = extract_document_text(dir / "s.eml");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, " Two\n\nlines");
}

// Writes a DOCX package of the given parts with libzip.
void write_zip(const std::filesystem::path& file,
               const std::vector<std::pair<std::string, std::string>>& parts) {
  // The ASSERT macros return from the enclosing function, so this helper has to be void, and a
  // failure in it does not stop the calling test. ZIP_TRUNCATE discards any earlier archive of
  // that name.
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : parts) {
    // The last argument, 0, tells libzip not to free the buffer. It is not copied either, so the
    // strings in parts must stay alive until zip_close, which reads them while writing the
    // archive.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    // On success the archive takes over src, so it is not freed here.
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Together with kRels this makes a complete package around word/document.xml. The reader does not
// insist on the two parts: the later cases pass with the document part alone.
constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
constexpr const char* kRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";

// Only the prefix w is declared here. A body that uses another one must declare it itself, as the
// hyperlink sample does with r.
std::string word_document(std::string_view body) {
  return std::string(
             R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
             R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)") +
         std::string(body) + "</w:body></w:document>";
}

// Runs are joined with nothing between them, so "Quarter", "ly" and " plan" give "Quarterly plan".
// The style picks the heading level: Heading1, HEADING2 and a bare 3 count, while Title does not.
// Three empty paragraphs shrink to one blank line, the one at the end vanishes, and table text is
// left out.
TEST(ExtractDocumentText, Docx) {
  TempDir dir;
  const std::string document = word_document(
      R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Quarter</w:t></w:r>)"
      R"(<w:r><w:t>ly</w:t><w:t xml:space="preserve"> plan</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>Rev</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>enue &amp; costs</w:t></w:r></w:p>)"
      R"(<w:p/><w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr></w:p><w:p/>)"
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Table cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:p><w:pPr><w:pStyle w:val="HEADING2"/></w:pPr><w:r><w:t>Risks</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:pStyle w:val="3"/></w:pPr><w:r><w:t>Minor</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t>Closing</w:t></w:r></w:p>)"
      R"(<w:p/><w:sectPr/>)");
  write_zip(dir / "Plan.docx", {{"[Content_Types].xml", kContentTypes},
                                {"_rels/.rels", kRels},
                                {"word/document.xml", document}});
  auto r = extract_document_text(dir / "Plan.docx");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->kind, "docx");
  // The title is the text of the heading paragraph, without the marker that the body puts before
  // it.
  EXPECT_EQ(r->title, "Quarterly plan");
  EXPECT_EQ(r->text, "# Quarterly plan\nRevenue & costs\n\n## Risks\n### Minor\nClosing");
  EXPECT_EQ(r->text.find("Table cell"), std::string::npos);
}

// Word keeps a link's words, a tracked insertion and a content control's text in runs wrapped
// inside the paragraph: they are the paragraph's words as much as its plain runs are, while a
// tracked deletion is not.
TEST(ExtractDocumentText, DocxReadsTheRunsInsideLinksAndChanges) {
  TempDir dir;
  // The pieces must come out in document order whatever element wraps them. The deleted words sit
  // in w:delText instead of w:t and must not show up.
  const std::string document = word_document(
      R"(<w:p><w:r><w:t xml:space="preserve">See the </w:t></w:r>)"
      R"(<w:hyperlink r:id="rId5" xmlns:r="r"><w:r><w:t>budget report</w:t></w:r></w:hyperlink>)"
      R"(<w:ins w:id="1"><w:r><w:t xml:space="preserve"> for March</w:t></w:r></w:ins>)"
      R"(<w:del w:id="2"><w:r><w:delText> for April</w:delText></w:r></w:del>)"
      R"(<w:sdt><w:sdtContent><w:r><w:t>, signed</w:t></w:r></w:sdtContent></w:sdt>)"
      R"(<w:r><w:t>.</w:t></w:r></w:p>)");
  write_zip(dir / "Links.docx", {{"word/document.xml", document}});
  auto r = extract_document_text(dir / "Links.docx");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text, "See the budget report for March, signed.");
}

// Headings are recognised by paragraph style, not by their characters, so the literal "##" gives
// no title. It also goes into the text without escaping.
TEST(ExtractDocumentText, DocxWithoutHeadingTakesTheStem) {
  TempDir dir;
  write_zip(dir / "Memo.DOCX",
            {{"word/document.xml",
              word_document(R"(<w:p><w:r><w:t>## not a heading</w:t></w:r></w:p>)")}});
  auto r = extract_document_text(dir / "Memo.DOCX");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->title, "Memo");
  EXPECT_EQ(r->text, "## not a heading");
}

// The three files fail at different stages: a valid package without the document part, a document
// part with unclosed XML, and bytes that are no zip archive. They share one prefix, by which
// callers can recognise them.
TEST(ExtractDocumentText, DocxFailures) {
  TempDir dir;
  write_zip(dir / "empty.docx", {{"[Content_Types].xml", kContentTypes}});
  write_zip(dir / "broken.docx", {{"word/document.xml", "<w:document><w:body>"}});
  write_file(dir / "plain.docx", "this is not a zip archive");
  for (auto name : {"empty.docx", "broken.docx", "plain.docx"}) {
    auto r = extract_document_text(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().message().starts_with("docx parse failed: ")) << r.error().message();
    // Some detail must follow the prefix, but its wording is left open.
    EXPECT_GT(r.error().message().size(), std::string("docx parse failed: ").size());
  }
}

using testing::minimal_pdf;

// An absent title and an unreadable or missing file give the same empty result, so pdf_title
// cannot be used to find out whether a file is sound.
TEST(PdfTitle, FromTheDocumentInformation) {
  TempDir dir;
  write_file(dir / "titled.pdf", minimal_pdf("Body", "Annual Plan"));
  write_file(dir / "untitled.pdf", minimal_pdf("Body"));
  write_file(dir / "broken.pdf", "not a pdf");
  EXPECT_EQ(pdf_title(dir / "titled.pdf"), "Annual Plan");
  EXPECT_EQ(pdf_title(dir / "untitled.pdf"), std::nullopt);
  EXPECT_EQ(pdf_title(dir / "broken.pdf"), std::nullopt);
  EXPECT_EQ(pdf_title(dir / "missing.pdf"), std::nullopt);
}

TEST(ExtractDocumentText, Pdf) {
  TempDir dir;
  const std::string pdf = minimal_pdf();
  write_file(dir / "Report.PDF", pdf);
  auto r = extract_document_text(dir / "Report.PDF");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->kind, "pdf");
  EXPECT_EQ(r->title, "Report");
  // Words are looked up one by one, so the test does not depend on the spacing or line breaks of
  // the extracted text.
  for (auto word : {"Quarterly", "revenue", "grew"}) {
    EXPECT_NE(r->text.find(word), std::string::npos) << r->text;
  }

  // Forty bytes keep the start of the file but lose its end, where a PDF reader looks for the
  // cross-reference data.
  write_file(dir / "cut.pdf", pdf.substr(0, 40));
  write_file(dir / "empty.pdf", "");
  for (auto name : {"cut.pdf", "empty.pdf", "missing.pdf"}) {
    auto bad = extract_document_text(dir / name);
    ASSERT_FALSE(bad) << name;
    EXPECT_TRUE(bad.error().message().starts_with("pdf extraction failed: "))
        << bad.error().message();
  }
}

}  // namespace
}  // namespace vellumio::capture
