/*
 * Carries diarized turns over to transcript lines in three steps that all read the same turn list.
 * split_segments_at_turns builds a new transcript, cutting or relabelling lines;
 * carry_missing_speakers and self_identify_user then change speakers in place. The hand-over step
 * compares lines with diarized labels, so it belongs after the split and before the user's label
 * is renamed: once renamed, that label could look like a speaker without lines and be given
 * someone else's.
 */
#include "stt/speakers/transcript_relabel.h"

#include <algorithm>
#include <map>
#include <set>

#include "util/log.h"

namespace vellumio::stt {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::speaker_attribution"};

using vault::markdown::TranscriptSegment;

uint64_t non_negative(int64_t ms) { return ms < 0 ? 0 : uint64_t(ms); }

uint64_t overlap(uint64_t a_start, uint64_t a_end, uint64_t b_start, uint64_t b_end) {
  const uint64_t lo = std::max(a_start, b_start);
  const uint64_t hi = std::min(a_end, b_end);
  return hi > lo ? hi - lo : 0;
}

// The label of the labelled turn closest to [s, e) (gap 0 when they overlap); the first in list
// order on a tie; none without a labelled turn.
const std::string* nearest_turn_label(const std::vector<EmbeddedSegment>& turns, uint64_t s,
                                      uint64_t e) {
  const std::string* best = nullptr;
  uint64_t best_gap = 0;
  for (const auto& t : turns) {
    if (!t.speaker) continue;
    const uint64_t gap = t.end_ms <= s ? s - t.end_ms : t.start_ms >= e ? t.start_ms - e : 0;
    if (!best || gap < best_gap) {
      best = &*t.speaker;
      best_gap = gap;
    }
  }
  return best;
}

// The part of one labelled turn inside a line; neighbours with one label are merged.
struct Piece {
  uint64_t start = 0;
  uint64_t end = 0;
  const std::string* label = nullptr;
};

// A run of consecutive words with one speaker.
struct Chunk {
  const std::string* label = nullptr;
  uint64_t start = 0;
  uint64_t end = 0;
  std::string text;
};

const std::string* word_label(const std::vector<Piece>& pieces, uint64_t mid) {
  for (const auto& p : pieces)
    if (p.start <= mid && mid < p.end) return p.label;
  const std::string* best = nullptr;
  uint64_t best_distance = 0;
  for (const auto& p : pieces) {
    // No piece contains mid at this point, so a piece that does not start after mid must have
    // ended by then, and mid - p.end cannot wrap. The strict comparison below gives a word midway
    // between two pieces to the earlier one.
    const uint64_t distance = p.start > mid ? p.start - mid : mid - p.end;
    if (!best || distance < best_distance) {
      best = p.label;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

std::vector<TranscriptSegment> split_segments_at_turns(
    const std::vector<TranscriptSegment>& transcript, const std::vector<EmbeddedSegment>& turns) {
  std::vector<TranscriptSegment> out;
  out.reserve(transcript.size());
  uint64_t split_counter = 0;
  for (const auto& seg : transcript) {
    const uint64_t s = non_negative(seg.start_time_ms);
    const uint64_t e = non_negative(seg.end_time_ms);
    // A line of no or negative duration cannot overlap anything, so it passes through with the
    // speaker it had.
    if (e <= s) {
      out.push_back(seg);
      continue;
    }
    // A copy of the line under `label`; an empty label gives way to the nearest turn's.
    auto relabelled = [&](const std::string* label) {
      TranscriptSegment copy = seg;
      if (label && label->empty()) label = nearest_turn_label(turns, s, e);
      if (label) copy.speaker = *label;
      out.push_back(std::move(copy));
    };

    std::vector<Piece> pieces;
    for (const auto& t : turns) {
      if (!t.speaker || t.end_ms <= s || t.start_ms >= e) continue;
      Piece p{std::max(s, t.start_ms), std::min(e, t.end_ms), &*t.speaker};
      // Merging also bridges the pause between two turns of one speaker: turns 0-1000 and
      // 1500-2000 with the same label become one piece 0-2000, and a word in the pause falls
      // inside it. This counts on the turns coming in time order.
      if (!pieces.empty() && *pieces.back().label == *p.label) {
        pieces.back().end = p.end;
      } else {
        pieces.push_back(p);
      }
    }

    if (pieces.empty()) {
      TranscriptSegment copy = seg;
      if (const std::string* label = nearest_turn_label(turns, s, e)) copy.speaker = *label;
      out.push_back(std::move(copy));
      continue;
    }
    if (pieces.size() == 1) {
      relabelled(pieces.front().label);
      continue;
    }
    if (!seg.words || seg.words->empty()) {
      // Not cut: the longest piece, the last of equally long ones.
      const Piece* longest = &pieces.front();
      for (const auto& p : pieces)
        if (p.end - p.start >= longest->end - longest->start) longest = &p;
      relabelled(longest->label);
      continue;
    }

    std::vector<Chunk> chunks;
    for (const auto& w : *seg.words) {
      // A word whose end lies before its start counts as having no length, so its midpoint is its
      // start instead of a wrapped value.
      const uint64_t d = w.end_ms >= w.start_ms ? w.end_ms - w.start_ms : 0;
      const std::string* label = word_label(pieces, w.start_ms + d / 2);
      // Labels are compared by value because two pieces with the same label can point at strings
      // of different turns.
      if (!chunks.empty() && *chunks.back().label == *label) {
        chunks.back().end = w.end_ms;
        chunks.back().text += ' ';
        chunks.back().text += w.text;
      } else {
        chunks.push_back(Chunk{label, w.start_ms, w.end_ms, w.text});
      }
    }
    if (chunks.size() == 1) {
      relabelled(chunks.front().label);
      continue;
    }
    for (const auto& c : chunks) {
      ++split_counter;
      // A cut line is filled field by field, not copied from seg, so a field added to
      // TranscriptSegment reaches cut lines only if it is also set here.
      TranscriptSegment part;
      // If lines "a" and "b" are each cut in two, the ids are "a-s1", "a-s2", "b-s3" and "b-s4".
      part.id = seg.id + "-s" + std::to_string(split_counter);
      part.session_id = seg.session_id;
      part.speaker = *c.label;
      part.text = c.text;
      part.start_time_ms = int64_t(c.start);
      part.end_time_ms = int64_t(c.end);
      part.confidence = seg.confidence;
      part.channel = seg.channel;
      part.is_final = seg.is_final;
      part.created_at = seg.created_at;
      part.words.emplace();
      for (const auto& w : *seg.words)
        if (w.start_ms >= c.start && w.end_ms <= c.end) part.words->push_back(w);
      out.push_back(std::move(part));
    }
  }
  log::info(kTarget, "Segment splitting: {} original → {} split segments", transcript.size(),
            out.size());
  return out;
}

void carry_missing_speakers(std::vector<TranscriptSegment>& transcript,
                            const std::vector<EmbeddedSegment>& turns) {
  std::set<std::string> labels;
  for (const auto& t : turns)
    if (t.speaker) labels.insert(*t.speaker);

  for (const std::string& label : labels) {
    const bool has_line =
        std::any_of(transcript.begin(), transcript.end(),
                    [&](const TranscriptSegment& s) { return s.speaker == label; });
    if (has_line) continue;

    // Counted afresh for each missing label, because an earlier hand-over may have left a speaker
    // with a single line that must now be protected.
    std::map<std::string, size_t> lines;
    for (const auto& s : transcript)
      if (s.speaker) ++lines[*s.speaker];

    TranscriptSegment* pick = nullptr;
    uint64_t pick_ms = 0;
    for (auto& seg : transcript) {
      if (seg.channel == 0) continue;                        // the user's own stem
      // Lines without a speaker skip this test, since taking one erases nobody.
      if (seg.speaker && lines[*seg.speaker] < 2) continue;  // its speaker's only line
      const uint64_t s = non_negative(seg.start_time_ms);
      const uint64_t e = non_negative(seg.end_time_ms);
      uint64_t spoke = 0;
      for (const auto& t : turns)
        if (t.speaker == label) spoke += overlap(t.start_ms, t.end_ms, s, e);
      // The first pick needs some real overlap, so a label is not given a line it never spoke in.
      // After that, equal values replace the pick: overlaps of 300, 800 and 800 ms select the
      // third line.
      if (pick ? spoke >= pick_ms : spoke > 0) {
        pick = &seg;
        pick_ms = spoke;
      }
    }
    if (pick) {
      pick->speaker = label;
      log::info(kTarget,
                "[diarize] '{}' had no transcript lines; giving it the line it spoke {} ms of",
                label, pick_ms);
    } else {
      log::warn(kTarget,
                "[diarize] '{}' has no transcript line it could take without erasing someone else",
                label);
    }
  }
}

void self_identify_user(std::vector<TranscriptSegment>& transcript,
                        const std::vector<UserSpan>& user_spans,
                        const std::optional<std::string>& user_name) {
  std::map<std::string, uint64_t> totals;
  for (const auto& seg : transcript) {
    if (!seg.speaker) continue;
    const uint64_t s = non_negative(seg.start_time_ms);
    const uint64_t e = non_negative(seg.end_time_ms);
    const bool overlaps = std::any_of(user_spans.begin(), user_spans.end(), [&](const UserSpan& u) {
      return s < u.second && e > u.first;
    });
    // Lines of every channel add to the totals, though the rename below leaves channel 1 alone. A
    // line of zero length inside a user span adds 0 but still enters its label.
    if (overlaps) totals[*seg.speaker] += e > s ? e - s : 0;
  }
  if (totals.empty()) return;

  // Byte order of labels, so the first of equal totals wins.
  auto self = totals.begin();
  for (auto it = totals.begin(); it != totals.end(); ++it)
    if (it->second > self->second) self = it;
  const std::string self_label = self->first;
  const std::string display = user_name.value_or("You");
  log::info(kTarget, "Diarization self-identification: '{}' maps to user '{}' ({}ms overlap)",
            self_label, display, self->second);
  // A line without a channel also passes the first test, so it is renamed; only lines known to
  // come from the system stem keep the diarized label.
  for (auto& seg : transcript)
    if (seg.channel != 1 && seg.speaker == self_label) seg.speaker = display;
}

}  // namespace vellumio::stt
