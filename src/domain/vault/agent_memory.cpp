#include "vault/agent_memory.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "portable/portable.h"
#include "util/atomic.h"
#include "util/file.h"
#include "util/text.h"
#include "vault/migrate.h"

namespace vellumio::vault {

namespace {

namespace fs = std::filesystem;

// One read-change-write of the memory at a time in this process.
std::mutex& memory_mutex() {
  static std::mutex m;
  return m;
}

// The file's text; nothing when no file stands at the path (a folder there holds no memory
// either, and no write can replace it); the read's error when a file is there but cannot be
// read as UTF-8 text.
Result<std::optional<std::string>> load_memory_text(const fs::path& file) {
  std::error_code ec;
  fs::file_status status = fs::status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error(ec));
  if (!fs::exists(status) || fs::is_directory(status)) return std::optional<std::string>();
  return std::optional<std::string>(VL_TRY(read_utf8_file(file)));
}

std::string entry_listing(const std::vector<std::string>& entries) {
  if (entries.empty()) return "Memory is empty.";
  std::string out = "Current memory:";
  for (size_t i = 0; i < entries.size(); ++i) out += fmt::format("\n{}. {}", i + 1, entries[i]);
  return out;
}

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// An entry is one line of the file: a line break inside the content, with the spaces and tabs
// around it, becomes one space. Kept as it came, every line after the first would be no entry:
// missing from the listing and from the file after the next change.
std::string one_line(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    if (!is_line_break(t[i])) {
      out += t[i++];
      continue;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    while (i < t.size() && (is_line_break(t[i]) || t[i] == ' ' || t[i] == '\t')) ++i;
    out += ' ';
  }
  return out;
}

std::optional<std::string> trimmed_content(std::optional<std::string_view> content) {
  if (!content) return std::nullopt;
  std::string_view t = text::trim(*content);
  if (t.empty()) return std::nullopt;
  return one_line(t);
}

bool within_limit(const std::vector<std::string>& entries) {
  return text::char_count(render_agent_memory(entries)) <= kAgentMemoryMaxChars;
}

std::unexpected<std::string> out_of_range(uint64_t index, size_t count) {
  return std::unexpected(fmt::format("index {} out of range (1..={})", index, count));
}

}  // namespace

Result<fs::path> agent_memory_path() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  return *scope / "vault" / kVaultHiddenDirName / kAgentMemoryFileName;
}

std::string read_agent_memory() {
  auto path = agent_memory_path();
  if (!path) return {};
  auto text = load_memory_text(*path);
  if (!text || !*text) return {};
  return std::move(**text);
}

std::vector<std::string> parse_memory_entries(std::string_view text) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("- ")) {
      std::string_view rest = text::trim(line.substr(2));
      if (!rest.empty()) entries.emplace_back(rest);
    }
    if (last) break;
    start = end + 1;
  }
  return entries;
}

std::string render_agent_memory(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) {
    out += "- ";
    out += e;
    out += '\n';
  }
  return out;
}

std::expected<std::string, std::string> run_memory_tool(std::string_view action,
                                                        std::optional<std::string_view> content,
                                                        std::optional<uint64_t> index) {
  std::lock_guard lock(memory_mutex());

  // The file as it stands. A path that cannot be resolved reads as no memory; a change then
  // fails at the write with the resolution's message, after its own checks.
  auto path = agent_memory_path();
  std::optional<std::string> unreadable;  // why a file that is there cannot be read
  std::vector<std::string> entries;
  if (path) {
    auto text = load_memory_text(*path);
    if (!text)
      unreadable = text.error().message();
    else if (*text)
      entries = parse_memory_entries(**text);
  }

  if (action == "read") return entry_listing(entries);
  // A file that cannot be read may hold what the user wrote by hand: no change is built on
  // it (its entries, and so every index, are unknown), and it stays as it is.
  if (unreadable && (action == "add" || action == "remove" || action == "replace"))
    return std::unexpected(
        fmt::format("Memory file cannot be read, left unchanged: {}", *unreadable));

  std::string answer;
  if (action == "add") {
    auto t = trimmed_content(content);
    if (!t) return std::unexpected("add requires non-empty content");
    entries.push_back(*t);
    if (!within_limit(entries))
      return std::unexpected(fmt::format(
          "Memory would exceed {} chars. Consolidate first: memory(action=\"read\"), then "
          "replace/remove stale entries.",
          kAgentMemoryMaxChars));
    answer = fmt::format("Remembered: {}", *t);
  } else if (action == "remove") {
    if (!index) return std::unexpected("remove requires a 1-based index");
    if (*index < 1 || *index > entries.size()) return out_of_range(*index, entries.size());
    answer = fmt::format("Removed: {}", entries[*index - 1]);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*index - 1));
  } else if (action == "replace") {
    if (!index) return std::unexpected("replace requires a 1-based index");
    auto t = trimmed_content(content);
    if (!t) return std::unexpected("replace requires non-empty content");
    if (*index < 1 || *index > entries.size()) return out_of_range(*index, entries.size());
    entries[*index - 1] = *t;
    if (!within_limit(entries))
      return std::unexpected(fmt::format("Memory would exceed {} chars. Remove an entry first.",
                                         kAgentMemoryMaxChars));
    answer = fmt::format("Updated entry {}.", *index);
  } else {
    return std::unexpected(
        fmt::format("Unknown action '{}'. Use add, replace, remove, or read.", action));
  }

  if (!path) return std::unexpected(path.error().message());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);  // a failure shows in the write below
  if (auto written = atomic_write(*path, render_agent_memory(entries)); !written)
    return std::unexpected(written.error().message());
  return answer;
}

}  // namespace vellumio::vault
