// The vault watcher's event handler: drops events for paths the program itself wrote and for
// folders that are never indexed, and forwards the rest to the index refresher.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/channel.h"
#include "util/clock.h"

namespace vellumio {
class SelfWriteRegistry;
}

namespace vellumio::vault {

enum class DebouncedEventKind { any, any_continuous };

struct DebouncedEvent {
  std::filesystem::path path;
  DebouncedEventKind kind = DebouncedEventKind::any;
  // When the first of the coalesced changes of this path was seen (the debouncer's clock, the
  // same as the self-write registry's). A change seen before the program recorded its own
  // write was not caused by that write, so the batch is not the program's own.
  std::optional<Clock::Monotonic> first_seen;
};

struct WatcherError {
  std::string message;
};

// What the debouncing watcher hands its handler: one error, or a batch of events.
using DebounceResult = std::variant<WatcherError, std::vector<DebouncedEvent>>;

// What the index refresher receives.
struct VaultEvent {
  bool removed = false;  // the path no longer existed when the event was forwarded
  std::filesystem::path path;
};

// True when a component of `path` is `hidden_name` or one of ".git", ".trash", ".obsidian",
// "node_modules" (exact, case-sensitive).
bool is_never_indexed(const std::filesystem::path& path, std::string_view hidden_name);

void filter_vault_events(const DebounceResult& result, std::string_view hidden_name,
                         SelfWriteRegistry* registry, const Sender<VaultEvent>& refresher);

// The program's own change of a vault document, which the full-text index and the history must
// still take in although the refresher is not sent it: a page typed in the window, a meeting
// just written, would otherwise be found by no search until the next start. The event filter
// reports every own write it drops; the running refresher listens. With none running the
// change waits for the next start's rebuild. The listener stays until the returned handle is
// dropped.
using OwnChangeListener = std::function<void(const std::filesystem::path&)>;
std::shared_ptr<void> listen_for_own_changes(OwnChangeListener listener);
void own_document_changed(const std::filesystem::path& path);

}  // namespace vellumio::vault
