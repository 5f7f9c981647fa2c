// The loader: libyaml's event parser driving an explicit stack of open containers, so that
// deep input cannot exhaust the call stack.
#include <fmt/core.h>
#include <yaml.h>

#include <memory>
#include <unordered_map>

#include "util/yaml.h"

namespace vellumio::yaml {
namespace {

// Alias expansion may copy at most this many nodes per event read, plus a fixed allowance:
// enough for any honest document, and a stop for "billion laughs" input.
constexpr size_t kCopiesPerEvent = 100;
// The limit applies to the running total of one load, not to a single alias: by the 50th event,
// 10000 + 100 * 50 = 15000 copied nodes are allowed.
constexpr size_t kCopyAllowance = 10000;

// libyaml counts lines and columns from 0; the marks and messages here count from 1.
Mark mark_of(const yaml_mark_t& m) { return Mark{int(m.line) + 1, int(m.column) + 1}; }

std::string at_mark(const yaml_mark_t& m) {
  return fmt::format("line {} column {}", m.line + 1, m.column + 1);
}

Error parser_error(const yaml_parser_t& p) {
  std::string msg = p.problem ? p.problem : "unknown YAML error";
  // A reader error concerns the raw input bytes, so it is placed by byte offset instead of line
  // and column. A problem_value of -1 means there is no offending value to print.
  if (p.error == YAML_READER_ERROR) {
    if (p.problem_value != -1) msg += fmt::format(": #{:X}", p.problem_value);
    msg += fmt::format(" at byte {}", p.problem_offset);
    return Error(std::move(msg));
  }
  msg += " at " + at_mark(p.problem_mark);
  if (p.context) msg += fmt::format(", {} at {}", p.context, at_mark(p.context_mark));
  return Error(std::move(msg));
}

Style style_of(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return Style::Folded;
    default:
      return Style::Plain;
  }
}

std::string tag_of(const yaml_char_t* tag) {
  return tag ? std::string(reinterpret_cast<const char*>(tag)) : std::string();
}

// Counts the node itself, its items and both halves of each mapping entry: {a: [1, 2]} gives 5.
// The recursion stays within kMaxDepth containers because the loader checks the depth before it
// builds.
size_t count_nodes(const Node& n) {
  size_t c = 1;
  for (const auto& i : n.items()) c += count_nodes(i);
  for (const auto& e : n.entries()) c += count_nodes(e.key) + count_nodes(e.value);
  return c;
}

// A scalar gives 0, an empty list 1 and [[x]] 2.
int depth_of(const Node& n) {
  int d = 0;
  for (const auto& i : n.items()) d = std::max(d, depth_of(i));
  for (const auto& e : n.entries()) d = std::max({d, depth_of(e.key), depth_of(e.value)});
  return n.is_scalar() ? 0 : d + 1;
}

// Depth and size are measured once, when the anchor is stored, so an alias can be checked against
// both limits without walking the tree.
struct Anchor {
  Node node;
  int depth;     // container levels inside the anchored node
  size_t nodes;  // nodes a copy makes
};

struct Open {
  Node node;
  std::string anchor;
  std::optional<Node> pending_key;  // mappings: a key waiting for its value
};

class Loader {
 public:
  // libyaml keeps the pointer and does not copy the text, so `text` must outlive this object.
  explicit Loader(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Loader() { yaml_parser_delete(&parser_); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  Result<Node> run() {
    for (;;) {
      yaml_event_t ev;
      if (!yaml_parser_parse(&parser_, &ev)) return std::unexpected(parser_error(parser_));
      // Frees the event on every way out, including an early error return from handle(), which
      // therefore copies the strings it keeps.
      std::unique_ptr<yaml_event_t, decltype(&yaml_event_delete)> guard(&ev, yaml_event_delete);
      ++events_;
      if (ev.type == YAML_STREAM_END_EVENT) break;
      VL_TRY(handle(ev));
    }
    if (!root_) return Node();
    return std::move(*root_);
  }

 private:
  Status handle(const yaml_event_t& ev) {
    switch (ev.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (documents_++ > 0) return fail("{}", kMoreThanOneDocument);
        return {};
      case YAML_DOCUMENT_END_EVENT:
        anchors_.clear();
        return {};
      case YAML_SCALAR_EVENT: {
        const auto& s = ev.data.scalar;
        // The explicit length matters: an escaped scalar may hold a NUL byte, where a plain C
        // string conversion would stop.
        Node n = VL_TRY(Node::scalar(std::string(reinterpret_cast<const char*>(s.value), s.length),
                                     style_of(s.style), tag_of(s.tag), mark_of(ev.start_mark)));
        return add(std::move(n), tag_of(s.anchor));
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (int(stack_.size()) + 1 > kMaxDepth)
          return fail("recursion limit exceeded at {}", at_mark(ev.start_mark));
        bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
        Node n = seq ? Node::sequence() : Node::mapping();
        const yaml_char_t* tag = seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag;
        const yaml_char_t* anchor =
            seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor;
        n.set_tag(tag_of(tag));
        n.set_mark(mark_of(ev.start_mark));
        stack_.push_back(Open{std::move(n), tag_of(anchor), std::nullopt});
        return {};
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // A container joins its parent, and its anchor becomes known, only here at its end. So in
        // "&a [*a]" the alias finds no anchor and fails, and no node can contain itself. The
        // parser pairs every end event with a start, so the stack is not empty.
        Open top = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(top.node), top.anchor);
      }
      case YAML_ALIAS_EVENT: {
        std::string name = tag_of(ev.data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return fail("unknown anchor at {}", at_mark(ev.start_mark));
        // The copy's levels come on top of those already open: inside 3 open containers, an
        // anchored [[x]] reaches level 5.
        if (int(stack_.size()) + it->second.depth > kMaxDepth)
          return fail("recursion limit exceeded at {}", at_mark(ev.start_mark));
        copies_ += it->second.nodes;
        // Checked before add(), so a copy over the limit is never made; events_ already includes
        // this alias.
        if (copies_ > kCopyAllowance + kCopiesPerEvent * events_)
          return fail("repetition limit exceeded at {}", at_mark(ev.start_mark));
        return add(it->second.node, {});
      }
      default:
        return {};
    }
  }

  Status add(Node n, const std::string& anchor) {
    // Must come before `n` is moved away below. An anchor name used again replaces the earlier
    // one, so later aliases get the newest node.
    if (!anchor.empty()) anchors_[anchor] = Anchor{n, depth_of(n), count_nodes(n)};
    if (stack_.empty()) {
      root_ = std::move(n);
      return {};
    }
    Open& top = stack_.back();
    if (top.node.is_sequence()) {
      top.node.push_back(std::move(n));
    } else if (!top.pending_key) {
      // Mapping children arrive as key, value, key, value: for {a: 1, b: 2} the "a" is parked here
      // and the "1" then completes the entry. A key may itself be a container.
      top.pending_key = std::move(n);
    } else {
      top.node.append(std::move(*top.pending_key), std::move(n));
      // Moving out of an optional leaves it engaged; without the reset the next key would be taken
      // for a value.
      top.pending_key.reset();
    }
    return {};
  }

  yaml_parser_t parser_;
  std::vector<Open> stack_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::optional<Node> root_;
  int documents_ = 0;
  size_t events_ = 0;
  size_t copies_ = 0;
};

}  // namespace

Result<Node> load(std::string_view text) { return Loader(text).run(); }

}  // namespace vellumio::yaml
