/*
 * Reads, writes and merges the term list kept as YAML in the vault root. Loading goes from bytes
 * through a UTF-8 check and the YAML reader to clean_terms; rendering and merging clean their
 * input the same way. load_vocabulary turns failures into an empty list, while read_vocabulary
 * passes them on to its caller.
 */
#include "vault/vocabulary.h"

#include <set>

#include "portable/portable.h"
#include "util/atomic.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"
#include "util/yaml.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTermsKey = "terms";

std::vector<std::string> clean_terms(const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  out.reserve(terms.size());
  for (const auto& t : terms) {
    std::string_view trimmed = text::trim(t);
    // "  Acme " becomes "Acme" and a blank term vanishes; duplicates stay.
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// The file's text; nullopt when it does not exist; an error when it exists but cannot be read
// as UTF-8 text.
Result<std::optional<std::string>> read_text(const fs::path& file) {
  auto bytes = VL_TRY_CTX(read_file_if_exists(file), "reading {}", file.string());
  // A missing file skips this check and stays nullopt, so callers can tell it from an error.
  if (bytes && !text::is_valid_utf8(*bytes))
    return fail("reading {}: not UTF-8 text", file.string());
  return bytes;
}

}  // namespace

Result<std::vector<std::string>> parse_vocabulary(std::string_view yaml_text) {
  yaml::Node root = VL_TRY(yaml::load(yaml_text));
  std::vector<std::string> terms;
  yaml::MapReader reader("VocabularyDoc");
  // `terms` is filled only when read() runs, and stays empty when the key is absent.
  reader.defaulted(kTermsKey, terms);
  VL_TRY(reader.read(root));
  return clean_terms(terms);
}

Result<std::string> render_vocabulary(const std::vector<std::string>& terms) {
  yaml::Node list = yaml::Node::sequence();
  for (auto& t : clean_terms(terms)) list.push_back(yaml::Node::string(std::move(t)));
  yaml::Node doc = yaml::Node::mapping();
  doc.append(std::string(kTermsKey), std::move(list));
  return yaml::emit(doc);
}

Result<std::vector<std::string>> read_vocabulary(const fs::path& vault_root) {
  fs::path file = vault_root / kVocabularyFileName;
  auto text = VL_TRY(read_text(file));
  // A missing file is a success with no terms, so a first save can go ahead.
  if (!text) return std::vector<std::string>();
  return with_context(parse_vocabulary(*text), "malformed {}", file.string());
}

std::vector<std::string> load_vocabulary(const fs::path& vault_root) {
  fs::path file = vault_root / kVocabularyFileName;
  auto text = read_text(file);
  // The outer test catches a read error and the inner one a missing file.
  if (!text || !*text) return {};
  auto terms = parse_vocabulary(**text);
  if (!terms) {
    log::warn("[vocabulary] malformed {}: {}", file.string(), terms.error().message());
    return {};
  }
  return std::move(*terms);
}

std::vector<std::string> load_user_vocabulary() {
  auto scope = portable::user_scope_dir();
  if (!scope) {
    log::warn("[vocabulary] vault root unavailable: {}", scope.error().message());
    return {};
  }
  return load_vocabulary(*scope / "vault");
}

Status save_vocabulary(const fs::path& vault_root, const std::vector<std::string>& terms) {
  // Rendering comes first, so its failure leaves the existing file untouched.
  std::string text = VL_TRY(render_vocabulary(terms));
  return atomic_write(vault_root / kVocabularyFileName, text);
}

std::vector<std::string> with_setting_words(std::vector<std::string> terms,
                                            const std::vector<std::string>& custom_words) {
  // Merging would also drop duplicates within `terms`: "Acme", "acme" come back unchanged here,
  // but only "Acme" survives once there are custom words.
  if (custom_words.empty()) return terms;
  return merge_vocabulary(terms, custom_words);
}

std::vector<std::string> merge_vocabulary(const std::vector<std::string>& existing,
                                          const std::vector<std::string>& added) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto* list : {&existing, &added}) {
    for (const auto& term : clean_terms(*list)) {
      // The lower-cased key is only compared, never returned. One set spans both lists, so "Acme"
      // merged with "ACME", "Foo" gives "Acme", "Foo".
      if (seen.insert(text::to_lower_full(term)).second) out.push_back(term);
    }
  }
  return out;
}

}  // namespace vellumio::vault
