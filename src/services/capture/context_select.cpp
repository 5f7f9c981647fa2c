#include "capture/context_select.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "util/text.h"
#include "vault/markdown/transcript.h"

namespace vellumio::capture {
namespace {

// What each chosen paragraph costs beyond its own bytes: room for the separator that joins it.
constexpr size_t kParagraphAllowance = 6;
constexpr std::string_view kParagraphSeparator = "\n\n";
// The longest passage a paragraph over the budget is read in: a few hundred words.
constexpr size_t kPassageBytes = 2'000;

bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Calls `fn` with each term of `text` in order. The view it gets lives until the next call.
// ASCII, by far the common case, is classified and lower-cased without ICU; ICU's answers
// for it are the same.
template <class Fn>
void for_each_term(std::string_view text, Fn&& fn) {
  std::string lowered;
  size_t run_start = 0;
  bool run_ascii = true;
  auto end_run = [&](size_t run_end) {
    const std::string_view run = text.substr(run_start, run_end - run_start);
    if (run.size() >= 3) {
      lowered = run_ascii ? text::ascii_lower(run) : text::to_lower_full(run);
      fn(std::string_view(lowered));
    }
  };
  bool in_run = false;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const auto byte = static_cast<unsigned char>(text[i]);
    bool alnum;
    if (byte < 0x80) {
      alnum = is_ascii_alphanumeric(byte);
      ++i;
    } else {
      alnum = text::is_alphanumeric(text::decode_next(text, i));
    }
    if (alnum && !in_run) {
      in_run = true;
      run_start = at;
      run_ascii = true;
    } else if (!alnum && in_run) {
      in_run = false;
      end_run(at);
    }
    if (alnum && byte >= 0x80) run_ascii = false;
  }
  if (in_run) end_run(text.size());
}

// The pieces between non-overlapping "\n\n", trimmed of white space, empty ones dropped.
std::vector<std::string_view> split_paragraphs(std::string_view document) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t sep = document.find(kParagraphSeparator, start);
    const std::string_view piece =
        text::trim(document.substr(start, sep == std::string_view::npos ? sep : sep - start));
    if (!piece.empty()) out.push_back(piece);
    if (sep == std::string_view::npos) break;
    start = sep + kParagraphSeparator.size();
  }
  return out;
}

// A piece of the document that can be chosen, and what joins it to the piece before it in the
// document when both are chosen.
struct Unit {
  std::string_view text;
  std::string_view joiner;
};

// The start of the last white-space character that begins before byte `limit`, else npos.
size_t last_white_space_before(std::string_view s, size_t limit) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < s.size() && i < limit;) {
    const size_t at = i;
    if (text::is_white_space(text::decode_next(s, i))) found = at;
  }
  return found;
}

// A paragraph longer than the budget could never be chosen, so the very text a question is
// about would be left out (a text file or a PDF whose paragraphs are not set apart by a blank
// line is one such paragraph). It is read in passages of at most kPassageBytes instead, each cut
// at the last line break within reach, else the last white space, else a character boundary.
void add_passages(std::string_view paragraph, std::vector<Unit>& units) {
  std::string_view joiner = kParagraphSeparator;
  while (paragraph.size() > kPassageBytes) {
    size_t limit = kPassageBytes;
    while (limit > 0 && (static_cast<unsigned char>(paragraph[limit]) & 0xC0) == 0x80) --limit;
    size_t cut = paragraph.rfind('\n', limit - 1);
    std::string_view next = "\n";
    if (cut == std::string_view::npos || cut == 0) {
      cut = last_white_space_before(paragraph, limit);
      next = " ";
    }
    if (cut == std::string_view::npos || cut == 0) {
      cut = limit;
      next = "";
    }
    units.push_back({text::trim_end(paragraph.substr(0, cut)), joiner});
    joiner = next;
    paragraph = text::trim_start(paragraph.substr(cut));
  }
  if (!paragraph.empty()) units.push_back({paragraph, joiner});
}

// The paragraphs, each within the budget whole and longer ones as passages.
std::vector<Unit> split_units(std::string_view document) {
  std::vector<Unit> units;
  for (std::string_view paragraph : split_paragraphs(document)) {
    if (paragraph.size() <= kContextBudget)
      units.push_back({paragraph, kParagraphSeparator});
    else
      add_passages(paragraph, units);
  }
  return units;
}

// Matches of the query's terms (each occurrence in the query counted on its own) over the
// square root of the paragraph's term count; 0 for a paragraph without terms.
double score_paragraph(std::string_view paragraph, const std::vector<std::string>& query_terms,
                       std::vector<size_t>& counts) {
  std::fill(counts.begin(), counts.end(), 0);
  size_t n = 0;
  for_each_term(paragraph, [&](std::string_view term) {
    ++n;
    for (size_t k = 0; k < query_terms.size(); ++k) {
      if (query_terms[k] == term) ++counts[k];
    }
  });
  if (n == 0) return 0.0;
  const double w = std::sqrt(1.0 / double(n));
  double score = 0.0;
  for (size_t c : counts) {
    if (c != 0) score += double(c) * w;
  }
  return score;
}

}  // namespace

std::string select_context(std::string_view document, std::string_view query) {
  if (document.size() <= kContextBudget) return std::string(document);
  const std::vector<Unit> units = split_units(document);
  const std::vector<std::string> query_terms = context_terms(query);
  if (query_terms.empty()) return truncate_context(document);

  std::vector<double> scores(units.size());
  std::vector<size_t> counts(query_terms.size());
  bool any_match = false;
  for (size_t i = 0; i < units.size(); ++i) {
    scores[i] = score_paragraph(units[i].text, query_terms, counts);
    any_match = any_match || scores[i] > 0.0;
  }
  if (!any_match) return truncate_context(document);

  // Equal scores keep the document's order, so what fills the budget is read from the top.
  std::vector<size_t> order(units.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return scores[a] > scores[b]; });

  // Paragraphs without a match are candidates too: they fill what the matching ones left.
  std::vector<size_t> chosen;
  size_t remaining = kContextBudget;
  for (size_t i : order) {
    if (remaining == 0) break;
    const size_t length = units[i].text.size();
    if (length > remaining) continue;
    chosen.push_back(i);
    const size_t cost = length + kParagraphAllowance;
    remaining = cost >= remaining ? 0 : remaining - cost;
  }
  std::sort(chosen.begin(), chosen.end());

  size_t total = 0;
  for (size_t i : chosen) total += units[i].text.size() + kContextGapMarker.size();
  std::string out;
  out.reserve(total);
  for (size_t k = 0; k < chosen.size(); ++k) {
    if (k > 0) out += chosen[k] == chosen[k - 1] + 1 ? units[chosen[k]].joiner : kContextGapMarker;
    out += units[chosen[k]].text;
  }
  return out;
}

std::string truncate_context(std::string_view document) {
  // One walk over the characters up to the budget: `cut` ends at the start of the first
  // character that does not end within the budget, `space` at the start of the last
  // white-space character before it.
  size_t cut = 0;
  size_t space = std::string_view::npos;
  for (size_t i = 0; i < document.size();) {
    const size_t at = i;
    const char32_t c = text::decode_next(document, i);
    if (i > kContextBudget) break;
    if (text::is_white_space(c)) space = at;
    cut = i;
  }
  return std::string(document.substr(0, space == std::string_view::npos ? cut : space));
}

std::vector<std::string> context_terms(std::string_view text) {
  std::vector<std::string> out;
  for_each_term(text, [&](std::string_view term) { out.emplace_back(term); });
  return out;
}

std::vector<std::string> format_transcript_excerpt(
    std::span<const vault::markdown::transcript::TranscriptSegment> segments) {
  std::vector<std::string> lines;
  for (const auto& segment : segments) {
    const std::string_view text = text::trim(segment.text);
    if (text.empty()) continue;
    // std::round takes halves away from zero.
    const auto seconds = static_cast<uint64_t>(std::round(double(segment.start_ms) / 1000.0));
    if (seconds < 3600) {
      lines.push_back(fmt::format("[{:02}:{:02}] {}", seconds / 60, seconds % 60, text));
    } else {
      const uint64_t h = seconds / 3600;
      const uint64_t m = (seconds - 3600 * h) / 60;
      lines.push_back(fmt::format("[{}:{:02}:{:02}] {}", h, m, seconds % 60, text));
    }
  }
  return lines;
}

}  // namespace vellumio::capture
