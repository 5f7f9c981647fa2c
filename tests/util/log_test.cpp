// Log targets, the console filter variable, the file filter and the capped log file.
#include "util/log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vellumio::log {
namespace {

namespace fs = std::filesystem;

// Unset or blank values mean info for everything, while a value of only commas has no directives
// and lets just errors through. A malformed value falls back to info and also warns. In
// "x=warn,info" the directive naming the target beats the bare level, so x::y needs warn while
// vellumio gets info.
TEST(ConsoleFilterVariable, ValuesAndWhatTheyLetThrough) {
  struct Probe {
    Level level;
    const char* target;
    bool shown;
  };
  struct Case {
    std::optional<std::string> value;
    bool warns;
    std::vector<Probe> probes;
  };
  // The default expected wherever a value is unset, blank or invalid: info and above for both own
  // and library targets.
  const std::vector<Probe> info_all = {{Level::info, "vellumio_app_lib", true},
                                       {Level::debug, "vellumio_app_lib", false},
                                       {Level::warn, "hyper::client", true}};
  const Case cases[] = {
      {std::nullopt, false, info_all},
      {"", false, info_all},
      {"  ", false, info_all},
      {",", false, {{Level::error, "x", true}, {Level::warn, "x", false}}},
      {" , ,", false, {{Level::error, "x", true}, {Level::info, "x", false}}},
      {"debug", false, {{Level::debug, "any::thing", true}, {Level::trace, "any", false}}},
      {"DEBUG", false, {{Level::debug, "any", true}}},
      {"a=b=c", true, info_all},
      {"x=loud", true, info_all},
      {"=warn", true, info_all},
      {"x=warn,info",
       false,
       {{Level::info, "x::y", false},
        {Level::warn, "x::y", true},
        {Level::info, "vellumio", true},
        {Level::debug, "vellumio", false}}},
      // Only a matching directive lets a record through.
      {"mod=debug", false, {{Level::debug, "mod::a", true}, {Level::error, "other", false}}},
      // A bare target takes every level; the pattern after "/" is accepted.
      {"mod, error/some pattern",
       false,
       {{Level::trace, "mod", true}, {Level::warn, "other", false}, {Level::error, "other", true}}},
      {"mod=off", false, {{Level::error, "mod", false}}},
  };
  for (const auto& c : cases) {
    // Names the failing value in the output; an unset variable is shown as a marker.
    SCOPED_TRACE(c.value.value_or("<unset>"));
    auto choice = console_filter_from(c.value);
    EXPECT_EQ(choice.warning.has_value(), c.warns);
    for (const auto& p : c.probes) {
      SCOPED_TRACE(p.target);
      EXPECT_EQ(choice.filter.enabled(p.level, p.target), p.shown);
    }
  }
}

TEST(ConsoleFilterVariable, WarningNamesTheValue) {
  auto choice = console_filter_from(std::string_view("a=b=c"));
  ASSERT_TRUE(choice.warning);
  // Only the fixed start and end are compared, so the reason between them may be reworded.
  EXPECT_TRUE(choice.warning->starts_with("Ignoring invalid VELLUMIO_LOG value 'a=b=c': "))
      << *choice.warning;
  EXPECT_TRUE(choice.warning->ends_with(". Falling back to info-level console logging"));
}

// Own targets are written down to the configured level, where 1 is error, 4 debug, 5 trace and 0
// off. Others need warn or worse as well, so at level 4 hyper's warning is written. A target is
// own only as the exact name or followed by "::", which keeps out vellumio_app_libx and the form
// with a single colon.
TEST(FileFilter, OwnTargetsLevelsAndTheOffSetting) {
  struct Case {
    uint8_t file_level;
    Level level;
    const char* target;
    bool written;
  };
  const Case cases[] = {
      {4, Level::debug, "vellumio_app_lib", true},
      {4, Level::debug, "vellumio_app_lib::settings", true},
      {4, Level::debug, "vellumio", true},
      {4, Level::debug, "vellumio::x", true},
      {4, Level::trace, "vellumio_app_lib", false},
      {5, Level::trace, "vellumio_app_lib", true},
      {4, Level::debug, "vellumio_app_libx", false},  // a library, not ours
      {4, Level::info, "vellumio_app_lib:", false},
      {4, Level::warn, "hyper", true},
      {4, Level::error, "vellumio_app_libx", true},
      {1, Level::warn, "vellumio_app_lib", false},
      {1, Level::error, "hyper", true},
      {0, Level::error, "vellumio_app_lib", false},  // off writes nothing
  };
  // The level is global, so it is put back after the loop to leave other tests unaffected.
  uint8_t saved = FILE_LOG_LEVEL.load();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " at " + std::to_string(c.file_level));
    FILE_LOG_LEVEL.store(c.file_level);
    EXPECT_EQ(app_log_file_filter(c.level, c.target), c.written);
  }
  FILE_LOG_LEVEL.store(saved);
}

TEST(LogFile, LayoutTargetsAndTheSizeCap) {
  testing::TempDir tmp;
  CaptureSink capture;
  Config config;
  // Keeps the test's records off the console.
  config.stream = ConsoleStream::none;
  config.file_dir = tmp / "logs";
  // Small enough for a handful of lines to reach the cap.
  config.max_file_bytes = 400;
  auto path = configure(config);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp / "logs" / "vellumio.log");
  uint8_t saved = FILE_LOG_LEVEL.load();
  // Level 4 would admit debug from own targets, so the missing library line below is due to its
  // target.
  FILE_LOG_LEVEL.store(4);

  // Without an explicit target the record goes out under vellumio_app_lib, as the text check below
  // expects.
  info("[area] first line");
  info(Target{"vellumio_app_lib::settings"}, "[settings] second line");
  debug(Target{"some_library"}, "not ours");
  std::string text = testing::read_file(*path);
  EXPECT_NE(text.find("Z [vellumio_app_lib][INFO] [area] first line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[vellumio_app_lib::settings][INFO] [settings] second line"),
            std::string::npos);
  EXPECT_EQ(text.find("not ours"), std::string::npos);
  // Index 2 is the third record, the one the file left out.
  EXPECT_EQ(capture.lines().at(2).target, "some_library");  // capture sinks see everything

  // Lines of about 100 bytes: the fourth would pass 400, so the file starts again with it.
  std::string filler(60, 'x');
  for (int i = 0; i < 4; ++i) info("[fill] {} {}", i, filler);
  text = testing::read_file(*path);
  EXPECT_LE(text.size(), 400u);
  // The old line being gone and the newest being present show together that the file was
  // restarted, and that writing did not simply stop at the cap.
  EXPECT_EQ(text.find("first line"), std::string::npos);
  EXPECT_NE(text.find("[fill] 3"), std::string::npos);
  size_t files = 0;
  // Each regular file adds 1, so a second log beside the first would be counted.
  for (auto& e : fs::directory_iterator(tmp / "logs")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no rotated copy

  FILE_LOG_LEVEL.store(saved);
  // Logging is process-wide, so the file target is dropped here, before tmp goes out of scope and
  // later tests log.
  configure(Config{ConsoleFilter::info_for_all(), ConsoleStream::none, std::nullopt});
}

}  // namespace
}  // namespace vellumio::log
