/*
 * Carries out what the quick-ask panel asks for: paste an answer, resize or toggle the panel, open
 * an item in the main window, or keep the exchange as a note. Pasting and opening hide the panel
 * first, because the focus has to move to another window. No state is kept here between calls;
 * visibility and windows are looked up each time. The registration at the end maps the page's
 * arguments onto these functions and drops results the page does not get.
 */
#include "commands/quick_ask/quick_ask_commands.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "clipboard/paste.h"
#include "db/meeting_database.h"
#include "dictation/quick_ask_panel.h"
#include "tray/monitors.h"
#include "tray/tray.h"
#include "util/log.h"
#include "util/oneshot.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/notes/notes.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kPanelTarget{"vellumio_app_lib::quick_ask_panel"};
constexpr log::Target kCommandsTarget{"vellumio_app_lib::commands::quick_ask"};

// The panel hides before the paste so that the focus is back on the target application.
constexpr std::chrono::milliseconds kAfterHide{80};

constexpr double kMinPanelHeight = 64;
constexpr double kNoMonitorMaxHeight = 600;
// Kept free of the panel: its 120 px from the top edge and 160 px below it.
constexpr double kScreenMargins = 120 + 160;

constexpr size_t kMaxTitleChars = 80;
constexpr size_t kCutAfterByte = 40;
constexpr std::string_view kUntitled = "Quick ask";
constexpr std::string_view kInbox = "Inbox";

// An empty text is blank too. Only ASCII white space counts, so a text holding just a no-break
// space is not blank.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

// A blank text is refused before the hide, so the panel stays as it was. Otherwise the caller is
// blocked for the pause and then until the paste has reported, which makes this unfit for a thread
// that must stay responsive.
Status quick_ask_paste_answer(app::App& app, std::string_view text) {
  if (blank(text)) return fail("nothing_to_paste");
  dictation::hide_quick_ask_panel(app);
  std::this_thread::sleep_for(kAfterHide);
  auto [reply, answer] = OneShot<Status>::make();
  // The queued job owns its text and the sending end of the reply. It needs to be mutable because
  // the reply is sent from its own captured copy.
  auto queued = clipboard::post_paste(
      app, [&app, text = std::string(text), reply = std::move(reply)]() mutable {
        reply.send(clipboard::paste_text(text, app));
      });
  if (!queued) return fail("Failed to paste: {}", queued.error().message());
  auto result = answer.wait();
  // Three failures stay distinct: the job could not be queued, it went away without a reply, or it
  // ran and the paste failed.
  if (!result) return fail("paste_cancelled");
  if (!*result) return fail("Failed to paste: {}", result->error().message());
  return {};
}

// Dividing by the scale turns the monitor's height into the units of the panel: 1800 at scale 2 is
// 900, less 280 leaves 620. A height of 600 at scale 2 would leave 20 and is raised to 64, so the
// upper limit never falls below the minimum.
double quick_ask_max_height(const std::optional<app::MonitorInfo>& monitor) {
  if (!monitor) return kNoMonitorMaxHeight;
  return std::max(monitor->height / monitor->scale - kScreenMargins, kMinPanelHeight);
}

double resize_quick_ask(app::App& app, double requested) {
  const double upper = quick_ask_max_height(tray::monitor_under_cursor(app));
  // With an upper limit of 620, a request for 1000 gives 620 and one for 10 gives 64.
  const double applied = std::min(std::max(requested, kMinPanelHeight), upper);
  log::info(kPanelTarget, "[quick-ask] resize requested={} clamped={}", requested, applied);
  // Without a panel window nothing is resized, yet the clamped height is still logged and
  // returned.
  if (app.shell().window(dictation::kQuickAskLabel)) {
    (void)app.shell().set_size(dictation::kQuickAskLabel, dictation::kQuickAskWidth, applied);
    // Follows the resize so that the panel is placed after its new height has been set.
    dictation::reposition_quick_ask_panel(app);
  }
  return applied;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(QuickAskOpen);

Status quick_ask_open(app::App& app, std::string_view kind, std::string_view id) {
  dictation::hide_quick_ask_panel(app);
  app::Shell& shell = app.shell();
  // Only a missing main window is an error, and the panel is hidden by then. Showing, restoring
  // and focusing are best effort: their results are dropped and the event goes out regardless.
  if (!shell.window(tray::kMainWindowLabel)) return fail("main window not found");
  (void)shell.show_window(tray::kMainWindowLabel);
  (void)shell.unminimize_window(tray::kMainWindowLabel);
  (void)shell.focus_window(tray::kMainWindowLabel);
  // The record takes the id first and the kind second, the reverse of this function's parameters.
  // Both are strings, so a swap would compile unnoticed.
  app.emit("quickask://open",
           wire::to_ordered_json(QuickAskOpen{std::string(id), std::string(kind)}));
  return {};
}

std::string quick_ask_note_title(std::string_view question) {
  std::string_view title;
  // Takes the first line that is not blank. When there is none, the title ends up empty and the
  // fallback below applies.
  for (std::string_view line : text::split_lines(question)) {
    title = text::trim(line);
    if (!title.empty()) break;
  }
  while (!title.empty() && (title.back() == '?' || title.back() == '.' || title.back() == '!'))
    title.remove_suffix(1);
  // Trimmed again because removing the mark from "Really ?" leaves a space at the end.
  title = text::trim(title);
  if (title.empty()) return std::string(kUntitled);
  // Counted in characters, not bytes, so text outside ASCII is not cut early. Exactly 80
  // characters pass unchanged.
  if (text::char_count(title) <= kMaxTitleChars) return std::string(title);
  std::string_view prefix = text::truncate_chars(title, kMaxTitleChars);
  // Cuts at the last space so that no word is split, but only when that space lies beyond byte 40.
  // With the last space at byte 72 the title keeps 72 bytes; with it at byte 12 all 80 characters
  // stay, as cutting there would leave too little. The ellipsis is added on top, so the result can
  // have 81 characters.
  if (size_t space = prefix.rfind(' '); space != std::string_view::npos && space > kCutAfterByte)
    prefix = prefix.substr(0, space);
  return std::string(prefix) + "\u2026";
}

Result<std::string> quick_ask_keep_as_note(const fs::path& user_scope, std::string_view question,
                                           std::string_view answer) {
  const std::string title = quick_ask_note_title(question);
  auto note = vault::create_note_file(user_scope, kInbox, title);
  if (!note) return fail("Failed to create note: {}", note.error().message());
  // The heading repeats the title, which may be a shortened form of the question; the full
  // question is not stored in the body.
  const std::string body = "# " + title + "\n\n" + std::string(text::trim(answer)) + "\n";
  // Into the file just made: another folder may hold a note of the same id, and it must not
  // receive this body.
  const fs::path file = user_scope / "vault" / fs::path(note->file_path);
  auto written = vault::update_note_file_at(user_scope, file, note->id, body, std::nullopt);
  // Nothing here removes the note made above, so after this error it can still be in the inbox.
  if (!written) return fail("Failed to write note: {}", written.error().message());
  return note->id;
}

void register_quick_ask_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command(
      "quick_ask_paste_answer", {"text"},
      [](app::App& app, std::string text) -> Status { return quick_ask_paste_answer(app, text); }));
  registry.add(app::sync_command("toggle_quick_ask", {}, [](app::App& app) -> Status {
    // Visibility is asked of the panel and not remembered here, so a hide caused by a paste or an
    // open cannot put the toggle out of step.
    if (dictation::is_quick_ask_panel_visible(app)) {
      dictation::hide_quick_ask_panel(app);
    } else {
      dictation::show_quick_ask_panel(app, false);
    }
    return {};
  }));
  registry.add(app::sync_command("hide_quick_ask", {}, [](app::App& app) -> Status {
    dictation::hide_quick_ask_panel(app);
    return {};
  }));
  registry.add(
      app::sync_command("resize_quick_ask", {"height"}, [](app::App& app, double height) -> Status {
        (void)resize_quick_ask(app, height);
        // The page is not told the clamped height; it appears only in the log.
        return {};
      }));
  registry.add(app::sync_command("quick_ask_log", {"message"}, [](std::string message) -> Status {
    // The message is passed as an argument and not as the format string, so braces in it are
    // printed as they stand.
    log::info(kCommandsTarget, "[quick-ask][ui] {}", message);
    return {};
  }));
  registry.add(app::sync_command("quick_ask_open", {"kind", "id"},
                                 [](app::App& app, std::string kind, std::string id) -> Status {
                                   return quick_ask_open(app, kind, id);
                                 }));
  registry.add(
      app::sync_command("quick_ask_keep_as_note", {"meetingDatabase", "question", "answer"},
                        [](app::Managed<db::MeetingDatabase> db, std::string question,
                           std::string answer) -> Result<std::string> {
                          // A failure to find the user's folder carries the same prefix as a
                          // failed creation, since the note was not made in either case.
                          auto scope = db->user_data_dir();
                          if (!scope)
                            return fail("Failed to create note: {}", scope.error().message());
                          return quick_ask_keep_as_note(*scope, question, answer);
                        }));
}

}  // namespace vellumio::commands
