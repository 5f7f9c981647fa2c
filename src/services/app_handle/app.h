// The application handle every command handler, event listener and background task receives:
// managed state, event emission to the front-end, app-wide listeners, the one worker pool, and
// window and tray operations through the shell.
//
// One App lives for the whole program; handlers hold it by reference. Every member may be
// called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle/shell.h"
#include "app_handle/state_registry.h"
#include "util/worker_pool.h"

namespace vellumio::app {

// Several asynchronous commands wait up to 30 s on other threads; the pool is sized so that a
// handful of such waits never starve the other commands and tasks.
inline constexpr size_t kDefaultPoolThreads = 32;

using ListenerId = uint64_t;
// Receives an event's payload as JSON text.
using Listener = std::function<void(std::string_view payload_json)>;

class App {
 public:
  explicit App(std::shared_ptr<Shell> shell, size_t pool_threads = kDefaultPoolThreads);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateRegistry& state() { return state_; }
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state_.manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    return state_.try_get<T>();
  }

  // Sends an event to every window, and to the app-wide listeners of its name.
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  void emit_json(std::string_view event, std::string_view payload_json);
  // Sends an event to the window `label` only (listeners are not called).
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
  void emit_to_json(std::string_view label, std::string_view event, std::string_view payload_json);

  // App-wide listeners: called for events the front-end sends and events emitted to all
  // windows, on the thread that delivers the event. A listener may unlisten itself.
  ListenerId listen(std::string event, Listener listener);
  void unlisten(ListenerId id);
  // An event from the front-end (shells call this): runs the listeners of `event`.
  void deliver_frontend_event(std::string_view event, std::string_view payload_json);

  // Runs `task` on the worker pool (asynchronous commands and background tasks).
  WorkerPool& pool() { return pool_; }
  Shell& shell() { return *shell_; }

  // Work done at an orderly exit, before the shell reports it (saving the stores). Called in
  // registration order, on the thread that ends the event loop.
  void on_exit(std::function<void()> hook);
  void run_exit_hooks();
  // Asks the shell to end the program with `code` (the tray's quit entry).
  void exit(int code) { shell_->request_exit(code); }

 private:
  void call_listeners(std::string_view event, std::string_view payload_json);

  StateRegistry state_;
  std::shared_ptr<Shell> shell_;

  struct ListenerEntry {
    ListenerId id;
    std::string event;
    std::shared_ptr<Listener> fn;
  };
  std::mutex listeners_m_;
  std::vector<ListenerEntry> listeners_;  // guarded by listeners_m_
  ListenerId next_listener_ = 1;          // guarded by listeners_m_

  std::mutex exit_m_;
  std::vector<std::function<void()>> exit_hooks_;  // guarded by exit_m_

  // Last member: destroyed first, so tasks still finishing see every other member alive.
  WorkerPool pool_;
};

}  // namespace vellumio::app
