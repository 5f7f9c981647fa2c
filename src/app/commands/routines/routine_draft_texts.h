// The composer's fixed wording: what the model is told about drafting a routine, and what each
// member of its answer schema means. The bytes are part of the behaviour (the model was tuned
// against them), so they live in one place and a test pins them.
#pragma once

#include <string_view>

namespace vellumio::commands::routines {

// The system message of a draft request, lines joined by "\n", no final line feed.
extern const std::string_view kComposerSystemText;

// The `description` of each answer-schema member.
extern const std::string_view kScheduleDescription;
extern const std::string_view kLeadMinutesDescription;
extern const std::string_view kExternalGuestsOnlyDescription;
extern const std::string_view kToolsDescription;    // when tools are offered
extern const std::string_view kNoToolsDescription;  // when nothing is connected

// The catalogue's place in the user message when no connector contributes a tool.
extern const std::string_view kNoConnectorsText;

}  // namespace vellumio::commands::routines
