// The card's JSON form, the pending cards and the checks before an automatic start.
#include "autorecord/card.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "autorecord/pending_cards.h"
#include "autorecord/preflight.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::autorecord {
namespace {

using nlohmann::json;

// Sets just the text fields. The mode keeps its default, which the first test sees written as
// "prompt", and the optional fields stay empty until a test fills them.
CardPayload card(std::string token) {
  CardPayload c;
  c.token = std::move(token);
  c.heading = "Record this meeting?";
  c.title = "Sync";
  c.folder = "Inbox";
  return c;
}

TEST(CardPayload, JsonFormInOrderWithNulls) {
  CardPayload bare = card("t1");
  // Comparing raw text instead of parsed JSON pins the member order and the explicit nulls: an
  // empty optional is written as null, not left out.
  EXPECT_EQ(wire::dump(bare),
            R"({"token":"t1","mode":"prompt","platform":null,"heading":"Record this meeting?",)"
            R"("title":"Sync","folder":"Inbox","event_id":null,"provider_event_id":null,)"
            R"("source":null})");
  CardPayload full = bare;
  full.mode = CardMode::kRecording;
  full.platform = MeetingPlatform::GoogleMeet;
  full.event_id = "cloud:e";
  full.provider_event_id = "g-1";
  full.source = "google";
  full.call_key = {CallKey::Kind::kWindow, "Meet", std::nullopt};
  // The call key stays in memory.
  EXPECT_EQ(wire::dump(full),
            R"({"token":"t1","mode":"recording","platform":"GoogleMeet",)"
            R"("heading":"Record this meeting?","title":"Sync","folder":"Inbox",)"
            R"("event_id":"cloud:e","provider_event_id":"g-1","source":"google"})");
}

// A window's title is the card's title as it was read; one that is not UTF-8 is written with the
// replacement character rather than stopping the card from being shown.
TEST(CardPayload, ATitleThatIsNotUtf8IsWrittenWithTheReplacementCharacter) {
  CardPayload c = card("t1");
  // The byte 0xFF cannot occur in UTF-8. nlohmann's dump throws on such input under its default
  // error handler, so this test would fail if wire::dump relied on that default.
  c.title = "Sync \xff";
  // Parsing the output first makes the check independent of whether the replacement character is
  // written raw or as an escape.
  EXPECT_EQ(json::parse(wire::dump(c))["title"], "Sync \uFFFD");
}

TEST(CardPayload, PlatformWordsRoundTrip) {
  // The platforms are listed by hand, so a new enum value is not covered until it is added here.
  for (MeetingPlatform p :
       {MeetingPlatform::GoogleMeet, MeetingPlatform::Zoom, MeetingPlatform::Teams,
        MeetingPlatform::Webex, MeetingPlatform::Whereby, MeetingPlatform::Jitsi,
        MeetingPlatform::Other})
    EXPECT_EQ(platform_from_word(to_word(p)), p) << to_word(p);
  // Words match case-sensitively, and an unknown or empty word gives no platform instead of
  // falling back to Other.
  EXPECT_EQ(platform_from_word("zoom"), std::nullopt);
  EXPECT_EQ(platform_from_word(""), std::nullopt);
}

// Cards are keyed by token. Inserting "a", "a" and "b" leaves two cards, with the second "a" in
// place of the first. current returns a card and leaves it pending, while take also removes it, so
// a second take of the same token finds nothing.
TEST(PendingCards, InsertReplacesTakeRemovesCurrentCopies) {
  PendingCards cards;
  EXPECT_FALSE(cards.last());
  CardPayload a = card("a");
  a.call_key = {CallKey::Kind::kApplication, "Zoom", 42};
  cards.insert(a);
  CardPayload a2 = card("a");
  a2.title = "Replaced";
  cards.insert(a2);
  cards.insert(card("b"));
  EXPECT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards.current("a")->title, "Replaced");
  EXPECT_EQ(cards.last()->token, "b");
  EXPECT_EQ(cards.take("a")->title, "Replaced");
  EXPECT_FALSE(cards.take("a"));
  EXPECT_FALSE(cards.current("a"));
  // The replacement card had no call key of its own, so the key compared next can only come from
  // this insert. It also shows that a token can be used again after take.
  cards.insert(a);
  EXPECT_EQ(cards.current("a")->call_key, a.call_key);  // the full card, call key included
}

// Collects what the fake services were asked to do, so a test can tell how far the preflight got
// before it stopped.
struct Recorded {
  std::vector<PreflightStart> starts;
  std::vector<json> blocked;
  int microphone_asked = 0;
};

// The returned services hold a reference to r, so r must outlive them. The canned answers are
// captured by value and need no such care.
PreflightServices services(Recorded& r, Result<std::optional<std::string>> accepted, bool denied,
                           Status start = {}) {
  PreflightServices s;
  s.notice_accepted_at = [accepted] { return accepted; };
  s.microphone_denied = [&r, denied] {
    ++r.microphone_asked;
    return denied;
  };
  s.begin_recording = [&r, start](const PreflightStart& st) {
    // The attempt is stored before the status is returned, so a start that fails still counts as
    // one start.
    r.starts.push_back(st);
    return start;
  };
  s.emit = [&r](std::string_view event, const json& payload) {
    // The name is checked on each emission, so a payload sent under another event name fails the
    // test even when its content is right.
    EXPECT_EQ(event, kBlockedEvent);
    r.blocked.push_back(payload);
  };
  return s;
}

// The preflight asks for consent first, then the microphone, then starts, and a refusal ends it
// there. The last two columns show how far a row gets: 0 and 0 without consent, 1 and 0 with the
// microphone denied, 1 and 1 once a start is tried.
TEST(Preflight, BlockedReasonsAndTheStart) {
  struct Case {
    std::string name;
    // Three states are possible: an error, a value holding no timestamp, and a timestamp. The
    // first two block with the same reason, so an unreadable state counts as consent not given.
    Result<std::optional<std::string>> accepted;
    bool denied;
    Status start;
    json blocked;  // null: not blocked
    int microphone_asked;
    size_t starts;
  };
  const std::string when = "2026-01-01T00:00:00Z";
  const std::vector<Case> cases = {
      {"never accepted",
       std::optional<std::string>(),
       false,
       {},
       json{{"reason", "consent_not_accepted"}},
       0,
       0},
      {"state unreadable",
       fail("Failed to read onboarding state: x"),
       false,
       {},
       json{{"reason", "consent_not_accepted"}},
       0,
       0},
      {"microphone denied",
       std::optional<std::string>(when),
       true,
       {},
       json{{"reason", "microphone_permission"}},
       1,
       0},
      {"started", std::optional<std::string>(when), false, {}, nullptr, 1, 1},
      {"start failed", std::optional<std::string>(when), false, fail("No model"),
       json{{"reason", "start_failed"}, {"detail", "No model"}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink for each row, created before the call, keeps the expected count of one log line
    // from including lines of earlier rows.
    log::CaptureSink logs;
    Recorded r;
    autorecord_preflight_start(services(r, c.accepted, c.denied, c.start), card("t"));
    EXPECT_EQ(r.microphone_asked, c.microphone_asked);
    EXPECT_EQ(r.starts.size(), c.starts);
    if (c.blocked.is_null()) {
      EXPECT_TRUE(r.blocked.empty());
    } else {
      // This has to be an ASSERT because the next line indexes the first payload.
      ASSERT_EQ(r.blocked.size(), 1u);
      EXPECT_EQ(r.blocked[0], c.blocked);
      // A failed start is logged with its error text, the other refusals with their reason word.
      if (c.blocked["reason"] == "start_failed") {
        EXPECT_EQ(logs.count("[autorecord] start failed: No model"), 1u);
      } else {
        EXPECT_EQ(logs.count("[autorecord] blocked: " + c.blocked["reason"].get<std::string>()),
                  1u);
      }
    }
  }
}

// Folder and title pass over from the card unchanged. The calendar event is filled only when
// source and provider_event_id are both present, so the test walks through neither, source alone,
// id alone and both.
TEST(Preflight, TheStartOfACard) {
  CardPayload c = card("t");
  c.title = "Board review";
  c.folder = "Work";
  EXPECT_EQ(preflight_start_of(c), (PreflightStart{"Work", "Board review", std::nullopt}));
  c.source = "google";  // a source alone names no event
  EXPECT_EQ(preflight_start_of(c).calendar_event, std::nullopt);
  c.source.reset();
  c.provider_event_id = "g-1";
  EXPECT_EQ(preflight_start_of(c).calendar_event, std::nullopt);
  c.source = "google";
  EXPECT_EQ(preflight_start_of(c).calendar_event, (PreflightStart::EventRef{"google", "g-1"}));
}

}  // namespace
}  // namespace vellumio::autorecord
