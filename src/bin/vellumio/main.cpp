// The desktop program. Until the windowed shell exists every run is headless: the dispatcher
// driven by JSON lines on standard input and output (app/headless_shell.h).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/app.h"
#include "app/command_registry.h"
#include "app/dispatcher.h"
#include "app/headless_shell.h"
#include "commands/app_events.h"
#include "db/meeting_database.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "startup/commands.h"
#include "util/log.h"

using namespace vellumio;

int main() {
  portable::portable_data_dir();
  if (const char* kind = std::getenv("VELLUMIO_SHELL"); !kind || std::string_view(kind) != "headless")
    log::info("[shell] no windowed shell in this build; running headless");
  auto shell = std::make_shared<app::HeadlessShell>(0, 1);
  app::App app(shell);
  app::CommandRegistry registry;
  startup::register_all_commands(registry);

  if (auto db = db::MeetingDatabase::init()) {
    app.manage(std::make_shared<db::MeetingDatabase>(std::move(*db)));
  } else {
    log::error("[startup] meetings database unavailable: {}", db::to_error(db.error()).message());
  }
  app.manage(std::make_shared<managers::ProcessingRegistry>(
      std::make_shared<commands::AppEventSink>(app)));
  app.on_exit([] { settings::KvStore::save_all(); });

  int code = shell->run(app, [&](app::Request&& req) {
    return app::invoke_handler(registry, app, std::move(req));
  });
  // Tasks still running past the exit grace must not hold the process: leave without
  // joining them (the stores were saved by the exit hooks).
  std::fflush(nullptr);
  std::_Exit(code);
}
