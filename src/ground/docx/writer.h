// A minimal DOCX (OOXML word-processing) writer: a sequence of paragraphs, each a paragraph
// style, runs of plain or bold text and an optional list, packed into a zip container in memory.
//
// The package holds six parts, in this order:
//   [Content_Types].xml            the content types of the parts
//   _rels/.rels                    the package's one relationship, to the main document
//   word/document.xml              <w:document><w:body> one <w:p> per paragraph </w:body>
//   word/_rels/document.xml.rels   the document's relationships: its styles and its numbering
//   word/styles.xml                Normal, "heading 1" to "heading 3" (ids Heading1 to Heading3,
//                                  with their outline levels), "List Paragraph", "List Bullet"
//                                  (ListBullet) and "List Number" (ListNumber)
//   word/numbering.xml             the bullet list (w:numId 1) and one numbering per numbered
//                                  list (w:numId 2, 3, ..., each starting at 1)
// A paragraph is <w:p>[<w:pPr><w:pStyle w:val="<style id>"/>[<w:numPr>…</w:numPr>]</w:pPr>]
// then one <w:r>[<w:rPr><w:b/></w:rPr>]<w:t xml:space="preserve">text</w:t></w:r> per run (one
// empty run for a paragraph without any). So word processors, python-docx and pandoc find the
// headings, the lists as lists and the bold text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::docx {

struct Run {
  std::string text;  // UTF-8; a character XML 1.0 cannot hold is left out when packing
  bool bold = false;
  bool operator==(const Run&) const = default;
};

enum class ListKind { kNone, kBullet, kNumbered };

// The list style a list paragraph gets when it names none of its own.
inline constexpr std::string_view kListBulletStyle = "ListBullet";
inline constexpr std::string_view kListNumberStyle = "ListNumber";

struct Paragraph {
  std::string style;      // the paragraph style id; empty: none (Normal)
  std::vector<Run> runs;  // none: an empty paragraph
  ListKind list = ListKind::kNone;
  bool operator==(const Paragraph&) const = default;

  // The runs' text, joined.
  std::string text() const;
};

class DocxDocument {
 public:
  // One plain run.
  void add_paragraph(std::string text, std::string_view style = {});
  void add(Paragraph paragraph);
  const std::vector<Paragraph>& paragraphs() const { return paragraphs_; }

  // The package's bytes. The error is the zip library's message alone.
  Result<std::string> pack() const;

 private:
  std::vector<Paragraph> paragraphs_;
};

// The text with the characters XML 1.0 cannot carry removed: the C0 controls other than tab,
// line feed and carriage return, and U+FFFE and U+FFFF. A reader refuses a part that holds one
// even as a character reference, so the package would not open at all.
std::string xml_safe_text(std::string_view text);

}  // namespace vellumio::docx
