/*
 * Turns an engine's raw text into the text that is kept, using string functions that hold no state
 * between calls except one white-space pattern built on first use. clean_transcription_text chains
 * the steps, each working on the previous one's output, and the order matters because removing
 * fillers can bring stuttered words next to each other. drop_suffix_repetitions is a separate pass
 * that splits text into sentences and compares each with what it has kept so far.
 */
#include "managers/transcription/transcript_text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>

#include "audio/audio_toolkit/text/custom_words.h"
#include "speech/transcript_filter.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::managers {

namespace {

// The views point at string literals, which live as long as the program, so the tables own no
// memory.
struct FillerList {
  std::vector<std::string_view> codes;
  std::vector<std::string_view> words;
};

// A code here must be two bytes long, because built_in_filler_words checks the length before it
// searches. Words are removed in the order listed.
const FillerList kFillerLists[] = {
    {{"en"},
     {"uh", "um", "uhm", "umm", "uhh", "uhhh", "ah", "hmm", "hm", "mmm", "mm", "mh", "eh", "ehh",
      "ha"}},
    {{"es"}, {"ehm", "mmm", "hmm", "hm"}},
    {{"pt"}, {"ahm", "hmm", "mmm", "hm"}},
    {{"fr"}, {"euh", "hmm", "hm", "mmm"}},
    {{"de"}, {"äh", "ähm", "hmm", "hm", "mmm"}},
    {{"it", "cs"}, {"ehm", "hmm", "mmm", "hm"}},
    {{"pl", "tr", "vi"}, {"hmm", "mmm", "hm"}},
    {{"ru", "uk"}, {"хм", "ммм", "hmm", "mmm"}},
    {{"ar", "ja", "ko", "zh"}, {"hmm", "mmm"}},
};

// Unlike the English list this leaves out "um", "eh" and "ha", since such short forms can be
// ordinary words elsewhere: "um" is an article in Portuguese.
const std::string_view kDefaultFillers[] = {"uh",  "uhm", "umm", "uhh", "uhhh", "ah",
                                            "hmm", "hm",  "mmm", "mm",  "mh",   "ehh"};

template <class Words>
std::vector<std::string> to_strings(const Words& words) {
  return {std::begin(words), std::end(words)};
}

// Runs of two or more white-space characters; built on first use and shared (matchers are
// made per call, the pattern itself is immutable).
const icu::RegexPattern* white_space_runs() {
  // The static is initialised once, even with concurrent first calls. A failed compile is
  // remembered as null, and collapse_white_space_runs then returns its input unchanged.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"(\p{White_Space}{2,})"), parse, status));
    if (U_FAILURE(status)) p.reset();
    return p;
  }();
  return pattern.get();
}

std::string collapse_white_space_runs(std::string_view text) {
  const icu::RegexPattern* pattern = white_space_runs();
  if (!pattern || text.empty()) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The matcher refers to `input` rather than copying it, so `input` must outlive it.
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString replaced = m->replaceAll(icu::UnicodeString(u" "), status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  replaced.toUTF8String(out);
  return out;
}

// The limit counts bytes, not characters: "no" and a single two-byte letter such as "я" pass,
// while "the" and a three-byte CJK character do not.
bool is_stutter_candidate(const std::string& lowered) {
  if (lowered.empty() || lowered.size() > 2) return false;
  for (size_t i = 0; i < lowered.size();) {
    if (!text::is_alphabetic(text::decode_next(lowered, i))) return false;
  }
  return true;
}

bool is_sentence_punctuation(char32_t c) {
  return c == '.' || c == ',' || c == '!' || c == '?' || text::is_white_space(c);
}

// The longest prefix of `s` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view prefix_on_char_boundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // `end` moves only past whole characters. For "aé" and a limit of 2, "a" ends at 1 and "é" at 3,
  // so the result is "a".
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t next = i;
    text::decode_next(s, next);
    if (next > max_bytes) break;
    end = i = next;
  }
  return s.substr(0, end);
}

}  // namespace

std::vector<std::string> built_in_filler_words(std::string_view app_language) {
  // Without a separator find_first_of gives npos and substr keeps the whole string; "pt-BR" gives
  // "pt".
  std::string_view code = app_language.substr(0, app_language.find_first_of("-_"));
  if (code.size() == 2) {
    for (const auto& list : kFillerLists) {
      for (std::string_view c : list.codes) {
        if (c == code) return to_strings(list.words);
      }
    }
  }
  return to_strings(kDefaultFillers);
}

std::string remove_filler_words(std::string_view text, const TextCleaningSettings& settings) {
  const std::vector<std::string> words = settings.custom_filler_words
                                             ? *settings.custom_filler_words
                                             : built_in_filler_words(settings.app_language);
  // Each pattern runs on the result of the one before.
  std::string out(text);
  // Compiled on every call: the custom list may have changed since the last one.
  for (const auto& pattern : audio::word_boundary_regex(words)) out = pattern.remove_all(out);
  return out;
}

std::string collapse_stutters(std::string_view text) {
  const auto words = text::split_white_space(text);
  std::vector<std::string> lowered;
  lowered.reserve(words.size());
  // Kept parallel to `words`: comparisons use the lowered form, output the original spelling.
  for (auto w : words) lowered.push_back(text::to_lower_full(w));
  std::string out;
  auto copy = [&](std::string_view w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  size_t i = 0;
  while (i < words.size()) {
    if (!is_stutter_candidate(lowered[i])) {
      copy(words[i++]);
      continue;
    }
    size_t run = 1;
    while (i + run < words.size() && lowered[i + run] == lowered[i]) ++run;
    if (run >= 3) {
      copy(words[i]);
      i += run;
    } else {
      copy(words[i++]);
    }
  }
  return out;
}

std::string clean_transcription_text(std::string_view text,
                                     const std::vector<std::string>& vocabulary,
                                     const TextCleaningSettings& settings) {
  std::string out(text);
  if (!vocabulary.empty())
    out = audio::apply_custom_words(out, vocabulary, settings.word_correction_threshold);
  out = remove_filler_words(out, settings);
  out = collapse_stutters(out);
  out = collapse_white_space_runs(out);
  return std::string(text::trim(out));
}

std::string_view trim_sentence_punctuation(std::string_view text) {
  // Starting `begin` at the size marks that no character to keep has been found yet. For " Hi,
  // you." it ends at 1 and `end` at 8, giving "Hi, you" with the inner comma intact.
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (is_sentence_punctuation(text::decode_next(text, i))) continue;
    if (begin == text.size()) begin = at;
    end = i;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string drop_suffix_repetitions(std::string_view text) {
  // The views below point into this string, so it must live until the function returns.
  const std::string collapsed = speech::collapse_phrase_repetitions(text);
  const std::string_view trimmed = text::trim(collapsed);
  if (trimmed.empty()) return {};

  std::vector<std::string_view> sentences;
  size_t start = 0;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] != '.') continue;
    size_t j = i + 1;
    while (j < trimmed.size() && trimmed[j] == ' ') ++j;
    if (j >= trimmed.size()) break;  // the last sentence runs to the end
    // Each piece keeps its full stop and following spaces, so joining the pieces restores the text
    // exactly.
    sentences.push_back(trimmed.substr(start, j - start));
    start = j;
    i = j - 1;
  }
  sentences.push_back(trimmed.substr(start));
  if (sentences.size() < 2) return std::string(trimmed);

  std::string kept;
  for (std::string_view sentence : sentences) {
    const std::string_view core = trim_sentence_punctuation(sentence);
    // Very short sentences such as "Yes." are kept unchecked, as they may well repeat on purpose.
    if (core.size() < 4) {
      kept += sentence;
      continue;
    }
    // Compared with the kept text, not the original, so a dropped sentence no longer counts as
    // context.
    const std::string_view before = trim_sentence_punctuation(kept);
    if (before.empty()) {
      kept += sentence;
      continue;
    }
    const std::string before_lower = text::to_lower_full(before);
    const std::string core_lower = text::to_lower_full(core);
    // "We will see you later. See you later." loses its second sentence. Equal lengths do not
    // count, so a sentence matching the entire text before it stays.
    if (before_lower.size() > core_lower.size() && before_lower.ends_with(core_lower)) {
      log::debug("Dropped suffix repetition: {}", prefix_on_char_boundary(core, 60));
      continue;
    }
    kept += sentence;
  }
  return std::string(text::trim(kept));
}

}  // namespace vellumio::managers
