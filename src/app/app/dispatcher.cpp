#include "app/dispatcher.h"

#include <fmt/format.h>

#include <chrono>

#include "app_handle/app.h"
#include "util/json.h"
#include "util/log.h"
#include "util/outside_text.h"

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

namespace {

// "name" or "...Name": the word alone or as the last camelCase part of a key.
bool ends_with_word(std::string_view key, std::string_view word) {
  if (key == word) return true;
  if (key.size() <= word.size()) return false;
  std::string_view tail = key.substr(key.size() - word.size());
  return tail.front() == char(word.front() - 'a' + 'A') && tail.substr(1) == word.substr(1);
}

bool is_name_key(std::string_view key) {
  for (std::string_view word : {"id", "name", "slug", "path"})
    if (ends_with_word(key, word)) return true;
  return false;
}

// An id, name, slug or path argument ("noteId", "newFolderId", "name", "deviceName" ...) that
// holds a control character is refused before any handler sees it: a NUL cuts a file name short
// at the system call, a line feed splits log and index lines. The text of the refusal is the
// one every argument error has.
std::optional<std::string> refused_name_arg(const CommandSpec& spec, const Request& request) {
  const auto* obj = std::get_if<nlohmann::json>(&request.payload);
  if (obj == nullptr || !obj->is_object()) return std::nullopt;
  for (const ParamSpec& param : spec.params) {
    if (param.kind != ParamKind::Json) continue;
    // A title may hold tabs and line feeds a user typed, but never a NUL: it ends up in file
    // names, frontmatter and C strings, which a NUL cuts short.
    const bool title = ends_with_word(param.key, "title");
    if (!title && !is_name_key(param.key)) continue;
    auto it = obj->find(param.key);
    if (it == obj->end() || !it->is_string()) continue;
    const std::string& value = it->get_ref<const std::string&>();
    if (title) {
      if (value.find('\0') != std::string::npos)
        return fmt::format(
            "invalid args `{}` for command `{}`: contains the control character U+0000", param.key,
            spec.name);
      continue;
    }
    if (auto c = text::first_control_char(value)) {
      return fmt::format(
          "invalid args `{}` for command `{}`: contains the control character U+{:04X}", param.key,
          spec.name, static_cast<uint32_t>(*c));
    }
  }
  return std::nullopt;
}

}  // namespace

bool invoke_handler(const CommandRegistry& registry, App& app, Request&& request) {
  const Command* command = registry.find(request.name);
  if (command == nullptr) return false;
  if (auto refused = refused_name_arg(command->spec, request)) {
    request.responder.reject_message(*refused);
    return true;
  }
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  if (command->spec.mode == Mode::Async) {
    // The dispatcher keeps no handle: nothing cancels the task, and it runs to its end even
    // when the calling window closes. If the pool no longer takes tasks (exiting), the request
    // is dropped unanswered.
    app.pool().post([command, &app, ms, req = std::move(request), posted = Clock::now()]() mutable {
      const auto began = Clock::now();
      // Copied before the handler runs: the registry the command lives in may be gone by the time
      // a long task ends (a shutdown joins the pool after the registry has been destroyed).
      const std::string name(command->spec.name);
      const std::string window = req.window;
      command->invoke(app, req);
      log::trace("[dispatch] {} from {}: waited {:.1f} ms in the pool, ran {:.1f} ms", name, window,
                 ms(began - posted), ms(Clock::now() - began));
    });
  } else {
    const auto began = Clock::now();
    const std::string name(command->spec.name);
    const std::string window = request.window;
    command->invoke(app, request);
    log::trace("[dispatch] {} from {}: ran {:.1f} ms on the window's thread", name, window,
               ms(Clock::now() - began));
  }
  return true;
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace vellumio::app
