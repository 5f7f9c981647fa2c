// The two vocabulary file formats of the engines' models, base64-stored vocabularies, and
// the assembly of a decoded id sequence into text.
//
// "tokens.txt": one "<token text> <id>" a line, the id being the last white-space separated
// field (the text may hold spaces). "vocab.txt": "<token> <id>" separated by one ASCII space,
// the token first. Both are read whole as UTF-8; lines that do not fit are skipped silently.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace vellumio::engines {

// Sparse: ids no line defined have no entry.
using TokenMap = std::unordered_map<int64_t, std::string>;
// Dense: the position is the id; positions no line defined hold "". Texts are stored with
// their word markers already turned into spaces.
using VocabTable = std::vector<std::string>;

struct VocabWithBlank {
  VocabTable table;
  std::optional<uint32_t> blank_id;  // the id of the "<blk>" line, when there is one
};

// "vocab.txt" ids above this are refused: the table is sized by the largest id, and one
// damaged line must not ask for gigabytes.
inline constexpr uint64_t kMaxVocabId = 1'000'000;

// Errors: the file's I/O error; contents that are not UTF-8 (and, for "vocab.txt", an id
// above kMaxVocabId) are errors of the invalid-data kind (code std::errc::invalid_argument).
// Each logs one info line on success.
Result<TokenMap> load_token_vocabulary(const std::filesystem::path& path);
Result<VocabWithBlank> load_vocab_with_blank(const std::filesystem::path& path);

// Replaces each text that is canonical padded base64 of UTF-8 text by that text; every other
// entry stays as it is. Never fails.
void decode_base64_tokens(TokenMap& tokens);

// The texts of the ids in order, skipping ids outside the table and entries that are exactly
// "<unk>". The views borrow from `table`.
std::vector<std::string_view> tokens_for_ids(std::span<const uint64_t> ids,
                                             const VocabTable& table);

// Joins the pieces (word markers as spaces), trims white space at both ends and attaches an
// apostrophe to the word before it (" '" → "'").
std::string tokens_to_text(std::span<const std::string_view> pieces);

}  // namespace vellumio::engines
