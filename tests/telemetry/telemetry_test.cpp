// Redaction, the analytics switch and the production sink, and the device context's rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "auth/account.h"
#include "telemetry/analytics.h"
#include "telemetry/device_context.h"
#include "telemetry/redact.h"
#include "telemetry/shipper.h"
#include "util/crypto.h"

namespace vellumio::telemetry {
namespace {

using nlohmann::json;

// ---- redact_str -------------------------------------------------------------------------------

std::string email_placeholder(std::string_view address) {
  // The hash is taken over the address as written, without lowering its case. Eight hex digits of
  // it tell addresses apart in the output without showing them.
  return "<email:" + crypto::sha256_hex(address).substr(0, 8) + ">";
}

TEST(RedactStrTest, Table) {
  struct Case {
    std::string in, out;
  };
  // Whole texts are compared, so a row also fixes what stays around a match: the port in
  // "<ip>:443" remains, and a home path is swallowed up to the next blank or the end.
  const std::vector<Case> cases = {
      // A path below /Users/ is replaced up to its first blank only.
      {"/Users/ann/My Docs/x", "<home> Docs/x"},
      {"/home/ann/notes.md", "<home>"},
      {"open /home/ann failed", "open <home> failed"},
      // Paths written with backslashes are left alone.
      {R"(C:\Users\ann\x)", R"(C:\Users\ann\x)"},
      {"/private/var/folders/ab/cd", "<tmp>"},
      {"mail Ann@Example.com now", "mail " + email_placeholder("Ann@Example.com") + " now"},
      {"1.2.3.4", "<ip>"},
      {"from 10.0.0.17:443", "from <ip>:443"},
      // A clock time looks like a short IPv6 address.
      {"10:15:30", "<ip6>"},
      {"fe80:0:0:0:200:f8ff:fe21:67cf", "<ip6>"},
      // Digits are Unicode digits: Arabic-Indic ones form an address too.
      {"\u0661\u0662\u0663.\u0661.\u0661.\u0661", "<ip>"},
      // A home path that holds an address is one home path.
      {"/home/ann@example.com/x", "<home>"},
      {"nothing to hide", "nothing to hide"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_str(c.in), c.out) << c.in;
    // A character beyond ASCII elsewhere in the text changes nothing in how the rest matches.
    EXPECT_EQ(redact_str(c.in + " Zo\u00eb"), c.out + " Zo\u00eb") << c.in;
    // The added letter takes two bytes in UTF-8, so byte and character positions differ for
    // everything after it. Mixing up the two would cut the replacement in the wrong place.
    EXPECT_EQ(redact_str("\u00e9 " + c.in), "\u00e9 " + c.out) << c.in;
  }
}

TEST(RedactStrTest, EmailPlaceholdersAreSixteenCharactersStableAndCaseSensitive) {
  std::string upper = redact_str("Ann@Example.com");
  std::string lower = redact_str("ann@example.com");
  // Seven characters of "<email:", eight hex digits and the closing ">" make 16.
  EXPECT_EQ(upper.size(), 16u);
  EXPECT_EQ(lower.size(), 16u);
  EXPECT_NE(upper, lower);
  EXPECT_EQ(redact_str("Ann@Example.com"), upper);
  EXPECT_EQ(redact_str("ann@example.com"), lower);
  EXPECT_TRUE(std::regex_match(upper, std::regex("<email:[0-9a-f]{8}>"))) << upper;
}

TEST(RedactStrTest, IllFormedUtf8IsMatchedAroundAndKept) {
  // The byte ff can't occur in UTF-8, and c3 needs a second byte that the blank after it is not.
  // Neither may stop the search nor be replaced.
  std::string in = "\xff /home/ann/x \xc3 1.2.3.4";
  EXPECT_EQ(redact_str(in), "\xff <home> \xc3 <ip>");
}

// ---- redact_json ------------------------------------------------------------------------------

TEST(RedactJsonTest, SensitiveKeysAndNestedTexts) {
  // The values cover each kind that can stand under a sensitive key: text, number, array, object
  // and null.
  json v = json::parse(R"({"meeting_title":"x","context":"y","duration_ms":5,"input_tokens":3,)"
                       R"("n":{"api_key":[1],"s":"a@b.io"},"list":["/home/ann/f",2,null,true],)"
                       R"("User_Name":{"deep":"a@b.io"},"PassWord":null})");
  // The value is changed in place, so v is both input and result.
  redact_json(v);
  // A sensitive key loses its value whatever the type, so the array under "api_key" and the null
  // under "PassWord" both become the same text. Under other keys the search goes down into objects
  // and arrays, and texts found there go through the same replacement as redact_str. Numbers,
  // booleans and nulls stay.
  json want = {{"meeting_title", "<redacted>"},
               {"context", "<redacted>"},  // "context" holds "text"
               {"duration_ms", 5},
               {"input_tokens", "<redacted>"},  // "token"
               {"n", {{"api_key", "<redacted>"}, {"s", email_placeholder("a@b.io")}}},
               {"list", {"<home>", 2, nullptr, true}},
               {"User_Name", "<redacted>"},  // the old value is dropped whole
               {"PassWord", "<redacted>"}};
  EXPECT_EQ(v, want);
  // A bare text at the top has no key to judge and is still searched.
  json text = "mail a@b.io";
  redact_json(text);
  EXPECT_EQ(text, "mail " + email_placeholder("a@b.io"));
}

TEST(RedactJsonTest, SensitiveWords) {
  // Letter case doesn't matter, and the word may be a part of the key, as "token" in
  // "refresh_token".
  for (const char* key :
       {"transcript", "raw_text", "AUDIO_PATH", "system_prompt", "meeting_title", "note_body",
        "chat_message", "user_name", "api_key", "refresh_token", "password"})
    EXPECT_TRUE(is_sensitive_key(key)) << key;
  // Some words count only in combination: "meeting_title" is sensitive but "title" alone is not,
  // and "AUDIO_PATH" is while "audio" is not.
  for (const char* key : {"duration_ms", "kind", "has_expiry", "count", "audio", "title"})
    EXPECT_FALSE(is_sensitive_key(key)) << key;
}

// ---- the production sink ----------------------------------------------------------------------

class SignedInAccount final : public auth::Account {
 public:
  Result<std::string> access_token() override { return std::string("t"); }
  Result<std::string> get_valid_access_token() override { return std::string("t"); }
  // Supplies both an id and an email, so that a test can show which of them reaches an event.
  std::optional<auth::UserInfo> current_user() override {
    auth::UserInfo u;
    u.id = "user-1";
    u.email = "ann@example.com";
    return u;
  }
  std::string get_or_create_device_id() override { return "device"; }
};

struct AppOverNullShell {
  // Must stand before app: members are initialised in the order of declaration, and the shell
  // takes this descriptor for both of its ends.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  app::App app{std::make_shared<app::HeadlessShell>(null_fd, null_fd), 1};
  ~AppOverNullShell() { ::close(null_fd); }
};

TEST(AnalyticsSwitchTest, OnlyTheFullModeQueues) {
  struct Case {
    uint8_t mode;
    size_t queued;
  };
  for (auto c : {Case{kTelemetryFull, 1}, Case{kTelemetryErrorsOnly, 0}, Case{kTelemetryOff, 0}}) {
    SCOPED_TRACE(int(c.mode));
    // A fresh channel for each mode keeps the counts apart.
    auto [tx, rx] = make_analytics_channel();
    auto sw = make_analytics_switch(c.mode);
    // The sink and the state hold the same switch. No app is given, as this test needs no user.
    TelemetryState state(nullptr, "id", c.mode,
                         std::make_shared<ChannelAnalyticsSink>(std::move(tx), sw), sw);
    track_event(state, "opened", json::object());
    // With no shipper running, an accepted event is still waiting in the channel. Emptying it
    // without blocking gives the count.
    size_t n = 0;
    while (rx.try_recv()) ++n;
    EXPECT_EQ(n, c.queued);
  }
}

TEST(AnalyticsSwitchTest, ModeChangesMoveTheSwitchAndNoSwitchMeansOff) {
  auto [tx, rx] = make_analytics_channel();
  auto sw = make_analytics_switch(kTelemetryErrorsOnly);
  // The sender is passed without a move because a second sink below uses the same channel.
  TelemetryState state(nullptr, "id", kTelemetryErrorsOnly,
                       std::make_shared<ChannelAnalyticsSink>(tx, sw), sw);
  track_event(state, "a", json::object());
  // Reaches the sink through the shared switch alone; neither the sink nor the channel is rebuilt.
  state.set_mode(kTelemetryFull);
  EXPECT_TRUE(sw->load());
  track_event(state, "b", json::object());
  state.set_mode(kTelemetryOff);
  EXPECT_FALSE(sw->load());
  // The mode itself is stored beside the switch, since a switch that is off can't tell errors-only
  // from off.
  EXPECT_EQ(state.mode()->load(), kTelemetryOff);
  track_event(state, "c", json::object());
  // A sink built without a switch never queues.
  TelemetryState bare(nullptr, "id", kTelemetryFull,
                      std::make_shared<ChannelAnalyticsSink>(tx, nullptr));
  track_event(bare, "d", json::object());
  std::vector<std::string> names;
  while (auto e = rx.try_recv()) names.push_back(e->name);
  // Four events were offered to one channel. "a" and "c" met a switch that was off and "d" a sink
  // without one, which leaves "b".
  EXPECT_EQ(names, std::vector<std::string>{"b"});
}

TEST(AnalyticsSwitchTest, RecordingSinkSeesEveryEventWhateverTheMode) {
  auto sink = std::make_shared<RecordingAnalyticsSink>();
  // Both mode and switch are off, yet the event arrives. So track_event does not filter, and it is
  // left to the channel sink to look at the switch.
  TelemetryState state(nullptr, "id", kTelemetryOff, sink, make_analytics_switch(kTelemetryOff));
  track_event(state, "opened", json{{"k", 1}});
  EXPECT_EQ(sink->events(), (std::vector<RecordedAnalyticsEvent>{{"opened", R"({"k":1})"}}));
}

TEST(ChannelSinkTest, EventCarriesTheUserIdRedactedAttributesAndNeverTheEmail) {
  AppOverNullShell fx;
  // Registered under the interface type, which is how the sink finds the account through the app.
  fx.app.manage<auth::Account>(std::make_shared<SignedInAccount>());
  auto [tx, rx] = make_analytics_channel();
  auto sw = make_analytics_switch(kTelemetryFull);
  TelemetryState state(&fx.app, "id", kTelemetryFull,
                       std::make_shared<ChannelAnalyticsSink>(std::move(tx), sw, &fx.app), sw);
  // "from" is no sensitive key, so its text is searched and only the address replaced; "prompt" is
  // one, and its value is dropped.
  track_event(state, "note_created", json{{"from", "ann@example.com"}, {"prompt", "secret"}});
  auto e = rx.try_recv();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->name, "note_created");
  EXPECT_EQ(e->user_id, std::optional<std::string>("user-1"));
  EXPECT_EQ(e->attributes,
            (json{{"from", email_placeholder("ann@example.com")}, {"prompt", "<redacted>"}}));
  // Searching the dumped text covers names and nested values too, not just the two members
  // compared above.
  EXPECT_EQ(e->attributes.dump().find("example.com"), std::string::npos);

  // Signed out (no account service): no user id.
  AppOverNullShell signed_out;
  auto [tx2, rx2] = make_analytics_channel();
  ChannelAnalyticsSink sink(std::move(tx2), sw, &signed_out.app);
  // Offered straight to the sink, without a TelemetryState; the switch from above is still on.
  sink.offer("opened", json::object());
  auto e2 = rx2.try_recv();
  ASSERT_TRUE(e2.has_value());
  EXPECT_FALSE(e2->user_id.has_value());
}

// ---- device context ---------------------------------------------------------------------------

TEST(DeviceContextTest, OsRelease) {
  struct Case {
    std::string text, name, version;
    std::optional<std::string> edition;
  };
  // The name comes from NAME, not PRETTY_NAME. Quotes of either kind are removed, escaped quotes
  // are restored, and a carriage return at the line's end is dropped. A commented VERSION_ID does
  // not count, an empty VARIANT means no edition, and absent values fall back to "Linux" and
  // "unknown".
  const std::vector<Case> cases = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
       "VERSION_ID=\"12\"\nID=debian\n",
       "Debian GNU/Linux", "12", std::nullopt},
      {"NAME=Fedora Linux\nVERSION_ID=40\nVARIANT=\"Workstation Edition\"\n", "Fedora Linux", "40",
       "Workstation Edition"},
      {"NAME='Single \"quoted\"'\n# VERSION_ID=9\nVARIANT=\n", "Single \"quoted\"", "unknown",
       std::nullopt},
      {"NAME=\"Esc \\\"aped\\\"\"\r\nVERSION_ID=3.19.1\r\n", "Esc \"aped\"", "3.19.1",
       std::nullopt},
      {"", "Linux", "unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    OsRelease r = parse_os_release(c.text);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.edition, c.edition);
  }
}

TEST(DeviceContextTest, CpuBrandAndLocale) {
  // The text repeats its block for each processor, and the first model name wins.
  EXPECT_EQ(cpu_brand_from_cpuinfo("processor\t: 0\nmodel name\t: AMD EPYC 7B13\n"
                                   "processor\t: 1\nmodel name\t: Other\n"),
            "AMD EPYC 7B13");
  // Other members such as Hardware do not stand in for a missing model name.
  EXPECT_EQ(cpu_brand_from_cpuinfo("processor\t: 0\nHardware\t: BCM2835\n"), "unknown");
  struct Case {
    const char* lang;
    std::optional<std::string> locale;
  };
  // The locale is what stands before the dot: "de_AT.UTF-8" gives "de_AT". If nothing is left, the
  // bytes are not UTF-8 or the pointer is null, as for an unset variable, there is no locale.
  for (auto c : std::vector<Case>{{"de_AT.UTF-8", "de_AT"},
                                  {"C", "C"},
                                  {"en_US", "en_US"},
                                  {".UTF-8", std::nullopt},
                                  {"", std::nullopt},
                                  {"\xff\xfe", std::nullopt},
                                  {nullptr, std::nullopt}})
    EXPECT_EQ(locale_from_lang(c.lang), c.locale) << (c.lang ? c.lang : "(unset)");
}

TEST(DeviceContextTest, BuiltOnceWithTheMembersSupportSerialises) {
  const DeviceContext& c = device_context();
  // The same address twice: the context is built once and then handed out by reference.
  EXPECT_EQ(&c, &device_context());
  // Ties the test to x86_64; elsewhere this expectation has to change.
  EXPECT_EQ(c.arch, "x86_64");
  EXPECT_FALSE(c.os_name.empty());
  EXPECT_FALSE(c.cpu_brand.empty());
  EXPECT_GT(c.total_memory_mb, 0u);
  json j = c.to_json();
  for (const char* key : {"os_name", "os_version", "os_edition", "arch", "cpu_brand",
                          "total_memory_mb", "locale", "app_version"})
    EXPECT_TRUE(j.contains(key)) << key;
  // Together with the eight names checked above, the size rules out any further member.
  EXPECT_EQ(j.size(), 8u);
}

}  // namespace
}  // namespace vellumio::telemetry
