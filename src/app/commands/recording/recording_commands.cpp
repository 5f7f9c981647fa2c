// The recording-note commands of the front-end.
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "commands/recording/recording_note.h"
#include "db/meeting_database.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "portable/portable.h"
#include "processing/recording_doc.h"
#include "util/wire_json.h"

namespace vellumio::commands::recording {

using app::Managed;

void register_recording_commands(app::CommandRegistry& registry) {
  // The managed states the registration, the live transcription and the database need are
  // reached through the start's services; the keys keep the command's declared shape.
  registry.add(app::async_command(
      "start_recording_note",
      {"sessionManager", "meetingDatabase", "transcriptionManager", "parentFolderId", "title",
       "recordVideo"},
      [](app::App& app, Managed<managers::SessionManager>, Managed<db::MeetingDatabase>,
         Managed<managers::TranscriptionManager>, std::optional<std::string> parent,
         std::optional<std::string> title, bool record_video) -> Result<app::RawJson> {
        auto started = VL_TRY(start_recording_note(
            app, RecordingStartParams{std::move(parent), std::move(title), record_video}));
        return app::RawJson{recording_start_json(started)};
      }));

  registry.add(
      app::sync_command("stop_recording_note", {"sessionManager"},
                        [](app::App& app, Managed<managers::SessionManager> manager) -> Status {
                          return stop_recording_note(app, *manager);
                        }));

  registry.add(app::sync_command(
      "get_recording_meta", {"relPath"}, [](std::string rel_path) -> Result<app::RawJson> {
        auto scope = VL_TRY(portable::user_scope_dir());
        auto meta = VL_TRY(get_recording_meta(scope / "vault", rel_path));
        return app::RawJson{recording_meta_json(meta)};
      }));

  registry.add(app::async_command(
      "run_recording_doc", {"meetingDatabase", "sessionId"},
      [](app::App& app, Managed<db::MeetingDatabase> db, std::string session_id) -> Status {
        return processing::run_recording_postprocess(app, session_id, *db);
      }));

  // Recognising what the recorded screen showed needs a platform service this system does not
  // have; the command keeps its arguments and declared result for the front-end.
  registry.add(app::async_command(
      "regenerate_screen_context", {"meetingDatabase", "sessionId"},
      [](Managed<db::MeetingDatabase>, std::string) -> Result<processing::ScreenContextResult> {
        return fail(Error(std::string(processing::kScreenContextUnavailable)));
      }));
}

}  // namespace vellumio::commands::recording
