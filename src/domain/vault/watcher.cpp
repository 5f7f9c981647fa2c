#include "vault/watcher.h"

#include <list>
#include <mutex>

#include "util/atomic.h"
#include "util/log.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

bool is_never_indexed(const fs::path& path, std::string_view hidden_name) {
  static constexpr std::string_view kNames[] = {".git", ".trash", ".obsidian", "node_modules"};
  for (const auto& component : path) {
    std::string c = component.string();
    if (c == hidden_name) return true;
    for (auto n : kNames)
      if (c == n) return true;
  }
  return false;
}

void filter_vault_events(const DebounceResult& result, std::string_view hidden_name,
                         SelfWriteRegistry* registry, const Sender<VaultEvent>& refresher) {
  if (const auto* err = std::get_if<WatcherError>(&result)) {
    log::warn("[vault::watcher] notify error: {}", err->message);
    return;
  }
  for (const auto& event : std::get<std::vector<DebouncedEvent>>(result)) {
    if (is_never_indexed(event.path, hidden_name)) continue;
    if (registry && registry->check_and_expire(event.path, event.first_seen)) {
      own_document_changed(event.path);
      continue;
    }
    std::error_code ec;
    (void)fs::status(event.path, ec);
    // A receiver that has gone away means nobody wants the event any more.
    (void)refresher.send(VaultEvent{static_cast<bool>(ec), event.path});
  }
}

namespace {

struct OwnChangeListeners {
  std::mutex m;
  std::list<std::shared_ptr<OwnChangeListener>> listeners;  // guarded by m
};

OwnChangeListeners& own_change_listeners() {
  static OwnChangeListeners all;
  return all;
}

}  // namespace

std::shared_ptr<void> listen_for_own_changes(OwnChangeListener listener) {
  auto held = std::make_shared<OwnChangeListener>(std::move(listener));
  {
    std::lock_guard lock(own_change_listeners().m);
    own_change_listeners().listeners.push_back(held);
  }
  // The handle removes the listener when its last copy goes.
  return std::shared_ptr<void>(nullptr, [held](void*) {
    std::lock_guard lock(own_change_listeners().m);
    own_change_listeners().listeners.remove(held);
  });
}

void own_document_changed(const fs::path& path) {
  std::vector<std::shared_ptr<OwnChangeListener>> now;
  {
    std::lock_guard lock(own_change_listeners().m);
    now.assign(own_change_listeners().listeners.begin(), own_change_listeners().listeners.end());
  }
  for (const auto& listener : now) (*listener)(path);
}

}  // namespace vellumio::vault
