#include "migrations/sessions_from_vault.h"

#include <cctype>
#include <cmath>
#include <string_view>

#include "db/meeting_database.h"
#include "util/log.h"
#include "util/time.h"
#include "vault/markdown/meeting_file.h"
#include "vault/walk.h"

namespace vellumio::migrations {
namespace fs = std::filesystem;
namespace {

// The digits of `text` as a number (a very long run gives a very large one, never an error:
// the file may come from anywhere).
double digits_value(std::string_view text) {
  double n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

// "01:02:03", "02:03" or "1h 2m 3s", "45m", "12s" (the meeting file's duration) in seconds;
// nothing for other text.
std::optional<double> duration_seconds(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    double total = 0;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(':', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view part = text.substr(start, end - start);
      if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
      }
      total = total * 60 + digits_value(part);
      start = end + 1;
    }
    return total;
  }
  double total = 0;
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (start == i || i >= text.size()) return std::nullopt;
    const double n = digits_value(text.substr(start, i - start));
    switch (text[i++]) {
      case 'h':
        total += n * 3600;
        break;
      case 'm':
        total += n * 60;
        break;
      case 's':
        total += n;
        break;
      default:
        return std::nullopt;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

// The statuses a row may be left in: a meeting file still saying "recording" or "processing"
// belongs to a run that ended, and is shown as failed so that it can be processed again.
std::string row_status(const std::optional<std::string>& status) {
  if (!status || status->empty()) return "completed";
  if (*status == "completed" || *status == "failed") return *status;
  return "failed";
}

}  // namespace

bool vault_has_meetings(const fs::path& user_root) {
  for (const vault::VaultDocument& doc : vault::walk_vault_documents(user_root / "vault")) {
    if (doc.kind == vault::DocKind::Meeting) return true;
  }
  return false;
}

Result<bool> rebuild_session_from_meeting_file(const fs::path& user_root,
                                               const db::MeetingDatabase& db,
                                               const fs::path& meeting_file) {
  const fs::path folders = user_root / "vault" / "folders";
  auto file = vault::markdown::read_meeting_file(meeting_file);
  if (!file) return fail(std::move(file.error()));
  if (file->frontmatter.session_id.empty())
    return fail("{} names no session", meeting_file.string());
  const vault::markdown::Frontmatter& fm = file->frontmatter;
  if (auto existing = db.get_session(fm.session_id); existing && *existing) return false;

  db::MeetingSession s;
  s.id = fm.session_id;
  s.title = fm.title;
  s.started_at = fm.date;
  s.status = row_status(fm.status);
  s.duration_seconds = duration_seconds(fm.duration);
  // A length no meeting has (a damaged or hostile file) is left out rather than overflowing.
  if (s.duration_seconds && !(*s.duration_seconds < 1e9)) s.duration_seconds.reset();
  if (auto start = time::parse_rfc3339(fm.date); start && s.duration_seconds) {
    s.ended_at = time::format_rfc3339_utc(
        *start + std::chrono::seconds(static_cast<int64_t>(std::llround(*s.duration_seconds))));
  }
  const fs::path rel = meeting_file.parent_path().lexically_relative(folders);
  if (!rel.empty() && *rel.begin() != "..") s.folder_id = rel.generic_string();
  s.content_type = std::string(vault::markdown::to_string(fm.type));
  s.created_at = fm.date;
  s.updated_at = fm.date;
  VL_TRY(db.insert_session(s));
  return true;
}

RebuiltSessions rebuild_sessions_from_vault(const fs::path& user_root,
                                            const db::MeetingDatabase& db) {
  RebuiltSessions out;
  for (const vault::VaultDocument& doc : vault::walk_vault_documents(user_root / "vault")) {
    if (doc.kind != vault::DocKind::Meeting) continue;
    auto rebuilt = rebuild_session_from_meeting_file(user_root, db, doc.path);
    if (!rebuilt) {
      // A file that names no session (a hand-made page) is not a meeting row to miss.
      if (!rebuilt.error().message().ends_with(" names no session"))
        log::warn("[migrations] meeting {} not listed again: {}", doc.path.string(),
                  rebuilt.error().message());
      ++out.skipped;
    } else if (*rebuilt) {
      ++out.rebuilt;
    }
  }
  return out;
}

}  // namespace vellumio::migrations
