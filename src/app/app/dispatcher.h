// The command dispatcher: one routine that every front-end command request passes through.
// Shells build a Request per call and hand it to invoke_handler on their main thread.
//
// Answer forms: success resolves with the JSON text of the handler's value ("null" for none);
// failure rejects with a JSON value, for every command of this program a JSON string holding
// the error text. Every request that the dispatcher takes over is answered exactly once.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_registry.h"

namespace vellumio::app {

class App;

// The single-use answer channel back to the calling window. Move-only; a second answer is a
// fault of the dispatch layer: it is logged and dropped. Dropping a responder unanswered
// sends nothing.
class Responder {
 public:
  // Receives (ok, JSON text): the value on success, the rejection value otherwise.
  using Sink = std::move_only_function<void(bool ok, std::string json_text)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(std::string value_json);
  void reject(std::string value_json);
  // Rejects with `message` as a JSON string.
  void reject_message(std::string_view message);
  bool answered() const { return answered_; }

 private:
  void send(bool ok, std::string text);
  Sink sink_;
  bool answered_ = false;
};

// A raw byte payload, which the shell allows and no command of this program accepts.
struct BytesPayload {
  std::vector<unsigned char> bytes;
};

struct Request {
  std::string name;
  std::variant<nlohmann::json, BytesPayload> payload = nlohmann::json::object();
  std::string window = "main";  // label of the calling window
  // The page's origin; none: the app's own pages.
  std::optional<std::string> origin;
  Responder responder;
};

// Looks `request.name` up. Not a command: returns false and leaves the request untouched (the
// shell answers "Command <name> not found"). Otherwise takes the request over and returns
// true: synchronous commands are answered before it returns, asynchronous ones are moved into
// a pool task and answered when it ends. Called on the shell's main thread.
bool invoke_handler(const CommandRegistry& registry, App& app, Request&& request);

// The shell's answer to a name that is not a command.
std::string command_not_found_text(std::string_view name);

}  // namespace vellumio::app
