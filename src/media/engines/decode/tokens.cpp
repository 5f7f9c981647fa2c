/*
 * Two loaders turn vocabulary files into lookup structures: one a sparse map that keeps word
 * markers, the other a dense table with markers already converted. Both walk the text through the
 * same line splitter and skip lines that do not parse. Base64 decoding is a separate in-place pass
 * over the sparse map. For output, ids are looked up in the dense table as borrowed views, which
 * are then joined into text, so the table must outlive those views.
 */
#include "engines/decode/tokens.h"

#include <unicode/utf8.h>

#include "engines/decode/ctc.h"
#include "util/crypto.h"
#include "util/file.h"
#include "util/log.h"
#include "util/number_parse.h"
#include "util/text.h"

namespace vellumio::engines {

namespace {

Error invalid_data(std::string message) {
  return Error(std::move(message), std::make_error_code(std::errc::invalid_argument));
}

// Calls `fn` with each line: split at "\n", one "\r" before it removed, the last line kept
// even without its "\n" (and an empty text has no line at all).
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A final line without a newline keeps its carriage return: "a\r\nb\r" yields "a" and "b\r".
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Byte offset and length of the last White_Space character of valid UTF-8 `s`, if any.
std::optional<std::pair<size_t, size_t>> last_white_space(std::string_view s) {
  std::optional<std::pair<size_t, size_t>> found;
  int32_t i = 0;
  const int32_t n = int32_t(s.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // Scans forward and overwrites the earlier hit, so the last one remains. The length matters
    // because some white space takes several bytes in UTF-8.
    if (c >= 0 && text::is_white_space(char32_t(c))) found = {size_t(start), size_t(i - start)};
  }
  return found;
}

}  // namespace

Result<TokenMap> load_token_vocabulary(const std::filesystem::path& path) {
  const std::string content = VL_TRY(read_utf8_file(path));
  TokenMap tokens;
  for_each_line(content, [&](std::string_view raw) {
    const std::string_view line = text::trim(raw);
    if (line.empty()) return;
    const auto ws = last_white_space(line);
    if (!ws) return;
    // For "New York 42" the last space is at offset 8, so the id is read from offset 9 and the
    // text is "New York". A repeated id replaces the earlier text.
    const auto id = parse_i64(line.substr(ws->first + ws->second));
    if (!id) return;
    tokens[*id] = std::string(line.substr(0, ws->first));
  });
  log::info("[engines::tokens] Loaded {} tokens from {}", tokens.size(), path.string());
  return tokens;
}

Result<VocabWithBlank> load_vocab_with_blank(const std::filesystem::path& path) {
  const std::string content = VL_TRY(read_utf8_file(path));
  // These views point into content, which must stay alive and unchanged until the table is filled.
  std::vector<std::pair<std::string_view, uint64_t>> pairs;
  std::optional<uint32_t> blank;
  uint64_t largest = 0;
  std::optional<Error> too_large;
  for_each_line(content, [&](std::string_view raw) {
    // The line splitter cannot be stopped early, so after an oversized id the remaining lines are
    // passed over here.
    if (too_large) return;
    const std::string_view line = text::trim_end(raw);
    const size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;  // one field
    const std::string_view token = line.substr(0, sp);
    std::string_view id_field = line.substr(sp + 1);
    id_field = id_field.substr(0, id_field.find(' '));
    const auto id = parse_u64(id_field);
    if (!id) return;
    // Must precede the narrowing to 32 bits and the update of largest, which sets the table size.
    if (*id > kMaxVocabId) {
      too_large = invalid_data(fmt::format("vocabulary id {} is too large", *id));
      return;
    }
    if (token == "<blk>") blank = uint32_t(*id);
    pairs.emplace_back(token, *id);
    largest = std::max(largest, *id);
  });
  if (too_large) return fail(std::move(*too_large));
  VocabWithBlank out;
  // Ids 0 and 3 give four slots, with 1 and 2 empty; without a usable line there is still one
  // empty slot.
  out.table.resize(size_t(largest) + 1);
  for (const auto& [token, id] : pairs) out.table[size_t(id)] = piece_to_text(token);
  out.blank_id = blank;
  log::info("[engines::tokens] Loaded {} vocab tokens from {}", out.table.size(), path.string());
  return out;
}

void decode_base64_tokens(TokenMap& tokens) {
  for (auto& [id, text] : tokens) {
    auto decoded = crypto::base64_decode(text, /*canonical=*/true);
    // Ordinary text can also be well-formed base64: "abcd" decodes to bytes 69 B7 1D, which are
    // not UTF-8, so it stays as it is.
    if (decoded && text::is_valid_utf8(*decoded)) text = std::move(*decoded);
  }
}

std::vector<std::string_view> tokens_for_ids(std::span<const uint64_t> ids,
                                             const VocabTable& table) {
  std::vector<std::string_view> out;
  out.reserve(ids.size());
  for (uint64_t id : ids) {
    if (id >= table.size()) continue;
    const std::string& t = table[size_t(id)];
    if (t == "<unk>") continue;
    out.push_back(t);
  }
  return out;
}

std::string tokens_to_text(std::span<const std::string_view> pieces) {
  std::string joined;
  // Pieces from the dense table hold no markers any more and pass through unchanged.
  for (std::string_view p : pieces) joined += piece_to_text(p);
  const std::string_view trimmed = text::trim(joined);
  std::string out;
  out.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    // Pieces " don" and " 't" join and trim to "don 't", which becomes "don't". Just one space is
    // dropped, so of two before an apostrophe the first stays.
    if (trimmed[i] == ' ' && i + 1 < trimmed.size() && trimmed[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else {
      out += trimmed[i];
    }
  }
  return out;
}

}  // namespace vellumio::engines
