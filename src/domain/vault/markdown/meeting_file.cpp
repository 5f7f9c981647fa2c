/*
 * Builds a meeting's Markdown file from its session row, transcript segments and speaker matches,
 * and reads such a file back into frontmatter and sections. A writer makes a fresh Frontmatter,
 * fills it up with what only the previous file holds, assembles the text in memory and hands it to
 * write_file_atomic_md, which swaps it in by rename. write_meeting_file keeps the body but renders
 * the transcript section again; rerender_meeting_file keeps both and skips the write when the text
 * comes out the same; update_meeting_frontmatter edits a file without the database.
 * parse_meeting_file sorts text by heading for reading, while strip_frontmatter keeps raw pieces
 * for rewriting. The mutex table in FileLock is shared by the whole process and keyed by session
 * id, or by path for a file without one.
 */
#include "vault/markdown/meeting_file.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "db/session_folders.h"
#include "util/atomic.h"
#include "util/crypto.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/cache/index_file.h"
#include "vault/cache/people_index.h"
#include "vault/frontmatter.h"
#include "vault/paths.h"

namespace vellumio::vault::markdown {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kTranscriptHeading = "## Transcript";

// ---- Frontmatter fences --------------------------------------------------------------------

// Length of a fence line "---" at `pos` ending in "\n" or "\r\n"; 0 when there is none.
size_t fence_line_at(std::string_view s, size_t pos) {
  // `pos` may be at most s.size(), since substr throws beyond that; the callers pass 0 or the
  // index after a line feed they found. A "---" at the very end of the text, without a line break,
  // gives 0, and so does "----".
  if (s.substr(pos, 4) == "---\n") return 4;
  if (s.substr(pos, 5) == "---\r\n") return 5;
  return 0;
}

// A frontmatter block at the start of `s`: an opening fence line and the first later fence
// line (searched from the end of the opening one).
struct Block {
  size_t yaml_begin = 0;  // after the opening line
  size_t yaml_end = 0;    // the line feed before the closing "---"
  size_t end = 0;         // after the closing line's line break
};
// For "---\na: 1\n---\nbody" the opening line takes 4 bytes, the search finds the line feed at 8
// and the closing line at 9 takes 4 more: Block{4, 8, 13}. The YAML is then [4, 8), "a: 1", and
// the text after the block starts at 13.
std::optional<Block> find_block(std::string_view s) {
  size_t open = fence_line_at(s, 0);
  if (open == 0) return std::nullopt;
  // A hit such as "\n----" or "\n--- x" is no fence line, so the search goes on one byte later
  // instead of giving up.
  for (size_t q = s.find("\n---", open); q != std::string_view::npos; q = s.find("\n---", q + 1)) {
    if (size_t close = fence_line_at(s, q + 1)) return Block{open, q, q + 1 + close};
  }
  return std::nullopt;
}

// find_block looks for the opening fence at byte 0 only, so a mark left in front would hide the
// block. The loop also takes off several marks in a row.
std::string_view skip_boms(std::string_view s) {
  while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
  return s;
}

// Used on the body before assemble_rerender, which puts one line feed of its own in front; without
// this step each re-render would add a blank line and never compare equal.
std::string_view drop_leading_line_breaks(std::string_view s) {
  while (true) {
    if (s.starts_with('\n')) {
      s.remove_prefix(1);
    } else if (s.starts_with("\r\n")) {
      s.remove_prefix(2);
    } else {
      return s;
    }
  }
}

// ---- Files -----------------------------------------------------------------------------------

// The whole file; text that is not UTF-8 fails like a read error.
Result<std::string> read_text(const fs::path& path) { return read_utf8_file(path); }

Result<std::string> serialize_frontmatter(const Frontmatter& fm) {
  return with_context(fm.serialize(), "Failed to serialize frontmatter");
}

// The closing fence is appended right after this text, so a missing line break would glue "---" to
// the last YAML line.
std::string with_final_line_feed(std::string s) {
  if (!s.ends_with('\n')) s += '\n';
  return s;
}

// ---- Building --------------------------------------------------------------------------------

std::string duration_text(std::optional<double> seconds) {
  // An absent or negative duration and NaN all end as "0s": NaN fails both comparisons below and
  // leaves s at 0. 3725.4 rounds to 3725 and gives "1h 2m 5s"; 59.5 rounds to 60 and gives "1m
  // 0s".
  double r = std::round(seconds.value_or(0.0));  // halves away from zero
  uint64_t s = 0;
  // Converting a double beyond the range of uint64_t is undefined, so the clamp sits a little
  // below 2^64.
  if (r >= 1.8e19) {
    s = std::numeric_limits<uint64_t>::max();
  } else if (r > 0) {
    s = uint64_t(r);
  }
  uint64_t h = s / 3600, m = (s % 3600) / 60, rest = s % 60;
  if (s > 3599) return fmt::format("{}h {}m {}s", h, m, rest);
  if (s > 59) return fmt::format("{}m {}s", m, rest);
  return fmt::format("{}s", rest);
}

// Clamps before converting, because casting NaN or an out-of-range double to an integer is
// undefined. The bound is 2^63, one more than the largest int64_t, hence ">=" and not ">".
int64_t saturating_seconds(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return int64_t(d);  // truncates toward zero
}

// The session row may hold an empty path; it counts as absent, so that no empty value is written
// as a media file.
std::optional<std::string> non_empty(const std::optional<std::string>& s) {
  if (s && !s->empty()) return s;
  return std::nullopt;
}

// The microphone file is the primary one when there is one, otherwise the system file. With only a
// system path, `primary` and `system` are equal and `mic` stays unset; with neither there is no
// audio record at all.
std::optional<AudioAssets> audio_assets(const db::MeetingSession& session) {
  auto mic = non_empty(session.mic_audio_path);
  auto system = non_empty(session.system_audio_path);
  if (!mic && !system) return std::nullopt;
  AudioAssets a;
  a.primary = mic ? *mic : *system;
  a.mic = mic;
  a.system = system;
  if (session.duration_seconds)
    a.primary_duration_seconds = saturating_seconds(*session.duration_seconds);
  return a;
}

nlohmann::json parse_metadata(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  // The last argument turns exceptions off: broken JSON comes back as a discarded value. Metadata
  // that is absent, broken or not an object becomes null, so the fields drawn from it are left out
  // and the meeting file is still written.
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return nullptr;
  return j;
}

// Gives nullptr for a missing key and also when `j` is no object, so lookups can be chained
// without checking types in between. The pointer leads into `j` and is good only while `j` lives
// unchanged.
const nlohmann::json* member(const nlohmann::json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> diarization_skipped(const nlohmann::json& meta) {
  const nlohmann::json* d = member(meta, "diarization");
  const nlohmann::json* skipped = d ? member(*d, "skipped") : nullptr;
  // Only a string counts; a boolean or a number under the same key reads as not skipped.
  if (skipped && skipped->is_string()) return skipped->get<std::string>();
  return std::nullopt;
}

// Takes each entry of calendar_event.attendees either as a bare string or as an object with
// `email` and `name`. An entry without an e-mail is dropped, as is one of another type; order and
// duplicates stay as they are in the list.
std::vector<AttendeeRich> attendees_from(const nlohmann::json& meta) {
  std::vector<AttendeeRich> out;
  const nlohmann::json* event = member(meta, "calendar_event");
  if (!event) return out;
  std::optional<std::string> organizer;
  if (const nlohmann::json* o = member(*event, "organizer_email"); o && o->is_string()) {
    organizer = text::to_lower_full(o->get<std::string>());
  }
  const nlohmann::json* list = member(*event, "attendees");
  if (!list || !list->is_array()) return out;
  for (const nlohmann::json& a : *list) {
    std::string email, name;
    if (a.is_string()) {
      email = a.get<std::string>();
    } else if (a.is_object()) {
      // The type check has to come first, since the library throws when a value that is no string
      // is converted to one.
      if (const nlohmann::json* e = member(a, "email"); e && e->is_string()) email = *e;
      if (const nlohmann::json* n = member(a, "name"); n && n->is_string()) name = *n;
    } else {
      continue;
    }
    std::string_view e = text::trim(email);
    if (e.empty()) continue;
    AttendeeRich r;
    r.email = std::string(e);
    if (std::string_view n = text::trim(name); !n.empty()) r.name = std::string(n);
    // Both sides are lower-cased for the comparison only; the stored e-mail keeps its spelling.
    // Without an organizer in the event nobody is marked.
    r.is_organizer = organizer && *organizer == text::to_lower_full(e);
    out.push_back(std::move(r));
  }
  return out;
}

// Each non-blank participant becomes a wikilink around its trimmed text: " ops-lead " gives
// "[[ops-lead]]". The text is not looked up or turned into a slug.
std::vector<std::string> people_from(const nlohmann::json& meta) {
  std::vector<std::string> out;
  const nlohmann::json* import = member(meta, "import");
  const nlohmann::json* list = import ? member(*import, "participants") : nullptr;
  if (!list || !list->is_array()) return out;
  for (const nlohmann::json& p : *list) {
    if (!p.is_string()) continue;
    // get_ref hands out the string inside `meta`, so the view `t` stays valid; get<std::string>()
    // would return a temporary and leave the view dangling.
    std::string_view t = text::trim(p.get_ref<const std::string&>());
    if (!t.empty()) out.push_back(fmt::format("[[{}]]", t));
  }
  return out;
}

// A speaker the user named carries the name on its lines, and its attribution keeps the label
// it was named from: the first such attribution of `name`, so that a rebuilt map does not forget
// who the speaker is (the review would ask for the name again). One whose label some lines still
// carry belongs to those lines instead.
const SpeakerAttribution* named_from(const std::vector<TranscriptSegment>& segments,
                                     const std::string& name,
                                     const std::vector<SpeakerAttribution>& existing) {
  // With lines that now read "Guest A", an entry with label "Speaker 2" and name "Guest A" is
  // returned as long as no line still says "Speaker 2". The pointer leads into `existing`.
  for (const SpeakerAttribution& e : existing) {
    if (e.source != AttributionSource::Manual || e.confidence != SpeakerConfidence::High ||
        e.name != name)
      continue;
    const bool label_in_use = std::any_of(segments.begin(), segments.end(), [&](const auto& s) {
      return s.speaker && *s.speaker == e.label;
    });
    if (!label_in_use) return &e;
  }
  return nullptr;
}

// Makes one entry for each distinct label, in order of first appearance. The sources are tried in
// a fixed order: an entry set by hand, a new match, an old enrollment, an entry the label was
// named from, and last a default. An old entry whose label no longer occurs survives only through
// named_from.
std::vector<SpeakerAttribution> speaker_map_for(const std::vector<TranscriptSegment>& segments,
                                                const SpeakerMatches& matches,
                                                const std::vector<SpeakerAttribution>& existing) {
  std::vector<SpeakerAttribution> out;
  // The views point into `segments`, which must not change while the loop runs.
  std::vector<std::string_view> seen;
  for (const TranscriptSegment& seg : segments) {
    if (!seg.speaker) continue;
    const std::string& label = *seg.speaker;
    if (std::find(seen.begin(), seen.end(), label) != seen.end()) continue;
    seen.push_back(label);

    const SpeakerAttribution* old = nullptr;
    for (const SpeakerAttribution& e : existing) {
      // Should a label be listed twice in the old map, the first entry counts.
      if (e.label == label) {
        old = &e;
        break;
      }
    }
    if (old && old->source == AttributionSource::Manual) {
      // A manual entry comes before any new match, so matching again cannot overrule what was set
      // by hand.
      out.push_back(*old);
    } else if (auto m = matches.find(label); m != matches.end()) {
      // A new match replaces an older enrollment entry for the label, since that one is looked at
      // only when there is no match.
      out.push_back(
          {label, label, std::nullopt, m->second.confidence, m->second.source, m->second.slug});
    } else if (old && old->source == AttributionSource::Enrollment) {
      // The re-render paths pass no matches; without this branch they would turn an enrolled
      // speaker back into the default entry.
      out.push_back(*old);
    } else if (const SpeakerAttribution* named = named_from(segments, label, existing)) {
      // The entry goes in as it is, with its old label rather than the one the lines carry, so
      // that later rebuilds can find it again.
      out.push_back(*named);
    } else {
      // The label "You" starts with medium confidence, every other unknown label with low.
      out.push_back({label, std::nullopt, std::nullopt,
                     label == "You" ? SpeakerConfidence::Medium : SpeakerConfidence::Low,
                     AttributionSource::Deterministic, std::nullopt});
    }
  }
  return out;
}

// Whether the transcript in the file is the live one, which no diarization ever saw: the batch
// pass was skipped ("live_only") or its lines were dropped for the live ones.
bool live_transcript_kept(const nlohmann::json& meta) {
  const nlohmann::json* t = member(meta, "transcription");
  if (!t) return false;
  const nlohmann::json* mode = member(*t, "mode");
  const nlohmann::json* kept = member(*t, "kept_live_segments");
  // Either sign is enough, and a value of the wrong type counts as not set.
  return (mode && mode->is_string() && mode->get<std::string>() == "live_only") ||
         (kept && kept->is_boolean() && kept->get<bool>());
}

std::optional<TranscriptMeta> transcript_meta(const std::vector<TranscriptSegment>& segments,
                                              const nlohmann::json& meta) {
  // Without segments the whole record is left out, not written with a count of 0.
  if (segments.empty()) return std::nullopt;
  TranscriptMeta t;
  t.format = "jsonl";
  t.segment_count = segments.size();
  t.diarization_skipped = diarization_skipped(meta);
  // One segment with a label is enough. The lambda returns the optional itself, which is tested
  // for being set, not for its text.
  t.speaker_attribution_done =
      std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.speaker; });
  if (t.speaker_attribution_done) {
    t.attribution_levels_applied.push_back("stem");
    // The second level is listed only when nothing says that diarization did not reach these
    // lines. Labelled segments with empty metadata give "stem" and "ml_diarization"; with `mode`
    // set to "live_only" just "stem" remains.
    if (!t.diarization_skipped && !live_transcript_kept(meta))
      t.attribution_levels_applied.push_back("ml_diarization");
  }
  return t;
}

// The person slug of an e-mail address in "<cache>/people-index.json", read anew each call.
std::optional<std::string> lookup_person_in_index(const fs::path& cache_dir,
                                                  std::string_view email) {
  auto index = vault::cache::read_people_index(cache_dir);
  // A failed read and an index that is not there are treated alike: no link, no error.
  if (!index || !*index) return std::nullopt;
  const std::string* slug = (*index)->slug_for_email(email);
  // The slug is copied out, because `index` ends with this function.
  return slug ? std::optional(*slug) : std::nullopt;
}

// "mm:ss" below an hour, "hh:mm:ss" from one hour on.
std::string time_stamp(int64_t ms) {
  // A negative time shows as "00:00". 65,000 ms gives "01:05".
  int64_t s = std::max<int64_t>(ms / 1000, 0);
  int64_t h = s / 3600, m = (s % 3600) / 60, r = s % 60;
  // 3,599,999 ms still gives "59:59"; 3,600,000 ms switches to "01:00:00".
  if (ms > 3'599'999) return fmt::format("{:02}:{:02}:{:02}", h, m, r);
  return fmt::format("{:02}:{:02}", m, r);
}

// Rust-style alphanumeric: the Alphabetic property or a numeric general category.
bool is_alphanumeric(UChar32 c) {
  // So accented letters, CJK characters and signs like "½" stay in a slug, while hyphens,
  // underscores and spaces separate words.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Lower-cases the title and joins its alphanumeric runs with single hyphens: "Q3: Budget & Plan!"
// becomes "q3-budget-plan". A title without such characters gives an empty slug, which the caller
// must handle.
std::string title_slug(std::string_view title) {
  std::string lower = text::to_lower_full(title);
  std::string slug;
  bool pending_hyphen = false;
  int32_t i = 0, n = int32_t(lower.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // Moves `i` past one whole code point and sets `c` negative for malformed bytes, which then
    // act as a separator.
    U8_NEXT(lower.data(), i, n, c);
    if (c >= 0 && is_alphanumeric(c)) {
      // The hyphen is written only once another kept character follows, so separators at the start
      // or the end leave none and a run of them leaves one.
      if (pending_hyphen && !slug.empty()) slug += '-';
      pending_hyphen = false;
      slug.append(lower, size_t(start), size_t(i - start));
    } else {
      pending_hyphen = true;
    }
  }
  if (slug.size() > 60) {
    // Keep the characters that begin before byte 60.
    int32_t j = 0, m = int32_t(slug.size()), cut = 0;
    // A character that begins before byte 60 is kept whole, so the result can be slightly longer:
    // after 59 ASCII letters a three-byte character is kept and the cut falls at 62.
    while (j < m && j < 60) {
      UChar32 c;
      U8_NEXT(slug.data(), j, m, c);
      cut = j;
    }
    // The cut can fall right behind a hyphen, which the loop below takes off again.
    slug.resize(size_t(cut));
    while (slug.ends_with('-')) slug.pop_back();
  }
  return slug;
}

std::string now_rfc3339() { return vault::cache::index_time_now(); }

// The resolver holds a reference to `db` and must not outlive it; here it is passed only to calls
// that finish before `db` can go away.
db::UserRootResolver root_of(const db::MeetingDatabase& db) {
  return [&db]() { return db.user_data_dir(); };
}

// "---\n", the YAML, "---\n"; a line feed and the body when there is one; the transcript
// section as it is. The form the re-render compares with the file.
Result<std::string> assemble_rerender(const Frontmatter& fm, std::string_view body,
                                      std::string_view transcript_section) {
  std::string out = "---\n" + with_final_line_feed(VL_TRY(serialize_frontmatter(fm))) + "---\n";
  // The form has to match what a re-render reads back, or an unchanged file would compare as
  // different. An empty body adds nothing, so the transcript heading then follows the closing
  // fence directly.
  if (!body.empty()) {
    out += '\n';
    out += body;
    // The body normally still has the blank lines that stood before the transcript heading; only
    // one that ends in mid-line gets a break, so the heading starts its own line.
    if (!body.ends_with('\n')) out += '\n';
  }
  out += transcript_section;
  return out;
}

// Needed before write_file_atomic_md, which does not create the folder. A folder that is already
// there is no error.
Status create_parent(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(os_error(ec).context("creating {}", path.parent_path().string()));
  return {};
}

}  // namespace

// ---- Reading ---------------------------------------------------------------------------------

Result<MeetingFile> read_meeting_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text)
    return fail(std::move(text.error()).context("Failed to read meeting file: {}", path.string()));
  return parse_meeting_file(*text);
}

// Splits the text into frontmatter and the sections named below. Text before the first "## "
// heading and sections with other headings are dropped, so the result is for reading; a writer
// that must keep the body takes it from strip_frontmatter or find_block.
Result<MeetingFile> parse_meeting_file(std::string_view text) {
  std::string_view t = text::trim_start(text);
  if (!t.starts_with("---")) return fail("Meeting file missing YAML frontmatter delimiter");
  std::string_view rest = t.substr(3);
  // `rest` still begins with the line break of the opening line, so "---\n---" matches right here:
  // the YAML is empty and the parse fails for `title`.
  size_t close = rest.find("\n---");
  if (close == std::string_view::npos) {
    return fail("Meeting file missing closing frontmatter delimiter");
  }
  MeetingFile file;
  file.frontmatter =
      VL_TRY_CTX(Frontmatter::from_yaml(rest.substr(0, close)), "Failed to parse frontmatter YAML");

  // Skips the "\n---" itself; what is left of the closing line is handled as the first body line.
  std::string_view body = rest.substr(close + 4);
  std::optional<std::string> heading;
  std::string buffer;
  // Stores the section collected so far; runs at each new heading and once more after the loop. A
  // section without text leaves its field unset, and of two sections with the same heading the
  // later one with text wins. Headings must match in case.
  auto close_section = [&] {
    std::string_view content = text::trim(buffer);
    if (!heading || content.empty()) return;
    std::optional<std::string>* slot = nullptr;
    if (*heading == "Summary") slot = &file.summary;
    if (*heading == "Notes") slot = &file.notes;
    if (*heading == "Chapters") slot = &file.chapters;
    // Handled apart from the slots because `transcript` is a plain string, empty rather than unset
    // when missing.
    if (*heading == "Transcript") {
      file.transcript = std::string(content);
    } else if (slot) {
      *slot = std::string(content);
    }
  };
  size_t start = 0;
  while (start < body.size()) {
    size_t nl = body.find('\n', start);
    size_t end = nl == std::string_view::npos ? body.size() : nl;
    std::string_view line = body.substr(start, end - start);
    // Files with "\r\n" line ends thus give sections with plain line feeds.
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = nl == std::string_view::npos ? body.size() : nl + 1;
    // "### " does not match, because its third character is no space; deeper headings stay in the
    // text of their section.
    if (line.starts_with("## ")) {
      close_section();
      heading = std::string(text::trim(line.substr(3)));
      buffer.clear();
    } else if (!(buffer.empty() && text::trim(line).empty())) {
      // Blank lines ahead of a section's first text do not get here; later ones do and keep
      // paragraphs apart. The line feed goes between lines, so the buffer never starts with one.
      if (!buffer.empty()) buffer += '\n';
      buffer += line;
    }
  }
  // The last section has no heading after it to close it.
  close_section();
  file.transcript = std::string(text::trim(file.transcript));
  return file;
}

// Cuts the text into the block with its fence lines, the body, and the transcript from its heading
// on. Without a block the frontmatter is empty and the body starts at the top. Leading byte order
// marks are dropped.
MeetingFileParts strip_frontmatter(std::string_view text) {
  std::string_view rest = skip_boms(text);
  size_t block_end = 0;
  if (auto block = find_block(rest)) {
    block_end = block->end;
  } else if (size_t open = fence_line_at(rest, 0)) {
    // A closing line at the very end of the file, without its line feed.
    if (size_t q = rest.find("\n---", open); q != std::string_view::npos) block_end = q + 4;
  }
  MeetingFileParts parts;
  parts.frontmatter = std::string(rest.substr(0, block_end));
  std::string_view body = rest.substr(block_end);
  if (auto p = vault::find_transcript_heading(body)) {
    // The blank lines before the heading go, as the writers that use these parts put in their own.
    parts.body = std::string(text::trim_end(body.substr(0, *p)));
    parts.transcript = std::string(body.substr(*p));
  } else {
    parts.body = std::string(text::trim_end(body));
  }
  return parts;
}

// ---- Rendering -------------------------------------------------------------------------------

MeetingDocument build_meeting_frontmatter(const db::MeetingSession& session,
                                          const std::vector<TranscriptSegment>& segments,
                                          const SpeakerMatches& matches,
                                          const std::vector<SpeakerAttribution>& existing) {
  // Null when the session has no usable metadata; the helpers below then find no member and return
  // empty results.
  nlohmann::json meta = parse_metadata(session.metadata);
  Frontmatter fm;
  fm.title = session.title ? *session.title : std::string(kUntitledMeeting);
  // Any kind other than a voice memo is written as a meeting; dictation is not produced here.
  fm.type = session.kind == db::SessionKind::kVoiceMemo ? ContentType::Memo : ContentType::Meeting;
  fm.date = session.started_at;
  fm.duration = duration_text(session.duration_seconds);
  fm.source = "vellumio";
  // "completed" is split by whether there are lines: "no-speech" without segments, "complete" with
  // them. Other states go into the file as stored.
  if (session.status == "completed") {
    fm.status = segments.empty() ? "no-speech" : "complete";
  } else {
    fm.status = session.status;
  }
  fm.attendees = attendees_from(meta);
  fm.people = people_from(meta);
  fm.speaker_map = speaker_map_for(segments, matches, existing);
  // Derived from the session id alone, so every rebuild of the same session gives the same 16 hex
  // digits.
  fm.sync_id = crypto::sha256_hex(session.id).substr(0, 16);
  // A link needs both the event and its provider; half a link is left out.
  if (session.calendar_event_id && session.calendar_provider) {
    fm.calendar = CalendarLink{*session.calendar_provider, *session.calendar_event_id,
                               session.calendar_link_confidence, std::nullopt};
  }
  fm.audio = audio_assets(session);
  if (auto video = non_empty(session.video_path)) fm.video = VideoAssets{*video, std::nullopt, {}};
  fm.transcript = transcript_meta(segments, meta);
  // Differs on each build. rerender_meeting_file puts the old stamp back before it compares, or no
  // file would ever count as unchanged.
  fm.modified_at = now_rfc3339();
  fm.session_id = session.id;
  fm.media_evicted_at = session.media_evicted_at;
  return MeetingDocument{std::move(fm), render_transcript_section(segments), std::nullopt,
                         session.notes};
}

Frontmatter build_folder_meeting_frontmatter(const db::UserRootResolver& user_root,
                                             const db::MeetingSession& session,
                                             const std::vector<TranscriptSegment>& segments,
                                             const SpeakerMatches& matches,
                                             const std::vector<SpeakerAttribution>& existing) {
  Frontmatter fm = build_meeting_frontmatter(session, segments, matches, existing).frontmatter;
  if (session.folder_id && !session.folder_id->empty()) fm.folder = session.folder_id;
  // A resolver that is not set is treated like one that fails: the frontmatter is returned
  // complete but for the person links.
  auto root = user_root ? user_root() : Result<fs::path>(fail("no user data root"));
  if (!root) return fm;
  fs::path cache = *root / "cache";
  // The index is read again for each attendee that has no link yet; an e-mail it does not know
  // leaves the attendee as it is.
  for (AttendeeRich& a : fm.attendees) {
    if (a.person) continue;
    if (auto slug = lookup_person_in_index(cache, a.email)) a.person = fmt::format("[[{}]]", *slug);
  }
  return fm;
}

// Puts a line with the speaker and the time before each run of lines by one speaker, and a blank
// line between runs. "You" at 0 ms with "Hi", then no speaker at 65,000 ms with "ok", gives
// "**You** (00:00)\nHi\n\n(01:05)  \nok\n". The "## Transcript" heading is left to the callers.
std::string render_transcript_section(const std::vector<TranscriptSegment>& segments) {
  std::string out;
  const std::string* previous = nullptr;
  for (const TranscriptSegment& seg : segments) {
    // `previous` is null at the start and during lines without a speaker, so a transcript with no
    // labels at all gets no time lines.
    bool changed = seg.speaker ? (!previous || *previous != *seg.speaker) : previous != nullptr;
    if (changed) {
      if (!out.empty()) out += '\n';
      if (seg.speaker) {
        out += fmt::format("**{}** ({})\n", *seg.speaker, time_stamp(seg.start_time_ms));
      } else {
        // The two spaces before the line feed are a Markdown hard break, which keeps the time on a
        // line of its own when the page is shown.
        out += fmt::format("({})  \n", time_stamp(seg.start_time_ms));
      }
      previous = seg.speaker ? &*seg.speaker : nullptr;
    }
    out += seg.text;
    out += '\n';
  }
  return out;
}

Result<std::string> default_meeting_body(const db::MeetingDatabase& db,
                                         std::string_view session_id) {
  auto session = db.get_session(session_id);
  if (!session) return fail(std::move(session.error()).prefixed("DB error"));
  if (!*session) return fail("session '{}' not found", session_id);
  // Loaded for its errors only: a session whose transcript cannot be read gets no file.
  VL_TRY(with_prefix(load_transcript_segments(db, session_id), "DB error loading segments"));
  // "## Notes" comes last so that the session's notes can simply be appended under it. Both
  // headings are written even when there is nothing below them.
  std::string body = "## Summary\n\n## Notes\n\n";
  const auto& notes = (*session)->notes;
  if (notes && !text::trim(*notes).empty()) {
    body += text::trim(*notes);
    body += "\n\n";
  }
  return body;
}

Result<std::string> render_meeting_file(const Frontmatter& frontmatter, std::string_view transcript,
                                        const std::optional<std::string>& summary,
                                        const std::optional<std::string>& notes) {
  // Relies on serialize() ending with a line break; the closing fence would otherwise land on the
  // last YAML line. An empty summary or empty notes leave out the heading too, but the transcript
  // heading is written in any case.
  std::string out = "---\n" + VL_TRY(serialize_frontmatter(frontmatter)) + "---\n\n";
  if (summary && !summary->empty()) out += "## Summary\n\n" + *summary + "\n\n";
  if (notes && !notes->empty()) out += "## Notes\n\n" + *notes + "\n\n";
  out += "## Transcript\n\n";
  out += transcript;
  out += '\n';
  return out;
}

std::string meeting_file_stem(std::string_view title, std::string_view date) {
  // Keeps the first ten bytes, the day part of an ISO time stamp; a shorter date is used whole.
  // The loop below steps back over UTF-8 continuation bytes, so the cut cannot split a character.
  // The title "Weekly Sync" then gives "<day>-weekly-sync.md", extension included.
  size_t cut = std::min<size_t>(date.size(), 10);
  while (cut > 0 && cut < date.size() && (uint8_t(date[cut]) & 0xC0) == 0x80) --cut;
  std::string_view day = date.substr(0, cut);
  std::string slug = title_slug(title);
  if (slug.empty()) return fmt::format("{}-untitled.md", day);
  return fmt::format("{}-{}.md", day, slug);
}

fs::path unique_meeting_path(const fs::path& path) {
  // With an error code exists() does not throw; when the check itself fails it returns false, and
  // the name is taken as free.
  std::error_code ec;
  if (!fs::exists(path, ec)) return path;
  std::string stem = path.stem().string();
  if (stem.empty() || !text::is_valid_utf8(stem)) stem = "meeting";
  std::string ext = path.extension().string();
  // extension() includes the dot, which the format strings below add themselves.
  ext = ext.empty() ? "md" : ext.substr(1);
  if (!text::is_valid_utf8(ext)) ext = "md";
  fs::path parent = path.parent_path();
  // If "plan.md" is taken, this tries "plan-2.md" up to "plan-99.md"; when all of them exist, the
  // current time in milliseconds takes the place of the counter.
  for (int n = 2; n <= 99; ++n) {
    fs::path candidate = parent / fmt::format("{}-{}.{}", stem, n, ext);
    if (!fs::exists(candidate, ec)) return candidate;
  }
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  return parent / fmt::format("{}-{}.{}", stem, ms, ext);
}

Result<fs::path> create_meeting_file(const Frontmatter& frontmatter, std::string_view transcript,
                                     const std::optional<std::string>& summary,
                                     const std::optional<std::string>& notes, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec).context("Failed to create meetings dir: {}", dir.string()));
  // The name can carry a counter, so callers must go on with the returned path and not derive it
  // again. The text is rendered before anything is written: a frontmatter that cannot be
  // serialized leaves no file behind.
  fs::path path = unique_meeting_path(dir / meeting_file_stem(frontmatter.title, frontmatter.date));
  std::string text = VL_TRY(render_meeting_file(frontmatter, transcript, summary, notes));
  VL_TRY(write_file_atomic_md(path, text));
  return path;
}

// Relative to the parent of `dir`, so the folder's own name stays in the result:
// "/v/meetings/a.md" with "/v/meetings" gives "meetings/a.md".
std::string relative_vault_path(const fs::path& path, const fs::path& dir) {
  fs::path base = dir.has_parent_path() ? dir.parent_path() : dir;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/v2/a.md" is not below "/v". Nothing is looked up on
    // disk: links and ".." are not resolved. A path outside the base is returned in full.
    if (p == path.end() || *p != *b) return text::repair_utf8(path.string());
  }
  fs::path rel;
  for (; p != path.end(); ++p) rel /= *p;
  return text::repair_utf8(rel.string());
}

// ---- Writing ---------------------------------------------------------------------------------

namespace {

// What a meeting file holds that the database does not: the page's own chrome and order (set
// on the meeting's page), its tags, the decisions, intents and entities written into it, the
// links and sharing recorded there, attendees the session's details do not name. A frontmatter
// rebuilt from the database takes them over from the file it replaces, or a meeting transcribed
// again would lose its icon and cover, and one whose media were evicted its tags.
void keep_what_only_the_file_holds(Frontmatter& fresh, Frontmatter&& old) {
  // The fresh value wins, and the old one is moved in only where the database gave none. `old` is
  // used up by this function and must not be read afterwards.
  auto keep = [](auto& now, auto& before) {
    if (!now) now = std::move(before);
  };
  // An empty list cannot be told from one that was cleared, so here too the file's entries come
  // back whenever the fresh list is empty.
  auto keep_list = [](auto& now, auto& before) {
    if (now.empty()) now = std::move(before);
  };
  // Attendees and their person links come from the session's calendar details when it has
  // them; a file's own (a vault restored without its database, an invitee added) stay otherwise.
  keep_list(fresh.attendees, old.attendees);
  keep_list(fresh.people, old.people);
  // speaker_map, summary_variant and transcript_cleaned are not handled here: the map was already
  // merged by speaker_map_for, and the other two hold only if the caller keeps the body or the
  // transcript they describe.
  keep(fresh.recorded_by, old.recorded_by);
  keep(fresh.entities, old.entities);
  keep_list(fresh.decisions, old.decisions);
  keep_list(fresh.intents, old.intents);
  keep(fresh.visibility, old.visibility);
  keep(fresh.belongs_to, old.belongs_to);
  keep_list(fresh.related_meetings, old.related_meetings);
  keep_list(fresh.tags, old.tags);
  keep(fresh.icon, old.icon);
  keep(fresh.position, old.position);
  keep(fresh.description, old.description);
  keep(fresh.cover, old.cover);
  keep(fresh.cover_position, old.cover_position);
}

}  // namespace

Status write_meeting_file(const db::MeetingDatabase& db, std::string_view session_id,
                          const SpeakerMatches& matches) {
  // Refuses recording sessions before touching a lock or a file. A failed query or a missing row
  // passes here and is left to the calls below.
  if (auto row = db.get_session(session_id);
      row && *row && (*row)->kind == db::SessionKind::kRecording) {
    return fail(
        "write_meeting_file called for recording session '{}'; recordings use vault::recording",
        session_id);
  }
  // Taken before the old file is read and held until the new one is in place, so two calls for one
  // session cannot overwrite each other's result. lock_meeting_file arrives at the same key
  // through the `session_id` in the file; a thread that holds that guard must not call this
  // function for the session.
  FileLock::Guard guard = FileLock::acquire(fs::path(std::string(session_id)));

  fs::path path = VL_TRY(db::meeting_file_path(db, session_id));
  VL_TRY(create_parent(path));
  std::optional<std::string> previous;
  std::string body;
  // True only when the body comes from the old file; this later decides whether its summary
  // variant still applies.
  bool body_kept = false;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    body = VL_TRY(default_meeting_body(db, session_id));
  } else {
    // An existing file that cannot be read ends the call; treating it as missing would replace its
    // body with the default one.
    previous = VL_TRY_CTX(read_text(path), "reading {}", path.string());
    MeetingFileParts parts = strip_frontmatter(*previous);
    body_kept = !text::trim(parts.body).empty();
    // A file with nothing but frontmatter and transcript gets the default body, like a new one.
    body = body_kept ? std::move(parts.body) : VL_TRY(default_meeting_body(db, session_id));
  }

  // Loaded again under the lock; the first row served only the check of its kind.
  auto session = db.get_session(session_id);
  if (!session) return fail(std::move(session.error()).prefixed("DB error"));
  if (!*session) return fail("session '{}' not found", session_id);
  auto segments =
      VL_TRY(with_prefix(load_transcript_segments(db, session_id), "DB error loading segments"));

  std::vector<SpeakerAttribution> existing;
  std::optional<Frontmatter> old_fm;
  if (previous) {
    // A file whose frontmatter does not parse is no error: it is rebuilt from the database, and
    // only its body is carried over.
    if (auto parsed = parse_meeting_file(*previous)) {
      // The map has to be moved out before the whole frontmatter is, since after that the source
      // may no longer be read.
      existing = std::move(parsed->frontmatter.speaker_map);
      old_fm = std::move(parsed->frontmatter);
    }
  }
  Frontmatter fm =
      build_folder_meeting_frontmatter(root_of(db), **session, segments, matches, existing);
  // Two fields the database does not hold: which summary variant the kept body carries, and
  // the related-meeting links. Rebuilding without them would lose them on every rewrite (a
  // title change right after the summary dropped the variant just recorded).
  if (old_fm) {
    if (body_kept && !fm.summary_variant) fm.summary_variant = std::move(old_fm->summary_variant);
    keep_what_only_the_file_holds(fm, std::move(*old_fm));
  }
  std::string text = "---\n" + VL_TRY(serialize_frontmatter(fm)) + "---\n\n";
  if (std::string_view trimmed = text::trim(body); !trimmed.empty()) {
    text += trimmed;
    text += "\n\n";
  }
  // The section is rendered anew from the database, so transcript_cleaned is not taken over from
  // the old file, unlike in rerender_meeting_file.
  text += "## Transcript\n\n";
  text += render_transcript_section(segments);
  text += '\n';
  return write_file_atomic_md(path, text);
}

// Returns only the speaker map. A file that is missing, unreadable or malformed gives an empty
// map, so callers go on without old attributions.
std::vector<SpeakerAttribution> read_existing_frontmatter(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  auto file = read_meeting_file(path);
  return file ? std::move(file->frontmatter.speaker_map) : std::vector<SpeakerAttribution>();
}

namespace {

Status rerender_new_file(const db::MeetingDatabase& db, std::string_view session_id) {
  auto session = db.get_session(session_id);
  if (!session) return fail(std::move(session.error()).prefixed("DB error"));
  if (!*session) return fail("session '{}' not found", session_id);
  // Its error already reads "Failed to resolve app data dir: <e>".
  fs::path root = VL_TRY(db.user_data_dir());

  std::vector<TranscriptSegment> segments;
  // The transcript file in the session's folder comes first. If the folder or the file cannot be
  // read, or holds no lines, the segments come from the database below.
  if (auto folder = db::session_folder_dir(db, root, session_id); folder && *folder) {
    auto lines = transcript::read_transcript_segments(**folder, kTranscriptFileName);
    if (lines) {
      for (const auto& line : *lines)
        segments.push_back(transcript::segment_from_line(line, session_id));
    }
  }
  if (segments.empty()) {
    segments =
        VL_TRY(with_prefix(load_transcript_segments(db, session_id), "DB error loading segments"));
  }
  // A failure to find the path is passed over at this point; the second lookup below reports it,
  // before anything is written.
  auto existing_path = db::meeting_file_path(db, session_id);
  auto existing =
      existing_path ? read_existing_frontmatter(*existing_path) : std::vector<SpeakerAttribution>();
  Frontmatter fm = build_folder_meeting_frontmatter(root_of(db), **session, segments, {}, existing);
  // No summary is passed, so a file made here has no "## Summary" heading; the session's notes go
  // in when there are any.
  std::string text = VL_TRY(render_meeting_file(fm, render_transcript_section(segments),
                                                std::nullopt, (*session)->notes));

  fs::path path = VL_TRY(db::meeting_file_path(db, session_id));
  VL_TRY(create_parent(path));
  if (auto r = write_file_atomic_md(path, text); !r) {
    return fail(std::move(r.error()).context("write {}", path.string()));
  }
  return {};
}

}  // namespace

// Refreshes only the frontmatter from the database. Body and transcript section are carried over
// from the file, and a result equal to the file is not written, so neither the file nor its
// modified_at changes without need.
Status rerender_meeting_file(const db::MeetingDatabase& db, std::string_view session_id) {
  fs::path path = VL_TRY(db::meeting_file_path(db, session_id));
  std::error_code ec;
  if (!fs::exists(path, ec)) return rerender_new_file(db, session_id);

  std::string text = VL_TRY_CTX(read_text(path), "read {}", path.string());

  std::vector<SpeakerAttribution> old_map;
  std::optional<std::string> old_modified_at;
  std::optional<Frontmatter> old_fm;
  if (auto block = find_block(text)) {
    auto old = Frontmatter::from_yaml(
        std::string_view(text).substr(block->yaml_begin, block->yaml_end - block->yaml_begin));
    if (old) {
      // The two members are moved out first, because the last step gives away the whole record.
      old_map = std::move(old->speaker_map);
      old_modified_at = std::move(old->modified_at);
      old_fm = std::move(*old);
    }
  }

  // Both are views into `text`, which must stay unchanged until the new text is assembled. Without
  // a frontmatter block the whole text counts as body and gets a block put in front.
  std::string_view body = text, transcript_section;
  std::string_view rest = skip_boms(text);
  if (auto block = find_block(rest)) {
    std::string_view after = rest.substr(block->end);
    // Without a transcript heading everything after the block is body and the section stays empty.
    size_t p = vault::find_transcript_heading(after).value_or(after.size());
    body = drop_leading_line_breaks(after.substr(0, p));
    transcript_section = after.substr(p);
  }

  auto session = db.get_session(session_id);
  if (!session) return fail(std::move(session.error()).prefixed("DB error"));
  if (!*session) return fail("session {} not found", session_id);
  auto segments = load_transcript_segments(db, session_id);
  std::vector<TranscriptSegment> none;

  // No matches are passed, so manual and enrolled speakers come from the file's own map.
  Frontmatter fm = build_folder_meeting_frontmatter(root_of(db), **session,
                                                    segments ? *segments : none, {}, old_map);
  if (old_fm) {
    // The body and the transcript section stay as they are, and with them what the file says
    // of them: the summary variant the body carries and a cleanup applied to the transcript.
    if (!fm.summary_variant) fm.summary_variant = std::move(old_fm->summary_variant);
    fm.transcript_cleaned = fm.transcript_cleaned || old_fm->transcript_cleaned;
    keep_what_only_the_file_holds(fm, std::move(*old_fm));
  }
  // Puts back the old stamp for the comparison, which then differs only if something other than
  // the time has changed.
  if (old_modified_at) fm.modified_at = *old_modified_at;
  if (VL_TRY(assemble_rerender(fm, body, transcript_section)) == text) {
    log::debug("[phase1-md-frontmatter] {} unchanged, skipping write", path.string());
    return {};
  }
  // Only now that a write is certain does the file get a new time, and so the text is assembled a
  // second time.
  fm.modified_at = now_rfc3339();
  std::string out = VL_TRY(assemble_rerender(fm, body, transcript_section));
  if (auto r = write_file_atomic_md(path, out); !r) {
    return fail(std::move(r.error()).context("write {}", path.string()));
  }
  return {};
}

// Changes a file without the database: `change` edits the parsed frontmatter, and
// `rewrite_transcript`, when set, replaces the transcript text. The file is written on each
// successful call, even if the callbacks changed nothing. If the frontmatter is missing or does
// not parse, the call fails before the callbacks run and the file stays as it was.
Status update_meeting_frontmatter(const fs::path& path, const FrontmatterChange& change,
                                  const TranscriptChange& rewrite_transcript) {
  auto text = read_text(path);
  if (!text)
    return fail(std::move(text.error()).context("Failed to read meeting file: {}", path.string()));
  MeetingFileParts parts = strip_frontmatter(*text);

  std::string_view yaml = parts.frontmatter;
  while (size_t n = fence_line_at(yaml, 0)) yaml.remove_prefix(n);
  // Takes the closing fence off the end but leaves the line feed before it: "a: 1\n---\n" becomes
  // "a: 1\n". A closing fence without a line break is handled by the loop after this one.
  while (true) {
    if (yaml.ends_with("---\n")) {
      yaml.remove_suffix(4);
    } else if (yaml.ends_with("---\r\n")) {
      yaml.remove_suffix(5);
    } else {
      break;
    }
  }
  while (yaml.ends_with("---")) yaml.remove_suffix(3);
  Frontmatter fm = VL_TRY_CTX(Frontmatter::from_yaml(yaml), "Failed to parse frontmatter YAML");

  // The heading and the line feeds after it go, because the heading is written again below and the
  // callback is to see only the lines.
  std::string_view tail = parts.transcript;
  while (tail.starts_with(kTranscriptHeading)) tail.remove_prefix(kTranscriptHeading.size());
  while (tail.starts_with('\n')) tail.remove_prefix(1);

  // Runs before the transcript is rewritten, so that callback sees the changed frontmatter.
  change(fm);
  std::string rewritten;
  if (rewrite_transcript) {
    // `tail` is only a view, so the new text needs a string that lives until the file is
    // assembled.
    rewritten = rewrite_transcript(tail, fm);
    tail = rewritten;
  }
  // Set after both callbacks, so a time they put in is replaced.
  fm.modified_at = now_rfc3339();
  std::string out = "---\n" + with_final_line_feed(VL_TRY(serialize_frontmatter(fm))) + "---\n";
  // Body and transcript are trimmed and set with fixed blank lines, so repeated updates do not add
  // space; an empty body leaves no gap.
  if (std::string_view body = text::trim(parts.body); !body.empty()) {
    out += '\n';
    out += body;
    out += "\n\n";
  }
  out += "## Transcript\n\n";
  out += text::trim(tail);
  out += '\n';
  return write_file_atomic_md(path, out);
}

// Touches only this field and modified_at in the frontmatter; an earlier variant is replaced.
Status set_meeting_summary_variant(const fs::path& path, std::string_view variant) {
  return update_meeting_frontmatter(
      path, [&](Frontmatter& fm) { fm.summary_variant = std::string(variant); });
}

Status set_file_path(const db::MeetingDatabase& db, std::string_view session_id,
                     std::string_view file_path) {
  db::Connection conn = VL_TRY(db.get_connection());
  // The numbers in the statement refer to the order of the arguments: ?1 is the session id and ?2
  // the path, although ?2 appears first.
  return conn.execute(
      "UPDATE sessions SET file_path = ?2, updated_at = datetime('now') WHERE id = ?1", session_id,
      file_path);
}

// ---- Atomic write and session lock -------------------------------------------------------------

Status write_file_atomic_md(const fs::path& target, std::string_view bytes) {
  // For callers that need only the error and not the step at which it arose.
  AtomicMdStep ignored;
  return write_file_atomic_md(target, bytes, ignored);
}

// Writes a new file next to the target and renames it over the target, so a reader finds either
// the old text or the new one, never a part. The temporary file shares the target's folder because
// a rename cannot cross file systems. On failure the target is left as it was and the temporary
// file is removed.
Status write_file_atomic_md(const fs::path& target, std::string_view bytes,
                            AtomicMdStep& failed_step) {
  // Means something only when the call fails; after a success it still holds this value.
  failed_step = AtomicMdStep::kWriteTemp;
  if (!target.has_parent_path()) return fail("Cannot determine parent for {}", target.string());
  std::string name = target.filename().string();
  // Concerns only the name of the temporary file; the target keeps its own.
  if (name.empty() || !text::is_valid_utf8(name)) name = "meeting";
  // Unique per write: rerender_meeting_file and update_meeting_frontmatter take no session lock,
  // so two writers of one target must never share a temporary file.
  fs::path tmp = target.parent_path() / fmt::format(".{}.{}.tmp", name, crypto::uuid_v4());

  // The parent is not created: a missing folder is the caller's error, reported as such.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    return fail(last_errno_error().context("Failed to write temp file: {}", tmp.string()));
  Status written = write_all_synced(fd, bytes);
  std::optional<Error> err;
  if (!written) err = std::move(written.error());
  // close() can still report a write error, so its result counts. It runs even after a failed
  // write, to give the descriptor back, but the first error is the one reported.
  if (::close(fd) != 0 && !err) err = last_errno_error();
  std::error_code ec;
  if (err) {
    fs::remove(tmp, ec);
    return fail(std::move(*err).context("Failed to write temp file: {}", tmp.string()));
  }
  // On POSIX this replaces an existing target in one step.
  fs::rename(tmp, target, ec);
  if (ec) {
    failed_step = AtomicMdStep::kRename;
    // A second code is needed: removing the file would overwrite `ec`, which still has to explain
    // the failed rename.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail(os_error(ec).context("Failed to rename {} -> {}", tmp.string(), target.string()));
  }
  return {};
}

// Hands out one mutex per key. It excludes threads of this process only, and as a plain std::mutex
// it must not be taken twice by the same thread.
FileLock::Guard FileLock::acquire(const fs::path& key) {
  static std::mutex table_mutex;
  // Entries are never removed: dropping one while its mutex is in use would give the next caller a
  // different mutex for the same key.
  static std::map<fs::path, std::shared_ptr<std::mutex>> table;  // guarded by table_mutex
  std::shared_ptr<std::mutex> m;
  {
    // Held only for the lookup and released before the guard is made, so work on one session does
    // not hold up the others.
    std::lock_guard lock(table_mutex);
    // Creates an empty slot for a new key; the pointer is copied while the table is still locked.
    auto& slot = table[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  return Guard(std::move(m));
}

// Locks by the session id in the file's frontmatter, the key write_meeting_file uses, so edits of
// a page and rebuilds of its session exclude each other.
FileLock::Guard lock_meeting_file(const fs::path& file) {
  // Stays the key when the file cannot be read or parsed, or has no session id. Paths are compared
  // as written, so callers must spell the path of such a file the same way.
  fs::path key = file;
  if (auto text = read_utf8_file(file)) {
    if (auto doc = vault::parse_frontmatter(*text)) {
      if (const yaml::Node* id = doc->frontmatter.find("session_id")) {
        if (auto session_id = yaml::read_text(*id); session_id && !session_id->empty())
          key = *session_id;
      }
    }
  }
  return FileLock::acquire(key);
}

}  // namespace vellumio::vault::markdown
