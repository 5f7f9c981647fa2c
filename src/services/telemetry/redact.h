// Redaction of what leaves the machine: analytics attributes, crash and support texts.
//
// redact_str replaces, in this order and each over the result of the one before: home folders
// ("/home/<user>..." and "/Users/<user>...") by "<home>", macOS temporary folders
// ("/private/var/folders/...") by "<tmp>", e-mail addresses by "<email:XXXXXXXX>" (the first
// eight hexadecimal digits of the SHA-256 of the address exactly as written, so one address
// always gives one 16-character placeholder), dotted quads by "<ip>" and colon-separated hex
// groups by "<ip6>" (a clock time such as 10:15:30 included). The patterns are Unicode-aware
// (\d, \s and \b follow Unicode), compiled once per process and shared by all threads; text that
// is not valid UTF-8 is matched around its ill-formed bytes, which stay as they are. A path is
// replaced only up to its first white space, and only when written with "/".
//
// redact_json walks a JSON value: texts go through redact_str; an object member whose key,
// lower-cased, contains one of the sensitive words (transcript, text, audio_path, prompt,
// meeting_title, note_body, chat_message, user_name, api_key, token, password) gets the text
// "<redacted>" in place of its value, which is dropped unread; keys are never changed.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace vellumio::telemetry {

inline constexpr std::string_view kRedactedValue = "<redacted>";

std::string redact_str(std::string_view text);
void redact_json(nlohmann::json& value);

// True when the key's lower-case form contains one of the sensitive words.
bool is_sensitive_key(std::string_view key);

}  // namespace vellumio::telemetry
