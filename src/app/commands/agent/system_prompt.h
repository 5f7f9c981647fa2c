// What the in-app assistant is told before a conversation: its system prompt, and which models
// get the closing sections and the image tools.
#pragma once

#include <string>
#include <string_view>

namespace vellumio::commands::agent {

// True when the model's name, in full Unicode lower case, contains one of the names of the
// model families that follow tool-use instructions better with the two closing sections.
bool in_prompt_model_families(std::string_view model);

// True when the model's name, in ASCII lower case, contains one of the names of models that
// accept images ("GPT-4o-mini" does; an empty name does not).
bool vision_model_families(std::string_view model);

// The pieces joined by blank lines: the introduction, `datetime_line`, the tool guidance, the
// finishing, memory and parallel-calls sections, then for a model of the families the
// tool-use and before-you-answer sections, and last, when `memory` is not blank, "# What you
// know about the user" with the trimmed memory below it.
std::string agent_system_prompt(std::string_view model, std::string_view datetime_line,
                                std::string_view memory);

}  // namespace vellumio::commands::agent
