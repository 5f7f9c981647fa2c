/*
 * Binds the front-end's command names to the session functions and turns their results into
 * replies. Each handler receives decoded arguments, calls one function and passes its error on;
 * session rows leave as raw JSON text, other results as typed values. The argument names are
 * listed in the order of the handler's parameters, so the two must change together. Saving the
 * meeting body and the notes are registered as async commands, the rest as sync ones.
 */
#include "commands/session/session_commands.h"

#include "app/command.h"
#include "commands/session/session_kind_arg.h"
#include "managers/meeting_session/session_manager.h"

namespace vellumio::app {

// A scope's word, or a one-key object naming it; anything else is refused before the handler.
template <>
struct ArgCodec<vault::MediaScope> {
  // This specialization has to stand ahead of the handlers that take a MediaScope, since C++
  // requires it to be declared before the first use that would instantiate the template.
  static Result<vault::MediaScope> decode(const json::Json& v) {
    return vault::media_scope_from_json(v);
  }
};

}  // namespace vellumio::app

namespace vellumio::commands::session {
namespace {

// No session is a valid answer and becomes JSON null; only a row that cannot be serialized is an
// error.
Result<app::RawJson> session_json(const std::optional<db::MeetingSession>& session) {
  if (!session) return app::RawJson{"null"};
  return app::RawJson{VL_TRY(db::meeting_session_to_json(*session))};
}

// Joins rows that are already JSON text, without parsing them again. One row that fails to
// serialize fails the whole list, so the front end never gets a partial one.
Result<app::RawJson> sessions_json(const std::vector<db::MeetingSession>& sessions) {
  std::string out = "[";
  for (const auto& s : sessions) {
    // The length exceeds 1 only once a row follows the bracket, so two rows give "[a,b]" and none
    // gives "[]".
    if (out.size() > 1) out += ',';
    out += VL_TRY(db::meeting_session_to_json(s));
  }
  out += ']';
  return app::RawJson{std::move(out)};
}

}  // namespace

void register_session_commands(app::CommandRegistry& registry) {
  using app::Managed;

  registry.add(app::sync_command("get_supported_session_kinds", {},
                                 []() -> Result<std::vector<std::string>> {
                                   std::vector<std::string> words;
                                   for (db::SessionKind kind : kSessionKinds) {
                                     words.emplace_back(db::to_word(kind));
                                   }
                                   return words;
                                 }));

  registry.add(
      app::sync_command("list_sessions", {"meetingDatabase", "kind", "limit"},
                        [](Managed<db::MeetingDatabase> db, std::optional<SessionKindArg> kind,
                           std::optional<uint64_t> limit) -> Result<app::RawJson> {
                          // An absent kind stays empty and lists every kind; an absent limit is
                          // passed on as it is, for list_sessions to apply its default.
                          std::optional<db::SessionKind> k;
                          if (kind) k = kind->kind;
                          return sessions_json(VL_TRY(list_sessions(*db, k, limit)));
                        }));

  registry.add(app::sync_command(
      "get_session", {"meetingDatabase", "sessionId"},
      [](Managed<db::MeetingDatabase> db, std::string session_id) -> Result<app::RawJson> {
        auto session = db->get_session(session_id);
        // Only a failed query is an error here. An unknown id gives null, whereas the rename,
        // notes and eviction commands refuse it.
        if (!session) return fail(std::move(session.error()).prefixed("Failed to fetch session"));
        return session_json(*session);
      }));

  registry.add(app::sync_command("update_session_title", {"meetingDatabase", "sessionId", "title"},
                                 [](Managed<db::MeetingDatabase> db, std::string session_id,
                                    std::string title) -> Result<app::RawJson> {
                                   return session_json(
                                       VL_TRY(rename_session(*db, session_id, title)));
                                 }));

  registry.add(app::sync_command(
      "get_meeting_md_body", {"meetingDatabase", "sessionId"},
      [](Managed<db::MeetingDatabase> db, std::string session_id) -> Result<std::string> {
        return get_meeting_md_body(*db, session_id);
      }));

  registry.add(app::async_command(
      "save_meeting_md_body", {"meetingDatabase", "sessionId", "body", "baseBody"},
      [](Managed<db::MeetingDatabase> db, std::string session_id, std::string body,
         std::optional<std::string> base_body) -> Result<std::string> {
        // Without a base body the stale check is skipped and the save replaces whatever body the
        // file holds.
        return save_meeting_md_body(*db, session_id, body, base_body);
      }));

  registry.add(app::async_command("update_session_notes", {"meetingDatabase", "sessionId", "notes"},
                                  [](Managed<db::MeetingDatabase> db, std::string session_id,
                                     std::optional<std::string> notes) -> Result<app::RawJson> {
                                    // Absent notes are written as empty text, so they clear the
                                    // section instead of leaving it alone.
                                    return session_json(
                                        VL_TRY(update_session_notes(*db, session_id, notes)));
                                  }));

  registry.add(app::sync_command(
      "get_eviction_preview", {"meetingDatabase", "sessionId", "scope"},
      [](Managed<db::MeetingDatabase> db, std::string session_id,
         std::optional<vault::MediaScope> scope) -> Result<vault::EvictReport> {
        // The preview does not ask whether the session is being recorded or is unfinished, so it
        // can list files that evict_session_media then refuses to delete.
        return get_eviction_preview(*db, session_id, scope.value_or(vault::MediaScope::kAll));
      }));

  registry.add(app::sync_command(
      "evict_session_media",
      {"meetingDatabase", "sessionManager", "sessionId", "overrideSync", "scope"},
      [](Managed<db::MeetingDatabase> db, Managed<managers::SessionManager> manager,
         std::string session_id, bool override_sync,
         std::optional<vault::MediaScope> scope) -> Result<vault::EvictReport> {
        // Captures the manager by reference, which holds because evict_session_media calls the
        // lookup before it returns and does not keep it. A manager error is passed on instead of
        // reading as "no recording", so the eviction is refused.
        ActiveRecordingLookup active = [&]() -> Result<std::optional<std::string>> {
          auto recording = VL_TRY(manager->get_active_recording());
          if (!recording) return std::nullopt;
          return std::move(recording->session_id);
        };
        return evict_session_media(*db, active, session_id, override_sync,
                                   scope.value_or(vault::MediaScope::kAll));
      }));
}

}  // namespace vellumio::commands::session
