// A minimal DOCX (OOXML word-processing) writer: a sequence of paragraphs, each one plain run of
// text with an optional paragraph style id, packed into a zip container in memory.
//
// The package holds three parts, in this order:
//   [Content_Types].xml   the content types of the parts
//   _rels/.rels           the package's one relationship, to the main document
//   word/document.xml     <w:document><w:body> one <w:p> per paragraph </w:body></w:document>
// A paragraph is <w:p>[<w:pPr><w:pStyle w:val="<style id>"/></w:pPr>]<w:r><w:t
// xml:space="preserve">text</w:t></w:r></w:p>. No styles part is written: a style id such as
// "Heading2" refers to the style of that id that the word processor defines itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::docx {

struct Paragraph {
  std::string style;  // the paragraph style id; empty: none
  std::string text;   // UTF-8; a character XML 1.0 cannot hold is left out when packing

  bool operator==(const Paragraph&) const = default;
};

class DocxDocument {
 public:
  void add_paragraph(std::string text, std::string_view style = {});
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
