// The system language from the POSIX locale variables.
#include "shell/locale.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace vellumio::shell;

// Turns POSIX locale names into language tags and picks the variable that supplies the name. The
// encoding and the "@" modifier are cut off and underscores become hyphens; "C", "POSIX" and an
// empty name fall back to "en-US".
TEST(Locale, PosixToBcp47) {
  const std::pair<const char*, const char*> rows[] = {
      {"pt_BR.UTF-8", "pt-BR"}, {"de_DE", "de-DE"}, {"fr", "fr"},
      {"sr_RS@latin", "sr-RS"}, {"C", "en-US"},     {"C.UTF-8", "en-US"},
      {"POSIX", "en-US"},       {"", "en-US"},      {"zh_Hant_TW.UTF-8", "zh-Hant-TW"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(bcp47_from_posix(in), out) << in;
}

TEST(Locale, FirstSetVariableWins) {
  using Env = std::map<std::string, std::string>;
  // An empty LC_ALL counts as unset and the search moves on to LC_MESSAGES.
  const std::pair<Env, const char*> rows[] = {
      {{{"LC_ALL", "pt_BR.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "fr_FR"}}, "pt-BR"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE"}, {"LANG", "fr_FR"}}, "de-DE"},
      {{{"LANG", "fr_FR.UTF-8"}}, "fr-FR"},
      {{{"LANG", "C"}}, "en-US"},
      {{}, "en-US"},
  };
  for (const auto& [env, want] : rows) {
    // The lookup is passed in, so the rows do not depend on the environment of the test run.
    auto got = system_locale([&](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got, want);
  }
}

}  // namespace
