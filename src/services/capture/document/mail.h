// The small e-mail toolkit the .eml reader needs: header blocks, RFC 2047 encoded words,
// transfer encodings and multipart bodies. Decoding never fails: undecodable Base64 keeps its
// text, invalid bytes become U+FFFD, malformed encoded words stay as written. The charsets
// that messages name are not used; every decoded byte sequence is read as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::capture {

struct MailHeader {
  std::string name;   // trimmed
  std::string value;  // trimmed; continuation lines joined with one space
};

// The headers of a block in order, duplicates kept. A line starting with a space or a tab
// continues the previous header; other lines split at their first ":"; lines without ":"
// are ignored.
std::vector<MailHeader> parse_mail_headers(std::string_view block);

// The value of the first header named `name` (ASCII case ignored); nothing when absent.
const std::string* find_mail_header(const std::vector<MailHeader>& headers, std::string_view name);

// `value` with each "=?charset?B|Q?text?=" word decoded; text between words (white space
// included) is kept, malformed words are copied literally.
std::string decode_encoded_words(std::string_view value);

// Decodes `body` by a Content-Transfer-Encoding value: "quoted-printable", "base64" (white
// space ignored; the body unchanged when it does not decode); anything else, or none, leaves
// the body as it is.
std::string decode_transfer_encoding(std::optional<std::string_view> encoding,
                                     std::string_view body);

// Quoted-printable: "=" and two hex digits is that byte, a line ending in "=" joins the next,
// any other "=" stays literal.
std::string decode_quoted_printable(std::string_view text);

// The parameter `name` (given lower-case) of a Content-Type value, quoted or bare, with its
// letter case as written; nothing when absent.
std::optional<std::string> content_type_param(std::string_view content_type, std::string_view name);

// The readable text of a multipart body: the first text/plain part, else the last text/html
// part as text, searching nested multiparts; "" when there is neither.
std::string extract_multipart_text(std::string_view body, std::string_view boundary);

}  // namespace vellumio::capture
