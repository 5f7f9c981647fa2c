// Terms of the full-text index and the lenient query parser. Internal to the search module
// (callers use search.h).
//
// Terms: a `text` word is stored as its lower-cased form, unprefixed; `kind` and `path` are
// single raw terms behind the prefixes "K" and "P" (a text word is lower-cased, so it never
// starts with those capitals). A raw term longer than the engine's limit is shortened to a
// prefix of the value plus "#" and a hash of the whole value, the same at index and query time.
//
// Query syntax: words and "quoted phrases" search `text`; `kind:` and `path:` (and `text:`)
// name a field, with a bare or quoted value or a parenthesised group; "+" requires and "-"
// excludes a clause; AND, OR and NOT (capitals) combine clauses as in the classic Lucene
// parser with OR as the default. Parsing never fails: what cannot be read is skipped, an
// unclosed quote or parenthesis runs to the end, and an empty query matches nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vault/search/fulltext_engine.h"

namespace vellumio::vault {

inline constexpr std::string_view kKindPrefix = "K";
inline constexpr std::string_view kPathPrefix = "P";
// The longest term the engine's glass backend stores.
inline constexpr size_t kMaxTermBytes = 245;

// `prefix` + `value`, shortened as above when longer than kMaxTermBytes.
std::string raw_term(std::string_view prefix, std::string_view value);

// The query tree; nothing when the text asks for nothing.
std::optional<fulltext::Query> parse_search_query(std::string_view text);

}  // namespace vellumio::vault
