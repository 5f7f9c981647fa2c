// Front-end commands of the quick-ask panel: pasting its answer into the application that had
// the focus, showing and hiding it, and fitting it to its content's height.
#pragma once

#include <string_view>

#include "util/error.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands {

// quick_ask_paste_answer (asynchronous, `text`), toggle_quick_ask, resize_quick_ask (`height`).
void register_quick_ask_commands(app::CommandRegistry& registry);

// The body of quick_ask_paste_answer: fails "nothing_to_paste" for a blank text; otherwise
// hides the panel, waits 80 ms, runs the paste as a job on the shell's main thread and waits
// for its one-shot answer ("Failed to paste on main thread: …", "paste_cancelled",
// "Failed to paste: …"). Must not run on the main thread.
Status quick_ask_paste_answer(app::App& app, std::string_view text);

}  // namespace vellumio::commands
