// The knowledge chat's system message: fixed instructions, then the context sections that the
// question's intent calls for, read from the cache's indexes (meetings, notes, captures), the
// full-text index, the people graph and the open commitments. Nothing is written; every
// failure below knowledge_chat_context only shortens the text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/error.h"

namespace vellumio::commands::chat {

// What a question is about. Person names a known person (copied from the people list); Topic
// carries the question trimmed, in its own case; Notes a lower-case query when one was named.
namespace intent {
struct Person {
  std::string slug;
  std::string name;
  bool operator==(const Person&) const = default;
};
struct Topic {
  std::string query;
  bool operator==(const Topic&) const = default;
};
struct RecentSummary {
  bool operator==(const RecentSummary&) const = default;
};
struct Notes {
  std::optional<std::string> query;
  bool operator==(const Notes&) const = default;
};
struct Commitments {
  bool operator==(const Commitments&) const = default;
};
}  // namespace intent
using KnowledgeIntent = std::variant<intent::Person, intent::Topic, intent::RecentSummary,
                                     intent::Notes, intent::Commitments>;

// The debug form logged for an intent: `Person { slug: "jo-smith", name: "Jo Smith" }`,
// `Notes { query: Some("budget") }`, `Notes { query: None }`, `RecentSummary`.
std::string debug_text(const KnowledgeIntent& intent);

// The instructions every knowledge chat system message starts with (475 characters).
extern const std::string_view kKnowledgeInstructions;

// True when `needle` (trimmed; empty never matches) occurs in `haystack` as a run of code
// points, compared exactly, with no letter or number (Unicode Alphabetic, or general category
// N) right before or after it.
bool contains_whole_word(std::string_view haystack, std::string_view needle);

// The intent of `question` by the fixed phrase lists (on its full Unicode lower case), then by
// the people of `cache_root` (most recently seen first; none when the cache is not given or the
// people cannot be read), else Topic.
KnowledgeIntent detect_knowledge_intent(std::string_view question,
                                        const std::optional<std::filesystem::path>& cache_root);

// The context sections of `intent`, each ended by an empty line, over the given roots.
std::string knowledge_sections(const std::filesystem::path& vault_root,
                               const std::filesystem::path& cache_root,
                               const KnowledgeIntent& intent);

// The instructions and the sections of the intent of `question`, over the given roots.
std::string knowledge_context_for(const std::filesystem::path& vault_root,
                                  const std::filesystem::path& cache_root,
                                  std::string_view question);

// knowledge_context_for over the vault and cache of a per-user scope folder; the instructions
// alone when the scope could not be resolved (the failure goes nowhere else).
std::string knowledge_context_in_scope(const Result<std::filesystem::path>& scope,
                                       std::string_view question);

// knowledge_context_in_scope of the active user's scope. Never fails.
std::string knowledge_chat_context(std::string_view question);

}  // namespace vellumio::commands::chat
