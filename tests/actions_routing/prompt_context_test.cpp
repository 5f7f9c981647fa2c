// The prompt lines of the dictation features: the date line in the local time zone, the
// voice-and-tone block of a theme template, and the cursor line.
#include "actions/routing/prompt_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "llm/template_fixture.h"
#include "support/german_locale.h"
#include "util/log.h"

namespace vellumio::actions {
namespace {

using namespace std::chrono;

// Sets TZ (and optionally the C locale) for one test and puts both back.
class LocalTime {
 public:
  explicit LocalTime(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_tz_ = old;
    ::setenv("TZ", tz, 1);
  }
  ~LocalTime() {
    if (old_tz_)
      ::setenv("TZ", old_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_tz_;
};

std::string expected_line(const std::string& long_form, const std::string& iso) {
  return "Current date and time: " + long_form + " (" + iso +
         "). Interpret relative time expressions \u2014 \"today\", \"yesterday\", \"this week\", "
         "\"last month\" \u2014 against this date, never against your training data.";
}

TEST(DatetimePromptLine, TimeZonesAndLocale) {
  // 2026-03-05 08:07 UTC is 09:07 in Berlin (winter time, +01:00).
  const auto t = sys_days{2026y / March / 5} + 8h + 7min + 42s;
  struct Case {
    const char* tz;
    std::string long_form;
    std::string iso;
  };
  const Case cases[] = {
      {"Europe/Berlin", "Thursday, March  5, 2026, 09:07", "2026-03-05T09:07+01:00"},
      {"UTC", "Thursday, March  5, 2026, 08:07", "2026-03-05T08:07+00:00"},
      {"America/St_Johns", "Thursday, March  5, 2026, 04:37", "2026-03-05T04:37-03:30"},
  };
  for (const auto& c : cases) {
    LocalTime zone(c.tz);
    EXPECT_EQ(datetime_prompt_line(t), expected_line(c.long_form, c.iso)) << c.tz;
  }
  // A two-digit day has no padding.
  LocalTime zone("Europe/Berlin");
  EXPECT_EQ(datetime_prompt_line(sys_days{2026y / October / 25} + 12h),
            expected_line("Sunday, October 25, 2026, 13:00", "2026-10-25T13:00+01:00"));
}

// Under a German locale the C library's own names are German; the line's stay English.
TEST(DatetimePromptLine, EnglishNamesUnderAGermanLocale) {
  vellumio::testing::GermanLocale german;
  if (!german.built()) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, german.kName), nullptr);
  LocalTime zone("Europe/Berlin");
  const auto t = sys_days{2026y / March / 5} + 8h + 7min;
  std::time_t tt = system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&tt, &local);
  char own[64];
  std::strftime(own, sizeof own, "%A, %B", &local);
  const std::string line = datetime_prompt_line(t);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_STREQ(own, "Donnerstag, M\u00e4rz");
  EXPECT_EQ(line, expected_line("Thursday, March  5, 2026, 09:07", "2026-03-05T09:07+01:00"));
}

TEST(CursorContextLine, LabelsAndDefault) {
  EXPECT_EQ(cursor_context_line(DictationSurface::kEmail),
            "The user's cursor is currently in a Email context \u2014 format the result "
            "appropriately for it.");
  EXPECT_NE(cursor_context_line(DictationSurface::kCode)->find(" in a Code context "),
            std::string::npos);
  EXPECT_EQ(cursor_context_line(DictationSurface::kDefault), std::nullopt);
}

TEST(VoiceToneInstruction, TemplateTable) {
  llm::testing_support::TemplateDir templates;
  templates.write("blank.md", "blank", "dictation", "   ");
  templates.write("padded.md", "padded", "dictation", "\n\n  Be warm.\nShort sentences.  \n\n");
  // A vault copy of a built-in theme wins over the built-in text.
  templates.write("builtin_theme_terse.md", "builtin_theme_terse", "dictation", "Vault terse.");
  log::CaptureSink logs;
  const std::string header(kVoiceToneHeader);
  EXPECT_EQ(voice_tone_instruction(templates.resolver(), "padded"),
            header + "Be warm.\nShort sentences.");
  EXPECT_EQ(voice_tone_instruction(templates.resolver(), "builtin_theme_terse"),
            header + "Vault terse.");
  // Not in the vault: the built-in template of that id.
  auto builtin = voice_tone_instruction(templates.resolver(), "builtin_theme_formal");
  ASSERT_TRUE(builtin);
  EXPECT_TRUE(builtin->starts_with(header)) << *builtin;
  EXPECT_GT(builtin->size(), header.size());

  for (auto id : {"blank", "missing"}) {
    EXPECT_EQ(voice_tone_instruction(templates.resolver(), id), std::nullopt) << id;
    EXPECT_TRUE(logs.contains(
        log::Level::debug, std::string("theme template ") + id + " missing/empty \u2014 skipping"))
        << id;
  }
}

}  // namespace
}  // namespace vellumio::actions
