#include "llm/scrub.h"

#include <array>
#include <vector>

#include "util/text.h"

namespace vellumio::llm {
namespace {

// In priority order: on equal positions the earlier tag wins.
constexpr std::array<std::string_view, 4> kTags = {"thinking", "reasoning", "thought", "think"};

// Same length and byte positions as `s`, ASCII lower-cased and every other byte 0x01, so that
// positions found in it slice `s` and tags match whatever their case.
std::string matching_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80)
      c = '\x01';
    else if (b >= 'A' && b <= 'Z')
      c = static_cast<char>(b - 'A' + 'a');
  }
  return out;
}

std::string open_tag(std::string_view tag) { return "<" + std::string(tag) + ">"; }
std::string close_tag(std::string_view tag) { return "</" + std::string(tag) + ">"; }

// True when only spaces and tabs stand between the previous line feed (or the start) and `pos`.
bool starts_line(std::string_view s, size_t pos) {
  while (pos > 0) {
    char c = s[pos - 1];
    if (c == '\n') return true;
    if (c != ' ' && c != '\t') return false;
    --pos;
  }
  return true;
}

void keep_piece(std::vector<std::string>& pieces, std::string_view piece) {
  piece = text::trim(piece);
  if (!piece.empty()) pieces.emplace_back(piece);
}

}  // namespace

ScrubbedReply scrub_think_blocks(std::string_view reply) {
  if (reply.empty()) return {};
  if (reply.find('<') == std::string_view::npos) return {std::string(reply), std::nullopt};

  std::string work(reply);
  std::vector<std::string> reasoning;
  for (;;) {
    std::string m = matching_copy(work);
    size_t best = std::string::npos;
    std::string_view tag;
    for (auto t : kTags) {
      size_t at = m.find(close_tag(t));
      if (at < best) {
        best = at;
        tag = t;
      }
    }
    if (best == std::string::npos) break;
    std::string closing = close_tag(tag);
    std::string opening = open_tag(tag);
    size_t open_at = best == 0 ? std::string::npos : m.rfind(opening, best - 1);
    if (open_at != std::string::npos && open_at + opening.size() <= best) {
      size_t inner = open_at + opening.size();
      keep_piece(reasoning, std::string_view(work).substr(inner, best - inner));
      work.erase(open_at, best + closing.size() - open_at);
    } else {
      // A closing tag with no opening one: drop it and one space before it.
      size_t from = (best > 0 && work[best - 1] == ' ') ? best - 1 : best;
      work.erase(from, best + closing.size() - from);
    }
  }

  std::string m = matching_copy(work);
  size_t best = std::string::npos;
  std::string_view tag;
  for (auto t : kTags) {
    std::string opening = open_tag(t);
    for (size_t at = m.find(opening); at != std::string::npos; at = m.find(opening, at + 1)) {
      if (starts_line(m, at)) {
        if (at < best) {
          best = at;
          tag = t;
        }
        break;
      }
    }
  }
  if (best != std::string::npos) {
    keep_piece(reasoning, std::string_view(work).substr(best + open_tag(tag).size()));
    work.resize(best);
  }

  ScrubbedReply out;
  out.answer = std::string(text::trim(work));
  if (!reasoning.empty()) {
    std::string joined;
    for (const auto& r : reasoning) {
      if (!joined.empty()) joined += "\n\n";
      joined += r;
    }
    out.reasoning = std::move(joined);
  }
  return out;
}

std::string scrub_markdown(std::string_view input) {
  std::string_view t = text::trim(input);
  while (t.size() > 2 && t.starts_with("```")) {
    size_t nl = t.find('\n');
    if (nl == std::string_view::npos) break;
    std::string_view rest = t.substr(nl + 1);
    // The last fence closes the block: the first one after the opening line may open a fence
    // nested inside it, which the next round unwraps.
    size_t close = rest.rfind("```");
    if (close == std::string_view::npos) break;
    if (!text::trim(rest.substr(close + 3)).empty()) break;
    t = text::trim(rest.substr(0, close));
  }
  return std::string(t);
}

std::string strip_invisible_chars(std::string_view s) {
  static constexpr std::array<std::string_view, 5> kInvisible = {"\u200B", "\u200C", "\u200D",
                                                                 "\u00AD", "\uFEFF"};
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    bool dropped = false;
    for (auto inv : kInvisible) {
      if (s.substr(i, inv.size()) == inv) {
        i += inv.size();
        dropped = true;
        break;
      }
    }
    if (!dropped) out += s[i++];
  }
  return out;
}

}  // namespace vellumio::llm
