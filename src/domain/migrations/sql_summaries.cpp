#include "migrations/sql_summaries.h"

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/session_folders.h"
#include "util/atomic.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

namespace {

constexpr auto kTarget = VELLUMIO_MIGRATION_TARGET("sql_summaries");

struct FrontmatterSplit {
  std::string_view block;  // from the opening "---" up to and including the closing delimiter
  std::string_view body;   // everything after it
};

// The YAML is not parsed: only the delimiters count. A first line ended by "\r\n" does not
// qualify, as the meeting files this program writes never have one.
Result<FrontmatterSplit> split_frontmatter_block(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (!text.starts_with("---\n")) return fail("Meeting file missing YAML frontmatter");
  const std::string_view after = text.substr(4);
  size_t end = std::string_view::npos;
  if (size_t at = after.find("\n---\n"); at != std::string_view::npos) {
    end = 4 + at + 5;
  } else if (size_t bare = after.find("\n---"); bare != std::string_view::npos) {
    end = 4 + bare + 4;
  } else {
    return fail("Meeting file missing YAML frontmatter");
  }
  return FrontmatterSplit{text.substr(0, end), text.substr(end)};
}

std::string join_frontmatter_block(std::string_view block, std::string_view body) {
  std::string out(block);
  if (!out.ends_with('\n')) out += '\n';
  while (body.starts_with('\n')) body.remove_prefix(1);
  out += body;
  if (!out.ends_with('\n')) out += '\n';
  return out;
}

// The body's lines, split at "\n" with one trailing "\r" removed.
std::vector<std::string_view> body_lines(std::string_view body) {
  std::vector<std::string_view> lines = text::split_lines(body);
  for (std::string_view& line : lines)
    if (line.ends_with('\r')) line.remove_suffix(1);
  return lines;
}

bool is_heading(std::string_view line) { return line.starts_with("## "); }

bool is_heading_named(std::string_view line, std::string_view name) {
  return is_heading(line) && text::ascii_lower(text::trim(line.substr(3))) == name;
}

size_t first_heading_named(const std::vector<std::string_view>& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (is_heading_named(lines[i], name)) return i;
  return lines.size();
}

// The index of the first heading after `from`, or the end.
size_t section_end(const std::vector<std::string_view>& lines, size_t from) {
  for (size_t i = from + 1; i < lines.size(); ++i)
    if (is_heading(lines[i])) return i;
  return lines.size();
}

bool is_blank(std::string_view line) { return text::trim(line).empty(); }

// `lines` joined with "\n" after their leading blank lines.
std::string join_dropping_leading_blanks(const std::vector<std::string_view>& lines) {
  size_t first = 0;
  while (first < lines.size() && is_blank(lines[first])) ++first;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

void end_with_one_line_feed(std::string& text) {
  while (text.ends_with('\n')) text.pop_back();
  text += '\n';
}

// Whether the body's first Summary section holds text.
bool has_summary(const std::vector<std::string_view>& lines) {
  const size_t heading = first_heading_named(lines, "summary");
  if (heading == lines.size()) return false;
  const size_t end = section_end(lines, heading);
  for (size_t i = heading + 1; i < end; ++i)
    if (!is_blank(lines[i])) return true;
  return false;
}

// The body with `summary` as its first section; a blank Summary section of the body goes.
std::string body_with_summary(const std::vector<std::string_view>& lines,
                              std::string_view summary) {
  std::string out = "## Summary\n\n";
  const std::string_view trimmed = text::trim(summary);
  if (!trimmed.empty()) {
    out += trimmed;
    out += "\n\n";
  }
  const size_t heading = first_heading_named(lines, "summary");
  const size_t end = heading == lines.size() ? heading : section_end(lines, heading);
  std::vector<std::string_view> rest;
  for (size_t i = 0; i < lines.size(); ++i)
    if (i < heading || i >= end) rest.push_back(lines[i]);
  out += join_dropping_leading_blanks(rest);
  end_with_one_line_feed(out);
  return out;
}

struct StoredSummary {
  std::string id;
  std::string folder_id;
  std::string summary;
};

Result<bool> has_column(db::Connection& conn, std::string_view column) {
  auto st = VL_TRY(
      conn.prepare("SELECT EXISTS(SELECT 1 FROM pragma_table_info('sessions') WHERE name=?1)"));
  VL_TRY(st.bind(1, column));
  if (!VL_TRY(st.step())) return false;
  return st.column_int64(0) != 0;
}

Result<std::vector<StoredSummary>> read_stored_summaries(db::Connection& conn) {
  auto st =
      VL_TRY(conn.prepare("SELECT id, folder_id, summary FROM sessions"
                          " WHERE summary IS NOT NULL AND length(summary) > 0"
                          " AND folder_id IS NOT NULL AND length(folder_id) > 0"
                          " AND deleted_at IS NULL"));
  std::vector<StoredSummary> rows;
  while (VL_TRY(st.step()))
    rows.push_back({st.column_text(0), st.column_text(1), st.column_text(2)});
  return rows;
}

enum class Placed { kSpliced, kHadOne, kNotPlaced };

// One stored summary into its meeting file. Failures are logged with the session id.
Placed place_summary(const fs::path& user_root, const StoredSummary& row) {
  auto failed = [&](const Error& e) {
    log::warn(kTarget, "[sql-summary-migrate] failed for session {}: {}", row.id, e.message());
    return Placed::kNotPlaced;
  };
  // The folder id comes from a database that may have been synced or edited: one leading out
  // of the folder tree is refused rather than followed.
  auto folder = db::folder_dir_for_id(user_root, row.folder_id);
  if (!folder) return failed(folder.error());
  const std::optional<fs::path> file = db::find_meeting_file(*folder);
  if (!file) return Placed::kNotPlaced;
  auto text = read_utf8_file(*file);
  if (!text) return failed(text.error());
  auto split = split_frontmatter_block(*text);
  if (!split) return failed(split.error());
  const std::vector<std::string_view> lines = body_lines(split->body);
  if (has_summary(lines)) return Placed::kHadOne;
  const std::string rewritten =
      join_frontmatter_block(split->block, body_with_summary(lines, row.summary));
  if (auto written = atomic_write(*file, rewritten); !written) return failed(written.error());
  log::info(kTarget, "[sql-summary-migrate] spliced summary into {} ({} chars)", row.folder_id,
            row.summary.size());
  return Placed::kSpliced;
}

Status drop_legacy_columns(const db::MeetingDatabase& db) {
  auto conn = VL_TRY(db.get_connection());
  for (std::string_view column : {"summary", "summary_model"}) {
    if (!VL_TRY(has_column(conn, column))) continue;
    if (auto dropped =
            conn.execute_batch("ALTER TABLE sessions DROP COLUMN " + std::string(column));
        !dropped)
      return fail("ALTER TABLE DROP COLUMN {} failed: {}", column, dropped.error().message());
    log::info(kTarget, "[sql-summary-migrate] dropped sessions.{}", column);
  }
  return {};
}

// Whether the start of `file` already shows a Summary heading above any Transcript heading, so
// that nothing below can change the outcome. This pass runs at every start over every meeting;
// a meeting in order is then settled from its first block instead of the whole file (the
// transcript makes most of it). Anything less certain gets the whole-file reading.
// What `head`, the start of a meeting file (`whole`: all of it), says: the Summary heading
// comes before the Transcript heading (true), the Transcript heading first or no frontmatter
// (false), or nothing yet because the head ends before either.
std::optional<bool> summary_leads_in(std::string_view text, bool whole) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // Only the closing delimiter split_frontmatter_block would find first in the whole file.
  if (!text.starts_with("---\n")) {
    if (whole || text.size() >= 4) return false;
    return std::nullopt;
  }
  const size_t close = text.find("\n---\n", 4);
  if (close == std::string_view::npos) return whole ? std::optional(false) : std::nullopt;
  std::string_view body = text.substr(close + 5);
  // A line the head cuts off is not read: it may be a heading's beginning.
  if (!whole) {
    const size_t last = body.rfind('\n');
    body = last == std::string_view::npos ? std::string_view{} : body.substr(0, last + 1);
  }
  for (std::string_view line : body_lines(body)) {
    if (is_heading_named(line, "summary")) return true;
    if (is_heading_named(line, "transcript")) return false;
  }
  return whole ? std::optional(false) : std::nullopt;
}

// Judged on the file's first 64 KiB. Runs over every meeting at every start, so a short first
// read decides for nearly all of them and only an undecided one reads on to the limit.
bool summary_leads(const fs::path& file) {
  constexpr std::streamsize kFirst = 8 * 1024;
  constexpr std::streamsize kHead = 64 * 1024;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string head(static_cast<size_t>(kFirst), '\0');
  in.read(head.data(), kFirst);
  head.resize(static_cast<size_t>(in.gcount()));
  if (auto decided = summary_leads_in(head, head.size() < static_cast<size_t>(kFirst)))
    return *decided;
  const size_t have = head.size();
  head.resize(static_cast<size_t>(kHead));
  in.read(head.data() + have, kHead - static_cast<std::streamsize>(have));
  head.resize(have + static_cast<size_t>(in.gcount()));
  return summary_leads_in(head, head.size() < static_cast<size_t>(kHead)).value_or(false);
}

// A Summary section found below the Transcript section moves back to the top of the body.
size_t reposition_summaries(const fs::path& folders) {
  size_t count = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folders, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (const fs::recursive_directory_iterator done; it != done; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    const fs::directory_entry& entry = *it;
    if (entry.path().filename().string().starts_with('.')) {
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    const std::optional<fs::path> file = db::find_meeting_file(entry.path());
    if (!file || summary_leads(*file)) continue;
    auto text = read_utf8_file(*file);
    if (!text) continue;
    auto split = split_frontmatter_block(*text);
    if (!split) continue;
    const std::vector<std::string_view> lines = body_lines(split->body);
    const size_t summary = first_heading_named(lines, "summary");
    const size_t transcript = first_heading_named(lines, "transcript");
    if (summary == lines.size() || transcript == lines.size() || transcript > summary) continue;
    const size_t end = section_end(lines, summary);
    std::string body;
    for (size_t i = summary; i < end; ++i) {
      if (i > summary) body += '\n';
      body += lines[i];
    }
    while (body.ends_with('\n')) body.pop_back();
    body += "\n\n";
    std::vector<std::string_view> others;
    for (size_t i = 0; i < lines.size(); ++i)
      if (i < summary || i >= end) others.push_back(lines[i]);
    body += join_dropping_leading_blanks(others);
    end_with_one_line_feed(body);
    if (!atomic_write(*file, join_frontmatter_block(split->block, body))) continue;
    log::info(kTarget, "[sql-summary-migrate] repositioned Summary in {}", entry.path().string());
    ++count;
  }
  return count;
}

}  // namespace

Result<size_t> relocate_sql_summaries(const db::MeetingDatabase& db, const ScopeResolver& scope) {
  auto user_root = scope();
  if (!user_root) return fail("Failed to resolve app data dir: {}", user_root.error().message());
  const fs::path folders = *user_root / "vault" / "folders";
  std::error_code ec;
  const bool have_folders = fs::is_directory(folders, ec);

  // A. The stored summaries into their meeting files. They are read even without a folder
  // tree, so that a summary with nowhere to go is counted as not placed and kept.
  size_t spliced = 0;
  size_t not_placed = 0;
  {
    auto conn = VL_TRY(db.get_connection());
    auto column = has_column(conn, "summary");
    if (column && *column) {
      const std::vector<StoredSummary> rows = VL_TRY(read_stored_summaries(conn));
      for (const StoredSummary& row : rows) {
        const Placed placed = have_folders ? place_summary(*user_root, row) : Placed::kNotPlaced;
        spliced += placed == Placed::kSpliced;
        not_placed += placed == Placed::kNotPlaced;
      }
    }
  }
  if (spliced > 0)
    log::info(kTarget, "[sql-summary-migrate] migrated {} stranded SQL summaries to disk", spliced);

  // B. The legacy columns go only once nothing in them is still without a place.
  if (not_placed > 0) {
    log::warn(kTarget, "[sql-summary-migrate] kept legacy summary columns: {} summaries not placed",
              not_placed);
  } else if (auto dropped = drop_legacy_columns(db); !dropped) {
    log::warn(kTarget, "[sql-summary-migrate] could not drop legacy columns: {}",
              dropped.error().message());
  }

  // C. Summary sections below the transcript back on top.
  if (have_folders) {
    if (size_t moved = reposition_summaries(folders); moved > 0)
      log::info(kTarget, "[sql-summary-migrate] repositioned {} misplaced Summary sections", moved);
  }
  return spliced;
}

}  // namespace vellumio::migrations
