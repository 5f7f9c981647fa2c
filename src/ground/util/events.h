// Events from the back end to the front-end. The desktop shell owns the delivery (every web
// view and the back end's own listeners); areas that announce something take an EventSink so
// that they run and test without a window. A recording fake for tests sits at the end.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vellumio {

// The shell's rule for event names: not empty, made only of ASCII letters, digits and
// "-", "/", ":" and "_".
inline bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Where events go. Implementations may be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers one payload (JSON text) under `name`, which the caller has checked.
  virtual Status deliver(std::string_view name, std::string_view payload_json) = 0;
};

// Checks the name, then hands the payload to the sink.
inline Status emit_event(EventSink& sink, std::string_view name, std::string_view payload_json) {
  if (!is_valid_event_name(name)) {
    return fail("invalid event name '{}': use only alphanumeric characters, '-', '/', ':' and '_'",
                name);
  }
  return sink.deliver(name, payload_json);
}

// Keeps every delivered event in order; `fail_with` makes each delivery fail instead.
class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  Status deliver(std::string_view name, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    if (fail_with_) return fail(*fail_with_);
    events_.push_back({std::string(name), std::string(payload_json)});
    return {};
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void fail_with(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    fail_with_ = std::move(error);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;       // guarded by mutex_
  std::optional<Error> fail_with_;  // guarded by mutex_
};

}  // namespace vellumio
