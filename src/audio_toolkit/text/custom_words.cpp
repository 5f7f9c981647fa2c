/*
 * Replaces words of a text that resemble an entry of a custom word list. The text is split at
 * white space, and from each position runs of three, two and then one word are joined and compared
 * with every entry by edit distance, which counts less when both sound alike. A match takes the
 * place of its whole run, keeping the outer punctuation and following the first word's capitals.
 * Both sides are lower-cased and stripped of spaces before they are compared.
 */
#include "audio_toolkit/text/custom_words.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "util/text.h"

namespace vellumio::audio {
namespace {

constexpr size_t kMaxCandidateBytes = 50;
// Multiplies the score of a pair with equal phonetic codes; lower scores are better.
constexpr double kPhoneticFactor = 0.3;

// Expects lower-case input. Vowels, digits and characters outside the listed letters all give "0".
char32_t sound_digit(char32_t c) {
  switch (c) {
    case 'b':
    case 'f':
    case 'p':
    case 'v':
      return '1';
    case 'c':
    case 'g':
    case 'j':
    case 'k':
    case 'q':
    case 's':
    case 'x':
    case 'z':
      return '2';
    case 'd':
    case 't':
      return '3';
    case 'l':
      return '4';
    case 'm':
    case 'n':
      return '5';
    case 'r':
      return '6';
    case 'h':
    case 'w':
      return '9';
    default:
      return '0';
  }
}

// A Soundex variant without a length limit: first character kept, the rest as digits, "9"
// dropped, equal neighbours collapsed (the first character included), then every "0" dropped.
std::u32string phonetic_code(const std::u32string& s) {
  std::u32string coded;
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = i == 0 ? s[0] : sound_digit(s[i]);
    // "9" goes before the collapse and "0" after it, so h and w do not separate equal sounds but
    // vowels do: "sachs" becomes "s022", then "s02", then "s2".
    if (c != '9' || i == 0) coded += c;
  }
  std::u32string collapsed;
  for (char32_t c : coded) {
    if (collapsed.empty() || collapsed.back() != c) collapsed += c;
  }
  std::erase(collapsed, U'0');
  return collapsed;
}

// A custom word made ready once for all comparisons; bytes is its UTF-8 length, chars its code
// points.
struct Prepared {
  std::u32string chars;
  size_t bytes = 0;
  std::u32string code;
};

// The word's letters and digits between its punctuation runs, lower-cased.
std::string core_lower(std::string_view word) {
  auto [prefix, suffix] = split_word_punctuation(word);
  // A word without letters or digits comes back from the split as its own prefix, and adds nothing
  // to a candidate.
  if (prefix.size() == word.size()) return {};
  return text::to_lower_full(
      word.substr(prefix.size(), word.size() - prefix.size() - suffix.size()));
}

std::string capitalised_like(std::string_view first_word, const std::string& custom) {
  const std::u32string chars = text::code_points(first_word);
  const bool all_upper = !chars.empty() && std::all_of(chars.begin(), chars.end(), [](char32_t c) {
    return text::is_alphabetic(c) && text::is_uppercase(c);
  });
  if (all_upper) return text::to_upper_full(custom);
  if (chars.empty() || !text::is_uppercase(chars[0]) || custom.empty()) return custom;
  size_t i = 0;
  const char32_t first = text::decode_next(custom, i);
  std::string head;
  text::append_utf8(head, first);
  const std::u32string upper = text::code_points(text::to_upper_full(head));
  std::string out;
  text::append_utf8(out, upper.empty() ? first : upper[0]);
  // decode_next has moved i past the first character, so the rest follows with its own spelling.
  out += custom.substr(i);
  return out;
}

}  // namespace

// "(don't)," gives "(" and "),": punctuation inside the word belongs to neither part. Both views
// point into the caller's text and live no longer than it does.
std::pair<std::string_view, std::string_view> split_word_punctuation(std::string_view word) {
  size_t first_alnum = std::string_view::npos;
  size_t after_last_alnum = 0;
  for (size_t i = 0; i < word.size();) {
    const size_t at = i;
    if (text::is_alphanumeric(text::decode_next(word, i))) {
      if (first_alnum == std::string_view::npos) first_alnum = at;
      after_last_alnum = i;
    }
  }
  if (first_alnum == std::string_view::npos) return {word, word};
  return {word.substr(0, first_alnum), word.substr(after_last_alnum)};
}

std::string apply_custom_words(std::string_view text, const std::vector<std::string>& custom_words,
                               double threshold) {
  std::vector<Prepared> prepared;
  prepared.reserve(custom_words.size());
  for (const auto& w : custom_words) {
    std::string p = text::to_lower_full(w);
    std::erase(p, ' ');
    Prepared e;
    e.chars = text::code_points(p);
    e.bytes = p.size();
    e.code = phonetic_code(e.chars);
    // Empty entries are stored too, because an index into prepared must also fit custom_words.
    prepared.push_back(std::move(e));
  }

  const auto words = text::split_white_space(text);
  std::vector<std::string> out;
  size_t i = 0;
  while (i < words.size()) {
    bool matched = false;
    // Longer runs go first, so "chat gpt" can become "ChatGPT" before "chat" is tried alone.
    for (size_t n = 3; n >= 1 && !matched; --n) {
      if (i + n > words.size()) continue;
      std::string candidate;
      for (size_t k = 0; k < n; ++k) candidate += core_lower(words[i + k]);
      if (candidate.empty() || candidate.size() > kMaxCandidateBytes) continue;
      const std::u32string cand = text::code_points(candidate);
      const std::u32string cand_code = phonetic_code(cand);
      double best = std::numeric_limits<double>::max();
      std::optional<size_t> best_word;
      for (size_t w = 0; w < prepared.size(); ++w) {
        const auto& p = prepared[w];
        if (p.chars.empty()) continue;
        const auto a = int32_t(candidate.size());
        const auto b = int32_t(p.bytes);
        const double m = double(std::max(a, b));
        // Skips pairs whose lengths differ by more than a quarter of the longer, or by more than 2
        // if that is greater: 4 and 6 bytes are compared, 14 and 20 are not (6 > 5).
        if (double(std::abs(a - b)) > std::max(0.25 * m, 2.0)) continue;
        // One wrong letter in ten gives 0.1; "kubernetis" also has the phonetic code of
        // "kubernetes", which lowers it to 0.03.
        double score = m == 0 ? 1.0 : double(text::levenshtein(cand, p.chars)) / m;
        if (cand_code == p.code) score *= kPhoneticFactor;
        // Both tests are strict: a score equal to the threshold is no match, and among equal
        // scores the earlier list entry wins.
        if (score < threshold && score < best) {
          best = score;
          best_word = w;
        }
      }
      if (!best_word) continue;
      // The prefix comes from the run's first word and the suffix from its last: "(chat gpt),"
      // becomes "(ChatGPT),".
      const auto prefix = split_word_punctuation(words[i]).first;
      const auto suffix = split_word_punctuation(words[i + n - 1]).second;
      std::string word(prefix);
      word += capitalised_like(words[i], custom_words[*best_word]);
      word += suffix;
      out.push_back(std::move(word));
      i += n;
      matched = true;
    }
    if (!matched) out.emplace_back(words[i++]);
  }

  // Words are joined by single spaces, so line breaks and repeated spaces of the input are not
  // kept, even when nothing matched.
  std::string joined;
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) joined += ' ';
    joined += out[k];
  }
  return joined;
}

}  // namespace vellumio::audio
