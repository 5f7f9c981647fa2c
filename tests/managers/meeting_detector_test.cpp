// The meeting detector: banner dismiss messages and the dictation rule, in virtual time.
#include "audio/meeting_detector.h"

#include <gtest/gtest.h>

#include "util/log.h"

namespace vellumio::audio {
namespace {

using namespace std::chrono_literals;

// The hooks capture `this`, so the rig has to stay where it was built. `detector` is declared
// last: its initialiser uses `clock`, and its hooks refer to `busy` and `hides`, which therefore
// exist first.
struct DetectorRig {
  FakeClock clock;
  bool busy = false;
  int hides = 0;
  MeetingDetector detector{MeetingDetector::Hooks{[this] { return busy; }, [this] { ++hides; }},
                           clock};

  // One loop iteration: the duties, then a 250 ms wait.
  void iterate(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // The duties run before the wait, so a change of `busy` made between two calls is seen
      // without delay. With `iterate(3)` they run at 0, 250 and 500 ms, and the clock ends at 750
      // ms.
      detector.run_duties();
      clock.advance(250ms);
    }
  }
};

TEST(MeetingDetector, DictationHidesTheBannerOnceAndLogsOnce) {
  log::CaptureSink logs;
  DetectorRig rig;
  rig.iterate(3);
  EXPECT_EQ(rig.hides, 0);
  rig.busy = true;
  // The duties see `busy` twenty times in a row, yet one hide is expected: the change from idle to
  // busy counts, not the state.
  rig.iterate(20);  // five seconds of dictation
  EXPECT_EQ(rig.hides, 1);
  EXPECT_EQ(logs.count("Meeting detector: mic became inactive"), 1u);
  for (const auto& l : logs.lines())
    if (l.text == "Meeting detector: mic became inactive")
      EXPECT_EQ(l.target, "vellumio_app_lib::audio::meeting_detector");
}

// Busy, idle for a while, busy again: the grace decides whether the banner is hidden again.
TEST(MeetingDetector, GraceOfThreeSeconds) {
  struct Case {
    int idle_iterations;  // 250 ms each
    // The total for the whole case, with the hide of the first busy phase included, so 1 means the
    // second phase hid nothing.
    int hides;
  };
  // 11 idle iterations: the release is seen at the first, 2.5 s pass before busy returns.
  // 13: the thirteenth idle iteration comes 3 s after the release and ends the grace.
  for (Case c : {Case{1, 1}, Case{11, 1}, Case{13, 2}, Case{40, 2}}) {
    DetectorRig rig;
    rig.busy = true;
    rig.iterate(4);
    rig.busy = false;
    rig.iterate(c.idle_iterations);
    rig.busy = true;
    rig.iterate(4);
    EXPECT_EQ(rig.hides, c.hides) << c.idle_iterations;
  }
}

TEST(MeetingDetector, DismissLogsThreeLinesInOrder) {
  log::CaptureSink logs;
  DetectorRig rig;
  // The handler logs its own line at once and queues a message. The other two lines appear when
  // `run_duties` takes that message from the queue.
  on_banner_dismiss_action(rig.detector.banner_sender());
  rig.iterate();
  std::vector<std::tuple<log::Level, std::string, std::string>> got;
  for (const auto& l : logs.lines()) got.emplace_back(l.level, l.text, l.target);
  const std::vector<std::tuple<log::Level, std::string, std::string>> want = {
      {log::Level::info, "Received meeting-banner-dismiss-action event",
       "vellumio_app_lib::managers::session_manager"},
      {log::Level::info, "Banner dismiss: setting cooldown on detector",
       "vellumio_app_lib::managers::session_manager"},
      {log::Level::warn, "on_dismissed called without a known last-shown app",
       "vellumio_app_lib::audio::meeting_detector"},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(rig.hides, 0);
}

TEST(MeetingDetector, AutorecordDismissPayload) {
  struct Case {
    std::string payload;
    std::string id;
  };
  // Repeated quotes at both ends are stripped, while one inside stays: `"a"b"` gives `a"b`. A
  // payload without quotes passes unchanged, and a pair of quotes alone gives an empty id, which
  // is still logged and sent.
  for (const Case& c : {Case{R"("abc")", "abc"}, Case{R"(""abc"")", "abc"}, Case{"abc", "abc"},
                        Case{R"("")", ""}, Case{R"("a"b")", R"(a"b)"}}) {
    log::CaptureSink logs;
    auto [tx, rx] = unbounded_channel<std::string>();
    on_autorecord_dismissed(c.payload, tx);
    EXPECT_TRUE(logs.contains(log::Level::info, "[autorecord] card dismissed: " + c.id))
        << c.payload;
    EXPECT_EQ(rx.try_recv(), "autorecord_dismiss:" + c.id);
  }
}

// The three "received" lines come first because the handlers log during the call; the detector's
// lines follow in `run_duties`. The card message and the unknown text add no line there, so two
// banner dismisses give two pairs.
TEST(MeetingDetector, SeveralDismissesHandledInArrivalOrder) {
  log::CaptureSink logs;
  DetectorRig rig;
  auto tx = rig.detector.banner_sender();
  on_banner_dismiss_action(tx);
  on_autorecord_dismissed(R"("card-1")", tx);
  on_banner_dismiss_action(tx);
  (void)tx.send("something else");
  rig.iterate();
  std::vector<std::string> texts;
  for (const auto& l : logs.lines()) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Received meeting-banner-dismiss-action event",
                       "[autorecord] card dismissed: card-1",
                       "Received meeting-banner-dismiss-action event",
                       "Banner dismiss: setting cooldown on detector",
                       "on_dismissed called without a known last-shown app",
                       "Banner dismiss: setting cooldown on detector",
                       "on_dismissed called without a known last-shown app",
                   }));
  // Drained: the next iteration logs nothing.
  rig.iterate();
  EXPECT_EQ(logs.lines().size(), texts.size());
}

TEST(MeetingDetector, SendAfterTheLoopEndedIsIgnored) {
  // Declared outside the block so that the sender outlives the detector and its receiving end.
  // Both handlers must then return normally although nobody can take the message.
  Sender<std::string> tx;
  {
    DetectorRig rig;
    tx = rig.detector.banner_sender();
  }
  on_banner_dismiss_action(tx);
  on_autorecord_dismissed(R"("x")", tx);
  EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace vellumio::audio
