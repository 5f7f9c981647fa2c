/*
 * Answers questions about one session: a turn builds a system prompt from the transcript, notes
 * and screen text, sends it with the recent history to the model, and stores both sides of the
 * exchange. Reading, appending and clearing find the chat file through the same lookup under the
 * user's scope folder, so they agree on when a session has none. Within a turn the history is read
 * first, then the question is appended, and the answer follows only once the model has replied.
 * Storing is best effort, whereas a transcript, session row or history that fails to load ends the
 * turn with an error.
 */
#include "commands/chat/session_chat.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "app/command.h"
#include "commands/chat/chat_send.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "llm/prompt_format.h"
#include "portable/portable.h"
#include "processing/chat_llm.h"
#include "processing/processing.h"
#include "settings/store.h"
#include "telemetry/analytics.h"
#include "util/atomic.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/transcript.h"

namespace vellumio::commands::chat {

namespace fs = std::filesystem;
using app::Managed;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::chat"};

// The user's scope folder; its failure is worded the way the session chat reports it.
Result<fs::path> scope_dir() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed("app_data_dir"));
  return scope;
}

// The session's chat file, or none when the session has no folder.
Result<std::optional<fs::path>> session_chat_file(const db::MeetingDatabase& db,
                                                  const fs::path& scope,
                                                  std::string_view session_id) {
  // A failed lookup and a session without a folder stay apart here: the first leaves as an error,
  // the second as a successful result holding nothing. Callers therefore test twice, once for the
  // error and once for the path.
  auto folder = VL_TRY(db::session_folder_dir(db, scope, session_id));
  if (!folder) return std::nullopt;
  return *folder / kSessionChatFileName;
}

// The user's notes live in the meeting file's "## Notes" section; the sessions row's own
// column is what older rows kept. An unreadable file is logged and leaves the notes out.
std::optional<std::string> meeting_file_notes(const db::MeetingDatabase& db,
                                              std::string_view session_id) {
  auto path = db::meeting_file_path(db, session_id);
  if (!path) return std::nullopt;
  std::error_code ec;
  // With an error code, exists answers false when the status cannot be read, so such a file is
  // passed over silently like a missing one. Only a file that is there but fails to read reaches
  // the warning below.
  if (!fs::exists(*path, ec)) return std::nullopt;
  auto file = vault::markdown::read_meeting_file(*path);
  if (!file) {
    log::warn(kTarget, "Meeting chat: notes of session '{}' not read: {}", session_id,
              file.error().message());
    return std::nullopt;
  }
  return file->notes;
}

Result<std::vector<db::ChatMessage>> get_session_chat_messages(const db::MeetingDatabase& db,
                                                               const std::string& session_id) {
  // False asks for the whole conversation; the window of twenty lines is meant for the model's
  // history, not for what the user sees.
  auto lines = load_session_chat_messages(db, session_id, false);
  if (!lines) return fail(std::move(lines.error()).prefixed("Failed to load chat messages"));
  return to_front_end(*lines, session_id);
}

Result<db::ChatMessage> chat_with_session(app::App& app, const db::MeetingDatabase& db,
                                          const std::string& session_id,
                                          const std::string& message) {
  // One copy of the settings serves the whole turn, so the model choice and the screen text switch
  // come from the same state even if the user changes them meanwhile.
  const settings::AppSettings settings = settings::get_settings();
  telemetry::track_app_event(app, "chat_message_sent", {{"scope", "meeting"}});
  // Resolved before anything is loaded or stored, so a turn without a usable model ends here and
  // leaves the chat file untouched. The event above has been sent by then; the one below needs the
  // provider's id.
  const auto llm = VL_TRY(processing::resolve_chat_llm(app, settings));
  track_chat_message_sent(app, "meeting", llm.provider.id);

  auto segments = vault::markdown::load_transcript_segments(db, session_id);
  if (!segments) return fail(std::move(segments.error()).prefixed("Failed to load transcript"));
  const llm::PromptTranscript transcript = llm::format_transcript_for_prompt(*segments);
  // Truncation does not stop the turn: the shortened text goes into the prompt, and the log line
  // records that the model saw less than the full transcript.
  if (transcript.truncated) {
    log::info(kTarget, "Meeting chat: transcript truncated for session '{}' ({} segments)",
              session_id, transcript.segment_count);
  }

  auto row = db.get_session(session_id);
  if (!row) return fail(std::move(row.error()).prefixed("Failed to load session"));
  std::optional<std::string> notes = meeting_file_notes(db, session_id);
  // The row is used only when the file gave no value at all. Notes that are present but empty
  // still win over the older column, and a session without a row simply has no fallback.
  if (!notes && *row) notes = (*row)->notes;
  const std::optional<std::string> screen =
      processing::load_screen_context(db, session_id, settings.screen_context_ocr);
  std::string system_prompt = session_chat_system_prompt(transcript.text, notes, screen);

  // Read before the question is stored, so that the question reaches the model once.
  auto history = load_session_chat_messages(db, session_id, true);
  if (!history) return fail(std::move(history.error()).prefixed("Failed to load chat history"));

  // Resolved once for both appends, so the question and its answer are stored under the same scope
  // folder.
  const fs::path scope = VL_TRY(scope_dir());
  append_session_chat_message(db, scope, session_id, user_chat_line(message));
  // When the call fails the function returns here with the question already stored. It then stands
  // in the chat file without an answer, and the next turn loads it as part of the history.
  auto answer = VL_TRY(ask_chat_model(llm, chat_turns(std::move(system_prompt), *history, message),
                                      "Chat LLM call failed"));
  // The same line is stored and then converted for the front end, so the answer shown now matches
  // the one loaded later.
  auto line = assistant_chat_line(std::move(answer), llm);
  append_session_chat_message(db, scope, session_id, line);
  log::debug(kTarget, "Chat response for session {} ({} chars)", session_id, line.content.size());
  return line.to_front_end(session_id);
}

Status clear_session_chat(const db::MeetingDatabase& db, const std::string& session_id) {
  // The steps run in a lambda so that the prefix is added in one place whichever of them fails. An
  // unresolved scope, for example, reads "Failed to clear session chat: app_data_dir: ...".
  auto cleared = [&]() -> Status {
    const fs::path scope = VL_TRY(scope_dir());
    auto file = VL_TRY(session_chat_file(db, scope, session_id));
    if (!file) return {};
    std::error_code ec;
    const bool there = fs::exists(*file, ec);
    // A missing file leaves the error code clear, so a set code means that the status could not be
    // determined. That is reported, because treating it as missing would claim a cleared chat that
    // may still be there.
    if (ec) return fail(os_error(ec));
    if (!there) return {};
    // Recorded before the removal, so that the entry already exists when the deletion becomes
    // visible to anything watching the folder.
    if (auto reg = SelfWriteRegistry::installed()) reg->record(*file);
    // remove also returns false, with a clear code, when the file vanished after the check above.
    // The chat is gone in that case too, so only false together with an error counts as a failure.
    if (!fs::remove(*file, ec) && ec) return fail(os_error(ec));
    return {};
  }();
  if (!cleared) return fail(std::move(cleared.error()).prefixed("Failed to clear session chat"));
  return {};
}

}  // namespace

std::string session_chat_system_prompt(std::string_view transcript,
                                       const std::optional<std::string>& notes,
                                       const std::optional<std::string>& screen_text) {
  std::string out;
  out += kSessionChatIntro;
  out += "\n\n";
  out += kSessionChatTranscriptHeading;
  out += "\n\n";
  // Only a transcript of length zero is replaced by the placeholder; one made of spaces is passed
  // on as it is.
  out += transcript.empty() ? kSessionChatNoTranscript : transcript;
  out += "\n\n";
  // With transcript "A: hi", notes "x" and a blank screen text, the prompt ends "##
  // Transcript\n\nA: hi\n\n## Notes\n\nx\n".
  if (notes && !notes->empty()) {
    out += kSessionChatNotesHeading;
    out += "\n\n";
    out += *notes;
    out += "\n";
  }
  // An absent text and one of whitespace alone both become an empty view, so the single test below
  // leaves out the heading and the preface together.
  const std::string_view screen = screen_text ? text::trim(*screen_text) : std::string_view();
  if (!screen.empty()) {
    out += "\n";
    out += kSessionChatScreenHeading;
    out += "\n\n";
    out += kSessionChatScreenPreface;
    out += "\n\n";
    out += screen;
    out += "\n";
  }
  return out;
}

Result<std::vector<vault::ChatMessage>> load_session_chat_messages(const db::MeetingDatabase& db,
                                                                   std::string_view session_id,
                                                                   bool keep_last_twenty) {
  const fs::path scope = VL_TRY(scope_dir());
  auto file = VL_TRY(session_chat_file(db, scope, session_id));
  if (!file) return std::vector<vault::ChatMessage>();
  auto lines = VL_TRY(vault::read_readable_messages(*file));
  // The size test must come first: with fewer lines than the window, end() minus the window would
  // point before the start of the vector. With 23 stored lines and a window of twenty, the three
  // oldest are erased and the order of the rest is kept.
  if (keep_last_twenty && lines.size() > kChatHistoryWindow)
    lines.erase(lines.begin(), lines.end() - kChatHistoryWindow);
  return lines;
}

void append_session_chat_message(const db::MeetingDatabase& db, const fs::path& scope,
                                 std::string_view session_id, const vault::ChatMessage& line) {
  auto file = session_chat_file(db, scope, session_id);
  // The first test catches a failed lookup, the second a session without a folder. Only after both
  // may the double dereference below reach the path.
  if (!file || !*file) return;
  if (auto stored = vault::append_chat_message(**file, line); !stored) {
    log::warn(kTarget, "[chat-jsonl] sidecar append failed for {}: {}", session_id,
              stored.error().message());
  }
}

void register_session_chat_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("get_session_chat_messages", {"meetingDatabase", "sessionId"},
                                  [](Managed<db::MeetingDatabase> db, std::string session_id)
                                      -> Result<std::vector<db::ChatMessage>> {
                                    return get_session_chat_messages(*db, session_id);
                                  }));
  // The names match the lambda's parameters by position, except that app::App& has none. A new
  // parameter needs its name at the same place in the list.
  registry.add(
      app::async_command("chat_with_session", {"meetingDatabase", "sessionId", "message"},
                         [](app::App& app, Managed<db::MeetingDatabase> db, std::string session_id,
                            std::string message) -> Result<db::ChatMessage> {
                           return chat_with_session(app, *db, session_id, message);
                         }));
  registry.add(
      app::async_command("clear_session_chat", {"meetingDatabase", "sessionId"},
                         [](Managed<db::MeetingDatabase> db, std::string session_id) -> Status {
                           return clear_session_chat(*db, session_id);
                         }));
}

}  // namespace vellumio::commands::chat
