/*
 * Turns a transcript into a cleanup proposal by way of a model call, and reviewed decisions into a
 * new transcript. propose_cleanup renders a window of lines as numbered text, hands it to the
 * call, reads the answer with parse_keep_response and matches it back to the lines by their `i`. A
 * window whose call or parsing fails still yields its lines, marked skipped, so a proposal has one
 * entry per input line. build_cleaned_transcript must get the transcript that the decisions'
 * indices refer to, because its own result is renumbered. No state is kept between calls.
 */
#include "stt/filters/transcript_cleanup.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/pfr.hpp>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "llm/prompt_format.h"
#include "util/json_fields.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::stt {
namespace {

constexpr log::Target kLog{"vellumio_app_lib::stt::transcript_cleanup"};

// The first malformed element fails the whole list, so a half-read answer cannot make the
// remaining lines look dropped. An empty `keep` array is a valid answer: it proposes dropping the
// lines the model saw.
Result<std::vector<KeepItem>> read_keep_response(std::string_view text) {
  auto value = VL_TRY(json::parse(text));
  if (!value.is_object()) return fail(json::invalid_type(value, "struct KeepResponse"));
  auto keep = value.find("keep");
  if (keep == value.end()) return fail("missing field `keep`");
  if (!keep->is_array()) return fail(json::invalid_type(*keep, "a sequence"));
  std::vector<KeepItem> out;
  out.reserve(keep->size());
  for (const json::Json& item : *keep) {
    if (!item.is_object()) return fail(json::invalid_type(item, "struct KeepItem"));
    KeepItem k;
    VL_TRY(json::read_field(item, "i", k.i));
    VL_TRY(json::read_field(item, "text", k.text));
    out.push_back(std::move(k));
  }
  return out;
}

// The window's proposed lines from a usable answer. `seen_from` is the first line the model
// was shown (all of them unless the input was capped).
void propose_from_answer(std::span<const TranscriptLine> window, size_t seen_from,
                         const std::vector<KeepItem>& keep, std::vector<ProposedSegment>& out) {
  // Points into `keep`, which must outlive the map. The loop below walks the window and not the
  // answer, so an item whose `i` is not in the window adds nothing.
  std::unordered_map<uint64_t, const std::string*> kept;
  for (const KeepItem& item : keep) kept[item.i] = &item.text;  // a later item wins
  for (size_t n = 0; n < window.size(); ++n) {
    const TranscriptLine& line = window[n];
    // Starts out as skipped with the stored text; lines before `seen_from` stay that way even if
    // the answer names them.
    ProposedSegment p{line.i,    line.speaker, line.start_ms,         line.end_ms,
                      line.text, line.text,    CleanupStatus::skipped};
    if (n >= seen_from) {
      if (auto it = kept.find(line.i); it == kept.end()) {
        p.cleaned_text.reset();
        p.status = CleanupStatus::dropped;
      } else {
        p.cleaned_text = *it->second;
        // Trimming affects the status alone: a stored " Hi " answered with "Hi" counts as
        // unchanged, while cleaned_text holds the model's "Hi".
        p.status = text::trim(*it->second) == text::trim(line.text) ? CleanupStatus::unchanged
                                                                    : CleanupStatus::edited;
      }
    }
    out.push_back(std::move(p));
  }
}

// The rendered window; `starts` (when given) receives the offset at which each line begins (a
// stored text may hold line breaks of its own, so lines are not counted by breaks).
std::string render_window(std::span<const TranscriptLine> lines, std::vector<size_t>* starts) {
  std::string out;
  for (const TranscriptLine& line : lines) {
    // Taken before the line is appended, so the first offset is 0 and the offsets ascend, as the
    // binary search in propose_cleanup requires.
    if (starts) starts->push_back(out.size());
    // Minutes are not wrapped at the hour: 4503000 ms gives 75 minutes and 4503 % 60 = 3 seconds,
    // shown as 75:03.
    fmt::format_to(std::back_inserter(out), "[{}] {} ({:02}:{:02}): {}\n", line.i,
                   line.speaker ? std::string_view(*line.speaker) : std::string_view("Speaker"),
                   line.start_ms / 60000, (line.start_ms / 1000) % 60, text::trim(line.text));
  }
  return out;
}

// With `seen_from` at the window's size no line counts as seen, so the empty keep list drops
// nothing.
void propose_skipped(std::span<const TranscriptLine> window, std::vector<ProposedSegment>& out) {
  propose_from_answer(window, window.size(), {}, out);
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ProposedSegment);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CleanupProposal);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SegmentDecision);

std::string render_cleanup_window(std::span<const TranscriptLine> lines) {
  return render_window(lines, nullptr);
}

Result<std::vector<KeepItem>> parse_keep_response(std::string_view answer) {
  auto whole = read_keep_response(text::trim(answer));
  if (whole) return whole;
  // An answer such as 'Sure: {"keep":[]} Done' fails the first read and is cut to '{"keep":[]}'
  // here. Without an opening brace before a closing one there is nothing to cut, and the first
  // error is returned; otherwise the second read's result stands, error or not.
  size_t first = answer.find('{');
  size_t last = answer.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last <= first)
    return fail(std::move(whole.error()));
  return read_keep_response(answer.substr(first, last - first + 1));
}

CleanupProposal propose_cleanup(std::string session_id, std::span<const TranscriptLine> lines,
                                CleanupStrategy strategy, const CleanupModelCall& call) {
  // The id is moved away here, so the log calls below must read out.session_id and not the
  // parameter.
  CleanupProposal out{std::move(session_id), strategy, {}};
  out.segments.reserve(lines.size());
  // In chunked mode 80 lines give the windows 0..35, 35..70 and 70..80. The max keeps the step
  // above zero for an empty transcript, for which the loop makes no call.
  const size_t step = strategy == CleanupStrategy::chunked ? kCleanupWindowLines
                                                           : std::max<size_t>(lines.size(), 1);
  for (size_t begin = 0; begin < lines.size(); begin += step) {
    const size_t end = std::min(lines.size(), begin + step);
    std::span<const TranscriptLine> window = lines.subspan(begin, end - begin);
    std::vector<size_t> starts;
    std::string input = render_window(window, &starts);

    // Passes a copy: `input` is needed again below to work out where the model's view began, so it
    // must not be moved into the call.
    auto answer = call(input);
    if (!answer) {
      log::warn(kLog, "[cleanup] LLM call failed for '{}' window {}..{}: {}; preserving originals",
                out.session_id, begin, end, answer.error());
      propose_skipped(window, out.segments);
      continue;
    }
    auto keep = parse_keep_response(*answer);
    if (!keep) {
      log::warn(kLog,
                "[cleanup] unparseable model output for '{}' window {}..{}; preserving originals",
                out.session_id, begin, end);
      propose_skipped(window, out.segments);
      continue;
    }

    // The processor keeps only the end of an input over its cap, cut at a line start: the lines
    // before the cut never reached the model, so their absence from `keep` means nothing.
    const std::string_view sent = text::trim(input);
    // prompt_input_start counts from the trimmed text while `starts` counts from `input`, so the
    // length trimmed off the front is added to bring both to the same origin.
    const size_t cut =
        static_cast<size_t>(sent.data() - input.data()) + llm::prompt_input_start(sent);
    // The first line that begins at or after the cut. With starts 0, 40 and 90, a cut at 90 gives
    // 2, and so would a cut at 60, since a line that lost its beginning counts as not sent. A cut
    // at 0 gives 0, meaning the whole window was seen.
    const size_t seen_from =
        static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), cut) - starts.begin());
    if (seen_from > 0) {
      log::warn(kLog,
                "[cleanup] {} line(s) of '{}' window {}..{} lie before the model's input limit "
                "and were not sent; preserving originals",
                seen_from, out.session_id, begin, end);
    }
    propose_from_answer(window, seen_from, *keep, out.segments);
  }
  return out;
}

Result<SegmentDecision> segment_decision_from_json(const json::Json& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "struct SegmentDecision"));
  SegmentDecision d;
  VL_TRY(json::read_field(value, "i", d.i));
  VL_TRY(json::read_field(value, "final_text", d.final_text));
  return d;
}

std::vector<TranscriptLine> build_cleaned_transcript(std::span<const TranscriptLine> lines,
                                                     std::span<const SegmentDecision> decisions) {
  // Holds pointers into `lines`, so the span's storage must stay put until the function returns.
  std::unordered_map<uint64_t, const TranscriptLine*> by_i;
  for (const TranscriptLine& line : lines) by_i[line.i] = &line;  // the last of an `i` wins

  std::vector<TranscriptLine> out;
  for (const SegmentDecision& d : decisions) {
    if (!d.final_text || text::trim(*d.final_text).empty()) continue;
    auto it = by_i.find(d.i);
    if (it == by_i.end()) continue;
    const TranscriptLine& named = *it->second;
    TranscriptLine line = named;
    line.text = *d.final_text;
    line.original_text = named.text;
    // Compares the raw bytes, without trimming: even an added trailing space discards the word
    // timings. The comparison uses `named` because `line.text` has already been overwritten.
    if (*d.final_text != named.text) line.words.reset();
    line.is_partial = false;
    out.push_back(std::move(line));
  }
  // Decisions may come in another order than the transcript. Lines with equal start times keep the
  // order of their decisions.
  std::stable_sort(out.begin(), out.end(), [](const TranscriptLine& a, const TranscriptLine& b) {
    return a.start_ms < b.start_ms;
  });
  // Must follow the sort, so that the numbers match the final order. From here on `i` no longer
  // refers to the input transcript.
  for (size_t n = 0; n < out.size(); ++n) out[n].i = n;
  return out;
}

}  // namespace vellumio::stt
