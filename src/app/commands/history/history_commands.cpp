/*
 * Lets the front end list, save, delete and prune recorded history and look up a recording's path.
 * The plain requests go straight to the shared HistoryManager, while the path lookup and the two
 * limit setters check their input first. Both setters follow one order: check, store the setting,
 * then clean up old entries.
 */
#include "commands/history/history_commands.h"

#include "app/command.h"
#include "commands/settings/setting_checks.h"
#include "managers/history/history.h"
#include "settings/store.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::commands {

namespace {

using managers::HistoryEntry;
using managers::HistoryManager;
using Manager = app::Managed<HistoryManager>;

// Only one plain name inside the recordings folder may be asked for.
bool plain_file_name(const std::string& name) {
  // Without the "/" check an absolute name would replace the folder when joined, and "../x" would
  // climb out of it. A NUL could cut the name short in system calls, although std::string carries
  // it.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Builds the path only; whether the recording exists is not checked.
Result<std::string> get_audio_file_path(Manager history, std::string file_name) {
  if (!plain_file_name(file_name)) return fail("Invalid file path");
  const std::string path = (history->recordings_dir() / file_name).string();
  // The whole path is checked, not just the name, because the folder's own part may hold bytes
  // that are not UTF-8.
  if (!text::is_valid_utf8(path)) return fail("Invalid file path");
  return path;
}

Status update_recording_retention_period(Manager history, std::string period) {
  using P = settings::RecordingRetentionPeriod;
  std::optional<P> value;
  for (auto [word, p] : {std::pair{"never", P::kNever},
                         {"preserve_limit", P::kPreserveLimit},
                         {"days3", P::kDays3},
                         {"weeks2", P::kWeeks2},
                         {"months3", P::kMonths3}})
    if (period == word) value = p;
  // An unknown word, matched exactly and with case, stops here, before the settings are touched.
  if (!value) return fail("Invalid retention period: {}", period);
  settings::update([&](settings::AppSettings& s) { s.recording_retention_period = *value; });
  // The setting is already stored by now, so a failed cleanup is reported but does not undo it.
  return history->cleanup_old_entries();
}

// The settings page offers 0 to 1000 kept entries; 0 keeps only the saved ones.
constexpr uint64_t kMaxHistoryLimit = 1000;

Status update_history_limit(Manager history, uint64_t limit) {
  // Must come before the update so that a refused limit changes nothing. Very large integers lose
  // precision as a double but stay far above 1000, so the rounding cannot bring them into range.
  VL_TRY(checks::in_range("history_limit", static_cast<double>(limit), 0, kMaxHistoryLimit));
  settings::update([&](settings::AppSettings& s) { s.history_limit = limit; });
  return history->cleanup_old_entries();
}

}  // namespace

void register_history_commands(app::CommandRegistry& registry) {
  // The argument names are listed in the order of the handler's parameters, manager first, so the
  // two should change together.
  registry.add(app::async_command(
      "get_history_entries", {"historyManager"},
      [](Manager h) -> Result<std::vector<HistoryEntry>> { return h->get_history_entries(); }));
  registry.add(
      app::async_command("get_recent_history_entries", {"historyManager", "limit"},
                         [](Manager h, uint64_t limit) -> Result<std::vector<HistoryEntry>> {
                           return h->get_recent_entries(limit);
                         }));
  registry.add(app::async_command(
      "toggle_history_entry_saved", {"historyManager", "id"},
      [](Manager h, int64_t id) -> Status { return h->toggle_saved_status(id); }));
  registry.add(
      app::async_command("delete_history_entry", {"historyManager", "id"},
                         [](Manager h, int64_t id) -> Status { return h->delete_entry(id); }));
  registry.add(app::async_command("get_audio_file_path", {"historyManager", "fileName"},
                                  get_audio_file_path));
  registry.add(app::async_command("update_history_limit", {"historyManager", "limit"},
                                  update_history_limit));
  registry.add(app::async_command("update_recording_retention_period", {"historyManager", "period"},
                                  update_recording_retention_period));
}

}  // namespace vellumio::commands
