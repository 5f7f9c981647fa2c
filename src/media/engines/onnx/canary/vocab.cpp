/*
 * Reads the vocabulary text into two maps, token to ID and ID to token, and uses the first to turn
 * a task description into prompt IDs. parse also demands the end token and stores its ID, which
 * the decode loop needs in order to stop.
 */
#include "engines/onnx/canary/vocab.h"

#include <fmt/format.h>

#include "util/number_parse.h"
#include "util/text.h"

namespace vellumio::engines {

std::string_view variant_name(CanaryVariant v) { return v == CanaryVariant::V2 ? "V2" : "Flash"; }

EngineResult<CanaryVocabulary> CanaryVocabulary::parse(std::string_view text) {
  CanaryVocabulary v;
  size_t number = 0;
  while (!text.empty()) {
    // Blank lines count as well, so the numbers in errors match the text.
    ++number;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    line = text::trim(line);  // a "\r" before the "\n" is white space too
    if (line.empty()) continue;
    // The last space separates, so a token may hold spaces itself: "a b 17" gives token "a b" with
    // ID 17.
    const size_t space = line.rfind(' ');
    if (space == std::string_view::npos)
      return std::unexpected(EngineError::config(
          fmt::format("Invalid vocab line {}: missing space separator", number)));
    auto id = parse_i64(line.substr(space + 1));
    if (!id)
      return std::unexpected(EngineError::config(
          fmt::format("Invalid token ID on line {}: {}", number, describe(id.error()))));
    const std::string token(line.substr(0, space));
    // If a token or an ID is repeated, the later line wins in the map keyed by it.
    v.token_to_id[token] = *id;
    v.id_to_token[*id] = token;
  }
  auto eos = v.token_to_id.find("<|endoftext|>");
  if (eos == v.token_to_id.end())
    return std::unexpected(EngineError::config("Vocabulary missing required <|endoftext|> token"));
  v.eos_id = eos->second;
  return v;
}

EngineResult<std::vector<int64_t>> CanaryVocabulary::build_prompt(
    std::string_view source, std::string_view target, bool punctuation,
    bool inverse_text_normalization) const {
  const bool itn = inverse_text_normalization && variant() == CanaryVariant::V2;
  // The order matters, as the IDs are returned in this sequence: source "en" and target "de" put
  // "<|en|>" fourth and "<|de|>" fifth.
  const std::string tokens[] = {"<|startofcontext|>",
                                "<|startoftranscript|>",
                                "<|emo:undefined|>",
                                fmt::format("<|{}|>", source),
                                fmt::format("<|{}|>", target),
                                punctuation ? "<|pnc|>" : "<|nopnc|>",
                                itn ? "<|itn|>" : "<|noitn|>",
                                "<|notimestamp|>",
                                "<|nodiarize|>"};
  std::vector<int64_t> ids;
  for (const std::string& t : tokens) {
    // One missing token fails the whole call, so a shortened prompt is not returned.
    auto it = token_to_id.find(t);
    if (it == token_to_id.end())
      return std::unexpected(
          EngineError::config(fmt::format("Prompt token not found in vocabulary: {}", t)));
    ids.push_back(it->second);
  }
  return ids;
}

}  // namespace vellumio::engines
