/*
 * Fills a table of shared action objects keyed by binding id, and holds the press and release
 * bodies of the smaller actions in it. The first lookup through ACTION_MAP builds the table; later
 * ones hand out a shared pointer to the same object, so what an action keeps in its fields lasts
 * from one press to the next and is seen by every caller. The two browser functions at the end
 * stand apart from the table and share one word list.
 */
#include "actions/action_map.h"

#include <array>
#include <nlohmann/json.hpp>

#include "actions/streaming_handle.h"
#include "actions/transcribe_action.h"
#include "app_handle/app.h"
#include "dictation/quick_ask_panel.h"
#include "dictation/streaming_state.h"
#include "managers/audio.h"
#include "shortcut/cancel.h"
#include "tray/overlay.h"
#include "tray/windows.h"
#include "util/events.h"
#include "util/log.h"

namespace vellumio::actions {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::actions"};
// Names the running program in the test binding's lines.
constexpr std::string_view kAppIdentifier = "com.vellumio.desktop";

// The quick-ask panel's actions keep their own types; these put them in the table.
template <class Action>
class Forward final : public transcription_coordinator::ShortcutAction {
 public:
  // Passes the press to the wrapped action, which needs matching start and stop methods but not
  // the ShortcutAction base.
  void start(app::App& app, std::string_view binding_id, std::string_view source) override {
    action_.start(app, binding_id, source);
  }
  void stop(app::App& app, std::string_view binding_id, std::string_view source) override {
    action_.stop(app, binding_id, source);
  }

 private:
  Action action_;
};

// The words stand in the order of the enumerators, and both browser functions below use a word's
// position as the enum value.
constexpr auto kBrowserNames = wire::words_of<Browser>();

}  // namespace

ActionMap build_action_map() {
  ActionMap m;
  // emplace keeps the first entry of a key, so a second line with an id already used here would be
  // dropped without an error.
  m.emplace("transcribe", std::make_shared<TranscribeAction>());
  m.emplace("transcribe_with_post_process",
            std::make_shared<TranscribeAction>(TranscribeFlags{.post_process = true}));
  m.emplace("action_dictation",
            std::make_shared<TranscribeAction>(TranscribeFlags{.action_dictation = true}));
  m.emplace("quick_ask_dictate",
            std::make_shared<TranscribeAction>(TranscribeFlags{.quick_ask = true}));
  m.emplace("cancel", std::make_shared<CancelAction>());
  m.emplace("test", std::make_shared<TestAction>());
  m.emplace("start_meeting", std::make_shared<EmitEventAction>("shortcut:start-meeting"));
  m.emplace("create_note", std::make_shared<EmitEventAction>("shortcut:new-note"));
  m.emplace("new_recording", std::make_shared<EmitEventAction>("shortcut:new-recording"));
  m.emplace("toggle_companion", std::make_shared<ToggleCompanionAction>());
  m.emplace("quick_ask", std::make_shared<Forward<dictation::QuickAskAction>>());
  m.emplace("quick_ask_reopen", std::make_shared<Forward<dictation::QuickAskReopenAction>>());
  m.emplace("capture_highlight", std::make_shared<CaptureHighlightAction>());
  return m;
}

const ActionMap& ActionMapTable::operator*() const {
  // Initialisation of a local static is thread-safe, so two threads that look up at the same
  // moment still share one map.
  static const ActionMap map = build_action_map();
  return map;
}

std::shared_ptr<transcription_coordinator::ShortcutAction> ActionMapTable::find(
    std::string_view binding_id) const {
  const ActionMap& m = **this;
  // The map's transparent comparator lets a string_view be looked up without building a
  // std::string.
  auto it = m.find(binding_id);
  return it == m.end() ? nullptr : it->second;
}

void CancelAction::start(app::App& app, std::string_view, std::string_view) {
  // The recorder and the preview slot may each be absent, and then only that step is skipped. The
  // overlay's collapse and the cancellation run either way.
  if (auto recording = app.try_get<managers::AudioRecordingManager>())
    recording->set_live_sink(std::nullopt);
  if (auto slot = app.try_get<dictation::StreamingDictationSlot>())
    (void)finish_streaming_dictation(*slot);  // the preview's text is thrown away with the rest
  tray::set_recording_overlay_expanded(app, false);
  shortcut::cancel_active_operation(app);
}

void TestAction::start(app::App&, std::string_view binding_id, std::string_view source) {
  log::info(kTarget, "Shortcut ID '{}': Started - {} (App: {})", binding_id, source,
            kAppIdentifier);
}

void TestAction::stop(app::App&, std::string_view binding_id, std::string_view source) {
  log::info(kTarget, "Shortcut ID '{}': Stopped - {} (App: {})", binding_id, source,
            kAppIdentifier);
}

void EmitEventAction::start(app::App& app, std::string_view binding_id, std::string_view) {
  if (!is_valid_event_name(event_)) {
    log::warn(kTarget, "Failed to emit '{}' for binding '{}': {}", event_, binding_id,
              "invalid event name");
    // Nothing is emitted under a refused name; the warning is its only trace.
    return;
  }
  app.emit(event_, nlohmann::json());
}

void ToggleCompanionAction::start(app::App& app, std::string_view, std::string_view) {
  tray::toggle_companion_panel(app);
}

void CaptureHighlightAction::start(app::App& app, std::string_view binding_id, std::string_view) {
  log::warn(kTarget, "CaptureHighlightAction (binding '{}'): no text selected", binding_id);
  app.emit("companion://toast", nlohmann::json("capture.companion.noSelection"));
}

Result<Browser> browser_from_name(std::string_view name) {
  // The index of the matching word becomes the enum value: "Arc" is found at index 2, which is
  // kArc.
  for (size_t i = 0; i < kBrowserNames.size(); ++i)
    if (kBrowserNames[i] == name) return static_cast<Browser>(i);
  return fail("Unknown browser '{}': expected one of Safari, Chrome, Arc, Edge, Brave", name);
}

// The index is not checked, so the argument must be one of the declared enumerators.
std::string_view browser_name(Browser browser) { return kBrowserNames[size_t(browser)]; }

}  // namespace vellumio::actions
