// The DOCX reader: libzip opens the package from memory, pugixml reads word/document.xml.
#include <zip.h>

#include <memory>
#include <pugixml.hpp>

#include "capture/document/readers.h"
#include "util/file.h"
#include "util/text.h"

namespace vellumio::capture::detail {
namespace {

constexpr const char* kDocumentPart = "word/document.xml";

// Element names compared without their namespace prefix ("w:p" is "p").
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view attribute_local(const pugi::xml_node& node, std::string_view name) {
  for (const auto& a : node.attributes()) {
    std::string_view n = a.name();
    size_t colon = n.find(':');
    if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name) return a.value();
  }
  return {};
}

pugi::xml_node child_local(const pugi::xml_node& node, std::string_view name) {
  for (const auto& c : node.children()) {
    if (local_name(c) == name) return c;
  }
  return {};
}

std::string_view heading_prefix(std::string_view style) {
  if (text::equals_ascii_ci(style, "1") || text::equals_ascii_ci(style, "heading1")) return "# ";
  if (text::equals_ascii_ci(style, "2") || text::equals_ascii_ci(style, "heading2")) return "## ";
  if (text::equals_ascii_ci(style, "3") || text::equals_ascii_ci(style, "heading3")) return "### ";
  return "";
}

// The text of the runs a paragraph shows, in order. Runs stand directly in the paragraph or
// inside the inline wrappers Word writes around them (a link, an inserted change, a content
// control, a simple field, a smart tag); a deleted change holds no "t" pieces and a nested
// paragraph (a text box's) is not this one's text.
void collect_run_text(const pugi::xml_node& node, std::string& line) {
  for (const auto& child : node.children()) {
    const std::string_view name = local_name(child);
    if (name == "r") {
      for (const auto& piece : child.children())
        if (local_name(piece) == "t") line += piece.child_value();
    } else if (name == "hyperlink" || name == "ins" || name == "sdt" || name == "sdtContent" ||
               name == "fldSimple" || name == "smartTag" || name == "customXml" ||
               name == "moveTo") {
      collect_run_text(child, line);
    }
  }
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The package's document part, bounded like every other whole read: a small package may
// claim (or inflate to) far more than memory holds.
Result<std::string> read_document_part(std::string_view package) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (!source) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("{}", message);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return fail("{}", message);
  }
  zip_error_fini(&error);

  zip_int64_t index = zip_name_locate(archive.get(), kDocumentPart, 0);
  if (index < 0) return fail("the package has no {}", kDocumentPart);
  std::unique_ptr<zip_file_t, ZipFileCloser> part(
      zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
  if (!part) return fail("{}: {}", kDocumentPart, zip_strerror(archive.get()));

  std::string xml;
  char buffer[64 * 1024];
  while (true) {
    zip_int64_t n = zip_fread(part.get(), buffer, sizeof buffer);
    if (n < 0) return fail("{}: {}", kDocumentPart, zip_file_strerror(part.get()));
    if (n == 0) break;
    if (xml.size() + static_cast<uint64_t>(n) > kMaxReadBytes) {
      return fail("{} is more than the 64 MiB one read takes", kDocumentPart);
    }
    xml.append(buffer, static_cast<size_t>(n));
  }
  return xml;
}

}  // namespace

Result<std::string> render_docx(std::string_view package) {
  std::string xml = VL_TRY(read_document_part(package));
  pugi::xml_document doc;
  // Runs of white space alone (a space between two runs) are text too.
  pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!parsed) {
    return fail("{}: {} at offset {}", kDocumentPart, parsed.description(), parsed.offset);
  }
  pugi::xml_node body = child_local(doc.document_element(), "body");
  if (local_name(doc.document_element()) != "document" || !body) {
    return fail("{} holds no document body", kDocumentPart);
  }

  std::string out;
  bool last_empty = false;
  for (const auto& block : body.children()) {
    if (local_name(block) != "p") continue;  // tables and other blocks are not read
    std::string line;
    collect_run_text(block, line);
    if (line.empty()) {
      if (!last_empty) out += '\n';
      last_empty = true;
      continue;
    }
    std::string_view style =
        attribute_local(child_local(child_local(block, "pPr"), "pStyle"), "val");
    out += heading_prefix(style);
    out += line;
    out += '\n';
    last_empty = false;
  }
  return std::string(text::trim(out));
}

}  // namespace vellumio::capture::detail
