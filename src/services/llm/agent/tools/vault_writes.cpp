#include "llm/agent/tools/vault_writes.h"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "mcp_core/meeting_lookup.h"
#include "routines/section_write.h"
#include "util/events.h"
#include "util/exception_text.h"
#include "util/json.h"
#include "util/log.h"
#include "util/pool_wait.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/action_items.h"

namespace vellumio::llm::agent {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr log::Target kTarget{"vellumio_app_lib::llm::agent::tools::vault_writes"};

AgentToolOutcome refused(std::string text) { return {false, std::move(text)}; }

// The meeting folder `meeting_id` names (a folder id, or a name only one folder of the tree
// has) that holds a regular action-items file; links are neither followed nor taken.
std::optional<fs::path> find_meeting_with_items(const fs::path& vault_root,
                                                std::string_view meeting_id,
                                                std::vector<std::string>* shared_by) {
  return mcp_core::find_named_meeting_dir(
      vault_root, meeting_id,
      [](const fs::path& dir) {
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(dir, ec))) return false;
        return fs::is_regular_file(fs::symlink_status(dir / vault::kActionItemsFileName, ec));
      },
      shared_by);
}

// The user scope whose "vault" folder `vault_root` is.
fs::path user_root_of(const fs::path& vault_root) {
  fs::path vault = vault_root;
  if (!vault.has_filename()) vault = vault.parent_path();  // a trailing separator
  return vault.parent_path();
}

}  // namespace

AgentToolOutcome complete_action_item(const fs::path& vault_root, std::string_view meeting_id,
                                      std::string_view item_id, std::string_view actor,
                                      std::optional<std::string_view> note, const Clock& clock) {
  // A name that several meetings' folders share could tick another meeting's item: refused,
  // with the ids that name each.
  std::vector<std::string> shared_by;
  auto folder = find_meeting_with_items(vault_root, meeting_id, &shared_by);
  if (!folder && !shared_by.empty())
    return refused(mcp_core::shared_meeting_id_text(meeting_id, shared_by));
  if (!folder) return refused(fmt::format("No meeting '{}' in the vault.", meeting_id));
  auto file = vault::read_action_items(*folder);
  if (!file) return refused(fmt::format("complete_action_item failed: {}", file.error().message()));

  auto item = std::find_if(file->items.begin(), file->items.end(),
                           [&](const vault::ActionItem& i) { return i.id == item_id; });
  if (item == file->items.end())
    return refused(fmt::format("Meeting '{}' has no action item '{}'.", meeting_id, item_id));

  if (item->status != vault::ActionStatus::Done) {
    item->status = vault::ActionStatus::Done;
    item->completed_at = time::format_rfc3339_utc_offset(clock.wall_now());
    item->completed_by = std::string(actor);
    item->completion_note =
        note ? std::optional<std::string>(std::string(*note)) : std::optional<std::string>();
    if (auto written = vault::write_action_items(*folder, *file); !written)
      return refused(fmt::format("complete_action_item failed: {}", written.error().message()));
  }
  Json answer = {{"completed_by", item->completed_by ? Json(*item->completed_by) : Json(nullptr)},
                 {"item_id", item->id},
                 {"status", "done"}};
  return {true, json::dump(answer)};
}

AgentToolOutcome write_meeting_section(app::App& app, const fs::path& vault_root,
                                       std::string_view meeting_id, std::string_view section,
                                       std::string_view content) {
  if (text::trim(meeting_id).empty()) return refused("meeting_id is required");

  // The meeting file is rewritten under its lock, which may wait on another writer: the work
  // goes to the pool, and whatever escapes it still ends as an answer for the model.
  Status written = fail("section write did not run");
  try {
    // Run in place when already on the pool (an agent run is a pool task), never waiting for
    // a worker that other runs may all be holding.
    written = run_and_wait(app.pool(),
                           [user_root = user_root_of(vault_root), meeting = std::string(meeting_id),
                            name = std::string(section), text = std::string(content)] {
                             return routines::write_tool_section(user_root, meeting, name, text);
                           });
  } catch (...) {
    return refused(
        fmt::format("section write panicked: {}", exception_text(std::current_exception())));
  }
  if (!written) return refused(written.error().message());

  const routines::RoutineMeetingSectionWritten payload{std::string(meeting_id),
                                                       std::string(section)};
  app::AppEventSink events(app);
  if (auto emitted = emit_event(events, routines::kMeetingSectionWrittenEvent, wire::dump(payload));
      !emitted)
    log::warn(kTarget, "[routines] section-written emit failed: {}", emitted.error().message());
  return {true, fmt::format("Wrote the section to {}.", meeting_id)};
}

}  // namespace vellumio::llm::agent
