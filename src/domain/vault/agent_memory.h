// The assistant's memory of the user: short durable facts kept in one markdown file of the
// vault, "<vault>/.vellumio/agent-memory.md", changed by the assistant's `memory` tool and put
// into the assistant's system prompt as it stands.
//
// Entries are the lines that begin with "- " and hold more than white space after it; every
// other line (headings, blank lines, indented bullets, text) is kept in the file for the prompt
// but ignored by the tool, and dropped at the tool's first change: the tool always writes the
// entries alone, "- <text>\n" each. What the tool writes is at most kAgentMemoryMaxChars
// characters (Unicode scalar values, prefixes and line feeds included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::vault {

inline constexpr std::string_view kAgentMemoryFileName = "agent-memory.md";
inline constexpr size_t kAgentMemoryMaxChars = 2000;

// "<vault>/.vellumio/agent-memory.md" of the signed-in user's scope; the scope's error
// ("Failed to resolve app data dir: ...") when it cannot be resolved. Creates nothing.
Result<std::filesystem::path> agent_memory_path();

// The file's whole text as stored, for the system prompt. Empty when the scope cannot be
// resolved, there is no file, or it cannot be read as UTF-8 text. Never fails.
std::string read_agent_memory();

// The entry texts of a memory text, in file order. Lines end at "\n" (a "\r" before it belongs
// to the break); an entry line starts with exactly "- " and its rest, trimmed of Unicode white
// space, is not empty; that trimmed rest is the entry.
std::vector<std::string> parse_memory_entries(std::string_view text);

// What the tool writes: "- <entry>\n" per entry, nothing else; empty for no entries.
std::string render_agent_memory(const std::vector<std::string>& entries);

// The `memory` tool: `action` is "add", "replace", "remove" or "read" (compared exactly),
// `content` the text to store, `index` a 1-based entry number. The answer for the model, or
// the refusal for the model; a refused or failed call leaves the file byte for byte.
//
// A file that exists but cannot be read as UTF-8 text answers "read" as empty memory, and
// fails every change with "Memory file cannot be read, left unchanged: <cause>": the change
// would otherwise write a fresh list over a file the user may have edited by hand. A folder
// standing where the file belongs holds nothing the tool could lose; the write then fails.
//
// Changes are serialised within the process from the read to the write, so that two runs at
// once (a conversation and a routine) never undo each other's change. Another process editing
// the file at the same moment is not guarded against.
std::expected<std::string, std::string> run_memory_tool(std::string_view action,
                                                        std::optional<std::string_view> content,
                                                        std::optional<uint64_t> index);

}  // namespace vellumio::vault
