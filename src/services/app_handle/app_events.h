// Delivers the events of areas that announce through markdown::EventSink to every window of
// the application (and its app-wide listeners).
#pragma once

#include "app/app.h"
#include "markdown/events.h"

namespace vellumio::commands {

class AppEventSink final : public markdown::EventSink {
 public:
  explicit AppEventSink(app::App& app) : app_(app) {}
  Status deliver(std::string_view name, std::string_view payload_json) override {
    app_.emit_json(name, payload_json);
    return {};
  }

 private:
  app::App& app_;
};

}  // namespace vellumio::commands
