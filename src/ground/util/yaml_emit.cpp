// The writer. It is our own rather than libyaml's emitter: libyaml escapes every character
// outside the Basic Multilingual Plane (emoji would come out as "\U0001F600"), and the layout
// we need is small and fixed. The scalar analysis follows libyaml's so that the output reads
// back through libyaml exactly.
//
// Layout: block mappings indented by two per level; a block sequence under a key stands at the
// key's column; a mapping in a sequence item starts on the "- " line; empty containers are {}
// and []; no line is ever folded.
#include <fmt/core.h>

#include <cctype>
#include <regex>

#include "util/text.h"
#include "util/yaml.h"

namespace vellumio::yaml {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
// Longest key written as "key: value"; longer keys use the explicit "? key" form.
constexpr size_t kMaxSimpleKey = 1024;

// One code point of UTF-8 at `i`, advancing `i`. Text is checked before it gets here; should a
// byte still be ill-formed, it is stepped over as U+FFFD so that the writer always advances.
long next_code_point(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  long cp;
  long min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  auto bad = [&] {
    ++i;
    return 0xFFFDL;
  };
  if (i + size_t(len) > s.size()) return bad();
  for (int k = 1; k < len; ++k) {
    if ((b(i + size_t(k)) & 0xC0) != 0x80) return bad();
    cp = (cp << 6) | (b(i + size_t(k)) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad();
  i += size_t(len);
  return cp;
}

// Characters written as they are. As libyaml's, except that everything above the Basic
// Multilingual Plane is printable too; breaks other than LF are escaped.
bool printable(long cp) {
  return cp == '\n' || (cp >= 0x20 && cp <= 0x7E) ||
         (cp >= 0xA0 && cp <= 0xD7FF && cp != 0x2028 && cp != 0x2029) ||
         (cp >= 0xE000 && cp <= 0xFFFD && cp != 0xFEFF) || cp >= 0x10000;
}

bool blank_or_break(long cp) {
  return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == 0x85 || cp == 0x2028 ||
         cp == 0x2029;
}

struct Analysis {
  bool line_breaks = false;
  bool plain_allowed = true;
  bool single_allowed = true;
  bool literal_allowed = true;
};

Analysis analyze(std::string_view s) {
  Analysis a;
  if (s.empty()) {
    a.plain_allowed = false;
    a.literal_allowed = false;
    return a;
  }
  std::vector<long> cps;
  for (size_t i = 0; i < s.size();) cps.push_back(next_code_point(s, i));
  bool indicators = s.starts_with("---") || s.starts_with("...");
  bool special = false, leading_space = false, leading_break = false, trailing_space = false,
       trailing_break = false, break_space = false, space_break = false;
  bool previous_space = false, previous_break = false, preceded_by_ws = true;
  for (size_t k = 0; k < cps.size(); ++k) {
    long cp = cps[k];
    bool first = k == 0, last = k + 1 == cps.size();
    bool followed_by_ws = last || blank_or_break(cps[k + 1]);
    if (first) {
      if (std::string_view("#,[]{}&*!|>'\"%@`").find(char(cp)) != std::string_view::npos &&
          cp < 0x80)
        indicators = true;
      if ((cp == '?' || cp == ':' || cp == '-') && followed_by_ws) indicators = true;
    } else {
      if (cp == ':' && followed_by_ws) indicators = true;
      if (cp == '#' && preceded_by_ws) indicators = true;
    }
    if (!printable(cp)) special = true;
    if (cp == '\n') a.line_breaks = true;
    if (cp == ' ') {
      if (first) leading_space = true;
      if (last) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (cp == '\n') {
      if (first) leading_break = true;
      if (last) trailing_break = true;
      if (previous_space) space_break = true;
      previous_break = true;
      previous_space = false;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_ws = blank_or_break(cp);
  }
  if (leading_space || leading_break || trailing_space || trailing_break) a.plain_allowed = false;
  if (trailing_space) a.literal_allowed = false;
  if (break_space) a.plain_allowed = a.single_allowed = false;
  if (space_break || special) a.plain_allowed = a.single_allowed = a.literal_allowed = false;
  if (a.line_breaks) a.plain_allowed = a.single_allowed = false;
  if (indicators) a.plain_allowed = false;
  return a;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Text that a YAML reader could take for a number even where ours does not (a float too large
// for a double, digits with a leading zero): written quoted all the same.
bool looks_numeric(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  auto digits_in = [](std::string_view d, std::string_view set) {
    return !d.empty() && d.find_first_not_of(set) == std::string_view::npos;
  };
  if (s.starts_with("0x")) return digits_in(s.substr(2), "0123456789abcdefABCDEF");
  if (s.starts_with("0o")) return digits_in(s.substr(2), "01234567");
  if (s.starts_with("0b")) return digits_in(s.substr(2), "01");
  size_t i = 0, mantissa = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++mantissa;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa;
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

// Would a YAML 1.1 reader (PyYAML, and the many built on the same resolver) take an unquoted
// `s` for something other than text? Its implicit types, as that resolver matches them: the
// booleans with y/n/on/off, null, the merge and value keys, integers with "_", octal and base-60
// forms ("12:30" is 750), floats with "_" and base 60. Dates and times stay plain: such a reader
// gives them back as date objects, but every file the program writes carries its times in that
// form and the readers that share them (ours, the console programs, the companion plug-in) rely
// on it.
bool yaml11_reads_as_other(std::string_view s) {
  if (s.empty()) return true;
  static const std::regex kImplicit(
      // bool
      "(?:y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)"
      // float
      "|[-+]?[0-9][0-9_]*\\.[0-9_]*(?:[eE][-+][0-9]+)?"
      "|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
      "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)"
      // int
      "|[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+"
      // merge, null, value
      "|<<|~|null|Null|NULL|=",
      std::regex::ECMAScript | std::regex::optimize);
  // Every implicit form starts with one of these; most text is decided without the pattern.
  const char c = s.front();
  if (!(std::isdigit(static_cast<unsigned char>(c)) ||
        std::string_view("+-.~<=yYnNtTfFoO").find(c) != std::string_view::npos))
    return false;
  return std::regex_match(s.begin(), s.end(), kImplicit);
}

// Would an unquoted `s` read back as something other than this text, by our reader (YAML 1.2
// core) or by a YAML 1.1 one?
bool reads_as_other(std::string_view s) {
  auto n = Node::scalar(std::string(s), Style::Plain);
  return !n || n->type() != ScalarType::String || looks_numeric(s) || yaml11_reads_as_other(s);
}

void append_hex_escape(std::string& out, long cp) {
  if (cp <= 0xFF) {
    out += fmt::format("\\x{:02X}", cp);
  } else if (cp <= 0xFFFF) {
    out += fmt::format("\\u{:04X}", cp);
  } else {
    out += fmt::format("\\U{:08X}", cp);
  }
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    long cp = next_code_point(s, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case 0:
        out += "\\0";
        continue;
      case 0x07:
        out += "\\a";
        continue;
      case 0x08:
        out += "\\b";
        continue;
      case 0x09:
        out += "\\t";
        continue;
      case 0x0A:
        out += "\\n";
        continue;
      case 0x0B:
        out += "\\v";
        continue;
      case 0x0C:
        out += "\\f";
        continue;
      case 0x0D:
        out += "\\r";
        continue;
      case 0x1B:
        out += "\\e";
        continue;
      case 0x85:
        out += "\\N";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    if (printable(cp)) {
      out.append(s.substr(start, i - start));
    } else {
      append_hex_escape(out, cp);
    }
  }
  out += '"';
  return out;
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Writes tags as the reader gives them back: local tags as "!name", core tags other than the
// ones the value already says as "!!name", any other tag verbatim. Unsafe bytes are
// %-escaped, which the reader decodes.
std::string tag_text(const Node& n) {
  const std::string& tag = n.tag();
  if (tag.empty() || tag == "!") return {};
  auto escape = [](std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
      if (is_digit(char(c)) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          std::string_view("-_.~/:;@&=+$").find(char(c)) != std::string_view::npos) {
        out += char(c);
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  };
  if (n.has_local_tag()) return "!" + escape(std::string_view(tag).substr(1));
  if (tag.starts_with(kCoreTagPrefix)) {
    std::string_view name = std::string_view(tag).substr(kCoreTagPrefix.size());
    for (std::string_view core : {"str", "int", "float", "bool", "null", "seq", "map"})
      if (name == core) return {};
    if (!name.empty()) return "!!" + escape(name);
  }
  return "!<" + escape(tag) + ">";
}

class Emitter {
 public:
  explicit Emitter(const Node& root) : last_leaf_(find_last_leaf(root)) {}

  Result<std::string> run(const Node& root) {
    VL_TRY(check(root));
    std::string tag = tag_text(root);
    if (root.size() > 0) {
      if (!tag.empty()) out_ += tag + "\n";
      if (root.is_mapping()) {
        mapping(root, 0, false);
      } else {
        sequence(root, 0, false);
      }
    } else {
      inline_value(root, 0);
      out_.erase(0, 1);  // the blank that would follow a marker
    }
    return std::move(out_);
  }

 private:
  static const Node* find_last_leaf(const Node& n) {
    if (n.is_mapping())
      return n.entries().empty() ? nullptr : find_last_leaf(n.entries().back().value);
    if (n.is_sequence()) return n.items().empty() ? nullptr : find_last_leaf(n.items().back());
    return &n;
  }

  static Status check(const Node& n) {
    if (!text::is_valid_utf8(n.text()) || !text::is_valid_utf8(n.tag()))
      return fail("text is not valid UTF-8");
    for (const auto& i : n.items()) VL_TRY(check(i));
    for (const auto& e : n.entries()) {
      VL_TRY(check(e.key));
      VL_TRY(check(e.value));
    }
    return {};
  }

  void spaces(int n) { out_.append(size_t(std::max(n, 0)), ' '); }

  // The scalar as written on one line (keys) or, for values, possibly as a literal block whose
  // content lines stand at `indent` + 2.
  void scalar(const Node& n, int indent, bool is_key) {
    if (!n.is_string()) {
      switch (n.type()) {
        case ScalarType::Null:
          out_ += "null";
          return;
        case ScalarType::Bool:
          out_ += *n.as_bool() ? "true" : "false";
          return;
        case ScalarType::Int:
          out_ += n.as_i64() ? std::to_string(*n.as_i64()) : std::to_string(*n.as_u64());
          return;
        case ScalarType::Float:
          out_ += format_float(*n.as_f64());
          return;
        case ScalarType::String:
          break;
      }
    }
    const std::string& s = n.text();
    Analysis a = analyze(s);
    if (reads_as_other(s)) {
      out_ += a.single_allowed ? single_quoted(s) : double_quoted(s);
    } else if (a.line_breaks) {
      if (a.literal_allowed && !is_key && !keeps_breaks_at_end(n)) {
        literal(s, indent);
      } else {
        out_ += double_quoted(s);
      }
    } else if (a.plain_allowed) {
      out_ += s;
    } else if (a.single_allowed) {
      out_ += single_quoted(s);
    } else {
      out_ += double_quoted(s);
    }
  }

  static std::string_view chomping(std::string_view s) {
    if (!s.ends_with('\n')) return "-";
    if (s.size() == 1 || s[s.size() - 2] == '\n') return "+";
    return "";
  }

  // A "|+" block that ends the document would lose its final empty lines to the trimming that
  // the frontmatter join does; that one text is double-quoted instead.
  bool keeps_breaks_at_end(const Node& n) const {
    return &n == last_leaf_ && chomping(n.text()) == "+";
  }

  void literal(std::string_view s, int indent) {
    out_ += '|';
    if (s[0] == ' ' || s[0] == '\n') out_ += '2';
    std::string_view chomp = chomping(s);
    out_ += chomp;
    out_ += '\n';
    std::string_view content = chomp == "-" ? s : s.substr(0, s.size() - 1);
    size_t start = 0;
    for (;;) {
      size_t end = content.find('\n', start);
      std::string_view line =
          content.substr(start, end == std::string_view::npos ? end : end - start);
      if (!line.empty()) {
        spaces(indent + 2);
        out_ += line;
      }
      out_ += '\n';
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  bool ends_with_newline() const { return !out_.empty() && out_.back() == '\n'; }

  // A value after a marker ("- ", "? ", ": " or the root) standing at column `indent`: on the
  // marker's line, containers continuing below at `indent` + 2.
  void inline_value(const Node& n, int indent) {
    std::string tag = tag_text(n);
    out_ += ' ';
    if (n.size() > 0) {
      if (!tag.empty()) {
        out_ += tag + "\n";
        container(n, indent + 2, false);
      } else {
        container(n, indent + 2, true);
      }
      return;
    }
    if (!tag.empty()) {
      out_ += tag;
      if (n.is_scalar() && n.type() == ScalarType::Null && n.text().empty()) {
        out_ += '\n';
        return;
      }
      out_ += ' ';
    }
    if (n.is_mapping()) {
      out_ += "{}";
    } else if (n.is_sequence()) {
      out_ += "[]";
    } else {
      scalar(n, indent, false);
    }
    if (!ends_with_newline()) out_ += '\n';
  }

  void container(const Node& n, int indent, bool inline_first) {
    if (n.is_mapping()) {
      mapping(n, indent, inline_first);
    } else {
      sequence(n, indent, inline_first);
    }
  }

  bool simple_key(const Node& key) {
    if (!key.is_scalar()) return false;
    Analysis a = analyze(key.text());
    return key.text().size() <= kMaxSimpleKey && !a.line_breaks;
  }

  void mapping(const Node& m, int indent, bool inline_first) {
    bool first = true;
    for (const auto& e : m.entries()) {
      if (!(first && inline_first)) spaces(indent);
      first = false;
      if (!simple_key(e.key)) {
        out_ += '?';
        inline_value(e.key, indent);
        spaces(indent);
        out_ += ':';
        inline_value(e.value, indent);
        continue;
      }
      std::string key_tag = tag_text(e.key);
      if (!key_tag.empty()) out_ += key_tag + ' ';
      scalar(e.key, indent, true);
      out_ += ':';
      const Node& v = e.value;
      if (v.size() == 0) {
        inline_value(v, indent);
        continue;
      }
      std::string tag = tag_text(v);
      if (!tag.empty()) out_ += ' ' + tag;
      out_ += '\n';
      if (v.is_mapping()) {
        mapping(v, indent + 2, false);
      } else {
        sequence(v, indent, false);
      }
    }
  }

  void sequence(const Node& s, int indent, bool inline_first) {
    bool first = true;
    for (const auto& item : s.items()) {
      if (!(first && inline_first)) spaces(indent);
      first = false;
      out_ += '-';
      inline_value(item, indent);
    }
  }

  const Node* last_leaf_;
  std::string out_;
};

}  // namespace

Result<std::string> emit(const Node& root) { return Emitter(root).run(root); }

}  // namespace vellumio::yaml
