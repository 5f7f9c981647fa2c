#include "commands/sync_settings/sync_settings_commands.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "sync/service.h"
#include "sync/uploads/pull.h"
#include "telemetry/analytics.h"
#include "util/atomic.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::commands::sync_settings {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::sync"};
constexpr std::string_view kConflictSuffix = ".conflict.md";

// The file name of a conflict copy, or none for any other entry.
std::optional<std::string> conflict_name(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().native();
  if (!text::is_valid_utf8(name)) return std::nullopt;
  if (name.size() < kConflictSuffix.size() ||
      name.compare(name.size() - kConflictSuffix.size(), kConflictSuffix.size(), kConflictSuffix))
    return std::nullopt;
  return name;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

Result<fs::path> meetings_folder() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail("Failed to resolve app data dir: {}", scope.error().message());
  return *scope / "meetings";
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SyncSettings);

std::string list_sync_conflicts(const fs::path& meetings) {
  std::string out = "[";
  std::error_code ec;
  fs::directory_iterator it(meetings, ec);
  if (ec) return "[]";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!conflict_name(*it)) continue;
    auto file = vault::markdown::read_meeting_file(it->path());
    if (!file) continue;
    const auto& fm = file->frontmatter;
    sync::SyncConflict conflict;
    conflict.sync_id = fm.sync_id.value_or("");
    conflict.session_id = fm.session_id;
    conflict.local_modified_at = fm.modified_at;
    conflict.remote_modified_at = fm.modified_at;
    conflict.conflict_file_path = text::repair_utf8(it->path().native());
    if (out.size() > 1) out += ",";
    out += sync::sync_conflict_json(conflict);
  }
  return out + "]";
}

Status resolve_sync_conflict(const fs::path& meetings, std::string_view sync_id,
                             std::string_view keep) {
  std::error_code ec;
  fs::directory_iterator it(meetings, ec);
  if (ec) return fail("{}", ec.message());
  std::optional<fs::path> copy;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("{}", ec.message());
    if (!conflict_name(*it)) continue;
    auto text = read_utf8_file(it->path());
    if (!text) continue;
    auto file = vault::markdown::parse_meeting_file(*text);
    if (!file) continue;
    if (file->frontmatter.sync_id && *file->frontmatter.sync_id == sync_id) {
      copy = it->path();
      break;
    }
  }
  if (!copy) return fail("No conflict found for sync_id '{}'", sync_id);

  if (keep == "local") {
    if (!fs::remove(*copy, ec) && ec) return fail("{}", ec.message());
    log::info(kTarget, "Sync conflict resolved: kept local for {}", sync_id);
    return {};
  }
  if (keep == "remote") {
    const fs::path meeting =
        meetings / replace_all(copy->filename().native(), kConflictSuffix, ".md");
    if (fs::exists(meeting, ec)) {
      auto bytes = read_file_if_exists(*copy);
      if (!bytes) return fail("{}", bytes.error().message());
      if (!*bytes)
        return fail("{}", std::make_error_code(std::errc::no_such_file_or_directory).message());
      if (auto written = atomic_write(meeting, **bytes); !written)
        return fail("{}", written.error().message());
      if (!fs::remove(*copy, ec) && ec) return fail("{}", ec.message());
    } else {
      // The meeting file is gone: the copy takes its name, so the remote version stays.
      fs::rename(*copy, meeting, ec);
      if (ec) return fail("{}", ec.message());
    }
    log::info(kTarget, "Sync conflict resolved: kept remote for {}", sync_id);
    return {};
  }
  return fail("Invalid resolution: use 'local' or 'remote'");
}

void register_sync_settings_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("get_sync_status", {}, [](app::App& app) -> Result<app::RawJson> {
    auto service = app.try_get<sync::SyncService>();
    return app::RawJson{sync::sync_status_json(service ? service->status() : sync::SyncStatus{})};
  }));
  registry.add(app::sync_command("get_sync_conflicts", {}, []() -> Result<app::RawJson> {
    auto meetings = meetings_folder();
    return app::RawJson{meetings ? list_sync_conflicts(*meetings) : std::string("[]")};
  }));
  registry.add(app::sync_command("get_sync_settings", {}, []() -> Result<SyncSettings> {
    const settings::AppSettings s = settings::get_settings();
    return SyncSettings{.enabled = s.sync_enabled, .sync_audio = s.sync_audio};
  }));
  registry.add(app::sync_command(
      "set_sync_settings", {"enabled", "syncAudio"},
      [](app::App& app, bool enabled, bool sync_audio) -> Status {
        settings::update([&](settings::AppSettings& s) {
          s.sync_enabled = enabled;
          s.sync_audio = sync_audio;
        });
        // A start waits for the credential request and a backfill: never on the dispatcher.
        // Its outcome reaches the front-end as "sync-status-changed".
        if (auto service = app.try_get<sync::SyncService>())
          app.pool().post([service, enabled] { service->set_enabled(enabled); });
        telemetry::track_app_event(app, "sync_settings_changed",
                                   {{"enabled", enabled}, {"sync_audio", sync_audio}});
        return {};
      }));
  registry.add(app::sync_command("resolve_conflict", {"syncId", "keep"},
                                 [](std::string sync_id, std::string keep) -> Status {
                                   const fs::path meetings = VL_TRY(meetings_folder());
                                   return resolve_sync_conflict(meetings, sync_id, keep);
                                 }));
}

}  // namespace vellumio::commands::sync_settings
