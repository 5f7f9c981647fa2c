#include "commands/meeting/recorder_commands.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/command.h"
#include "app_handle/app.h"
#include "managers/meeting_session/session_manager.h"
#include "tray/windows.h"

namespace vellumio::commands::meeting_recorder {
namespace {

constexpr std::string_view kRecorderLabel = "meeting_recorder";
constexpr std::string_view kSetModeEvent = "recorder-set-mode";

struct Form {
  RecorderMode mode;
  double width, height;  // logical pixels
};
constexpr Form kPill{RecorderMode::kPill, 64, 118};
constexpr Form kExpanded{RecorderMode::kExpanded, 440, 480};

bool recorder_exists(app::App& app) { return app.shell().window(kRecorderLabel).has_value(); }

void ensure_recorder(app::App& app) {
  if (!recorder_exists(app)) tray::create_meeting_recorder_window(app);
}

// Size, then the page's layout, then show; each step skipped when the window is missing, and
// its errors dropped. Only the size changes: the window keeps its top-left corner.
void apply_form(app::App& app, const Form& form) {
  if (recorder_exists(app)) (void)app.shell().set_size(kRecorderLabel, form.width, form.height);
  app.emit_to(kRecorderLabel, kSetModeEvent, nlohmann::json(form.mode));
  if (recorder_exists(app)) (void)app.shell().show_window(kRecorderLabel);
}

Status toggle_recorder(app::App& app) {
  auto sessions = app.try_get<managers::SessionManager>();
  if (!sessions || !sessions->is_meeting_active()) return {};
  if (auto window = app.shell().window(kRecorderLabel); window && window->visible) {
    (void)app.shell().hide_window(kRecorderLabel);
    return {};
  }
  // Brought back as the pill, whatever form it had when it was hidden.
  ensure_recorder(app);
  apply_form(app, kPill);
  return {};
}

}  // namespace

void register_recorder_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("toggle_recorder", {}, toggle_recorder));
  registry.add(app::async_command("set_recorder_expanded", {}, [](app::App& app) -> Status {
    ensure_recorder(app);
    apply_form(app, kExpanded);
    return {};
  }));
  registry.add(app::async_command("set_recorder_collapsed", {}, [](app::App& app) -> Status {
    ensure_recorder(app);
    apply_form(app, kPill);
    return {};
  }));
}

}  // namespace vellumio::commands::meeting_recorder
