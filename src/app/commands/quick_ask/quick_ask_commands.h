// Front-end commands of the quick-ask panel: pasting its answer into the application that had
// the focus, showing and hiding it, fitting it to its content's height, writing the page's log
// lines into the program log, opening a found item in the main window, and keeping a question
// with its answer as a note.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle/shell.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands {

// quick_ask_paste_answer (asynchronous, `text`), toggle_quick_ask, hide_quick_ask,
// resize_quick_ask (`height`), quick_ask_log (`message`), quick_ask_open (`kind`, `id`),
// quick_ask_keep_as_note (`question`, `answer`; the meetings database for the user's scope).
void register_quick_ask_commands(app::CommandRegistry& registry);

// The body of quick_ask_paste_answer: fails "nothing_to_paste" for a blank text; otherwise
// hides the panel, waits 80 ms, runs the paste as a job on the shell's main thread and waits
// for its one-shot answer ("Failed to paste on main thread: …", "paste_cancelled",
// "Failed to paste: …"). Must not run on the main thread.
Status quick_ask_paste_answer(app::App& app, std::string_view text);

// The panel's tallest height (logical) on `monitor`: its height less 280, at least 64; 600
// without a monitor.
double quick_ask_max_height(const std::optional<app::MonitorInfo>& monitor);
// resize_quick_ask: the requested height raised to 64 and lowered to the bound of the monitor
// under the pointer (else the primary), logged at info level "[quick-ask] resize requested=<r>
// clamped=<h>"; an existing panel is sized 620 × h and re-placed (failures ignored). Returns h.
double resize_quick_ask(app::App& app, double requested);

// quick_ask_open: hides the panel; then shows, restores and focuses the window "main"
// (failures ignored) and sends "quickask://open" {"kind","id"} to every window. Error: "main
// window not found" (the panel is hidden all the same).
Status quick_ask_open(app::App& app, std::string_view kind, std::string_view id);
// The payload of "quickask://open": the item the main window is to open, and its kind.
struct QuickAskOpen {
  std::string id;
  std::string kind;
};
VELLUMIO_WIRE_RECORD(QuickAskOpen, id, kind)

// The title a kept question gets: its first line that is not blank, trimmed of white space,
// without trailing "?", "." and "!", trimmed again; "Quick ask" when nothing is left. Past 80
// characters: the first 80, cut at their last space lying beyond byte 40 (the space dropped)
// when there is one, then "…".
std::string quick_ask_note_title(std::string_view question);
// quick_ask_keep_as_note in the scope `user_scope`: a note of that title in "Inbox" whose body
// is "# <title>\n\n<answer trimmed>\n". Returns the note's id. Errors: "Failed to create note:
// <e>" (nothing written), "Failed to write note: <e>" (the note stays, with its heading only).
Result<std::string> quick_ask_keep_as_note(const std::filesystem::path& user_scope,
                                           std::string_view question, std::string_view answer);

}  // namespace vellumio::commands
