// Start-up's calls into work that other areas own and that may not exist yet. Each callee is a
// slot of one process-wide table; start-up calls a slot only when it is filled, so an empty slot
// makes its step do nothing and log nothing. An owner fills its slot in default_startup_hooks()
// (hooks.cpp) when it lands; tests replace single slots through startup_hooks().
//
// How start-up runs a slot is fixed by the step, not by the slot: one-shot work goes to the
// worker pool, a loop that lives for the whole run gets a thread of its own (and runs its passes
// on the pool).
#pragma once

#include <filesystem>
#include <functional>

#include "util/cancel.h"

namespace vellumio::app {
class App;
}

namespace vellumio::startup {

struct StartupHooks {
  // Retries the summaries that automatic processing queued for later (the pending-summary
  // drain). One pass, on the pool, at most once per process.
  std::function<void(app::App&)> drain_pending_summaries;

  // Compacts the sync queue file `queue` ("sync-queue.jsonl" in the cache) every 300 s with the
  // cut-off now minus 7 days, until `token` is cancelled. Runs on its own thread.
  std::function<void(app::App&, std::filesystem::path queue, CancellationToken token)>
      sync_queue_compaction_task;
};

// The owners' functions, for the slots whose owner exists.
StartupHooks default_startup_hooks();

// The table start-up reads; default_startup_hooks() until a test replaces a slot. Set it before
// start-up runs: it is read without a lock.
StartupHooks& startup_hooks();

}  // namespace vellumio::startup
