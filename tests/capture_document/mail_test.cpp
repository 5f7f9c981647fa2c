/*
 * Tests the mail parsing helpers one by one on inline strings: header lines, encoded words, the
 * two transfer encodings, Content-Type parameters and the walk through multipart bodies. The
 * multipart walk depends on the others, since it needs a part's headers, its boundary and its
 * decoded body. Malformed input is not an error here; it stays as written, is partly decoded or
 * gives an empty result.
 */
#include "capture/document/mail.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumio::capture {
namespace {

// A line that starts with white space continues the header before it and is joined by one space;
// with no header before it, it is dropped. A line without a colon is skipped. Duplicates are kept
// in order, which leaves four headers.
TEST(ParseMailHeaders, ContinuationsDuplicatesAndFirstColon) {
  const auto headers = parse_mail_headers(
      " orphan continuation\n"
      "Subject:  Weekly\n"
      "\tsync  \n"
      "no colon here\n"
      "Received: a\n"
      "received: b\n"
      "X-Time: 10:30: late\n");
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[0].name, "Subject");
  EXPECT_EQ(headers[0].value, "Weekly sync");
  EXPECT_EQ(headers[1].value, "a");
  EXPECT_EQ(headers[2].name, "received");
  EXPECT_EQ(headers[3].value, "10:30: late");
  // First match wins, names compared ignoring ASCII case.
  ASSERT_NE(find_mail_header(headers, "RECEIVED"), nullptr);
  EXPECT_EQ(*find_mail_header(headers, "RECEIVED"), "a");
  EXPECT_EQ(find_mail_header(headers, "cc"), nullptr);
}

// The encoding letter may be in either case, and "_" means a space in Q words.
TEST(DecodeEncodedWords, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain subject", "plain subject"},
      {"=?UTF-8?B?SGVsbG8=?=", "Hello"},
      {"=?utf-8?b?SGVsbG8=?=", "Hello"},
      {"=?UTF-8?Q?caf=C3=A9_au_lait?=", "caf\u00e9 au lait"},
      // A text that begins with "=" is decoded whole, and nothing of it is copied after.
      {"=?UTF-8?Q?=41bc?= tail", "Abc tail"},
      // Text between two words is kept, white space included.
      {"=?UTF-8?Q?a?= - =?UTF-8?Q?b?=", "a - b"},
      {"Re: =?UTF-8?B?SGVsbG8=?=!", "Re: Hello!"},
      // Malformed words stay as written.
      {"=?UTF-8?B?", "=?UTF-8?B?"},
      {"50% =?off", "50% =?off"},
      {"=?UTF-8?Q?open", "=?UTF-8?Q?open"},
      // Base64 that does not decode keeps its text; an unknown encoding keeps its text.
      {"=?UTF-8?B?***?=", "***"},
      {"=?UTF-8?X?abc?=", "abc"},
      // The charset is not used; invalid bytes become U+FFFD.
      {"=?ISO-8859-1?Q?caf=E9?=", "caf\ufffd"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_encoded_words(c.in), c.want) << c.in;
}

// "=" with two hex digits of either case is one byte, "=" at the end of a line or of the input is
// removed, and other uses stay. Bytes are collected before UTF-8 is checked, so C3 and A9 form one
// letter while a lone FF becomes U+FFFD. CRLF turns into LF.
TEST(DecodeQuotedPrintable, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"=41", "A"},
      {"=4a=4A", "JJ"},
      {"=G1", "=G1"},
      {"=\u00e9", "=\u00e9"},
      {"a=\nb", "ab"},
      {"a=\r\nb", "ab"},
      {"line\r\nnext\n", "line\nnext\n"},
      {"end=", "end"},
      {"x=4", "x=4"},
      {"=C3=A9t=C3=A9", "\u00e9t\u00e9"},
      {"=FF", "\ufffd"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_quoted_printable(c.in), c.want) << c.in;
}

// The encoding name is trimmed and compared without case. White space inside base64 is ignored,
// and a body that does not decode is returned unchanged.
TEST(DecodeTransferEncoding, Table) {
  struct Case {
    std::optional<std::string> encoding;
    std::string body, want;
  } cases[] = {
      {std::nullopt, "as =41 is", "as =41 is"},
      {"7bit", "as =41 is", "as =41 is"},
      {" Quoted-Printable ", "caf=C3=A9", "caf\u00e9"},
      {"BASE64", "SGVs\r\nbG8g\n d29y bGQ=\n", "Hello world"},
      {"base64", "not base64 at all!", "not base64 at all!"},
  };
  for (const auto& c : cases) {
    // The view points into the table entry, which outlives the call because c is a reference.
    auto enc = c.encoding ? std::optional<std::string_view>(*c.encoding) : std::nullopt;
    EXPECT_EQ(decode_transfer_encoding(enc, c.body), c.want) << c.body;
  }
}

// A quoted value runs to the closing quote or, without one, to the end. An unquoted value ends at
// a semicolon or line break. U+0130 can grow from two bytes to three when lower-cased, which would
// shift positions found in a lower-cased copy.
TEST(ContentTypeParam, Table) {
  struct Case {
    std::string value;
    std::optional<std::string> want;
  } cases[] = {
      {"multipart/alternative; boundary=\"AbC 1\"", "AbC 1"},
      {"multipart/mixed; BOUNDARY=  XyZ; charset=utf-8", "XyZ"},
      {"multipart/mixed; boundary=\"unterminated", "unterminated"},
      {"multipart/mixed;\n boundary=next\nline", "next"},
      {"text/plain; charset=utf-8", std::nullopt},
      // Non-ASCII before the parameter: positions still line up with the value as written.
      {"multipart/mixed; name=\u0130\u0130; boundary=Keep", "Keep"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_param(c.value, "boundary"), c.want) << c.value;
}

// Plain text beats HTML whichever comes first, and parts of other types are skipped. Plain text
// keeps its final line break, while converted HTML is trimmed.
TEST(ExtractMultipartText, Table) {
  struct Case {
    std::string name, boundary, body, want;
  } cases[] = {
      {"alternative prefers plain", "B",
       "preamble\n--B\nContent-Type: text/html\n\n<p>Html</p>\n--B\nContent-Type: text/plain\n\n"
       "Plain text\n--B--\n",
       "Plain text\n"},
      {"html only", "B",
       "--B\nContent-Type: text/html; charset=utf-8\n\n<div><b>Bold</b> words</div>\n--B--\n",
       "Bold words"},
      {"last html wins", "B",
       "--B\nContent-Type: text/html\n\n<p>one</p>\n--B\nContent-Type: text/html\n\n<p>two</p>\n"
       "--B--",
       "two"},
      {"nested mixed", "outer",
       "--outer\nContent-Type: multipart/alternative; boundary=\"inner\"\n\n--inner\n"
       "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\nNested =C3=A9\n"
       "--inner--\n--outer\nContent-Type: application/pdf\n\nJVBERi0=\n--outer--\n",
       "Nested \u00e9\n"},
      {"base64 part", "B",
       "--B\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGVsbG8=\n--B--",
       "Hello"},
      {"nothing readable", "B", "--B\nContent-Type: image/png\n\nabc\n--B--", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract_multipart_text(c.body, c.boundary), c.want) << c.name;
}

TEST(ExtractMultipartText, DeepNestingStopsInsteadOfExhaustingTheStack) {
  std::string body;
  const int depth = 20000;
  // The closing "x" keeps one boundary from being a prefix of another: "--b1" would also match the
  // start of "--b10".
  for (int i = 0; i < depth; ++i) {
    body += "--b" + std::to_string(i) + "x\nContent-Type: multipart/mixed; boundary=b" +
            std::to_string(i + 1) + "x\n\n";
  }
  // The innermost part is readable, so the empty result shows that the walk gave up before
  // reaching it.
  body += "--b" + std::to_string(depth) + "x\nContent-Type: text/plain\n\ndeep\n";
  EXPECT_EQ(extract_multipart_text(body, "b0x"), "");
}

}  // namespace
}  // namespace vellumio::capture
