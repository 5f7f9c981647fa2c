/*
 * Quotes strings for TOML and cuts a key path out of TOML text without reformatting the rest. For
 * a removal, split turns the text into classified lines with decoded full paths, carrying a
 * ValueState from line to line so that the inside of a multi-line value is not taken for a header
 * or key. remove_path then marks lines in a parallel vector of flags and copies the unmarked ones
 * out unchanged.
 */
#include "util/toml_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "util/text.h"

namespace vellumio::toml_edit {

// One pass notes which kinds of character occur, then the first form that can hold them is used:
// a"b becomes 'a"b', while a"b'c holds both quotes and becomes "a\"b'c".
std::string string_literal(std::string_view s) {
  bool control = false, dquote = false, squote = false, backslash = false;
  // Read as unsigned so that UTF-8 bytes from 0x80 up do not compare below 0x20 where char is
  // signed.
  for (unsigned char c : s) {
    control = control || c < 0x20 || c == 0x7F;
    dquote = dquote || c == '"';
    squote = squote || c == '\'';
    backslash = backslash || c == '\\';
  }
  if (!control && !dquote && !backslash) return fmt::format("\"{}\"", s);
  if (!control && !squote) return fmt::format("'{}'", s);
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out += char(c);
    }
  }
  return out + "\"";
}

namespace {

// Continuation is a line that begins inside a value opened on an earlier line, so it shares the
// fate of the key above it.
enum class Kind { Blank, Comment, Header, Key, Continuation };

// text is a view into the string given to split, so a Line must not outlive that string.
struct Line {
  std::string_view text;  // with its line feed
  Kind kind = Kind::Blank;
  std::vector<std::string> path;  // full key path (Header, Key); a key's includes its table's
  bool array_header = false;
};

// Where a multi-line value stands at the end of a line.
struct ValueState {
  enum { None, MlBasic, MlLiteral } ml = None;
  int depth = 0;  // open [ and {
  bool open() const { return ml != None || depth > 0; }
};

bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

void skip_ws(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// One key of a dotted key, decoded. Stops after the key.
std::string parse_simple_key(std::string_view s, size_t& i) {
  // Quoted and bare spellings decode to the same string, so "a", 'a' and a compare equal in the
  // path tests.
  std::string out;
  if (i < s.size() && s[i] == '\'') {
    size_t end = s.find('\'', i + 1);
    // Without a closing quote the key takes the rest of the view, and the min below keeps i within
    // it.
    if (end == std::string_view::npos) end = s.size();
    out = s.substr(i + 1, end - i - 1);
    i = std::min(end + 1, s.size());
  } else if (i < s.size() && s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) {
        char e = s[i + 1];
        i += 2;
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'u':
          case 'U': {
            size_t n = e == 'u' ? 4 : 8;
            uint32_t cp = 0;
            for (size_t k = 0; k < n && i < s.size(); ++k, ++i) {
              char h = s[i];
              // Setting bit 0x20 folds the case of a hex letter, so 'A' and 'a' both give 10.
              cp = cp * 16 + uint32_t(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            text::append_utf8(out, char32_t(cp));
            break;
          }
          default:
            out += e;
        }
      } else {
        out += s[i++];
      }
    }
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && is_bare(s[i])) out += s[i++];
  }
  return out;
}

// A dot inside quotes does not split: a . "b.c" gives the two parts a and b.c. On return i stands
// on what follows the key, such as '=' or ']'.
std::vector<std::string> parse_key(std::string_view s, size_t& i) {
  std::vector<std::string> path;
  for (;;) {
    skip_ws(s, i);
    path.push_back(parse_simple_key(s, i));
    skip_ws(s, i);
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    return path;
  }
}

// Follows a value from `i` to the end of the line.
void scan_value(std::string_view s, size_t i, ValueState& st) {
  while (i < s.size()) {
    if (st.ml == ValueState::MlBasic) {
      if (s[i] == '\\') {
        // An escape covers two bytes, so an escaped quote cannot start the closing delimiter. The
        // step may pass the end, which the loop condition catches.
        i += 2;
      } else if (s.substr(i, 3) == "\"\"\"") {
        // TOML lets one or two quotes stand right before the closing three, as in """a""""". The
        // extra ones are consumed here, or they would read as the start of a new string.
        i += 3;
        while (i < s.size() && s[i] == '"') ++i;
        st.ml = ValueState::None;
      } else {
        ++i;
      }
      continue;
    }
    if (st.ml == ValueState::MlLiteral) {
      if (s.substr(i, 3) == "'''") {
        i += 3;
        while (i < s.size() && s[i] == '\'') ++i;
        st.ml = ValueState::None;
      } else {
        ++i;
      }
      continue;
    }
    char c = s[i];
    // Brackets and quotes in a comment must not count. An open array stays open in st for the next
    // line.
    if (c == '#') return;
    if (c == '"' || c == '\'') {
      // Tested before the one-line case, since """ would otherwise read as an empty string
      // followed by an opening quote.
      if (s.substr(i, 3) == std::string(3, c)) {
        st.ml = c == '"' ? ValueState::MlBasic : ValueState::MlLiteral;
        i += 3;
        continue;
      }
      ++i;
      while (i < s.size() && s[i] != c) i += (c == '"' && s[i] == '\\') ? 2 : 1;
      ++i;
      continue;
    }
    // Strings are skipped above, so only real brackets count: a line "x = [" leaves depth 1, and
    // the "]" that ends the array brings it back to 0.
    if (c == '[' || c == '{') ++st.depth;
    if (c == ']' || c == '}') --st.depth;
    ++i;
  }
}

std::vector<Line> split(std::string_view text) {
  std::vector<Line> lines;
  ValueState st;
  // Path of the latest header, which prefixes the keys below it; it is empty for keys before the
  // first header.
  std::vector<std::string> table;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    Line line{text.substr(pos, end - pos)};
    pos = end;
    std::string_view s = line.text;
    // Checked before the first character is looked at, because inside a multi-line value a line
    // such as [x] is content.
    if (st.open()) {
      line.kind = Kind::Continuation;
      scan_value(s, 0, st);
      lines.push_back(std::move(line));
      continue;
    }
    size_t i = 0;
    skip_ws(s, i);
    if (i >= s.size() || s[i] == '\n' || s[i] == '\r') {
      line.kind = Kind::Blank;
    } else if (s[i] == '#') {
      line.kind = Kind::Comment;
    } else if (s[i] == '[') {
      line.kind = Kind::Header;
      line.array_header = i + 1 < s.size() && s[i + 1] == '[';
      i += line.array_header ? 2 : 1;
      line.path = parse_key(s, i);
      table = line.path;
    } else {
      line.kind = Kind::Key;
      // Under [a.b], the line c.d = 1 gets the path a.b.c.d.
      line.path = table;
      for (auto& k : parse_key(s, i)) line.path.push_back(std::move(k));
      if (i < s.size() && s[i] == '=') scan_value(s, i + 1, st);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Compares whole parts, so a.bc is not under a.b. A path is under itself, and an empty prefix
// matches everything.
bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// First index of the run of blank and comment lines directly above line `h`.
size_t leading_start(const std::vector<Line>& lines, const std::vector<bool>& removed, size_t h) {
  size_t b = h;
  while (b > 0 && !removed[b - 1] &&
         (lines[b - 1].kind == Kind::Blank || lines[b - 1].kind == Kind::Comment))
    --b;
  return b;
}

}  // namespace

std::string remove_path(std::string_view text, const std::vector<std::string>& path,
                        bool move_leading) {
  std::vector<Line> lines = split(text);
  std::vector<bool> removed(lines.size(), false);
  std::string moved;
  // Stays set until the next header, so keys below a removed header go with it.
  bool under_removed_header = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const Line& line = lines[n];
    if (line.kind == Kind::Header) {
      under_removed_header = starts_with(line.path, path);
      if (!under_removed_header) continue;
      size_t b = leading_start(lines, removed, n);
      // Only the exact header [path] hands its leading lines on; those above [[path]] or a
      // subtable [path.x] are just removed.
      if (line.path == path && !line.array_header)
        for (size_t k = b; k < n; ++k) moved += lines[k].text;
      for (size_t k = b; k <= n; ++k) removed[k] = true;
      continue;
    }
    if (line.kind == Kind::Key) {
      bool gone = under_removed_header || starts_with(line.path, path);
      removed[n] = gone;
      for (size_t k = n + 1; k < lines.size() && lines[k].kind == Kind::Continuation; ++k)
        removed[k] = gone;
    }
  }

  // The first remaining item of the parent table receives the removed table's leading lines.
  std::optional<size_t> receiver;
  // An empty path has no parent, and end() - 1 would be invalid for it.
  if (move_leading && !moved.empty() && !path.empty()) {
    std::vector<std::string> parent(path.begin(), path.end() - 1);
    for (size_t n = 0; n < lines.size(); ++n) {
      const Line& line = lines[n];
      if (removed[n] || (line.kind != Kind::Header && line.kind != Kind::Key)) continue;
      // Passes over the parent's own header and anything outside the parent.
      if (line.path.size() <= parent.size() || !starts_with(line.path, parent)) continue;
      // Only the first remaining item counts, hence the break. With path a.b, a first item [a.c]
      // receives the lines; a key a.c, [[a.c]] or [a.c.d] leaves no receiver and they are dropped.
      if (line.kind == Kind::Header && !line.array_header && line.path.size() == parent.size() + 1)
        receiver = leading_start(lines, removed, n);
      break;
    }
  }

  std::string out;
  out.reserve(text.size() + moved.size());
  for (size_t n = 0; n < lines.size(); ++n) {
    if (receiver && *receiver == n) out += moved;
    if (!removed[n]) out += lines[n].text;
  }
  return out;
}

}  // namespace vellumio::toml_edit
