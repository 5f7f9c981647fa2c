// Only this file sees libzip and pugixml.
#include "docx/writer.h"

#include <zip.h>

#include <memory>
#include <pugixml.hpp>
#include <sstream>

namespace vellumio::docx {
namespace {

constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

constexpr std::string_view kPackageRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

constexpr const char* kWordNamespace =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

std::string document_xml(const std::vector<Paragraph>& paragraphs) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  pugi::xml_node document = doc.append_child("w:document");
  document.append_attribute("xmlns:w") = kWordNamespace;
  pugi::xml_node body = document.append_child("w:body");
  for (const Paragraph& p : paragraphs) {
    pugi::xml_node para = body.append_child("w:p");
    if (!p.style.empty()) {
      para.append_child("w:pPr").append_child("w:pStyle").append_attribute("w:val") =
          xml_safe_text(p.style).c_str();
    }
    pugi::xml_node t = para.append_child("w:r").append_child("w:t");
    t.append_attribute("xml:space") = "preserve";
    // pugixml escapes "&", "<" and ">" in text; what XML cannot hold at all is left out first.
    const std::string text = xml_safe_text(p.text);
    t.append_child(pugi::node_pcdata).set_value(text.c_str());
  }
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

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
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  if (!source) return fail("{}: {}", name, zip_strerror(archive));
  if (zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    std::string message = zip_strerror(archive);
    zip_source_free(source);
    return fail("{}: {}", name, message);
  }
  return {};
}

}  // namespace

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
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

void DocxDocument::add_paragraph(std::string text, std::string_view style) {
  paragraphs_.push_back(Paragraph{std::string(style), std::move(text)});
}

Result<std::string> DocxDocument::pack() const {
  const std::string document = document_xml(paragraphs_);

  zip_error_t error;
  zip_error_init(&error);
  // An empty growable buffer that the archive is written into; kept past the archive's close.
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return fail("{}", zip_message(&error));
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) return fail("{}", zip_message(&error));
  zip_error_fini(&error);
  zip_source_keep(buffer.get());  // the archive's close would otherwise free it

  for (auto [name, bytes] :
       {std::pair<const char*, std::string_view>{"[Content_Types].xml", kContentTypes},
        {"_rels/.rels", kPackageRelationships},
        {"word/document.xml", document}}) {
    if (Status added = add_part(archive, name, bytes); !added) {
      zip_discard(archive);
      return fail(std::move(added.error()));
    }
  }
  if (zip_close(archive) < 0) {
    std::string message = zip_strerror(archive);
    zip_discard(archive);
    return fail("{}", message);
  }

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer.get(), &st) < 0 || !(st.valid & ZIP_STAT_SIZE))
    return fail("{}", zip_error_strerror(zip_source_error(buffer.get())));
  if (zip_source_open(buffer.get()) < 0)
    return fail("{}", zip_error_strerror(zip_source_error(buffer.get())));
  std::string out(static_cast<size_t>(st.size), '\0');
  zip_int64_t n = zip_source_read(buffer.get(), out.data(), st.size);
  zip_source_close(buffer.get());
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
    return fail("{}", zip_error_strerror(zip_source_error(buffer.get())));
  return out;
}

}  // namespace vellumio::docx
