#include "vault/cache/folders_index.h"

#include <nlohmann/json.hpp>

#include "util/json.h"
#include "vault/cache/index_file.h"

namespace vellumio::vault::cache {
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

Status write_folders_index(const std::filesystem::path& cache_root, const FoldersIndex& index) {
  std::string bytes = VL_TRY_CTX(serialize_folders_index(index), "serializing folders-index");
  return write_index_file(cache_root, kFoldersIndexFile, bytes);
}

}  // namespace vellumio::vault::cache
