// The calendar snapshot at a meeting's start: the cloud at a loopback stand-in, a real meetings
// database in a temporary data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "auth/service.h"
#include "calendar/session_link/session_link.h"
#include "db/meeting_database.h"
#include "portable/portable.h"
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
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kMinute = 60'000;

std::string at(int64_t ms) { return time::format_rfc3339_utc_millis(time::from_unix_millis(ms)); }

// `n` events, the i-th starting i*10 minutes from now, listed latest first.
std::string events_answer(int n) {
  json events = json::array();
  // Counting down puts the latest event first, so a snapshot that kept the answer's order would
  // store e19 to e8 instead of e0 to e11. With n = 0 the list stays an empty array.
  for (int i = n - 1; i >= 0; --i) {
    const int64_t start = kNow + i * 10 * kMinute;
    events.push_back({{"id", "e" + std::to_string(i)},
                      {"integration_id", "i1"},
                      {"provider_event_id", "p" + std::to_string(i)},
                      {"source", "google"},
                      {"title", "Event " + std::to_string(i)},
                      {"starts_at", at(start)},
                      {"ends_at", at(start + 30 * kMinute)},
                      {"attendees", json::array()},
                      {"is_all_day", false}});
  }
  return json{{"events", events}}.dump();
}

// Members are built in the order declared, and some need earlier ones: api_ takes its address from
// cloud_, db_ its folder from tmp_, and app_ its descriptors from null_fd_. The constructor body
// runs after all of them.
class SnapshotTest : public ::testing::Test {
 protected:
  SnapshotTest() {
    clock_.set_wall(Clock::Wall(std::chrono::milliseconds(kNow)));
    portable::set_portable_data_dir(tmp_.path() / "data");
    // The app shares this object, so a test that calls replace_session changes the session the
    // snapshot sees.
    app_.manage(auth_);
    db::MeetingSession s;
    s.id = "s1";
    s.title = "Sync";
    s.status = "recording";
    s.started_at = s.created_at = s.updated_at = "2027-01-15T08:00:00Z";
    // One key to be kept and an old candidate list, which a stored snapshot replaces and a skipped
    // one leaves alone.
    s.metadata = R"({"keep":1,"calendar_candidates":["earlier"]})";
    EXPECT_TRUE(db_.insert_session(s));
  }
  // The pool is shut down before the data folder setting and the descriptor given to the app are
  // taken away. The setting is not a member, so it must be reset here or it would carry over to
  // the next test.
  ~SnapshotTest() override {
    app_.pool().shutdown();
    portable::set_portable_data_dir(std::nullopt);
    ::close(null_fd_);
  }
  json metadata() {
    auto s = db_.get_session("s1");
    EXPECT_TRUE(s && *s && (*s)->metadata);
    return json::parse(*(*s)->metadata);
  }
  void answer(int status, std::string body) {
    // Captured by value, since the handler runs after answer() has returned.
    cloud_.set_handler([status, body](const vellumio::testing::RecordedRequest&) {
      return ScriptedResponse::json(status, body);
    });
  }

  vellumio::testing::TempDir tmp_;
  FakeClock clock_;
  HttpStandIn cloud_;
  settings::testing::ScopedEnv api_{"VELLUMIO_API_URL", cloud_.url("/")};
  std::shared_ptr<auth::AuthService> auth_ = std::make_shared<auth::AuthService>(
      nullptr, nullptr,
      auth::AuthSession{"tok-1", std::nullopt, std::nullopt, auth::UserInfo{"u1"}}, nullptr);
  db::MeetingDatabase db_ =
      *db::MeetingDatabase::init([p = tmp_.path() / "user"]() -> Result<fs::path> { return p; });
  int null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  app::App app_{std::make_shared<app::HeadlessShell>(null_fd_, null_fd_), 1};
};

TEST_F(SnapshotTest, TheTwelveFirstOfTwentyInStartOrder) {
  // The last of the twenty starts 190 minutes from now, inside the 240-minute window, so it is the
  // limit of twelve that cuts the list.
  answer(200, events_answer(20));
  log::CaptureSink logs;
  snapshot_calendar_candidates(app_, db_, "s1", clock_);
  const json meta = metadata();
  EXPECT_EQ(meta["keep"], 1);  // the other keys stay
  ASSERT_EQ(meta["calendar_candidates"].size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(meta["calendar_candidates"][i]["id"], "cloud:e" + std::to_string(i));
    EXPECT_EQ(meta["calendar_candidates"][i]["starts_at_ms"], kNow + i * 10 * kMinute);
  }
  EXPECT_EQ(logs.count("Calendar snapshot: stored 12 candidate event(s) for 's1'"), 1u);
  ASSERT_EQ(cloud_.requests().size(), 1u);
  EXPECT_NE(cloud_.requests()[0].target.find("window_minutes=240"), std::string::npos);
}

TEST_F(SnapshotTest, NothingStoredWhenThereIsNothingToStore) {
  struct Case {
    std::string name;
    bool signed_in;
    int status;
    std::string body;
    std::string line;  // "" for none
  };
  // The signed-out row has three events ready, so its silence comes from the missing session and
  // not from an empty answer. A good answer without events also keeps the earlier list and does
  // not write an empty one.
  const std::vector<Case> cases = {
      {"service unreachable", true, 500, "{}", "Calendar snapshot: cloud events unavailable ("},
      {"signed out", false, 200, events_answer(3), ""},
      {"no events", true, 200, events_answer(0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on each pass, as the signed-out row would otherwise leave the next one without a
    // session.
    if (c.signed_in) {
      auth_->replace_session(
          auth::AuthSession{"tok-1", std::nullopt, std::nullopt, auth::UserInfo{"u1"}});
    } else {
      auth_->replace_session(std::nullopt);
    }
    answer(c.status, c.body);
    log::CaptureSink logs;
    snapshot_calendar_candidates(app_, db_, "s1", clock_);
    EXPECT_EQ(metadata(), json::parse(R"({"keep":1,"calendar_candidates":["earlier"]})"));
    size_t snapshot_lines = 0;
    // Counts lines by prefix, so an unexpected message fails as well as a missing one.
    for (const auto& l : logs.lines())
      if (l.text.starts_with("Calendar snapshot:")) ++snapshot_lines;
    if (c.line.empty()) {
      EXPECT_EQ(snapshot_lines, 0u);
    } else {
      EXPECT_EQ(logs.count(c.line), 1u);
      EXPECT_EQ(snapshot_lines, 1u);
    }
  }
}

TEST_F(SnapshotTest, AGoneSessionIsAWarning) {
  // The answer must hold events: with none, nothing is stored or logged, and there would be no
  // failure to report.
  answer(200, events_answer(2));
  log::CaptureSink logs;
  snapshot_calendar_candidates(app_, db_, "gone", clock_);
  EXPECT_EQ(logs.count("Calendar snapshot: failed to store candidates for 'gone': "), 1u);
}

}  // namespace
}  // namespace vellumio::calendar
