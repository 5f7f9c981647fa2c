// Lines the dictation features add to a language model's system prompt: the current date and
// time, the voice-and-tone block of a theme template, and what kind of field the cursor is in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "actions/routing/surface.h"
#include "llm/template_resolution.h"

namespace vellumio::actions {

// "Current date and time: Thursday, March  5, 2026, 09:07 (2026-03-05T09:07+01:00). Interpret
// relative time expressions — …" for `now` in the process's local time zone (TZ is read on
// every call). Weekday and month names are English whatever the locale.
std::string datetime_prompt_line(std::chrono::system_clock::time_point now);
// The same for the current time.
std::string current_datetime_prompt_line();

inline constexpr std::string_view kVoiceToneHeader =
    "Voice & tone (apply on top of all rules above; never override the no-invention and "
    "language rules):\n";

// The header followed by the trimmed system prompt of the theme template (the vault's file
// first, else the built-in one); none, with a debug line, when there is no such template or its
// prompt is blank.
std::optional<std::string> voice_tone_instruction(const llm::UserRootResolver& root,
                                                  std::string_view theme_id);

// "The user's cursor is currently in a <label> context — …"; none for the default surface.
std::optional<std::string> cursor_context_line(DictationSurface surface);

}  // namespace vellumio::actions
