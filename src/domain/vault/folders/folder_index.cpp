/*
 * Converts folder chrome between YAML and records, and rewrites a folder's index.md around its
 * existing page text. For reading, record fields are bound to keys in a MapReader and filled when
 * it reads the node; the text-level parsers load the YAML first and pass the node on. For writing,
 * the old body is fetched from disk, the record becomes a fresh node, and both go out together.
 * The legacy sidecar is only read here.
 */
#include "vault/folders/folder_index.h"

#include <system_error>

#include "vault/cache/index_file.h"

namespace vellumio::vault {

Result<FolderIndex> read_folder_index_frontmatter(const yaml::Node& node) {
  FolderIndex index;
  yaml::MapReader reader("FolderIndex");
  reader.required("kind", index.kind)
      .optional("display_name", index.display_name)
      .optional("icon", index.icon, read_icon_lenient)
      .optional("position", index.position)
      .optional("description", index.description)
      .optional("cover", index.cover, read_cover)
      .optional("cover_position", index.cover_position, read_cover_position);
  // The calls above only name the targets; the fields get their values here, so an error returns
  // before a half-filled record can escape.
  VL_TRY(reader.read(node));
  return index;
}

Result<ParsedFrontmatter<FolderIndex>> parse_folder_index(std::string_view text) {
  return parse_frontmatter(text, read_folder_index_frontmatter);
}

yaml::Node folder_index_to_node(const FolderIndex& index) {
  yaml::MapWriter w;
  // The call order is the key order in the written file.
  w.text("kind", index.kind)
      .text("display_name", index.display_name)
      .record("icon", index.icon, icon_to_node)
      .integer("position", index.position)
      .text("description", index.description)
      .record("cover", index.cover, cover_to_node)
      .record("cover_position", index.cover_position, cover_position_to_node);
  return std::move(w).take();
}

Result<FolderMeta> read_folder_meta_yaml(const yaml::Node& node) {
  FolderMeta meta;
  yaml::MapReader reader("FolderMeta");
  reader.optional("icon", meta.icon)
      .optional("position", meta.position)
      .optional("display_name", meta.display_name)
      .optional("description", meta.description);
  VL_TRY(reader.read(node));
  return meta;
}

Result<FolderMeta> parse_folder_meta(std::string_view text) {
  yaml::Node node = VL_TRY(yaml::load(text));
  return read_folder_meta_yaml(node);
}

Result<std::string> read_folder_index_body(const std::filesystem::path& index_path) {
  std::string text =
      VL_TRY_CTX(cache::read_text_file(index_path), "reading {}", index_path.string());
  // The path is the message; what was wrong with the block is its cause (for the log).
  FrontmatterDoc doc =
      VL_TRY_CTX(parse_frontmatter(text), "parsing frontmatter at {}", index_path.string());
  // A member of a local is not moved implicitly, so without the move the page text would be
  // copied.
  return std::move(doc.body);
}

Status write_folder_index(const std::filesystem::path& folder_dir, const FolderIndex& index) {
  std::filesystem::path path = folder_dir / kFolderIndexFile;
  std::string body;
  std::error_code ec;
  // The link itself is examined, so a dangling index.md counts as present and fails in the read
  // below instead of being taken for a missing file.
  auto status = std::filesystem::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(os_error(ec).context("reading {}", path.string()));
  if (std::filesystem::exists(status)) {
    // Whatever cannot be taken apart is kept on disk untouched rather than overwritten.
    body = VL_TRY(read_folder_index_body(path));
  }
  return write_frontmatter_file(path, folder_index_to_node(index), body);
}

}  // namespace vellumio::vault
