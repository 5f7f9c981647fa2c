// Automatic meeting processing: the run that a finished transcription, a transcript import and
// the pending-summary drain start for one session.
#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <expected>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "db/session_updates.h"
#include "llm/template_processor.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "processing/ollama_pull.h"
#include "processing/processing.h"
#include "processing/speaker_review.h"
#include "routines/meeting_ended.h"
#include "settings/store.h"
#include "settings/types.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/action_items.h"
#include "vault/folders/folders.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/meeting_updates.h"
#include "vault/media/pending_summaries.h"
#include "vault/search/related.h"

namespace vellumio::processing {

namespace {

using Kind = llm::ProcessingKind;
using Type = llm::ProcessingKind::Type;
using Outcome = std::expected<llm::ProcessingResult, llm::ProcessingError>;

constexpr log::Target kTarget{"vellumio_app_lib::commands::processing"};
// The planned stages the summary and the title fill, whichever template writes them.
constexpr std::string_view kSummaryStage = "summary";
constexpr std::string_view kTitleStage = "title";
constexpr std::string_view kNoTranscriptMessage =
    "No transcript was produced for this meeting, so no summary could be generated";

// An unset value and one of only white space both count as blank. A false result therefore also
// proves the optional is set, which run_auto_processing relies on when it dereferences the
// action-items template id.
bool is_blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

// Reads the row afresh on each call. The steps of a run call it again rather than share one copy,
// because the model calls between them take long enough for the person, or the run itself, to
// change the row.
std::optional<db::MeetingSession> read_row(const db::MeetingDatabase& db, std::string_view id) {
  auto row = db.get_session(id);
  if (!row || !*row) return std::nullopt;  // errors are dropped: the row counts as absent
  // Two layers come off here: the outer one holds the database error, the inner one is empty when
  // no row has the id. The line above has ruled out both.
  return std::move(**row);
}

// Picks the summary template in the order import request, user setting, built-in. An import that
// stored "none" yields no id, so it falls through to the setting and does not switch the summary
// off. A blank setting then ends at the built-in summary kind.
Kind summary_kind_of(const settings::AppSettings& settings,
                     const std::optional<std::string>& metadata) {
  std::optional<std::string> override_id = import_summary_template_id(metadata);
  if (!override_id) override_id = settings.default_meeting_summary_template_id;
  return resolve_template_override(Kind::of(Type::summary), override_id);
}

// What the model check decided: a reason for the queue, or none when the run may go on.
struct Readiness {
  enum class State { kReady, kBlocked, kNeedsPull };
  State state = State::kReady;
  // Filled only for kNeedsPull, where it is never blank; queue_for_retry reads it in that state
  // alone.
  std::string pull_model;
};

// The tests run from cheapest certainty to most specific: a blank provider id blocks, a managed
// entry passes, an entry that needs a key passes only with a non-blank one, any other provider
// except Ollama passes, and Ollama passes only when its server runs and has the model. For
// example, an entry without a key requirement and with an id other than "ollama" is ready without
// any request being sent.
Readiness check_readiness(app::App& app, const settings::AppSettings& settings,
                          std::string_view provider_id, bool overridden) {
  const settings::PostProcessProvider* entry = nullptr;
  for (const auto& p : settings.post_process_providers)
    if (p.id == provider_id) {
      // Points into the settings passed in, so it is good only as long as they live and their
      // provider list is unchanged.
      entry = &p;
      break;
    }
  const std::string model = llm::resolve_processing_model(settings, provider_id, overridden);

  std::optional<LocalModelReadiness> local;
  // Only Ollama is probed over the network. With two requests of 2000 ms each at most, this can
  // hold the worker for about four seconds.
  if (provider_id == kOllamaProviderId)
    local = ensure_local_model_ready(ollama_root_url(settings.ollama_base_url, entry), model);
  // The variant without refresh is enough here: run_auto_processing has already asked for a
  // refreshed token before this check, and the key only decides readiness. The model calls use the
  // token obtained there.
  const std::optional<std::string> key = processing_api_key(app, settings);

  const bool managed = entry && entry->managed_by_vellumio;
  const bool needs_key = entry && entry->requires_api_key;
  if (text::trim(provider_id).empty()) return {Readiness::State::kBlocked, {}};
  // The managed entry passes before the key is looked at, so a missing credential shows up at the
  // model call and not as a queued meeting.
  if (managed) return {};
  if (needs_key) {
    if (key && !text::trim(*key).empty()) return {};
    return {Readiness::State::kBlocked, {}};
  }
  // Past this line the provider is Ollama, which is exactly the case in which `local` was filled
  // above.
  if (provider_id != kOllamaProviderId) return {};
  if (local && local->state == LocalModelReadiness::State::kRunning) {
    if (local->model_available) return {};
    // The probe replaces a blank model name with the default, so the pull must do the same or it
    // would fetch something other than what was found missing. A name of "  " becomes "gemma3:1b".
    std::string name(text::trim(model));
    if (name.empty()) name = kDefaultOllamaModel;
    return {Readiness::State::kNeedsPull, std::move(name)};
  }
  // The Ollama server did not answer. There is nothing to send a pull to, so this is kBlocked and
  // not kNeedsPull.
  return {Readiness::State::kBlocked, {}};
}

// No usable model: start a pull when that may help, queue the meeting, say so.
void queue_for_retry(app::App& app, const settings::AppSettings& settings,
                     const std::string& session_id, const Kind& summary_kind,
                     const Readiness& readiness) {
  // The reason changes to "pulling" only when this call starts the pull itself. A pull that is
  // already running or failed within the last six hours leaves it at "needs runtime".
  std::string reason(vault::kPendingReasonNeedsRuntime);
  if (readiness.state == Readiness::State::kNeedsPull) {
    if (ollama_pull_blocked(readiness.pull_model)) {
      log::info(kTarget,
                "Auto-processing: pull of '{}' already running or recently failed \u2014 not "
                "retrying for {}",
                readiness.pull_model, session_id);
    } else {
      // The address is worked out before posting, and the task owns its copies of address and
      // model: `settings` and `readiness` belong to the caller's run, which may end before the
      // task starts. Only `app` is held by reference and has to outlive the task.
      std::string base = ollama_root_url(settings.ollama_base_url,
                                         find_ollama_provider(settings.post_process_providers));
      app.pool().post([&app, base = std::move(base), model = readiness.pull_model] {
        processing::ollama_auto_pull_task(app, base, model);
      });
      reason = vault::kPendingReasonPulling;
    }
  }
  // Queueing is best effort. Without a user folder it is skipped and a failed write is only
  // logged; the blocked stage is reported in either case.
  if (auto scope = portable::user_scope_dir()) {
    if (auto queued = vault::enqueue_pending_summary(*scope / "cache", session_id,
                                                     std::chrono::system_clock::now(), reason);
        !queued) {
      log::warn(kTarget, "Failed to queue pending summary for {}: {}", session_id,
                queued.error().message());
    }
  }
  log::info(kTarget, "Auto-processing: no usable model for {} ({}) \u2014 queued for retry",
            session_id, reason);
  emit_processing_blocked(app, session_id, summary_kind, reason, kSummaryStage);
}

// The run's fixed inputs to every model call.
struct ModelCalls {
  // Both references are borrowed from run_auto_processing, so an instance must not outlive that
  // call.
  const db::MeetingDatabase& db;
  const settings::AppSettings& settings;
  std::optional<std::string> provider_override;
  std::optional<std::string> token;

  Outcome run(const llm::ProcessingRequest& request) const {
    // Captures `this`, so the resolver may be used only while this object lives. The directory is
    // looked up when the resolver is called, not when it is built.
    llm::UserRootResolver root = [this] { return db.user_data_dir(); };
    return llm::process_with_template(root, request, settings, provider_override, token);
  }
};

// Step one of the texts: the summary, written into the meeting file. Returns the text to title
// from ("" when there is none).
std::string summarise(app::App& app, const std::string& session_id, const db::MeetingDatabase& db,
                      const Kind& kind, Outcome output) {
  // Each way out of this function takes the meeting off the pending queue, failures included: once
  // a model has been tried, the drain does not repeat the meeting on its own. Each also reports
  // the stage and one analytics event.
  if (!output) {
    log::error(kTarget, "Auto-processing: summary generation failed: {}", describe(output.error()));
    dequeue_pending_summary(session_id);
    emit_processing_failed(app, session_id, kind, output.error().message, kSummaryStage);
    track_summary_generated(app, kind, "auto", false);
    return {};
  }
  // Stops an answer of only white space from replacing a summary that is already in the meeting
  // file. The empty return makes the title step fall back to the transcript.
  if (text::trim(output->output).empty()) {
    log::error(kTarget, "Auto-processing: summary for {} came back empty \u2014 not splicing",
               session_id);
    dequeue_pending_summary(session_id);
    emit_processing_failed(app, session_id, kind, "Summary came back empty", kSummaryStage);
    track_summary_generated(app, kind, "auto", false);
    return {};
  }
  record_summary_variant(db, session_id, "enhanced");
  if (auto spliced = vault::markdown::splice_meeting_section(
          db, session_id, "Summary", vault::markdown::normalize_summary_markdown(output->output));
      !spliced) {
    log::error(kTarget, "Auto-processing: failed to splice summary into meeting.md: {}",
               spliced.error().message());
    dequeue_pending_summary(session_id);
    emit_processing_failed(app, session_id, kind,
                           fmt::format("Failed to write summary: {}", spliced.error().message()),
                           kSummaryStage);
    track_summary_generated(app, kind, "auto", false);
  } else {
    log::debug(kTarget, "Auto-processing: summary generated for {}", session_id);
    dequeue_pending_summary(session_id);
    emit_processing_completed(app, session_id, kind, kSummaryStage);
    track_summary_generated(app, kind, "auto", true);
  }
  // Returned even when the write to the meeting file failed, since the text itself is still good
  // enough to title from. It is the model's answer as received; only the file gets the normalised
  // form.
  return std::move(output->output);
}

// A title the person gave the meeting stays: the title step ends without replacing it.
void keep_persons_title(app::App& app, const std::string& session_id, const Kind& kind) {
  log::debug(kTarget, "Auto-processing: {} keeps the title the user gave it", session_id);
  emit_processing_completed(app, session_id, kind, kTitleStage);
}

// The title from its output: stored, the folder renamed after it, the meeting file rewritten.
// A title the person typed meanwhile (the page unlocks it as the transcript is done) wins.
void save_title(app::App& app, const std::string& session_id, const db::MeetingDatabase& db,
                const Kind& kind, std::string_view output) {
  const std::string title = llm::format_processing_output(output);
  // Three results are possible: an error fails the stage, false means the person's title stands
  // and nothing was stored, and true lets the folder and file follow. The check inside the store
  // matters because run_auto_processing looked for a person's title before the model call, which
  // leaves time for one to be typed.
  auto saved = db::store_program_title(db, session_id, title);
  if (!saved) {
    log::error(kTarget, "Auto-processing: failed to update title: {}", saved.error().message());
    emit_processing_failed(app, session_id, kind,
                           fmt::format("Failed to save title: {}", saved.error().message()),
                           kTitleStage);
    return;
  }
  if (!*saved) {
    keep_persons_title(app, session_id, kind);
    return;
  }
  // The row is read back so that the folder is named after the title as stored. Sessions without a
  // folder, or whose id does not resolve to a meeting folder, skip the rename.
  if (auto row = read_row(db, session_id);
      row && row->folder_id && is_meeting_folder_id(*row->folder_id)) {
    // The rename rewrites the meeting file's title: under the lock of every writer of it, or
    // notes the person saves as processing ends could be written over.
    auto guard = vault::markdown::FileLock::acquire(std::filesystem::path(session_id));
    // A failed rename is logged and the step goes on: the title is already in the database. The
    // guard ends with this block, so the lock is no longer held when write_meeting_file runs
    // below.
    if (auto renamed = vault::rename_meeting_folder(db, *row->folder_id, row->title.value_or(""));
        !renamed) {
      log::warn(kTarget, "Auto-processing: failed to rename meeting folder: {}",
                renamed.error().message());
    }
  }
  // Written on this worker rather than as a pool task it would wait for: a pool that waits on
  // itself can run out of threads.
  if (auto written = vault::markdown::write_meeting_file(db, session_id, {}); !written) {
    log::error(kTarget, "Auto-processing: failed to rewrite meeting.md after title: {}",
               fmt::format("Failed to rewrite meeting.md: {}", written.error().message()));
  }
  log::debug(kTarget, "Auto-processing: title generated for {}", session_id);
  emit_processing_completed(app, session_id, kind, kTitleStage);
}

void write_related_meetings(const db::MeetingDatabase& db, const std::string& session_id) {
  std::vector<std::string> links = vault::find_related_meetings(db, session_id);
  // Nothing found keeps what an earlier run wrote.
  if (links.empty()) return;
  // Counted now because the callback moves the list out, after which its size would be useless for
  // the log line.
  const size_t count = links.size();
  auto written = update_md_field(db, session_id, [&](vault::markdown::Frontmatter& fm) {
    // Moving out of the captured list means the callback gives the right result only the first
    // time it is called.
    fm.related_meetings = std::move(links);
  });
  if (!written) {
    log::warn(kTarget, "Auto-processing: failed to write related_meetings for {}: {}", session_id,
              written.error().message());
  } else {
    log::debug(kTarget, "Auto-processing: wrote {} related meetings for {}", count, session_id);
  }
}

// Emits at most one event, and only when the prompt has not been shown, the review could be built
// and was not dismissed, and some speaker still lacks a sure name. Every other case returns
// quietly.
void raise_speaker_prompt(app::App& app, const std::string& session_id,
                          const db::MeetingDatabase& db, const settings::AppSettings& settings) {
  if (auto row = read_row(db, session_id); row && row->metadata) {
    // With exceptions turned off, malformed metadata parses to a discarded value, which is not an
    // object. It then counts as "not shown yet" and the check goes on.
    auto meta = nlohmann::json::parse(*row->metadata, nullptr, false);
    if (meta.is_object()) {
      auto shown = meta.find("speaker_prompt_shown");
      // The type is tested first because get<bool>() throws on a non-boolean. A value such as
      // "true" in quotes is treated as not shown.
      if (shown != meta.end() && shown->is_boolean() && shown->get<bool>()) return;
    }
  }
  auto review = build_speaker_review(db, session_id, settings);
  if (!review) {
    log::debug(kTarget, "Auto-processing: skipping speaker prompt for {} ({})", session_id,
               review.error().message());
    return;
  }
  if (review->dismissed) return;
  // States "uncertain" and "unknown" both count as unnamed. Entries in states "uncertain",
  // "unknown" and some third state give 2, and a single one is enough to raise the prompt.
  size_t unnamed = 0;
  for (const auto& entry : review->entries)
    if (entry.state == "uncertain" || entry.state == "unknown") ++unnamed;
  if (unnamed == 0) return;
  log::debug(kTarget, "Auto-processing: {} speaker(s) need naming for {} \u2014 raising prompt",
             unnamed, session_id);
  app.emit("session-speakers-need-review",
           wire::to_ordered_json(SessionRef{std::string(session_id)}));
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SessionRef);

// Ends early in three cases only: unreadable transcript, no segments, no usable model. After that
// a failed text does not stop the next one. The summary has to come before the title, which is
// normally drawn from it.
void run_auto_processing(app::App& app, const std::string& session_id,
                         const db::MeetingDatabase& db) {
  // A. Session and transcript.
  std::optional<std::string> metadata;
  // A missing row is not fatal here: without metadata the summary kind simply comes from the
  // settings.
  if (auto row = read_row(db, session_id)) metadata = row->metadata;

  auto loaded = vault::markdown::load_transcript_segments(db, session_id);
  if (!loaded) {
    track_transcript_ready(app, false, 0, "unreadable");
    log::error(kTarget, "Auto-processing: failed to load transcript for {}: {}", session_id,
               loaded.error().message());
    dequeue_pending_summary(session_id);
    return;
  }
  std::vector<vault::markdown::TranscriptSegment> segments = std::move(*loaded);
  if (segments.empty()) {
    track_transcript_ready(app, false, 0, "empty");
    log::warn(kTarget, "Auto-processing: no transcript segments for {}", session_id);
    // A transcript without segments will not improve with a usable model, so the meeting leaves
    // the queue instead of waiting for one.
    dequeue_pending_summary(session_id);
    const settings::AppSettings settings = settings::get_settings();
    emit_processing_failed(app, session_id, summary_kind_of(settings, metadata),
                           kNoTranscriptMessage, kSummaryStage);
    return;
  }
  track_transcript_ready(app, true, segments.size(), "ok");

  // One copy of the settings serves the rest of the run, so a change made while a model call is in
  // progress cannot mix two configurations.
  const settings::AppSettings settings = settings::get_settings();
  const std::optional<std::string> provider_override = processing_provider_override(settings);
  // The token is fetched once, possibly waiting for a refresh, and shared by every model call of
  // the run.
  const ModelCalls calls{db, settings, provider_override, processing_cloud_token(app, settings)};
  const Kind summary_kind = summary_kind_of(settings, metadata);

  // B and C. A usable model, else the queue.
  const std::string provider_id =
      provider_override ? *provider_override : settings.post_process_provider_id;
  Readiness readiness = check_readiness(app, settings, provider_id, provider_override.has_value());
  if (readiness.state != Readiness::State::kReady) {
    queue_for_retry(app, settings, session_id, summary_kind, readiness);
    return;
  }

  // D. The three texts.
  emit_processing_started(app, session_id, summary_kind, kSummaryStage);
  // Goes to the combined call and the separate summary call; the title and action-items requests
  // are sent without it.
  const std::optional<std::string> screen =
      load_screen_context(db, session_id, settings.screen_context_ocr);
  // Passed only to the combined and the title requests, as the preamble limits these facts to the
  // title. It stays empty when the row cannot be read or no fact is known.
  std::optional<std::string> facts;
  if (auto row = read_row(db, session_id))
    facts = meeting_prompt_context(row->started_at, row->metadata);
  const bool want_items = !is_blank(settings.default_meeting_action_items_template_id);

  // Set only when the combined call succeeded and its answer parsed. Each later step tests it to
  // choose between a part of that answer and a model call of its own, so leaving it empty is the
  // whole fallback.
  std::optional<BundleResult> bundle;
  const settings::PostProcessProvider* entry = nullptr;
  for (const auto& p : settings.post_process_providers)
    if (p.id == provider_id) {
      entry = &p;
      break;
    }
  if (want_items && entry && !is_local_base_url(entry->base_url)) {
    llm::ProcessingRequest request;
    request.session_id = session_id;
    // Copied, not moved: if the combined call fails, the separate passes still need the segments.
    request.segments = segments;
    request.system_suffix = facts;
    request.screen_context = screen;
    request.kind = Kind::of(Type::meeting_bundle);
    Outcome answer = calls.run(request);
    if (!answer) {
      log::warn(kTarget,
                "Auto-processing: combined pass failed for {} ({}); falling back to separate "
                "passes",
                session_id, describe(answer.error()));
    } else if (bundle = parse_bundle_output(answer->output); !bundle) {
      log::warn(kTarget,
                "Auto-processing: combined pass for {} returned an unparseable body (len {}); "
                "falling back to separate passes",
                session_id, answer->output.size());
    } else {
      // The parser leaves these two fields empty, since the answer's text does not carry them;
      // they come from the run that produced it.
      bundle->model = answer->model;
      bundle->provider_id = answer->provider_id;
      log::debug(kTarget, "Auto-processing: {} used the combined meeting pass", session_id);
    }
  }

  // Summary.
  Outcome summary_output = [&]() -> Outcome {
    if (bundle) return output_from_bundle(*bundle, session_id, summary_kind, bundle->summary);
    llm::ProcessingRequest request;
    request.session_id = session_id;
    request.segments = segments;
    request.screen_context = screen;
    request.kind = summary_kind;
    return calls.run(request);
  }();
  const std::string summary_text =
      summarise(app, session_id, db, summary_kind, std::move(summary_output));

  // Title.
  const Kind title_kind =
      resolve_template_override(Kind::of(Type::title), settings.default_meeting_title_template_id);
  emit_processing_started(app, session_id, title_kind, kTitleStage);
  llm::ProcessingRequest title_request;
  title_request.session_id = session_id;
  title_request.system_suffix = facts;
  title_request.kind = title_kind;
  // A blank summary means that step failed, so the title request takes the full transcript.
  // Otherwise it carries the much shorter summary as its text and no segments.
  if (std::string_view trimmed = text::trim(summary_text); !trimmed.empty()) {
    log::debug(kTarget,
               "Auto-processing: titling from the summary rather than the full transcript");
    title_request.text = std::string(trimmed);
  } else {
    title_request.segments = segments;
  }
  std::optional<std::string> calendar_title;
  bool persons_title = false;
  // Read again after the summary call, so a title typed in the meantime is noticed before a title
  // call is spent.
  if (auto row = read_row(db, session_id)) {
    persons_title = db::title_set_by_user(row->metadata);
    if (settings.prefer_calendar_event_title) calendar_title = calendar_event_title(row->metadata);
  }
  // Order of precedence: the person's title, the calendar event's, the combined answer's, and last
  // a model call. The first three never send title_request. A calendar title thus wins over one
  // already present in the combined answer.
  if (persons_title) {
    keep_persons_title(app, session_id, title_kind);
  } else if (calendar_title) {
    log::debug(kTarget, "Auto-processing: naming {} from its calendar event rather than the model",
               session_id);
    // Takes the same path as a generated title, so the folder and the meeting file are renamed too
    // and a title typed at the last moment still wins.
    save_title(app, session_id, db, title_kind, *calendar_title);
  } else if (bundle) {
    save_title(app, session_id, db, title_kind, bundle->title);
  } else if (Outcome title = calls.run(title_request); !title) {
    log::error(kTarget, "Auto-processing: title generation failed: {}", describe(title.error()));
    emit_processing_failed(app, session_id, title_kind, title.error().message, kTitleStage);
  } else {
    save_title(app, session_id, db, title_kind, title->output);
  }

  // Action items.
  if (want_items) {
    // The dereference is valid because want_items is true only for a template id that is set and
    // not blank.
    const Kind items_kind = Kind::templated(*settings.default_meeting_action_items_template_id);
    emit_processing_started(app, session_id, items_kind);
    Outcome items_output = [&]() -> Outcome {
      if (bundle) return output_from_bundle(*bundle, session_id, items_kind, bundle->action_items);
      llm::ProcessingRequest request;
      request.session_id = session_id;
      request.segments = std::move(segments);  // the last use
      request.kind = items_kind;
      return calls.run(request);
    }();
    if (!items_output) {
      log::error(kTarget, "Auto-processing: action items generation failed: {}",
                 describe(items_output.error()));
      emit_processing_failed(app, session_id, items_kind, items_output.error().message);
    } else {
      const std::string& answer = items_output->output;
      std::vector<vault::markdown::ActionItem> items = vault::extract_action_items(answer);
      std::optional<std::string> body = vault::action_items_body(answer);
      // A text without list items is no failure: the empty list and the body are both handed to
      // persist_action_items, so the answer's wording is not lost.
      if (body && items.empty()) {
        log::debug(kTarget,
                   "Auto-processing: action-items response for {} has no list items; keeping {} "
                   "chars verbatim",
                   session_id, text::trim(answer).size());
      }
      if (auto persisted = persist_action_items(db, session_id, items, body); !persisted) {
        log::error(kTarget, "Auto-processing: failed to persist action items for {}: {}",
                   session_id, persisted.error().message());
      }
      log::debug(kTarget, "Auto-processing: action items generated for {}", session_id);
      emit_processing_completed(app, session_id, items_kind);
    }
  }

  // E. After the texts.
  write_related_meetings(db, session_id);
  // Reached even when some or all of the texts failed, and it handles its own errors, so it cannot
  // keep the routines below from firing.
  raise_speaker_prompt(app, session_id, db, settings);
  // Comes last so that routines start after the summary, title, action items and links have been
  // dealt with. A meeting queued for lack of a model returned earlier and fires nothing in this
  // run.
  routines::fire_meeting_ended_routines(app, db, session_id);
}

}  // namespace vellumio::processing
