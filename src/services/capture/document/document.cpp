/*
 * Turns a local file into a title, a text and a kind, with the reader chosen by the file name's
 * extension. Mail and Word packages are read as raw bytes and rendered to markdown, PDFs are
 * passed on by path, and images are answered from the name alone. A title found in the content
 * wins over one made from the file name. Mail runs through the toolkit in mail.h, which in turn
 * calls html_to_text here for HTML parts. Nothing is kept between calls.
 */
#include "capture/document/document.h"

#include <array>

#include "capture/document/mail.h"
#include "capture/document/readers.h"
#include "util/file.h"
#include "util/text.h"

namespace vellumio::capture {
namespace {

constexpr std::string_view kUntitled = "Imported document";

// The file name's bytes, or nothing when the path names no file ("dir/", "..").
std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// Position of the dot that starts the extension, or npos when the name has none.
size_t extension_dot(std::string_view name) {
  size_t dot = name.rfind('.');
  // A leading dot belongs to the name: ".profile" has no extension, while "a.tar.gz" has its dot
  // at 5 and the extension "gz". A trailing dot counts, so "note." has an empty extension rather
  // than none.
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

// The search resumes behind the inserted text, so a replacement is not scanned again within the
// same call. `from` must not be empty: it would match at every position and the loop would not
// end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

size_t find_ascii_ci(std::string_view haystack, std::string_view needle, size_t from) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    if (text::equals_ascii_ci(haystack.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// Deletes every "<open ... close" block while the first opening tag comes before the first
// closing one. Everything before a removed block holds neither tag, so the search goes on
// from where that block stood.
void remove_blocks(std::string& s, std::string_view open, std::string_view close) {
  size_t from = 0;
  while (true) {
    size_t a = find_ascii_ci(s, open, from);
    size_t b = find_ascii_ci(s, close, from);
    if (a == std::string::npos || b == std::string::npos || b < a) return;
    // For "a", a style block and "b", the erase runs from the opening tag through the last byte of
    // the closing one and leaves "ab". The opening pattern carries no closing bracket, so tags
    // with attributes match too.
    s.erase(a, b + close.size() - a);
    from = a;
  }
}

// The bytes are not checked for UTF-8, because a zip package is binary and a mail is repaired
// later by render_eml.
Result<std::string> read_bytes(const std::filesystem::path& path) {
  auto opened = VL_TRY(open_regular_file(path));
  FileCloser closer(opened.fd);
  return read_opened_file(opened, path);
}

DocumentText render_eml(std::string_view raw, const std::filesystem::path& path) {
  std::string content = text::repair_utf8(raw);
  // Both the header split below and the part split in mail.cpp look for two line feeds in a row,
  // so CRLF has to become LF first. The views taken from here on point into `content`, which must
  // not change after this step.
  replace_all(content, "\r\n", "\n");
  std::string_view all = content;
  std::string_view header_block = all;
  std::string_view body;
  // The first blank line ends the headers. Without one the whole file is read as headers and the
  // body stays empty.
  if (size_t blank = all.find("\n\n"); blank != std::string_view::npos) {
    header_block = all.substr(0, blank);
    body = all.substr(blank + 2);
  }
  const auto headers = parse_mail_headers(header_block);

  std::string title;
  if (const std::string* subject = find_mail_header(headers, "subject")) {
    title = decode_encoded_words(*subject);
  }
  // A Subject that is missing, empty or only white space after decoding falls back to the file
  // name.
  if (text::trim(title).empty()) title = document_title_from_path(path);

  std::string body_text;
  if (headers.empty()) {
    body_text = std::string(body);
  } else {
    const std::string* content_type = find_mail_header(headers, "content-type");
    const std::string* encoding = find_mail_header(headers, "content-transfer-encoding");
    const auto enc = encoding ? std::optional<std::string_view>(*encoding) : std::nullopt;
    // The lower-cased copy serves the type comparisons only. The boundary is read from the value
    // as written, because it must match the body byte for byte.
    const std::string type = content_type ? text::ascii_lower(*content_type) : std::string();
    std::optional<std::string> boundary;
    if (type.size() >= 10 && type.starts_with("multipart/")) {
      boundary = content_type_param(*content_type, "boundary");
    }
    if (boundary) {
      // Each part names its own transfer encoding, so the outer one is not applied here. A
      // multipart type without a boundary takes the other branch, as a single body.
      body_text = extract_multipart_text(body, *boundary);
    } else {
      body_text = decode_transfer_encoding(enc, body);
      // Tags are dropped only after the transfer encoding is undone, since the encoded form may
      // hide or split them.
      if (type.starts_with("text/html")) body_text = html_to_text(body_text);
    }
  }

  std::string out = "# " + title + "\n\n";
  for (std::string_view name : {"From", "To", "Cc", "Date"}) {
    const std::string* value = find_mail_header(headers, name);
    if (!value) continue;
    const std::string decoded = decode_encoded_words(*value);
    std::string_view shown = text::trim(decoded);
    if (shown.empty()) continue;
    out += "**";
    out += name;
    out += ":** ";
    out += shown;
    // Two spaces before the line feed are a markdown line break; without them the header lines
    // would run together into one when rendered.
    out += "  \n";
  }
  out += "\n";
  out += text::trim(body_text);
  out += "\n";
  return DocumentText{std::move(title), std::move(out), "file"};
}

}  // namespace

std::optional<std::string> extension_as_written(const std::filesystem::path& path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  size_t dot = extension_dot(*name);
  if (dot == std::string::npos) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string> stem_as_written(const std::filesystem::path& path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  size_t dot = extension_dot(*name);
  return dot == std::string::npos ? *name : name->substr(0, dot);
}

std::string document_extension(const std::filesystem::path& path) {
  // No extension, an empty one and one that is not UTF-8 all end as "", which matches no reader
  // and so gives the unsupported type error.
  auto ext = extension_as_written(path);
  if (!ext || !text::is_valid_utf8(*ext)) return "";
  return text::ascii_lower(*ext);
}

std::string document_title_from_path(const std::filesystem::path& path) {
  auto stem = stem_as_written(path);
  if (!stem) return std::string(kUntitled);
  return text::repair_utf8(*stem);
}

bool is_image_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 10> kImages = {
      "png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp"};
  for (auto e : kImages) {
    if (e == extension) return true;
  }
  return false;
}

std::optional<std::string> markdown_heading_title(std::string_view content) {
  for (std::string_view line : text::split_lines(content)) {
    // Dropped before the length test, so a CRLF file gives the same title as an LF one.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // "## Plan" does not qualify because its second byte is no space, while "# # Plan" gives
    // "Plan".
    if (line.size() >= 2 && line.starts_with("# ")) {
      while (line.starts_with("# ")) line.remove_prefix(2);
      return std::string(text::trim(line));
    }
  }
  return std::nullopt;
}

std::string html_to_text(std::string_view html) {
  std::string s(html);
  // Must come before the tag loop, which removes only the tags themselves and would leave style
  // rules and script code as text.
  remove_blocks(s, "<style", "</style>");
  remove_blocks(s, "<script", "</script>");

  std::string plain;
  plain.reserve(s.size());
  bool in_tag = false;
  for (char c : s) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      plain += c;
    }
  }
  // Entities are decoded after the tags are gone; the other way round, an escaped "&lt;" would
  // open a tag and swallow the text behind it.
  replace_all(plain, "&nbsp;", " ");
  replace_all(plain, "&amp;", "&");
  replace_all(plain, "&lt;", "<");
  replace_all(plain, "&gt;", ">");

  std::string out;
  for (std::string_view line : text::split_lines(plain)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    // A line that held only "&nbsp;" is plain spaces by now, so it is dropped as empty too.
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

Result<DocumentText> extract_document_text(const std::filesystem::path& path) {
  const std::string ext = document_extension(path);
  if (ext == "md" || ext == "markdown" || ext == "txt") {
    std::string content = VL_TRY(read_utf8_file(path));
    std::optional<std::string> heading;
    // In a .txt file a line beginning with "# " is ordinary text, so its title is the file name's.
    if (ext != "txt") heading = markdown_heading_title(content);
    // The heading is a copy of its own, so `content` can be moved into the result afterwards. An
    // empty heading still counts as found and gives an empty title.
    std::string title = heading ? std::move(*heading) : document_title_from_path(path);
    return DocumentText{std::move(title), std::move(content), "file"};
  }
  if (ext == "eml") {
    std::string raw = VL_TRY(read_bytes(path));
    return render_eml(raw, path);
  }
  if (ext == "docx") {
    std::string raw = VL_TRY(read_bytes(path));
    auto rendered = detail::render_docx(raw);
    if (!rendered) return fail("docx parse failed: {}", rendered.error().message());
    // render_docx writes level-one heading styles as "# ", so the first such paragraph becomes the
    // title.
    auto heading = markdown_heading_title(*rendered);
    std::string title = heading ? std::move(*heading) : document_title_from_path(path);
    return DocumentText{std::move(title), std::move(*rendered), "docx"};
  }
  if (ext == "pdf") {
    auto text = detail::pdf_text(path);
    if (!text) return fail("pdf extraction failed: {}", text.error().message());
    return DocumentText{document_title_from_path(path), std::move(*text), "pdf"};
  }
  // Checked after the readers and before the error, with no access to the file.
  if (is_image_extension(ext)) return DocumentText{document_title_from_path(path), "", "image"};
  return fail("unsupported file type: .{}", ext);
}

}  // namespace vellumio::capture
