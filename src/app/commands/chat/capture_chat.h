// The capture chat: questions about one captured document (a capture note under the vault's
// folders), one model call each, grounded in the note's body. The conversation is kept in
// <vault>/chats/captures (vault::capture_chat_path), keyed towards the front-end by the path
// exactly as it was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::chat {

// The exact system prompt of a capture chat; the source part " Source: <url>" only with a URL.
std::string capture_chat_system_prompt(std::string_view source_type, std::string_view display_name,
                                       const std::optional<std::string>& source_url,
                                       std::string_view captured_at, std::string_view context);

// get_capture_chat and chat_with_capture.
void register_capture_chat_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::chat
