// The meeting page's on-demand model work: the transcript cleanup proposal, its application as
// "transcript.cleaned.jsonl", and one processing template run kept as a session artifact.
#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "commands/meeting/session_commands.h"
#include "commands/processing/processing_commands.h"
#include "db/session_artifacts.h"
#include "db/session_folders.h"
#include "llm/template_processor.h"
#include "processing/processing.h"
#include "settings/store.h"
#include "settings/types.h"
#include "stt/filters/transcript_cleanup.h"
#include "telemetry/analytics.h"
#include "util/log.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/markdown/transcript.h"

namespace vellumio::app {

// Refused whole, before the handler reads anything, when one decision does not fit.
template <>
struct ArgCodec<stt::SegmentDecision> {
  static Result<stt::SegmentDecision> decode(const json::Json& v) {
    return stt::segment_decision_from_json(v);
  }
};

}  // namespace vellumio::app

namespace vellumio::commands {
namespace fs = std::filesystem;

namespace {

constexpr log::Target kLog{"vellumio_app_lib::commands::processing"};

using Lines = std::vector<vault::markdown::transcript::TranscriptSegment>;

// Folder and lines travel together so that a command which writes next to the transcript uses the
// very folder the lines came from, without resolving the session a second time.
struct MeetingTranscript {
  fs::path folder;
  Lines lines;
};

// The session's meeting folder and its "transcript.jsonl", with the cleanup commands' step
// names as error texts.
Result<MeetingTranscript> read_meeting_transcript(const db::MeetingDatabase& db,
                                                  std::string_view session_id) {
  auto root = db.user_data_dir();
  if (!root) return fail("app_data_dir: {}", root.error().message());
  auto folder = db::session_folder_dir(db, *root, session_id);
  if (!folder) return fail("resolve meeting folder: {}", folder.error().message());
  // The lookup answers on two levels: an error means the resolution itself failed, an empty
  // optional means the session has no folder. The error has to be ruled out first, since the
  // optional can be read only from a successful result.
  if (!*folder) return fail("session has no meeting folder");
  auto lines = vault::markdown::transcript::read_transcript_segments(
      **folder, vault::markdown::kTranscriptFileName);
  if (!lines) return fail("read transcript: {}", lines.error().message());
  return MeetingTranscript{std::move(**folder), std::move(*lines)};
}

// Produces a proposal and writes nothing to the session itself. The settings are read once and
// that snapshot serves each model call, so a change made while a windowed run is going on cannot
// split it between two configurations. The transcript is read and checked before the model is
// involved, so a session without a folder or without lines fails at no model cost.
Result<stt::CleanupProposal> propose_transcript_cleanup(app::App& app,
                                                        const db::MeetingDatabase& db,
                                                        const std::string& session_id) {
  const settings::AppSettings settings = settings::get_settings();
  const std::optional<std::string> provider_override =
      processing::processing_provider_override(settings);
  const std::optional<std::string> token = processing::processing_cloud_token(app, settings);
  MeetingTranscript transcript = VL_TRY(read_meeting_transcript(db, session_id));
  if (transcript.lines.empty()) return fail("transcript is empty \u2014 nothing to clean");

  // A model on this machine has a small context: it gets the transcript a window at a time.
  const std::string& provider_id =
      provider_override ? *provider_override : settings.post_process_provider_id;
  // Stays empty when no provider in the list carries the id, and the strategy is then chosen from
  // an empty address. The view borrows from `settings`, a const local that lives until the
  // function returns.
  std::string_view base_url;
  for (const auto& p : settings.post_process_providers) {
    if (p.id == provider_id) {
      base_url = p.base_url;
      break;
    }
  }
  const stt::CleanupStrategy strategy = processing::is_local_base_url(base_url)
                                            ? stt::CleanupStrategy::chunked
                                            : stt::CleanupStrategy::oneshot;

  // This resolver and the call below capture by reference: the database, the settings, the
  // override, the token and the session id all belong to this function or its caller. Neither
  // callable may be kept beyond this function.
  llm::UserRootResolver root = [&db] { return db.user_data_dir(); };
  // One template request for one piece of input, whether that is the whole transcript or a window
  // of it. The session id and the kind are set anew on each request, so one call leaves nothing
  // behind for the next.
  stt::CleanupModelCall call = [&](std::string input) -> std::expected<std::string, std::string> {
    llm::ProcessingRequest request;
    request.session_id = session_id;
    request.text = std::move(input);
    request.kind = llm::ProcessingKind::of(llm::ProcessingKind::Type::transcript_cleanup);
    auto result = llm::process_with_template(root, request, settings, provider_override, token);
    // The cleanup code knows nothing of the model layer's error type, so only the message crosses
    // over.
    if (!result) return std::unexpected(std::move(result.error().message));
    return std::move(result->output);
  };
  return stt::propose_cleanup(session_id, transcript.lines, strategy, call);
}

// Reads the transcript from disk again instead of trusting lines handed over with the decisions.
// The cleaned lines go to a file of their own, so a repeated run starts from the uncleaned lines
// again and not from its own earlier result.
Status apply_transcript_cleanup(const db::MeetingDatabase& db, const std::string& session_id,
                                const std::vector<stt::SegmentDecision>& decisions) {
  MeetingTranscript transcript = VL_TRY(read_meeting_transcript(db, session_id));
  Lines cleaned = stt::build_cleaned_transcript(transcript.lines, decisions);
  // The file comes before the mark. The other way round, a failed write would leave a meeting
  // marked as cleaned with no new cleaned file behind the mark.
  if (auto written = vault::markdown::transcript::write_transcript_file(
          transcript.folder, meeting::kCleanedTranscriptFileName, cleaned);
      !written) {
    return fail("write cleaned transcript: {}", written.error().message());
  }
  // From here on the cleaned file stands even when the mark below fails: applying again
  // repeats both steps.
  return processing::update_md_field(
      db, session_id, [](vault::markdown::Frontmatter& fm) { fm.transcript_cleaned = true; });
}

// From the started event on, each return is paired with one closing event sent here: failed
// through the lambda below, or completed at the end. A new early return has to go through `failed`
// too, or listeners would wait for a run that never closes.
Result<app::RawJson> run_session_template(app::App& app, const db::MeetingDatabase& db,
                                          const std::string& session_id,
                                          const std::string& prompt_id,
                                          std::optional<bool> use_kb) {
  // The same kind value serves the events, the model run and the stored artifact, so what a
  // listener sees and what is saved cannot drift apart.
  const llm::ProcessingKind kind = llm::ProcessingKind::templated(prompt_id);
  // The knowledge-base flag is only reported: no knowledge-base text reaches the request.
  telemetry::track_app_event(
      app, "template_run",
      nlohmann::json{{"template_id", prompt_id},
                     {"use_kb", use_kb ? nlohmann::json(*use_kb) : nlohmann::json(nullptr)}});
  processing::emit_processing_started(app, session_id, kind);
  // The event is sent before the error is moved into the return value. In the reverse order its
  // message would be read from a moved-from object.
  auto failed = [&](Error e) -> Result<app::RawJson> {
    processing::emit_processing_failed(app, session_id, kind, e.message());
    return fail(std::move(e));
  };

  auto segments = processing::load_run_segments(db, session_id);
  if (!segments) return failed(std::move(segments.error()));
  const settings::AppSettings settings = settings::get_settings();
  auto screen = processing::load_screen_context(db, session_id, settings.screen_context_ocr);
  auto result = processing::run_session_processing(app, db, session_id, settings,
                                                   std::move(*segments), kind, std::move(screen));
  // The log gets the described form of the error, while the event and the caller get the bare
  // message.
  if (!result) {
    log::error(kLog, "Custom template processing failed: {}", llm::describe(result.error()));
    return failed(Error(result.error().message));
  }

  // One clock reading feeds the id and both stamps, so the two stamps of a new artifact are equal
  // and match the id.
  const auto now = std::chrono::system_clock::now();
  const std::string stamp = time::format_rfc3339_utc_offset(now);
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // The id is the nanosecond count since 1970, for example "artifact-1700000000000000000"; a clock
  // set before 1970 gives a negative count, which is written as "artifact-0". The values are given
  // by position and several are strings, so two swapped ones could still compile.
  db::SessionArtifact artifact{fmt::format("artifact-{}", nanos < 0 ? 0 : nanos),
                               session_id,
                               kind.text(),
                               std::move(result->output),
                               std::move(result->model),
                               std::move(result->provider_id),
                               prompt_id,
                               stamp,
                               stamp};
  // Saving comes before the completed event, so a listener that reloads the artifacts on that
  // event finds the new one. When the insert fails the run counts as failed, although the model
  // did answer, and the output is not returned.
  if (auto inserted = db::insert_session_artifact(db, artifact); !inserted)
    return failed(std::move(inserted.error()).prefixed("Failed to save template result"));
  processing::emit_processing_completed(app, session_id, kind);
  // The reply is made from the struct that was just inserted, so no second read is needed.
  return app::RawJson{db::session_artifact_json(artifact)};
}

}  // namespace

// Each list of names runs parallel to the handler's parameters, with app::App& left out.
// "run_session_template" lists four names for the four parameters after the app, and a new
// parameter needs its name at the matching position.
void register_transcript_cleanup_commands(app::CommandRegistry& registry) {
  using Db = app::Managed<db::MeetingDatabase>;
  registry.add(app::async_command("propose_transcript_cleanup", {"meetingDatabase", "sessionId"},
                                  [](app::App& app, Db db, std::string session_id) {
                                    return propose_transcript_cleanup(app, *db, session_id);
                                  }));
  registry.add(app::async_command(
      "apply_transcript_cleanup", {"meetingDatabase", "sessionId", "decisions"},
      [](Db db, std::string session_id, std::vector<stt::SegmentDecision> decisions) {
        return apply_transcript_cleanup(*db, session_id, decisions);
      }));
  registry.add(app::async_command(
      "run_session_template", {"meetingDatabase", "sessionId", "promptId", "useKb"},
      [](app::App& app, Db db, std::string session_id, std::string prompt_id,
         std::optional<bool> use_kb) {
        return run_session_template(app, *db, session_id, prompt_id, use_kb);
      }));
}

}  // namespace vellumio::commands
