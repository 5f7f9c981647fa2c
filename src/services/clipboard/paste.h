// Pasting: puts finished text into whatever application has the keyboard focus, by the
// clipboard and a paste key, by typing, or through a program the user chose; and the one-line
// event that hands a dictated question to the quick-ask panel instead.
//
// Pasting blocks: it sleeps between its steps (the clipboard is restored about half a second
// after the key press) and waits for an outside program. It therefore runs on a thread of its
// own (post_paste), never on the thread that reads the commands: a settings read sent during a
// paste is answered at once. One paste at a time, in the order asked: the KeyboardSimulation
// State's mutex is held from the choice of method to the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/clipboard/clipboard.h"
#include "platform/foreground_probe.h"
#include "platform/key_simulator/key_simulator.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::clipboard {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// How long an external paste program may run before it is killed.
inline constexpr std::chrono::milliseconds kScriptTimeLimit{30'000};

// Managed state: the platform layers pasting works through (X11, or the fakes under the
// headless shell and in tests).
struct PasteLayers {
  // Builds the input simulator when KeyboardSimulationState is not managed yet.
  platform::KeySimulatorFactory make_key_simulator;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::ForegroundProbe> foreground;
  // Every wait of a paste; empty: a real sleep. The fakes' CallLog::sleep in tests.
  Sleeper sleep;
  std::chrono::milliseconds script_time_limit = kScriptTimeLimit;
};

// max(400, 4 × delay) milliseconds, saturating instead of overflowing.
std::uint64_t restore_wait_ms(std::uint64_t paste_delay_ms);

// Queues `job` (a paste) for the application's paste thread, which runs jobs one at a time in
// the order they were posted; the thread starts with the first job and ends with the
// application (jobs still queued then are dropped).
Status post_paste(app::App& app, std::move_only_function<void()> job);

// Puts `text` into the focused application as the settings say (method, clipboard handling,
// auto-submit, trailing space, delay, script). Errors are the texts the front-end shows
// ("Failed to write to clipboard: …", "External script path is not configured", …).
// REQUIRES: PasteLayers is managed.
Status paste_text(std::string_view text, app::App& app);

// The paste job the dictation pipeline queues: pastes, logs the outcome ("Text pasted
// successfully in …" / "Failed to paste transcription: …"), then hides the dictation overlay
// and recomputes the tray state. A paste failure never reaches the front-end.
void paste_transcription(app::App& app, std::string text, Clock::Monotonic requested,
                         const Clock& clock = SystemClock::instance());

// Presses `modifiers` in order, clicks `key`, waits `hold`, releases the pressed modifiers in
// reverse order. A modifier that cannot be pressed stops the presses and skips the click; every
// pressed modifier is still released. Returns the first failure ("Failed to press key Control:
// …", "Failed to click key V: …", "Failed to release key Shift: …").
Status send_key_combo(platform::KeySimulator& keys, std::span<const platform::Key> modifiers,
                      platform::Key key, std::chrono::milliseconds hold, const Sleeper& sleep);

// Emits "quickask://transcript" with `text` as a JSON string to the quick-ask panel only.
Status emit_quick_ask_transcript(app::App& app, std::string_view text);

}  // namespace vellumio::clipboard
