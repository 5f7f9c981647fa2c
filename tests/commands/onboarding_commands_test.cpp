// The onboarding state commands and the permission commands over a meetings database of the
// test's own, with a fixed clock and the headless shell as opener and event sink.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app_handle/app.h"
#include "commands/onboarding/onboarding.h"
#include "commands/permissions/permission_commands.h"
#include "platform/audio_host/audio_host.h"
#include "support/piped_shell.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Gives each test its own database in a temporary folder, a clock that moves only when told to,
// and an app whose shell output can be read back.
class OnboardingCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // init takes a callable that returns the folder, and the lambda holds its own copy of the
    // path.
    auto db = db::MeetingDatabase::init([r = tmp_.path()]() -> Result<fs::path> { return r; });
    ASSERT_TRUE(db);
    // The database sits in an optional because it is built here, where a failed init can still
    // stop the test.
    db_.emplace(*db);
    // These seconds are 2026-01-01T00:00:00 UTC, the time the tests expect in the stored texts.
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600)));
  }
  // ordered_json keeps the keys in the order they are written, so the tests can compare the exact
  // text.
  std::string state() { return ordered_json(read_onboarding_state(*db_).value()).dump(); }
  // Returns the events since the last call and then empties the whole buffer, so other shell lines
  // collected until then are dropped too.
  std::vector<json> events() {
    std::vector<json> out;
    for (const auto& l : piped_.lines())
      if (l.contains("event")) out.push_back(l);
    piped_.all.clear();
    return out;
  }

  // Members are destroyed in reverse order, so the folder outlives the database and the shell
  // outlives the app that uses it.
  testing::TempDir tmp_;
  std::optional<db::MeetingDatabase> db_;
  FakeClock clock_;
  testing::PipedShell piped_;
  app::App app_{piped_.shell, 2};
};

// Follows one database from its empty state through completion and the later marks. The steps
// build on each other, so their order matters.
TEST_F(OnboardingCommandsTest, AScenarioOnAFreshDatabase) {
  EXPECT_EQ(state(), R"({"completed_at":null,"notice_accepted_at":null,"home_guide_seen_at":null,)"
                     R"("tour_progress":{},"step":null,"gaps":[]})");
  ASSERT_TRUE(set_onboarding_step(*db_, "proof"));
  EXPECT_EQ(read_onboarding_state(*db_)->step, "proof");
  // Completion returns the time it stored, clears the step "proof" set above and emits one event.
  const std::string done = mark_onboarding_completed(app_, *db_, clock_).value();
  EXPECT_EQ(done, "2026-01-01T00:00:00+00:00");
  auto s = read_onboarding_state(*db_).value();
  EXPECT_EQ(s.completed_at, done);
  EXPECT_EQ(s.step, std::nullopt);
  EXPECT_EQ(events(),
            (std::vector<json>{
                {{"event", "onboarding-completed"}, {"to", nullptr}, {"payload", nullptr}}}));
  // Steps and intents are stored as sent; an empty step is no step.
  ASSERT_TRUE(set_onboarding_step(*db_, " Mixed Case "));
  EXPECT_EQ(read_onboarding_state(*db_)->step, " Mixed Case ");
  ASSERT_TRUE(set_onboarding_step(*db_, ""));
  EXPECT_EQ(read_onboarding_state(*db_)->step, std::nullopt);
  ASSERT_TRUE(set_onboarding_intent(*db_, "Podcast"));
  // The state has no field for the intent, so it is read straight from the settings.
  EXPECT_EQ(db_->get_setting("onboarding.intent").value(), "Podcast");

  EXPECT_EQ(mark_notice_accepted(*db_, clock_).value(), "2026-01-01T00:00:00+00:00");
  clock_.advance(std::chrono::seconds(1));
  // The text is one second later than the notice time, so each mark reads the clock when it is
  // called.
  EXPECT_EQ(mark_home_guide_seen(*db_, clock_).value(), "2026-01-01T00:00:01+00:00");
}

// Each call returns the full list after its change. A repeated gap is not added again, and a new
// one goes to the end.
TEST_F(OnboardingCommandsTest, GapsAreKeptOnceInOrderAndAlwaysWrittenBack) {
  using G = OnboardingGaps;
  EXPECT_EQ(record_onboarding_gap(*db_, "model").value(), G{"model"});
  EXPECT_EQ(record_onboarding_gap(*db_, "model").value(), G{"model"});
  EXPECT_EQ(record_onboarding_gap(*db_, "vault").value(), (G{"model", "vault"}));
  EXPECT_EQ(clear_onboarding_gap(*db_, "model").value(), G{"vault"});
  // Clearing what is not there writes the list again, in the stored form.
  ASSERT_TRUE(db_->set_setting("onboarding.gaps", R"( [ "vault" ] )"));
  EXPECT_EQ(clear_onboarding_gap(*db_, "absent").value(), G{"vault"});
  EXPECT_EQ(db_->get_setting("onboarding.gaps").value(), R"(["vault"])");

  // An unusable stored value is read as empty with a warning, and replaced by the next write.
  ASSERT_TRUE(db_->set_setting("onboarding.gaps", "not json"));
  // The sink is created before the read so that it catches the warning.
  log::CaptureSink logs;
  EXPECT_EQ(read_onboarding_state(*db_)->gaps, G{});
  bool warned = false;
  for (const auto& l : logs.lines())
    warned |= l.level == log::Level::warn &&
              l.text.starts_with("Discarding unparseable onboarding gaps: ");
  EXPECT_TRUE(warned);
  EXPECT_EQ(record_onboarding_gap(*db_, "proof").value(), G{"proof"});
  EXPECT_EQ(db_->get_setting("onboarding.gaps").value(), R"(["proof"])");
}

// The tour map holds one time per chapter. Marking "basics" again 120 ms later replaces its time
// instead of adding an entry.
TEST_F(OnboardingCommandsTest, TourMapKeepsTheNewestTimeAndIsDiscardedWholeWhenUnusable) {
  mark_tour_chapter_seen(*db_, "basics", clock_).value();
  clock_.advance(std::chrono::milliseconds(120));
  EXPECT_EQ(mark_tour_chapter_seen(*db_, "basics", clock_).value(),
            (TourProgress{{"basics", "2026-01-01T00:00:00.120+00:00"}}));
  EXPECT_EQ(mark_tour_chapter_seen(*db_, "search", clock_).value().size(), 2u);
  // The number under "x" spoils the whole map, so the valid entry for "basics" is lost with it.
  ASSERT_TRUE(db_->set_setting("onboarding.tour_progress", R"({"basics":"t","x":1})"));
  EXPECT_EQ(read_tour_progress(*db_), TourProgress{});
  ASSERT_TRUE(reset_tour_progress(*db_));
  // The reset stores an empty object over the unusable text rather than removing the setting.
  EXPECT_EQ(db_->get_setting("onboarding.tour_progress").value(), "{}");
  EXPECT_EQ(read_tour_progress(*db_), TourProgress{});
}

// The fraction is left out when it is zero and otherwise has three, six or nine digits, the fewest
// that hold the value. So 120 ms gives ".120", not ".12", and 1 ns gives all nine.
TEST_F(OnboardingCommandsTest, TimeTextsShowOnlyTheDigitsNeeded) {
  using std::chrono::nanoseconds;
  const auto midnight = std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600));
  struct Case {
    nanoseconds after;
    const char* text;
  };
  const Case cases[] = {
      {nanoseconds(0), "2026-01-01T00:00:00+00:00"},
      {nanoseconds(120'000'000), "2026-01-01T00:00:00.120+00:00"},
      {nanoseconds(123'456'000), "2026-01-01T00:00:00.123456+00:00"},
      {nanoseconds(1), "2026-01-01T00:00:00.000000001+00:00"},
  };
  for (const Case& c : cases) {
    // The cast fits the offset to the system clock's own tick. A clock coarser than a nanosecond
    // would turn the 1 ns case into zero.
    clock_.set_wall(midnight +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(c.after));
    EXPECT_EQ(mark_notice_accepted(*db_, clock_).value(), c.text);
  }
}

// Recording a gap reads the stored list, extends it and writes it back. If two threads did this at
// once without a guard, one would overwrite the other's gap and fewer than 50 would remain.
TEST_F(OnboardingCommandsTest, ConcurrentGapRecordsAreAllKept) {
  std::vector<std::thread> threads;
  // The result is ignored inside the thread because a failed call shows up later as a missing gap.
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&, i] { (void)record_onboarding_gap(*db_, "gap-" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  auto gaps = read_onboarding_gaps(*db_);
  // The threads finish in no fixed order. Sorting puts equal names side by side, so 50 entries
  // without equal neighbours are 50 different gaps.
  std::sort(gaps.begin(), gaps.end());
  ASSERT_EQ(gaps.size(), 50u);
  EXPECT_EQ(std::adjacent_find(gaps.begin(), gaps.end()), gaps.end());
}

// The completion event must follow a successful write, or listeners would act on a completion that
// was not stored.
TEST_F(OnboardingCommandsTest, AFailedCompletionWriteEmitsNothing) {
  auto conn = db_->get_connection();
  ASSERT_TRUE(conn);
  // The view has the same name and columns as the table but holds only constants. Reading it still
  // works and writing to it fails.
  ASSERT_TRUE(conn->execute_batch(
      "DROP TABLE settings; CREATE VIEW settings(key, value, updated_at) AS SELECT 1, 2, 3;"));
  auto r = mark_onboarding_completed(app_, *db_, clock_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Failed to persist onboarding completion: "))
      << r.error().message();
  EXPECT_TRUE(events().empty());
}

// Asking for the screen or audio permission answers "granted" at once and also stores that it was
// asked. The capabilities text must be the same before and after the request.
TEST_F(OnboardingCommandsTest, PermissionsOnThisSystem) {
  // No consent store: granted, and asking opens nothing.
  EXPECT_EQ(read_microphone_consent(), MeetingPermissionStatus::kGranted);
  EXPECT_EQ(request_microphone_permission(*piped_.shell).value(), true);
  EXPECT_TRUE(piped_.lines().empty());
  // A denied consent opens the privacy page, which has no handler here.
  auto denied = request_microphone_permission(
      *piped_.shell, [](ConsentScope s) -> std::optional<std::string> {
        // Only the user scope denies and the other scopes have no value, so a single denial is
        // enough to count as denied.
        return s == ConsentScope::kUser ? std::optional<std::string>("Deny") : std::nullopt;
      });
  ASSERT_FALSE(denied);
  EXPECT_EQ(
      denied.error().message(),
      "failed to open ms-settings:privacy-microphone: ms-settings:privacy-microphone: No such "
      "file or directory");

  // No audio host is passed here, so system audio is reported as unsupported with an empty
  // backend.
  const auto before = ordered_json(meeting_recording_capabilities(*db_, nullptr)).dump();
  EXPECT_EQ(before,
            R"({"system_audio_capture":{"supported":false,"backend":""},)"
            R"("audio_capture_permission":"granted","screen_recording_permission":"granted",)"
            R"("can_open_screen_recording_preferences":false})");
  EXPECT_EQ(request_meeting_screen_recording_permission(*db_).value(),
            MeetingPermissionStatus::kGranted);
  EXPECT_EQ(db_->get_setting("meeting.screen_recording_permission_requested").value(), "true");
  EXPECT_EQ(ordered_json(meeting_recording_capabilities(*db_, nullptr)).dump(), before);
  EXPECT_EQ(request_audio_capture_permission(*db_).value(), MeetingPermissionStatus::kGranted);
  EXPECT_EQ(db_->get_setting("meeting.audio_capture_permission_requested").value(), "true");
}

// The first host has just an input folder and offers no loopback. Adding one output file is enough
// for the second host to report support.
TEST_F(OnboardingCommandsTest, SystemAudioNeedsALoopbackSource) {
  testing::TempDir host_dir;
  fs::create_directories(host_dir / "input");
  auto without = platform::make_fake_audio_host(host_dir.path());
  ASSERT_TRUE(without);
  EXPECT_FALSE(system_audio_capture_support(without->get()).supported);
  // The content does not matter here, so 480 silent samples will do.
  testing::write_mono_wav(host_dir / "output" / "01-Speakers.wav", std::vector<float>(480, 0.0f));
  auto with = platform::make_fake_audio_host(host_dir.path());
  ASSERT_TRUE(with);
  EXPECT_EQ(system_audio_capture_support(with->get()),
            (SystemAudioCaptureSupport{true, "fake_loopback"}));
}

}  // namespace
}  // namespace vellumio::commands
