#include <algorithm>
#include <iterator>

#include "commands/session/session_commands.h"
#include "db/session_folders.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/action_items.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/meeting_updates.h"
#include "vault/paths.h"

namespace vellumio::commands::session {
namespace fs = std::filesystem;
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::session"};
constexpr std::string_view kActionItemsHeading = "## Action Items";

bool is_fence_line(std::string_view line) {
  std::string_view t = text::trim_start(line);
  return t.starts_with("```") || t.starts_with("~~~");
}

// "## " at the first column and "action items" after it, trimmed, in any ASCII case.
bool is_action_items_heading(std::string_view line) {
  return line.starts_with("## ") && text::ascii_lower(text::trim(line.substr(3))) == "action items";
}

// How a line of the body stands with respect to fences and Action Items sections.
enum class LineRole { Fenced, ActionItemsHeading, OtherHeading, Text };

// Walks the body's lines, telling `visit` each line's role and whether it lies in an Action
// Items section (a fenced block inside a section belongs to it).
template <class Visit>
void walk_sections(std::string_view body, Visit&& visit) {
  bool in_fence = false;
  bool in_section = false;
  for (const vault::LineOffset& entry : vault::line_offsets(body)) {
    std::string_view line = entry.line;
    if (is_fence_line(line)) {
      in_fence = !in_fence;
      visit(line, LineRole::Fenced, in_section);
    } else if (in_fence) {
      visit(line, LineRole::Fenced, in_section);
    } else if (is_action_items_heading(line)) {
      in_section = true;
      visit(line, LineRole::ActionItemsHeading, in_section);
    } else if (line.starts_with("## ")) {
      in_section = false;
      visit(line, LineRole::OtherHeading, in_section);
    } else {
      visit(line, LineRole::Text, in_section);
    }
  }
}

// The plain text of an item's markdown: the page's editor writes the item's own punctuation
// escaped ("\[", "\_") and its angle brackets as "&lt;" and "&gt;", which a markdown reader
// shows as the characters themselves. The sidecar holds the item's text, not its markdown.
std::string plain_item_text(std::string_view markdown) {
  static constexpr std::string_view kPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}};
  std::string out;
  out.reserve(markdown.size());
  for (size_t i = 0; i < markdown.size(); ++i) {
    const char c = markdown[i];
    if (c == '\\' && i + 1 < markdown.size() &&
        kPunctuation.find(markdown[i + 1]) != std::string_view::npos) {
      out += markdown[++i];
      continue;
    }
    if (c == '&') {
      auto entity = std::ranges::find_if(
          kEntities, [&](const auto& e) { return markdown.substr(i).starts_with(e.first); });
      if (entity != std::end(kEntities)) {
        out += entity->second;
        i += entity->first.size() - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// A checkbox line: "- [", one single-byte mark, "] ", after leading white space.
std::optional<ParsedActionItem> parse_checkbox(std::string_view line) {
  std::string_view t = text::trim_start(line);
  if (t.size() < 6 || !t.starts_with("- [") || t.substr(4, 2) != "] ") return std::nullopt;
  const auto mark = static_cast<unsigned char>(t[3]);
  if (mark >= 0x80) return std::nullopt;
  ParsedActionItem item;
  item.checked = mark == 'x' || mark == 'X';
  std::string_view rest = t.substr(6);
  size_t at = rest.rfind(" (@");
  size_t close = at == std::string_view::npos ? at : rest.find(')', at + 3);
  if (close != std::string_view::npos) {
    item.assignee = plain_item_text(rest.substr(at + 3, close - at - 3));
    item.text = plain_item_text(rest.substr(0, at));
  } else {
    item.text = plain_item_text(rest);
  }
  return item;
}

std::string now_text(const Clock& clock) {
  return time::format_rfc3339_utc_offset(clock.wall_now());
}

// The body padded to end with an empty line.
std::string padded(std::string body) {
  if (body.empty()) return "\n\n";
  if (body.ends_with("\n\n")) return body;
  body += body.ends_with('\n') ? "\n" : "\n\n";
  return body;
}

// The nearest cause of a failed write (the system's reason), else its message.
std::string reason(const Error& e) { return e.causes().empty() ? e.message() : e.causes().front(); }

// The new sidecar item for `parsed`, the n-th (from 1), saved at `now`; what the earlier
// sidecar knew of an item with the same text carries over.
vault::ActionItem sidecar_item(size_t n, const ParsedActionItem& parsed,
                               const vault::ActionItemsFile* earlier, const std::string& now) {
  vault::ActionItem item;
  item.id = fmt::format("a{}", n);
  item.text = parsed.text;
  item.assignee = parsed.assignee;
  item.created_at = now;
  const vault::ActionItem* before = nullptr;
  if (earlier) {
    const std::string_view key = text::trim(parsed.text);
    auto it = std::ranges::find_if(
        earlier->items, [&](const vault::ActionItem& old) { return text::trim(old.text) == key; });
    if (it != earlier->items.end()) before = &*it;
  }
  // A save of the page must not drop what the user never saw in the checklist.
  if (before) {
    item.due = before->due;
    item.source_segment_index = before->source_segment_index;
    item.extra = before->extra;
  }
  if (parsed.checked) {
    item.status = vault::ActionStatus::Done;
    if (before && before->status == vault::ActionStatus::Done) {
      item.completed_at = before->completed_at.value_or(now);
      item.completed_by = before->completed_by;
      item.completion_note = before->completion_note;
    } else {
      item.completed_at = now;
      item.completed_by = "user";
    }
  } else {
    const bool cancelled = before && before->status == vault::ActionStatus::Cancelled;
    item.status = cancelled ? vault::ActionStatus::Cancelled : vault::ActionStatus::Open;
  }
  return item;
}

}  // namespace

std::vector<ParsedActionItem> parse_action_item_lines(std::string_view body) {
  std::vector<ParsedActionItem> items;
  walk_sections(body, [&](std::string_view line, LineRole role, bool in_section) {
    if (role != LineRole::Text || !in_section) return;
    if (auto item = parse_checkbox(line)) items.push_back(std::move(*item));
  });
  return items;
}

std::optional<std::string> extract_action_items_section(std::string_view body) {
  std::optional<std::string> out;
  walk_sections(body, [&](std::string_view line, LineRole role, bool in_section) {
    if (role == LineRole::ActionItemsHeading) {
      if (!out) out.emplace();
      return;
    }
    if (!in_section || role == LineRole::OtherHeading) return;
    if (!out->empty()) *out += '\n';
    *out += line;
  });
  return out;
}

std::string clean_meeting_body(std::string_view body) {
  std::string out;
  walk_sections(body, [&](std::string_view line, LineRole role, bool in_section) {
    if (role == LineRole::ActionItemsHeading || in_section) return;
    out += line;
    out += '\n';
  });
  return std::string(text::trim(out));
}

namespace {

// The editable body of the meeting file at `path` holding `text`, as get_meeting_md_body gives
// it: the body with the sidecar's checklist (or prose) as its Action Items section.
Result<std::string> body_as_read(const fs::path& path, std::string_view text) {
  std::string body = vault::split_meeting_file(text).body;
  if (!path.has_parent_path()) return fail("meeting.md has no parent");

  auto sidecar = vault::read_action_items(path.parent_path());
  if (!sidecar) return body;
  std::string section;
  if (sidecar->body && !text::trim(*sidecar->body).empty()) {
    section = std::string(text::trim(*sidecar->body));
  } else if (sidecar->items.empty()) {
    return body;
  } else {
    for (const vault::ActionItem& item : sidecar->items) {
      section += item.status == vault::ActionStatus::Done ? "- [x] " : "- [ ] ";
      section += item.text;
      if (item.assignee) section += fmt::format(" (@{})", *item.assignee);
      section += '\n';
    }
  }
  std::string out = padded(std::move(body));
  out += kActionItemsHeading;
  out += "\n\n";
  out += section;
  if (!out.ends_with('\n')) out += '\n';
  return out;
}

}  // namespace

Result<std::string> get_meeting_md_body(const db::MeetingDatabase& db,
                                        std::string_view session_id) {
  std::shared_lock unmoved(db::meeting_folder_moves());
  fs::path path = VL_TRY(
      with_prefix(db::meeting_file_path(db, session_id), "Failed to resolve meeting.md path"));
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::string();
  std::string text = VL_TRY(with_prefix(read_utf8_file(path), "Failed to read meeting.md"));
  return body_as_read(path, text);
}

Result<std::string> save_meeting_md_body(const db::MeetingDatabase& db, std::string_view session_id,
                                         std::string_view body,
                                         const std::optional<std::string>& base_body,
                                         const Clock& clock) {
  // Held from before the old file is read until the sidecar is written; taken before the
  // folder's, as a rename of the meeting takes them.
  auto guard = vault::markdown::FileLock::acquire(fs::path(std::string(session_id)));
  std::shared_lock unmoved(db::meeting_folder_moves());
  fs::path path = VL_TRY(
      with_prefix(db::meeting_file_path(db, session_id), "Failed to resolve meeting.md path"));

  std::string existing;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    existing = VL_TRY(with_prefix(read_utf8_file(path), "Failed to read meeting.md"));
  }
  if (base_body) {
    // The file as it is now against the body the edit started from, under the same lock every
    // writer of the meeting file takes: nothing can land between this check and the write.
    std::string current =
        fs::exists(path, ec) ? VL_TRY(body_as_read(path, existing)) : std::string();
    if (current != *base_body) return fail("{}", kStaleMeetingBody);
  }
  vault::MeetingFileParts parts = vault::split_meeting_file(existing);

  std::string composed = parts.frontmatter;
  if (!composed.empty() && !composed.ends_with('\n')) composed += '\n';
  if (std::string cleaned = clean_meeting_body(body); !cleaned.empty()) {
    composed += '\n';
    composed += cleaned;
    composed += "\n\n";
  }
  composed += parts.transcript;

  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error(ec).prefixed("Failed to create meeting dir"));
  }
  vault::markdown::AtomicMdStep step;
  if (auto written = vault::markdown::write_file_atomic_md(path, composed, step); !written) {
    if (step == vault::markdown::AtomicMdStep::kRename) {
      return fail("Failed to rename meeting.md tmp: {}", reason(written.error()));
    }
    return fail("Failed to write meeting.md tmp: {}", reason(written.error()));
  }

  const std::vector<ParsedActionItem> parsed = parse_action_item_lines(body);
  const std::string now = now_text(clock);
  if (!path.has_parent_path()) return fail("no parent dir");
  const fs::path folder = path.parent_path();
  auto earlier = vault::read_action_items(folder);

  vault::ActionItemsFile sidecar;
  sidecar.schema_version = vault::ActionItemsFile::kSchemaVersion;
  if (auto section = extract_action_items_section(body)) {
    sidecar.body = vault::rich_section_text(*section);
  }
  for (size_t i = 0; i < parsed.size(); ++i) {
    sidecar.items.push_back(sidecar_item(i + 1, parsed[i], earlier ? &*earlier : nullptr, now));
  }
  if (auto st = vault::write_action_items(folder, sidecar); !st) {
    log::warn(kTarget, "[action-items] sidecar write from save_meeting_md_body failed: {}",
              st.error());
  }
  return body_as_read(path, composed);
}

std::string notes_section_text(std::string_view notes) {
  std::string out;
  for (std::string_view line : text::split_lines(text::trim(notes))) {
    if (line.starts_with("##") && line.size() > 2 && (line[2] == ' ' || line[2] == '\t'))
      out += '#';
    out += line;
    out += '\n';
  }
  return std::string(text::trim_end(out));
}

Result<std::optional<db::MeetingSession>> update_session_notes(
    const db::MeetingDatabase& db, std::string_view session_id,
    const std::optional<std::string>& notes) {
  const std::string text = notes ? notes_section_text(*notes) : std::string();
  auto loaded = db.get_session(session_id);
  if (!loaded) return fail(std::move(loaded.error()).prefixed("Failed to load session"));
  if (!*loaded) return fail("Session '{}' not found", session_id);

  // The scratchpad shows "Saved" on success: notes that did not reach the file must say so,
  // while the person still has them on screen to keep.
  if (auto st = vault::markdown::splice_meeting_section(db, session_id, "Notes", text); !st) {
    log::error(kTarget, "Failed to update .md Notes section: {}", st.error());
    return fail("Failed to update .md Notes section: {}", st.error().message());
  }
  return with_prefix(db.get_session(session_id), "Failed to reload session");
}

}  // namespace vellumio::commands::session
