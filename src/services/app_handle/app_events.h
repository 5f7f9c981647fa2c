// Delivers the events of areas that announce through an EventSink to every window of the
// application (and its app-wide listeners).
#pragma once

#include "app_handle/app.h"
#include "util/events.h"

namespace vellumio::app {

class AppEventSink final : public EventSink {
 public:
  explicit AppEventSink(App& app) : app_(app) {}
  Status deliver(std::string_view name, std::string_view payload_json) override {
    app_.emit_json(name, payload_json);
    return {};
  }
  App& app() const { return app_; }

 private:
  App& app_;
};

}  // namespace vellumio::app
