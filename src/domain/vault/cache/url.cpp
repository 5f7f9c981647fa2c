/*
 * Parses address text into its parts as the URL Standard does, writes the parts back, and reduces
 * an address to a short text for comparing. parse_url decodes the bytes to code points, trims them
 * and gives them to a Parser, whose single cursor moves from scheme to authority, path, query and
 * fragment. Each part is percent-encoded with its own set of characters, while hosts go through
 * the IPv6, IDNA and IPv4 helpers. A failure at any stage yields nullopt for the whole address.
 * normalize_url and parse_form_urlencoded work on the parsed result.
 */
#include "vault/cache/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "util/text.h"

namespace vellumio::vault::cache {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ---- UTF-8 ---------------------------------------------------------------------------------

// Decodes UTF-8, each maximal ill-formed subpart becoming one U+FFFD (the Encoding Standard's
// decoder, which is what the URL Standard runs).
std::u32string decode_utf8_lossy(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2, cp = b0 & 0x0F;
      // The narrowed range holds for the second byte only. E0 and F0 raise the lower bound to
      // refuse overlong forms, ED lowers the upper bound to refuse surrogates, and F4 lowers it to
      // stop at U+10FFFF.
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3, cp = b0 & 0x07;
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or F5 and above can't begin a sequence, so each becomes
      // its own replacement character.
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    ++i;
    bool ok = true;
    for (int k = 0; k < need; ++k) {
      if (i >= s.size()) {
        ok = false;
        break;
      }
      auto b = static_cast<unsigned char>(s[i]);
      // The offending byte is not consumed; the outer loop reads it again as a lead byte. E2 82 41
      // therefore gives U+FFFD followed by "A", and the "A" is not lost.
      if (b < lower || b > upper) {
        ok = false;
        break;
      }
      lower = 0x80, upper = 0xBF;
      cp = (cp << 6) | (b & 0x3F);
      ++i;
    }
    out.push_back(ok ? cp : kReplacement);
  }
  return out;
}

// Appends one code point as one to four bytes: U+20AC becomes E2 82 AC. It does not check for
// surrogates or values above U+10FFFF, which decode_utf8_lossy does not produce.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// ---- character classes -----------------------------------------------------------------------

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Requires a character that passed is_ascii_hex. Setting bit 0x20 folds upper case to lower, so
// "F" and "f" both give 15.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>((c | 0x20) - 'a' + 10);
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_forbidden_host(char32_t c) {
  return c == 0x00 || c == '\t' || c == '\n' || c == '\r' || c == ' ' ||
         std::u32string_view(U"#/:<>?@[\\]^|").find(c) != std::u32string_view::npos;
}
// Runs on a host that is already percent-decoded, so a "%" still present is a literal one and is
// refused along with the control characters.
bool is_forbidden_domain(char32_t c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The standard's percent-encode sets, each a superset of the one before.
bool in_c0_control_set(char32_t c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// "#" belongs here because a bare one in a query would read back as the start of the fragment.
bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(char32_t c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

using EncodeSet = bool (*)(char32_t);

// Characters outside the set are written as a single byte, so a set must contain everything above
// 0x7E. All the sets here do, through in_c0_control_set. A character in the set is escaped byte by
// byte: U+20AC becomes "%E2%82%AC". "%" itself is in none of them, so escapes already in the text
// are kept as written.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!set(c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

std::string percent_encode_all(std::u32string_view s, EncodeSet set) {
  std::string out;
  for (char32_t c : s) percent_encode(out, c, set);
  return out;
}

// Bytes with every "%XX" replaced by its byte; a "%" not followed by two hex digits stays.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special without having a default port, so it has to be named apart from the port
// table.
bool is_special(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// ---- IPv4 ----------------------------------------------------------------------------------

std::vector<std::string_view> split_dots(std::string_view s) {
  // Yields one part more than there are dots, empty ones included: "a..b" gives "a", "" and "b",
  // and an empty text gives one empty part. Callers may therefore use back() unchecked. The views
  // point into the caller's text.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One IPv4 part: decimal, "0x" hex or leading-zero octal. Values are saturated well above
// 2^32 since anything that large fails later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // Nothing need follow the prefix: "0x" alone leaves an empty text and parses as 0.
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16 && is_ascii_hex(c)) {
      d = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    // Capping at each digit keeps the product within 64 bits however long the text is, since 2^40
    // * 16 + 15 still fits.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
  }
  return value;
}

// Decides whether a host must be an IPv4 address, by its last part after one trailing dot is
// dropped. All-digit parts count even when they don't parse: "08" is bad octal, yet the host is
// then refused by parse_ipv4 instead of being taken for a name.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With n parts the last covers 5 - n bytes: below 2^32 for one part, below 2^8 for four. This is
  // also what refuses the saturated values.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
         "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// ---- IPv6 ----------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  // Starts as all zeros, which the "::" handling relies on: pieces not written are the ones it
  // stands for.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  auto done = [&] { return p >= in.size(); };
  if (!in.empty() && in[0] == ':') {
    if (in.size() < 2 || in[1] != ':') return std::nullopt;
    p += 2;
    // "::" takes up one zero piece itself, and compress is the index of the piece after it. The
    // pieces read from there on are moved to the end afterwards.
    compress = ++piece;
  }
  while (!done()) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      // A second "::" would leave it open how many zeros each one stands for.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && !done() && is_ascii_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p, ++length;
    }
    if (!done() && in[p] == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal are the first decimal number of the IPv4 part, so the
      // cursor goes back to read them again.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!done()) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (done() || !is_ascii_digit(in[p])) return std::nullopt;
        while (!done() && is_ascii_digit(in[p])) {
          unsigned number = in[p] - '0';
          // The optional tells "no digit yet" from a leading 0. A digit after a leading 0 is
          // refused, so "01" fails while "0" passes.
          if (!v4)
            v4 = number;
          else if (*v4 == 0)
            return std::nullopt;
          else
            v4 = *v4 * 10 + number;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece, the first moving to the high byte: 192 then 168 gives 192 *
        // 256 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (!done() && in[p] == ':') {
      ++p;
      // A single ":" must be followed by another piece, so "1:" fails.
      if (done()) return std::nullopt;
    } else if (!done()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "1::2" the 2 was read into index
    // 2 with compress at 2, so one swap puts it at index 7 and leaves zeros at 1 to 6.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 with a strict comparison means that a lone zero piece is not compressed and that
  // the first of two equal runs wins.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) best = j - i, compress = i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before has already written its ":", so one more completes the "::". At index 0
      // there is none before, and both are written.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned nibble = (a[i] >> shift) & 0xF;
      // Leading zeros are skipped, but the last digit is written whatever it is, so a zero piece
      // still shows as "0".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- hosts ---------------------------------------------------------------------------------

const UIDNA* uts46() {
  // Immutable once opened, so one instance serves every thread. The URL Standard's settings:
  // CheckBidi and CheckJoiners on, nontransitional, UseSTD3ASCIIRules off.
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &err);
    // A failed open is remembered too: for the rest of the process domain_to_ascii then answers
    // nullopt for names that need IDNA, while plain ASCII names without an "xn--" label still
    // work.
    return U_SUCCESS(err) ? p : nullptr;
  }();
  return idna;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A label starting with "xn--" in any case is ASCII on the surface but encoded, so it still has
  // to be validated by IDNA and can't take the short way.
  bool has_ace = false;
  for (auto label : split_dots(domain))
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-')
      has_ace = true;
  if (ascii && !has_ace) {
    // UTS #46 maps plain ASCII to its lower case and nothing else.
    std::string out = domain;
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                       out.data(), static_cast<int32_t>(out.size()), &info, &err);
    // On overflow ICU returns the length it needs, so the second attempt runs with a buffer of
    // that size.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::nullopt;
    // CheckHyphens and VerifyDnsLength are off in the URL Standard.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // ICU reports an invalid name through info.errors and not through the error code, so both must
    // be checked.
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

// Special schemes get a domain or an IPv4 address, other schemes an opaque host that is only
// escaped. A bracketed host is IPv6 under either. The result is in serialized form, brackets
// included.
std::optional<std::string> parse_host(std::u32string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return std::nullopt;
    return serialize_ipv6(*v6);
  }
  if (!special) {
    if (std::any_of(in.begin(), in.end(), is_forbidden_host)) return std::nullopt;
    return percent_encode_all(in, in_c0_control_set);
  }
  // Decoding comes before IDNA and before the forbidden-character check, so an escaped "%2F" is
  // refused just as a bare "/" would be, and "ex%61mple" is the same host as "example".
  auto ascii = domain_to_ascii(text::repair_utf8(percent_decode(encode_utf8(in))));
  if (!ascii || ascii->empty()) return std::nullopt;
  if (std::any_of(ascii->begin(), ascii->end(),
                  [](char c) { return is_forbidden_domain(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- path ----------------------------------------------------------------------------------

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
// The escaped spellings count as well, because "%2e" is still in its escaped form when a segment
// is compared.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Use an instance for one run() only: the cursor is not reset and the result is moved out.
class Parser {
 public:
  explicit Parser(std::u32string in) : in_(std::move(in)) {}

  std::optional<ParsedUrl> run() {
    if (!parse_scheme()) return std::nullopt;
    // Must be set before anything after the scheme is read, since is_slash takes a backslash for a
    // slash only in special schemes.
    special_ = is_special(url_.scheme);
    if (url_.scheme == "file") {
      if (!parse_file()) return std::nullopt;
    } else if (special_) {
      while (!eof() && is_slash(c())) ++p_;
      if (!parse_authority()) return std::nullopt;
      parse_path_start();
    } else if (starts_with(U"//")) {
      p_ += 2;
      if (!parse_authority()) return std::nullopt;
      parse_path_start();
    } else if (!eof() && c() == '/') {
      parse_path_start();
    } else {
      parse_opaque_path();
    }
    parse_query_and_fragment();
    return std::move(url_);
  }

 private:
  bool eof() const { return p_ >= in_.size(); }
  char32_t c() const { return in_[p_]; }
  bool starts_with(std::u32string_view s) const {
    return std::u32string_view(in_).substr(p_).starts_with(s);
  }
  bool is_slash(char32_t ch) const { return ch == '/' || (special_ && ch == '\\'); }
  bool ends_authority(char32_t ch) const { return is_slash(ch) || ch == '?' || ch == '#'; }

  bool parse_scheme() {
    if (eof() || !is_ascii_alpha(c())) return false;
    while (!eof() &&
           (is_ascii_alpha(c()) || is_ascii_digit(c()) || c() == '+' || c() == '-' || c() == '.')) {
      url_.scheme.push_back(ascii_lower(static_cast<char>(c())));
      ++p_;
    }
    // Without a base, text that has no "scheme:" is not an address.
    if (eof() || c() != ':') return false;
    ++p_;
    return true;
  }

  // Authority up to the first slash, "?" or "#": user information, host and port.
  bool parse_authority() {
    std::size_t end = p_;
    while (end < in_.size() && !ends_authority(in_[end])) ++end;
    std::u32string_view auth = std::u32string_view(in_).substr(p_, end - p_);
    p_ = end;
    // The last "@" ends the user information; earlier ones belong to it and are escaped.
    // "a@b@host" gives the user name "a%40b".
    if (auto at = auth.rfind('@'); at != std::u32string_view::npos) {
      auto info = auth.substr(0, at);
      auto colon = info.find(':');
      for (char32_t ch : info.substr(0, colon)) percent_encode(url_.username, ch, in_userinfo_set);
      if (colon != std::u32string_view::npos)
        for (char32_t ch : info.substr(colon + 1))
          percent_encode(url_.password, ch, in_userinfo_set);
      auth = auth.substr(at + 1);
      if (auth.empty()) return false;
    }
    std::size_t colon = std::u32string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < auth.size(); ++i) {
      if (auth[i] == '[') in_brackets = true;
      if (auth[i] == ']') in_brackets = false;
      // Colons within brackets are part of an IPv6 address, so in "[::1]:8080" only the last one
      // starts the port.
      if (auth[i] == ':' && !in_brackets) {
        colon = i;
        break;
      }
    }
    auto host_text = auth.substr(0, colon);
    if (host_text.empty() && (special_ || colon != std::u32string_view::npos)) return false;
    if (host_text.empty()) {
      url_.host = "";
    } else {
      url_.host = parse_host(host_text, special_);
      if (!url_.host) return false;
    }
    if (colon != std::u32string_view::npos) {
      auto port_text = auth.substr(colon + 1);
      std::uint32_t port = 0;
      for (char32_t ch : port_text) {
        if (!is_ascii_digit(ch)) return false;
        port = port * 10 + (ch - '0');
        // Checked at each digit, so a long run of digits can't overflow the number.
        if (port > 65535) return false;
      }
      if (!port_text.empty() && default_port(url_.scheme) != port)
        url_.port = static_cast<std::uint16_t>(port);
    }
    return true;
  }

  bool parse_file() {
    // A file address has a host even when none is written; the empty string, unlike nullopt, makes
    // serialize_url write "//".
    url_.host = "";
    if (eof() || !is_slash(c())) {
      parse_path_segments();
      return true;
    }
    ++p_;
    if (eof() || !is_slash(c())) {
      parse_path_segments();
      return true;
    }
    ++p_;
    std::size_t end = p_;
    while (end < in_.size() && !ends_authority(in_[end])) ++end;
    auto host_text = std::u32string_view(in_).substr(p_, end - p_);
    // "file://C:/x": the drive letter belongs to the path.
    if (is_windows_drive_letter(host_text)) {
      // The cursor still stands on the drive letter here, so the letter is read as the first path
      // segment.
      parse_path_segments();
      return true;
    }
    p_ = end;
    if (!host_text.empty()) {
      // The whole text up to the slash is passed on without splitting off a port, so a ":" in it
      // fails as a forbidden character.
      url_.host = parse_host(host_text, true);
      if (!url_.host) return false;
      if (*url_.host == "localhost") url_.host = "";
    }
    parse_path_start();
    return true;
  }

  void parse_path_start() {
    if (special_) {
      if (!eof() && is_slash(c())) ++p_;
    } else {
      if (eof() || c() == '?' || c() == '#') return;
      if (c() == '/') ++p_;
    }
    parse_path_segments();
  }

  // Reads segments up to "?", "#" or the end, resolving "." and ".." as they come.
  void parse_path_segments() {
    bool file = url_.scheme == "file";
    std::string buffer;
    for (;;) {
      bool end = eof() || c() == '?' || c() == '#';
      if (end || is_slash(c())) {
        bool slash = !end;
        if (is_double_dot(buffer)) {
          bool keep_drive = file && segments_.size() == 1 && segments_[0].size() == 2 &&
                            segments_[0][1] == ':' &&
                            is_ascii_alpha(static_cast<unsigned char>(segments_[0][0]));
          if (!segments_.empty() && !keep_drive) segments_.pop_back();
          // A dot segment at the end still names a folder, so an empty segment is added to keep
          // the slash: "/a/b/.." becomes "/a/".
          if (!slash) segments_.emplace_back();
        } else if (is_single_dot(buffer)) {
          if (!slash) segments_.emplace_back();
        } else {
          if (file && segments_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
          segments_.push_back(std::move(buffer));
        }
        buffer.clear();
        if (end) break;
        ++p_;
        continue;
      }
      percent_encode(buffer, c(), in_path_set);
      ++p_;
    }
    for (auto& s : segments_) url_.path += "/" + s;
  }

  void parse_opaque_path() {
    while (!eof() && c() != '?' && c() != '#')
      percent_encode(url_.path, in_[p_++], in_c0_control_set);
  }

  void parse_query_and_fragment() {
    if (!eof() && c() == '?') {
      ++p_;
      // Set even when nothing follows the "?", so that "h?" and "h" stay distinct when written
      // back.
      url_.query.emplace();
      EncodeSet set = special_ ? in_special_query_set : in_query_set;
      while (!eof() && c() != '#') percent_encode(*url_.query, in_[p_++], set);
    }
    if (!eof() && c() == '#') {
      ++p_;
      url_.fragment.emplace();
      while (!eof()) percent_encode(*url_.fragment, in_[p_++], in_fragment_set);
    }
  }

  std::u32string in_;
  std::size_t p_ = 0;
  bool special_ = false;
  // Path segments kept apart until the path ends, so that ".." can drop the last one.
  std::vector<std::string> segments_;
  ParsedUrl url_;
};

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  std::u32string in = decode_utf8_lossy(text);
  auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
  auto first = std::find_if_not(in.begin(), in.end(), is_c0_or_space);
  // The backward search stops at first, so text made up only of blanks gives an empty range
  // instead of an inverted one.
  auto last = std::find_if_not(in.rbegin(), std::make_reverse_iterator(first), is_c0_or_space);
  std::u32string trimmed(first, last.base());
  // Tabs and line breaks are removed from the middle too, before parsing, so an address wrapped
  // over two lines is read as one.
  std::erase_if(trimmed, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
  return Parser(std::move(trimmed)).run();
}

std::string serialize_url(const ParsedUrl& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (url.path.starts_with("//")) {
    // Without a host, a path starting with an empty segment would read back as an authority.
    out += "/.";
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  auto decode = [](std::string_view s) {
    std::string plus(s);
    // "+" is replaced before the escapes are decoded; the other way round, a "%2B" would turn into
    // a space.
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return text::repair_utf8(percent_decode(plus));
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // The bound includes the end so that a last piece is read; start then moves to size + 1 and ends
  // the loop. Empty pieces are skipped, and only the first "=" splits: "a=b=c" gives "a" and
  // "b=c".
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    auto piece = query.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos)
      pairs.emplace_back(decode(piece), std::string());
    else
      pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
  }
  return pairs;
}

std::optional<std::string> normalize_url(std::string_view address) {
  auto url = parse_url(address);
  if (!url || !url->host || url->host->empty()) return std::nullopt;

  std::string out = std::move(*url->host);
  // parse_host keeps the case of hosts under non-special schemes, so they are lowered here.
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  // A bare "www" (or "www.") is the whole host, not a prefix to drop.
  if (out.starts_with("www.") && out.size() > 4) out.erase(0, 4);

  std::string_view path = url->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  out += path;

  if (url->query) {
    char sep = '?';
    for (auto& [key, value] : parse_form_urlencoded(*url->query)) {
      // Tested on the decoded key, and case counts. A skipped pair leaves sep alone, so the first
      // pair kept gets the "?".
      if (key.starts_with("utm_")) continue;
      out.push_back(sep);
      out += key;
      out.push_back('=');
      out += value;
      sep = '&';
    }
  }
  return out;
}

// Makes a single pass, so decoded bytes are not decoded again: "%2541" gives "%41". The result may
// be invalid UTF-8, which is why callers pass it to repair_utf8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(static_cast<unsigned char>(s[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(s[i + 2]))));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace vellumio::vault::cache
