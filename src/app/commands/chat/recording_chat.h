// The recording chat: questions about one recording note (a vault folder whose index.md holds a
// RecordingFrontmatter, with its transcript.jsonl beside it), one model call each, grounded in
// the note's "## Doc" and "## Notes" sections and the transcript. The conversation is kept in
// <vault>/chats/recordings/<recording folder name>.jsonl.
//
// The path rule here is shared with the recording commands: how a path the front-end gives for
// a recording note becomes the vault-relative form the chat files and the note reader take.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumio::vault::markdown::transcript {
struct TranscriptSegment;
}
namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::chat {

// The part of `path` after `vault_root` when the path begins with the root (whole components
// compared; "/" joins what remains), else `path` unchanged: a relative path comes back as it
// was given, and so does an absolute one outside the vault.
std::string vault_relative_path(const std::filesystem::path& vault_root, std::string_view path);

// <vault>/chats/recordings/<name>.jsonl, name being the last component of `rel` (either
// separator) once a trailing "/index.md" is dropped, or "recording" when there is none. Two
// recording folders of one name share a chat file.
std::filesystem::path recording_chat_file(const std::filesystem::path& vault_root,
                                          std::string_view rel);

// The text under `heading` (a line beginning with it, at the start of the body or after a line
// feed) up to the next line beginning "## ", trimmed; none when absent or blank.
std::optional<std::string> markdown_section_text(std::string_view body, std::string_view heading);

// One "[mm:ss] text" line per segment with visible text, joined with "\n\n".
std::string recording_transcript_text(
    std::span<const vault::markdown::transcript::TranscriptSegment> segments);

// "## Doc" and "## Notes" sections when they hold text, then "## Transcript" with the part of
// the transcript that fits (select_context) or "(No transcript available)".
std::string build_recording_context(std::string_view body, std::string_view transcript_text,
                                    std::string_view question);

// The exact system prompt of a recording chat.
std::string recording_chat_system_prompt(std::string_view display_name,
                                         std::string_view recorded_at, std::string_view context);

// get_recording_chat and chat_with_recording.
void register_recording_chat_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::chat
