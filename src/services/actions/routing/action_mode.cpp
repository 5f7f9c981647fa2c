/*
 * Decides whether a transcript is an instruction for the language model, builds the system prompt
 * for it and carries it out. detect_action_command looks for a wake phrase near the start, while
 * action_command_from_binding takes the whole transcript; both yield an ActionCommand, which
 * run_action_instruction combines with the vault's playbook templates and the route's tone into
 * one model call. The outcome separates a result to paste, a failure with its message, and an
 * instruction that was not run. Nothing is remembered between calls, and the parsing and
 * prompt-building functions need neither the app nor the settings.
 */
#include "actions/routing/action_mode.h"

#include <algorithm>
#include <array>
#include <utility>

#include "actions/routing/polish.h"
#include "actions/routing/prompt_context.h"
#include "actions/routing/rewrite.h"
#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "llm/scrub.h"
#include "llm/template_processor.h"
#include "settings/app_settings.h"
#include "tray/overlay.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/templates/template.h"

namespace vellumio::actions {
namespace {

const log::Target kTarget{"vellumio_app_lib::actions"};
// Used for the full error text of a failed instruction; the shortened message goes out under
// kTarget.
const log::Target kAdapterTarget{"vellumio_app_lib::llm::dictation_adapter"};

// How speech-to-text writes the assistant's name: as one word, a variant of it, and split in
// two; the "code" forms first.
constexpr std::array<std::string_view, 6> kBuiltinWakePhrases{
    "vella code", "vela code", "vel la code", "vella", "vela", "vel la"};

// Opens the system prompt in both modes. The misspellings are listed so that the model recognises
// the product in a misheard instruction.
constexpr std::string_view kPersonaBlock =
    "You are Vella, the assistant built into Vellumio \u2014 a private macOS app for meeting "
    "recording, transcription, AI summaries, and system-wide voice dictation. When the "
    "instruction refers to the product (speech-to-text may render the name as \"Velumio\", "
    "\"Vellumeo\", \"Vellum io\", \"Valumio\", or similar), it means Vellumio, and you may draw "
    "on these facts: it records meetings (microphone and system audio), transcribes them locally "
    "or in the cloud, generates summaries and action items, keeps everything in a private on-disk "
    "vault, and provides voice dictation with AI actions in any app.";

// The reply is pasted after only light clean-up, and run_action_instruction does not remove
// preambles or code fences, so the prompt itself has to forbid them.
constexpr std::string_view kWritingModeBlock =
    "You are a fast, capable writing assistant embedded in a dictation tool. The user just spoke "
    "an instruction out loud. Carry it out and return ONLY the finished result, ready to paste "
    "where their cursor is \u2014 no preamble, no sign-off, no explanations, and no markdown code "
    "fences unless the result itself is code. Never ask clarifying questions; make reasonable "
    "assumptions. Match the user's natural voice and keep it concise. Never invent facts, names, "
    "dates, or figures you were not given.";

constexpr std::string_view kCodeModeBlock =
    "You are a precise coding assistant embedded in a dictation tool. The user spoke a coding "
    "instruction. Return ONLY the code that satisfies it \u2014 no prose, no explanation, and no "
    "markdown code fences. If a language is implied, use it; otherwise pick the most likely one. "
    "Do not invent APIs you are unsure exist.";

constexpr std::string_view kPlaybookHeader =
    "Action playbook \u2014 if the instruction matches one of these actions, follow that "
    "action's instructions; otherwise carry the instruction out directly:";

// Compared exactly, including letter case, with each piece of a template's session kinds.
constexpr std::string_view kPlaybookKind = "dictation_action";

// Opening quotation marks a transcript may start with: '"', '\'', U+2018, U+201C.
constexpr std::array<std::string_view, 4> kOpeningQuotes{"\"", "'", "\u2018", "\u201C"};

// Independent of the locale. Bytes of multi-byte UTF-8 characters fall outside A to Z and pass
// through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `text` begins with `phrase`, ASCII letters compared without case, every other byte exactly.
bool starts_with_ascii_ci(std::string_view text, std::string_view phrase) {
  // Keeps the loop below from reading past the end of a short transcript.
  if (text.size() < phrase.size()) return false;
  for (size_t i = 0; i < phrase.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(phrase[i])) return false;
  return true;
}

size_t skip_white_space(std::string_view s, size_t i) {
  while (i < s.size()) {
    // Decoding advances a copy, so i stays on the first character that is not white space.
    size_t next = i;
    if (!text::is_white_space(text::decode_next(s, next))) break;
    i = next;
  }
  return i;
}

// Byte offsets of the first `max` words: a word starts at a character that is not white space
// and follows white space or the start of the text.
std::vector<size_t> word_starts(std::string_view s, size_t max) {
  std::vector<size_t> starts;
  // Starting as if after a space makes a word at offset 0 count. For "Hey Vella, go" and a max of
  // 3 the result is 0, 4 and 11.
  bool after_space = true;
  for (size_t i = 0; i < s.size() && starts.size() < max;) {
    size_t at = i;
    bool space = text::is_white_space(text::decode_next(s, i));
    if (!space && after_space) starts.push_back(at);
    after_space = space;
  }
  return starts;
}

// The instruction after a phrase ending at `end`: separators skipped, the rest trimmed. None
// when the phrase runs into a letter or digit.
std::optional<std::string_view> instruction_after(std::string_view s, size_t end) {
  // Stops a phrase from matching inside a longer word: "vella" must not fire on "vellas". A phrase
  // that ends the text passes this test and yields an empty instruction.
  if (end < s.size()) {
    size_t next = end;
    if (text::is_alphanumeric(text::decode_next(s, next))) return std::nullopt;
  }
  size_t i = end;
  // Separators may come in any mix and number: after "vella" in "vella, - write a note" the loop
  // skips to "write a note".
  while (i < s.size()) {
    char c = s[i];
    if (c == ',' || c == '-' || c == '.' || c == ':') {
      ++i;
      continue;
    }
    size_t next = i;
    if (!text::is_white_space(text::decode_next(s, next))) break;
    i = next;
  }
  return text::trim(s.substr(i));
}

}  // namespace

std::string_view action_mode_label(bool is_code) { return is_code ? "Code" : "General"; }

// With nothing configured the order is "vel la code", "vella code", "vela code", "vel la",
// "vella", "vela" (11, 10, 9, 6, 5 and 4 bytes).
std::vector<std::string> wake_phrase_list(const std::vector<std::string>& configured) {
  std::vector<std::string> phrases;
  for (const auto& w : configured) {
    std::string_view t = text::trim(w);
    if (!t.empty()) phrases.push_back(text::to_lower_full(t));
  }
  // The built-in phrases are added whatever is configured, so settings can add wake phrases but
  // not remove these.
  for (auto b : kBuiltinWakePhrases) phrases.emplace_back(b);
  // Longest first, because a short phrase may begin a longer one: if "vella" were tried before
  // "vella code", then "vella code sort a list" would become the general instruction "code sort a
  // list". The stable sort keeps a configured phrase ahead of a built-in one of equal length.
  std::ranges::stable_sort(phrases, std::ranges::greater{}, &std::string::size);
  return phrases;
}

std::optional<ActionCommand> detect_action_command(std::string_view transcript,
                                                   const std::vector<std::string>& wake_words) {
  size_t start = skip_white_space(transcript, 0);
  // Repeats until a full pass finds no quotation mark, so nested marks go in whatever order they
  // come: a double then a single quote moves start on by two bytes.
  for (bool skipped = true; skipped;) {
    skipped = false;
    for (auto q : kOpeningQuotes) {
      if (transcript.substr(start).starts_with(q)) {
        start += q.size();
        skipped = true;
      }
    }
  }
  const std::string_view rest = transcript.substr(start);
  const std::vector<std::string> phrases = wake_phrase_list(wake_words);
  // Words are the outer loop, so a match at an earlier word wins over a longer phrase at a later
  // one. Only the start of the phrase must lie within the first three words; "vel la code" may run
  // beyond them.
  for (size_t word : word_starts(rest, 3)) {
    const std::string_view from = rest.substr(word);
    for (const auto& phrase : phrases) {
      if (!starts_with_ascii_ci(from, phrase)) continue;
      auto instruction = instruction_after(from, phrase.size());
      // A failed match does not end the search. For "Vella coded it", "vella code" runs into the
      // "d" and is passed over, then "vella" matches and gives "coded it".
      if (!instruction || instruction->empty()) continue;
      // The flag follows the phrase's ending, so a configured phrase that ends in "code" also
      // selects code mode.
      return ActionCommand{std::string(*instruction), phrase.ends_with("code")};
    }
  }
  return std::nullopt;
}

std::optional<ActionCommand> action_command_from_binding(std::string_view transcript) {
  std::string_view t = text::trim(transcript);
  if (t.empty()) return std::nullopt;
  // Code mode is never chosen here, since no wake phrase is looked for.
  return ActionCommand{std::string(t), false};
}

bool is_action_playbook_template(std::string_view session_kinds) {
  while (true) {
    // With no comma left, find gives npos and substr takes the whole remainder, so the last piece
    // is tested before the loop ends. For "meeting, dictation_action" the first pass tests
    // "meeting" and drops 8 bytes; the second matches after trimming.
    size_t comma = session_kinds.find(',');
    if (text::trim(session_kinds.substr(0, comma)) == kPlaybookKind) return true;
    if (comma == std::string_view::npos) return false;
    session_kinds.remove_prefix(comma + 1);
  }
}

std::vector<ActionPlaybookEntry> action_playbook(
    const std::vector<vault::ProcessingTemplate>& templates) {
  std::vector<ActionPlaybookEntry> out;
  for (const auto& t : templates)
    if (is_action_playbook_template(t.session_kinds))
      out.push_back({t.name, t.description, t.system_prompt});
  return out;
}

std::string build_action_system_prompt(const ActionCommand& command, DictationSurface surface,
                                       std::string_view datetime_line,
                                       const std::vector<ActionPlaybookEntry>& playbook,
                                       const std::optional<std::string>& voice_tone) {
  // Only the persona, the date line and the mode block are always present. Optional parts are left
  // out entirely instead of being added empty, so the join below leaves no stray blank lines.
  std::vector<std::string> pieces;
  pieces.emplace_back(kPersonaBlock);
  pieces.emplace_back(datetime_line);
  pieces.emplace_back(command.is_code ? kCodeModeBlock : kWritingModeBlock);
  if (auto cursor = cursor_context_line(surface)) pieces.push_back(std::move(*cursor));
  // Playbook entries describe writing actions in prose, so they are kept away from the code block,
  // which asks for code only.
  if (!command.is_code && !playbook.empty()) {
    std::string block(kPlaybookHeader);
    for (const auto& e : playbook)
      block += fmt::format("\n\n### {} \u2014 {}\n{}", e.name, e.description, e.system_prompt);
    pieces.push_back(std::move(block));
  }
  if (voice_tone && !text::trim(*voice_tone).empty()) pieces.push_back(*voice_tone);
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += "\n\n";
    out += pieces[i];
  }
  return out;
}

std::string action_user_message(std::string_view error_text) {
  // Only the first separator counts, and its three characters go with the prefix: in "a (b):
  // timeout" it is found at 4, so the message starts at 7 and reads "timeout".
  size_t sep = error_text.find("): ");
  if (sep == std::string_view::npos) return std::string(error_text);
  return std::string(error_text.substr(sep + 3));
}

ActionOutcome run_action_instruction(app::App& app, const settings::AppSettings& settings,
                                     const ActionCommand& command, const DictationRoute& route,
                                     Sleeper sleep) {
  // The vault root comes from this database. Without it the default outcome, kNotRun, goes back
  // before the overlay or the model is touched, and the caller can treat the words as ordinary
  // dictation.
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) {
    log::warn(kTarget,
              "[action-mode] parsed a command but MeetingDatabase state is absent \u2014 falling "
              "through to normal dictation");
    return {};
  }
  const llm::UserRootResolver root = database_root(*db);

  std::vector<ActionPlaybookEntry> playbook;
  // The template listing drops unreadable files itself; only a root that cannot be resolved
  // costs the whole playbook.
  if (auto r = root(); !r)
    log::warn(kTarget, "[action-mode] failed to resolve action playbook templates: {}",
              r.error().message());
  else
    playbook = action_playbook(llm::load_vault_templates(root));

  std::optional<std::string> voice_tone;
  if (route.theme_id) voice_tone = voice_tone_instruction(root, *route.theme_id);

  const std::string system_prompt = build_action_system_prompt(
      command, route.surface, current_datetime_prompt_line(), playbook, voice_tone);

  // Shown before the token and the model call, both of which may block, so the user sees the
  // change of state first.
  tray::show_recording_overlay(app, "action");
  log::info(kTarget,
            "[action-mode] running instruction via provider={} mode={} has_selection={} "
            "instruction={}",
            settings.post_process_provider_id, action_mode_label(command.is_code), false,
            text::debug_quoted(command.instruction));

  const std::optional<std::string> token = managed_provider_token(app, settings);
  llm::ProcessingRequest request;
  request.session_id = "dictation_action";
  request.kind = llm::ProcessingKind::freeform(system_prompt, false);
  request.text = command.instruction;
  auto result = llm::process_with_template(root, request, settings, std::nullopt, token);
  if (result) {
    // text::trim gives a view, so the clean-up stays in one expression, while the temporary reply
    // is still alive.
    std::string out = strip_zero_width(text::trim(llm::scrub_think_blocks(result->output).answer));
    log::info(kTarget, "[action-mode] success: {} chars produced", out.size());
    return {ActionOutcome::Kind::kSucceeded, std::move(out)};
  }
  const std::string error_text = llm::describe(result.error());
  log::error(kAdapterTarget, "Action instruction failed: {}", error_text);
  // With no language model chosen the provider's lookup fails by an empty name, which tells
  // the person nothing; say where the choice is made instead.
  std::string message = text::trim(settings.post_process_provider_id).empty()
                            ? std::string(kNoActionModel)
                            : action_user_message(error_text);
  log::warn(kTarget,
            "[action-mode] instruction FAILED \u2014 pasting raw transcript as fallback: {}",
            message);
  // The message is copied into this call because the return below moves it. The overlay work is
  // posted to the pool, so its delay does not hold up the caller's fallback paste.
  show_overlay_action_error(app, message, std::move(sleep));
  return {ActionOutcome::Kind::kFailed, std::move(message)};
}

}  // namespace vellumio::actions
