// The user's custom vocabulary: names, product words and jargon that speech recognition should
// spell right. It lives in the vault root as ".vocabulary.yml", so it travels with the vault.
//
// File layout (as written):
//   terms:
//   - Acme
//   - Kubernetes
// or "terms: []" for an empty list. On reading, the file holds at most one YAML document, a
// mapping; no document or an empty one reads as no terms; other keys are skipped and not kept;
// `terms` must be a list of scalars (an empty value is an empty list, null or a mapping is an
// error). Terms are trimmed, never empty, and kept in order with any duplicates; only the
// merge of the older `custom_words` setting removes duplicates.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::vault {

inline constexpr std::string_view kVocabularyFileName = ".vocabulary.yml";

// Reads the file's YAML: the terms, trimmed, blanks dropped, in file order.
Result<std::vector<std::string>> parse_vocabulary(std::string_view yaml_text);
// The file's YAML for `terms` (trimmed, blanks dropped).
Result<std::string> render_vocabulary(const std::vector<std::string>& terms);

// The vocabulary of the vault at `vault_root`. Never fails: a missing or unreadable file gives
// no terms silently; a malformed one gives no terms with the warning
// "[vocabulary] malformed <path>: <reason>" and stays as it is.
std::vector<std::string> load_vocabulary(const std::filesystem::path& vault_root);
// load_vocabulary of the current user's vault; no terms (and a warning) when the user's scope
// cannot be resolved.
std::vector<std::string> load_user_vocabulary();
// Replaces the file atomically with `terms` (trimmed, blanks dropped, duplicates kept).
Status save_vocabulary(const std::filesystem::path& vault_root,
                       const std::vector<std::string>& terms);

// For callers about to replace the file: its terms, none when it does not exist, and an error
// when it exists but cannot be read or does not parse (its content must not be overwritten).
Result<std::vector<std::string>> read_vocabulary(const std::filesystem::path& vault_root);

// `existing` then `added`, each trimmed, blanks dropped, keeping the first of the terms that are
// equal after full Unicode lower-casing (in its own letters and case).
std::vector<std::string> merge_vocabulary(const std::vector<std::string>& existing,
                                          const std::vector<std::string>& added);

// The words transcription favours: the vault's `terms`, then the words of the older
// `custom_words` setting that the start-up step has not yet carried into the file (merged as
// merge_vocabulary does), so that words just given are used at once. Without such words the
// terms are returned as they are.
std::vector<std::string> with_setting_words(std::vector<std::string> terms,
                                            const std::vector<std::string>& custom_words);

}  // namespace vellumio::vault
