// Chinese script conversion of a dictation's text, by the language setting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio::actions {

// The conversion profile for a language setting, compared exactly: "zh-Hans" → "tw2sp.json"
// (Traditional with Taiwan usage to Simplified, phrases included), "zh-Hant" → "s2twp.json"
// (the reverse); none for anything else ("zh-hans", "zh", "").
std::optional<std::string_view> chinese_conversion_profile(std::string_view selected_language);

// `text` in the script `selected_language` asks for, or unchanged when it asks for none. A
// converter that cannot be created logs "Chinese converter unavailable (<error>); using the
// unconverted transcription" and gives `text` back. `profile_dir`: where the profiles are
// looked up; empty: OpenCC's own data folder.
std::string convert_chinese_script(std::string text, std::string_view selected_language,
                                   const std::filesystem::path& profile_dir = {});

}  // namespace vellumio::actions
