// The values a setting command accepts: each check names the setting and what it allows, so
// that a refused value tells the user what to give instead. A value the program cannot use is
// refused before anything is stored.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "settings/types.h"
#include "util/error.h"

namespace vellumio::commands::checks {

// The longest free text a setting holds unless its row says less (paths, model names, keys).
inline constexpr std::size_t kMaxSettingText = 4096;
// The longest user name, in characters.
inline constexpr std::size_t kMaxUserName = 200;
// The avatar is a style and a seed, or an uploaded picture as a data URL: the page takes
// pictures of up to 1 MiB, whose base64 form (1,398,104 characters) with the value's JSON
// around it must fit.
inline constexpr std::size_t kMaxUserAvatar = 1'400'000;
// Custom words: each one short, and a list that a prompt can still carry.
inline constexpr std::size_t kMaxCustomWord = 200;
inline constexpr std::size_t kMaxCustomWords = 5000;

// A number inside [low, high].
Status in_range(std::string_view setting, double value, double low, double high);
// A text of at most `max_chars` characters (UTF-8).
Status text_length(std::string_view setting, std::string_view value, std::size_t max_chars);
// A URL with the scheme http or https and a host.
Status http_url(std::string_view setting, std::string_view value);
// One of `allowed`, exactly.
Status one_of(std::string_view setting, std::string_view value,
              std::span<const std::string_view> allowed);
// A transcription language: "auto" or a code of the model catalogue's language list.
Status transcription_language(std::string_view setting, std::string_view value);
// An interface language: a code of the program's interface languages or of the languages the
// transcription models know, a regional form included ("pt-BR" is Portuguese, "nl-BE" Dutch).
Status interface_language(std::string_view setting, std::string_view value);
// The interface colour themes; "" is the default one.
Status app_theme(std::string_view setting, std::string_view value);
// Custom words: each at most kMaxCustomWord characters, at most kMaxCustomWords of them.
Status custom_words(std::string_view setting, std::span<const std::string> words);

// The dictation provider id of the on-device engine (no list entry needed).
inline constexpr std::string_view kLocalDictationSttProvider = "local";
// The speech-to-text providers a dictation can be transcribed by: the on-device engine and the
// cloud batch services (the live stream and the meeting-only local batch have no dictation
// transcriber).
inline constexpr std::array<std::string_view, 5> kDictationSttProviders = {
    "local", "deepgram", "openai_stt", "groq", "vellumio_cloud"};

// The wire name of E that `text` is, or an error naming `what` and every wire name.
template <class E>
Result<E> enum_value(std::string_view what, std::string_view text) {
  const auto& names = settings::EnumInfo<E>::kNames;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::unexpected(one_of(what, text, names).error());
}

}  // namespace vellumio::commands::checks
