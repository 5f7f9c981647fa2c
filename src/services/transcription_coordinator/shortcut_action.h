// The interface of every global-shortcut binding's action: what a press (`start`) and a release
// (`stop`) of the binding do. The action table maps each binding id to one shared action.
#pragma once

#include <string_view>

namespace vellumio::app {
class App;
}

namespace vellumio::transcription_coordinator {

// Both operations take the binding id and the source: the binding's shortcut text, or a label
// such as "CLI" or "minibar". They report nothing; failures the user must see go out as events.
// Shared by every thread that fires bindings; implementations keep their own state safe.
class ShortcutAction {
 public:
  virtual ~ShortcutAction() = default;
  virtual void start(app::App& app, std::string_view binding_id, std::string_view source) = 0;
  virtual void stop(app::App& app, std::string_view binding_id, std::string_view source) = 0;
};

}  // namespace vellumio::transcription_coordinator
