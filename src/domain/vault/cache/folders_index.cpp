#include "vault/cache/folders_index.h"

#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/json_record.h"
#include "vault/cache/index_file.h"

namespace vellumio::vault::cache {

const json::RecordTable<FolderNode>& record_table(std::type_identity<FolderNode>) {
  static const json::RecordTable<FolderNode> table{
      "FolderNode",
      {json::field("name", &FolderNode::name), json::field("path", &FolderNode::path),
       json::field("icon", &FolderNode::icon), json::field("position", &FolderNode::position),
       json::field("meeting_count", &FolderNode::meeting_count),
       json::field("children", &FolderNode::children)}};
  return table;
}

const json::RecordTable<FoldersIndex>& record_table(std::type_identity<FoldersIndex>) {
  static const json::RecordTable<FoldersIndex> table{
      "FoldersIndex",
      {json::field("schema_version", &FoldersIndex::schema_version),
       json::field("rebuilt_at", &FoldersIndex::rebuilt_at),
       json::field("tree", &FoldersIndex::tree)}};
  return table;
}

namespace {

using json::OrderedJson;

OrderedJson node_json(const FolderNode& node) {
  OrderedJson j;
  j["name"] = node.name;
  j["path"] = node.path;
  put_optional(j, "icon", node.icon);
  put_optional(j, "position", node.position);
  j["meeting_count"] = node.meeting_count;
  OrderedJson children = OrderedJson::array();
  for (const FolderNode& child : node.children) children.push_back(node_json(child));
  j["children"] = std::move(children);
  return j;
}

}  // namespace

Result<std::string> serialize_folders_index(const FoldersIndex& index) {
  OrderedJson tree = OrderedJson::array();
  for (const FolderNode& node : index.tree) tree.push_back(node_json(node));
  OrderedJson doc;
  doc["schema_version"] = index.schema_version;
  doc["rebuilt_at"] = index.rebuilt_at;
  doc["tree"] = std::move(tree);
  return index_json_text(doc);
}

Result<FoldersIndex> parse_folders_index(std::string_view text) {
  return json::read_record<FoldersIndex>(text);
}

Result<std::optional<FoldersIndex>> read_folders_index(const std::filesystem::path& cache_root) {
  auto text = VL_TRY(read_index_file(cache_root, kFoldersIndexFile));
  if (!text) return std::optional<FoldersIndex>();
  return std::optional<FoldersIndex>(VL_TRY(parse_folders_index(*text)));
}

Status write_folders_index(const std::filesystem::path& cache_root, const FoldersIndex& index) {
  std::string bytes = VL_TRY_CTX(serialize_folders_index(index), "serializing folders-index");
  return write_index_file(cache_root, kFoldersIndexFile, bytes);
}

}  // namespace vellumio::vault::cache
