#include "vault/action_items.h"

#include <array>

#include "util/file.h"
#include "util/text.h"
#include "vault/atomic.h"

namespace vellumio::vault {
namespace {

constexpr std::array<std::string_view, 3> kStatusNames = {"open", "done", "cancelled"};

Result<ActionStatus> read_status(const yaml::Node& node) {
  size_t i = VL_TRY(yaml::read_variant(node, kStatusNames));
  return static_cast<ActionStatus>(i);
}

}  // namespace

std::string_view action_status_text(ActionStatus status) {
  return kStatusNames[static_cast<size_t>(status)];
}

Result<ActionItem> ActionItem::from_yaml(const yaml::Node& node) {
  ActionItem item;
  yaml::MapReader r("ActionItem");
  r.required("id", item.id)
      .required("text", item.text)
      .optional("assignee", item.assignee)
      .optional("due", item.due)
      .required("status", item.status, read_status)
      .optional("source_segment_index", item.source_segment_index)
      .required("created_at", item.created_at)
      .optional("completed_at", item.completed_at)
      .optional("completed_by", item.completed_by)
      .optional("completion_note", item.completion_note)
      .collect_other(item.extra);
  VL_TRY(r.read(node));
  return item;
}

yaml::Node ActionItem::to_yaml() const {
  yaml::MapWriter w;
  w.text("id", id)
      .text("text", text)
      .text("assignee", assignee)
      .text("due", due)
      .text("status", std::string(action_status_text(status)))
      .unsigned_integer("source_segment_index", source_segment_index)
      .text("created_at", created_at)
      .text("completed_at", completed_at)
      .text("completed_by", completed_by)
      .text("completion_note", completion_note);
  yaml::Node node = std::move(w).take();
  append_kept_keys(node, extra);
  return node;
}

Result<ActionItemsFile> ActionItemsFile::from_yaml(const yaml::Node& node) {
  ActionItemsFile file;
  yaml::MapReader r("ActionItemsFile");
  r.required("schema_version", file.schema_version)
      .required_list("items", file.items, &ActionItem::from_yaml)
      .optional("body", file.body)
      .collect_other(file.extra);
  VL_TRY(r.read(node));
  return file;
}

yaml::Node ActionItemsFile::to_yaml() const {
  yaml::Node seq = yaml::Node::sequence();
  for (const auto& item : items) seq.push_back(item.to_yaml());
  yaml::MapWriter w;
  w.unsigned_integer("schema_version", schema_version)
      .node("items", std::move(seq))
      .text("body", body);
  yaml::Node node = std::move(w).take();
  append_kept_keys(node, extra);
  return node;
}

Result<ActionItemsFile> parse_action_items(std::string_view yaml_text) {
  yaml::Node node = VL_TRY(yaml::load(yaml_text));
  return ActionItemsFile::from_yaml(node);
}

Result<std::string> render_action_items(const ActionItemsFile& file) {
  return with_context(yaml::emit(file.to_yaml()), "serializing {}", kActionItemsFileName);
}

Result<ActionItemsFile> read_action_items(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / kActionItemsFileName;
  std::string text =
      VL_TRY_CTX(read_utf8_file(path), "reading {} at {}", kActionItemsFileName, path.string());
  return with_context(parse_action_items(text), "parsing {} at {}", kActionItemsFileName,
                      path.string());
}

Status write_action_items(const std::filesystem::path& folder, const ActionItemsFile& file) {
  std::string text = VL_TRY(render_action_items(file));
  return atomic_write(folder / kActionItemsFileName, text);
}

}  // namespace vellumio::vault
