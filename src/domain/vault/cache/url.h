// Canonical form of a web address, used to recognise the same page saved twice as a capture.
//
// parse_url follows the WHATWG URL Standard's basic parser for absolute addresses (no base):
// leading/trailing C0 controls and spaces trimmed, tabs and newlines removed, special schemes
// (http, https, ws, wss, ftp, file) with backslashes as slashes and any number of slashes
// before the host, IPv4 shorthand (hex, octal, fewer than four parts), IPv6 in brackets,
// international host names through UTS #46, default ports dropped, "." and ".." segments
// (also percent-encoded) resolved, and the standard's percent-encode sets for path, query and
// fragment. It keeps what captures need: scheme, host, port, path, query and fragment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumio::vault::cache {

struct ParsedUrl {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded; empty when absent
  std::string password;  // percent-encoded; empty when absent
  // Serialised host: domain in ASCII (punycode), dotted IPv4, "[v6]", or a non-special
  // scheme's opaque host. nullopt when the address has no host at all (mailto:, data:);
  // the empty text for an empty host (file:///x).
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;    // nullopt when absent or the scheme's default
  std::string path;                     // serialised and percent-encoded ("/a/b", "" or opaque)
  std::optional<std::string> query;     // without "?", percent-encoded
  std::optional<std::string> fragment;  // without "#", percent-encoded
};

// Parses an absolute address; nullopt when the standard's parser fails. Invalid UTF-8 in the
// input counts as U+FFFD.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The standard's serialisation of a parsed address (user information included, fragment
// included): parse_url then serialize_url gives the normalised text of an address.
std::string serialize_url(const ParsedUrl& url);

// application/x-www-form-urlencoded parsing: pieces split on "&" (empty ones skipped), name and
// value split at the first "=", "+" read as a space, percent escapes decoded, invalid UTF-8
// replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// Every "%XX" (two hex digits) as its byte; anything else as it is. Bytes in, bytes out: the
// result need not be UTF-8.
std::string percent_decode(std::string_view s);

// The canonical form "host[/path][?query]" of an address, or nullopt when it does not parse or
// has no host. Host lower case with one leading "www." label dropped; path without trailing
// slashes; query pairs decoded, "utm_*" keys dropped, joined as "k=v&k2=v2". Scheme, port, user
// information and fragment never appear. Pure.
std::optional<std::string> normalize_url(std::string_view address);

}  // namespace vellumio::vault::cache
