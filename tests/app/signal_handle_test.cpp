// Second launches, deep links and the mini bar's dictation button in the running instance.
#include "startup/signal_handle/signal_handle.h"

#include <gtest/gtest.h>

#include "app/command_registry.h"
#include "app/dispatcher.h"
#include "auth/service.h"
#include "piped_app_fixture.h"
#include "platform/deep_link.h"
#include "startup/services.h"
#include "support/eventually.h"
#include "transcription_coordinator/coordinator.h"
#include "util/clock.h"
#include "util/log.h"

namespace vellumio::startup::signal_handle {
namespace {

using nlohmann::json;
using startup::testing::PipedAppFixture;
using transcription_coordinator::CoordinatorEvent;
using transcription_coordinator::CoordinatorFlags;
using transcription_coordinator::Input;
using transcription_coordinator::TranscriptionCoordinator;
using vellumio::testing::eventually;

// The cancelled column in the table below is judged by this log text alone. If the message is
// reworded, the row expecting a cancellation fails, while the rows expecting none would pass
// without proving anything.
constexpr std::string_view kCancelStarted = "Initiating operation cancellation...";

// A coordinator whose inputs the test reads itself.
struct ObservedCoordinator {
  // Unconnected until install() moves the channel's receiving end in, so install() has to run
  // before inputs() is of use.
  Receiver<CoordinatorEvent> rx;
  void install(app::App& app) {
    auto [tx, r] = unbounded_channel<CoordinatorEvent>();
    rx = std::move(r);
    // The managed coordinator gets only the sending end. No loop consumes the events here, so they
    // stay queued until inputs() reads them.
    app.manage(TranscriptionCoordinator::over(std::move(tx), std::make_shared<CoordinatorFlags>()));
  }
  // Drains what is queued at this moment and does not wait, so it sees only what was sent before
  // the call. A second call returns only newer inputs, and events of other kinds are taken off the
  // queue and discarded.
  std::vector<Input> inputs() {
    std::vector<Input> out;
    while (auto e = rx.try_recv())
      if (auto* in = std::get_if<Input>(&*e)) out.push_back(*in);
    return out;
  }
};

// A link outranks every flag, --toggle-transcription outranks --toggle-post-process, and that
// outranks --cancel. Rank decides, not position: with --toggle-post-process given first and
// --toggle-transcription second, the expected input is still the plain toggle. When no rule fits,
// the main window is shown.
TEST(SecondInstanceTest, FirstFittingRuleWins) {
  struct Case {
    // The full argument list, with the program name in front.
    std::vector<std::string> args;
    bool shown;
    std::vector<std::string> deep_links;
    std::vector<Input> inputs;
    bool cancelled;
  };
  // The values are binding, source, pressed and push_to_talk, in the order the coordinator's debug
  // line in the last test prints them.
  const Input toggle{"transcribe", "CLI", true, false};
  const Input post{"transcribe_with_post_process", "CLI", true, false};
  const std::vector<Case> cases = {
      {{"vellumio"}, true, {}, {}, false},
      {{"vellumio", "vellumio://open?x=1", "--cancel"}, true, {"vellumio://open?x=1"}, {}, false},
      {{"vellumio", "--cancel", "vellumio://a", "vellumio://b"}, true, {"vellumio://a"}, {}, false},
      {{"vellumio", "--cancel", "--toggle-transcription"}, false, {}, {toggle}, false},
      {{"vellumio", "--toggle-post-process", "--toggle-transcription"}, false, {}, {toggle}, false},
      {{"vellumio", "--toggle-post-process", "--cancel"}, false, {}, {post}, false},
      {{"vellumio", "vellumio://"}, true, {"vellumio://"}, {}, false},
      {{"vellumio", "vellumio:/"}, true, {}, {}, false},
      {{"vellumio", "VELLUMIO://x"}, true, {}, {}, false},
      {{"vellumio", "--Cancel"}, true, {}, {}, false},
      {{"vellumio", "--cancel=x"}, true, {}, {}, false},
      {{"vellumio", "--cancel"}, false, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.args).dump());
    // A new app for each row, so that a shown window or a recorded event cannot leak into the next
    // one.
    PipedAppFixture fx;
    ObservedCoordinator coordinator;
    coordinator.install(fx.app());
    log::CaptureSink logs;
    on_second_instance(fx.app(), c.args, "/somewhere");
    EXPECT_EQ(fx.main_window_shown(), c.shown);
    std::vector<std::string> links;
    for (const auto& p : fx.events(kDeepLinkEvent)) links.push_back(p.get<std::string>());
    EXPECT_EQ(links, c.deep_links);
    EXPECT_EQ(coordinator.inputs(), c.inputs);
    EXPECT_EQ(logs.contains(kCancelStarted), c.cancelled);
  }
}

// A toggle flag counts as handled even when no coordinator is managed: the window stays hidden and
// the only trace is a warning.
TEST(SecondInstanceTest, TogglesWithoutCoordinatorWarn) {
  for (std::string flag : {"--toggle-transcription", "--toggle-post-process"}) {
    PipedAppFixture fx;
    log::CaptureSink logs;
    on_second_instance(fx.app(), {"vellumio", flag}, "/");
    EXPECT_FALSE(fx.main_window_shown());
    bool warned = false;
    // Level, text and target must all match on the same line, so the lines are walked by hand
    // instead of asking contains().
    for (const auto& l : logs.lines())
      warned |= l.level == log::Level::warn &&
                l.text == "TranscriptionCoordinator not initialized" &&
                l.target == "vellumio_app_lib::signal_handle";
    EXPECT_TRUE(warned) << flag;
  }
}

// The logged URL ends at whichever of '?' and '#' comes first. The second row has '#' before '?';
// cutting at '?' alone would leave "#access_token=y" in the log.
TEST(DeepLinkTest, LogLineKeepsQueryAndFragmentOut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vellumio://open/callback?code=x#access_token=y", "vellumio://open/callback"},
      {"vellumio://open/callback#access_token=y?code=x", "vellumio://open/callback"},
      {"vellumio://open/meeting/42", "vellumio://open/meeting/42"},
  };
  for (const auto& [url, shown] : cases) {
    PipedAppFixture fx;
    log::CaptureSink logs;
    forward_deep_link(fx.app(), url);
    auto lines = logs.lines();
    // Exactly one line is allowed, so the checks on lines[0] cover everything that was logged.
    ASSERT_EQ(lines.size(), 1u) << url;
    EXPECT_EQ(lines[0].level, log::Level::info);
    EXPECT_EQ(lines[0].target, "vellumio_app_lib");
    EXPECT_NE(lines[0].text.find(shown), std::string::npos) << lines[0].text;
    EXPECT_TRUE(lines[0].text.ends_with(shown)) << lines[0].text;
    EXPECT_EQ(lines[0].text.find("code=x"), std::string::npos);
    EXPECT_EQ(lines[0].text.find("access_token"), std::string::npos);
    // Only the log line is shortened; the event still carries the complete URL.
    EXPECT_EQ(fx.events(kDeepLinkEvent), std::vector<json>{url});
  }
}

// The app and the service are shared by all rows, so row order matters: the first link with
// state=s1 uses the pending entry up, and the identical link after it is dropped.
TEST(DeepLinkTest, SignInLinkPassesOnlyWithAPendingStateAndOnlyOnce) {
  PipedAppFixture fx;
  auto service = std::make_shared<auth::AuthService>([](std::string_view, std::string_view) {},
                                                     nullptr, std::nullopt, nullptr);
  fx.app().manage(service);
  service->add_pending_sign_in("s1", std::chrono::seconds(300));
  constexpr std::string_view kDropped = "[auth] dropped sign-in link without a pending sign-in";
  // "state=s" is a prefix of the pending "s1" and must not match it. The mixed-case row with a
  // trailing slash must still be recognised as a sign-in link, or it would pass as an ordinary
  // path.
  const std::pair<std::string, bool> cases[] = {
      {"vellumio://auth/callback?access_token=x&refresh_token=y", false},
      {"vellumio://auth/callback?access_token=x&state=s2", false},
      {"vellumio://auth/callback?access_token=x&state=s", false},
      {"VELLUMIO://Auth/Callback/?state=zz#x", false},
      {"vellumio://auth/callback?access_token=x&refresh_token=y&state=s1", true},
      {"vellumio://auth/callback?access_token=x&refresh_token=y&state=s1", false},  // used up
      {"vellumio://open/note?state=nothing", true},  // other paths are not touched
  };
  // Grows with the rows, because the fixture keeps earlier events: one entry after the first s1
  // link, still one after its repeat, two after the note link.
  std::vector<json> expected;
  for (const auto& [url, passes] : cases) {
    SCOPED_TRACE(url);
    // Created anew for each row, so a warning from an earlier dropped link cannot satisfy this
    // one.
    log::CaptureSink logs;
    forward_deep_link(fx.app(), url);
    if (passes) expected.push_back(url);
    EXPECT_EQ(fx.events(kDeepLinkEvent), expected);
    EXPECT_EQ(logs.contains(log::Level::warn, kDropped), !passes);
    for (const auto& l : logs.lines()) EXPECT_EQ(l.text.find("access_token"), std::string::npos);
  }
}

// With no service managed there is nothing to check the state against, and the link is dropped
// rather than let through. Entering by on_second_instance shows that the second-launch route
// applies the same check.
TEST(DeepLinkTest, SignInLinkWithoutAnAccountServiceIsDropped) {
  PipedAppFixture fx;
  log::CaptureSink logs;
  on_second_instance(fx.app(), {"vellumio", "vellumio://auth/callback?state=s1"}, "/");
  EXPECT_TRUE(fx.events(kDeepLinkEvent).empty());
  EXPECT_TRUE(logs.contains(log::Level::warn, "[auth] dropped sign-in link"));
}

// The sleep is passed in as a callback that advances the fake clock, so no real time passes. The
// forward has happened by the time the call returns, which is why the result is read without
// waiting.
TEST(DeepLinkTest, DelayedForwardFiresAfterOneAndAHalfSecondsOfVirtualTime) {
  PipedAppFixture fx;
  FakeClock clock;
  const auto start = clock.monotonic_now();
  std::optional<std::chrono::milliseconds> fired_at;
  fx.app().listen(std::string(kDeepLinkEvent), [&](std::string_view) {
    fired_at = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic_now() - start);
  });
  delayed_deep_link_forward(fx.app(), "vellumio://x", [&](std::chrono::milliseconds d) {
    // Guards the order: the event must not have been sent before the sleep.
    EXPECT_FALSE(fired_at.has_value());
    clock.advance(d);
  });
  ASSERT_TRUE(fired_at.has_value());
  EXPECT_EQ(*fired_at, std::chrono::milliseconds(1500));
}

TEST(DeepLinkTest, OpenedPayloads) {
  // In the normalised row "/a/../b c" loses "a" to the ".." and becomes "/b%20c", while "Host"
  // keeps its capital.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"(["vellumio://a/b?x=1","vellumio://c#f"])", {"vellumio://a/b?x=1", "vellumio://c#f"}},
      // Normalised: scheme lower case, dot segments resolved, spaces percent-encoded.
      {R"(["VELLUMIO://Host/a/../b c"])", {"vellumio://Host/b%20c"}},
      {R"(["vellumio://u:p@h:8/p"])", {"vellumio://u:p@h:8/p"}},
      {R"([])", {}},
      {R"("vellumio://a")", {}},
      {R"(["vellumio://a", 3])", {}},
      {R"(["vellumio://a", "no scheme"])", {}},
      {R"(["vellumio://a"] x)", {}},
      {R"(["vellumio://a")", {}},
  };
  for (const auto& [payload, expected] : cases) {
    PipedAppFixture fx;
    log::CaptureSink logs;
    on_deep_link_opened(fx.app(), payload);
    std::vector<std::string> got;
    for (const auto& p : fx.events(kDeepLinkEvent)) got.push_back(p.get<std::string>());
    EXPECT_EQ(got, expected) << payload;
    // Rejected payloads, like the empty array, leave no log line at all.
    if (expected.empty()) {
      EXPECT_TRUE(logs.lines().empty()) << payload;
    }
  }
}

TEST(DeepLinkTest, FirstSchemeArgument) {
  EXPECT_EQ(
      first_deep_link_arg({"/usr/bin/vellumio", "VELLUMIO://x", "vellumio://a", "vellumio://b"}),
      "vellumio://a");
  EXPECT_EQ(first_deep_link_arg({"/usr/bin/vellumio", "vellumio:/", "--cancel"}), std::nullopt);
  EXPECT_EQ(first_deep_link_arg({"vellumio://"}), "vellumio://");
}

TEST(DeepLinkTest, RegistrationListensRegistersAndForwardsTheFirstLaunchLink) {
  PipedAppFixture fx;
  auto registrar = std::make_shared<platform::FakeSchemeRegistrar>();
  fx.app().manage<platform::SchemeRegistrar>(registrar);
  std::vector<std::chrono::milliseconds> slept;
  // Guards slept, since the sleep callback may run on a different thread from the checks below.
  std::mutex m;
  startup::register_deep_links(
      fx.app(), {"/bin/vellumio", "VELLUMIO://no", "vellumio://first", "vellumio://second"},
      [&](std::chrono::milliseconds d) {
        std::lock_guard l(m);
        slept.push_back(d);
      });
  EXPECT_EQ(registrar->registered, std::vector<std::string>{"vellumio"});
  // The launch link may be forwarded after register_deep_links has returned, so the test polls for
  // it.
  ASSERT_TRUE(eventually([&] { return !fx.events(kDeepLinkEvent).empty(); }));
  EXPECT_EQ(fx.events(kDeepLinkEvent), std::vector<json>{"vellumio://first"});
  {
    std::lock_guard l(m);
    // One sleep of exactly the forwarding delay: the second link on the command line does not
    // cause another.
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{kDelayedForward});
  }
  // The listener is installed: an opened-link event from the plugin reaches the front-end.
  fx.app().deliver_frontend_event(kDeepLinkOpenedEvent, R"(["vellumio://opened"])");
  EXPECT_EQ(fx.events(kDeepLinkEvent),
            (std::vector<json>{"vellumio://first", "vellumio://opened"}));
}

// The launch arguments hold no link, so the single event expected at the end can only come from
// the listener, which must be installed despite the failed registration.
TEST(DeepLinkTest, SchemeRegistrationFailureWarnsAndTheRestStillHappens) {
  PipedAppFixture fx;
  auto registrar = std::make_shared<platform::FakeSchemeRegistrar>();
  registrar->failure = "no desktop database";
  fx.app().manage<platform::SchemeRegistrar>(registrar);
  log::CaptureSink logs;
  startup::register_deep_links(fx.app(), {"/bin/vellumio"}, [](auto) {});
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "Failed to register deep-link schemes: no desktop database"));
  fx.app().deliver_frontend_event(kDeepLinkOpenedEvent, R"(["vellumio://opened"])");
  EXPECT_EQ(fx.events(kDeepLinkEvent), std::vector<json>{"vellumio://opened"});
}

// A missing coordinator is not a command failure: the caller gets a success answer with "null",
// and the problem appears only in the log.
TEST(MinibarToggleTest, BeforeTheCoordinatorExistsAnswersNullAndWarns) {
  PipedAppFixture fx;
  app::CommandRegistry registry;
  register_signal_handle_commands(registry);
  log::CaptureSink logs;
  std::optional<std::pair<bool, std::string>> answer;
  app::Request req;
  req.name = "toggle_dictation_from_minibar";
  req.payload = json::object();
  req.responder = app::Responder([&](bool ok, std::string text) { answer.emplace(ok, text); });
  app::invoke_handler(registry, fx.app(), std::move(req));
  // Read straight after the call, so the answer has to arrive before invoke_handler returns.
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->first);
  EXPECT_EQ(answer->second, "null");
  EXPECT_TRUE(logs.contains(log::Level::warn, "TranscriptionCoordinator not initialized"));
}

// Checked twice: first through the running loop, by its log line, then at the channel, where the
// Input can be compared as a value.
TEST(MinibarToggleTest, AfterItTheInputReachesTheLoop) {
  PipedAppFixture fx;
  log::CaptureSink logs;
  startup::start_transcription_coordinator(fx.app());
  ASSERT_NE(fx.app().try_get<TranscriptionCoordinator>(), nullptr);
  toggle_dictation_from_minibar(fx.app());
  // The loop handles the input on its own schedule, so its debug line is polled for.
  EXPECT_TRUE(eventually([&] {
    return logs.contains(log::Level::debug,
                         "Coordinator input: binding=transcribe source=minibar pressed=true "
                         "push_to_talk=false");
  }));
  EXPECT_FALSE(logs.contains(log::Level::warn, "not initialized"));

  ObservedCoordinator observed;  // the exact event, read at the receiving end
  // A separate app, because the first one already manages a coordinator with a running loop.
  PipedAppFixture other;
  observed.install(other.app());
  toggle_dictation_from_minibar(other.app());
  EXPECT_EQ(observed.inputs(), (std::vector<Input>{Input{"transcribe", "minibar", true, false}}));
}

}  // namespace
}  // namespace vellumio::startup::signal_handle
