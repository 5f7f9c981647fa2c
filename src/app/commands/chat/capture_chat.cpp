/*
 * Answers two front-end commands about one captured note: one returns its stored conversation, the
 * other asks a model a new question about it. Both derive the chat file from the vault root and
 * the note's relative path, and that path also goes back as the session id. A send needs a model,
 * the vault root and a readable note, in that order, before send_file_chat takes over the storing
 * and the model call. A failure in any of these steps therefore leaves the chat file untouched.
 */
#include "commands/chat/capture_chat.h"

#include <fmt/format.h>

#include "app/command.h"
#include "capture/context_select.h"
#include "commands/chat/chat_send.h"
#include "mcp_core/notes_readers.h"
#include "processing/chat_llm.h"
#include "settings/store.h"
#include "util/log.h"
#include "vault/chat/capture_chat.h"

namespace vellumio::commands::chat {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::chat"};

Result<std::vector<db::ChatMessage>> get_capture_chat(const std::string& rel_path) {
  const fs::path root = VL_TRY(vault::chat_vault_root());
  // A chat that was never started and one that does not read both come back as an empty list, so
  // only a missing vault root makes this command fail.
  return to_front_end(read_chat_or_empty(vault::capture_chat_path(root, rel_path)), rel_path);
}

Result<db::ChatMessage> chat_with_capture(app::App& app, const std::string& rel_path,
                                          const std::string& message) {
  const auto llm = VL_TRY(processing::resolve_chat_llm(app, settings::get_settings()));
  track_chat_message_sent(app, "capture", llm.provider.id);
  const fs::path root = VL_TRY(vault::chat_vault_root());
  // The reader admits only a markdown note under the vault's folders and refuses anything
  // outside the vault before a file is read.
  auto note = mcp_core::read_capture_note(root, rel_path);
  if (!note) return fail("Failed to read capture: {}", note.error().message());
  const auto& fm = note->frontmatter;
  // The body extract is selected with the question in hand, so the system prompt is built anew for
  // each send. It goes to the model only; the chat file receives just the question and the answer.
  const FileChatSend send{.file = vault::capture_chat_path(root, rel_path),
                          .system_prompt = capture_chat_system_prompt(
                              fm.source_type, fm.display_name, fm.source_url, fm.captured_at,
                              capture::select_context(note->body, message)),
                          .failure_log = "Capture chat LLM call failed"};
  auto answer = VL_TRY(send_file_chat(send, llm, message));
  log::debug(kTarget, "Capture chat response for {} ({} chars)", rel_path, answer.content.size());
  return answer.to_front_end(rel_path);
}

}  // namespace

std::string capture_chat_system_prompt(std::string_view source_type, std::string_view display_name,
                                       const std::optional<std::string>& source_url,
                                       std::string_view captured_at, std::string_view context) {
  // The leading space belongs to this part so that leaving it out closes up the sentence: type
  // "article" and name "Tides" without a URL give: a captured article: "Tides". Captured ...
  const std::string source = source_url ? fmt::format(" Source: {}", *source_url) : "";
  return fmt::format(
      "You answer questions about a captured {}: \"{}\"{}. Captured {}. Content:\n\n{}\n\nAnswer "
      "from the content; say when something isn't covered by it.",
      source_type, display_name, source, captured_at, context);
}

void register_capture_chat_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("get_capture_chat", {"relPath"},
                                  [](std::string rel_path) -> Result<std::vector<db::ChatMessage>> {
                                    return get_capture_chat(rel_path);
                                  }));
  registry.add(app::async_command(
      "chat_with_capture", {"relPath", "message"},
      [](app::App& app, std::string rel_path, std::string message) -> Result<db::ChatMessage> {
        return chat_with_capture(app, rel_path, message);
      }));
}

}  // namespace vellumio::commands::chat
