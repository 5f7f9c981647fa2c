#include "db/session.h"

#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/json.h"
#include "util/wire_json.h"

namespace vellumio::db {
namespace {

constexpr auto kKindWords = wire::words_of<SessionKind>();
constexpr std::array<std::string_view, 5> kKindNames = {"Meeting", "Dictation", "VoiceMemo",
                                                        "RecordedImport", "Recording"};
constexpr auto kCaptureWords = wire::words_of<CaptureMode>();
constexpr auto kPolicyWords = wire::words_of<ProviderPolicy>();
static_assert(kKindNames.size() == kKindWords.size());

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MeetingSession);

template <class E, size_t N>
Result<E> from_word(const std::array<std::string_view, N>& words, std::string_view word,
                    std::string_view what) {
  for (size_t i = 0; i < N; ++i) {
    if (words[i] == word) return E(i);
  }
  return fail("Unknown {} '{}'", what, word);
}

}  // namespace

std::string_view to_word(SessionKind kind) { return kKindWords[size_t(kind)]; }

bool is_unfinished_status(std::string_view status) {
  constexpr std::array<std::string_view, 7> kUnfinished = {
      "recording", "finalizing", "processing", "transcribing", "diarizing", "enhancing", "queued"};
  for (std::string_view word : kUnfinished) {
    if (word == status) return true;
  }
  return false;
}
std::string_view to_word(CaptureMode mode) { return kCaptureWords[size_t(mode)]; }
std::string_view to_word(ProviderPolicy policy) { return kPolicyWords[size_t(policy)]; }
std::string_view display_name(SessionKind kind) { return kKindNames[size_t(kind)]; }

Result<SessionKind> session_kind_from_word(std::string_view word) {
  return from_word<SessionKind>(kKindWords, word, "session kind");
}
Result<CaptureMode> capture_mode_from_word(std::string_view word) {
  return from_word<CaptureMode>(kCaptureWords, word, "capture mode");
}
Result<ProviderPolicy> provider_policy_from_word(std::string_view word) {
  return from_word<ProviderPolicy>(kPolicyWords, word, "provider policy");
}

Result<std::string> meeting_session_to_json(MeetingSession s) {
  return wire::to_json_text(s, "session");
}

}  // namespace vellumio::db
