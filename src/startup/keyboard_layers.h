// The platform layers of the two shortcut backends, as managed state: the shell's global
// shortcuts (platform::GlobalShortcuts) and the key hook (platform::KeyHook).
#pragma once

namespace vellumio::app {
class App;
class HeadlessShell;
}  // namespace vellumio::app

namespace vellumio::startup {

// `fakes`: both layers are the in-memory fakes. With a headless shell they are wired to its
// lines: every registration is written as {"shell":"shortcut",…} and every {"key":…} input line
// is a key event of the fake keyboard (delivered to the key hook's listeners and to the
// registered global shortcuts). Otherwise the X11 layers.
void install_keyboard_layers(app::App& app, bool fakes, app::HeadlessShell* shell);

}  // namespace vellumio::startup
