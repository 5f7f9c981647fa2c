// The generated sections of a recording note's body: "## Doc" (the written document) and
// "## Chapters" (one "- [<time>] <title>" line per chapter), and the section writer the
// capture features share.
//
// Everything here is a pure function of its arguments over UTF-8 text with byte offsets; no
// function reads or writes a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::vault {

inline constexpr std::string_view kDocHeading = "## Doc";
inline constexpr std::string_view kChaptersHeading = "## Chapters";
inline constexpr std::string_view kNotesHeading = "## Notes";

// One chapter of the outline: where it starts, in seconds from the recording's start.
struct ChapterEntry {
  std::string title;
  double start_secs = 0.0;

  bool operator==(const ChapterEntry&) const = default;
};

// The time of a transcript line or a chapter: the seconds rounded to the nearest whole second
// (negative and NaN as 0), "mm:ss" below one hour, "h:mm:ss" from one hour on: 0 -> "00:00",
// 75.4 -> "01:15", 3725 -> "1:02:05".
std::string format_recording_time(double seconds);

// Puts "<heading>\n\n<content trimmed>\n" into `body`: in place of the section that
// find_markdown_section finds for `heading`, else before the first line beginning "## ", else
// after the body (trailing white space removed) and one empty line. A replaced or inserted
// section is followed by one empty line.
std::string upsert_markdown_section(std::string_view body, std::string_view heading,
                                    std::string_view content);

// Reads back one line of a "## Chapters" section: "- [m:ss] Title" or "- [h:mm:ss] Title"
// (surrounding white space ignored; each time part a decimal number). Nothing for any other
// line, an empty title included.
std::optional<ChapterEntry> parse_chapter_line(std::string_view line);

// The readable lines of the body's "## Chapters" section, in order; empty without a section.
std::vector<ChapterEntry> chapters_in_body(std::string_view body);

// The new chapters, then each existing one that starts at least 30 s away from every new one,
// sorted by start (stable: equal starts keep this order).
std::vector<ChapterEntry> merge_chapters(const std::vector<ChapterEntry>& fresh,
                                         const std::vector<ChapterEntry>& existing);

// "## Chapters\n\n" and the chapter lines joined with "\n" (the list trimmed), then "\n".
std::string chapters_section_text(const std::vector<ChapterEntry>& chapters);

// Puts a chapters section into `body`: in place of an existing "## Chapters" section, else
// right after the "## Doc" section, else right before "## Notes" (each time followed by one
// empty line), else after the body (trailing white space removed) and one empty line.
std::string place_chapters_section(std::string_view body, std::string_view section);

}  // namespace vellumio::vault
