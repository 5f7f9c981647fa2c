// What automatic meeting processing and the processing commands gather before they call a
// language model (credential, meeting facts, screen context, template, a usable local model),
// how they split a combined answer, and how they report while they run (stage changes and
// events, analytics, the pending-summary queue, the session's new title).
//
// Every operation may run on any worker thread. Apart from update_session_title, nothing here
// fails towards its caller: a missing input is none, false or "not running".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/session.h"
#include "llm/processing_kind.h"
#include "llm/template_processor.h"
#include "util/error.h"
#include "vault/markdown/action_items_extract.h"
#include "vault/markdown/frontmatter.h"
#include "vault/markdown/transcript.h"

namespace vellumio::settings {
struct AppSettings;
struct PostProcessProvider;
}  // namespace vellumio::settings
namespace vellumio::auth {
class Account;
}
namespace vellumio::app {
class App;
}  // namespace vellumio::app
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::processing {
class OllamaPullRegistry;
}

namespace vellumio::processing {

// ---- Credentials -------------------------------------------------------------------------

// The credential for a language-model provider: the account's access token for the product's
// own cloud entry when an account service is there and answers; otherwise the stored API key
// for the provider's id, or "" (a provider that needs a key then fails at the model call).
std::string provider_api_key(auth::Account* auth, const settings::AppSettings& settings,
                             const settings::PostProcessProvider& provider);

// The provider id meeting processing and the chats use: `meeting_processing_provider_id` as
// stored unless it is absent or blank (Unicode White_Space), else `post_process_provider_id`.
std::string_view processing_provider_id(const settings::AppSettings& settings);
// The provider handed to the template processor as its override: `meeting_processing_provider_id`
// as stored (untrimmed) unless it is absent or blank; none lets the processor take
// `post_process_provider_id`.
std::optional<std::string> processing_provider_override(const settings::AppSettings& settings);
// The entry of `post_process_providers` with that id; null when there is none.
const settings::PostProcessProvider* meeting_processing_provider(
    const settings::AppSettings& settings);

// The credential for that provider, none when there is no entry or the key is empty. For the
// product's own cloud entry it first asks the managed account service for a token refreshed if
// close to expiry (blocking for the refresh); a failed refresh falls back to processing_api_key.
std::optional<std::string> processing_cloud_token(app::App& app,
                                                  const settings::AppSettings& settings);
// The same without any refresh or waiting.
std::optional<std::string> processing_api_key(app::App& app, const settings::AppSettings& settings);

// ---- Prompt inputs -------------------------------------------------------------------------

// Opens the facts block of the title runs (ends in a line feed).
inline constexpr std::string_view kMeetingFactsPreamble =
    "Facts about this meeting, for the `title` only. Use them when the title instructions call "
    "for them, and ignore them otherwise. They are metadata, not something anyone said \u2014 "
    "never treat them as transcript content and never mention them in any other field.\n";

// The preamble and the lines "Date: 2025-03-04 (Tuesday)" (the start in the process's local
// time zone), "Calendar event: <title>" and "Attendees: <a>, <b>", each only when known,
// joined with line feeds; none when no line is known.
std::optional<std::string> meeting_prompt_context(std::string_view started_at,
                                                  const std::optional<std::string>& metadata);
// The trimmed, non-empty title of the metadata's linked `calendar_event`.
std::optional<std::string> calendar_event_title(const std::optional<std::string>& metadata);
// The session's screen context ("screen-context.jsonl" beside its video) as a prompt outline;
// none when disabled, without a video, without a sidecar or on any read problem.
std::optional<std::string> load_screen_context(const db::MeetingDatabase& db,
                                               std::string_view session_id, bool enabled);
// The summary template an import asked for: `import.summary_template_id` when it is a string
// other than "" and "none" (not trimmed).
std::optional<std::string> import_summary_template_id(const std::optional<std::string>& metadata);
// The user template `override_id` (untrimmed) when it is not blank and is not the built-in
// template id of `default_kind`; otherwise `default_kind`.
llm::ProcessingKind resolve_template_override(const llm::ProcessingKind& default_kind,
                                              const std::optional<std::string>& override_id);

// ---- The combined run --------------------------------------------------------------------

struct BundleResult {
  std::string title;
  std::string summary;
  std::string action_items;
  // Filled by the caller from the run that produced the answer.
  std::string model;
  std::string provider_id;
  bool operator==(const BundleResult&) const = default;
};
// The JSON object between the answer's first "{" and last "}": its trimmed string `title`,
// `summary` and `action_items` (anything else reads as ""). None when the braces are missing or
// reversed, the text is not an object, title or summary is empty, the summary equals the
// action items, or the title equals the summary.
std::optional<BundleResult> parse_bundle_output(std::string_view answer);
// One part of a combined answer as if it came from its own run (not truncated).
llm::ProcessingResult output_from_bundle(const BundleResult& bundle, std::string_view session_id,
                                         const llm::ProcessingKind& kind, std::string text);

// ---- The local Ollama model ----------------------------------------------------------------

inline constexpr std::string_view kOllamaProviderId = "ollama";
inline constexpr std::string_view kDefaultOllamaModel = "gemma3:1b";
// Each of the readiness check's two requests gives up after this long.
inline constexpr int kOllamaCheckTimeoutMs = 2000;

// The first entry whose id is exactly "ollama", or null.
const settings::PostProcessProvider* find_ollama_provider(
    const std::vector<settings::PostProcessProvider>& providers);
// The server's root address: the entry's trimmed `base_url`, else the trimmed setting, else the
// default address; trailing "/" removed, then one "/v1" and the "/" before it. May be "".
std::string ollama_root_url(std::string_view ollama_base_url,
                            const settings::PostProcessProvider* provider);

struct LocalModelReadiness {
  // kClientError: no HTTP client could be made. Our client is built without any step that can
  // fail, so today the check answers only the other two; callers still handle it.
  enum class State { kClientError, kNotRunning, kRunning };
  State state = State::kNotRunning;
  bool model_available = false;  // kRunning only
  bool operator==(const LocalModelReadiness&) const = default;
};
// GET <root>/api/version, then POST <root>/api/show {"model": <trimmed name or the default>}.
// Only looks: never pulls. Blocks for at most two requests of kOllamaCheckTimeoutMs each.
LocalModelReadiness ensure_local_model_ready(std::string_view root_url, std::string_view model);

// True while the model is being pulled or within six hours of its last failed pull.
bool ollama_pull_blocked(std::string_view model);
bool ollama_pull_blocked(std::string_view model, const processing::OllamaPullRegistry& registry);

// Whether the address names this machine: localhost (and "*.localhost"), 127.0.0.1, ::1 or
// 0.0.0.0, whatever the scheme, user information, port or path. Other loopback forms do not
// count.
bool is_local_base_url(std::string_view address);

// ---- Reports -------------------------------------------------------------------------------

// Move the kind's stage in the managed stage registry (when there is one) and send
// "session-processing-started" / "-completed" / "-failed" ({session_id, kind[, message]}).
// Delivery failures are ignored. `stage` names the planned stage the run fills when that is
// not the kind's label: the summary or title written by a user's template fills "summary" or
// "title", while the events still name the template.
void emit_processing_started(app::App& app, std::string_view session_id,
                             const llm::ProcessingKind& kind, std::string_view stage = {});
void emit_processing_completed(app::App& app, std::string_view session_id,
                               const llm::ProcessingKind& kind, std::string_view stage = {});
void emit_processing_failed(app::App& app, std::string_view session_id,
                            const llm::ProcessingKind& kind, std::string_view message,
                            std::string_view stage = {});

// The stage becomes skipped with the reason as its message, and "session-processing-blocked"
// is sent with the reason as message.
void emit_processing_blocked(app::App& app, std::string_view session_id,
                             const llm::ProcessingKind& kind, std::string_view reason,
                             std::string_view stage = {});

// "meeting_transcript_ready" {ready, segments, reason}.
void track_transcript_ready(app::App& app, bool ready, uint64_t segments, std::string_view reason);
// "summary_generated" {stage: "builtin" | "custom_template" | "other", trigger, success}.
void track_summary_generated(app::App& app, const llm::ProcessingKind& kind,
                             std::string_view trigger, bool success);

// Takes the session out of the current user's pending-summary queue; a failure is logged and
// leaves it queued for the next drain.
void dequeue_pending_summary(std::string_view session_id);

// Stores the title unchanged and returns the row read back (none when no live row has the id).
Result<std::optional<db::MeetingSession>> update_session_title(const db::MeetingDatabase& db,
                                                               std::string_view session_id,
                                                               std::string_view title);

// True when the folder id resolves (in the current user's vault) to a meeting folder.
bool is_meeting_folder_id(std::string_view folder_id);

// ---- Meeting-file fields and action items ---------------------------------------------------

// Applies `change` (and stamps `modified_at`) to the session's meeting file: the vault file
// when the session has a folder and the file exists, else the file at the older location in
// "<user data root>/meetings" (a missing vault file is logged), created there first when the
// row names none or its file is gone. The whole read-modify-write holds the session's
// FileLock. Errors: "Failed to load session: ", "Session '<id>' not found", "Failed to resolve
// vault meeting file: ", "Failed to update .md: ", "Failed to resolve meetings dir: ", "Failed
// to load transcript: ", "Failed to create .md: ", "Session '<id>' has no .md file".
Status update_md_field(const db::MeetingDatabase& db, std::string_view session_id,
                       const std::function<void(vault::markdown::Frontmatter&)>& change);
// update_md_field setting `summary_variant`; a failure is only logged ("Failed to record
// summary variant for <id>: <e>").
void record_summary_variant(const db::MeetingDatabase& db, std::string_view session_id,
                            std::string_view variant);

// Stores extracted items twice: the meeting folder's "action-items.yml" (best effort: skipped
// without a folder, a failed write logged; done and cancelled decisions carried over by text)
// and the JSON array under `action_items` of the row's metadata. Errors: "app_data_dir: ",
// "DB: ".
Status persist_action_items(const db::MeetingDatabase& db, std::string_view session_id,
                            const std::vector<vault::markdown::ActionItem>& items,
                            const std::optional<std::string>& body);

// ---- On-demand runs ------------------------------------------------------------------------

// The session's transcript for a run the user asked for. Errors: "Failed to load transcript: ",
// "No transcript segments available for this session".
Result<std::vector<vault::markdown::TranscriptSegment>> load_run_segments(
    const db::MeetingDatabase& db, std::string_view session_id);
// One template-processor run of `kind` over `segments` (and the screen context, when given),
// with the meeting provider override and the run's credential. Blocks on the model call.
std::expected<llm::ProcessingResult, llm::ProcessingError> run_session_processing(
    app::App& app, const db::MeetingDatabase& db, std::string_view session_id,
    const settings::AppSettings& settings, std::vector<vault::markdown::TranscriptSegment> segments,
    llm::ProcessingKind kind, std::optional<std::string> screen_context);

// ---- Summary variants ----------------------------------------------------------------------

// The live summary: "live-summary.md" in the session's folder when it is not blank, else the
// newest non-blank "live_summary" artifact, else none. Error: "Failed to fetch live summary
// artifact: ".
Result<std::optional<std::string>> read_live_summary(const db::MeetingDatabase& db,
                                                     std::string_view session_id);
// The live summary normalised and written as the "Summary" section, variant "raw" recorded.
// Errors: read_live_summary's, "This meeting has no live summary", "Failed to write summary: ".
Result<std::string> apply_live_summary(const db::MeetingDatabase& db, std::string_view session_id);
// "raw" -> apply_live_summary; "enhanced" -> the default summary template; any other text ->
// the template of that id. Blocks on the model call. Reports the stage and the analytics event.
Result<std::string> apply_summary_variant(app::App& app, const db::MeetingDatabase& db,
                                          std::string_view session_id, const std::string& variant);
// The same for action items ("" or "enhanced" -> the default action-items template): the
// answer is extracted and persisted, and returned unchanged.
Result<std::string> apply_action_items_variant(app::App& app, const db::MeetingDatabase& db,
                                               std::string_view session_id,
                                               const std::string& variant);

// ---- Automatic processing ------------------------------------------------------------------

// Turns a transcribed meeting into a finished one without the user: checks that the transcript
// has segments and that a model is usable (queueing the meeting for a later retry when none
// is), asks for the summary, title and action items (one combined call for a provider that is
// not on this machine when action items are wanted, else one call each) and writes them, then
// links related meetings, asks for speaker names and fires the meeting-ended routines. Reports
// through the log (target "vellumio_app_lib::commands::processing"), the stage registry, the
// processing events and analytics; never fails towards its caller.
//
// Blocks the calling worker for the model calls (minutes at worst). Starts at most one
// background model pull on the pool and does not wait for it.
void run_auto_processing(app::App& app, const std::string& session_id,
                         const db::MeetingDatabase& db);

}  // namespace vellumio::processing
