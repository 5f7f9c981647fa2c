/*
 * Checks that convert_chinese_script switches text between Simplified and Traditional script by
 * language code, that it logs what it did, and that a converter which cannot be loaded costs the
 * user nothing but the conversion.
 */
#include "actions/chinese_script.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::actions {
namespace {

// The code is matched exactly, case included: "zh-hans", "zh" and "zh-TW" leave the text as it
// was.
TEST(ChineseScript, ConvertsOnlyForTheTwoExactLanguageCodes) {
  struct Row {
    std::string language, input, expected;
  };
  const std::vector<Row> rows = {
      {"zh-Hans", "繁體", "繁体"},
      {"zh-Hant", "繁体", "繁體"},
      // Phrase-level Taiwan usage both ways.
      {"zh-Hans", "軟體", "软件"},
      {"zh-Hant", "软件", "軟體"},
      {"zh-Hans", "plain text stays", "plain text stays"},
      {"zh-hans", "繁體", "繁體"},
      {"ZH-HANT", "繁体", "繁体"},
      {"zh", "繁體", "繁體"},
      {"zh-TW", "繁体", "繁体"},
      {"", "繁體", "繁體"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.language + " " + r.input);
    EXPECT_EQ(convert_chinese_script(r.input, r.language), r.expected);
  }
}

TEST(ChineseScript, LogLines) {
  log::CaptureSink logs;
  EXPECT_EQ(convert_chinese_script("繁體", "zh-Hans"), "繁体");
  EXPECT_TRUE(logs.contains(log::Level::debug, "Converting transcription to zh-Hans script"));
  // Sizes are UTF-8 bytes, not characters: two characters of three bytes give 6 on both sides.
  EXPECT_TRUE(logs.contains(log::Level::debug, "Chinese conversion: 6 bytes -> 6 bytes"));
  EXPECT_EQ(convert_chinese_script("x", "en"), "x");
  EXPECT_TRUE(logs.contains(
      log::Level::debug,
      "selected_language is not Simplified or Traditional Chinese; skipping translation"));
}

TEST(ChineseScript, MissingConverterPassesTheTextOn) {
  vellumio::testing::TempDir empty;
  log::CaptureSink logs;
  // The third argument replaces the directory the converter data is read from; an empty one makes
  // loading fail, and the input must come back unchanged.
  EXPECT_EQ(convert_chinese_script("繁體", "zh-Hans", empty.path()), "繁體");
  bool found = false;
  for (const auto& l : logs.lines()) {
    if (l.level == log::Level::error && l.text.starts_with("Chinese converter unavailable (") &&
        l.text.ends_with("); using the unconverted transcription")) {
      found = true;
      EXPECT_EQ(l.target, "vellumio_app_lib::actions");
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vellumio::actions
