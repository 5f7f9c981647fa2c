// Retrying the meetings that automatic processing queued for lack of a usable model, and the
// task wrapper every automatic-processing run goes through.
//
// The drain runs once at start-up, after each successful local model pull and when the model
// for meetings is chosen; at most one drain runs at a time (one process-wide flag, set by the
// trigger and cleared by the drain at its end). A trigger while a drain runs starts no second
// one: that drain takes one more pass over the queue once its pass has ended, so that a model
// chosen while it ran (the pull's drain reads the settings before the set-up saves them) is
// seen. Its retries run one after another on the drain's own worker. It reports only through the
// log, under "vellumio_app_lib::llm::summary_retry".
//
// A queued meeting stays in the queue file while its retry runs: a program that ends during
// the retry (model calls can take minutes) finds it again at the next start. Automatic
// processing takes it out on every outcome but a still-missing model; in that case the drain
// moves its entry to the end of the queue with the time of the retry.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::processing {

inline constexpr int kPendingSummaryMaxAgeDays = 14;

// Automatic processing of one session, then every stage of it still open closed as skipped.
// Blocks the calling worker until done. Callers that wait for it run it on their own worker:
// submitting it to the pool and waiting there could starve the pool.
void spawn_auto_processing(app::App& app, const std::string& session_id,
                           const db::MeetingDatabase& db);

// What a drain runs with: the wall clock of the prune and of a requeue, and how one session
// is retried (spawn_auto_processing when empty).
struct DrainOptions {
  const Clock* clock = &SystemClock::instance();
  std::function<void(app::App&, const std::string& session_id, const db::MeetingDatabase&)> retry;
};

// Starts a drain on the worker pool, or another pass of the one in flight (with that drain's
// options), and returns at once.
void trigger_pending_summary_drain(app::App& app, DrainOptions options = {});

// One drain of the current user's queue: entries older than 14 days (or with an unreadable
// time) dropped, meetings whose file already has a summary (or that no longer resolve) taken
// out, the others retried in queue order. Clears the in-flight flag at its end.
void drain_pending_summaries(app::App& app, const DrainOptions& options = {});

// A drain (as trigger_pending_summary_drain) when the settings now name a model for meetings:
// the provider and model commands call it after each save, so that the meetings waiting for a
// model are summarised with the one just chosen. Nothing while the model is still blank (the
// model's own save follows), which would retry them against no model at all.
void drain_for_chosen_model(app::App& app);

// True from a trigger that started a drain until that drain has ended.
bool pending_summary_drain_in_flight();

// Whether a meeting file's text already holds a summary: a "## Summary" line (trimmed) before
// any "## Transcript", outside the frontmatter, followed by some text that is not blank before
// the next line beginning with "## ".
bool meeting_text_has_summary(std::string_view text);

}  // namespace vellumio::processing
