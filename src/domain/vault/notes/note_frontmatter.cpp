/*
 * Turns a note page's YAML block into typed chrome fields and back, carrying keys it has no field
 * for in `extra` so that a rewrite keeps them.
 */
#include "vault/notes/note_frontmatter.h"

#include "vault/frontmatter.h"

namespace vellumio::vault {

// The result points into `extra`, so do not hold it across set_extra, which may overwrite the
// value or grow the list.
const yaml::Node* NoteFrontmatter::find_extra(std::string_view key) const {
  for (const auto& [k, v] : extra)
    if (k == key) return &v;
  return nullptr;
}

void NoteFrontmatter::set_extra(std::string_view key, yaml::Node value) {
  for (auto& [k, v] : extra) {
    if (k == key) {
      // Replacing in place keeps the key's position, so the order of keys in the written page does
      // not shift.
      v = std::move(value);
      return;
    }
  }
  extra.emplace_back(std::string(key), std::move(value));
}

Result<NoteFrontmatter> read_note_frontmatter(const yaml::Node& node) {
  NoteFrontmatter fm;
  yaml::MapReader reader("NoteFrontmatter");
  // A malformed icon, cover or position fails the whole read, not just its own field.
  reader.optional("display_name", fm.display_name)
      .optional("icon", fm.icon, read_icon)
      .optional("cover", fm.cover, read_cover)
      .optional("cover_position", fm.cover_position, read_cover_position)
      .collect_other(fm.extra);
  VL_TRY(reader.read(node));
  return fm;
}

yaml::Node note_frontmatter_to_node(const NoteFrontmatter& fm) {
  yaml::MapWriter w;
  w.text("display_name", fm.display_name)
      .record("icon", fm.icon, icon_to_node)
      .record("cover", fm.cover, cover_to_node)
      .record("cover_position", fm.cover_position, cover_position_to_node);
  yaml::Node out = std::move(w).take();
  // Extras go last: a page with `tags` above `icon` is written with `icon` first.
  for (const auto& [key, value] : fm.extra) out.append(key, value);
  return out;
}

std::string note_body(std::string_view text) {
  auto doc = parse_frontmatter(text);
  if (!doc) return std::string(text);
  return std::move(doc->body);
}

}  // namespace vellumio::vault
