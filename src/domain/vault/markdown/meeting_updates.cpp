#include "vault/markdown/meeting_updates.h"

#include <system_error>

#include "db/session_folders.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"
#include "util/worker_pool.h"
#include "vault/markdown/meeting_file.h"
#include "vault/paths.h"

namespace vellumio::vault::markdown {
namespace fs = std::filesystem;

namespace {

bool starts_fence(std::string_view line) { return text::trim_start(line).starts_with("```"); }

// Number of leading '#' of `line` when they open a heading (1 to 6 followed by a space).
size_t heading_level(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  if (n < 1 || n > 6 || n >= line.size() || line[n] != ' ') return 0;
  return n;
}

}  // namespace

std::string splice_section(std::string_view body, std::string_view section,
                           std::string_view content) {
  const std::string heading = "## " + std::string(section);
  std::string_view trimmed_content = text::trim(content);
  std::vector<std::string_view> lines = text::split_lines(body);

  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (text::trim(lines[i]) == heading) {
      at = i;
      break;
    }
  }
  std::string out;
  if (at == lines.size()) {
    out = std::string(body);
    if (!body.empty()) out += "\n\n";
    out += heading + "\n\n";
    if (!trimmed_content.empty()) {
      out += trimmed_content;
      out += '\n';
    }
    return std::string(text::trim_end(out));
  }
  size_t end = at + 1;
  while (end < lines.size() && !lines[end].starts_with("## ")) ++end;
  for (size_t i = 0; i < at; ++i) {
    out += lines[i];
    out += '\n';
  }
  out += heading + "\n\n";
  if (!trimmed_content.empty()) {
    out += trimmed_content;
    out += "\n\n";
  }
  for (size_t i = end; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }
  return std::string(text::trim_end(out));
}

Status splice_meeting_section(const db::MeetingDatabase& db, std::string_view session_id,
                              std::string_view section, std::string_view content) {
  FileLock::Guard guard = FileLock::acquire(fs::path(std::string(session_id)));
  fs::path path = VL_TRY(db::meeting_file_path(db, session_id));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(os_error(ec).context("creating {}", path.parent_path().string()));
  if (!fs::exists(path, ec)) {
    return fail("meeting.md does not exist for session '{}'; call write_meeting_file first",
                session_id);
  }
  std::string text = VL_TRY_CTX(read_utf8_file(path), "reading {}", path.string());
  MeetingFileParts parts = strip_frontmatter(text);
  std::string body = splice_section(parts.body, section, content);
  return write_file_atomic_md(path,
                              vault::join_meeting_file(parts.frontmatter, body, parts.transcript));
}

std::string normalize_summary_markdown(std::string_view input) {
  std::string_view t = text::trim(input);
  if (t.starts_with("```")) {
    size_t nl = t.find('\n');
    t = nl == std::string_view::npos ? std::string_view() : t.substr(nl + 1);
    t = text::trim_end(t);
    if (t.ends_with("```")) {
      t.remove_suffix(3);
      t = text::trim_end(t);
    }
  }
  std::string out;
  bool in_fence = false;
  bool first_line = true;
  bool first_out = true;
  auto emit = [&](std::string_view line) {
    if (!first_out) out += '\n';
    first_out = false;
    out += line;
  };
  for (std::string_view line : text::split_lines(t)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (starts_fence(line)) {
      emit(line);
      in_fence = !in_fence;
      first_line = false;
      continue;
    }
    if (in_fence || text::trim(line).empty()) {
      emit(line);
      continue;
    }
    std::string_view lead = text::trim_start(line);
    std::string_view indent = line.substr(0, line.size() - lead.size());
    size_t level = heading_level(lead);
    bool was_first = first_line;
    first_line = false;
    if (level == 0) {
      emit(line);
      continue;
    }
    std::string_view rest = lead.substr(level);  // begins with the space
    if (was_first) {
      std::string_view name = text::trim(rest);
      while (name.ends_with(':')) name.remove_suffix(1);
      if (text::ascii_lower(name) == "summary") continue;
    }
    if (level <= 2) {
      emit(std::string(indent) + "###" + std::string(rest));
    } else {
      emit(line);
    }
  }
  return std::string(text::trim(out));
}

Result<std::string> write_meeting_markdown_unlocked(const db::MeetingDatabase& db,
                                                    const db::MeetingSession& session,
                                                    const std::vector<TranscriptSegment>& segments,
                                                    const fs::path& meetings_dir) {
  if (session.kind != db::SessionKind::kMeeting && session.kind != db::SessionKind::kVoiceMemo) {
    return fail("Markdown export not supported for {} sessions", db::display_name(session.kind));
  }
  std::optional<fs::path> existing_path;
  if (session.file_path) {
    fs::path p(*session.file_path);
    existing_path = p.is_absolute() ? p : meetings_dir / p;
  }
  std::vector<SpeakerAttribution> existing =
      existing_path ? read_existing_frontmatter(*existing_path) : std::vector<SpeakerAttribution>();
  MeetingDocument doc = build_meeting_frontmatter(session, segments, {}, existing);

  std::error_code ec;
  if (existing_path && fs::exists(*existing_path, ec)) {
    std::string text =
        VL_TRY(render_meeting_file(doc.frontmatter, doc.transcript, doc.summary, doc.notes));
    VL_TRY(write_file_atomic_md(*existing_path, text));
    log::info("Rewrote meeting markdown for session '{}': {}", session.id, existing_path->string());
    return *session.file_path;
  }
  fs::path created = VL_TRY(
      create_meeting_file(doc.frontmatter, doc.transcript, doc.summary, doc.notes, meetings_dir));
  // Relative to the meetings folder, where every reader of `file_path` joins it.
  fs::path relative = created.lexically_relative(meetings_dir);
  std::string stored = relative.empty() || *relative.begin() == ".."
                           ? text::repair_utf8(created.string())
                           : text::repair_utf8(relative.string());
  VL_TRY(set_file_path(db, session.id, stored));
  log::info("Wrote new meeting markdown for session '{}': {}", session.id, created.string());
  return stored;
}

Result<std::string> write_meeting_markdown(const db::MeetingDatabase& db,
                                           const db::MeetingSession& session,
                                           const std::vector<TranscriptSegment>& segments,
                                           const fs::path& meetings_dir) {
  FileLock::Guard guard = FileLock::acquire(fs::path(session.id));
  return write_meeting_markdown_unlocked(db, session, segments, meetings_dir);
}

std::future<Status> write_meeting_file_task(WorkerPool& pool, db::MeetingDatabase db,
                                            std::string session_id) {
  return pool.submit([db = std::move(db), id = std::move(session_id)]() -> Status {
    return write_meeting_file(db, id, {});
  });
}

}  // namespace vellumio::vault::markdown
