#include "audio/audio_toolkit/text/custom_words.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "util/text.h"

namespace vellumio::audio {
namespace {

constexpr size_t kMaxCandidateBytes = 50;
constexpr double kPhoneticFactor = 0.3;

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
// dropped (everywhere), equal neighbours collapsed (the first character included), then every "0"
// dropped.
std::u32string phonetic_code(const std::u32string& s) {
  std::u32string coded;
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = i == 0 ? s[0] : sound_digit(s[i]);
    if (c != '9') coded += c;  // a first character "9" goes as well
  }
  std::u32string collapsed;
  for (char32_t c : coded) {
    if (collapsed.empty() || collapsed.back() != c) collapsed += c;
  }
  std::erase(collapsed, U'0');
  return collapsed;
}

// The character edit distance of `a` and `b` when it is at most `limit`, else nothing. Most
// window/word pairs are far apart; giving up once a whole row of the table costs more than
// `limit` (every alignment passes through each row and never gets cheaper) keeps a long
// transcript against a long word list fast. The row is reused between calls on one thread.
std::optional<size_t> edit_distance_at_most(const std::u32string& a, const std::u32string& b,
                                            size_t limit) {
  const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > limit) return std::nullopt;
  thread_local std::vector<size_t> row;
  row.resize(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    size_t row_min = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({up + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
      row_min = std::min(row_min, row[j]);
    }
    if (row_min > limit) return std::nullopt;
  }
  if (row[b.size()] > limit) return std::nullopt;
  return row[b.size()];
}

struct Prepared {
  std::u32string chars;
  size_t bytes = 0;
  std::u32string code;
};

// The word's letters and digits between its punctuation runs, lower-cased.
std::string core_lower(std::string_view word) {
  auto [prefix, suffix] = split_word_punctuation(word);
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
  out += custom.substr(i);
  return out;
}

}  // namespace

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
    prepared.push_back(std::move(e));
  }

  const auto words = text::split_white_space(text);
  // No score is below a threshold of 0 or less (or NaN): nothing can match.
  const bool can_match = threshold > 0;
  // Each word's lower-cased core, once: every word takes part in up to six windows.
  std::vector<std::string> cores;
  cores.reserve(words.size());
  for (const auto w : words) cores.push_back(core_lower(w));
  std::vector<std::string> out;
  size_t i = 0;
  while (i < words.size()) {
    bool matched = false;
    for (size_t n = 3; n >= 1 && can_match && !matched; --n) {
      if (i + n > words.size()) continue;
      std::string candidate;
      for (size_t k = 0; k < n; ++k) candidate += cores[i + k];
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
        if (double(std::abs(a - b)) > std::max(0.25 * m, 2.0)) continue;
        const double factor = cand_code == p.code ? kPhoneticFactor : 1.0;
        // A distance above ceil(threshold * m / factor) scores at least the threshold: the
        // exact distance is needed only up to there.
        const double reach = threshold * m / factor;
        const size_t limit = reach >= m ? size_t(m) : size_t(std::ceil(reach));
        const auto d = edit_distance_at_most(cand, p.chars, limit);
        if (!d) continue;
        const double score = (m == 0 ? 1.0 : double(*d) / m) * factor;
        if (score < threshold && score < best) {
          best = score;
          best_word = w;
        }
      }
      if (!best_word) continue;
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

  std::string joined;
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) joined += ' ';
    joined += out[k];
  }
  return joined;
}

// ---- filler-word patterns --------------------------------------------------------------

struct WordPattern::Impl {
  std::string source;
  std::unique_ptr<icu::RegexPattern> pattern;
};

WordPattern::WordPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WordPattern::~WordPattern() = default;
WordPattern::WordPattern(WordPattern&&) noexcept = default;
WordPattern& WordPattern::operator=(WordPattern&&) noexcept = default;

const std::string& WordPattern::source() const { return impl_->source; }

namespace {

// The text as UTF-16 with, for each UTF-16 unit and one past the end, the byte offset it
// starts at; an ill-formed byte run is one U+FFFD, as everywhere else in the text helpers.
struct Utf16Text {
  icu::UnicodeString units;
  std::vector<size_t> byte_at;
};

Utf16Text to_utf16(std::string_view text) {
  Utf16Text out;
  out.byte_at.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = text::decode_next(text, i);
    out.units.append(UChar32(c));
    while (out.byte_at.size() < size_t(out.units.length())) out.byte_at.push_back(at);
  }
  out.byte_at.push_back(text.size());
  return out;
}

// Escapes every ASCII character that is not a letter, a digit or a space; other characters
// are literal in a pattern as they stand.
std::string escape_literal(std::string_view word) {
  std::string out;
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u) && c != ' ') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> WordPattern::find_all(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> out;
  const Utf16Text t = to_utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(t.units, status));
  if (U_FAILURE(status)) return out;
  while (m->find(status) && U_SUCCESS(status)) {
    const int32_t begin = m->start(status);
    const int32_t end = m->end(status);
    if (U_FAILURE(status)) break;
    out.emplace_back(t.byte_at[size_t(begin)], t.byte_at[size_t(end)]);
  }
  return out;
}

std::string WordPattern::remove_all(std::string_view text) const {
  std::string out;
  size_t from = 0;
  for (const auto& [begin, end] : find_all(text)) {
    out.append(text.substr(from, begin - from));
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

std::vector<WordPattern> word_boundary_regex(const std::vector<std::string>& words) {
  std::vector<WordPattern> out;
  for (const auto& word : words) {
    // A word that is not valid UTF-8 cannot be matched literally.
    if (!text::is_valid_utf8(word)) continue;
    auto impl = std::make_unique<WordPattern::Impl>();
    impl->source = "(?i)\\b" + escape_literal(word) + "\\b[,.]?";
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    impl->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(impl->source), 0,
                                                   parse_error, status));
    if (U_FAILURE(status) || !impl->pattern) continue;
    out.push_back(WordPattern(std::move(impl)));
  }
  return out;
}

}  // namespace vellumio::audio
