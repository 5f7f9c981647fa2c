/*
 * Edits a note body by building new strings: find_markdown_section gives a byte range, and the
 * result is the text before it, the new section and the text after it. Chapters make a round trip:
 * chapters_in_body reads the old ones through parse_chapter_line, merge_chapters combines them
 * with new ones, and chapters_section_text prints the list that place_chapters_section inserts.
 * Old chapters must be read before the new section is placed, because placing it replaces their
 * range.
 */
#include "vault/notes/recording_sections.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/text.h"
#include "vault/markdown/screen_context.h"
#include "vault/paths.h"

namespace vellumio::vault {

namespace {

// The first place where a line begins with "## ": 0 when the body does, else just after the
// first "\n" that such a line follows.
std::optional<size_t> first_second_level_heading(std::string_view body) {
  if (body.starts_with("## ")) return 0;
  size_t at = body.find("\n## ");
  if (at == std::string_view::npos) return std::nullopt;
  // Steps over the "\n" so that it stays with the text before the cut: for "a\n## B" the find
  // gives 1 and the result is 2.
  return at + 1;
}

// The section brings its own final "\n", so the one added here makes the empty line before
// `after`. A range from find_markdown_section covers the old empty line too, so replacing a
// section again does not pile up empty lines.
std::string splice(std::string_view before, std::string_view section, std::string_view after) {
  std::string out;
  out.reserve(before.size() + section.size() + 1 + after.size());
  out.append(before).append(section).append("\n").append(after);
  return out;
}

std::string append_after_body(std::string_view body, std::string_view section) {
  std::string out(text::trim_end(body));
  out.append("\n\n").append(section);
  return out;
}

std::optional<double> decimal_number(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must use up the whole text: "15" gives 15, while "15s" stops at the "s" and gives
  // nothing.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string format_recording_time(double seconds) {
  // Rounding first lets seconds carry into minutes: 59.6 becomes 60 and prints as "01:00".
  return vault::markdown::format_outline_timestamp(std::round(seconds));
}

std::string upsert_markdown_section(std::string_view body, std::string_view heading,
                                    std::string_view content) {
  std::string section(heading);
  section.append("\n\n").append(text::trim(content)).append("\n");
  if (auto range = find_markdown_section(body, heading)) {
    return splice(body.substr(0, range->start), section, body.substr(range->end));
  }
  if (auto at = first_second_level_heading(body)) {
    return splice(body.substr(0, *at), section, body.substr(*at));
  }
  return append_after_body(body, section);
}

std::optional<ChapterEntry> parse_chapter_line(std::string_view line) {
  line = text::trim(line);
  if (!line.starts_with("- [")) return std::nullopt;
  // The first "]" ends the time, so a title may hold brackets of its own: "- [01:15] Intro
  // [draft]" has the title "Intro [draft]".
  size_t close = line.find(']', 3);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view time = line.substr(3, close - 3);
  std::string_view title = text::trim(line.substr(close + 1));
  if (title.empty()) return std::nullopt;

  std::vector<double> parts;
  for (size_t from = 0;;) {
    size_t colon = time.find(':', from);
    auto part = decimal_number(
        time.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  double start = 0;
  // "01:15" gives 1 * 60 + 15 = 75 and "1:02:05" gives 3600 + 120 + 5 = 3725. The size of a part
  // is not limited, so "90:00" reads as 5400.
  if (parts.size() == 2) {
    start = parts[0] * 60 + parts[1];
  } else if (parts.size() == 3) {
    start = parts[0] * 3600 + parts[1] * 60 + parts[2];
  } else {
    return std::nullopt;
  }
  return ChapterEntry{std::string(title), start};
}

std::vector<ChapterEntry> chapters_in_body(std::string_view body) {
  std::vector<ChapterEntry> out;
  auto range = find_markdown_section(body, kChaptersHeading);
  if (!range) return out;
  std::string_view section = body.substr(range->start, range->end - range->start);
  for (size_t from = 0; from <= section.size();) {
    size_t nl = section.find('\n', from);
    std::string_view line =
        section.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The heading line and free text in the section fail to parse and are skipped without ending
    // the loop.
    if (auto chapter = parse_chapter_line(line)) out.push_back(std::move(*chapter));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return out;
}

std::vector<ChapterEntry> merge_chapters(const std::vector<ChapterEntry>& fresh,
                                         const std::vector<ChapterEntry>& existing) {
  constexpr double kMinDistanceSecs = 30.0;
  std::vector<ChapterEntry> out = fresh;
  for (const ChapterEntry& old : existing) {
    // Old chapters are measured against `fresh` alone, so two old ones close together can both
    // stay. With a new chapter at 100 s, an old one at 75 s is dropped and one at 130 s is kept.
    // With no new chapters the test holds for each old one.
    bool far = std::all_of(fresh.begin(), fresh.end(), [&](const ChapterEntry& n) {
      return std::abs(old.start_secs - n.start_secs) >= kMinDistanceSecs;
    });
    if (far) out.push_back(old);
  }
  std::stable_sort(out.begin(), out.end(), [](const ChapterEntry& a, const ChapterEntry& b) {
    return a.start_secs < b.start_secs;
  });
  return out;
}

std::string chapters_section_text(const std::vector<ChapterEntry>& chapters) {
  std::string lines;
  for (const ChapterEntry& c : chapters) {
    if (!lines.empty()) lines.push_back('\n');
    lines.append("- [").append(format_recording_time(c.start_secs)).append("] ").append(c.title);
  }
  std::string out(kChaptersHeading);
  out.append("\n\n").append(text::trim(lines)).append("\n");
  return out;
}

std::string place_chapters_section(std::string_view body, std::string_view section) {
  if (auto chapters = find_markdown_section(body, kChaptersHeading)) {
    return splice(body.substr(0, chapters->start), section, body.substr(chapters->end));
  }
  if (auto doc = find_markdown_section(body, kDocHeading)) {
    std::string before(body.substr(0, doc->end));
    // A document that ends the body without a line break would otherwise run into the
    // heading and hide it from the next reader.
    if (!before.empty() && !before.ends_with('\n')) before.push_back('\n');
    return splice(before, section, body.substr(doc->end));
  }
  if (auto notes = find_markdown_section(body, kNotesHeading)) {
    // Both cuts are at the start of the notes, so the section goes in front of them and they stay
    // whole; the branch for existing chapters resumes at the end of the range instead.
    return splice(body.substr(0, notes->start), section, body.substr(notes->start));
  }
  return append_after_body(body, section);
}

}  // namespace vellumio::vault
