/*
 * Converts a routine's document between its Markdown text and the fields of its frontmatter.
 * Reading splits the text into block and body, then reshapes both into the MeetingDoc the
 * front-end lists. Rendering and writing share one node builder, so the returned text and the
 * stored file get the same keys.
 */
#include "vault/notes/generated_doc.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace vellumio::vault {

Result<DocFrontmatter> read_doc_frontmatter(const yaml::Node& node) {
  DocFrontmatter fm;
  yaml::MapReader reader("DocFrontmatter");
  // These calls only tie keys to fields of `fm`; the values arrive when read is given the node.
  reader.optional("kind", fm.kind)
      .optional("display_name", fm.display_name)
      .optional("routine", fm.routine)
      .optional("run", fm.run)
      .optional("updated_at", fm.updated_at);
  VL_TRY(reader.read(node));
  return fm;
}

yaml::Node doc_frontmatter_to_node(const DocFrontmatter& fm) {
  yaml::MapWriter w;
  w.text("kind", fm.kind)
      .text("display_name", fm.display_name)
      .text("routine", fm.routine)
      .text("run", fm.run)
      .text("updated_at", fm.updated_at);
  return std::move(w).take();
}

MeetingDoc parse_meeting_doc(std::string_view file_name, std::string_view text) {
  DocFrontmatter fm;
  std::string body;
  // On failure `fm` stays empty, so the ids and time come out absent and the title falls back to
  // the file name.
  if (auto parsed = parse_frontmatter(text, read_doc_frontmatter)) {
    fm = std::move(parsed->frontmatter);
    body = std::move(parsed->body);
  } else {
    body = std::string(text);  // line ends as they were
  }
  std::string_view stem = file_name;
  // The match is case-sensitive: "brief.md" gives "brief", while "brief.MD" stays whole.
  if (stem.ends_with(".md")) stem.remove_suffix(3);

  MeetingDoc doc;
  doc.file = std::string(file_name);
  // Trimming only decides whether the name is blank; a name such as " Brief " is kept with its
  // spaces.
  doc.title = fm.display_name && !text::trim(*fm.display_name).empty() ? *fm.display_name
                                                                       : std::string(stem);
  doc.routine_id = std::move(fm.routine);
  doc.run_id = std::move(fm.run);
  doc.updated_at = std::move(fm.updated_at);
  doc.body = std::string(text::trim(body));
  return doc;
}

Result<std::string> render_generated_doc(const DocFrontmatter& fm, std::string_view body) {
  return render_frontmatter(doc_frontmatter_to_node(fm), body);
}

Status write_generated_doc(const std::filesystem::path& path, const DocFrontmatter& fm,
                           std::string_view body) {
  return write_frontmatter_file(path, doc_frontmatter_to_node(fm), body);
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MeetingDoc);

}  // namespace vellumio::vault
