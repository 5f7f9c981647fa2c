/*
 * Drains the queue of meetings still waiting for a summary, one at a time on a pool worker. A
 * trigger sets the wanted flag and then tries to claim the in-flight flag; the holder of the claim
 * runs passes until no trigger is left unanswered. Each pass prunes old entries, lists the queue
 * and either removes or retries each session. A retry returns no result, so the queue file itself
 * tells afterwards whether the session is still blocked.
 */
#include "processing/summary_retry.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "llm/template_processor.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "processing/processing.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/media/pending_summaries.h"

namespace vellumio::processing {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::llm::summary_retry"};

// The claim on the drain: the caller whose exchange(true) returns false owns it, and it must be
// set back to false or no later trigger can start a drain.
std::atomic<bool>& drain_in_flight() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Set by every trigger before it looks at the in-flight flag, and taken by the drain before each
// pass: a trigger that came while a drain ran (a model set up while the drain of the pull that
// fetched it still read the old settings) gets a pass of its own once that one has ended.
std::atomic<bool>& drain_wanted() {
  static std::atomic<bool> flag{false};
  return flag;
}

// The error_code overload does not throw; a path that cannot be examined reads as absent.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// ["a", "b"]
std::string quoted_list(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    // The replace handler keeps an id with invalid UTF-8 from throwing while a log line is built.
    out += nlohmann::json(ids[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return out + "]";
}

void prune(const fs::path& cache, const Clock& clock) {
  const time::TimePoint cutoff =
      clock.wall_now() - std::chrono::seconds(int64_t(kPendingSummaryMaxAgeDays) * 86'400);
  // The predicate answers true for entries to keep. An unreadable time answers false, and so does
  // an entry exactly 14 days old, since the comparison is strict.
  auto removed = vault::prune_pending_summaries(cache, [&](const vault::PendingEntry& e) {
    auto at = time::parse_rfc3339(e.queued_at);
    return at && *at > cutoff;
  });
  if (!removed) {
    log::warn(kTarget, "Pending-summary prune failed: {}", removed.error().message());
    return;
  }
  if (!removed->empty()) {
    log::info(kTarget, "Dropped {} pending summary/summaries older than {} days: {}",
              removed->size(), kPendingSummaryMaxAgeDays, quoted_list(*removed));
  }
}

void drop_unresolvable(const fs::path& cache, const std::string& id, std::string_view why) {
  log::warn(kTarget, "Pending summary for {} no longer resolves ({}) \u2014 dropping from queue",
            id, why);
  (void)vault::remove_pending_summary(cache, id);
}

void drain_pass(app::App& app, const DrainOptions& options);

// One queued session: taken out, or retried.
void drain_one(app::App& app, const db::MeetingDatabase& db, const fs::path& cache,
               const std::string& id, const DrainOptions& options) {
  auto path = db::meeting_file_path(db, id);
  if (!path) return drop_unresolvable(cache, id, path.error().message());
  // A meeting without a file is still retried; only an unresolved path or an unreadable existing
  // file drops the entry.
  if (file_exists(*path)) {
    auto text = read_utf8_file(*path);
    if (!text) return drop_unresolvable(cache, id, text.error().message());
    if (meeting_text_has_summary(*text)) {
      log::info(kTarget,
                "Pending summary for {} already has content on disk \u2014 not regenerating", id);
      (void)vault::remove_pending_summary(cache, id);
      return;
    }
  }

  // The entry stays queued while the retry runs, so a program ended meanwhile keeps it.
  if (options.retry)
    options.retry(app, id, db);
  else
    spawn_auto_processing(app, id, db);

  auto still = vault::pending_session_ids(cache);
  // An entry that is gone has been dealt with. If the queue cannot be read, nothing is requeued
  // and the entry keeps its place and time.
  if (!still || std::find(still->begin(), still->end(), id) == still->end()) return;
  log::info(kTarget,
            "Pending summary for {} is still blocked \u2014 leaving it for the next trigger", id);
  (void)vault::requeue_pending_summary(cache, id, options.clock->wall_now());
}

}  // namespace

void spawn_auto_processing(app::App& app, const std::string& session_id,
                           const db::MeetingDatabase& db) {
  // This must return before the registry call below, which closes whatever stages the run left
  // open.
  processing::run_auto_processing(app, session_id, db);
  if (auto registry = app.try_get<managers::ProcessingRegistry>())
    registry->fail_unfinished(session_id, false);
}

// The order of the two flags matters. Were the in-flight flag tested first, a drain could end
// between the test and the store, and the request would wait for some later trigger.
void trigger_pending_summary_drain(app::App& app, DrainOptions options) {
  drain_wanted().store(true);
  if (drain_in_flight().exchange(true)) return;
  if (!app.pool().post([&app, options = std::move(options)] {
        // The passes of the triggers that came meanwhile, then one more when a trigger saw the
        // flag still set after the last pass.
        do {
          while (drain_wanted().exchange(false)) drain_pass(app, options);
          // A trigger may arrive after the last exchange(false) but before this store: it sees a
          // drain in flight and returns. Reading the wanted flag again after the store catches it.
          // The exchange in the loop condition then claims the drain anew, and if another trigger
          // has claimed it already, this worker stops.
          drain_in_flight().store(false);
        } while (drain_wanted().load() && !drain_in_flight().exchange(true));
      })) {
    // The pool refused the task, so the claim is given back for the next trigger.
    drain_in_flight().store(false);
  }
}

void drain_for_chosen_model(app::App& app) {
  const settings::AppSettings settings = settings::get_settings();
  const std::optional<std::string> chosen = processing_provider_override(settings);
  // An explicit choice for meetings goes before the general post-processing provider, and the
  // model lookup below is told which of the two it was given.
  const std::string provider = chosen ? *chosen : settings.post_process_provider_id;
  if (text::trim(provider).empty()) return;
  if (text::trim(llm::resolve_processing_model(settings, provider, chosen.has_value())).empty())
    return;
  trigger_pending_summary_drain(app);
}

bool pending_summary_drain_in_flight() { return drain_in_flight().load(); }

// Runs a single pass on the calling thread, without looking at the wanted flag.
void drain_pending_summaries(app::App& app, const DrainOptions& options) {
  drain_pass(app, options);
  drain_in_flight().store(false);
}

namespace {

void drain_pass(app::App& app, const DrainOptions& options) {
  std::optional<Error> failure;
  [&] {
    auto scope = portable::user_scope_dir();
    if (!scope) {
      failure = std::move(scope.error());
      return;
    }
    const fs::path cache = *scope / "cache";
    // Pruning before the listing keeps expired entries from being retried.
    prune(cache, *options.clock);

    auto ids = vault::pending_session_ids(cache);
    if (!ids) {
      failure = std::move(ids.error());
      return;
    }
    // Tested before the database is looked up, so an empty queue causes no warning.
    if (ids->empty()) return;
    auto db = app.try_get<db::MeetingDatabase>();
    if (!db) {
      log::warn(kTarget, "Pending-summary drain: meeting database unavailable");
      return;
    }
    log::info(kTarget, "Draining {} pending summary/summaries", ids->size());
    // The ids are a snapshot: an entry requeued during this pass is not retried again in it.
    for (const std::string& id : *ids) drain_one(app, *db, cache, id, options);
  }();
  if (failure) log::warn(kTarget, "Pending-summary drain failed: {}", failure->message());
}

}  // namespace

// Strips byte order marks and frontmatter, cuts the text at the transcript, then collects the
// lines under the summary heading. For "## Summary\n\n## Notes" only a blank line is collected, so
// the answer is false.
bool meeting_text_has_summary(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // A closing "---" on a line of its own is preferred; the looser search accepts one that ends the
  // text or is followed by a carriage return.
  if (text.starts_with("---\n")) {
    if (size_t end = text.find("\n---\n", 4); end != std::string_view::npos)
      text.remove_prefix(end + 5);
    else if (size_t loose = text.find("\n---", 4); loose != std::string_view::npos)
      text.remove_prefix(loose + 4);
  }
  // Cut before the scan, so that a summary heading inside the transcript cannot count.
  if (size_t transcript = text.find("## Transcript"); transcript != std::string_view::npos)
    text = text.substr(0, transcript);

  bool in_section = false;
  std::string section;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!in_section) {
      in_section = text::trim(line) == "## Summary";
    } else {
      // "### Details" does not match, so subheadings count as part of the summary.
      if (line.starts_with("## ")) break;
      section.append(line);
      section.push_back('\n');
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return in_section && !text::trim(section).empty();
}

}  // namespace vellumio::processing
