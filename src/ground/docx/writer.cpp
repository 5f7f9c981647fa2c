// Only this file sees libzip and pugixml.
#include "docx/writer.h"

#include <zip.h>

#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <utility>

namespace vellumio::docx {
namespace {

// The two defaults go by file extension, the overrides by part name. A new part in pack that needs
// a specific type needs an override here, or it counts as plain application/xml.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)"
    R"(</Types>)";

// The target is relative to the package root, so it must match the name under which pack adds the
// document.
constexpr std::string_view kPackageRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// Targets are relative to the folder of the document part: "styles.xml" means word/styles.xml. The
// document does not mention rId1 or rId2; readers find both parts by the relationship type.
constexpr std::string_view kDocumentRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>)"
    R"(</Relationships>)";

// The style names are the built-in ones ("heading 1", "List Bullet") that word processors and
// converters map to their own headings and lists; the ids are what paragraphs name.
constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/>)"
    R"(<w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="264" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont"><w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/><w:unhideWhenUsed/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:uiPriority w:val="9"/><w:qFormat/>)"
    R"(<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="360" w:after="120"/><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val="36"/><w:szCs w:val="36"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:uiPriority w:val="9"/><w:unhideWhenUsed/><w:qFormat/>)"
    R"(<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="280" w:after="100"/><w:outlineLvl w:val="1"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val="30"/><w:szCs w:val="30"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="heading 3"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:uiPriority w:val="9"/><w:unhideWhenUsed/><w:qFormat/>)"
    R"(<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="200" w:after="80"/><w:outlineLvl w:val="2"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val="26"/><w:szCs w:val="26"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="ListParagraph"><w:name w:val="List Paragraph"/><w:basedOn w:val="Normal"/><w:uiPriority w:val="34"/><w:qFormat/>)"
    R"(<w:pPr><w:ind w:left="720"/><w:contextualSpacing/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="ListBullet"><w:name w:val="List Bullet"/><w:basedOn w:val="Normal"/><w:uiPriority w:val="99"/><w:unhideWhenUsed/>)"
    R"(<w:pPr><w:numPr><w:numId w:val="1"/></w:numPr><w:contextualSpacing/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="ListNumber"><w:name w:val="List Number"/><w:basedOn w:val="Normal"/><w:uiPriority w:val="99"/><w:unhideWhenUsed/>)"
    R"(<w:pPr><w:contextualSpacing/></w:pPr></w:style>)"
    R"(</w:styles>)";

// Must be the same address as in kStyles, because XML readers match the namespace address and not
// the "w" prefix.
constexpr const char* kWordNamespace =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Shared by numbering_xml and document_xml, and written out as a literal 1 in the ListBullet style
// of kStyles, so a change must reach all three. Numbered lists take the ids after it: 2, 3 and so
// on.
constexpr int kBulletNumId = 1;

// One level, the first: a bullet, or "1." numbers.
void add_level(pugi::xml_node abstract, bool bullet) {
  pugi::xml_node lvl = abstract.append_child("w:lvl");
  lvl.append_attribute("w:ilvl") = "0";
  lvl.append_child("w:start").append_attribute("w:val") = "1";
  lvl.append_child("w:numFmt").append_attribute("w:val") = bullet ? "bullet" : "decimal";
  // The bytes are the UTF-8 form of the bullet U+2022. In "%1." the word processor puts the
  // level's counter in place of %1, so the third item shows "3.".
  lvl.append_child("w:lvlText").append_attribute("w:val") = bullet ? "\xE2\x80\xA2" : "%1.";
  lvl.append_child("w:lvlJc").append_attribute("w:val") = "left";
  pugi::xml_node ind = lvl.append_child("w:pPr").append_child("w:ind");
  // Measured in twentieths of a point: the text is indented by 720 (half an inch), and the hanging
  // 360 pulls the bullet or number back to a quarter of an inch.
  ind.append_attribute("w:left") = "720";
  ind.append_attribute("w:hanging") = "360";
}

// The bullet numbering (abstract 0, num 1) and, for each of `numbered` lists, a numbering of
// its own over the decimal abstract 1 that starts again at 1.
std::string numbering_xml(int numbered) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  pugi::xml_node root = doc.append_child("w:numbering");
  root.append_attribute("xmlns:w") = kWordNamespace;
  // Both abstract definitions are written before the first w:num, since the schema wants them in
  // that order. Id 0 is the bullet, id 1 the decimal numbering.
  for (int id : {0, 1}) {
    pugi::xml_node abstract = root.append_child("w:abstractNum");
    abstract.append_attribute("w:abstractNumId") = id;
    abstract.append_child("w:multiLevelType").append_attribute("w:val") = "singleLevel";
    add_level(abstract, id == 0);
  }
  pugi::xml_node bullet = root.append_child("w:num");
  bullet.append_attribute("w:numId") = kBulletNumId;
  bullet.append_child("w:abstractNumId").append_attribute("w:val") = 0;
  // With numbered = 2 this writes the ids 2 and 3, both over abstract 1. The start override is
  // what separates them: instances that share an abstract numbering may otherwise count on, and a
  // second list after three items would begin at 4. With 0 the part holds the bullet numbering
  // alone.
  for (int i = 0; i < numbered; ++i) {
    pugi::xml_node num = root.append_child("w:num");
    num.append_attribute("w:numId") = kBulletNumId + 1 + i;
    num.append_child("w:abstractNumId").append_attribute("w:val") = 1;
    pugi::xml_node over = num.append_child("w:lvlOverride");
    over.append_attribute("w:ilvl") = 0;
    over.append_child("w:startOverride").append_attribute("w:val") = 1;
  }
  std::ostringstream out;
  // The raw format adds no indentation or line breaks. The declaration was appended by hand
  // because the one pugixml adds by default does not carry the standalone attribute.
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// The document part, and how many numbered lists it holds: a numbered paragraph that follows
// one (with nothing but empty paragraphs between) continues its list, any other begins a new.
std::pair<std::string, int> document_xml(const std::vector<Paragraph>& paragraphs) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  pugi::xml_node document = doc.append_child("w:document");
  document.append_attribute("xmlns:w") = kWordNamespace;
  pugi::xml_node body = document.append_child("w:body");
  int numbered_lists = 0;
  bool in_numbered = false;
  for (const Paragraph& p : paragraphs) {
    pugi::xml_node para = body.append_child("w:p");
    std::string style = p.style;
    // A style named by the caller wins. The list membership does not depend on it, as the w:numPr
    // below is written for list paragraphs of either kind.
    if (style.empty() && p.list == ListKind::kBullet) style = kListBulletStyle;
    if (style.empty() && p.list == ListKind::kNumbered) style = kListNumberStyle;
    // Blank means no runs at all and no list. A paragraph with one run of empty text is not blank
    // and therefore ends a numbered list.
    const bool blank = p.runs.empty() && p.list == ListKind::kNone;
    // Must come before in_numbered is updated, as it asks about the paragraphs before this one.
    // For numbered, blank, numbered, plain, numbered the count goes 1, 1, 1, 1, 2, so the items
    // get the ids 2, 2 and 3.
    if (p.list == ListKind::kNumbered && !in_numbered) ++numbered_lists;
    if (!blank) in_numbered = p.list == ListKind::kNumbered;
    if (!style.empty() || p.list != ListKind::kNone) {
      // The schema wants w:pPr as the paragraph's first child, ahead of the runs, and w:pStyle
      // ahead of w:numPr inside it.
      pugi::xml_node ppr = para.append_child("w:pPr");
      if (!style.empty())
        ppr.append_child("w:pStyle").append_attribute("w:val") = xml_safe_text(style).c_str();
      if (p.list != ListKind::kNone) {
        pugi::xml_node num = ppr.append_child("w:numPr");
        num.append_child("w:ilvl").append_attribute("w:val") = 0;
        // The count already includes the list this item belongs to, so the first list gets 1 + 1 =
        // 2, the id numbering_xml gives to its i = 0.
        num.append_child("w:numId").append_attribute("w:val") =
            p.list == ListKind::kBullet ? kBulletNumId : kBulletNumId + numbered_lists;
      }
    }
    // Stands in for a missing run list, so that a paragraph without runs still gets one empty run.
    // Both arms of the choice below are const vectors, so p.runs is not copied.
    const std::vector<Run> empty{Run{}};
    for (const Run& r : p.runs.empty() ? empty : p.runs) {
      pugi::xml_node run = para.append_child("w:r");
      // Run properties have to precede the text in w:r. The element is left out for plain runs,
      // which then take the look of the paragraph's style.
      if (r.bold) run.append_child("w:rPr").append_child("w:b");
      pugi::xml_node t = run.append_child("w:t");
      // Without this, spaces at the edges of a run may be dropped, and the runs "Hello " and
      // "world" would join as "Helloworld".
      t.append_attribute("xml:space") = "preserve";
      // pugixml escapes "&", "<" and ">" in text; what XML cannot hold at all is left out first.
      const std::string text = xml_safe_text(r.text);
      // c_str() ends at the first NUL, but xml_safe_text has removed NULs with the other control
      // characters, so no text is cut off.
      t.append_child(pugi::node_pcdata).set_value(text.c_str());
    }
  }
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  // The count has to reach numbering_xml; with a smaller number there, the last lists would name
  // ids that are not defined.
  return {out.str(), numbered_lists};
}

// Takes over the error's clean-up: the text is copied first because it belongs to the error and
// goes away with zip_error_fini. The error must not be used again afterwards.
std::string zip_message(zip_error_t* error) {
  std::string message = zip_error_strerror(error);
  zip_error_fini(error);
  return message;
}

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// Adds one stored copy of `bytes` (which must outlive the archive's close) under `name`.
Status add_part(zip_t* archive, const char* name, std::string_view bytes) {
  // The final 0 tells libzip not to free the bytes. It only borrows them and reads them when the
  // archive is closed.
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  if (!source) return fail("{}: {}", name, zip_strerror(archive));
  // On success the archive owns the source; only after a failure is it still ours to free.
  if (zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    std::string message = zip_strerror(archive);
    zip_source_free(source);
    return fail("{}: {}", name, message);
  }
  return {};
}

}  // namespace

// Works byte by byte, which suits UTF-8: every byte of a multi-byte character is 0x80 or above, so
// the control test cannot hit the middle of one. The bytes 'a', 0x01, 'b' come out as "ab".
std::string xml_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
         static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      // Two bytes here and one from the loop's own step pass over the whole three-byte character.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string Paragraph::text() const {
  std::string out;
  for (const Run& r : runs) out += r.text;
  return out;
}

void DocxDocument::add_paragraph(std::string text, std::string_view style) {
  Paragraph p;
  p.style = std::string(style);
  // Empty text gives a paragraph without runs, which document_xml treats as blank, so it may stand
  // between two items of one numbered list without splitting it.
  if (!text.empty()) p.runs.push_back(Run{std::move(text), false});
  paragraphs_.push_back(std::move(p));
}

void DocxDocument::add(Paragraph paragraph) { paragraphs_.push_back(std::move(paragraph)); }

// Builds the document first, because its count of numbered lists decides what the numbering part
// must define. Both strings are locals that live until the return, as add_part lends their bytes
// to the archive until zip_close.
Result<std::string> DocxDocument::pack() const {
  const auto [document, numbered_lists] = document_xml(paragraphs_);
  const std::string numbering = numbering_xml(numbered_lists);

  zip_error_t error;
  zip_error_init(&error);
  // An empty growable buffer that the archive is written into; kept past the archive's close.
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return fail("{}", zip_message(&error));
  // If this fails the archive has not taken the source, and the unique_ptr frees it.
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) return fail("{}", zip_message(&error));
  // From here on errors are read from the archive or the source, so this one is finished with.
  zip_error_fini(&error);
  zip_source_keep(buffer.get());  // the archive's close would otherwise free it

  // The names have to agree with the part names and targets in the constant parts above, or
  // readers will not find the parts.
  for (auto [name, bytes] :
       {std::pair<const char*, std::string_view>{"[Content_Types].xml", kContentTypes},
        {"_rels/.rels", kPackageRelationships},
        {"word/document.xml", document},
        {"word/_rels/document.xml.rels", kDocumentRelationships},
        {"word/styles.xml", kStyles},
        {"word/numbering.xml", numbering}}) {
    if (Status added = add_part(archive, name, bytes); !added) {
      // Drops the archive and its hold on the buffer without writing; the reference kept above is
      // released by the unique_ptr.
      zip_discard(archive);
      return fail(std::move(added.error()));
    }
  }
  // The parts are read and the zip is written only here, so most write errors show up now. A
  // failed close leaves the archive open, hence the discard, and the message is copied before it
  // because the archive owns that text.
  if (zip_close(archive) < 0) {
    std::string message = zip_strerror(archive);
    zip_discard(archive);
    return fail("{}", message);
  }

  zip_stat_t st;
  zip_stat_init(&st);
  // The valid flags say which fields were filled in; without the size bit, st.size would mean
  // nothing.
  if (zip_source_stat(buffer.get(), &st) < 0 || !(st.valid & ZIP_STAT_SIZE))
    return fail("{}", zip_error_strerror(zip_source_error(buffer.get())));
  // The source is opened again, for reading, to fetch what the close wrote into it.
  if (zip_source_open(buffer.get()) < 0)
    return fail("{}", zip_error_strerror(zip_source_error(buffer.get())));
  std::string out(static_cast<size_t>(st.size), '\0');
  zip_int64_t n = zip_source_read(buffer.get(), out.data(), st.size);
  zip_source_close(buffer.get());
  // A short read counts as a failure too, so a truncated package is not returned.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
    return fail("{}", zip_error_strerror(zip_source_error(buffer.get())));
  return out;
}

}  // namespace vellumio::docx
