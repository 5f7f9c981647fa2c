// Names derived from titles (slugs, unique file and folder names) and the markdown line
// utilities shared by the writers of vault documents.
//
// Everything here except the unique-name searches is a pure function of its arguments: no
// state, no locks, never fails. Texts are UTF-8 and every offset is a byte offset that falls on
// a character boundary. "White space" is the Unicode White_Space property; "alphanumeric" is
// the Unicode Alphabetic property or a numeric general category (Nd, Nl, No).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::vault {

// Longest slug in bytes (not characters).
inline constexpr size_t kMaxSlugBytes = 180;
inline constexpr std::string_view kUntitledSlug = "untitled";

// A file-system name for a title: alphanumeric characters in their full lower-case mapping,
// every run of anything else one "-", no "-" at either end, cut to at most kMaxSlugBytes
// bytes on a character boundary; "untitled" when nothing alphanumeric is left.
// "Weekly Sync: Q3 Planning!" -> "weekly-sync-q3-planning".
std::string slugify(std::string_view title);

// The first free note file name in `folder`: "<slug>.md", then "<slug>-1.md", "<slug>-2.md" ...
// Any entry (file, folder or link) makes a name taken; a name whose lookup fails is free.
// Every 50th collision logs a warning; after kMaxUniqueNameAttempts taken names the search
// fails ("No free name for \"<slug>\" in <folder> after <n> attempts"). Only names are tested:
// the caller creates the file, so two concurrent creations in one folder may pick the same name.
inline constexpr uint64_t kMaxUniqueNameAttempts = 10'000;
Result<std::string> unique_note_filename(const std::filesystem::path& folder,
                                         std::string_view slug);

// The first free name in `parent`: `name`, then "<name>-1", "<name>-2" ... (always built from
// `name`, never chained). Same existence rule, warning, bound and caveat as
// unique_note_filename.
Result<std::string> unique_folder_name(const std::filesystem::path& parent, std::string_view name);
// The same for a folder of `parent` named `own` that takes a new name: its own name is free, so
// a folder already named "<name>-1" beside a "<name>" keeps its name instead of moving on to
// "<name>-2".
Result<std::string> unique_folder_name_for(const std::filesystem::path& parent,
                                           std::string_view name, std::string_view own);

// Creates the first free folder of unique_folder_name's series in `parent` (made when missing)
// and gives its name. The folder is created exclusively: a name another writer creates between
// the test and the creation is passed over, so two concurrent callers never share a folder.
Result<std::string> create_unique_folder(const std::filesystem::path& parent,
                                         std::string_view name);

// Cleans markdown written by a language model before it is stored in a page: drops a leading
// "---" frontmatter block, turns underlined (setext) headings into "#"/"##" headings and pipe
// tables into bullet lists ("- **first cell** — Header: cell · Header: cell"). Line breaks
// come out as "\n"; a final "\n" of the input is kept.
std::string normalize_generated_markdown(std::string_view markdown);

// The trimmed cells of a pipe-table row ("| a | b |" -> {"a", "b"}), or nothing when the
// trimmed line is shorter than 2 bytes or does not begin with "|". Always at least one cell.
std::optional<std::vector<std::string>> parse_table_row(std::string_view line);

// A meeting file taken apart. `frontmatter` runs from the opening "---" line through the
// closing "---" line and its line break (empty when there is no block); `body` is what lies
// between the block and the transcript heading, trailing white space removed; `transcript`
// runs from the "## Transcript" line to the end (empty when there is no such heading).
struct MeetingFileParts {
  std::string frontmatter;
  std::string body;
  std::string transcript;

  bool operator==(const MeetingFileParts&) const = default;
};

// Leading U+FEFF marks are dropped. The block must open with "---\n" (not "---\r\n"); its
// closing line is searched from byte 4 on, so "---\n---\n" at the start is no block.
MeetingFileParts split_meeting_file(std::string_view text);
// The block (given a final "\n" when it lacks one), "\n", the trimmed body and "\n\n" when the
// body is not blank, then the transcript unchanged: a split file joined again has exactly one
// blank line after the block and one before the transcript heading.
std::string join_meeting_file(std::string_view frontmatter, std::string_view body,
                              std::string_view transcript);

// Byte offset of the first line that is exactly "## Transcript" or begins with
// "## Transcript " (trailing "\n" and then "\r" ignored). The heading must start at the line's
// first byte and match case. Lines inside ``` or ~~~ fences (one shared toggle; a fence line is
// one whose text after leading white space begins with either) never match. Never fails.
std::optional<size_t> find_transcript_heading(std::string_view body);

// [start, end) of a "## " section: start is the first byte of the line that begins with
// `heading` (a prefix match: "## Notes" also finds "## Notes and links"), end the first byte
// of the next line that begins with "## ", or the document's length.
struct SectionRange {
  size_t start = 0;
  size_t end = 0;

  bool operator==(const SectionRange&) const = default;
};
std::optional<SectionRange> find_markdown_section(std::string_view document,
                                                  std::string_view heading);

// The text's lines ("\n" or "\r\n" breaks) with "# " and "## " headings turned into "### ";
// lines inside ``` fences, indented headings and deeper headings stay. The caller joins the
// lines with "\n".
std::vector<std::string> demote_headings(std::string_view markdown);

// One line of a text: the byte offset of its first byte and its text without trailing "\r"
// and "\n" characters.
struct LineOffset {
  size_t offset = 0;
  std::string line;

  bool operator==(const LineOffset&) const = default;
};
// The lines of `text`, cut after each "\n"; a final "\n" adds no empty line and an empty text
// has no lines.
std::vector<LineOffset> line_offsets(std::string_view text);

// `text` without any '"', '<' or '>', for values placed inside an HTML comment marker.
std::string sanitize_marker_value(std::string_view text);

}  // namespace vellumio::vault
