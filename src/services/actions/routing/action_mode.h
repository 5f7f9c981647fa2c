// Action mode: a dictation that is an instruction for the language model rather than text to
// type. The instruction is spotted by a wake phrase at the start of the transcript (or comes from
// the action binding), carried out with a system prompt built for it, and the model's result is
// pasted in place of the spoken words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/routing/overlay_error.h"
#include "actions/routing/route.h"

namespace vellumio::app {
class App;
}
namespace vellumio::settings {
struct AppSettings;
}
namespace vellumio::vault {
struct ProcessingTemplate;
}

namespace vellumio::actions {

struct ActionCommand {
  std::string instruction;  // trimmed, never empty
  bool is_code = false;     // the wake phrase ends with "code"

  bool operator==(const ActionCommand&) const = default;
};

// "Code" or "General", for the log.
std::string_view action_mode_label(bool is_code);

// The phrases looked for, in the order they are tried: the configured ones (trimmed of white
// space, fully lower-cased, blank ones dropped), then the built-in renderings of the assistant's
// name with and without " code", sorted by length in bytes, longest first, keeping the order
// among equal lengths.
std::vector<std::string> wake_phrase_list(const std::vector<std::string>& configured);

// The instruction after a wake phrase that starts one of the first three words of the transcript
// (after leading white space and opening quotation marks). The phrase matches ignoring ASCII
// letter case, must not run into a letter or digit, and the separators after it (white space,
// ',', '-', '.', ':') are dropped. None when no phrase is followed by an instruction.
std::optional<ActionCommand> detect_action_command(std::string_view transcript,
                                                   const std::vector<std::string>& wake_words);

// The whole transcript as the instruction (the action binding); none when it is blank.
std::optional<ActionCommand> action_command_from_binding(std::string_view transcript);

struct ActionPlaybookEntry {
  std::string name;
  std::string description;
  std::string system_prompt;

  bool operator==(const ActionPlaybookEntry&) const = default;
};

// True when `session_kinds`, split at commas with each piece trimmed, holds "dictation_action".
bool is_action_playbook_template(std::string_view session_kinds);
// The action templates among `templates`, in their order.
std::vector<ActionPlaybookEntry> action_playbook(
    const std::vector<vault::ProcessingTemplate>& templates);

// The system prompt of one instruction: persona, `datetime_line`, the writing or code block, the
// cursor line of a non-default surface, the playbook (not in code mode) and the voice-and-tone
// block when it is not blank, joined by blank lines.
std::string build_action_system_prompt(const ActionCommand& command, DictationSurface surface,
                                       std::string_view datetime_line,
                                       const std::vector<ActionPlaybookEntry>& playbook,
                                       const std::optional<std::string>& voice_tone);

// What the user is told when an instruction fails: the error text after its first "): " (the
// processor's "Processing error for session <id> (<kind>): " prefix), or all of it.
std::string action_user_message(std::string_view error_text);
// What the user is told instead when no language model is chosen at all.
inline constexpr std::string_view kNoActionModel =
    "No language model is chosen for dictation. Choose one under Settings, Models, "
    "Intelligence, Dictation";

struct ActionOutcome {
  enum class Kind { kNotRun, kSucceeded, kFailed };
  Kind kind = Kind::kNotRun;
  // The result to paste (succeeded) or the message shown to the user (failed).
  std::string text;
};

// Carries out one instruction: not run without a managed meetings database; otherwise the
// overlay goes to the "action" state, the model is called through the post-process provider
// with the action system prompt (run id "dictation_action"), and the reply comes back without
// reasoning blocks, surrounding white space or zero-width characters. A failure logs, starts the
// overlay's action error (waiting with `sleep`, a real sleep when empty) and returns the
// message. Blocks for the template reads, the token and the model call.
ActionOutcome run_action_instruction(app::App& app, const settings::AppSettings& settings,
                                     const ActionCommand& command, const DictationRoute& route,
                                     Sleeper sleep = {});

}  // namespace vellumio::actions
