// The start-up steps that create a long-lived service, register it as managed state and start
// the thread or task that serves it: telemetry, the dictation coordinator, the shared vault
// state, the background tasks and the deep-link registration. None of them fails start-up; each
// logs its own trouble and start-up goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "settings/types.h"
#include "startup/signal_handle/signal_handle.h"

namespace vellumio::app {
class App;
}

namespace vellumio::startup {

// In this order: the install id (once per process), the device context, the panic hook (once
// per process), the ingest address with the analytics channel of 256 events and its shipper on
// a thread of its own, and the managed telemetry::TelemetryState with the mode and the analytics
// switch (on exactly when the mode is full; while it is off no event reaches the channel).
void start_telemetry(app::App& app, settings::TelemetryMode mode);

// The coordinator thread and the managed TranscriptionCoordinator.
void start_transcription_coordinator(app::App& app);

// The pending-summary drain on the pool, at most once per process (later calls do nothing).
void start_pending_summary_drain(app::App& app);

// The process-wide SelfWriteRegistry (an installed one stays and is the one used), managed with
// a fresh CancellationToken and an empty VaultRuntime.
void register_shared_vault_state(app::App& app);
// The vault watcher over the managed registry (register_shared_vault_state first). Setting its
// watches walks every folder of the vault, so start-up calls it from a thread of its own.
void start_shared_vault_watcher(app::App& app);

// The sync-queue compaction with "<cache>/sync-queue.jsonl" and a clone of the managed token,
// on a thread of its own; nothing when its slot is empty or the scope does not resolve.
void spawn_sync_queue_compaction(app::App& app);

// Runs `task` on a thread of its own, joined when the application's state goes; an orderly
// exit waits a few seconds for the tasks still running. The second form hands the task a flag
// set when the exit begins, so that it can stop early (and the exit need not wait).
void spawn_startup_task(app::App& app, std::function<void()> task);
void spawn_startup_task(app::App& app, std::function<void(const std::atomic<bool>&)> task);

// Takes the exit's stop of the start-up tasks (and its wait for them) into the exit's hooks now,
// ahead of the hooks added after it. Exit hooks run in the order added: one that waits for a
// start-up task's work (the exit's own commit waits for the vault's first commit) must come
// after the stop, or the exit waits for the whole task instead of stopping it.
void stop_startup_tasks_first_at_exit(app::App& app);

// The media retention loop on a thread of its own (passes on the pool) over the managed
// meetings database and session manager.
void spawn_media_retention_sweep(app::App& app);
// Takes down, on the worker pool, what failed shares left public (share/published_objects.h).
void spawn_share_takedown_retry(app::App& app);

// The process's arguments as it was started, program path first.
std::vector<std::string> process_arguments();

// Listens to "deep-link://new-url", registers the configured schemes with the system (the first
// failure logs "Failed to register deep-link schemes: {e}" and stops the registrations) and
// forwards the first "vellumio://" argument of `args` 1.5 s later (on the pool; `sleep` waits
// there, a real sleep when empty).
void register_deep_links(app::App& app, const std::vector<std::string>& args,
                         startup::signal_handle::Sleep sleep = {});

}  // namespace vellumio::startup
