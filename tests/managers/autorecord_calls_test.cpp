// The session manager's decision on a detected call: the card it builds, or none.
#include "managers/meeting_session/autorecord_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/app_settings.h"

namespace vellumio::managers {
namespace {

using autorecord::CardMode;
using autorecord::MeetingPlatform;

calendar::CalendarEvent event(std::string id) {
  calendar::CalendarEvent e;
  e.id = "cloud:" + id;
  e.provider_event_id = "g-" + id;
  e.source = calendar::CalendarSource::kGoogle;
  e.title = "Budget review";
  e.integration_email = "me@acme.io";
  e.starts_at_ms = 0;
  e.ends_at_ms = 3'600'000;
  e.attendees = {{.email = "me@acme.io", .name = "Me"}, {.email = "guest@other.org"}};
  return e;
}

std::tm two_pm() {
  std::tm at{};
  at.tm_hour = 14;
  at.tm_min = 7;
  return at;
}

TEST(DecideCall, CardsForEachModeAndEvent) {
  settings::AppSettings prompt;
  prompt.autorecord_mode = settings::AutoRecordMode::kPrompt;
  prompt.autorecord_account_folders = {{"ME@acme.io", "Clients"}};
  settings::AppSettings automatic = prompt;
  automatic.autorecord_mode = settings::AutoRecordMode::kAuto;
  settings::AppSettings off = prompt;
  off.autorecord_mode = settings::AutoRecordMode::kOff;
  const std::vector<calendar::CalendarEvent> cached = {event("a")};

  EXPECT_FALSE(decide_call({MeetingPlatform::Zoom, "x", std::nullopt}, off, cached, two_pm(), "t"));

  // A call without event: the window's title, the default folder, no event fields.
  auto bare = decide_call({std::nullopt, "Weekly sync - Zoom", std::nullopt}, prompt, cached,
                          two_pm(), "t1");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->automatic);
  EXPECT_EQ(bare->card.token, "t1");
  EXPECT_EQ(bare->card.mode, CardMode::kPrompt);
  EXPECT_EQ(bare->card.platform, std::nullopt);
  EXPECT_EQ(bare->card.title, "Weekly sync");
  // No platform: no heading, so the banner shows its own line rather than "… meeting detected".
  EXPECT_EQ(bare->card.heading, "");
  EXPECT_EQ(bare->card.folder, "Inbox");
  EXPECT_EQ(bare->card.event_id, std::nullopt);
  EXPECT_EQ(bare->card.call_key.kind, autorecord::CallKey::Kind::kWindow);

  // A platform alone: the platform's meeting at the time.
  auto zoom = decide_call({MeetingPlatform::Zoom, std::nullopt, "cloud:unknown"}, prompt, cached,
                          two_pm(), "t2");
  ASSERT_TRUE(zoom);
  EXPECT_EQ(zoom->card.title, "Zoom meeting \u00b7 2:07 PM");
  // The heading names the platform; the banner writes "Zoom meeting detected".
  EXPECT_EQ(zoom->card.heading, "Zoom");
  EXPECT_EQ(zoom->card.event_id, std::nullopt);

  // A cached event (by id or provider id): its title, its account's folder, its fields.
  for (const std::string id : {"cloud:a", "g-a"}) {
    SCOPED_TRACE(id);
    auto linked = decide_call({MeetingPlatform::GoogleMeet, "Meet - abc-defg-hij", id}, automatic,
                              cached, two_pm(), "t3");
    ASSERT_TRUE(linked);
    EXPECT_TRUE(linked->automatic);
    EXPECT_EQ(linked->card.mode, CardMode::kRecording);
    EXPECT_EQ(linked->card.title, "Budget review");
    EXPECT_EQ(linked->card.folder, "Clients");
    EXPECT_EQ(linked->card.event_id, "cloud:a");
    EXPECT_EQ(linked->card.provider_event_id, "g-a");
    EXPECT_EQ(linked->card.source, "google");
    EXPECT_EQ(linked->card.call_key.kind, autorecord::CallKey::Kind::kCalendarEvent);
  }

  // The auto-record filters turn a cached event's call away.
  settings::AppSettings filtered = prompt;
  filtered.calendar_auto_record_filters.title_matches = "standup";
  EXPECT_FALSE(
      decide_call({std::nullopt, std::nullopt, "cloud:a"}, filtered, cached, two_pm(), "t"));
  EXPECT_TRUE(decide_call({std::nullopt, "Other", std::nullopt}, filtered, cached, two_pm(), "t"));
}

TEST(QueuedCallDetector, EachCallOnceInOrder) {
  QueuedCallDetector detector;
  EXPECT_FALSE(detector.poll());
  detector.push({MeetingPlatform::Zoom, std::nullopt, std::nullopt});
  detector.push({MeetingPlatform::Teams, std::nullopt, std::nullopt});
  EXPECT_EQ(detector.poll()->platform, MeetingPlatform::Zoom);
  EXPECT_EQ(detector.poll()->platform, MeetingPlatform::Teams);
  EXPECT_FALSE(detector.poll());
}

}  // namespace
}  // namespace vellumio::managers
