// The module's one entry point (see windowed_shell.h).
#include <exception>

#include "shell_gtk/gtk_shell.h"
#include "shell_gtk/windowed_shell.h"

using vellumio::shell_gtk::OpenOutcome;
using vellumio::shell_gtk::WindowedShell;

// Only the opened outcome writes *shell; the others leave it untouched and put a message in
// *error.
extern "C" __attribute__((visibility("default"))) OpenOutcome vellumio_shell_gtk_open(
    int interface_version, std::shared_ptr<WindowedShell>* shell, std::string* error) {
  if (interface_version != vellumio::shell_gtk::kModuleInterfaceVersion) {
    *error = "the windowed shell belongs to another build of the program";
    return OpenOutcome::other_build;
  }
  // Nothing thrown may leave a function with C linkage that the program calls through a pointer,
  // so both handlers store a text and fall through to the last return.
  try {
    auto opened = vellumio::shell_gtk::GtkShell::open();
    if (!opened) {
      *error = opened.error().message();
      return OpenOutcome::no_display;
    }
    *shell = std::move(*opened);
    return OpenOutcome::opened;
  } catch (const std::exception& e) {
    *error = e.what();
  } catch (...) {
    *error = "unknown failure";
  }
  return OpenOutcome::failed;
}
