// The parts of the HTTP toolkit that need no transfer: request builders, reason phrases,
// charsets, header-value and form encoding rules.
#include <fmt/core.h>
#include <unicode/ucnv.h>

#include <array>
#include <charconv>
#include <memory>

#include "util/http/http.h"
#include "util/outside_text.h"
#include "util/text.h"

namespace vellumio::http {
namespace {

// Fills in request values and turns responses, status codes and transport failures into readable
// text. A response body goes from Response::text through charset_of, which picks the charset out
// of the Content-Type value, to decode_text, which converts to UTF-8; quoted_error_body trims and
// shortens the result for error messages. The message helpers add status text and advice chosen by
// status or error code. Names are compared by folding ASCII letters alone, so matching does not
// depend on the locale. The functions share no mutable state.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The result is a view into the caller's storage, so it must not outlive it. Input of nothing but
// spaces and tabs gives an empty view.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The text views point at string literals, so a phrase handed out by reason_phrase stays valid for
// the whole run.
struct Phrase {
  int code;
  std::string_view text;
};

// The standard phrases of RFC 9110 and RFC 6585, with the older names for 413 and 422 that
// peers and error texts still use.
constexpr std::array kPhrases{
    Phrase{100, "Continue"},
    Phrase{101, "Switching Protocols"},
    Phrase{200, "OK"},
    Phrase{201, "Created"},
    Phrase{202, "Accepted"},
    Phrase{203, "Non-Authoritative Information"},
    Phrase{204, "No Content"},
    Phrase{205, "Reset Content"},
    Phrase{206, "Partial Content"},
    Phrase{300, "Multiple Choices"},
    Phrase{301, "Moved Permanently"},
    Phrase{302, "Found"},
    Phrase{303, "See Other"},
    Phrase{304, "Not Modified"},
    Phrase{305, "Use Proxy"},
    Phrase{307, "Temporary Redirect"},
    Phrase{308, "Permanent Redirect"},
    Phrase{400, "Bad Request"},
    Phrase{401, "Unauthorized"},
    Phrase{402, "Payment Required"},
    Phrase{403, "Forbidden"},
    Phrase{404, "Not Found"},
    Phrase{405, "Method Not Allowed"},
    Phrase{406, "Not Acceptable"},
    Phrase{407, "Proxy Authentication Required"},
    Phrase{408, "Request Timeout"},
    Phrase{409, "Conflict"},
    Phrase{410, "Gone"},
    Phrase{411, "Length Required"},
    Phrase{412, "Precondition Failed"},
    Phrase{413, "Payload Too Large"},
    Phrase{414, "URI Too Long"},
    Phrase{415, "Unsupported Media Type"},
    Phrase{416, "Range Not Satisfiable"},
    Phrase{417, "Expectation Failed"},
    Phrase{421, "Misdirected Request"},
    Phrase{422, "Unprocessable Entity"},
    Phrase{426, "Upgrade Required"},
    Phrase{428, "Precondition Required"},
    Phrase{429, "Too Many Requests"},
    Phrase{431, "Request Header Fields Too Large"},
    Phrase{500, "Internal Server Error"},
    Phrase{501, "Not Implemented"},
    Phrase{502, "Bad Gateway"},
    Phrase{503, "Service Unavailable"},
    Phrase{504, "Gateway Timeout"},
    Phrase{505, "HTTP Version Not Supported"},
    Phrase{511, "Network Authentication Required"},
};

// Lets unique_ptr close an ICU converter on every return path of decode_text.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

// The first match wins when a header is repeated. A header present with an empty value gives an
// empty string, which differs from nullopt for an absent one.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

// The three builders fill the aggregate by position: name, bytes, path, file name, content type. A
// reordering of FormPart's members must be followed here.
FormPart FormPart::text(std::string name, std::string value) {
  return FormPart{std::move(name), std::move(value), std::nullopt, std::nullopt, std::nullopt};
}
FormPart FormPart::file(std::string name, std::string file_name, std::string content_type,
                        std::string bytes) {
  return FormPart{std::move(name), std::move(bytes), std::nullopt, std::move(file_name),
                  std::move(content_type)};
}
// The bytes stay empty and the path is set instead; nothing is opened or read at this point.
FormPart FormPart::file_at(std::string name, std::filesystem::path path, std::string file_name,
                           std::string content_type) {
  return FormPart{
      std::move(name), {}, std::move(path), std::move(file_name), std::move(content_type)};
}

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}
Request Request::post(std::string url, std::string body, std::string_view content_type) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  // An empty content type adds no header at all, rather than one with an empty value.
  if (!content_type.empty()) r.headers.push_back({"Content-Type", std::string(content_type)});
  return r;
}
Request Request::post_json(std::string url, std::string json_text) {
  return post(std::move(url), std::move(json_text), "application/json");
}
// The parts go into form while body is left alone, and no Content-Type header is added here.
Request Request::post_form(std::string url, std::vector<FormPart> parts) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.form = std::move(parts);
  return r;
}

// A missing Content-Type leads to an empty charset, which decode_text reads as UTF-8.
std::string Response::text() const {
  return decode_text(body, charset_of(header("content-type").value_or("")));
}

std::string_view reason_phrase(int code) {
  for (const auto& p : kPhrases)
    if (p.code == code) return p.text;
  return "<unknown status code>";
}

std::string quoted_error_body(const Response& response) {
  if (response.body_error) return {};
  std::optional<uint64_t> total;
  if (auto length = response.header("content-length")) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    // The length counts only if the whole value is one number that fits: "120" is taken, while
    // "120, 120", an empty value or an overflowing one leaves total unset.
    if (ec == std::errc() && end == length->data() + length->size()) total = n;
  }
  // The cut flag is passed as true only when no total was parsed; otherwise the total itself is
  // handed over.
  return text::excerpt(text::trim(response.text()), kQuotedServiceTextBytes, total,
                       response.body_cut && !total);
}

Error key_refused_error(std::string_view service, int status, std::string_view where,
                        std::string_view quoted) {
  std::string out = fmt::format("{} refused the API key ({}). Change the key in {}.", service,
                                status_text(status), where);
  if (!quoted.empty()) out += fmt::format(" The service said: {}", quoted);
  return Error(std::move(out));
}

namespace {

// 429 is tested apart from 408 and 500 to 599 because its advice differs. Other statuses, such as
// 404, give nullopt, which leaves the caller's message as it was.
std::optional<std::string_view> retry_advice(int status) {
  if (status == 429) return "the service is limiting requests: wait a minute, then try again";
  if (status == 408 || (status >= 500 && status <= 599))
    return "the service is not answering as it should: try again in a few minutes";
  return std::nullopt;
}

}  // namespace

std::string with_retry_advice(std::string message, int status) {
  const auto advice = retry_advice(status);
  if (!advice) return message;
  // Drops a dangling separator so that "Upload failed: " continues as "Upload failed" and the
  // dash. Without advice the message keeps its ending.
  if (message.ends_with(": ")) message.resize(message.size() - 2);
  return message + " \u2014 " + std::string(*advice);
}

std::string with_transport_advice(std::string message, const Error& failure) {
  const std::error_code code = failure.code();
  // Comparing with std::errc goes through error conditions, so codes of other categories match if
  // they map to these conditions.
  if (code == std::errc::host_unreachable || code == std::errc::connection_refused) {
    return message +
           " \u2014 the service cannot be reached: check the network connection and the "
           "service's address, then try again";
  }
  if (code == std::errc::timed_out)
    return message + " \u2014 the service did not answer in time: try again in a few minutes";
  return message;
}

std::string status_text(int code) {
  return std::to_string(code) + " " + std::string(reason_phrase(code));
}

std::string charset_of(std::string_view content_type) {
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view param = trim_ows(rest.substr(0, next));
    auto eq = param.find('=');
    if (eq != std::string_view::npos && iequals(trim_ows(param.substr(0, eq)), "charset")) {
      std::string_view value = trim_ows(param.substr(eq + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      std::string out;
      for (char c : value) out += ascii_lower(c);
      return out;
    }
    // next is relative to rest, which starts at pos + 1. In "text/html; a=b; charset=x" the first
    // pos is 9 and next is 4, so the search moves on to 9 + 1 + 4 = 14, the second semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

std::string decode_text(std::string_view bytes, std::string_view charset) {
  std::string name(charset.empty() ? "utf-8" : charset);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> from(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !from) {
    // An unknown charset reads as UTF-8.
    status = U_ZERO_ERROR;
    // The status is cleared before this retry because ICU functions do nothing when handed a
    // failing one.
    from.reset(ucnv_open("utf-8", &status));
  }
  std::unique_ptr<UConverter, ConverterCloser> to(ucnv_open("utf-8", &status));
  if (U_FAILURE(status) || !from || !to) return std::string(bytes);
  // Invalid input becomes U+FFFD (ICU's default substitution for Unicode targets).
  ucnv_setToUCallBack(from.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                      &status);
  std::string out;
  // Leaves three output bytes per input byte, the UTF-8 length of U+FFFD, plus 16: 10 input bytes
  // get 46. Should the output still not fit, ICU reports an overflow and the raw bytes are
  // returned.
  out.resize(bytes.size() * 3 + 16);
  char* target = out.data();
  const char* source = bytes.data();
  status = U_ZERO_ERROR;
  // The null pivot pointers make ICU use its own UTF-16 buffer, which requires flush to be true.
  // The input must therefore be complete in this one call.
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source,
                 bytes.data() + bytes.size(), nullptr, nullptr, nullptr, nullptr, true, true,
                 &status);
  if (U_FAILURE(status)) return std::string(bytes);
  out.resize(static_cast<size_t>(target - out.data()));
  return out;
}

// Rejecting control characters keeps CR, LF and NUL out, so a value cannot end its header line
// early. The unsigned type matters: bytes from 128 up pass, whereas as negative chars they would
// fall below 32. An empty value is valid.
bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

std::string form_urlencode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // Unsigned bytes keep the kHex index within 0 to 15. For 0xC3, c >> 4 is 12 and c & 15 is 3,
  // giving "%C3". A literal plus sign becomes "%2B", so it stays distinct from an encoded space.
  for (unsigned char c : bytes) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Pairs keep their order and duplicates are written again.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Every pair writes at least "=", so out is empty only before the first one: an empty pair
    // followed by a and b gives "=&a=b".
    if (!out.empty()) out += '&';
    out += form_urlencode(k);
    out += '=';
    out += form_urlencode(v);
  }
  return out;
}

}  // namespace vellumio::http
