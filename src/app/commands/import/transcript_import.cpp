#include "commands/import/transcript_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "processing/summary_retry.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/number_parse.h"
#include "util/text.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::commands::import {
namespace {

using nlohmann::json;

constexpr log::Target kLog{"vellumio_app_lib::commands::import"};

enum class TranscriptFormat { kJson, kCues, kPlainText };

// The file name's extension: after its last ".", unless that dot begins the name; ASCII
// letters lower-cased.
TranscriptFormat format_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return TranscriptFormat::kPlainText;
  const std::string ext = text::ascii_lower(std::string_view(name).substr(dot + 1));
  if (ext == "json") return TranscriptFormat::kJson;
  if (ext == "srt" || ext == "vtt") return TranscriptFormat::kCues;
  return TranscriptFormat::kPlainText;
}

// The lines of `text` split at LF, each without the CR before its LF.
std::vector<std::string_view> raw_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? lf : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

// ASCII digits with an optional leading "+"; none when empty, anything else, or overflow.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
  auto value = parse_u64(s);
  return value ? std::optional(*value) : std::nullopt;
}

// A fraction of a second as milliseconds: scaled up when shorter than 3 characters, truncated
// when longer; 0 when it does not read.
uint64_t fraction_millis(std::string_view fraction) {
  const std::optional<uint64_t> value = parse_unsigned(fraction);
  if (!value) return 0;
  const size_t length = text::char_count(fraction);
  uint64_t ms = *value;
  for (size_t l = length; l < 3; ++l) ms *= 10;
  for (size_t l = 3; l < length && ms != 0; ++l) ms /= 10;
  return ms;
}

bool is_whole_number(const json& v) {
  if (v.is_number_integer()) return true;
  const double x = v.get<double>();
  return std::isfinite(x) && std::trunc(x) == x;
}

// The unit of a file's bare times, decided by the values themselves: a transcript's segments
// last seconds, not milliseconds and not minutes. Milliseconds when some element has non-empty
// "words" (word timings are only ever written in them); seconds when any bare time has a
// fraction; otherwise by the typical step between the file's time points (each element's start
// then end, in order, positive differences only): a median step of at least kMillisStep reads
// as milliseconds (no transcript has segments of four minutes and more as the rule), a smaller
// one as seconds; with no step to measure, a time past a day in seconds means milliseconds.
constexpr double kMillisStep = 250;
constexpr double kDayInSeconds = 86'400;

BareTimeUnit decide_unit(const json& elements) {
  std::vector<double> points;
  for (const json& e : elements) {
    if (!e.is_object()) continue;
    if (auto words = e.find("words"); words != e.end() && words->is_array() && !words->empty()) {
      return BareTimeUnit::kMillis;
    }
    for (const char* key : {"start", "end"}) {
      auto v = e.find(key);
      if (v == e.end() || !v->is_number()) continue;
      if (!is_whole_number(*v)) return BareTimeUnit::kSeconds;
      points.push_back(v->get<double>());
    }
  }
  std::vector<double> steps;
  for (size_t i = 1; i < points.size(); ++i)
    if (points[i] > points[i - 1]) steps.push_back(points[i] - points[i - 1]);
  if (!steps.empty()) {
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return steps[steps.size() / 2] >= kMillisStep ? BareTimeUnit::kMillis : BareTimeUnit::kSeconds;
  }
  const bool past_a_day =
      std::any_of(points.begin(), points.end(), [](double p) { return p > kDayInSeconds; });
  return past_a_day ? BareTimeUnit::kMillis : BareTimeUnit::kSeconds;
}

// A bare time as milliseconds: rounded half away from zero, negative 0, saturating.
uint64_t bare_time_millis(const json& v, BareTimeUnit unit) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (v.is_number_unsigned()) {
    const uint64_t x = v.get<uint64_t>();
    if (unit == BareTimeUnit::kMillis) return x;
    return x > kMax / 1000 ? kMax : x * 1000;
  }
  if (v.is_number_integer()) {
    // A signed integer kind holds a negative value (the reader keeps the others unsigned).
    const int64_t x = v.get<int64_t>();
    if (x <= 0) return 0;
    return bare_time_millis(json(uint64_t(x)), unit);
  }
  const double x = v.get<double>() * (unit == BareTimeUnit::kSeconds ? 1000.0 : 1.0);
  const double rounded = std::round(x);
  if (!(rounded > 0)) return 0;
  // 2^64 is the first double past the range.
  if (rounded >= 18446744073709551616.0) return kMax;
  return uint64_t(rounded);
}

uint64_t time_field(const json& element, const char* ms_key, const char* bare_key,
                    BareTimeUnit unit) {
  if (auto ms = element.find(ms_key); ms != element.end() && ms->is_number_integer() &&
                                      (ms->is_number_unsigned() || ms->get<int64_t>() >= 0)) {
    return ms->get<uint64_t>();
  }
  if (auto bare = element.find(bare_key); bare != element.end() && bare->is_number())
    return bare_time_millis(*bare, unit);
  return 0;
}

// Whether "<tag>" is one of the tags a cue's text is marked up with: WebVTT's class, italic,
// bold, underline, voice, language and ruby spans and its inner time stamps ("<00:01.500>"),
// and SubRip's italic, bold, underline and font tags, opening or closing. Anything else between
// "<" and ">" ("x <3 y> z", "<Ann>") is text.
bool is_cue_tag(std::string_view tag) {
  if (tag.empty()) return false;
  if (tag.front() >= '0' && tag.front() <= '9')
    return tag.find_first_not_of("0123456789:.") == std::string_view::npos;
  if (tag.front() == '/') tag.remove_prefix(1);
  const std::string_view name = tag.substr(0, tag.find_first_of(" .\t"));
  for (std::string_view known : {"c", "i", "b", "u", "v", "lang", "ruby", "rt", "font"})
    if (text::equals_ascii_ci(name, known)) return true;
  return false;
}

// A cue's text as it was said, and the speaker its first voice tag names: "<v Ann>Hi</v>" or
// "<v.loud Ann Lee>Hi" say Ann (Ann Lee). Tags are dropped whole; an unclosed "<" is text.
std::pair<std::string, std::optional<std::string>> spoken_cue_text(std::string_view text) {
  std::string out;
  std::optional<std::string> speaker;
  for (size_t i = 0; i < text.size();) {
    const size_t close = text[i] == '<' ? text.find('>', i + 1) : std::string_view::npos;
    const std::string_view tag =
        close == std::string_view::npos ? std::string_view() : text.substr(i + 1, close - i - 1);
    if (close == std::string_view::npos || tag.find('<') != std::string_view::npos ||
        !is_cue_tag(tag)) {
      out += text[i++];
      continue;
    }
    if (!speaker && tag.starts_with('v') && tag.size() > 1 && (tag[1] == ' ' || tag[1] == '.')) {
      const size_t name = tag.find(' ');
      if (name != std::string_view::npos) {
        const std::string_view who = text::trim(tag.substr(name + 1));
        if (!who.empty()) speaker = std::string(who);
      }
    }
    i = close + 1;
  }
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"&lt;", "<"},
                          {"&gt;", ">"},
                          {"&nbsp;", " "},
                          {"&amp;", "&"}}) {
    for (size_t at = 0; (at = out.find(from, at)) != std::string::npos; at += to.size())
      out.replace(at, from.size(), to);
  }
  return {std::move(out), std::move(speaker)};
}

void number(std::vector<ImportedSegment>& segments) {
  for (size_t i = 0; i < segments.size(); ++i) segments[i].i = i;
}

// The failure ending: logged, the row failed, the event sent. The meeting file is written as
// well: without it the folder with the copied audio reads as a plain folder, and the meeting's
// page, which says it failed and offers to transcribe the recording, cannot be opened.
// The reason is kept in the row's metadata, beside what is there already, under
// kTranscriptImportErrorKey: the page says why the person's file was not imported, where the log
// alone was read by nobody.
void end_failed(app::App& app, const db::MeetingDatabase& db, const db::MeetingSession& session,
                const std::string& reason) {
  nlohmann::json metadata = nlohmann::json::object();
  if (auto row = db.get_session(session.id); row && *row && (*row)->metadata) {
    auto parsed = nlohmann::json::parse(*(*row)->metadata, nullptr, false);
    if (parsed.is_object()) metadata = std::move(parsed);
  }
  metadata[std::string(kTranscriptImportErrorKey)] = reason;
  (void)db::update_session_status(db, session.id, "failed", std::nullopt, metadata.dump());
  if (auto file = vault::markdown::write_meeting_file(db, session.id, {}); !file) {
    log::warn(kLog, "[import] BYO import: failed to write meeting.md for '{}': {}", session.id,
              file.error());
  }
  emit_import_session_lifecycle(app, session, db::SessionRuntimeState::kInactive, "failed");
}

}  // namespace

std::string_view to_word(BareTimeUnit unit) {
  return unit == BareTimeUnit::kMillis ? "Millis" : "Seconds";
}

bool import_transcript_task(app::App& app, db::MeetingDatabase db, db::MeetingSession session,
                            std::filesystem::path folder, std::string transcript_path,
                            bool summarise) {
  return app.pool().post(
      [&app, db = std::move(db), session = std::move(session), folder = std::move(folder),
       path = std::move(transcript_path),
       summarise] { run_transcript_import(app, db, session, folder, path, summarise); });
}

void run_transcript_import(app::App& app, const db::MeetingDatabase& db,
                           const db::MeetingSession& session, const std::filesystem::path& folder,
                           const std::string& transcript_path, bool summarise) {
  Result<std::vector<ImportedSegment>> parsed = [&]() -> Result<std::vector<ImportedSegment>> {
    Result<std::string> text = read_utf8_file(transcript_path);
    if (!text) {
      return fail("Failed to read transcript file '{}': {}", transcript_path, text.error());
    }
    return parse_transcript(transcript_path, *text);
  }();
  if (!parsed) {
    log::error(kLog, "[import] Failed to parse imported transcript '{}': {}", transcript_path,
               parsed.error());
    end_failed(app, db, session, parsed.error().message());
    return;
  }
  const std::vector<ImportedSegment>& segments = *parsed;
  if (segments.empty()) {
    log::warn(kLog, "[import] Imported transcript '{}' contained no readable segments",
              transcript_path);
    end_failed(app, db, session,
               fmt::format("The transcript file '{}' holds no text that could be read as a "
                           "transcript",
                           transcript_path));
    return;
  }
  if (auto written = vault::markdown::transcript::write_transcript_file(
          folder, vault::markdown::kTranscriptFileName, segments);
      !written) {
    log::error(kLog, "[import] Failed to write imported transcript for '{}': {}", session.id,
               written.error());
    end_failed(app, db, session,
               fmt::format("The transcript could not be written into the meeting's folder: {}",
                           written.error().message()));
    return;
  }
  (void)db::update_session_status(db, session.id, "completed",
                                  std::string(kImportedTranscriptProvider), std::nullopt);
  // The meeting file and the processing run on this worker: queuing them on the pool and
  // waiting for them here could leave the pool with no worker to run them.
  if (auto file = vault::markdown::write_meeting_file(db, session.id, {}); !file) {
    log::warn(kLog, "[import] BYO import: failed to write meeting.md for '{}': {}", session.id,
              file.error());
  }
  if (summarise) processing::spawn_auto_processing(app, session.id, db);
  emit_import_session_lifecycle(app, session, db::SessionRuntimeState::kInactive, "completed");
}

Result<std::vector<ImportedSegment>> parse_transcript(const std::filesystem::path& path,
                                                      std::string_view text) {
  // Editors on some systems begin a UTF-8 file with a byte-order mark; it is no part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<ImportedSegment> segments;
  switch (format_of(path)) {
    case TranscriptFormat::kJson: {
      Result<std::vector<ImportedSegment>> json_segments = parse_json_transcript(text);
      if (!json_segments) return fail(std::move(json_segments.error()));
      segments = std::move(*json_segments);
      break;
    }
    case TranscriptFormat::kCues:
      segments = parse_cue_transcript(text);
      break;
    case TranscriptFormat::kPlainText:
      for (std::string& line : transcript_text_lines(text)) {
        ImportedSegment segment;
        segment.text = std::move(line);
        segments.push_back(std::move(segment));
      }
      break;
  }
  number(segments);
  return segments;
}

Result<std::vector<ImportedSegment>> parse_json_transcript(std::string_view text) {
  // The strict reader keeps "700", "700.0" and "7e2" apart, as the whole-number rules need. It
  // refuses a byte-order mark, which an imported file may well begin with.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Result<vellumio::json::Json> root = vellumio::json::parse(text);
  if (!root) return fail("Invalid transcript JSON: {}", root.error());
  const json* elements = nullptr;
  if (root->is_array()) {
    elements = &*root;
  } else if (root->is_object()) {
    if (auto it = root->find("segments"); it != root->end() && it->is_array()) elements = &*it;
  }
  if (elements == nullptr) return fail("JSON transcript has no segment array");
  const BareTimeUnit unit = decide_unit(*elements);
  log::info(kLog, "[import] JSON transcript: {} segment(s), bare start/end read as {}",
            elements->size(), to_word(unit));
  std::vector<ImportedSegment> segments;
  for (const json& element : *elements) {
    if (auto segment = segment_from_json(element, unit)) segments.push_back(std::move(*segment));
  }
  return segments;
}

std::optional<ImportedSegment> segment_from_json(const json& element, BareTimeUnit unit) {
  if (!element.is_object()) return std::nullopt;
  auto text_value = element.find("text");
  if (text_value == element.end() || !text_value->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(text_value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  ImportedSegment segment;
  segment.text = std::string(trimmed);
  if (auto speaker = element.find("speaker"); speaker != element.end() && speaker->is_string())
    segment.speaker = speaker->get<std::string>();
  segment.start_ms = time_field(element, "start_ms", "start", unit);
  segment.end_ms = time_field(element, "end_ms", "end", unit);
  return segment;
}

std::vector<ImportedSegment> parse_cue_transcript(std::string_view text) {
  std::vector<ImportedSegment> segments;
  std::vector<std::string_view> block;
  auto end_block = [&] {
    auto timing = std::find_if(block.begin(), block.end(),
                               [](std::string_view l) { return l.find("-->") != l.npos; });
    if (timing != block.end()) {
      const size_t arrow = timing->find("-->");
      const auto start = parse_cue_timestamp(text::trim(timing->substr(0, arrow)));
      const auto end = parse_cue_timestamp(text::trim(timing->substr(arrow + 3)));
      std::string joined;
      for (auto it = timing + 1; it != block.end(); ++it) {
        if (!joined.empty()) joined += ' ';
        joined += *it;
      }
      auto [spoken, speaker] = spoken_cue_text(joined);
      const std::string_view cue_text = text::trim(spoken);
      if (!cue_text.empty()) {
        ImportedSegment segment;
        segment.text = std::string(cue_text);
        segment.speaker = std::move(speaker);
        if (start && end) {
          segment.start_ms = *start;
          segment.end_ms = *end;
        }
        segments.push_back(std::move(segment));
      }
    }
    block.clear();
  };
  for (std::string_view raw : raw_lines(text)) {
    // A line that looks empty (nothing, or only spaces and tabs) closes the block.
    if (text::trim(raw).empty()) {
      end_block();
      continue;
    }
    const std::string_view line = text::trim(raw);
    if (!line.empty()) block.push_back(line);
  }
  end_block();
  return segments;
}

std::optional<uint64_t> parse_cue_timestamp(std::string_view text) {
  const std::vector<std::string_view> tokens = text::split_white_space(text);
  std::string token = tokens.empty() ? std::string() : std::string(tokens.front());
  for (char& c : token) {
    if (c == ',') c = '.';
  }
  const size_t dot = token.find('.');
  const std::string_view clock = std::string_view(token).substr(0, dot);
  const uint64_t fraction =
      dot == std::string::npos ? 0 : fraction_millis(std::string_view(token).substr(dot + 1));

  std::vector<uint64_t> fields;
  size_t start = 0;
  while (true) {
    const size_t colon = clock.find(':', start);
    const auto field = parse_unsigned(
        clock.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (!field) return std::nullopt;
    fields.push_back(*field);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() != 2 && fields.size() != 3) return std::nullopt;
  const uint64_t hours = fields.size() == 3 ? fields[0] : 0;
  const uint64_t minutes = fields[fields.size() - 2];
  const uint64_t seconds = fields.back();
  uint64_t total = 0;
  uint64_t minute_seconds = 0;
  if (__builtin_mul_overflow(hours, uint64_t{3600}, &total) ||
      __builtin_mul_overflow(minutes, uint64_t{60}, &minute_seconds) ||
      __builtin_add_overflow(total, minute_seconds, &total) ||
      __builtin_add_overflow(total, seconds, &total) ||
      __builtin_mul_overflow(total, uint64_t{1000}, &total) ||
      __builtin_add_overflow(total, fraction, &total)) {
    return std::nullopt;
  }
  return total;
}

std::vector<std::string> transcript_text_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : raw_lines(text)) {
    const std::string_view trimmed = text::trim(line);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace vellumio::commands::import
