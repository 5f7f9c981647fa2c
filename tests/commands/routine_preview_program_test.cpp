// The trigger preview through the built program: the on-demand kinds, schedules replayed over
// the week before now in the routine's zone, the parser's refusal, and the argument errors.
#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "support/headless_program.h"

namespace vellumio::commands::routines {
namespace {

using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::request;
using namespace std::chrono;

json frontmatter(json trigger, json extra = json::object()) {
  json fm = {{"id", "r"}, {"display_name", "R"}, {"trigger", std::move(trigger)}};
  fm.update(extra);
  return fm;
}

// 09:00 Berlin time on each day around `now`: how many fall in (now - 7 days, now], and the
// first after now. Worked out by date arithmetic here, apart from the program's evaluator.
std::pair<int, int64_t> berlin_nine_oclocks(sys_seconds now) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  const auto today = floor<days>(berlin->to_local(now));
  int in_window = 0;
  int64_t next = 0;
  for (int d = -8; d <= 1; ++d) {
    const auto nine = berlin->to_sys(today + days(d) + hours(9));
    if (nine > now - days(7) && nine <= now) ++in_window;
    if (nine > now && next == 0) next = time_point_cast<seconds>(nine).time_since_epoch().count();
  }
  return {in_window, next};
}

TEST(RoutinePreviewProgram, TriggerPreviews) {
  HeadlessProgram program{VELLUMIO_BIN};
  const json manual = {{"kind", "manual"}};
  const json schedule = {{"kind", "schedule"}};
  const auto before = floor<seconds>(system_clock::now());
  const json requests[] = {
      frontmatter(manual),
      frontmatter(schedule, {{"schedule", "* * * * *"}}),
      frontmatter(schedule, {{"schedule", "0 9 * * *"}, {"timezone", "Europe/Berlin"}}),
      frontmatter(schedule, {{"schedule", "0 9 * * *"}, {"timezone", "europe/berlin"}}),
      frontmatter(schedule, {{"schedule", "0 9 * *"}}),
      frontmatter(schedule),
      frontmatter({{"kind", "weekly"}}),
      nullptr,  // no frontmatter at all
      frontmatter({{"kind", "event_upcoming"}}),
  };
  std::vector<HeadlessProgram::Step> steps;
  int id = 0;
  for (const json& fm : requests) {
    ++id;
    json args = fm.is_null() ? json::object() : json{{"frontmatter", fm}};
    steps.push_back({request(id, "preview_routine_trigger", args),
                     [id](const HeadlessRun& r) { return !r.answer(id).is_null(); }});
  }
  auto run = program.converse(steps);
  const auto after = floor<seconds>(system_clock::now());
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(1)["ok"], json::parse(R"({"would_have_run":0,"next_at":null,)"
                                             R"("unavailable":"runs on demand"})"));
  EXPECT_EQ(run.answer(2)["ok"]["would_have_run"], 500);
  EXPECT_EQ(run.answer(2)["ok"]["unavailable"], nullptr);

  // The answers depend on the moment the program read its clock, between `before` and `after`;
  // a 09:00 (or a minute) that falls between them leaves either answer possible.
  const auto berlin = berlin_nine_oclocks(before);
  if (berlin == berlin_nine_oclocks(after)) {
    // 7 whenever no clock change fell in the week; 6 or 8 across one.
    EXPECT_EQ(run.answer(3)["ok"], json({{"would_have_run", berlin.first},
                                         {"next_at", berlin.second},
                                         {"unavailable", nullptr}}));
  }
  const auto utc_nine = [](sys_seconds now) {
    const sys_seconds nine = floor<days>(now) + hours(9);
    return (nine > now ? nine : nine + days(1)).time_since_epoch().count();
  };
  if (utc_nine(before) == utc_nine(after)) {
    EXPECT_EQ(
        run.answer(4)["ok"],
        json({{"would_have_run", 7}, {"next_at", utc_nine(before)}, {"unavailable", nullptr}}));
  }
  EXPECT_EQ(run.answer(5)["err"],
            "unrecognised schedule `0 9 * *` \u2014 expected 5-field cron, an @macro, "
            "`every 30m`, or an RFC3339 instant");
  EXPECT_EQ(run.answer(6)["ok"], json::parse(R"({"would_have_run":0,"next_at":null,)"
                                             R"("unavailable":"no schedule set"})"));
  EXPECT_EQ(run.answer(7)["err"],
            "invalid args `frontmatter` for command `preview_routine_trigger`: unknown variant "
            "`weekly`, expected one of `schedule`, `event_upcoming`, `meeting_started`, "
            "`meeting_ended`, `manual`");
  EXPECT_EQ(run.answer(8)["err"],
            "invalid args `frontmatter` for command `preview_routine_trigger`: command "
            "preview_routine_trigger missing required key frontmatter");
  // Signed out: the calendar cannot be asked.
  EXPECT_EQ(run.answer(9)["ok"], json::parse(R"({"would_have_run":0,"next_at":null,)"
                                             R"("unavailable":"no upcoming events"})"));
}

}  // namespace
}  // namespace vellumio::commands::routines
