/*
 * Takes a mail message apart and decodes its pieces to UTF-8 text. Header blocks become a list
 * that find_mail_header searches, and the values found there choose the transfer decoding and the
 * boundary. multipart_text applies the same steps to each part and calls itself for nested bodies.
 * Line ends must already be "\n", because a part's headers are split from its content at "\n\n".
 * No state is kept, and malformed input yields text instead of an error.
 */
#include "capture/document/mail.h"

#include <cctype>

#include "capture/document/document.h"
#include "util/crypto.h"
#include "util/text.h"

namespace vellumio::capture {
namespace {

// A multipart body nests parts inside parts; each level is a recursion, so a crafted message
// of a few megabytes could otherwise nest deep enough to exhaust the stack. Real mail nests
// three or four levels.
constexpr int kMaxMultipartDepth = 32;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Negative for anything but a hex digit, so callers must test the sign before combining two
  // digits.
  return -1;
}

std::string decode_qp_line(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    // An "=" with fewer than two characters behind it stays literal, as does one followed by a
    // character that is no hex digit. In "=C3" the digits 12 and 3 give byte 195, and the step of
    // 2 plus the loop's own passes all three characters.
    if (line[i] == '=' && i + 2 < line.size()) {
      int hi = hex_value(line[i + 1]);
      int lo = hex_value(line[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(line[i]);
  }
  // Repair waits until the escapes are joined, since one character may take several: "=C3=A9" is a
  // single letter, but neither byte is valid alone.
  return text::repair_utf8(bytes);
}

std::string without_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    // decode_next moves `i` past one character, so `start` to `i` is that character's bytes,
    // copied unchanged.
    char32_t c = text::decode_next(s, i);
    if (!text::is_white_space(c)) out.append(s.substr(start, i - start));
  }
  return out;
}

std::string multipart_text(std::string_view body, std::string_view boundary, int depth) {
  // With its two dashes the delimiter is never empty, so each round of the loop below moves
  // forward even for an empty boundary.
  const std::string delimiter = "--" + std::string(boundary);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t at = body.find(delimiter, start);
    if (at == std::string_view::npos) {
      pieces.push_back(body.substr(start));
      break;
    }
    pieces.push_back(body.substr(start, at - start));
    start = at + delimiter.size();
  }

  std::optional<std::string> plain;
  std::optional<std::string> html;
  for (std::string_view piece : pieces) {
    size_t first = piece.find_first_not_of("\r\n");
    if (first == std::string_view::npos) continue;
    piece.remove_prefix(first);
    // The closing delimiter is the boundary followed by two more dashes, so what comes after it
    // starts with "--" and is no part.
    if (piece.starts_with("--")) continue;
    std::string_view headers = piece;
    std::string_view content;
    if (size_t blank = piece.find("\n\n"); blank != std::string_view::npos) {
      headers = piece.substr(0, blank);
      content = piece.substr(blank + 2);
    }
    const std::string lower = text::ascii_lower(headers);
    const auto parsed = parse_mail_headers(headers);
    const std::string* encoding = find_mail_header(parsed, "content-transfer-encoding");
    std::string decoded = decode_transfer_encoding(
        encoding ? std::optional<std::string_view>(*encoding) : std::nullopt, content);
    if (lower.find("text/plain") != std::string::npos && !plain) {
      plain = std::move(decoded);
    } else if (lower.find("text/html") != std::string::npos) {
      html = html_to_text(decoded);
    } else if (lower.find("multipart/") != std::string::npos) {
      // Searched in the part's raw header block, so a boundary on a continuation line is found
      // without unfolding, and its letter case is kept.
      auto nested_boundary = content_type_param(headers, "boundary");
      // The top body has depth 0, so bodies down to depth 32 are read. Anything nested deeper is
      // skipped without an error and the other parts still count.
      if (nested_boundary && depth < kMaxMultipartDepth) {
        std::string nested = multipart_text(content, *nested_boundary, depth + 1);
        // The nested result is stored as plain text even when it came from an HTML part, so it
        // wins over an HTML part at this level. A blank one is ignored, leaving room for a later
        // plain part.
        if (!plain && !text::trim(nested).empty()) plain = std::move(nested);
      }
    }
  }
  if (plain) return *plain;
  if (html) return *html;
  return "";
}

}  // namespace

std::vector<MailHeader> parse_mail_headers(std::string_view block) {
  std::vector<MailHeader> headers;
  for (std::string_view line : text::split_lines(block)) {
    if (line.starts_with(' ') || line.starts_with('\t')) {
      // A continuation line before the first header has nothing to join and is dropped.
      if (!headers.empty()) {
        headers.back().value += ' ';
        headers.back().value += text::trim(line);
      }
      continue;
    }
    // Only the first colon splits, so a time such as 10:30 in a Date value stays whole.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back({std::string(text::trim(line.substr(0, colon))),
                       std::string(text::trim(line.substr(colon + 1)))});
  }
  return headers;
}

const std::string* find_mail_header(const std::vector<MailHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    // The pointer leads into `headers` and holds only while that vector lives unchanged.
    if (text::equals_ascii_ci(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::string decode_encoded_words(std::string_view value) {
  if (value.find("=?") == std::string_view::npos) return std::string(value);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t start = value.find("=?", pos);
    if (start == std::string_view::npos) {
      out.append(value.substr(pos));
      return out;
    }
    out.append(value.substr(pos, start - pos));
    // charset ? encoding ? text ?=  — the text runs to the third "?", and the word ends at
    // the first "?=" from there, so a text that itself begins with "=" is not cut short.
    size_t charset_end = value.find('?', start + 2);
    // A missing mark is passed on as npos through the next searches, so the one test of `close`
    // covers them all. For "=?utf-8?Q?a_b?=" the marks are at 7, 9 and 13 and `close` is 13, which
    // gives the encoding "Q" and the text "a_b".
    size_t encoding_end =
        charset_end == std::string_view::npos ? charset_end : value.find('?', charset_end + 1);
    size_t text_end =
        encoding_end == std::string_view::npos ? encoding_end : value.find('?', encoding_end + 1);
    size_t close = text_end == std::string_view::npos ? text_end : value.find("?=", text_end);
    if (close == std::string_view::npos) {
      // Only the two opening characters are copied before the search goes on, so a well-formed
      // word further along is still decoded.
      out.append("=?");
      pos = start + 2;
      continue;
    }
    std::string_view encoding = value.substr(charset_end + 1, encoding_end - charset_end - 1);
    std::string_view encoded = value.substr(encoding_end + 1, text_end - encoding_end - 1);
    if (text::equals_ascii_ci(encoding, "b")) {
      auto bytes = crypto::base64_decode(encoded);
      // Base64 that does not decode keeps its encoded text, but without the marks around it.
      out.append(bytes ? text::repair_utf8(*bytes) : std::string(encoded));
    } else if (text::equals_ascii_ci(encoding, "q")) {
      std::string spaced(encoded);
      for (char& c : spaced) {
        // In this encoding "_" stands for a space. It is replaced before the hex escapes are
        // decoded, so a real underscore written as "=5F" survives.
        if (c == '_') c = ' ';
      }
      out.append(decode_quoted_printable(spaced));
    } else {
      out.append(encoded);
    }
    pos = close + 2;
  }
}

std::string decode_transfer_encoding(std::optional<std::string_view> encoding,
                                     std::string_view body) {
  if (!encoding) return std::string(body);
  const std::string name = text::ascii_lower(text::trim(*encoding));
  if (name == "quoted-printable") return decode_quoted_printable(body);
  if (name == "base64") {
    // Mail wraps Base64 over many lines, so the breaks are taken out before decoding.
    auto bytes = crypto::base64_decode(without_white_space(body));
    if (!bytes) return std::string(body);
    return text::repair_utf8(*bytes);
  }
  return std::string(body);
}

std::string decode_quoted_printable(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  const auto lines = text::split_lines(input);
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool had_break = i + 1 < lines.size();
    std::string_view line = lines[i];
    while (line.ends_with('\r')) line.remove_suffix(1);
    // Carriage returns are stripped first, otherwise an "=" before one would not be the last byte.
    // Skipping the line feed joins the lines: "ab=" followed by "cd" gives "abcd".
    if (line.ends_with('=')) {
      line.remove_suffix(1);
      out += decode_qp_line(line);
      continue;
    }
    out += decode_qp_line(line);
    if (had_break) out += '\n';
  }
  return out;
}

std::optional<std::string> content_type_param(std::string_view content_type,
                                              std::string_view name) {
  // ASCII lower-casing keeps every byte where it was, so positions found in the lower-cased
  // copy hold in the value as written.
  const std::string lower = text::ascii_lower(content_type);
  const std::string key = std::string(name) + "=";
  size_t at = lower.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = text::trim_start(content_type.substr(at + key.size()));
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    // A quoted value may hold spaces and semicolons. When the closing quote is absent, the rest of
    // the input is taken.
    return std::string(rest.substr(0, rest.find('"')));
  }
  // Line ends stop a bare value too, which matters when multipart_text passes a whole header
  // block.
  return std::string(text::trim(rest.substr(0, rest.find_first_of("; \t\r\n"))));
}

std::string extract_multipart_text(std::string_view body, std::string_view boundary) {
  return multipart_text(body, boundary, 0);
}

}  // namespace vellumio::capture
