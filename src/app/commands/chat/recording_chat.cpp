/*
 * Serves two front-end commands, one returning a recording's stored conversation and one sending a
 * question about it. Both reduce the given path to a vault-relative one and derive the chat file
 * from that, so they meet in the same file. A send goes in a fixed order: resolve the model, read
 * note and transcript, build context and prompt, then call the model through send_file_chat. The
 * first step that fails returns its error and the later ones don't run.
 */
#include "commands/chat/recording_chat.h"

#include <fmt/format.h>

#include "app/command.h"
#include "capture/context_select.h"
#include "commands/chat/chat_send.h"
#include "mcp_core/notes_readers.h"
#include "processing/chat_llm.h"
#include "settings/store.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/markdown/transcript.h"
#include "vault/paths.h"

namespace vellumio::commands::chat {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::chat"};
// The slash belongs to the suffix, so a bare "index.md" isn't shortened.
constexpr std::string_view kIndexSuffix = "/index.md";
constexpr std::string_view kNoTranscript = "(No transcript available)";

Result<fs::path> vault_root() { return vault::chat_vault_root(); }

// Needs neither a model nor the recording note: just the path is used, to find the chat file.
Result<std::vector<db::ChatMessage>> get_recording_chat(const std::string& rel_path) {
  const fs::path root = VL_TRY(vault_root());
  const std::string rel = vault_relative_path(root, rel_path);
  return to_front_end(read_chat_or_empty(recording_chat_file(root, rel)), rel);
}

Result<db::ChatMessage> chat_with_recording(app::App& app, const std::string& rel_path,
                                            const std::string& message) {
  // Resolved first, so that without a usable model no file is read and no message is counted.
  const auto llm = VL_TRY(processing::resolve_chat_llm(app, settings::get_settings()));
  // Counts the attempt: it runs before the note is read, so a send that fails later is included.
  track_chat_message_sent(app, "recording", llm.provider.id);
  const fs::path root = VL_TRY(vault_root());
  const std::string rel = vault_relative_path(root, rel_path);
  // The reader refuses a path that is absolute outside the vault or climbs out of it before
  // any file is read, and follows no link out of the vault.
  auto note = mcp_core::read_recording_note(root, rel);
  if (!note) return fail("Failed to read recording: {}", note.error().message());
  // Takes the folder that the note reader returned, not the path from the front-end, so the
  // transcript comes from the place the reader accepted.
  auto segments =
      vault::markdown::transcript::read_transcript_segments(note->folder, "transcript.jsonl");
  if (!segments) return fail("Failed to read transcript: {}", segments.error().message());

  // Built anew for each send, because the question is passed on to the choice of transcript text.
  const std::string context =
      build_recording_context(note->note.body, recording_transcript_text(*segments), message);
  const FileChatSend send{
      .file = recording_chat_file(root, rel),
      .system_prompt = recording_chat_system_prompt(note->note.frontmatter.display_name,
                                                    note->note.frontmatter.recorded_at, context),
      .failure_log = "Recording chat LLM call failed"};
  auto answer = VL_TRY(send_file_chat(send, llm, message));
  log::debug(kTarget, "Recording chat response for {} ({} chars)", rel, answer.content.size());
  return answer.to_front_end(rel);
}

}  // namespace

std::string vault_relative_path(const fs::path& vault_root, std::string_view path) {
  const fs::path p{std::string(path)};
  auto it = p.begin();
  for (const auto& root_part : vault_root) {
    // Also reached when the path ends before the root does. Comparing components keeps "/vault2/x"
    // from counting as inside "/vault".
    if (it == p.end() || *it != root_part) return std::string(path);
    ++it;
  }
  // With the root "/v", the path "/v/rec/a/index.md" leaves "rec/a/index.md"; a path equal to the
  // root leaves an empty string.
  std::string rest;
  for (; it != p.end(); ++it) {
    if (!rest.empty()) rest.push_back('/');
    rest += it->string();
  }
  return rest;
}

fs::path recording_chat_file(const fs::path& vault_root, std::string_view rel) {
  // The size test passes from 9 bytes up, the length of the suffix itself. A rel of just
  // "/index.md" thus becomes empty and ends as "recording".
  if (rel.size() > kIndexSuffix.size() - 1 && rel.ends_with(kIndexSuffix))
    rel.remove_suffix(kIndexSuffix.size());
  // A trailing separator names the same folder.
  while (!rel.empty() && (rel.back() == '/' || rel.back() == '\\')) rel.remove_suffix(1);
  // Searches for both separators by hand, because std::filesystem::path doesn't split at a
  // backslash on POSIX systems. "rec/standup" gives "standup".
  const size_t cut = rel.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? rel : rel.substr(cut + 1);
  // Nothing behind the last separator, a dot name or bytes that aren't UTF-8 can't name a chat
  // file, so they share the fallback.
  std::string file_name = name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)
                              ? "recording"
                              : std::string(name);
  return vault_root / "chats" / "recordings" / (file_name + ".jsonl");
}

std::optional<std::string> markdown_section_text(std::string_view body, std::string_view heading) {
  auto range = vault::find_markdown_section(body, heading);
  if (!range) return std::nullopt;
  // The range starts at the heading itself, so its length is skipped. With start 10, end 40 and
  // the 6 bytes of "## Doc", the text is the 24 bytes from 16.
  const size_t from = range->start + heading.size();
  std::string_view text = text::trim(body.substr(from, range->end - from));
  // Blank counts as absent, which keeps build_recording_context from writing a heading with
  // nothing under it.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string recording_transcript_text(
    std::span<const vault::markdown::transcript::TranscriptSegment> segments) {
  // The excerpt is a temporary that fmt::join only refers to, so joining and formatting have to
  // stay in one expression. No lines give an empty string, which build_recording_context reports
  // as no transcript.
  return fmt::format("{}", fmt::join(capture::format_transcript_excerpt(segments), "\n\n"));
}

std::string build_recording_context(std::string_view body, std::string_view transcript_text,
                                    std::string_view question) {
  std::string out;
  // The list fixes the order of the output, whatever the order in the note's body.
  for (std::string_view heading : {std::string_view("## Doc"), std::string_view("## Notes")}) {
    if (auto text = markdown_section_text(body, heading))
      out += fmt::format("{}\n\n{}\n\n", heading, *text);
  }
  // Written even without a transcript, so the model is told that there is none.
  out += "## Transcript\n\n";
  out += transcript_text.empty() ? std::string(kNoTranscript)
                                 : capture::select_context(transcript_text, question);
  return out;
}

std::string recording_chat_system_prompt(std::string_view display_name,
                                         std::string_view recorded_at, std::string_view context) {
  // The arguments fill the placeholders by position: name, time, context. Only the literal is
  // parsed as a format string, so braces inside a note or transcript are copied as they are.
  return fmt::format(
      "You answer questions about a recording: \"{}\". Recorded {}. Transcript lines are "
      "prefixed with [mm:ss] timestamps; cite them when pointing at moments in the recording. "
      "Content:\n\n{}\n\nAnswer from the content; say when something isn't covered by it.",
      display_name, recorded_at, context);
}

void register_recording_chat_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("get_recording_chat", {"relPath"},
                                  [](std::string rel_path) -> Result<std::vector<db::ChatMessage>> {
                                    return get_recording_chat(rel_path);
                                  }));
  // The listed names stand for the string parameters in their order; the App parameter has no
  // entry there.
  registry.add(app::async_command(
      "chat_with_recording", {"relPath", "message"},
      [](app::App& app, std::string rel_path, std::string message) -> Result<db::ChatMessage> {
        return chat_with_recording(app, rel_path, message);
      }));
}

}  // namespace vellumio::commands::chat
