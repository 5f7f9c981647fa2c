/*
 * Sorts debounced file-system events: those in never-indexed folders are dropped, those the
 * registry recognises as the program's own go to in-process listeners, and the rest go to the
 * refresher. An error result is logged and ends the call.
 */
#include "vault/watcher.h"

#include "util/atomic.h"
#include "util/listeners.h"
#include "util/log.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

bool is_never_indexed(const fs::path& path, std::string_view hidden_name) {
  static constexpr std::string_view kNames[] = {".git", ".trash", ".obsidian", "node_modules"};
  for (const auto& component : path) {
    std::string c = component.string();
    // Whole components are compared, so ".github" passes while ".git" matches.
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
    // With a null registry no event counts as the program's own.
    if (registry && registry->check_and_expire(event.path, event.first_seen)) {
      own_document_changed(event.path);
      continue;
    }
    // The path is looked up now because the event does not say whether it still exists: a file
    // created and deleted within one batch is sent as removed.
    std::error_code ec;
    (void)fs::status(event.path, ec);
    // A receiver that has gone away means nobody wants the event any more.
    (void)refresher.send(VaultEvent{static_cast<bool>(ec), event.path});
  }
}

namespace {

ListenerList<std::filesystem::path>& own_change_listeners() {
  // Built on first use, so registration does not depend on static initialisation order.
  static ListenerList<std::filesystem::path> all;
  return all;
}

}  // namespace

std::shared_ptr<void> listen_for_own_changes(OwnChangeListener listener) {
  return own_change_listeners().listen(std::move(listener));
}

void own_document_changed(const fs::path& path) { own_change_listeners().tell(path); }

}  // namespace vellumio::vault
