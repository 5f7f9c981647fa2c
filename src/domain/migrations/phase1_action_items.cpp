/*
 * Moves action items out of the session rows' JSON metadata into a file in each meeting folder.
 * For each live session the folder and the existing file are checked first, and only then is the
 * row loaded and parsed. Since an existing file is never rewritten, a repeated run keeps whatever
 * was edited in it.
 */
#include "migrations/phase1_action_items.h"

#include <nlohmann/json.hpp>

#include "db/session_folders.h"
#include "migrations/legacy_readers.h"
#include "util/json.h"
#include "util/log.h"
#include "vault/action_items.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

namespace {

constexpr auto kTarget = VELLUMIO_MIGRATION_TARGET("phase1_action_items");

// A missing member and one of another type, such as a null or a number, both give nothing.
std::optional<std::string> string_member(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The items of the row's metadata; none when it keeps no usable list.
std::vector<vault::ActionItem> legacy_items(const db::MeetingSession& session) {
  if (!session.metadata) return {};
  auto metadata = json::parse(*session.metadata);
  // Metadata that does not parse counts as having no items, so the session is handled and not
  // logged as failed.
  if (!metadata || !metadata->is_object()) return {};
  auto list = metadata->find("action_items");
  if (list == metadata->end() || !list->is_array()) return {};
  std::vector<vault::ActionItem> items;
  size_t position = 0;
  for (const json::Json& element : *list) {
    ++position;  // every element uses up its position, kept or not
    if (!element.is_object()) continue;
    auto description = string_member(element, "description");
    if (!description) continue;
    vault::ActionItem item;
    // Ids follow the place in the source list: of three elements where the second has no
    // description, "a1" and "a3" remain.
    item.id = "a" + std::to_string(position);
    item.text = std::move(*description);
    item.status = vault::ActionStatus::Open;
    item.assignee = string_member(element, "assignee");
    item.due = string_member(element, "due");
    item.created_at = session.created_at;
    items.push_back(std::move(item));
  }
  return items;
}

// One session: handled (true), or skipped with the error.
Result<bool> extract(const db::MeetingDatabase& db, const fs::path& scope, const std::string& id) {
  auto folder = VL_TRY(db::session_folder_dir(db, scope, id));
  // A session without a folder has nowhere to put the file, and it counts as handled.
  if (!folder) return true;
  std::error_code ec;
  (void)fs::status(*folder / vault::kActionItemsFileName, ec);
  if (!ec) return true;
  auto session = VL_TRY(db.get_session(id));
  if (!session) return fail("session not found");
  auto items = legacy_items(*session);
  // No empty file is written, so such a session is looked at again on a later run.
  if (items.empty()) return true;
  vault::ActionItemsFile file;
  file.items = std::move(items);
  VL_TRY(vault::write_action_items(*folder, file));
  return true;
}

}  // namespace

Result<size_t> phase1_action_items(const db::MeetingDatabase& db, const ScopeResolver& scope) {
  fs::path root = VL_TRY(app_data_dir(scope));
  auto ids = VL_TRY(list_active_session_ids(db));
  size_t count = 0;
  for (const std::string& id : ids) {
    auto handled = extract(db, root, id);
    if (!handled) {
      log::warn(kTarget, "[phase1-action-items] {} skipped: {}", id, handled.error());
      continue;
    }
    ++count;
  }
  return count;
}

}  // namespace vellumio::migrations
