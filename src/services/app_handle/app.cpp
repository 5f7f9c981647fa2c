/*
 * Turns event payloads into JSON text and hands them to the shell; broadcasts then also run the
 * matching in-process listeners. Front-end events join at call_listeners, so they are not echoed
 * to the windows. Listeners and exit hooks have separate mutexes, neither held while a callback
 * runs.
 */
#include "app_handle/app.h"

#include <nlohmann/json.hpp>

#include "util/json.h"

namespace vellumio::app {

App::App(std::shared_ptr<Shell> shell, size_t pool_threads)
    : shell_(std::move(shell)), pool_(pool_threads, "async") {}

// Shuts the pool down before any member is destroyed, since tasks may hold this App by reference.
App::~App() { pool_.shutdown(); }

void App::emit(std::string_view event, const nlohmann::json& payload) {
  emit_json(event, json::dump(payload));
}

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  emit_json(event, json::dump(payload));
}

void App::emit_json(std::string_view event, std::string_view payload_json) {
  shell_->emit(event, std::nullopt, payload_json);
  call_listeners(event, payload_json);
}

void App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  emit_to_json(label, event, json::dump(payload));
}

void App::emit_to_json(std::string_view label, std::string_view event,
                       std::string_view payload_json) {
  shell_->emit(event, std::string(label), payload_json);
}

ListenerId App::listen(std::string event, Listener listener) {
  std::lock_guard lock(listeners_m_);
  ListenerId id = next_listener_++;
  // Shared ownership keeps a listener that unlistens itself alive until its call returns.
  listeners_.push_back({id, std::move(event), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_m_);
  std::erase_if(listeners_, [&](const ListenerEntry& e) { return e.id == id; });
}

void App::deliver_frontend_event(std::string_view event, std::string_view payload_json) {
  call_listeners(event, payload_json);
}

void App::call_listeners(std::string_view event, std::string_view payload_json) {
  // Called outside the lock so that a listener may listen, unlisten or emit.
  std::vector<std::shared_ptr<Listener>> due;
  {
    std::lock_guard lock(listeners_m_);
    for (auto& e : listeners_)
      if (e.event == event) due.push_back(e.fn);
  }
  // Works from a snapshot: a listener removed meanwhile can still be called once, and one added
  // meanwhile waits for the next event.
  for (auto& fn : due) (*fn)(payload_json);
}

void App::on_exit(std::function<void()> hook) {
  std::lock_guard lock(exit_m_);
  exit_hooks_.push_back(std::move(hook));
}

void App::run_exit_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(exit_m_);
    // Swapping empties the list, so a second run does not repeat these hooks.
    hooks.swap(exit_hooks_);
  }
  for (auto& h : hooks) h();
}

}  // namespace vellumio::app
