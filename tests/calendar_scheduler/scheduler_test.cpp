#include "calendar/scheduler/scheduler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "auth/service.h"
#include "portable/portable.h"
#include "settings/app_settings.h"
#include "settings/scoped_env.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/time.h"

namespace vellumio::calendar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::testing::ScopedEnv;
using vellumio::testing::HttpStandIn;
using vellumio::testing::RecordedRequest;
using vellumio::testing::ScriptedResponse;

constexpr int64_t kStart = 1'800'000'000'000;  // 2027-01-15 08:00:00 UTC, the fixture's wall time
constexpr int64_t kFirstTick = kStart + 60'000;
constexpr int64_t kHour = 3'600'000;

// One event as the cloud sends it; `extra` is JSON text after a leading comma.
struct Raw {
  std::string id;
  int64_t starts_ms;
  int64_t ends_ms;
  std::string extra;
};

std::string rfc3339(int64_t ms) {
  return time::format_rfc3339_utc_millis(time::from_unix_millis(ms));
}

std::string answer(const std::vector<Raw>& events) {
  json list = json::array();
  for (const Raw& e : events) {
    json item = json::parse(R"({"integration_id":"i1","source":"google","attendees":[],)"
                            R"("is_all_day":false)" +
                            e.extra + "}");
    item["id"] = e.id;
    item["provider_event_id"] = "p-" + e.id;
    item["starts_at"] = rfc3339(e.starts_ms);
    item["ends_at"] = rfc3339(e.ends_ms);
    list.push_back(item);
  }
  return json{{"events", list}}.dump();
}

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() {
    clock_.set_wall(Clock::Wall(std::chrono::milliseconds(kStart)));
    ::tzset();
    portable::set_portable_data_dir(tmp_.path() / "data");
    app_.manage(auth_);
    app_.listen(std::string(kMeetingStartingEvent),
                [this](std::string_view payload) { announced_.emplace_back(payload); });
  }
  ~SchedulerTest() override {
    app_.pool().shutdown();
    portable::set_portable_data_dir(std::nullopt);
    ::close(null_fd_);
    ::tzset();
  }

  fs::path cache_file() const {
    return tmp_.path() / "data" / "users" / "anon" / "cache" / "calendar" / "events.json";
  }

  // Runs `ticks` ticks of the real loop, each after its sleep in virtual time. `before_tick`
  // runs before tick n (from 1) once the clock has moved.
  void run(int ticks, std::function<void(int)> before_tick = {},
           std::chrono::milliseconds interval = kSchedulerTick) {
    int done = 0;
    SchedulerOptions options{
        .clock = &clock_,
        .sleep =
            [&](std::chrono::milliseconds d) {
              sleeps_.push_back(d);
              if (done == ticks) return false;
              clock_.advance(d);
              ++done;
              if (before_tick) before_tick(done);
              return true;
            },
        .interval = interval,
        .read_settings = [this] { return settings_; },
        .emit = emit_,
    };
    calendar_scheduler_loop(app_, std::move(options));
  }
  // Every tick asks the cloud: the two-minute cache is the client's concern, not the subject.
  void run_uncached(int ticks, std::chrono::milliseconds interval = kSchedulerTick) {
    run(
        ticks, [this](int) { fs::remove(cache_file()); }, interval);
  }

  std::vector<std::string> announced_ids() const {
    std::vector<std::string> ids;
    for (const auto& p : announced_) ids.push_back(json::parse(p)["event_id"]);
    return ids;
  }

  ScopedEnv tz_{"TZ", "JST-9"};  // UTC+9 with no daylight saving: 08:01 UTC is 5:01 PM
  vellumio::testing::TempDir tmp_;
  FakeClock clock_;
  HttpStandIn cloud_;
  ScopedEnv api_{"VELLUMIO_API_URL", cloud_.url()};
  std::shared_ptr<auth::AuthService> auth_ = std::make_shared<auth::AuthService>(
      nullptr, nullptr,
      auth::AuthSession{"tok-1", std::nullopt, std::nullopt, auth::UserInfo{"u1"}}, nullptr);
  int null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  app::App app_{std::make_shared<app::HeadlessShell>(null_fd_, null_fd_), 1};
  settings::AppSettings settings_ = settings::get_default_settings();
  std::function<Status(std::string_view, std::string_view)> emit_;
  std::vector<std::string> announced_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(SchedulerTest, AnnounceWindowAndPayloads) {
  const std::string zoom = R"(,"conferencing_url":"https://us02web.zoom.us/j/1")";
  cloud_.push(ScriptedResponse::json(
      200,
      answer({
          {"ahead-90000", kFirstTick + 90'000, kFirstTick + kHour,
           R"(,"title":"  Budget review ","integration_email":"Me@Acme.io","source":"microsoft")" +
               zoom},
          {"ahead-90001", kFirstTick + 90'001, kFirstTick + kHour, zoom},
          {"late-9999", kFirstTick - 9'999, kFirstTick + kHour, ""},
          {"late-10000", kFirstTick - 10'000, kFirstTick + kHour, ""},
          {"ahead-59500", kFirstTick + 59'500, kFirstTick + kHour,
           R"(,"conferencing_url":"https://meet.google.com/abc-defg-hij")"},
          {"all-day", kFirstTick + 1'000, kFirstTick + kHour, R"(,"is_all_day":true)"},
      })));
  settings_.autorecord_account_folders = {{"me@acme.io", " Clients/Acme "}};
  settings_.autorecord_default_folder = "Calls";
  run(1);

  ASSERT_EQ(cloud_.request_count(), 1u);
  EXPECT_EQ(cloud_.requests()[0].target, "/api/integrations/upcoming-events?window_minutes=60");
  EXPECT_EQ(sleeps_.front(), std::chrono::seconds(60));
  ASSERT_EQ(announced_.size(), 3u);
  // In start order. Keys in their fixed order; the title as the event has it, the suggestion
  // trimmed.
  EXPECT_EQ(announced_[2],
            R"({"event_id":"cloud:ahead-90000","provider_event_id":"p-ahead-90000",)"
            R"("source":"microsoft","title":"  Budget review ",)"
            R"("conferencing_url":"https://us02web.zoom.us/j/1","starts_at_ms":1800000150000,)"
            R"("seconds_until_start":90,"title_suggestion":"Budget review",)"
            R"("folder":"Clients/Acme"})");
  // Started 9,999 ms ago: 0 s to go. No title, no link: the local-time fallback.
  EXPECT_EQ(json::parse(announced_[0]),
            json::parse(R"({"event_id":"cloud:late-9999","provider_event_id":"p-late-9999",)"
                        R"("source":"google","title":null,"conferencing_url":"",)"
                        R"("starts_at_ms":1800000050001,"seconds_until_start":0,)"
                        "\"title_suggestion\":\"Meeting \u00b7 5:01 PM\",\"folder\":\"Calls\"}"));
  // 59,500 ms truncates to 59 s; a Meet link gives the platform's fallback title.
  const json meet = json::parse(announced_[1]);
  EXPECT_EQ(meet["seconds_until_start"], 59);
  EXPECT_EQ(meet["title_suggestion"], "Google Meet meeting \u00b7 5:01 PM");
}

TEST_F(SchedulerTest, SameEventOnceWhileTheCacheServesTheNextTick) {
  cloud_.push(
      ScriptedResponse::json(200, answer({{"e1", kFirstTick + 80'000, kFirstTick + kHour, ""}})));
  run(2);  // the second tick, 20 s before the start, is served by the two-minute cache
  EXPECT_EQ(cloud_.request_count(), 1u);
  EXPECT_EQ(announced_ids(), std::vector<std::string>{"cloud:e1"});
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(60))));
}

// Each answer lists "e1" starting 70 s after the first tick of the next run; ticks 20 s apart
// find it inside the window at each of four ticks. `ends_after_request` places its end that far
// after the request.
class MovingEventTest : public SchedulerTest {
 protected:
  static constexpr std::chrono::milliseconds kShortTick{20'000};
  void answer_moving(std::function<bool(int)> fails, int64_t ends_after_request) {
    const int64_t starts = time::to_unix_millis(clock_.wall_now()) + 60'000 + 70'000;
    cloud_.set_handler([this, fails, ends_after_request, starts](const RecordedRequest&) {
      ++requests_;
      if (fails(requests_)) return ScriptedResponse::json(500, R"({"error":"down"})");
      const int64_t now = time::to_unix_millis(clock_.wall_now());
      return ScriptedResponse::json(200, answer({{"e1", starts, now + ends_after_request, ""}}));
    });
  }
  int requests_ = 0;
};

TEST_F(MovingEventTest, AFailedFetchKeepsWhatWasAnnounced) {
  struct Case {
    const char* name;
    std::function<bool(int)> fails;
    size_t announcements;
  };
  // A fetch that fails between two that answer does not bring the dismissed notice back.
  const std::vector<Case> cases = {
      {"every fetch answers", [](int) { return false; }, 1},
      {"the third fetch fails", [](int n) { return n == 3; }, 1},
      {"the first fetch fails", [](int n) { return n == 1; }, 1},
  };
  for (const Case& c : cases) {
    announced_.clear();
    requests_ = 0;
    answer_moving(c.fails, kHour);
    run_uncached(4, kShortTick);
    EXPECT_EQ(requests_, 4) << c.name;
    EXPECT_EQ(announced_.size(), c.announcements) << c.name;
  }
}

TEST_F(MovingEventTest, EventsEndedSixHoursAgoAreForgotten) {
  const int64_t kForget = kForgetAfterEndMs;
  struct Case {
    int64_t ends_after_request;
    size_t announcements;
  };
  // The end is read against the tick's "now", which is the request's time here.
  for (const Case& c : std::vector<Case>{{-kForget, 3}, {-kForget + 1, 1}}) {
    announced_.clear();
    answer_moving([](int) { return false; }, c.ends_after_request);
    run_uncached(3, kShortTick);
    EXPECT_EQ(announced_.size(), c.announcements) << c.ends_after_request;
  }
}

TEST_F(SchedulerTest, AMeetingMovedToAnotherTimeIsAnnouncedAgainBeforeItsNewStart) {
  // Announced 30 s before its start at the first tick; then moved (same id) to a start that
  // the third tick finds exactly 90 s ahead.
  const int64_t moved_to = kFirstTick + 3 * 60'000 + 30'000;
  int requests = 0;
  cloud_.set_handler([&](const RecordedRequest&) {
    const int64_t start = ++requests == 1 ? kFirstTick + 30'000 : moved_to;
    return ScriptedResponse::json(200, answer({{"e1", start, start + kHour, ""}}));
  });
  run_uncached(4);
  EXPECT_EQ(requests, 4);
  ASSERT_EQ(announced_.size(), 2u);
  EXPECT_EQ(json::parse(announced_[0])["starts_at_ms"], kFirstTick + 30'000);
  EXPECT_EQ(json::parse(announced_[1])["starts_at_ms"], moved_to);
  EXPECT_EQ(json::parse(announced_[1])["seconds_until_start"], 90);
}

TEST_F(SchedulerTest, ModeAndFiltersDecide) {
  // "in" starts within the window and has one guest at acme.io; "later" starts in 30 minutes
  // and is the only event that says which account the calendar is.
  const Raw in{"in", kFirstTick + 10'000, kFirstTick + kHour, R"(,"attendees":["bob@acme.io"])"};
  const Raw later{"later", kFirstTick + 30 * 60'000, kFirstTick + kHour,
                  R"(,"integration_email":"me@ACME.io")"};
  struct Case {
    const char* name;
    settings::AutoRecordMode mode;
    bool external_only;
    std::vector<Raw> events;
    size_t announcements;
  };
  using enum settings::AutoRecordMode;
  const std::vector<Case> cases = {
      {"prompt, no filters", kPrompt, false, {in, later}, 1},
      {"auto, no filters", kAuto, false, {in, later}, 1},
      {"off", kOff, false, {in, later}, 0},
      // The own domain comes from an event outside the window: bob is no outside guest.
      {"external guests, own domain known", kPrompt, true, {in, later}, 0},
      {"external guests, no own domain", kPrompt, true, {in}, 1},
  };
  for (const Case& c : cases) {
    fs::remove(cache_file());
    announced_.clear();
    settings_.autorecord_mode = c.mode;
    settings_.calendar_auto_record_filters.external_guests_only = c.external_only;
    cloud_.push(ScriptedResponse::json(200, answer(c.events)));
    clock_.set_wall(Clock::Wall(std::chrono::milliseconds(kStart)));
    run(1);
    EXPECT_EQ(announced_.size(), c.announcements) << c.name;
  }
}

TEST_F(SchedulerTest, AFailedEmitIsLoggedAndTriedAgainNextTick) {
  log::CaptureSink logs;
  int calls = 0;
  emit_ = [&](std::string_view event, std::string_view payload) -> Status {
    ++calls;
    if (calls == 1) return fail(Error("window gone").context("emit to main"));
    app_.emit_json(event, payload);
    return {};
  };
  cloud_.push(
      ScriptedResponse::json(200, answer({{"e1", kFirstTick + 80'000, kFirstTick + kHour, ""}})));
  run(2);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(announced_ids(), std::vector<std::string>{"cloud:e1"});
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[calendar-scheduler] emit failed: emit to main: window gone"));
}

TEST_F(SchedulerTest, SignedOutAnnouncesNothingAndAsksNothing) {
  auth_->replace_session(std::nullopt);
  run(2);
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_TRUE(announced_.empty());
}

TEST(PlatformFromConferencingUrl, Table) {
  using enum autorecord::MeetingPlatform;
  struct Case {
    const char* url;
    std::optional<autorecord::MeetingPlatform> platform;
  };
  const std::vector<Case> cases = {
      {"https://meet.google.com/abc-defg-hij", GoogleMeet},
      {"https://zoom.us/j/1", Zoom},
      {"https://us02web.zoom.us/j/1?pwd=x", Zoom},      // one label in front
      {"https://notzoom.us/j/1", std::nullopt},         // a longer label
      {"https://user:pw@acme.zoom.us:8443/j/1", Zoom},  // user information and port
      {"http://teams.microsoft.com/l/meetup-join/x", Teams},
      {"https://teams.live.com/meet/1", Teams},
      {"https://acme.webex.com/meet/x", Webex},
      {"https://whereby.com/room#x", Whereby},
      {"https://meet.jit.si/Room", Jitsi},
      {"https://Meet.Google.COM/abc", GoogleMeet},    // the host's case does not matter
      {"HTTPS://meet.google.com/abc", std::nullopt},  // the scheme's does
      {"meet.google.com/abc", std::nullopt},
      {"ftp://zoom.us/", std::nullopt},
      {"https://zoom.us.evil.com/j/1", std::nullopt},
      {"https://evil.com/?next=https://zoom.us", std::nullopt},
      {"https://evil.com#@zoom.us", std::nullopt},
      {"https://zoom.us@evil.com/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform_from_conferencing_url(c.url), c.platform) << c.url;
  }
}

}  // namespace
}  // namespace vellumio::calendar
