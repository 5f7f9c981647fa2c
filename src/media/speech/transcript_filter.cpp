/*
 * Runs a batch transcript through a fixed chain of steps, each of which takes the segment list,
 * removes or rewrites entries and adds to its own counter in one report. Phrase loops inside a
 * text are collapsed first, so that the overlap and repeat steps compare the shortened texts.
 * Steps that judge one segment alone then thin the list before the ones that look at runs of
 * neighbours or at the transcript's end. Voice commands go last, because outros or credits removed
 * earlier may have stood behind them.
 */
#include "speech/transcript_filter.h"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <set>

#include "util/log.h"
#include "util/text.h"

namespace vellumio::speech {

// The order matters in two ways. A longer phrase stands before the one it contains: with
// "amara.org community" tried first, a trailing cut would leave "Subtitles by the" behind. A
// phrase to be searched inside texts also has to stand among the first kContainedPhraseCount
// entries, ahead of the short ones.
const std::array<std::string_view, 20> kHallucinationPhrases = {
    "subtitles by the amara.org community",
    "subtitles by the amara",
    "amara.org community",
    "thanks for watching",
    "thank you for watching",
    "please subscribe",
    "like and subscribe",
    "see you in the next video",
    "see you next time",
    "subscribe to my channel",
    "www.mooji.org",
    "krishnamurti foundation trust",
    "transcription by eso",
    "sous-titres réalisés par",
    "sottotitoli e revisione a cura di",
    "sil",
    "bye.",
    "bye bye.",
    "the end.",
    "you",
};

namespace {

using vault::markdown::TranscriptSegment;

// Entries 1 to 15 are searched inside whole texts; the short ones only count as a whole text.
constexpr size_t kContainedPhraseCount = 15;
// A trailing cut only trusts phrases this long, so a short word never cuts a sentence.
constexpr size_t kMinTrailingPhraseBytes = 11;

// The word without leading and trailing characters that are neither letters nor numbers,
// lower-cased; empty for a word of punctuation only.
std::string word_normal_form(std::string_view word) {
  // Starting with `begin` past `end` marks that no letter or number has been seen. For "(Hello,)"
  // begin becomes 1 and end 6, giving "hello"; characters in between, such as the apostrophe in
  // "don't", stay.
  size_t begin = word.size();
  size_t end = 0;
  for (size_t i = 0; i < word.size();) {
    size_t start = i;
    if (text::is_alphanumeric(text::decode_next(word, i))) {
      begin = std::min(begin, start);
      end = i;
    }
  }
  if (begin >= end) return {};
  return text::to_lower_full(word.substr(begin, end - begin));
}

// The four ranges are the printable ASCII characters other than space, letters and digits. Bytes
// of a multi-byte UTF-8 character lie outside them, so trimming byte by byte cannot split one.
bool is_ascii_punctuation(char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

std::string_view trim_end_ascii_punctuation(std::string_view s) {
  while (!s.empty() && is_ascii_punctuation(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Only A to Z are folded; other bytes must match exactly. A match therefore has the suffix's own
// byte length, which lets callers cut it off with suffix.size().
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (suffix.size() > s.size()) return false;
  std::string_view tail = s.substr(s.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), suffix.end(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

bool is_pure_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

bool has_alphanumeric(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (text::is_alphanumeric(text::decode_next(s, i))) return true;
  }
  return false;
}

std::string lower_trimmed(std::string_view s) { return text::to_lower_full(text::trim(s)); }

int64_t duration_ms(const TranscriptSegment& s) { return s.end_time_ms - s.start_time_ms; }

// Calls `dropped` exactly once per segment, in list order; predicates that keep a run length or an
// index rely on this. The predicate sees the segment before it is moved and may change it, as the
// hallucination step does.
template <class Pred>
std::vector<TranscriptSegment> drop_where(std::vector<TranscriptSegment> segments, size_t& count,
                                          Pred dropped) {
  std::vector<TranscriptSegment> kept;
  kept.reserve(segments.size());
  for (auto& s : segments) {
    if (dropped(s)) {
      ++count;
    } else {
      kept.push_back(std::move(s));
    }
  }
  return kept;
}

void collapse_repetitions(std::vector<TranscriptSegment>& segments) {
  for (auto& s : segments) {
    std::string collapsed = collapse_phrase_repetitions(s.text);
    // A collapse that drops something always shortens the text, so an equal size means that it
    // came back unchanged.
    if (collapsed.size() < s.text.size()) {
      log::info("Filter: collapsed runaway phrase repetition in segment '{}' ({} → {} chars)", s.id,
                s.text.size(), collapsed.size());
      s.text = std::move(collapsed);
    }
  }
}

std::vector<TranscriptSegment> merge_overlaps(std::vector<TranscriptSegment> segments,
                                              size_t& count) {
  constexpr int64_t kOverlapWindowMs = 2000;
  constexpr double kOverlapSimilarity = 0.5;
  std::vector<TranscriptSegment> out;
  out.reserve(segments.size());
  size_t i = 0;
  while (i < segments.size()) {
    if (i + 1 < segments.size()) {
      auto& a = segments[i];
      auto& b = segments[i + 1];
      int64_t gap = b.start_time_ms - a.start_time_ms;
      // Both tests must hold: starts less than 2000 ms apart and at least half similar. "we start
      // now" (12 bytes) inside "we start now please" (19) scores 0.63, so the pair merges into the
      // longer one; at equal length the second stays. The survivor keeps its own times.
      if ((gap < 0 ? -gap : gap) < kOverlapWindowMs &&
          text_similarity(normalize_filter_text(a.text), normalize_filter_text(b.text)) >=
              kOverlapSimilarity) {
        // Overlapping chunks transcribe one utterance twice; the longer reading has more of it.
        out.push_back(std::move(a.text.size() > b.text.size() ? a : b));
        ++count;
        // Skips both members of the pair, so the survivor is not compared with the segment after
        // it; three close copies leave two.
        i += 2;
        continue;
      }
    }
    out.push_back(std::move(segments[i]));
    ++i;
  }
  return out;
}

// Without a language setting the answer is no, since any script may then be genuine. Only the
// first two characters are compared, so "en-US" counts as "en".
bool flags_foreign_script(const std::optional<std::string>& language) {
  if (!language) return false;
  std::string code = text::to_lower_full(*language);
  if (code.size() < 2) return false;
  std::string_view prefix = std::string_view(code).substr(0, 2);
  for (std::string_view l : {"en", "es", "fr", "de", "pt", "it"}) {
    if (prefix == l) return true;
  }
  return false;
}

bool mostly_foreign_script(std::string_view text) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x4E00, 0x9FFF}, {0x3400, 0x4DBF}, {0x3040, 0x309F}, {0x30A0, 0x30FF},
      {0xAC00, 0xD7AF}, {0x0400, 0x04FF}, {0x0600, 0x06FF}, {0x0900, 0x097F},
  };
  size_t letters = 0;
  size_t foreign = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t c = text::decode_next(text, i);
    bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Digits, spaces and punctuation count on neither side, so they cannot dilute the share of
    // foreign letters.
    if (!ascii_letter && !text::is_alphabetic(c)) continue;
    ++letters;
    for (auto [lo, hi] : kRanges) {
      if (c >= lo && c <= hi) {
        ++foreign;
        break;
      }
    }
  }
  // Exactly half is enough: "Да ok" has 2 foreign letters out of 4 and is flagged. A text without
  // letters is not.
  return letters > 0 && foreign * 2 >= letters;
}

bool is_filler_only(std::string_view normalized) {
  for (std::string_view w : text::split_white_space(normalized)) {
    if (!is_filler_word(w)) return false;
  }
  return true;  // also for an empty text
}

// Marks all but the first copy of a line that a recogniser keeps weaving between others.
std::vector<bool> mark_interleaved(const std::vector<std::string>& n) {
  // A window of ten lines in which one line occurs five times starts a candidate stretch; the
  // stretch is then extended, and only six copies in total lead to marks.
  constexpr size_t kWindow = 10;
  constexpr size_t kMinInWindow = 5;
  constexpr size_t kMinCopies = 6;
  constexpr size_t kMaxGap = 2;
  std::vector<bool> marked(n.size(), false);
  size_t s = 0;
  while (s + kWindow <= n.size()) {
    // The most frequent line of the window; with two lines at five copies each, the one
    // that comes first in the window.
    std::map<std::string_view, size_t> counts;
    for (size_t j = s; j < s + kWindow; ++j) {
      // A line that is just one filler word is not counted, so a listener's repeated "yeah" never
      // becomes a candidate.
      if (!is_filler_word(n[j])) ++counts[n[j]];
    }
    std::optional<size_t> first;
    for (size_t j = s; j < s + kWindow && !first; ++j) {
      auto it = counts.find(n[j]);
      if (it != counts.end() && it->second >= kMinInWindow) first = j;
    }
    if (!first) {
      ++s;
      continue;
    }
    const std::string& x = n[*first];
    size_t e = s + kWindow;
    size_t gap = 0;
    // Extends the stretch beyond the window while at most two other lines stand between copies; a
    // third in a row ends it, and `e` then points at that line.
    while (e < n.size()) {
      if (n[e] == x) {
        gap = 0;
      } else if (gap == kMaxGap) {
        break;
      } else {
        ++gap;
      }
      ++e;
    }
    std::vector<size_t> positions;
    for (size_t j = *first; j < e; ++j) {
      if (n[j] == x) positions.push_back(j);
    }
    // With copies at 0, 2, 4, 6, 8 and 10 the window from 0 holds five and the extension finds the
    // sixth, so 2 to 10 are marked and 0 stays. The scan resumes after the stretch; otherwise the
    // window moves on by one line.
    if (positions.size() >= kMinCopies) {
      for (size_t k = 1; k < positions.size(); ++k) marked[positions[k]] = true;
      s = e;
    } else {
      ++s;
    }
  }
  return marked;
}

bool is_bracketed_annotation(std::string_view raw) {
  constexpr size_t kMaxAnnotationBytes = 50;
  constexpr size_t kMaxAnnotationWords = 4;
  std::string_view t = text::trim(raw);
  // The length test also keeps a lone bracket out and makes the substr below valid.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  if (t == "[...]" || t.size() > kMaxAnnotationBytes) return false;
  std::string_view inner = t.substr(1, t.size() - 2);
  // "[00:12]" is a timestamp, not an annotation.
  bool beyond_timestamp = std::any_of(inner.begin(), inner.end(),
                                      [](char c) { return !((c >= '0' && c <= '9') || c == ':'); });
  if (!beyond_timestamp) return false;
  // "[ ]" gets this far but has no words, so it is not an annotation.
  size_t words = text::split_white_space(inner).size();
  return words >= 1 && words <= kMaxAnnotationWords;
}

// The text before a trailing hallucination phrase and the rights markers that come with it,
// or none when no phrase ends the text or nothing is left before it.
std::optional<std::string> cut_trailing_phrase(std::string_view text) {
  // White space and punctuation can alternate at the end, as in "watching ! .", so both are
  // trimmed until a pass removes nothing.
  std::string_view s = text;
  while (!s.empty()) {
    std::string_view t = text::trim_end(s);
    t = trim_end_ascii_punctuation(t);
    if (t.size() == s.size()) break;
    s = t;
  }
  for (std::string_view phrase : kHallucinationPhrases) {
    // Phrases with non-ASCII letters are left out because the comparison folds ASCII case only;
    // is_whole_hallucination still finds them, on fully lower-cased text.
    if (phrase.size() < kMinTrailingPhraseBytes || !is_pure_ascii(phrase)) continue;
    if (!ends_with_ascii_ci(s, phrase)) continue;
    std::string_view rest = s.substr(0, s.size() - phrase.size());
    for (;;) {
      rest = text::trim_end(rest);
      bool removed = false;
      for (std::string_view marker : {"\u00A9", "\uFFFD", "(c)", "copyright"}) {
        if (ends_with_ascii_ci(rest, marker)) {
          rest.remove_suffix(marker.size());
          removed = true;
          break;
        }
      }
      if (!removed) break;
    }
    rest = text::trim(rest);
    // When the phrase was the whole text there is nothing to keep; the caller then lets
    // is_whole_hallucination drop the segment.
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

// The short entries must equal the whole text, full stop included: "Bye." matches, "bye" does not.
// The longer ones match anywhere, so "so thanks for watching everyone" counts as a whole
// hallucination too.
bool is_whole_hallucination(std::string_view text) {
  std::string l = lower_trimmed(text);
  for (std::string_view exact : {"bye bye.", "the end.", "bye.", "you", "sil"}) {
    if (l == exact) return true;
  }
  for (size_t k = 0; k < kContainedPhraseCount; ++k) {
    if (l.find(kHallucinationPhrases[k]) != std::string::npos) return true;
  }
  return false;
}

// The command has to be the entire text apart from closing punctuation: "Stop recording." matches,
// "please stop recording" does not.
bool is_voice_command(std::string_view text) {
  std::string l = lower_trimmed(text);
  std::string_view c = trim_end_ascii_punctuation(l);
  for (std::string_view cmd : {"end meeting", "end recording", "stop recording", "end the meeting",
                               "end the recording", "stop the recording"}) {
    if (c == cmd) return true;
  }
  return false;
}

}  // namespace

std::string collapse_phrase_repetitions(std::string_view text) {
  constexpr size_t kMinWords = 5;
  constexpr size_t kMaxPhraseWords = 4;
  constexpr size_t kMinCopies = 5;
  constexpr size_t kKeptCopies = 2;
  if (text::trim(text).empty()) return std::string(text);
  std::vector<std::string_view> words = text::split_white_space(text);
  if (words.size() < kMinWords) return std::string(text);
  // Copies are compared by normal form, so "No, no NO." is three copies of one word, while the
  // output is built from the words as written.
  std::vector<std::string> normal(words.size());
  std::transform(words.begin(), words.end(), normal.begin(),
                 [](std::string_view w) { return word_normal_form(w); });

  auto same_block = [&](size_t a, size_t b, size_t n) {
    for (size_t j = 0; j < n; ++j) {
      if (normal[a + j] != normal[b + j]) return false;
    }
    return true;
  };

  std::vector<bool> kept(words.size(), true);
  bool dropped_any = false;
  size_t k = 0;
  while (k < words.size()) {
    bool collapsed = false;
    // Longer phrases are tried first, and a length with fewer than five copies falls through to a
    // shorter one. Ten times "no" fails at four and three words, then matches as five copies of
    // "no no", so four words stay; five times "no" matches only at one word and leaves two.
    for (size_t n = kMaxPhraseWords; n >= 1; --n) {
      // Two blocks must fit in the remaining words, or the comparisons below would read past the
      // end of `normal`.
      if (words.size() - k < 2 * n) continue;
      // Words of punctuation only have an empty normal form and would all equal one another, so a
      // block made solely of them is not treated as a phrase.
      bool all_empty = std::all_of(normal.begin() + k, normal.begin() + k + n,
                                   [](const std::string& w) { return w.empty(); });
      if (all_empty || !same_block(k, k + n, n)) continue;
      size_t copies = 2;
      while (k + (copies + 1) * n <= words.size() && same_block(k, k + copies * n, n)) ++copies;
      if (copies < kMinCopies) continue;
      for (size_t j = k + kKeptCopies * n; j < k + copies * n; ++j) kept[j] = false;
      std::string phrase;
      for (size_t j = k; j < k + n; ++j) {
        if (!phrase.empty()) phrase += ' ';
        phrase += words[j];
      }
      log::debug("collapse_phrase_repetitions: dropped {} of {} copies of {}-word phrase '{}'",
                 copies - kKeptCopies, copies, n, phrase);
      dropped_any = true;
      // Jumps over the whole run, kept copies included, so they are not examined again.
      k += copies * n;
      collapsed = true;
      break;
    }
    if (!collapsed) ++k;
  }
  if (!dropped_any) return std::string(text);
  std::string out;
  for (size_t j = 0; j < words.size(); ++j) {
    if (!kept[j]) continue;
    if (!out.empty()) out += ' ';
    out += words[j];
  }
  return out;
}

// trimmed_hallucination is left out because a trimmed segment stays in the list. The comparison
// keeps the unsigned subtraction from wrapping. A new step's counter has to be added here and in
// one_line.
size_t TranscriptFilterReport::out() const {
  size_t dropped = overlap + repeat + noise + script + too_short + filler_only + interleaved +
                   noise_collapse + trailing + hallucination + voice_cmd;
  return dropped >= in ? 0 : in - dropped;
}

std::string TranscriptFilterReport::one_line() const {
  return fmt::format(
      "{} in → {} out (dropped: overlap={}, repeat={}, noise={}, script={}, short={}, "
      "filler_only={}, interleaved={}, noise_collapse={}, trailing={}, hallucination={}, "
      "voice_cmd={}; trimmed: hallucination={})",
      in, out(), overlap, repeat, noise, script, too_short, filler_only, interleaved,
      noise_collapse, trailing, hallucination, voice_cmd, trimmed_hallucination);
}

std::string normalize_filter_text(std::string_view text) {
  std::string lower = text::to_lower_full(text::trim(text));
  std::string out;
  out.reserve(lower.size());
  for (std::string_view w : text::split_white_space(lower)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Containment is by bytes, not by words. An empty text against a non-empty one scores 0. "we go
// home now" and "we go home later" share 3 of 5 distinct words, 0.6: enough for the overlap step's
// 0.5, too little for the repeat step's 0.8.
double text_similarity(std::string_view a, std::string_view b) {
  if (a == b) return 1.0;
  if (a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos) {
    return double(std::min(a.size(), b.size())) / double(std::max(a.size(), b.size()));
  }
  std::set<std::string_view> wa, wb;
  for (auto w : text::split_white_space(a)) wa.insert(w);
  for (auto w : text::split_white_space(b)) wb.insert(w);
  size_t inter = 0;
  for (auto w : wa) inter += wb.count(w);
  size_t uni = wa.size() + wb.size() - inter;
  return uni == 0 ? 0.0 : double(inter) / double(uni);
}

// Expects lower case and compares exactly; since normalize_filter_text keeps punctuation, "okay."
// is not a filler word.
bool is_filler_word(std::string_view word) {
  for (std::string_view f : {"ok", "so", "uh", "um", "yes", "and", "but", "hmm", "mhm", "okay",
                             "yeah", "well", "right"}) {
    if (word == f) return true;
  }
  return false;
}

std::pair<std::vector<TranscriptSegment>, TranscriptFilterReport> apply_transcript_filter(
    std::vector<TranscriptSegment> segments, const std::optional<std::string>& language) {
  TranscriptFilterReport r;
  if (segments.empty()) return {std::move(segments), r};
  r.in = segments.size();

  collapse_repetitions(segments);
  segments = merge_overlaps(std::move(segments), r.overlap);
  const bool latin_language = flags_foreign_script(language);

  {
    // Of a series of near-identical consecutive lines, the first two stay.
    constexpr double kRepeatSimilarity = 0.8;
    constexpr size_t kRepeatKept = 2;
    std::string last;
    size_t run = 0;
    segments = drop_where(std::move(segments), r.repeat, [&](const TranscriptSegment& s) {
      std::string n = normalize_filter_text(s.text);
      // `run > 0` exempts the first segment, whose empty text would otherwise equal the still
      // empty `last`. A dropped line does not replace `last`, so later lines are compared with the
      // last one kept.
      if (run > 0 && text_similarity(last, n) >= kRepeatSimilarity) {
        ++run;
        if (run > kRepeatKept) return true;
        last = std::move(n);
        return false;
      }
      last = std::move(n);
      run = 1;
      return false;
    });
  }

  // The list is needed for markers that contain letters; texts without any letter or number, such
  // as "♪♪", fall to the last test.
  segments = drop_where(std::move(segments), r.noise, [](const TranscriptSegment& s) {
    std::string_view t = text::trim(s.text);
    if (t.empty()) return true;
    std::string l = text::to_lower_full(t);
    for (std::string_view marker : {"...", "[music]", "[noise]", "(noise)", "[silence]",
                                    "(silence)", "[inaudible]", "(inaudible)", "[blank_audio]"}) {
      if (l == marker) return true;
    }
    return !has_alphanumeric(t);
  });

  if (latin_language) {
    segments = drop_where(std::move(segments), r.script,
                          [](const TranscriptSegment& s) { return mostly_foreign_script(s.text); });
  }

  // The size is in bytes: a lone "I" goes, while a single Chinese character takes three bytes and
  // passes. An end before the start also counts as too short.
  segments = drop_where(std::move(segments), r.too_short, [](const TranscriptSegment& s) {
    return text::trim(s.text).size() < 2 || duration_ms(s) < 100;
  });

  segments = drop_where(std::move(segments), r.filler_only, [](const TranscriptSegment& s) {
    return duration_ms(s) < 500 && is_filler_only(normalize_filter_text(s.text));
  });

  // mark_interleaved needs a window of ten lines, so a shorter list is spared the normalising.
  // `marked` is read by position, so the list must not change between the two steps.
  if (segments.size() >= 10) {
    std::vector<std::string> normalized;
    normalized.reserve(segments.size());
    for (const auto& s : segments) normalized.push_back(normalize_filter_text(s.text));
    std::vector<bool> marked = mark_interleaved(normalized);
    size_t index = 0;
    segments = drop_where(std::move(segments), r.interleaved,
                          [&](const TranscriptSegment&) { return marked[index++]; });
  }

  {
    size_t run = 0;
    // Different annotations share one run: of "[laughter]", "[applause]", "[coughs]" in a row the
    // third goes. Any ordinary segment starts the count afresh.
    segments = drop_where(std::move(segments), r.noise_collapse, [&](const TranscriptSegment& s) {
      if (!is_bracketed_annotation(s.text)) {
        run = 0;
        return false;
      }
      return ++run > 2;
    });
  }

  {
    constexpr size_t kMinOutroSegments = 5;
    size_t outro = 0;
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
      std::string l = lower_trimmed(it->text);
      bool is_outro = false;
      for (std::string_view o :
           {"you", "music", "okay.", "yeah.", "[music]", "[silence]", "[blank_audio]"}) {
        if (l == o) is_outro = true;
      }
      if (!is_outro) break;
      ++outro;
    }
    // Up to four such closing lines may be real speech and stay; from five on the whole tail is
    // cut.
    if (outro >= kMinOutroSegments) {
      segments.resize(segments.size() - outro);
      r.trailing = outro;
    }
  }

  // The cut is tried first so that real speech before a closing phrase survives; a segment
  // shortened this way stays without the whole-text check.
  segments = drop_where(std::move(segments), r.hallucination, [&](TranscriptSegment& s) {
    if (auto rest = cut_trailing_phrase(s.text)) {
      log::info("Filter: trimmed trailing hallucination from segment '{}' ({} → {} chars)", s.id,
                s.text.size(), rest->size());
      s.text = std::move(*rest);
      ++r.trimmed_hallucination;
      return false;
    }
    return is_whole_hallucination(s.text);
  });

  // Works backwards from the end and stops at the first other segment, so a command spoken in
  // mid-meeting stays.
  while (!segments.empty() && is_voice_command(segments.back().text)) {
    segments.pop_back();
    ++r.voice_cmd;
  }

  log::info("Transcript filter: {}", r.one_line());
  return {std::move(segments), r};
}

}  // namespace vellumio::speech
