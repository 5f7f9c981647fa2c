#include "app/command.h"

#include <cstdio>
#include <cstdlib>

#include "util/json_fields.h"
#include "util/log.h"

namespace vellumio::app::detail {

std::string describe(const json::Json& v) { return json::describe(v); }

Error invalid_type(const json::Json& v, std::string_view expected) {
  return json::invalid_type(v, expected);
}

Error invalid_value(const json::Json& v, std::string_view expected) {
  return json::invalid_value(v, expected);
}

std::string exception_text(const std::exception& e) {
  std::string_view text = e.what();
  // nlohmann prefixes its messages with "[json.exception.<kind>.<id>] ".
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

Error missing_state(std::string_view key, std::string_view command) {
  return Error(fmt::format("managed state `{}` is not registered for command `{}`", key, command));
}

Error invalid_args(std::string_view key, std::string_view command, const Error& cause) {
  return Error(
      fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause.message()));
}

Error missing_key(std::string_view key, std::string_view command) {
  return Error(fmt::format("command {} missing required key {}", command, key));
}

Error bytes_payload(std::string_view key, std::string_view command) {
  return Error(
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                  command, key));
}

void bad_key_count(std::string_view command, size_t params, size_t keys) {
  log::error("[dispatch] command `{}` has {} keyed parameters but {} keys", command, params, keys);
  std::fprintf(stderr, "[dispatch] command `%.*s` has %zu keyed parameters but %zu keys\n",
               static_cast<int>(command.size()), command.data(), params, keys);
  std::abort();
}

void handler_threw(Responder& responder, std::string_view command, const std::exception& e) {
  // Handlers return errors as values; an exception here is a bug, but it must not take the
  // shell's main thread or a pool worker down with it.
  std::string text = exception_text(e);
  log::error("[dispatch] command {} threw: {}", command, text);
  if (!responder.answered()) responder.reject_message(text);
}

}  // namespace vellumio::app::detail
