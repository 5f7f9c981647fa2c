// The table from binding id to action, built once on first use and never changed. The dictation
// coordinator uses it for the four dictation bindings, the shortcut handler for all others.
//
// Its 13 entries: "transcribe", "transcribe_with_post_process", "action_dictation" and
// "quick_ask_dictate" (TranscribeAction with no flag, post_process, action_dictation, quick_ask),
// "cancel" (CancelAction), "test" (TestAction), "start_meeting", "create_note" and
// "new_recording" (EmitEventAction), "toggle_companion" (ToggleCompanionAction), "quick_ask" and
// "quick_ask_reopen" (the quick-ask panel's actions), "capture_highlight"
// (CaptureHighlightAction).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "transcription_coordinator/shortcut_action.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::actions {
using transcription_coordinator::ShortcutAction;  // the interface every action implements
using ActionMap = std::map<std::string, std::shared_ptr<ShortcutAction>, std::less<>>;

// The 13 entries, new objects each call (ACTION_MAP keeps the one built on first use).
ActionMap build_action_map();

// The process-wide table. `ACTION_MAP.find(id)` is the action of binding `id`, or null.
class ActionMapTable {
 public:
  const ActionMap& operator*() const;
  const ActionMap* operator->() const { return &**this; }
  std::shared_ptr<ShortcutAction> find(std::string_view binding_id) const;
};
inline constexpr ActionMapTable ACTION_MAP{};

// "cancel": a press while a dictation records throws it away (the live preview is stopped, the
// overlay collapsed, then the operation cancelled); the release does nothing.
class CancelAction final : public ShortcutAction {
 public:
  void start(app::App& app, std::string_view binding_id, std::string_view source) override;
  void stop(app::App&, std::string_view, std::string_view) override {}
};

// "test": logs at info level "Shortcut ID '<id>': Started - <source> (App: com.vellumio.desktop)"
// on a press and "... Stopped - ..." on a release.
class TestAction final : public ShortcutAction {
 public:
  void start(app::App& app, std::string_view binding_id, std::string_view source) override;
  void stop(app::App& app, std::string_view binding_id, std::string_view source) override;
};

// Emits `event` with a null payload to all windows on a press. A name the shell does not take
// logs "Failed to emit '<event>' for binding '<id>': <error>".
class EmitEventAction final : public ShortcutAction {
 public:
  explicit EmitEventAction(std::string event) : event_(std::move(event)) {}
  void start(app::App& app, std::string_view binding_id, std::string_view source) override;
  void stop(app::App&, std::string_view, std::string_view) override {}
  const std::string& event() const { return event_; }

 private:
  std::string event_;
};

// "toggle_companion": the companion panel's toggle (shown when hidden, hidden when shown).
class ToggleCompanionAction final : public ShortcutAction {
 public:
  void start(app::App& app, std::string_view binding_id, std::string_view source) override;
  void stop(app::App&, std::string_view, std::string_view) override {}
};

// "capture_highlight": no selection can be read on this platform, so a press always warns and
// emits "companion://toast" with "capture.companion.noSelection".
class CaptureHighlightAction final : public ShortcutAction {
 public:
  void start(app::App& app, std::string_view binding_id, std::string_view source) override;
  void stop(app::App&, std::string_view, std::string_view) override {}
};

// The browsers the companion's capture commands name: "Safari", "Chrome", "Arc", "Edge",
// "Brave".
enum class Browser { kSafari, kChrome, kArc, kEdge, kBrave };
VELLUMIO_WIRE_WORDS(Browser, "Safari", "Chrome", "Arc", "Edge", "Brave")
// Exact names only; any other is "Unknown browser '<name>': expected one of Safari, Chrome, Arc,
// Edge, Brave".
Result<Browser> browser_from_name(std::string_view name);
std::string_view browser_name(Browser browser);

}  // namespace vellumio::actions
