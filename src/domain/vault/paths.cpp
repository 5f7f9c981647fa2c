/*
 * Makes file-system names from titles and takes markdown text apart by lines and byte offsets. A
 * name is built in two steps: slugify gives the base, then unique_name tries candidates against a
 * folder on behalf of the public unique-name functions, of which create_unique_folder also creates
 * the result. Generated markdown goes through three passes in a fixed order, and
 * split_meeting_file cuts a file into the parts that join_meeting_file puts together again.
 * Offsets and ranges refer to the exact text passed in, so they must be looked up again after an
 * edit.
 */
#include "vault/paths.h"

#include <unicode/utf8.h>

#include <system_error>

#include "util/log.h"
#include "util/text.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
namespace {

// The lines of a text, broken at "\n" or "\r\n"; a final line break adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// A template because drop_leading_frontmatter joins views while the other passes join strings.
template <class Lines>
std::string join_lines(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Keeps the source's final line break through a pass that splits and joins lines.
std::string keep_final_newline(std::string joined, std::string_view source) {
  // split_lines leaves no trace of a final break and join_lines writes breaks only between lines,
  // so "a\nb\n" comes back as "a\nb" and needs its last "\n" added here.
  if (source.ends_with('\n') && !joined.ends_with('\n')) joined += '\n';
  return joined;
}

bool is_blank(std::string_view line) { return text::trim(line).empty(); }

// A free name in `dir`: first + ext, then first + "-n" + ext for n = 1, 2 ... Any entry there,
// links included (a dangling link would make the caller's create fail), makes a name taken; a
// lookup that fails for another reason counts as free. The search gives up after
// kMaxUniqueNameAttempts: a name the file system cuts short (a NUL inside) or a folder that
// answers "taken" to everything would otherwise hold the caller for ever.
Result<std::string> unique_name(const fs::path& dir, std::string_view base, std::string_view ext,
                                std::string_view what, std::string_view own = {}) {
  auto taken = [&](const std::string& name) {
    // A folder being renamed must not collide with itself, so its present name counts as free
    // without a lookup.
    if (!own.empty() && name == own) return false;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(dir / name, ec);
    return !ec && st.type() != fs::file_type::not_found;
  };
  std::string candidate = std::string(base) + std::string(ext);
  uint64_t n = 1;
  uint64_t tries = 0;
  while (taken(candidate)) {
    candidate = std::string(base) + "-" + std::to_string(n) + std::string(ext);
    ++n;
    ++tries;
    // `tries` counts the names found taken. The bare name and "-1" to "-9999" are looked up before
    // the search fails; the candidate "-10000" is built but not tested.
    if (tries >= kMaxUniqueNameAttempts) {
      return fail("No free name for {} in {} after {} attempts", text::debug_quoted(base),
                  dir.string(), tries);
    }
    if (tries % 50 == 0) {
      log::warn("[vault::paths] {}: {} iterations on '{}' in {}", what, tries, base, dir.string());
    }
  }
  return candidate;
}

// Setext headings ("Title" over "=====" or "-----") become "#" and "##" headings.
std::string setext_to_atx(std::string_view text) {
  std::vector<std::string_view> in = split_lines(text);
  std::vector<std::string> out;
  size_t j = 0;
  while (j < in.size()) {
    if (j + 1 < in.size()) {
      std::string_view under = text::trim_end(in[j + 1]);
      // The underline must consist of one character throughout, and a single "=" or "-" is enough.
      // Only its end is trimmed, so an indented underline does not count.
      bool rule = !under.empty() && (under.find_first_not_of('=') == std::string_view::npos ||
                                     under.find_first_not_of('-') == std::string_view::npos);
      // Under a blank line "---" is a horizontal rule, not an underline, and a line beginning with
      // "#" already is a heading; both are copied as they stand.
      if (rule && !is_blank(in[j]) && !text::trim_start(in[j]).starts_with('#')) {
        out.push_back((under[0] == '=' ? "# " : "## ") + std::string(text::trim(in[j])));
        j += 2;
        continue;
      }
    }
    out.emplace_back(in[j]);
    ++j;
  }
  return keep_final_newline(join_lines(out), text);
}

bool is_delimiter_row(const std::vector<std::string>& cells) {
  for (const std::string& cell : cells) {
    // An empty cell disqualifies the row, so a row of blank cells under a header is not taken for
    // the delimiter.
    if (cell.empty() || cell.find_first_not_of("-: ") != std::string::npos) return false;
  }
  return true;
}

// One body row of a table as a bullet line, or nothing when all its cells are empty.
std::optional<std::string> table_row_bullet(const std::vector<std::string>& header,
                                            const std::vector<std::string>& row) {
  std::string parts;
  for (size_t k = 1; k < row.size(); ++k) {
    if (row[k].empty()) continue;
    if (!parts.empty()) parts += " \u00B7 ";
    if (k < header.size() && !header[k].empty()) parts += header[k] + ": ";
    parts += row[k];
  }
  // Reading the first cell needs a row that is not empty, which parse_table_row ensures.
  const std::string& first = row[0];
  if (!first.empty() && parts.empty()) return "- " + first;
  if (!first.empty()) return "- **" + first + "** \u2014 " + parts;
  if (!parts.empty()) return "- " + parts;
  return std::nullopt;
}

// Pipe tables (header, delimiter row, body rows) become bullet lists.
std::string tables_to_bullets(std::string_view text) {
  std::vector<std::string_view> in = split_lines(text);
  std::vector<std::string> out;
  size_t i = 0;
  while (i < in.size()) {
    auto header = parse_table_row(in[i]);
    std::optional<std::vector<std::string>> delimiter;
    if (header && i + 1 < in.size()) delimiter = parse_table_row(in[i + 1]);
    // A line opens a table only when the very next line is a delimiter row; any other line, a lone
    // pipe row included, is copied unchanged.
    if (!delimiter || !is_delimiter_row(*delimiter)) {
      out.emplace_back(in[i]);
      ++i;
      continue;
    }
    // Header and delimiter give no lines of their own: the header lives on as labels in the
    // bullets, and a table without body rows leaves nothing. The rows end at the first line that
    // is not a pipe row, which the outer loop then handles.
    i += 2;
    while (i < in.size()) {
      auto row = parse_table_row(in[i]);
      if (!row) break;
      if (auto bullet = table_row_bullet(*header, *row)) out.push_back(std::move(*bullet));
      ++i;
    }
  }
  return keep_final_newline(join_lines(out), text);
}

// A leading "---" block (opening and closing lines exactly "---" but for trailing white
// space) is dropped; without a closing line the text stays as it is.
std::string drop_leading_frontmatter(std::string_view text) {
  std::string_view t = text::trim_start(text);
  if (!t.starts_with("---")) return std::string(text);
  std::vector<std::string_view> lines = split_lines(t);
  // The prefix test above also lets "----" or "--- x" through; this one demands a line of exactly
  // three dashes.
  if (lines.empty() || text::trim_end(lines[0]) != "---") return std::string(text);
  for (size_t j = 1; j < lines.size(); ++j) {
    if (text::trim_end(lines[j]) != "---") continue;
    std::vector<std::string_view> rest(lines.begin() + static_cast<std::ptrdiff_t>(j) + 1,
                                       lines.end());
    return std::string(text::trim_start(join_lines(rest)));
  }
  return std::string(text);
}

}  // namespace

// Walks the title character by character and writes a "-" only after an alphanumeric one, so a run
// of other characters gives a single "-". "Q3 -- Plan!" first becomes "q3-plan-", and the last "-"
// is removed at the end.
std::string slugify(std::string_view title) {
  std::string_view t = text::trim(title);
  std::string slug;
  bool after_separator = true;  // also true before the first output
  const auto n = static_cast<int32_t>(t.size());
  int32_t i = 0;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves `i` past one character and gives a negative value for malformed bytes, which
    // then act as a separator.
    U8_NEXT(t.data(), i, n, c);
    if (c >= 0 && text::is_alphanumeric(char32_t(c))) {
      slug += text::to_lower_full(t.substr(start, i - start));
      after_separator = false;
    } else {
      if (!after_separator) slug += '-';
      after_separator = true;
    }
  }
  // The limit applies to the slug, not the title, since lower-casing can change the byte length.
  // If a three-byte character fills bytes 179 to 181, the cut moves from 180 back to 179. Trailing
  // "-" are removed after this step because the cut itself can expose one.
  if (slug.size() > kMaxSlugBytes) {
    size_t cut = kMaxSlugBytes;  // the slug is valid UTF-8: back off continuation bytes
    while (cut > 0 && (static_cast<unsigned char>(slug[cut]) & 0xC0) == 0x80) --cut;
    slug.resize(cut);
  }
  while (slug.ends_with('-')) slug.pop_back();
  if (slug.empty()) slug = kUntitledSlug;
  return slug;
}

Result<std::string> unique_note_filename(const fs::path& folder, std::string_view slug) {
  return unique_name(folder, slug, ".md", "unique_note_filename");
}

Result<std::string> unique_folder_name(const fs::path& parent, std::string_view name) {
  return unique_name(parent, name, "", "unique_folder_name");
}

Result<std::string> unique_folder_name_for(const fs::path& parent, std::string_view name,
                                           std::string_view own) {
  return unique_name(parent, name, "", "unique_folder_name", own);
}

Result<std::string> create_unique_folder(const fs::path& parent, std::string_view name) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(os_error(ec).context("creating {}", parent.string()));
  for (uint64_t tries = 0; tries < kMaxUniqueNameAttempts; ++tries) {
    // Each round searches again from the plain name, so a name just lost to another writer is now
    // found taken.
    const std::string candidate = VL_TRY(unique_name(parent, name, "", "create_unique_folder"));
    // create_directory returns false without an error when the folder already exists. That case
    // alone leads to another round; a real error ends the call.
    if (fs::create_directory(parent / candidate, ec)) return candidate;
    if (ec) return fail(os_error(ec).context("creating {}", (parent / candidate).string()));
    // Someone else made it first: the next test of the series passes it over.
  }
  return fail("No free name for {} in {} after {} attempts", text::debug_quoted(name),
              parent.string(), kMaxUniqueNameAttempts);
}

// The frontmatter must go first: its closing "---" directly under a line such as "title: x" would
// otherwise be read as an underline and turn that line into "## title: x".
std::string normalize_generated_markdown(std::string_view markdown) {
  std::string pass1 = drop_leading_frontmatter(markdown);
  std::string pass2 = setext_to_atx(pass1);
  return tables_to_bullets(pass2);
}

std::optional<std::vector<std::string>> parse_table_row(std::string_view line) {
  std::string_view t = text::trim(line);
  if (t.size() < 2 || !t.starts_with('|')) return std::nullopt;
  while (t.starts_with('|')) t.remove_prefix(1);
  while (t.ends_with('|')) t.remove_suffix(1);
  std::vector<std::string> cells;
  size_t start = 0;
  while (true) {
    size_t bar = t.find('|', start);
    std::string_view piece = t.substr(start, bar == std::string_view::npos ? t.npos : bar - start);
    // The cell is stored before the test for a further bar, so even "||" yields one cell, an empty
    // one.
    cells.emplace_back(text::trim(piece));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

MeetingFileParts split_meeting_file(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  MeetingFileParts parts;
  size_t block_end = 0;
  if (text.size() > 3 && text.starts_with("---\n")) {
    if (size_t q = text.find("\n---\n", 4); q != std::string_view::npos) {
      // The 5 covers "\n---\n", so the block keeps its closing line break: in "---\na:
      // 1\n---\nText" the match is at 8 and the body starts at 13.
      block_end = q + 5;
    } else if (size_t q2 = text.find("\n---", 4); q2 != std::string_view::npos) {
      // Serves a file that stops right after the closing dashes. The block then lacks a final
      // "\n", which join_meeting_file supplies.
      block_end = q2 + 4;
    }
  }
  parts.frontmatter = std::string(text.substr(0, block_end));
  std::string_view rest = text.substr(block_end);
  // Searching behind the block keeps a matching line inside the frontmatter from being taken as
  // the transcript.
  if (auto t = find_transcript_heading(rest)) {
    parts.body = std::string(text::trim_end(rest.substr(0, *t)));
    parts.transcript = std::string(rest.substr(*t));
  } else {
    parts.body = std::string(text::trim_end(rest));
  }
  return parts;
}

std::string join_meeting_file(std::string_view frontmatter, std::string_view body,
                              std::string_view transcript) {
  std::string out(frontmatter);
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  // Written even when there is no block, so such a file begins with an empty line.
  out += '\n';
  // split_meeting_file trims only the end of the body; trimming the front here keeps empty lines
  // from growing with each split and join.
  if (std::string_view b = text::trim(body); !b.empty()) {
    out += b;
    out += "\n\n";
  }
  out += transcript;
  return out;
}

std::optional<size_t> find_transcript_heading(std::string_view body) {
  constexpr std::string_view kHeading = "## Transcript";
  bool in_fence = false;
  size_t start = 0;
  while (start < body.size()) {
    size_t nl = body.find('\n', start);
    size_t end = nl == std::string_view::npos ? body.size() : nl + 1;
    std::string_view line = body.substr(start, end - start);
    std::string_view lead = text::trim_start(line);
    if (lead.starts_with("```") || lead.starts_with("~~~")) {
      // The fence line itself is never tested as a heading, and a fence left open hides the
      // headings after it.
      in_fence = !in_fence;
    } else if (!in_fence) {
      while (line.ends_with('\n')) line.remove_suffix(1);
      while (line.ends_with('\r')) line.remove_suffix(1);
      // The space after the heading is required, so "## Transcripts" does not match, unlike the
      // plain prefix match of find_markdown_section.
      if (line == kHeading ||
          (line.starts_with(kHeading) && line.substr(kHeading.size()).starts_with(' '))) {
        return start;
      }
    }
    start = end;
  }
  return std::nullopt;
}

std::optional<SectionRange> find_markdown_section(std::string_view document,
                                                  std::string_view heading) {
  SectionRange range;
  size_t search_from = 0;
  // A heading at byte 0 has no "\n" before it, so it needs its own test; elsewhere the "\n" in the
  // search pins the match to a line start.
  if (document.starts_with(heading)) {
    search_from = heading.size();
  } else {
    size_t p = document.find("\n" + std::string(heading));
    if (p == std::string_view::npos) return std::nullopt;
    range.start = p + 1;
    search_from = p + 1 + heading.size();
  }
  // The space in "\n## " keeps "### " subsections inside the range. For "## A\nx\n## B" and "## A"
  // the next break is at 6, so the range is 0 to 7.
  size_t next = document.find("\n## ", search_from);
  range.end = next == std::string_view::npos ? document.size() : next + 1;
  return range;
}

std::vector<std::string> demote_headings(std::string_view markdown) {
  std::vector<std::string> out;
  bool in_fence = false;
  for (std::string_view line : split_lines(markdown)) {
    if (text::trim_start(line).starts_with("```")) {
      in_fence = !in_fence;
      out.emplace_back(line);
    } else if (in_fence) {
      out.emplace_back(line);
    } else if (line.starts_with("## ")) {
      // Both levels end up at "### ", so outside fences no line is left that find_markdown_section
      // would take as the end of the surrounding "## " section.
      out.push_back("### " + std::string(line.substr(3)));
    } else if (line.starts_with("# ")) {
      out.push_back("### " + std::string(line.substr(2)));
    } else {
      out.emplace_back(line);
    }
  }
  return out;
}

std::vector<LineOffset> line_offsets(std::string_view text) {
  std::vector<LineOffset> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    // The piece loses its line break but `end` still counts it, so offsets stay true to the
    // source: "ab\r\ncd" gives "ab" at 0 and "cd" at 4.
    std::string_view piece = text.substr(start, end - start);
    while (piece.ends_with('\n') || piece.ends_with('\r')) piece.remove_suffix(1);
    out.push_back({start, std::string(piece)});
    start = end;
  }
  return out;
}

// The characters are dropped, not escaped, so the original value cannot be recovered. Without ">"
// a value cannot contain the "-->" that closes an HTML comment.
std::string sanitize_marker_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '"' && c != '<' && c != '>') out += c;
  }
  return out;
}

}  // namespace vellumio::vault
