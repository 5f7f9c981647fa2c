// Writing a meeting out of the vault into a file the user chose: the markdown a public share
// link publishes (share/render), with the sections the user ticked, its frontmatter block
// removed, then kept as markdown, flattened to plain text or laid out as a DOCX document.
// Dictation sessions are never exported.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "docx/writer.h"
#include "share/render/share_markdown.h"
#include "util/error.h"
#include "util/file_ops.h"
#include "util/json.h"
#include "util/wire_record.h"
#include "vault/action_items.h"
#include "vault/markdown/frontmatter.h"

namespace vellumio::app {
class App;
}

namespace vellumio::commands::meeting_export {

enum class ExportFormat { kMarkdown, kText, kDocx };
VELLUMIO_WIRE_WORDS(ExportFormat, "markdown", "text", "docx")

constexpr std::string_view export_format_word(ExportFormat format) { return wire::word_of(format); }
// "md", "txt", "docx": the file extension, which is also the analytics name.
std::string_view export_format_extension(ExportFormat format);

// The word as a string, or a map whose one key is the word and whose value is null. Errors:
// "unknown variant `pdf`, expected one of `markdown`, `text`, `docx`", "invalid type: <value>,
// expected string or map", "invalid value: map, expected map with a single key", "invalid type:
// <value>, expected unit".
Result<ExportFormat> export_format_from_json(const json::Json& value);

struct ExportOptions {
  ExportFormat format = ExportFormat::kMarkdown;
  share::ShareOptions sections;
};
VELLUMIO_WIRE_RECORD(ExportOptions, sections, format)

// An object with "format" and "sections" (other members ignored) or the array [format,
// sections]. Errors: "missing field `format`", "missing field `sections`", the members' own
// (share_options_from_json's for `sections`), "invalid length <n>, expected struct
// ExportOptions with 2 elements", "invalid type: <value>, expected struct ExportOptions".
// (A key given twice never gets this far: the request reader refuses it.)
Result<ExportOptions> export_options_from_json(const json::Json& value);

// What is exported of one meeting.
struct ExportMeeting {
  vault::markdown::Frontmatter frontmatter;
  share::ShareBody body;
  std::optional<vault::ActionItemsFile> actions;  // none when the file could not be read
  std::string title;                              // the row's title, or "meeting"
  std::string started_at;
};

// The meeting of `session_id`, the first failure ending it: "Failed to get session: <e>",
// "Session '<id>' not found", "Export is not available for dictation sessions", "Failed to
// resolve meeting file: <e>", "Meeting has no document yet — recording may still be in
// progress" (its metadata cannot be read), "Failed to parse meeting file: <e>". An
// action-items file that cannot be read, or is missing, leaves the meeting without items.
Result<ExportMeeting> load_export_meeting(const db::MeetingDatabase& db,
                                          std::string_view session_id);

// The file's bytes: the share markdown of the chosen sections with speaker names kept, less
// its frontmatter block, converted for `format`. Errors: "Failed to render meeting: <e>",
// "Failed to build docx: <e>". Media, expiry and the speaker choice do not change the file.
Result<std::string> render_export_document(const ExportMeeting& meeting,
                                           const share::ShareOptions& sections,
                                           ExportFormat format);

// The conversions, each over the body without its frontmatter block.
//
// The body's lines: split at "\n" with one "\r" before each "\n" removed; a last line without
// "\n" counts, a trailing "\n" starts no empty line.
// Plain text: a line that starts with "#" after its leading white space loses that white space,
// its leading "#"s and the white space after them; then "- [ ] " and "- [x] " become "- ",
// "**" is removed, and the line is right-trimmed and ends with "\n".
std::string markdown_to_text(std::string_view body);
// DOCX: each left-trimmed line one paragraph; "### ", "## " and "# " give the styles
// "Heading3", "Heading2", "Heading1" and are removed ("####" and "##word" stay plain text);
// "**" pairs become bold runs (speaker names among them) and lose their markers, an unpaired
// marker is dropped, the boxes become "- "; then a line that is no heading and opens with "- ",
// "* ", "+ " (after a check box) or a number with ". " or ") " becomes a bullet or numbered list
// paragraph without that mark. Trailing white space stays; empty runs are left out.
std::vector<docx::Paragraph> docx_paragraphs(std::string_view body);
// Those paragraphs packed. Errors: "Failed to build docx: <the writer's message>".
Result<std::string> markdown_to_docx(std::string_view body);

// The text after a leading "---\n" ... "\n---\n" block (the closing line searched from byte 4),
// every "\n" right after it removed; the whole text when there is no such block.
std::string_view strip_frontmatter_block(std::string_view markdown);

// The extension of the destination's file name, for analytics: the text after the name's last
// "."; "unknown" for no file name, no ".", a name whose only "." leads, or text that is not
// UTF-8; "" for a name ending in ".".
std::string destination_extension(std::string_view dest_path);

// Renders the meeting and puts the file at `dest_path` through a temporary sibling renamed over
// it when complete, so that a failed write leaves whatever was there before; the folder must
// exist. Reports "export_performed" {"format": destination_extension, "include_summary"} before
// anything is read, and after a successful write {"format": the format's extension,
// "includes_transcript", "includes_actions"}. Errors: load_export_meeting's,
// render_export_document's, "Failed to write '<dest_path>': <the system's message>".
Status export_meeting_document(app::App& app, std::string_view session_id,
                               const ExportOptions& options, const std::string& dest_path,
                               const FileOps& file_ops = real_file_ops());

// "<meeting file stem of title and start>.<extension>". Errors: load_export_meeting's.
Result<std::string> suggested_export_filename(const db::MeetingDatabase& db,
                                              std::string_view session_id, ExportFormat format);

}  // namespace vellumio::commands::meeting_export
