#include "app/dispatcher.h"

#include <fmt/format.h>

#include "app_handle/app.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::app {

void Responder::send(bool ok, std::string text) {
  if (answered_) {
    log::error("[dispatch] a request was answered twice; the second answer is dropped");
    return;
  }
  answered_ = true;
  if (sink_) {
    auto sink = std::move(sink_);
    sink(ok, std::move(text));
  }
}

void Responder::resolve(std::string value_json) { send(true, std::move(value_json)); }
void Responder::reject(std::string value_json) { send(false, std::move(value_json)); }
void Responder::reject_message(std::string_view message) {
  send(false, json::dump(json::Json(std::string(message))));
}

bool invoke_handler(const CommandRegistry& registry, App& app, Request&& request) {
  const Command* command = registry.find(request.name);
  if (command == nullptr) return false;
  if (command->spec.mode == Mode::Async) {
    // The dispatcher keeps no handle: nothing cancels the task, and it runs to its end even
    // when the calling window closes. If the pool no longer takes tasks (exiting), the request
    // is dropped unanswered.
    app.pool().post([command, &app, req = std::move(request)]() mutable {
      command->invoke(app, req);
    });
  } else {
    command->invoke(app, request);
  }
  return true;
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace vellumio::app
