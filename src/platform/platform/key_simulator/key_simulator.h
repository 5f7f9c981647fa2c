// Synthesised keyboard input for pasting: keys pressed, released and clicked by their identity
// (the key's place on the keyboard, whatever it types in the current layout), and text typed
// character by character. The X11 form uses XTest; the fake (key_simulator_fake.h) logs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "util/error.h"

namespace vellumio::platform {

// The keys pasting sends. kV and kInsert are the keys that the virtual-key codes 0x56 and 0x2D
// name; kMeta is the Super (Windows) key.
enum class Key { kControl, kShift, kAlt, kMeta, kReturn, kTab, kV, kInsert };

// "Control", "Shift", "Alt", "Meta", "Return", "Tab", "V", "Insert".
std::string_view key_name(Key key);

class KeySimulator {
 public:
  virtual ~KeySimulator() = default;
  virtual Status press(Key key) = 0;
  virtual Status release(Key key) = 0;
  // Press then release.
  virtual Status click(Key key) = 0;
  // Types `utf8` as keyboard input: a line feed is a click of Return, a tab a click of Tab,
  // every other character a press and release of its own symbol. A NUL anywhere (or text that
  // is not UTF-8) fails before any key is sent.
  virtual Status type_text(std::string_view utf8) = 0;
};

// Creates the program's input simulator with its default options.
using KeySimulatorFactory = std::function<Result<std::shared_ptr<KeySimulator>>()>;

// Managed state: the one input simulator of the program. Pasting holds `m` for the whole
// paste, so that pastes never interleave; whoever reads the pointer position through the
// simulator's connection holds it too.
struct KeyboardSimulationState {
  explicit KeyboardSimulationState(std::shared_ptr<KeySimulator> s) : simulator(std::move(s)) {}
  std::mutex m;
  std::shared_ptr<KeySimulator> simulator;  // set once at creation; used under m
};

// Checks the text `type_text` gets: valid UTF-8 without NUL. The error names the fault.
Status check_typeable(std::string_view utf8);

}  // namespace vellumio::platform
