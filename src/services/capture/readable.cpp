// The only file that includes gumbo's header: the HTML parse, the main-content extractor and
// the HTML-to-markdown converter over its tree.
#include "capture/readable.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "util/http/http.h"
#include "util/text.h"

namespace vellumio::capture {
namespace {

// Deeper element nesting than this is not converted (the plain text is used instead), so that a
// crafted page cannot exhaust the stack of the recursive converter.
constexpr size_t kMaxConvertDepth = 256;
// A paragraph shorter than this (in bytes of its collapsed text) adds nothing to a score.
constexpr size_t kMinParagraphBytes = 25;

// Frees the tree with the same gumbo options it was parsed with, because the options carry the
// deallocator. The nodes and the text views taken from them live only as long as this output.
struct GumboDeleter {
  void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

// A <template> node has its own gumbo type but stores its data in v.element, so it counts as an
// element here; its tag then lets is_dropped remove it.
bool is_element(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}
// White space between elements arrives as its own node type. It counts as text so that "<b>a</b>
// <i>b</i>" keeps its space.
bool is_text(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA ||
         n->type == GUMBO_NODE_WHITESPACE;
}
// Text, comment and document nodes give GUMBO_TAG_UNKNOWN, so callers may compare tags without
// checking the node type first.
GumboTag tag_of(const GumboNode* n) { return is_element(n) ? n->v.element.tag : GUMBO_TAG_UNKNOWN; }
// Only for document, element and template nodes: for the text types v.element is not the active
// union member, so the caller must have checked the type.
const GumboVector& children_of(const GumboNode* n) {
  return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}
// A missing attribute and an empty one look the same to callers. The view points into the tree and
// must not outlive it.
std::string_view attribute(const GumboNode* n, const char* name) {
  if (!is_element(n)) return {};
  const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
  return a ? std::string_view(a->value) : std::string_view();
}
// Visits direct children of every node type in document order, so a callback has to test for text
// or element itself.
template <class F>
void for_each_child(const GumboNode* n, F&& f) {
  const GumboVector& kids = children_of(n);
  for (unsigned i = 0; i < kids.length; ++i) f(static_cast<const GumboNode*>(kids.data[i]));
}

// Elements that never hold the page's readable content.
bool is_dropped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_INPUT:
    // The title is still found although <head> is dropped: find_first does not consult this list,
    // and subtree_text reads its root whatever its tag.
    case GUMBO_TAG_HEAD:
      return true;
    default:
      return false;
  }
}

// Shared by three steps that must agree on what a block is: the spaces in collapsed text, the test
// for a container with only inline children, and the blank lines of the markdown.
bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_UL:
      return true;
    default:
      return false;
  }
}

// ---- Class and id words ---------------------------------------------------------------------

bool is_negative_word(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "ad",          "ads",     "advert",   "advertisement", "banner",     "breadcrumb",
      "breadcrumbs", "comment", "comments", "cookie",        "disqus",     "footer",
      "masthead",    "menu",    "nav",      "navbar",        "navigation", "newsletter",
      "outbrain",    "popup",   "promo",    "related",       "share",      "sharing",
      "sidebar",     "social",  "sponsor",  "sponsored",     "subscribe",  "taboola",
      "widget",      "reply",   "replies",  "respond"};
  // The prefix test also catches run-together names such as "commentlist", which the whole-word
  // list would miss.
  return std::ranges::find(kWords, w) != std::end(kWords) || w.starts_with("comment");
}
bool is_positive_word(std::string_view w) {
  static constexpr std::string_view kWords[] = {"article", "body",  "content", "entry", "hentry",
                                                "main",    "page",  "post",    "text",  "blog",
                                                "story",   "prose", "markdown"};
  return std::ranges::find(kWords, w) != std::end(kWords);
}

// -25 for a negative word in class or id, +25 for a positive one (both: 0).
int class_weight(const GumboNode* n) {
  bool negative = false, positive = false;
  for (const char* name : {"class", "id"}) {
    std::string words = text::ascii_lower(attribute(n, name));
    // Splits at every byte that is not a letter or digit and compares whole words, so "header"
    // does not match "ad". "post-comments" gives "post" (+) and "comments" (-), which is 0, while
    // "site-footer" gives -25. Several words of one kind still count once.
    size_t i = 0;
    while (i < words.size()) {
      while (i < words.size() && !std::isalnum(static_cast<unsigned char>(words[i]))) ++i;
      size_t start = i;
      while (i < words.size() && std::isalnum(static_cast<unsigned char>(words[i]))) ++i;
      std::string_view w(words.data() + start, i - start);
      if (w.empty()) continue;
      negative = negative || is_negative_word(w);
      positive = positive || is_positive_word(w);
    }
  }
  return (positive ? 25 : 0) - (negative ? 25 : 0);
}

// ---- Text measures --------------------------------------------------------------------------

// Appends `s` with white space runs as one space (none at the start of `out`). The walks below
// are iterative: the depth of a page is not bounded.
void append_collapsed(std::string& out, std::string_view s) {
  for (char c : s) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (space) {
      // A space at the end of `out` stays, so that a run split over two text nodes still becomes
      // one space; callers trim the result.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
}
// The text of a subtree, dropped elements left out (the root itself always read): as written,
// or with white space runs collapsed to one space and a space at each block's edge.
std::string subtree_text(const GumboNode* root, bool collapse) {
  std::string out;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (is_text(n)) {
      if (collapse)
        append_collapsed(out, n->v.text.text);
      else
        out += n->v.text.text;
    } else if (is_element(n) || n->type == GUMBO_NODE_DOCUMENT) {
      // Only descendants are tested, which lets a caller read the text of an element such as
      // <title> directly.
      if (n != root && is_dropped(tag_of(n))) continue;
      // Without this "<p>a</p><p>b</p>" would read "ab" instead of "a b".
      if (collapse && is_block(tag_of(n)) && !out.empty() && out.back() != ' ') out += ' ';
      const GumboVector& kids = children_of(n);
      // Pushed last to first, so that the stack hands the children back in document order.
      for (unsigned i = kids.length; i-- > 0;)
        stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    }
  }
  return out;
}
std::string collapsed_text(const GumboNode* root) {
  return std::string(text::trim(subtree_text(root, true)));
}
std::string raw_text(const GumboNode* root) { return subtree_text(root, false); }

// Totals for one element and what lies below it, dropped elements left out. `link` never exceeds
// `text`, which keeps link_density between 0 and 1.
struct Measure {
  size_t text = 0;  // bytes of text, white space not counted
  size_t link = 0;  // of which inside links
  size_t commas = 0;
};

// One post-order pass over the body: the measures of every element.
std::unordered_map<const GumboNode*, Measure> measure_all(const GumboNode* root) {
  std::unordered_map<const GumboNode*, Measure> out;
  // Each node is seen twice: the first visit pushes its children, the second, once they are all
  // popped, adds up their finished totals.
  struct Frame {
    const GumboNode* node;
    bool expanded;
    bool in_link;
  };
  std::vector<Frame> stack{{root, false, false}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboNode* n = f.node;
    if (!f.expanded) {
      f.expanded = true;
      // Worked out before the pushes below: push_back may move the frames, after which `f` must
      // not be used.
      bool in_link = f.in_link || tag_of(n) == GUMBO_TAG_A;
      const GumboVector& kids = children_of(n);
      for (unsigned i = kids.length; i-- > 0;) {
        auto* child = static_cast<const GumboNode*>(kids.data[i]);
        if (is_element(child) && !is_dropped(tag_of(child)))
          stack.push_back({child, false, in_link});
      }
      continue;
    }
    Measure m;
    bool in_link = f.in_link || tag_of(n) == GUMBO_TAG_A;
    for_each_child(n, [&](const GumboNode* c) {
      if (is_text(c)) {
        std::string_view t = c->v.text.text;
        for (char ch : t) {
          if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f') ++m.text;
          if (ch == ',') ++m.commas;
        }
      } else if (auto it = out.find(c); it != out.end()) {
        // A dropped child was never measured, has no entry in `out` and so adds nothing.
        m.text += it->second.text;
        m.link += it->second.link;
        m.commas += it->second.commas;
      }
    });
    // Inside a link all text is link text, whatever the children reported. Text nodes add only to
    // m.text, so this is where link bytes enter the totals that ancestors sum up.
    if (in_link) m.link = m.text;
    out[n] = m;
    stack.pop_back();
  }
  return out;
}

double link_density(const Measure& m) {
  // An element without text counts as link-free, which also avoids dividing by zero.
  return m.text == 0 ? 0.0 : static_cast<double>(m.link) / static_cast<double>(m.text);
}

// ---- Scoring --------------------------------------------------------------------------------

int tag_base_score(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_MAIN:
      return 5;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_SECTION:
      return 3;
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_LI:
      return -3;
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TH:
      return -5;
    default:
      return 0;
  }
}

// A paragraph for scoring: <p>, <pre>, <td>, or a container whose children are all inline.
bool is_paragraph(const GumboNode* n) {
  GumboTag tag = tag_of(n);
  if (tag == GUMBO_TAG_P || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TD) return true;
  // A div, section or article counts only with text of its own and no block child: "<div>Some
  // <b>text</b></div>" does, while "<div>Intro<p>Text</p></div>" leaves the scoring to its <p>.
  if (tag != GUMBO_TAG_DIV && tag != GUMBO_TAG_SECTION && tag != GUMBO_TAG_ARTICLE) return false;
  bool has_text = false, has_block = false;
  for_each_child(n, [&](const GumboNode* c) {
    // White space nodes have another type and do not count, so the indentation between child tags
    // does not turn a container into a paragraph.
    if (c->type == GUMBO_NODE_TEXT) has_text = true;
    if (is_element(c) && is_block(tag_of(c))) has_block = true;
  });
  return has_text && !has_block;
}

struct Extraction {
  std::vector<const GumboNode*> content;  // the chosen nodes in document order
};

// Paragraphs earn points and hand them to their ancestors, the ancestors' totals are reduced by
// their share of link text, and the best one is returned with the siblings that fit it. The result
// is never empty: without a clear winner it is the whole body.
Extraction choose_content(const GumboNode* body) {
  auto measures = measure_all(body);
  std::unordered_map<const GumboNode*, double> scores;
  std::vector<const GumboNode*> order;  // candidates in first-scored order, for stable ties
  // The tag and class score is applied once, when a node first becomes a candidate, however many
  // paragraphs add to it later.
  auto candidate = [&](const GumboNode* n) -> double& {
    auto [it, inserted] = scores.try_emplace(n, 0.0);
    if (inserted) {
      it->second = tag_base_score(tag_of(n)) + class_weight(n);
      order.push_back(n);
    }
    return it->second;
  };

  std::vector<const GumboNode*> stack{body};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    for_each_child(n, [&](const GumboNode* c) {
      if (is_element(c) && !is_dropped(tag_of(c))) stack.push_back(c);
    });
    // Body takes no part as a paragraph, but it can still collect points as an ancestor.
    if (n == body || !is_paragraph(n)) continue;
    const Measure& m = measures[n];
    if (m.text < kMinParagraphBytes) continue;
    // One point for the paragraph, one per comma and one per full 100 bytes up to 3: 250 bytes
    // with 3 commas give 1 + 3 + 2 = 6.
    double score = 1.0 + static_cast<double>(m.commas) +
                   static_cast<double>(std::min<size_t>(m.text / 100, 3));
    const GumboNode* ancestor = n->parent;
    for (int level = 0; level < 3 && ancestor && is_element(ancestor); ++level) {
      // The parent gets the full score, the grandparent half and the next level a sixth, so 6
      // points become 6, 3 and 1. The element closest to the text leads unless an outer one
      // gathers from several branches.
      double divider = level == 0 ? 1.0 : level == 1 ? 2.0 : level * 3.0;
      candidate(ancestor) += score / divider;
      if (ancestor == body) break;
      ancestor = ancestor->parent;
    }
  }

  const GumboNode* top = nullptr;
  double top_score = 0.0;
  for (const GumboNode* n : order) {
    // Links reduce a score in proportion: 40 points with half of the text in links become 20.
    double final_score = scores[n] * (1.0 - link_density(measures[n]));
    // Stored back because the sibling test below compares these reduced scores, not the raw sums.
    scores[n] = final_score;
    // The first candidate is taken whatever its score, since scores can be negative; after that
    // only a strictly higher one replaces it, so a tie stays with the candidate scored first.
    if (!top || final_score > top_score) {
      top = n;
      top_score = final_score;
    }
  }
  // No candidate means that no paragraph was long enough. Past this line top lies below body, so
  // its parent is an element of the page.
  if (!top || top == body) return {{body}};

  // The best candidate and those of its siblings that read as part of the same content.
  Extraction out;
  const GumboNode* parent = top->parent;
  // A sibling needs a fifth of the top score and at least 10. With a top score of 80 the threshold
  // is 16 and the same-class bonus is also 16, so a scored sibling of that class passes from 0 up;
  // with 40 they are 10 and 8, and it needs 2.
  double threshold = std::max(10.0, top_score * 0.2);
  std::string_view top_class = attribute(top, "class");
  for_each_child(parent, [&](const GumboNode* s) {
    if (!is_element(s) || is_dropped(tag_of(s))) return;
    if (s == top) {
      out.content.push_back(s);
      return;
    }
    // A negative class rules a sibling out even if its score would pass.
    if (class_weight(s) < 0) return;
    double bonus = !top_class.empty() && attribute(s, "class") == top_class ? top_score * 0.2 : 0;
    auto scored = scores.find(s);
    if (scored != scores.end() && scored->second + bonus >= threshold) {
      out.content.push_back(s);
      return;
    }
    // Points go to ancestors, so a plain <p> beside the winner often has no score and is judged by
    // itself. A longer one may have under a quarter of its text in links; one of up to 80 bytes
    // must have no links and contain a sentence end, which keeps out bylines and labels.
    if (tag_of(s) == GUMBO_TAG_P) {
      const Measure& m = measures[s];
      double density = link_density(m);
      std::string t = collapsed_text(s);
      if ((m.text > 80 && density < 0.25) ||
          (m.text > 0 && m.text <= 80 && density == 0 &&
           (t.find(". ") != std::string::npos || t.ends_with('.'))))
        out.content.push_back(s);
    }
  });
  return out;
}

// ---- Title ----------------------------------------------------------------------------------

const GumboNode* find_first(const GumboNode* root, GumboTag tag,
                            const std::function<bool(const GumboNode*)>& accept = {}) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (is_element(n) && tag_of(n) == tag && (!accept || accept(n))) return n;
    const GumboVector& kids = children_of(n);
    // Reverse push gives a walk in document order, so the first match on the page wins. Dropped
    // elements are searched too.
    for (unsigned i = kids.length; i-- > 0;) {
      auto* c = static_cast<const GumboNode*>(kids.data[i]);
      if (is_element(c)) stack.push_back(c);
    }
  }
  return nullptr;
}

// Tries <title>, then the og:title meta, then the first <h1>, passing over any that is blank. The
// first two are returned as written, with their white space; no usable source gives an empty
// string.
std::string page_title(const GumboNode* document) {
  auto usable = [](const std::string& t) { return !text::trim(t).empty(); };
  if (const GumboNode* title = find_first(document, GUMBO_TAG_TITLE)) {
    std::string t = raw_text(title);
    if (usable(t)) return t;
  }
  if (const GumboNode* og = find_first(document, GUMBO_TAG_META, [](const GumboNode* n) {
        return attribute(n, "property") == "og:title";
      })) {
    std::string t(attribute(og, "content"));
    if (usable(t)) return t;
  }
  if (const GumboNode* h1 = find_first(document, GUMBO_TAG_H1)) {
    std::string t = collapsed_text(h1);
    if (usable(t)) return t;
  }
  return {};
}

// ---- Markdown -------------------------------------------------------------------------------

struct TooDeep {};

// A link or image address made absolute and safe inside "(...)"; nothing for other schemes or
// an address that does not resolve.
std::optional<std::string> absolute_address(std::string_view base, std::string_view ref,
                                            bool allow_mailto) {
  std::string cleaned;
  for (char c : text::trim(ref)) {
    // Line breaks and tabs are removed rather than encoded, so an address wrapped over lines in
    // the HTML is joined again.
    if (c == '\n' || c == '\r' || c == '\t') continue;
    cleaned += c;
  }
  if (cleaned.empty()) return std::nullopt;
  std::string encoded;
  for (char c : cleaned) {
    if (c == ' ')
      encoded += "%20";
    else
      encoded += c;
  }
  auto resolved = http::resolve_url(base, encoded);
  if (!resolved) return std::nullopt;
  auto parts = http::parse_url(*resolved);
  if (!parts) return std::nullopt;
  // Checked on the resolved address, so a relative reference is judged by the scheme it ends up
  // with. Images pass allow_mailto as false.
  if (parts->scheme != "http" && parts->scheme != "https" &&
      !(allow_mailto && parts->scheme == "mailto"))
    return std::nullopt;
  std::string out;
  // An unescaped ")" could end the markdown target early: "/wiki/A_(b)" becomes "/wiki/A_%28b%29".
  for (char c : *resolved) {
    switch (c) {
      case '(':
        out += "%28";
        break;
      case ')':
        out += "%29";
        break;
      case '<':
        out += "%3C";
        break;
      case '>':
        out += "%3E";
        break;
      case ' ':
        out += "%20";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Walks the tree recursively and appends to out_, looking at its last character to decide on
// spaces, line breaks and escapes. Constructs that need their content as a finished piece, such as
// list items, quotes and link texts, render it in a second writer and add what its take() returns.
// Call block_node or plain_paragraph for each part, then take().
class MarkdownWriter {
 public:
  explicit MarkdownWriter(std::string_view base_url) : base_(base_url) {}

  // Depth 0 marks a chosen root, which node() converts whatever its class says.
  void block_node(const GumboNode* n, size_t depth) { node(n, depth); }
  // Plain text as one escaped paragraph after the others.
  void plain_paragraph(std::string_view s) {
    break_block();
    text(s);
  }

  std::string take() {
    // Blank lines collapse to one; trailing spaces go.
    std::string out;
    size_t newlines = 0;
    for (char c : out_) {
      if (c == '\n') {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        // Lets two newlines through and skips further ones, so blocks may each ask for a break
        // without checking for an earlier one: "a\n\n\n\nb" becomes "a\n\nb".
        if (++newlines > 2) continue;
      } else {
        newlines = 0;
      }
      out += c;
    }
    return std::string(text::trim(out));
  }

 private:
  // Empty output counts as a line start, so the first character of a page, list item or quote gets
  // the same escapes as one after a newline.
  bool at_line_start() const { return out_.empty() || out_.back() == '\n'; }

  void break_block() {
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    if (!out_.empty()) out_ += "\n\n";
  }

  // Text of the page, escaped so that it stays text: markdown's markup characters and anything
  // that could open HTML or an entity.
  void text(std::string_view s) {
    // White space runs as one space, a leading one kept: it separates this text from the
    // inline element before it.
    std::string collapsed;
    for (char c : s) {
      bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (!space)
        collapsed += c;
      else if (collapsed.empty() || collapsed.back() != ' ')
        collapsed += ' ';
    }
    for (size_t i = 0; i < collapsed.size(); ++i) {
      char c = collapsed[i];
      // Drops a space that would double the one already written or indent a line.
      if (c == ' ' && (at_line_start() || out_.back() == ' ')) continue;
      if (at_line_start()) {
        // A line that would read as a heading, list item or quote.
        std::string_view rest = std::string_view(collapsed).substr(i);
        bool numbered = false;
        size_t d = 0;
        while (d < rest.size() && rest[d] >= '0' && rest[d] <= '9') ++d;
        // Digits count only when "." or ")" follows: "1. May" becomes "1\. May", while "2024 was"
        // stays as it is.
        if (d > 0 && d < rest.size() && (rest[d] == '.' || rest[d] == ')')) numbered = true;
        if (c == '#' || c == '+' || c == '-' || c == '=' || c == '|' || numbered) {
          if (numbered) {
            out_ += rest.substr(0, d);
            out_ += '\\';
            out_ += rest[d];
            // Moves to the punctuation just written; the loop's own increment then steps past it.
            i += d;
            continue;
          }
          out_ += '\\';
        }
      }
      switch (c) {
        case '\\':
        case '`':
        case '*':
        case '_':
        case '[':
        case ']':
        case '<':
        case '>':
        case '~':
          out_ += '\\';
          out_ += c;
          break;
        case '&': {
          char next = i + 1 < collapsed.size() ? collapsed[i + 1] : ' ';
          // Escaped only where an entity could begin: "AT&T" becomes "AT\&T", while "a & b" is
          // left alone.
          if (std::isalnum(static_cast<unsigned char>(next)) || next == '#') out_ += '\\';
          out_ += c;
          break;
        }
        default:
          out_ += c;
      }
    }
  }

  void children(const GumboNode* n, size_t depth) {
    for_each_child(n, [&](const GumboNode* c) { node(c, depth + 1); });
  }

  // The inline markdown of a subtree on one line, for headings, links and table cells.
  std::string inline_of(const GumboNode* n, size_t depth) {
    // Converts the children rather than `n` itself, so the markup of `n` is left to the caller.
    // The depth is passed on, so the nesting limit also holds across nested writers.
    MarkdownWriter sub(base_);
    sub.children(n, depth);
    std::string s = sub.take();
    std::string out;
    for (char c : s) {
      if (c == '\n') {
        if (!out.empty() && out.back() != ' ') out += ' ';
      } else {
        out += c;
      }
    }
    return std::string(text::trim(out));
  }

  // Wraps inline content in a marker ("*", "**"), keeping the spaces around it outside.
  void wrapped(const GumboNode* n, size_t depth, std::string_view marker) {
    std::string inner = inline_of(n, depth);
    // An empty element writes nothing; bare markers such as "****" would show up as text.
    if (inner.empty()) return;
    space_before(n);
    out_ += marker;
    out_ += inner;
    out_ += marker;
    space_after(n);
  }
  // The space an inline element's own text begins or ends with, which its markup would hide.
  void space_before(const GumboNode* n) {
    std::string t = raw_text(n);
    // inline_of trims its result, so the space in "a<b> b</b>" would be lost and give "a**b**";
    // this puts it before the marker, as "a **b**".
    if (!at_line_start() && out_.back() != ' ' && !t.empty() &&
        std::isspace(static_cast<unsigned char>(t.front())))
      out_ += ' ';
  }
  void space_after(const GumboNode* n) {
    std::string t = raw_text(n);
    // If the following text also begins with a space, text() skips that one, so no double space
    // results.
    if (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) out_ += ' ';
  }

  void code_span(const GumboNode* n) {
    std::string code;
    append_collapsed(code, raw_text(n));
    std::string_view t = text::trim(code);
    if (t.empty()) return;
    size_t longest = 0, run = 0;
    for (char c : t) {
      run = c == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    // The fence is one backtick longer than the longest run inside, so the content cannot close
    // it: "a``b" gets three. Code is not escaped, as escapes would show literally.
    std::string fence(longest + 1, '`');
    // A backtick at either edge would merge with the fence, so a space separates them; markdown
    // strips that pair again.
    bool pad = t.front() == '`' || t.back() == '`';
    space_before(n);
    out_ += fence;
    if (pad) out_ += ' ';
    out_ += t;
    if (pad) out_ += ' ';
    out_ += fence;
    space_after(n);
  }

  void code_block(const GumboNode* n) {
    // The text as written, because line breaks and indentation matter here. Dropped elements
    // inside, such as a copy button, stay out.
    std::string code = raw_text(n);
    while (!code.empty() && (code.back() == '\n' || code.back() == ' ')) code.pop_back();
    while (code.starts_with('\n')) code.erase(0, 1);
    if (code.empty()) return;
    size_t longest = 0, run = 0;
    for (char c : code) {
      run = c == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    // At least three backticks, and more if the code holds such a run itself: code containing ```
    // gets a fence of four.
    std::string fence(std::max<size_t>(3, longest + 1), '`');
    break_block();
    out_ += fence + "\n" + code + "\n" + fence;
    break_block();
  }

  void list(const GumboNode* n, size_t depth, bool ordered) {
    break_block();
    int number = 1;
    for_each_child(n, [&](const GumboNode* li) {
      if (!is_element(li) || is_dropped(tag_of(li))) return;
      MarkdownWriter sub(base_);
      // Another element placed directly in the list, such as a nested <ul>, goes through node()
      // and becomes an item of its own, so its markup is kept.
      if (tag_of(li) == GUMBO_TAG_LI)
        sub.children(li, depth + 1);
      else
        sub.node(li, depth + 1);
      std::string item = sub.take();
      if (item.empty()) return;
      // The number advances only for items that are written, so an empty <li> leaves no gap.
      std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
      std::string indent(marker.size(), ' ');
      out_ += marker;
      for (size_t i = 0; i < item.size(); ++i) {
        out_ += item[i];
        // Continuation lines are indented by the marker's width, 2 for "- " and 4 for "10. ", so
        // that further paragraphs and nested lists stay in the item. Blank lines get no indent.
        if (item[i] == '\n' && i + 1 < item.size() && item[i + 1] != '\n') out_ += indent;
      }
      out_ += '\n';
    });
    break_block();
  }

  void quote(const GumboNode* n, size_t depth) {
    MarkdownWriter sub(base_);
    sub.children(n, depth);
    std::string inner = sub.take();
    if (inner.empty()) return;
    break_block();
    size_t start = 0;
    while (start <= inner.size()) {
      size_t nl = inner.find('\n', start);
      std::string_view line = std::string_view(inner).substr(
          start, nl == std::string::npos ? std::string::npos : nl - start);
      // A blank line keeps its ">", so "a\n\nb" stays one quote of two paragraphs.
      out_ += line.empty() ? ">" : "> ";
      out_ += line;
      out_ += '\n';
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    break_block();
  }

  void link(const GumboNode* n, size_t depth) {
    auto address = absolute_address(base_, attribute(n, "href"), true);
    std::string inner = inline_of(n, depth);
    if (!address) {
      // Without a usable address the content is still kept, written straight into this writer as
      // ordinary text.
      children(n, depth);
      return;
    }
    // A link with neither text nor a converted image would be invisible, so it is left out.
    if (inner.empty()) return;
    space_before(n);
    out_ += "[" + inner + "](" + *address + ")";
    space_after(n);
  }

  void image(const GumboNode* n) {
    auto address = absolute_address(base_, attribute(n, "src"), false);
    if (!address) return;
    std::string alt;
    {
      MarkdownWriter sub(base_);
      // Goes through text() so that the description is escaped; a "]" in it would otherwise end
      // the brackets early.
      sub.text(attribute(n, "alt"));
      alt = sub.take();
    }
    if (!at_line_start() && out_.back() != ' ') out_ += ' ';
    out_ += "![" + alt + "](" + *address + ")";
  }

  // Writes a row as a plain line of cells joined by " | ", not as a markdown table. Cells are
  // flattened to one line by inline_of, and a row of only empty cells is left out.
  void table_row(const GumboNode* tr, size_t depth) {
    std::vector<std::string> cells;
    for_each_child(tr, [&](const GumboNode* c) {
      if (tag_of(c) == GUMBO_TAG_TD || tag_of(c) == GUMBO_TAG_TH)
        cells.push_back(inline_of(c, depth + 1));
    });
    bool any = std::ranges::any_of(cells, [](const std::string& c) { return !c.empty(); });
    if (!any) return;
    std::string line;
    for (const auto& c : cells) {
      if (!line.empty()) line += " | ";
      line += c;
    }
    if (!at_line_start()) out_ += '\n';
    out_ += line;
    out_ += '\n';
  }

  void node(const GumboNode* n, size_t depth) {
    // Thrown out of all nested writers at once and caught in extract_readable_page, which then
    // discards the partial markdown.
    if (depth > kMaxConvertDepth) throw TooDeep{};
    if (is_text(n)) {
      text(n->v.text.text);
      return;
    }
    if (!is_element(n)) return;
    GumboTag tag = tag_of(n);
    if (is_dropped(tag)) return;
    // Inside the chosen content, parts marked as comments, sidebars, sharing and the like.
    if (depth > 0 && class_weight(n) < 0) return;
    switch (tag) {
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        std::string inner = inline_of(n, depth);
        if (inner.empty()) return;
        break_block();
        // Relies on the heading tags being consecutive in gumbo's enum: for <h3> the difference is
        // 2, plus 1 gives "###".
        out_ += std::string(static_cast<size_t>(tag - GUMBO_TAG_H1 + 1), '#') + " " + inner;
        break_block();
        return;
      }
      case GUMBO_TAG_PRE:
        code_block(n);
        return;
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_KBD:
      case GUMBO_TAG_SAMP:
        code_span(n);
        return;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
      case GUMBO_TAG_CITE:
        wrapped(n, depth, "*");
        return;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        wrapped(n, depth, "**");
        return;
      case GUMBO_TAG_A:
        link(n, depth);
        return;
      case GUMBO_TAG_IMG:
        image(n);
        return;
      case GUMBO_TAG_BR:
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        // A single newline, not a block break; the text after it is at a line start and gets the
        // line-start escapes.
        out_ += '\n';
        return;
      case GUMBO_TAG_HR:
        break_block();
        out_ += "---";
        break_block();
        return;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        list(n, depth, tag == GUMBO_TAG_OL);
        return;
      case GUMBO_TAG_BLOCKQUOTE:
        quote(n, depth);
        return;
      case GUMBO_TAG_TR:
        table_row(n, depth);
        return;
      default:
        break;
    }
    bool block = is_block(tag);
    if (block) break_block();
    // Elements without a case of their own, such as <span> or <tbody>, add no markup and pass
    // their children through.
    children(n, depth);
    if (block) break_block();
  }

  // A view, not a copy: the base URL must outlive the writer and the nested writers made from it.
  std::string_view base_;
  std::string out_;
};

}  // namespace

// Parses the page, takes the title from the whole document and the text from the chosen part of
// the body. The final URL is checked first, since relative addresses are resolved against it; a
// URL that does not parse ends the call before any HTML is read.
Result<ReadablePage> extract_readable_page(std::string_view html, std::string_view final_url) {
  VL_TRY(http::parse_url(final_url));
  std::unique_ptr<GumboOutput, GumboDeleter> parsed(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  if (!parsed || !parsed->root)
    return fail("readability extraction failed: the HTML parser gave no document");
  const GumboNode* body = find_first(parsed->root, GUMBO_TAG_BODY);
  if (!body) return fail("readability extraction failed: the page has no body");

  ReadablePage page;
  // Starts at the document node, because <title> and <meta> normally sit in <head>, outside the
  // body.
  page.title = page_title(parsed->document);
  Extraction chosen = choose_content(body);
  std::string markdown;
  try {
    MarkdownWriter writer(final_url);
    for (const GumboNode* n : chosen.content) writer.block_node(n, 0);
    markdown = writer.take();
  } catch (const TooDeep&) {
    // Too deep to convert: the plain text, still escaped so that it stays text.
    MarkdownWriter plain(final_url);
    // collapsed_text is iterative and plain_paragraph does not descend into nodes, so this path
    // cannot reach the depth limit again. Headings, links and lists are lost, and each chosen node
    // becomes one paragraph.
    for (const GumboNode* n : chosen.content) plain.plain_paragraph(collapsed_text(n));
    markdown = plain.take();
  }
  page.text = std::string(text::trim(markdown));
  // Counted on the finished markdown, so markup and link addresses add to the length.
  page.nearly_empty = text::char_count(page.text) < kNearlyEmptyChars;
  return page;
}

}  // namespace vellumio::capture
