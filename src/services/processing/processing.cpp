/*
 * Gathers the helpers that meeting processing shares: choosing provider and key, building prompt
 * inputs, reading the model's combined answer, probing the local Ollama server and reporting
 * progress. The key lookups all start from processing_provider_id, so they agree on the provider.
 * Most helpers answer missing or unreadable input with an empty value rather than an error, which
 * lets a run go on with less context. The four emit functions first update the processing
 * registry, when there is one, and then send the matching event.
 */
#include "processing/processing.h"

#include <fmt/format.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "auth/account.h"
#include "calendar/calendar_event.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "llm/presets.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "processing/ollama_pull_registry.h"
#include "processing/ollama_status.h"
#include "processing/speaker_review.h"
#include "settings/app_settings.h"
#include "settings/types.h"
#include "telemetry/analytics.h"
#include "util/http/http.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/folders/folder_kind.h"
#include "vault/markdown/screen_context.h"
#include "vault/media/pending_summaries.h"

namespace vellumio::processing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The metadata text as a JSON object; none when absent, not JSON or not an object.
std::optional<json> metadata_object(const std::optional<std::string>& metadata) {
  if (!metadata) return std::nullopt;
  // The last argument turns exceptions off: bad text comes back as a discarded value, which the
  // next line filters out.
  auto parsed = json::parse(*metadata, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> non_empty(std::string key) {
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace

// ---- Credentials -------------------------------------------------------------------------

std::string provider_api_key(auth::Account* auth, const settings::AppSettings& settings,
                             const settings::PostProcessProvider& provider) {
  // A managed provider without an account or token falls through to the stored key, so a key saved
  // under its id still counts.
  if (provider.managed_by_vellumio && auth) {
    if (auto token = auth->access_token()) return *token;
  }
  auto it = settings.post_process_api_keys.find(provider.id);
  return it == settings.post_process_api_keys.end() ? std::string() : it->second;
}

// The result is a view into `settings` and must not outlive it. The id comes back untrimmed, so
// one stored with surrounding spaces is compared with those spaces.
std::string_view processing_provider_id(const settings::AppSettings& settings) {
  const auto& chosen = settings.meeting_processing_provider_id;
  return chosen && !text::trim(*chosen).empty()
             ? std::string_view(*chosen)
             : std::string_view(settings.post_process_provider_id);
}

// Tells an explicit choice from the default: where processing_provider_id would fall back to the
// general provider, this gives none.
std::optional<std::string> processing_provider_override(const settings::AppSettings& settings) {
  const auto& chosen = settings.meeting_processing_provider_id;
  if (!chosen || text::trim(*chosen).empty()) return std::nullopt;
  return chosen;
}

// The pointer leads into the settings' own list, so it lasts only as long as that list is left
// unchanged. If two entries share an id, the first one wins.
const settings::PostProcessProvider* meeting_processing_provider(
    const settings::AppSettings& settings) {
  const std::string_view id = processing_provider_id(settings);
  for (const auto& p : settings.post_process_providers)
    if (p.id == id) return &p;
  return nullptr;
}

std::optional<std::string> processing_cloud_token(app::App& app,
                                                  const settings::AppSettings& settings) {
  const settings::PostProcessProvider* provider = meeting_processing_provider(settings);
  if (!provider) return std::nullopt;
  auto auth = app.try_get<auth::Account>();
  if (provider->managed_by_vellumio && auth) {
    // Tried first for a managed provider. When it gives nothing, provider_api_key below still
    // tries the account's plain `access_token` and then the stored key, so none is returned only
    // after all three.
    if (auto token = auth->get_valid_access_token()) return *token;
  }
  return non_empty(provider_api_key(auth.get(), settings, *provider));
}

// Differs from processing_cloud_token in that it does not call `get_valid_access_token`; it takes
// whatever provider_api_key finds.
std::optional<std::string> processing_api_key(app::App& app,
                                              const settings::AppSettings& settings) {
  const settings::PostProcessProvider* provider = meeting_processing_provider(settings);
  if (!provider) return std::nullopt;
  auto auth = app.try_get<auth::Account>();
  return non_empty(provider_api_key(auth.get(), settings, *provider));
}

// ---- Prompt inputs -------------------------------------------------------------------------

namespace {

// "2025-03-04 (Tuesday)" in the process's time zone (TZ), or none.
std::optional<std::string> local_date_line(std::string_view started_at) {
  auto tp = time::parse_rfc3339(started_at);
  if (!tp) return std::nullopt;
  // The day can differ from the one written in the timestamp: 2025-03-04T23:30:00Z in a zone one
  // hour ahead of UTC gives "2025-03-05 (Wednesday)".
  std::time_t t = std::chrono::system_clock::to_time_t(*tp);
  // localtime_r reads TZ only once per process unless tzset runs again.
  ::tzset();
  std::tm local{};
  if (!::localtime_r(&t, &local)) return std::nullopt;
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d (%A)", &local);
  // strftime returns 0 when the text does not fit, and the buffer's contents are then unspecified.
  if (n == 0) return std::nullopt;
  return std::string(buf, n);
}

}  // namespace

std::optional<std::string> meeting_prompt_context(std::string_view started_at,
                                                  const std::optional<std::string>& metadata) {
  // Each fact is independent and adds a line only when it is known. The order is fixed: date,
  // event, attendees. The preamble is added only if at least one line exists, so a prompt does not
  // announce facts and then give none.
  std::vector<std::string> lines;
  if (auto date = local_date_line(started_at)) lines.push_back("Date: " + *date);
  if (auto title = calendar_event_title(metadata)) lines.push_back("Calendar event: " + *title);
  if (auto attendees = session_calendar_attendees(metadata)) {
    std::vector<std::string> names;
    for (const auto& a : *attendees) {
      std::string_view name = a.name ? text::trim(*a.name) : std::string_view();
      // An attendee with a missing or blank name is listed by email; one with neither is left out,
      // so the joined list has no empty places.
      std::string_view shown = name.empty() ? text::trim(a.email) : name;
      if (!shown.empty()) names.emplace_back(shown);
    }
    if (!names.empty()) lines.push_back(fmt::format("Attendees: {}", fmt::join(names, ", ")));
  }
  if (lines.empty()) return std::nullopt;
  return fmt::format("{}{}", kMeetingFactsPreamble, fmt::join(lines, "\n"));
}

std::optional<std::string> calendar_event_title(const std::optional<std::string>& metadata) {
  auto obj = metadata_object(metadata);
  if (!obj) return std::nullopt;
  auto it = obj->find("calendar_event");
  if (it == obj->end()) return std::nullopt;
  // The whole event has to deserialize, not just its title: an event that cannot be read yields no
  // title even if the text is there.
  auto event = calendar::CalendarEvent::deserialize(*it);
  if (!event || !event->title) return std::nullopt;
  std::string_view title = text::trim(*event->title);
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

std::optional<std::string> load_screen_context(const db::MeetingDatabase& db,
                                               std::string_view session_id, bool enabled) {
  if (!enabled) return std::nullopt;
  auto row = db.get_session(session_id);
  // Two layers are unwrapped here: a failed query and an unknown session both end as "no context",
  // as does a session without a video.
  if (!row || !*row || !(*row)->video_path) return std::nullopt;
  auto video = db::session_meeting_dir(db, session_id, *(*row)->video_path);
  if (!video) return std::nullopt;
  // The screen context is looked up next to the recording, in the folder that holds the video.
  fs::path sidecar = video->parent_path() / vault::markdown::kScreenContextFileName;
  // With an error code, exists does not throw; a file that cannot be examined counts as absent.
  std::error_code ec;
  if (!fs::exists(sidecar, ec)) return std::nullopt;
  auto frames = vault::markdown::read_screen_context_frames(sidecar);
  if (!frames) return std::nullopt;
  return vault::markdown::build_screen_context_outline(*frames);
}

std::optional<std::string> import_summary_template_id(const std::optional<std::string>& metadata) {
  auto import = managers::import_metadata(metadata);
  if (!import) return std::nullopt;
  auto it = import->find("summary_template_id");
  if (it == import->end() || !it->is_string()) return std::nullopt;
  std::string id = it->get<std::string>();
  // "none" is a stored choice of no template, and is treated like an empty id.
  if (id.empty() || id == "none") return std::nullopt;
  return id;
}

llm::ProcessingKind resolve_template_override(const llm::ProcessingKind& default_kind,
                                              const std::optional<std::string>& override_id) {
  if (!override_id || text::trim(*override_id).empty()) return default_kind;
  // An override that names the default's own built-in template keeps the default kind, so the
  // result is not labelled as a separate templated one. The comparison uses the id as given; only
  // the blank check above trims.
  if (llm::builtin_template_id(default_kind) == std::string_view(*override_id)) return default_kind;
  return llm::ProcessingKind::templated(*override_id);
}

// ---- The combined run --------------------------------------------------------------------

std::optional<BundleResult> parse_bundle_output(std::string_view answer) {
  std::string_view t = text::trim(answer);
  // Models may wrap the object in prose or a code fence, so the text from the first "{" to the
  // last "}" is taken. For `Here: {"title":"A"} ok` that is positions 6 to 18, 13 characters. A
  // stray brace in the surrounding prose widens the slice, which then fails to parse and gives
  // none.
  size_t open = t.find('{');
  size_t close = t.rfind('}');
  // The order check covers text such as "} {", where the length computed below would wrap around.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  auto v = json::parse(t.substr(open, close - open + 1), nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  // A missing part and one that is not a string both become "", which leaves the decision to the
  // checks below.
  auto part = [&](const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string()
               ? std::string(text::trim(it->get_ref<const std::string&>()))
               : std::string();
  };
  BundleResult r{part("title"), part("summary"), part("action_items"), {}, {}};
  // Title and summary are required, while action items may be empty. Identical parts mean that the
  // answer repeated itself instead of filling the fields, so the whole bundle is refused.
  if (r.title.empty() || r.summary.empty() || r.summary == r.action_items || r.title == r.summary)
    return std::nullopt;
  return r;
}

// Model and provider are copied from the bundle. parse_bundle_output does not take them from the
// answer, so they have to be set on the bundle before this call if the result is to name them.
llm::ProcessingResult output_from_bundle(const BundleResult& bundle, std::string_view session_id,
                                         const llm::ProcessingKind& kind, std::string text) {
  return llm::ProcessingResult{
      std::string(session_id), std::move(text), bundle.model, bundle.provider_id, kind, false};
}

// ---- The local Ollama model ----------------------------------------------------------------

const settings::PostProcessProvider* find_ollama_provider(
    const std::vector<settings::PostProcessProvider>& providers) {
  for (const auto& p : providers)
    if (p.id == kOllamaProviderId) return &p;
  return nullptr;
}

std::string ollama_root_url(std::string_view ollama_base_url,
                            const settings::PostProcessProvider* provider) {
  // Precedence is the provider entry's address, then `ollama_base_url`, then the default. A blank
  // address counts as absent at each step, and the winner is normalised, so a trailing "/v1" is
  // dropped.
  std::string_view candidate = provider ? text::trim(provider->base_url) : std::string_view();
  if (candidate.empty()) candidate = text::trim(ollama_base_url);
  if (candidate.empty()) candidate = settings::kDefaultOllamaBaseUrl;
  return processing::normalize_ollama_base(candidate);
}

LocalModelReadiness ensure_local_model_ready(std::string_view root_url, std::string_view model) {
  using State = LocalModelReadiness::State;
  http::ClientOptions options;
  options.timeouts.total = std::chrono::milliseconds(kOllamaCheckTimeoutMs);
  http::Client client(std::move(options));

  auto version = client.send(http::Request::get(fmt::format("{}/api/version", root_url)));
  // Covers both no answer and a status that is not a success. The model is then reported as absent
  // without a second request.
  if (!version || !version->ok()) return {State::kNotRunning, false};

  std::string_view name = text::trim(model);
  // A blank name checks the default model, unlike check_ollama_status, which skips the model
  // lookup in that case.
  if (name.empty()) name = kDefaultOllamaModel;
  json body = json::object();
  body["model"] = std::string(name);
  auto show =
      client.send(http::Request::post_json(fmt::format("{}/api/show", root_url), body.dump()));
  return {State::kRunning, show && show->ok()};
}

bool ollama_pull_blocked(std::string_view model) {
  return ollama_pull_blocked(model, processing::OllamaPullRegistry::instance());
}

// Takes the registry as an argument, so the answer can be asked of one other than the process-wide
// instance.
bool ollama_pull_blocked(std::string_view model, const processing::OllamaPullRegistry& registry) {
  return registry.pull_blocked(model);
}

bool is_local_base_url(std::string_view address) {
  std::string lowered = text::ascii_lower(text::trim(address));
  std::string_view s = lowered;
  if (size_t scheme = s.rfind("://"); scheme != std::string_view::npos) s = s.substr(scheme + 3);
  // The path goes before the user part is looked for, so that an "@" inside the path is not
  // mistaken for the end of a user name.
  s = s.substr(0, s.find('/'));
  if (size_t at = s.rfind('@'); at != std::string_view::npos) s = s.substr(at + 1);
  std::string_view host;
  // An IPv6 host contains colons itself, so it is read up to the closing bracket: "[::1]:8080"
  // gives "::1", where a cut at the first colon would not.
  if (s.starts_with('[')) {
    host = s.substr(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = s.substr(0, s.find(':'));
  }
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "0.0.0.0" ||
         (host.size() > 9 && host.ends_with(".localhost"));
}

// ---- Reports -------------------------------------------------------------------------------

namespace {

void send_processing_event(app::App& app, std::string_view event, std::string_view session_id,
                           std::string_view kind, const std::optional<std::string>& message) {
  app::AppEventSink sink(app);
  (void)managers::emit_processing_event(sink, event, session_id, kind, message);
}

}  // namespace

// The registry stores `stage` when one is given, but the event carries the kind's label in either
// case, so listeners should not expect the stage name there. The registry is set first, so that a
// listener that reads it on the event finds the new stage.
void emit_processing_started(app::App& app, std::string_view session_id,
                             const llm::ProcessingKind& kind, std::string_view stage) {
  const std::string label = managers::processing_kind_label(kind);
  if (auto registry = app.try_get<managers::ProcessingRegistry>())
    registry->set_stage(session_id, stage.empty() ? std::string_view(label) : stage);
  send_processing_event(app, "session-processing-started", session_id, label, std::nullopt);
}

void emit_processing_completed(app::App& app, std::string_view session_id,
                               const llm::ProcessingKind& kind, std::string_view stage) {
  const std::string label = managers::processing_kind_label(kind);
  if (auto registry = app.try_get<managers::ProcessingRegistry>())
    registry->update_processing_state(session_id, stage.empty() ? std::string_view(label) : stage,
                                      managers::StageState::kCompleted, std::nullopt);
  send_processing_event(app, "session-processing-completed", session_id, label, std::nullopt);
}

// The same message goes into the registry and the event, so a view opened later can show what live
// listeners were told.
void emit_processing_failed(app::App& app, std::string_view session_id,
                            const llm::ProcessingKind& kind, std::string_view message,
                            std::string_view stage) {
  const std::string label = managers::processing_kind_label(kind);
  if (auto registry = app.try_get<managers::ProcessingRegistry>())
    registry->update_processing_state(session_id, stage.empty() ? std::string_view(label) : stage,
                                      managers::StageState::kFailed, std::string(message));
  send_processing_event(app, "session-processing-failed", session_id, label, std::string(message));
}

// A blocked run is stored as skipped, not failed, with the reason in place of an error message.
void emit_processing_blocked(app::App& app, std::string_view session_id,
                             const llm::ProcessingKind& kind, std::string_view reason,
                             std::string_view stage) {
  const std::string label = managers::processing_kind_label(kind);
  if (auto registry = app.try_get<managers::ProcessingRegistry>())
    registry->update_processing_state(session_id, stage.empty() ? std::string_view(label) : stage,
                                      managers::StageState::kSkipped, std::string(reason));
  send_processing_event(app, "session-processing-blocked", session_id, label, std::string(reason));
}

void track_transcript_ready(app::App& app, bool ready, uint64_t segments, std::string_view reason) {
  telemetry::track_app_event(
      app, "meeting_transcript_ready",
      json{{"ready", ready}, {"segments", segments}, {"reason", std::string(reason)}});
}

void track_summary_generated(app::App& app, const llm::ProcessingKind& kind,
                             std::string_view trigger, bool success) {
  using Type = llm::ProcessingKind::Type;
  // Reports only a coarse class of the kind: a custom template appears as "custom_template",
  // without its id.
  std::string_view stage = kind.type == Type::summary       ? "builtin"
                           : kind.type == Type::template_id ? "custom_template"
                                                            : "other";
  telemetry::track_app_event(
      app, "summary_generated",
      json{{"stage", stage}, {"trigger", std::string(trigger)}, {"success", success}});
}

// Best effort: with no user scope there is nothing to do, and a failed removal is logged but not
// returned, so callers cannot tell whether the entry has gone.
void dequeue_pending_summary(std::string_view session_id) {
  auto scope = portable::user_scope_dir();
  if (!scope) return;
  if (auto r = vault::remove_pending_summary(*scope / "cache", session_id); !r)
    log::warn("Failed to dequeue pending summary for {}: {}", session_id, r.error());
}

Result<std::optional<db::MeetingSession>> update_session_title(const db::MeetingDatabase& db,
                                                               std::string_view session_id,
                                                               std::string_view title) {
  {
    // The inner block ends the life of `conn` before get_session turns to the database again.
    auto conn = VL_TRY(db.get_connection());
    // Parameters are bound by number, so `session_id` comes first although "?2" appears first in
    // the statement. An unknown id updates no row and is not an error here; the read that follows
    // decides what the caller gets.
    VL_TRY(
        conn.execute("UPDATE sessions SET title = ?2, updated_at = datetime('now') WHERE id = ?1",
                     session_id, title));
  }
  return db.get_session(session_id);
}

bool is_meeting_folder_id(std::string_view folder_id) {
  auto dir = db::folder_dir_for_id(folder_id);
  // An id that leads to no folder is answered with false, the same as a folder of another kind.
  return dir && vault::is_meeting_dir(*dir);
}

}  // namespace vellumio::processing
