// The fake input simulator: every call is logged ("press Control", "click V", "type <text>")
// in a CallLog with its virtual time, and told to an observer (the headless shell's "keys"
// records). A call may be made to fail for a chosen key.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/call_log.h"
#include "platform/key_simulator/key_simulator.h"

namespace vellumio::platform {

class FakeKeySimulator final : public KeySimulator {
 public:
  // op: "press", "release", "click" or "type"; value: the key's name or the typed text.
  using Observer = std::function<void(std::string_view op, std::string_view value)>;

  explicit FakeKeySimulator(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
      : log_(std::move(log)) {}

  // From now on `op` ("press", "release", "click") of `key` fails with `message`.
  void fail(std::string op, Key key, std::string message);
  // From now on type_text fails with `message` (after the NUL check).
  void fail_typing(std::string message);
  void set_observer(Observer observer);
  const std::shared_ptr<CallLog>& log() const { return log_; }

  Status press(Key key) override { return act("press", key); }
  Status release(Key key) override { return act("release", key); }
  Status click(Key key) override { return act("click", key); }
  Status type_text(std::string_view utf8) override;

 private:
  Status act(std::string_view op, Key key);

  std::shared_ptr<CallLog> log_;
  std::mutex m_;
  std::map<std::pair<std::string, Key>, std::string> failures_;  // guarded by m_
  std::optional<std::string> typing_failure_;                    // guarded by m_
  Observer observer_;                                            // guarded by m_
};

}  // namespace vellumio::platform
