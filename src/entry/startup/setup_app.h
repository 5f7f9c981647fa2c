// The set-up step: runs once on the main thread before the event loop delivers the first request,
// and brings the program from a ready shell to a shown main window. Each step is a function of
// its own, called in order; steps whose areas do not exist yet are empty and are filled where
// they stand by those areas.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "settings/app_settings.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::startup {

// The one-shot data migrations in the order they run: the marker name
// ("<vault>/.vellumio/<marker>.done"), the info line after a success ("{n}" the count) and the
// error line after a failure ("{e}" the error's message). Their bodies are start-up hooks.
struct OneShotMigrationRow {
  std::string_view marker;
  std::string_view summary;
  std::string_view failure;
};
inline constexpr std::array<OneShotMigrationRow, 12> kOneShotMigrations{{
    {"phase1_md_frontmatter", "[phase1] re-rendered {n} meeting.md files",
     "[phase1] migration failed: {e}"},
    {"phase1_transcript_jsonl", "[phase1] backfilled {n} transcript.jsonl files",
     "[phase1] transcript.jsonl backfill failed: {e}"},
    {"phase1_action_items", "[phase1] extracted action-items.yml for {n} meetings",
     "[phase1] action items migration failed: {e}"},
    {"phase2_people", "[phase2] wrote {n} people files", "[phase2] people migration failed: {e}"},
    {"phase3_folder_meta", "[phase3] wrote {n} .folder.yml sidecars",
     "[phase3] folder meta migration failed: {e}"},
    {"phase5_templates", "[phase5] wrote {n} template files",
     "[phase5] templates migration failed: {e}"},
    {"phase6_chat", "[phase6] backfilled chat.jsonl for {n} meetings",
     "[phase6] chat migration failed: {e}"},
    {"phase7_5_knowledge_chat", "[phase7.5] backfilled {n} knowledge chat messages",
     "[phase7.5] knowledge chat migration failed: {e}"},
    {"phase7_5_folder_id_to_path", "[phase7.5-t8] rewrote folder_id for {n} sessions",
     "[phase7.5-t8] folder_id migration failed: {e}"},
    {"phase9_sync_queue", "[phase9-t1] wrote {n} events to sync-queue.jsonl",
     "[phase9-t1] sync_queue migration failed: {e}"},
    {"phase9_sync_state", "[phase9-t2] wrote {n} entries to sync-state.json",
     "[phase9-t2] sync_state migration failed: {e}"},
    {"phase9_share_links", "[phase9-t3] migrated {n} share links to share-links.json",
     "[phase9-t3] share_links migration failed: {e}"},
}};

struct SetupFlags {
  bool start_hidden = false;
  bool no_tray = false;
  bool debug = false;
};

// The first show: the main window stays hidden only for a tray user (`show_tray_icon`, no
// `--no-tray`, and onboarding completed, before which the icon is not shown) who asked to start
// hidden, by the setting or the flag.
bool keep_main_window_hidden(const settings::AppSettings& settings, const SetupFlags& flags,
                             bool onboarding_completed);

// Only a main window that cannot be built fails set-up; every other step logs and goes on.
Status setup_app(app::App& app, const SetupFlags& flags);

// 5 (trace) with the debug flag, else 5 minus the ordinal of the log level setting
// (trace 0 ... error 4).
uint8_t file_log_level_for(bool debug, int log_level_ordinal);

}  // namespace vellumio::startup
