// The platform layers the commands reach as managed state: the shell's global shortcuts
// (platform::GlobalShortcuts), the key hook (platform::KeyHook), start at login
// (platform::Autostart), the URL scheme handler (platform::SchemeRegistrar), the window list
// (platform::WindowList) and pasting's layers (clipboard::PasteLayers).
#pragma once

namespace vellumio::app {
class App;
class HeadlessShell;
}  // namespace vellumio::app

namespace vellumio::startup {

// `fakes`: the keyboard layers are the in-memory fakes and the window list is empty. With a
// headless shell they are wired to its lines: every shortcut registration is written as
// {"shell":"shortcut",…}, every {"key":…} input line is a key event of the fake keyboard
// (delivered to the key hook's listeners and to the registered global shortcuts); pasting's
// fakes write {"shell":"keys",…} and {"shell":"clipboard",…} lines and take {"clipboard":…}
// and {"foreground":…} input lines; the session manager's call detector takes {"call":…} lines
// (its platform, window title and calendar event id, each optional), one call each. Otherwise
// the X11 layers. Start at login is always the XDG entry; the shell reports each change
// ({"shell":"autostart",…} under the headless shell).
void install_platform_layers(app::App& app, bool fakes, app::HeadlessShell* shell);

}  // namespace vellumio::startup
