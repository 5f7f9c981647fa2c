#include "commands/quick_ask/quick_ask_commands.h"

#include <thread>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "clipboard/paste.h"
#include "dictation/quick_ask_panel.h"
#include "util/oneshot.h"

namespace vellumio::commands {
namespace {

// The panel hides before the paste so that the focus is back on the target application.
constexpr std::chrono::milliseconds kAfterHide{80};

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

Status quick_ask_paste_answer(app::App& app, std::string_view text) {
  if (blank(text)) return fail("nothing_to_paste");
  dictation::hide_quick_ask_panel(app);
  std::this_thread::sleep_for(kAfterHide);
  auto [reply, answer] = OneShot<Status>::make();
  auto queued = clipboard::post_paste(
      app, [&app, text = std::string(text), reply = std::move(reply)]() mutable {
        reply.send(clipboard::paste_text(text, app));
      });
  if (!queued) return fail("Failed to paste: {}", queued.error().message());
  auto result = answer.wait();
  if (!result) return fail("paste_cancelled");
  if (!*result) return fail("Failed to paste: {}", result->error().message());
  return {};
}

void register_quick_ask_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("quick_ask_paste_answer", {"text"},
                                  [](app::App& app, std::string text) -> Status {
                                    return quick_ask_paste_answer(app, text);
                                  }));
  registry.add(app::sync_command("toggle_quick_ask", {}, [](app::App& app) -> Status {
    if (dictation::is_quick_ask_panel_visible(app)) {
      dictation::hide_quick_ask_panel(app);
    } else {
      dictation::show_quick_ask_panel(app, false);
    }
    return {};
  }));
  registry.add(app::sync_command(
      "resize_quick_ask", {"height"}, [](app::App& app, double height) -> Status {
        auto w = app.shell().window(dictation::kQuickAskLabel);
        if (!w) return fail("window `{}` not found", dictation::kQuickAskLabel);
        VL_TRY(app.shell().set_size(dictation::kQuickAskLabel, w->config.width, height));
        dictation::reposition_quick_ask_panel(app);
        return {};
      }));
}

}  // namespace vellumio::commands
