// Keeps an agent conversation bounded: cuts one tool result to a character cap (its beginning
// and end kept around a marker telling the model what was cut), fits a turn's results into a
// budget by cutting the largest first, estimates the size of a conversation, and shrinks old
// tool results once that estimate passes the threshold.
//
// Sizes are characters (Unicode scalar values: every byte that is not a UTF-8 continuation
// byte starts one), never bytes; every cut falls on a character boundary. Plain functions on
// data the running loop owns: no state, no logging, no locks.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/tool_calls.h"

namespace vellumio::llm {

inline constexpr uint64_t kPerResultCapChars = 40'000;
inline constexpr uint64_t kRunBudgetChars = 240'000;
inline constexpr uint64_t kTurnBudgetChars = 120'000;
inline constexpr uint64_t kContextThresholdChars = 320'000;
// The lowest cap or budget ever used for a cut; results of at most this size are never cut
// by the turn pass, and pruning cuts old results to it.
inline constexpr uint64_t kToolCutFloorChars = 2'000;
// The latest messages of a conversation, never pruned.
inline constexpr size_t kUnprunedLatestMessages = 8;

// Characters of `s`.
uint64_t char_size(std::string_view s);

// The run budget left: budget − charged, 0 once the charge exceeds it.
uint64_t remaining_run_budget(uint64_t run_budget, uint64_t charged);
// The cap of one cut: min(limit, max(remaining run budget, floor)). Serves both the
// per-result cap and the turn budget.
uint64_t effective_tool_cap(uint64_t limit, uint64_t remaining);

// The cut text when `text` has more than `cap` characters: the first cap·6/10 characters, two
// line feeds, "[Truncated: tool result was N chars, showing the first H and last T. …]", two
// line feeds, the last cap/5 characters. Nothing when it fits.
std::optional<std::string> truncate_tool_result(std::string_view text, uint64_t cap);

// Shortens the texts of one turn, largest first (equal sizes in list order), until their total
// is within `budget`; a text of at most the floor is never cut and no cut goes below it.
void apply_turn_budget(std::vector<std::string>& texts, uint64_t budget);

// Characters of every message's text "content" plus the argument texts of its tool calls.
uint64_t estimate_context_chars(const std::vector<nlohmann::json>& messages);

// Cuts the content of every "tool" message above the floor to the floor, except the first
// message and the last eight. Returns the characters removed.
uint64_t prune_tool_results(std::vector<nlohmann::json>& messages);

// The "tool_calls" array of an assistant message, one object per call in order:
// {"id","type","function":{"name","arguments"}}, values copied unchanged. Building it cannot
// fail.
nlohmann::json tool_calls_to_json(const std::vector<ToolCall>& calls);

}  // namespace vellumio::llm
