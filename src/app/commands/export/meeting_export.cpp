#include "commands/export/meeting_export.h"

#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app_handle/app.h"
#include "db/session_folders.h"
#include "telemetry/analytics.h"
#include "util/atomic.h"
#include "util/json_fields.h"
#include "util/text.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::commands::meeting_export {
namespace {

namespace fs = std::filesystem;

constexpr auto kFormatWords = wire::words_of<ExportFormat>();
constexpr std::string_view kMeetingWord = "meeting";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string without_boxes(std::string text) {
  text = replace_all(std::move(text), "- [ ] ", "- ");
  return replace_all(std::move(text), "- [x] ", "- ");
}

// Calls `each` with every line of `body` (see markdown_to_text).
template <class F>
void for_each_line(std::string_view body, F&& each) {
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) {
      each(body.substr(start));
      return;
    }
    std::string_view line = body.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    each(line);
    start = end + 1;
  }
}

// The last component of the path that names something: empty and "." components are skipped,
// as a trailing "/" names the folder before it; none for ".." or no component at all.
std::optional<std::string_view> file_name_of(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// The OS's own words for why a write failed, not the step's description around them.
// The system's reason where the failure has one (a write's own message also names the temporary
// file it made beside the person's), else its innermost cause.
std::string innermost_message(const Error& e) {
  if (e.code()) return e.code().message();
  return e.causes().empty() ? e.message() : e.causes().back();
}

void track(app::App& app, nlohmann::json attributes) {
  telemetry::track_app_event(app, "export_performed", std::move(attributes));
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ExportOptions);

std::string_view export_format_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::kMarkdown:
      return "md";
    case ExportFormat::kText:
      return "txt";
    case ExportFormat::kDocx:
      return "docx";
  }
  return "md";
}

Result<ExportFormat> export_format_from_json(const json::Json& value) {
  std::string word;
  if (value.is_string()) {
    word = value.get<std::string>();
  } else if (value.is_object()) {
    if (value.size() != 1) return fail(json::invalid_value(value, "map with a single key"));
    word = value.begin().key();
    if (!value.begin().value().is_null())
      return fail(json::invalid_type(value.begin().value(), "unit"));
  } else {
    return fail(json::invalid_type(value, "string or map"));
  }
  for (size_t i = 0; i < kFormatWords.size(); ++i)
    if (word == kFormatWords[i]) return static_cast<ExportFormat>(i);
  return fail(json::unknown_variant(word, kFormatWords));
}

Result<ExportOptions> export_options_from_json(const json::Json& value) {
  const json::Json* format = nullptr;
  const json::Json* sections = nullptr;
  if (value.is_array()) {
    if (value.size() != 2)
      return fail("invalid length {}, expected struct ExportOptions with 2 elements", value.size());
    format = &value[0];
    sections = &value[1];
  } else if (value.is_object()) {
    if (auto it = value.find("format"); it != value.end()) format = &*it;
    if (auto it = value.find("sections"); it != value.end()) sections = &*it;
  } else {
    return fail(json::invalid_type(value, "struct ExportOptions"));
  }
  ExportOptions out;
  if (format) out.format = VL_TRY(export_format_from_json(*format));
  if (sections) out.sections = VL_TRY(share::share_options_from_json(*sections));
  if (!format) return fail("missing field `format`");
  if (!sections) return fail("missing field `sections`");
  return out;
}

Result<ExportMeeting> load_export_meeting(const db::MeetingDatabase& db,
                                          std::string_view session_id) {
  auto session = db.get_session(session_id);
  if (!session) return fail(std::move(session.error()).prefixed("Failed to get session"));
  if (!*session) return fail("Session '{}' not found", session_id);
  if ((*session)->kind == db::SessionKind::kDictation)
    return fail("Export is not available for dictation sessions");

  auto path = db::meeting_file_path(db, session_id);
  if (!path) return fail(std::move(path.error()).prefixed("Failed to resolve meeting file"));
  std::error_code ec;
  const fs::file_status metadata = fs::status(*path, ec);
  if (ec || !fs::exists(metadata))
    return fail("Meeting has no document yet \u2014 recording may still be in progress");
  auto file = vault::markdown::read_meeting_file(*path);
  if (!file) return fail(std::move(file.error()).prefixed("Failed to parse meeting file"));

  ExportMeeting out;
  out.frontmatter = std::move(file->frontmatter);
  out.body = share::ShareBody{std::move(file->summary), std::move(file->notes),
                              std::move(file->chapters), std::move(file->transcript)};
  // An export without the items beats no export: the file may be missing or hand-broken.
  if (auto items = vault::read_action_items(path->parent_path())) out.actions = std::move(*items);
  out.title = (*session)->title ? *(*session)->title : std::string(kMeetingWord);
  out.started_at = (*session)->started_at;
  return out;
}

std::string_view strip_frontmatter_block(std::string_view markdown) {
  if (markdown.size() < 4 || !markdown.starts_with("---\n")) return markdown;
  size_t close = markdown.find("\n---\n", 4);
  if (close == std::string_view::npos) return markdown;
  std::string_view body = markdown.substr(close + 5);
  while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  return body;
}

std::string markdown_to_text(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for_each_line(body, [&](std::string_view raw) {
    std::string_view line = raw;
    std::string_view lead = text::trim_start(raw);
    if (lead.starts_with('#')) {
      size_t hashes = lead.find_first_not_of('#');
      line = text::trim_start(hashes == std::string_view::npos ? std::string_view{}
                                                               : lead.substr(hashes));
    }
    std::string cleaned = replace_all(without_boxes(std::string(line)), "**", "");
    out += text::trim_end(cleaned);
    out += '\n';
  });
  return out;
}

namespace {

// "**" pairs of `line` as bold runs, the markers gone; an unpaired marker is dropped too.
std::vector<docx::Run> bold_runs(std::string_view line) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0;;) {
    size_t marker = line.find("**", at);
    pieces.push_back(line.substr(at, marker == std::string_view::npos ? marker : marker - at));
    if (marker == std::string_view::npos) break;
    at = marker + 2;
  }
  // With an odd number of pieces every marker has its partner; otherwise the last one has none
  // and what follows it is plain.
  const bool paired = pieces.size() % 2 == 1;
  std::vector<docx::Run> runs;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool bold = i % 2 == 1 && (paired || i + 1 < pieces.size());
    std::string text(pieces[i]);
    if (text.empty()) continue;
    if (!runs.empty() && runs.back().bold == bold) {
      runs.back().text += text;
    } else {
      runs.push_back(docx::Run{std::move(text), bold});
    }
  }
  return runs;
}

// Drops the first `n` bytes of the runs' joined text.
void drop_front(std::vector<docx::Run>& runs, size_t n) {
  while (n > 0 && !runs.empty()) {
    std::string& t = runs.front().text;
    const size_t cut = std::min(n, t.size());
    t.erase(0, cut);
    n -= cut;
    if (t.empty()) runs.erase(runs.begin());
  }
}

// The length of a list mark opening `text`: "- ", "* " or "+ " (a bullet), or digits and ". "
// or ") " (a number); 0 for none.
size_t list_mark(std::string_view text, docx::ListKind& kind) {
  if (text.size() >= 2 && (text[0] == '-' || text[0] == '*' || text[0] == '+') && text[1] == ' ') {
    kind = docx::ListKind::kBullet;
    return 2;
  }
  size_t digits = 0;
  while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits > 0 && digits + 1 < text.size() && (text[digits] == '.' || text[digits] == ')') &&
      text[digits + 1] == ' ') {
    kind = docx::ListKind::kNumbered;
    return digits + 2;
  }
  return 0;
}

}  // namespace

std::vector<docx::Paragraph> docx_paragraphs(std::string_view body) {
  std::vector<docx::Paragraph> out;
  for_each_line(body, [&](std::string_view raw) {
    std::string_view line = text::trim_start(raw);
    docx::Paragraph p;
    for (auto [prefix, id] : {std::pair<std::string_view, std::string_view>{"### ", "Heading3"},
                              {"## ", "Heading2"},
                              {"# ", "Heading1"}}) {
      if (line.starts_with(prefix)) {
        p.style = id;
        line.remove_prefix(prefix.size());
        break;
      }
    }
    std::string flat(line);
    std::erase(flat, '\n');
    p.runs = bold_runs(flat);
    for (docx::Run& r : p.runs) r.text = without_boxes(std::move(r.text));
    // A list item (after its check box, which a document has no use for) becomes a list
    // paragraph; a heading stays a heading.
    if (p.style.empty()) {
      const std::string joined = p.text();
      if (size_t mark = list_mark(joined, p.list)) {
        drop_front(p.runs, mark);
        const std::string rest = p.text();
        for (std::string_view box : {"[ ] ", "[x] "})
          if (rest.starts_with(box)) drop_front(p.runs, box.size());
      }
    }
    std::erase_if(p.runs, [](const docx::Run& r) { return r.text.empty(); });
    out.push_back(std::move(p));
  });
  return out;
}

Result<std::string> markdown_to_docx(std::string_view body) {
  docx::DocxDocument document;
  for (docx::Paragraph& p : docx_paragraphs(body)) document.add(std::move(p));
  auto package = document.pack();
  if (!package) return fail(std::move(package.error()).prefixed("Failed to build docx"));
  return std::move(*package);
}

Result<std::string> render_export_document(const ExportMeeting& meeting,
                                           const share::ShareOptions& sections,
                                           ExportFormat format) {
  share::ShareOptions flags = sections;
  // An export is the owner's own copy: speakers keep their names, and the media and expiry
  // choices of a share have nothing to say about a file.
  flags.include_speakers = true;
  flags.include_audio = false;
  flags.include_video = false;
  flags.expires_in_days = std::nullopt;
  auto markdown =
      share::render_share_markdown(meeting.frontmatter, meeting.body, meeting.actions, flags);
  if (!markdown) return fail(std::move(markdown.error()).prefixed("Failed to render meeting"));
  std::string_view body = strip_frontmatter_block(*markdown);
  switch (format) {
    case ExportFormat::kMarkdown:
      return std::string(body);
    case ExportFormat::kText:
      return markdown_to_text(body);
    case ExportFormat::kDocx:
      return markdown_to_docx(body);
  }
  return std::string(body);
}

std::string destination_extension(std::string_view dest_path) {
  auto name = file_name_of(dest_path);
  if (!name) return "unknown";
  size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "unknown";
  std::string_view extension = name->substr(dot + 1);
  if (!text::is_valid_utf8(extension)) return "unknown";
  return std::string(extension);
}

Status export_meeting_document(app::App& app, std::string_view session_id,
                               const ExportOptions& options, const std::string& dest_path,
                               const FileOps& file_ops) {
  track(app, {{"format", destination_extension(dest_path)},
              {"include_summary", options.sections.include_summary}});
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) return fail("Failed to get session: the meetings database is not available");
  ExportMeeting meeting = VL_TRY(load_export_meeting(*db, session_id));
  std::string bytes = VL_TRY(render_export_document(meeting, options.sections, options.format));

  // The file is the user's, outside what the vault watcher should skip: nothing is recorded as
  // a write of the program's own.
  // A folder there cannot be replaced by the file, and the write would leave its temporary
  // sibling in the person's folder when the rename fails: refused before anything is written.
  if (std::error_code ec; fs::is_directory(fs::path(dest_path), ec)) {
    return fail("Failed to write '{}': {}", dest_path,
                std::make_error_code(std::errc::is_a_directory).message());
  }
  AtomicWriteOptions write;
  write.create_parent = false;
  write.file_ops = &file_ops;
  if (auto written = atomic_write(fs::path(dest_path), bytes, nullptr, write); !written)
    return fail("Failed to write '{}': {}", dest_path, innermost_message(written.error()));

  track(app, {{"format", export_format_extension(options.format)},
              {"includes_transcript", options.sections.include_transcript},
              {"includes_actions", options.sections.include_actions}});
  return {};
}

Result<std::string> suggested_export_filename(const db::MeetingDatabase& db,
                                              std::string_view session_id, ExportFormat format) {
  ExportMeeting meeting = VL_TRY(load_export_meeting(db, session_id));
  // The meeting-file namer gives a whole markdown file name; its stem is what is wanted here.
  std::string stem = vault::markdown::meeting_file_stem(meeting.title, meeting.started_at);
  if (stem.ends_with(".md")) stem.resize(stem.size() - 3);
  return stem + "." + std::string(export_format_extension(format));
}

}  // namespace vellumio::commands::meeting_export
