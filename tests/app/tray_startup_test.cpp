// The end of the core-state step over a headless shell: the tray icon by theme and its decoded
// artwork, the onboarding gate and its listener, start at login, and the hidden windows with and
// without a monitor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "db/connection.h"
#include "db/meeting_database.h"
#include "managers/history/history.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/models/model.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/autostart.h"
#include "platform/clipboard/clipboard_fake.h"
#include "platform/resource_dir.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "startup/cli_args.h"
#include "startup/tray_windows.h"
#include "support/json_lines.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper_model.h"
#include "tray/tray.h"
#include "tray/tray_icon.h"
#include "util/image.h"
#include "util/log.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// In creation order: the window test expects these six labels straight after "main", so reordering
// them here changes what that test demands of start-up.
const std::vector<std::string> kSatellites = {"mini_bar",        "meeting_recorder",
                                              "meeting_banner",  "recording_overlay",
                                              "companion_panel", "quick_ask_panel"};

// A 16×16 grey+alpha artwork file (the decoder widens it to RGBA).
void write_icon(const fs::path& path) {
  // Two channels over 16×16 pixels make a 512-byte buffer, which is the size the encoder gets
  // along with the matching dimensions.
  image::Image img{16, 16, 2, std::vector<std::uint8_t>(16 * 16 * 2, 0x80)};
  auto png = image::encode_png(img);
  // A failed ASSERT returns from this helper alone; the caller carries on with the artwork
  // missing.
  ASSERT_TRUE(png);
  vellumio::testing::write_file(path, *png);
}

// Fixture around a headless shell that writes JSON lines into a pipe, which the tests read back to
// see what start-up asked of the tray and the windows. The settings store and the resource folder
// are process-wide, so the constructor points them at this fixture and the destructor takes them
// back. Several tests build a further shell and app for each case but hand them the same pipe, so
// the line helpers below work for those too.
class TrayStartupTest : public ::testing::Test {
 protected:
  // A constructor can't use the ASSERT macros, which return from the function, so a failing pipe
  // is reported with EXPECT.
  TrayStartupTest() {
    int fds[2];
    // Reading must not block: the write end stays open for the whole test, so a blocking read on a
    // drained pipe would wait forever.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    settings::use_settings_store(&store_);
    shell_ = std::make_shared<app::HeadlessShell>(null_fd_, write_fd_);
    app_ = std::make_unique<app::App>(shell_, 4);
    fs::create_directories(tmp_ / "res" / "resources");
    write_icon(tmp_ / "res" / "resources" / "tray_idle.png");
    write_icon(tmp_ / "res" / "resources" / "tray_idle_dark.png");
    platform::set_resource_dir(tmp_ / "res");
    // build_tray_and_windows fails when no Autostart is managed, so apps that go through it need
    // this line or its equal.
    app_->manage<platform::Autostart>(autostart_);
  }
  // The app goes first, while the store, the resource folder and the descriptors it was set up
  // with still exist. The global store pointer must be cleared here, because store_ is destroyed
  // right after this body and the pointer would be left dangling.
  ~TrayStartupTest() override {
    app_.reset();
    platform::set_resource_dir(std::nullopt);
    settings::use_settings_store(nullptr);
    for (int fd : {null_fd_, read_fd_, write_fd_}) ::close(fd);
  }

  // Created hidden, so that a later visible state can only come from the code under test.
  void add_main_window() {
    app::WindowConfig main;
    main.label = "main";
    main.visible = false;
    ASSERT_TRUE(shell_->create_window(main));
  }
  // Puts a meeting database under tmp_/user into the current app_. Being onboarded is the presence
  // of the completion setting; without it the database exists but counts as a first run. Tests
  // that loop over cases swap their own app into app_ before they call this.
  void add_database(bool onboarded) {
    auto db = db::MeetingDatabase::init([p = tmp_ / "user"]() -> Result<fs::path> { return p; });
    ASSERT_TRUE(db);
    if (onboarded) ASSERT_TRUE(db->set_setting("onboarding.completed_at", "2026-01-01T00:00:00Z"));
    app_->manage(std::make_shared<db::MeetingDatabase>(std::move(*db)));
  }
  // Changes settings through the global store, which the constructor has pointed at store_. The
  // callback reports success after each change, so a failure here comes from the store itself.
  void set(std::function<void(settings::AppSettings&)> change) {
    ASSERT_TRUE(settings::update_settings([&](settings::AppSettings& s) -> Status {
      change(s);
      return {};
    }));
  }

  // Every line the shell wrote so far.
  std::vector<json> lines() { return output_.read(read_fd_); }
  // Reads what was written so far and drops it: later lines start after it.
  void forget_lines() {
    (void)lines();
    // Clearing comes after the read. The other way round, bytes still waiting in the pipe would
    // turn up in the next read as if they were new.
    output_.clear();
  }
  // The result is cumulative: it holds matching records since the last forget_lines, not just
  // those since the previous call.
  std::vector<json> tray_lines(std::string_view op) {
    return vellumio::testing::shell_records(lines(), "tray", op);
  }
  // The values passed to the tray's "visible" operation, in order. An empty result means
  // visibility was never touched, which differs from {false}, an explicit hide.
  std::vector<bool> visibility() {
    std::vector<bool> out;
    for (const auto& l : tray_lines("visible")) out.push_back(l["value"].get<bool>());
    return out;
  }
  std::vector<std::string> created_windows() { return created_windows(lines()); }
  // Takes lines already read, so that a test can check several things against one snapshot. The
  // defaults given to value() let records without these keys pass through as non-matches, and
  // "label" is looked up only once a record is known to be a window creation.
  static std::vector<std::string> created_windows(const std::vector<json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.value("shell", "") == "window" && l.value("op", "") == "create")
        out.push_back(l["label"]);
    return out;
  }

  // Declared first and so destroyed last: the settings store below keeps its file in this folder.
  vellumio::testing::TempDir tmp_;
  int null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int read_fd_ = -1;
  int write_fd_ = -1;
  settings::SettingsStore store_{
      std::make_shared<settings::KvStore>(tmp_ / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false}),
      std::make_shared<platform::FakeSecretStore>()};
  std::shared_ptr<app::HeadlessShell> shell_;
  std::unique_ptr<app::App> app_;
  // One fake shared by the apps of several tests. The start-at-login test makes its own, because
  // it changes the state and injects failures.
  std::shared_ptr<platform::FakeAutostart> autostart_ = std::make_shared<platform::FakeAutostart>();
  vellumio::testing::JsonLines output_;
};

// The theme is never set here, and the result is the icon that a light main window gets.
TEST_F(TrayStartupTest, TrayIsBuiltFromTheDecodedArtworkAndRegistered) {
  add_main_window();
  add_database(false);
  ASSERT_TRUE(build_tray_and_windows(*app_));
  auto create = tray_lines("create");
  ASSERT_EQ(create.size(), 1u);
  // Comparing the whole object means an added or missing field fails as well as a wrong value. The
  // width and height come from the decoded 16×16 file.
  EXPECT_EQ(create[0], json({{"shell", "tray"},
                             {"op", "create"},
                             {"icon", (tmp_ / "res" / "resources" / "tray_idle_dark.png").string()},
                             {"tooltip", "Vellumio"},
                             {"template", true},
                             {"menu_on_left_click", false},
                             {"width", 16},
                             {"height", 16}}));
  auto handle = app_->try_get<tray::TrayIcon>();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->artwork.filename(), "tray_idle_dark.png");
  // The idle menu, in the stored language, before the visibility gate.
  auto menu = tray_lines("menu");
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0]["language"], settings::get_settings().app_language);
  EXPECT_EQ(menu[0]["items"].back()["id"], "quit");
}

// The names cross over: a light theme takes the "_dark" artwork and a dark theme the plain one. In
// the third case the shell's theme is light, yet the plain file is picked, because without a main
// window there is no theme to follow.
TEST_F(TrayStartupTest, ArtworkFollowsTheMainWindowTheme) {
  struct Case {
    const char* name;
    bool main_window;
    app::Theme theme;
    const char* icon;
  } cases[] = {{"light", true, app::Theme::Light, "tray_idle_dark.png"},
               {"dark", true, app::Theme::Dark, "tray_idle.png"},
               {"no main window", false, app::Theme::Light, "tray_idle.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These shadow the fixture's app so that each case starts without a tray, while writing to the
    // same pipe.
    auto shell = std::make_shared<app::HeadlessShell>(null_fd_, write_fd_);
    app::App app(shell, 2);
    app.manage<platform::Autostart>(autostart_);
    shell->set_theme(c.theme);
    if (c.main_window) ASSERT_TRUE(shell->create_window({.label = "main", .visible = false}));
    // Drops the lines of earlier cases. Without this the second round would find two tray
    // creations and fail the size check below.
    forget_lines();
    ASSERT_TRUE(build_tray_and_windows(app));
    auto create = tray_lines("create");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(fs::path(create[0]["icon"].get<std::string>()).filename(), c.icon);
  }
}

// An artwork error has to end start-up before anything is registered: neither a tray handle nor
// the mini bar may exist afterwards.
TEST_F(TrayStartupTest, MissingOrBrokenArtworkStopsWithTheFileNamed) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: the file is removed
  } cases[] = {{"removed", std::nullopt}, {"not an image", "GIF89a no png here"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_shared<app::HeadlessShell>(null_fd_, write_fd_);
    app::App app(shell, 2);
    app.manage<platform::Autostart>(autostart_);
    ASSERT_TRUE(shell->create_window({.label = "main", .visible = false}));
    const fs::path icon = tmp_ / "res" / "resources" / "tray_idle_dark.png";
    // Removing a file that is already gone is not an error, so the second case can follow the
    // first, which leaves no file behind.
    fs::remove(icon);
    if (c.content) vellumio::testing::write_file(icon, *c.content);
    auto r = build_tray_and_windows(app);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("tray_idle_dark.png"), std::string::npos)
        << r.error().message();
    EXPECT_EQ(app.try_get<tray::TrayIcon>(), nullptr);
    EXPECT_FALSE(shell->window("mini_bar"));
  }
}

// The icon is hidden at start unless onboarding is complete and the setting allows it, and a
// missing database counts as not onboarded. The event then shows the icon, unless the setting or
// --no-tray forbids it. Since visibility() accumulates, after_event includes the at_start values:
// a first run gives {false}, then {false, true}, while an onboarded start makes no visibility call
// at all and the event adds the single true.
TEST_F(TrayStartupTest, OnboardingGateAndItsListener) {
  struct Case {
    const char* name;
    bool database;
    bool onboarded;
    bool show_tray_icon;
    std::vector<bool> at_start;
    std::vector<bool> after_event;
    bool no_tray = false;
  } cases[] = {
      {"first run", true, false, true, {false}, {false, true}},
      {"onboarded", true, true, true, {}, {true}},
      {"onboarded, icon switched off", true, true, false, {false}, {false}},
      {"first run, icon switched off", true, false, false, {false}, {false}},
      {"no database", false, false, true, {false}, {false, true}},
      // Started with --no-tray: the icon stays hidden when onboarding ends.
      {"first run with --no-tray", true, false, true, {false}, {false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_shared<app::HeadlessShell>(null_fd_, write_fd_);
    auto app = std::make_unique<app::App>(shell, 2);
    app->manage<platform::Autostart>(autostart_);
    CliArgs args;
    args.no_tray = c.no_tray;
    app->manage(std::make_shared<CliArgs>(args));
    // The helpers work on app_, so the case's app takes its place for the round. The swap at the
    // end gives the fixture its own app back and lets the case's app be destroyed with this
    // iteration.
    std::swap(app_, app);
    // Otherwise the completion setting written by an onboarded case would still be in the database
    // of the next first-run case.
    fs::remove_all(tmp_ / "user");
    if (c.database) add_database(c.onboarded);
    set([&](settings::AppSettings& s) { s.show_tray_icon = c.show_tray_icon; });
    forget_lines();
    ASSERT_TRUE(build_tray_and_windows(*app_));
    EXPECT_EQ(visibility(), c.at_start);
    // The listener was registered during the build, so this event must come after it.
    app_->deliver_frontend_event("onboarding-completed", "null");
    EXPECT_EQ(visibility(), c.after_event);
    std::swap(app_, app);
  }
}

TEST_F(TrayStartupTest, ModelStateAndShowMainWindowListeners) {
  add_main_window();
  add_database(true);
  ASSERT_TRUE(build_tray_and_windows(*app_));
  // The build already writes a menu of its own, so the test counts the growth caused by the event
  // rather than the total.
  const size_t menus = tray_lines("menu").size();
  app_->deliver_frontend_event("model-state-changed", R"({"event_type":"loading_started"})");
  EXPECT_EQ(tray_lines("menu").size(), menus + 1);
  EXPECT_FALSE(shell_->window("main")->visible);
  app_->deliver_frontend_event("show-main-window", "null");
  EXPECT_TRUE(shell_->window("main")->visible);
  EXPECT_TRUE(shell_->window("main")->focused);
}

// Start-up brings the login entry in line with the setting in both directions: an entry that
// exists is removed when the setting is off. In the failing case the entry was on and should go
// off, but the change is refused, so it stays on while start-up still succeeds.
TEST_F(TrayStartupTest, StartAtLoginFollowsTheSettingAndItsFailureIsDropped) {
  struct Case {
    const char* name;
    bool before;
    bool setting;
    bool fails;
    bool after;
  } cases[] = {{"entry left from an earlier run", true, false, false, false},
               {"switched on", false, true, false, true},
               {"the change fails", true, false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_shared<app::HeadlessShell>(null_fd_, write_fd_);
    app::App app(shell, 2);
    auto autostart = std::make_shared<platform::FakeAutostart>();
    // The starting state is set before the failure is armed, because arming it first would make
    // this call fail too.
    ASSERT_TRUE(autostart->set_enabled(c.before));
    if (c.fails) autostart->failure = "no autostart folder";
    app.manage<platform::Autostart>(autostart);
    set([&](settings::AppSettings& s) { s.autostart_enabled = c.setting; });
    log::CaptureSink logs;
    ASSERT_TRUE(build_tray_and_windows(app));
    EXPECT_EQ(autostart->is_enabled(), c.after);
    // The error text must not reach the log either: the failure is dropped, not reported as a
    // warning.
    EXPECT_FALSE(logs.contains("no autostart folder"));
    EXPECT_TRUE(shell->window("quick_ask_panel"));  // start-up went on
  }
}

// The error has to name the state that is not managed, so that a wiring mistake can be found from
// the message alone.
TEST_F(TrayStartupTest, WithoutTheAutostartStateStartUpStopsNamingIt) {
  auto shell = std::make_shared<app::HeadlessShell>(null_fd_, write_fd_);
  app::App app(shell, 2);
  auto r = build_tray_and_windows(app);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Autostart"), std::string::npos) << r.error().message();
}

TEST_F(TrayStartupTest, SixHiddenWindowsInOrderWithTheOverlayAndTheBannerAsSpecified) {
  add_main_window();
  add_database(false);
  log::CaptureSink logs;
  ASSERT_TRUE(build_tray_and_windows(*app_));
  // Read once: the creation lines carry the attributes checked below.
  const std::vector<json> written = lines();
  std::vector<std::string> expected = {"main"};
  // The main window's creation line is still in the output, since nothing called forget_lines
  // after add_main_window, so it heads the expected list.
  expected.insert(expected.end(), kSatellites.begin(), kSatellites.end());
  EXPECT_EQ(created_windows(written), expected);
  for (const auto& label : kSatellites) {
    auto w = shell_->window(label);
    // Stops at the first label without a window, as the lookup below needs a value to read from.
    ASSERT_TRUE(w) << label;
    EXPECT_FALSE(w->visible) << label;
  }
  auto overlay = shell_->window("recording_overlay")->config;
  EXPECT_EQ(overlay.url, "src/overlay/index.html");
  EXPECT_EQ(overlay.title, "Recording");
  EXPECT_EQ(overlay.width, 184);
  EXPECT_EQ(overlay.height, 44);
  EXPECT_TRUE(overlay.data_dir.empty());  // not portable
  auto banner = shell_->window("meeting_banner")->config;
  EXPECT_EQ(banner.url, "src/meeting-banner/index.html");
  EXPECT_EQ(banner.title, "Meeting Banner");
  EXPECT_EQ(banner.width, 360);
  EXPECT_EQ(banner.height, 240);
  EXPECT_TRUE(banner.page_when_shown);
  // Of the hidden windows only the recorder's page is made at start (it draws its meeting the
  // moment a meeting starts); each other page waits for its window's first show, so that the
  // web process does not carry pages most days never show.
  for (const auto& label : kSatellites)
    EXPECT_EQ(shell_->window(label)->config.page_when_shown, label != "meeting_recorder") << label;
  // The two floating windows share all these attributes but the shadow, which the banner has and
  // the overlay lacks.
  const auto floating = [](bool shadow) {
    return json({{"decorations", false},
                 {"shadow", shadow},
                 {"transparent", true},
                 {"always_on_top", true},
                 {"focused", false},
                 {"skip_taskbar", true},
                 {"resizable", false},
                 {"minimizable", false},
                 {"maximizable", false},
                 {"closable", false}});
  };
  // Counts the records compared. Without it the loop would pass silently if neither creation line
  // were found.
  size_t checked = 0;
  for (const auto& l : written) {
    if (l.value("op", "") != "create") continue;
    if (l.value("label", "") == "recording_overlay") {
      EXPECT_EQ(l["attributes"], floating(false));
      ++checked;
    } else if (l.value("label", "") == "meeting_banner") {
      EXPECT_EQ(l["attributes"], floating(true));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2u);
  // The overlay is placed when shown, the banner at creation (top right, under the pointer).
  EXPECT_FALSE(shell_->window("recording_overlay")->x.has_value());
  EXPECT_TRUE(shell_->window("meeting_banner")->x.has_value());
  EXPECT_TRUE(
      logs.contains(log::Level::debug, "Recording overlay window created successfully (hidden)"));
  EXPECT_TRUE(logs.contains(log::Level::debug, "Meeting banner window created (hidden)"));
}

TEST_F(TrayStartupTest, NoMonitorMeansNoOverlayAndOneDebugLine) {
  add_main_window();
  add_database(false);
  // A primary monitor of zeros plays the part of having none. It has to be set before the build,
  // which is when window positions are worked out.
  shell_->set_primary_monitor({0, 0, 0, 0, 1.0});
  log::CaptureSink logs;
  ASSERT_TRUE(build_tray_and_windows(*app_));
  // No mini bar either: it has no place without a monitor.
  EXPECT_EQ(created_windows(),
            (std::vector<std::string>{"main", "meeting_recorder", "meeting_banner",
                                      "companion_panel", "quick_ask_panel"}));
  // Any line from the overlay's log target that mentions the overlay is counted and must have
  // exactly this level and text, so an extra message fails the test as surely as a missing one.
  size_t overlay_lines = 0;
  for (const auto& l : logs.lines()) {
    if (l.target != "vellumio_app_lib::overlay" || l.text.find("overlay") == std::string::npos)
      continue;
    ++overlay_lines;
    EXPECT_EQ(l.level, log::Level::debug);
    EXPECT_EQ(l.text, "Failed to determine overlay position, not creating overlay window");
  }
  EXPECT_EQ(overlay_lines, 1u);
}

// Calls the click handler directly, without building the tray, which is why these apps need no
// Autostart. Just the release of the left button after onboarding shows the bar; the press of the
// same click must not, or one click would act twice.
TEST_F(TrayStartupTest, TrayClickShowsTheMiniBarOnlyAfterOnboarding) {
  struct Case {
    bool onboarded;
    app::TrayIconEvent event;
    bool shown;
  } cases[] = {
      {true,
       {app::TrayIconEvent::Kind::kClick, app::MouseButton::kLeft, app::ButtonState::kUp},
       true},
      {false,
       {app::TrayIconEvent::Kind::kClick, app::MouseButton::kLeft, app::ButtonState::kUp},
       false},
      {true,
       {app::TrayIconEvent::Kind::kClick, app::MouseButton::kLeft, app::ButtonState::kDown},
       false},
      {true,
       {app::TrayIconEvent::Kind::kClick, app::MouseButton::kRight, app::ButtonState::kUp},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "onboarded=" << c.onboarded << " button="
                                      << int(c.event.button) << " state=" << int(c.event.state));
    auto shell = std::make_shared<app::HeadlessShell>(null_fd_, write_fd_);
    auto app = std::make_unique<app::App>(shell, 2);
    std::swap(app_, app);
    fs::remove_all(tmp_ / "user");
    add_database(c.onboarded);
    tray::show_mini_bar_on_tray_click(*app_, c.event);
    auto bar = shell->window("mini_bar");
    // A bar that was never created and one that exists but is hidden both count as not shown.
    EXPECT_EQ(bar.has_value() && bar->visible, c.shown);
    std::swap(app_, app);
  }
}

// A dictation history of the eight columns with `rows` (timestamp, text, post-processed text).
struct HistoryRow {
  int64_t timestamp;
  const char* text;
  const char* post_processed;  // null: none
};
// Writes the table by hand and returns a manager whose scope is that folder. The helper returns a
// value, so it has to use EXPECT: the ASSERT macros work only in functions returning void.
std::shared_ptr<managers::HistoryManager> history_with(const fs::path& scope,
                                                       const std::vector<HistoryRow>& rows) {
  fs::create_directories(scope);
  auto conn = db::Connection::open(scope / "history.db");
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->execute_batch(
      "CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT "
      "NOT NULL, timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT "
      "NULL, transcription_text TEXT NOT NULL, post_processed_text TEXT, post_process_prompt "
      "TEXT); PRAGMA user_version = 3;"));
  for (const auto& r : rows) {
    // Prepared afresh for each row, so a post-processed text bound for one row can't carry over to
    // the next.
    auto st = conn->prepare(
        "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text, "
        "post_processed_text) VALUES ('a.wav', ?1, 't', ?2, ?3)");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind(1, r.timestamp));
    EXPECT_TRUE(st->bind(2, std::string_view(r.text)));
    // A parameter left unbound is NULL in SQLite, which is how a row without post-processed text
    // is stored.
    if (r.post_processed) EXPECT_TRUE(st->bind(3, std::string_view(r.post_processed)));
    EXPECT_TRUE(st->step());
  }
  managers::HistoryDeps deps;
  // Captures the path by value, because the manager calls this after the reference parameter has
  // gone.
  deps.scope = [scope]() -> Result<fs::path> { return scope; };
  return std::make_shared<managers::HistoryManager>(std::move(deps));
}

// The tray's copy entry over the real dictation history: the row with the greatest timestamp,
// its post-processed text before its transcription; an empty or unreadable history only logs.
TEST_F(TrayStartupTest, TheCopyEntryReadsTheNewestRowOfTheDictationHistory) {
  // The "newest by time" rows are inserted newest first: timestamp 300 gets id 1 and timestamp 100
  // gets id 2. Choosing by id would copy "Old polished.", so the expected "newest" proves that the
  // timestamp decides.
  struct Case {
    const char* name;
    std::vector<HistoryRow> rows;
    bool broken;
    std::optional<std::string> copied;
    const char* line;
  } cases[] = {
      {"post-processed",
       {{100, "raw words", "Polished words."}},
       false,
       "Polished words.",
       "Copied last transcript to clipboard via tray."},
      {"raw only",
       {{100, "raw words", nullptr}},
       false,
       "raw words",
       "Copied last transcript to clipboard via tray."},
      {"the newest by time",
       {{300, "newest", nullptr}, {100, "old", "Old polished."}},
       false,
       "newest",
       "Copied last transcript to clipboard via tray."},
      {"empty",
       {},
       false,
       std::nullopt,
       "No transcription history entries available for tray copy."},
      {"not a database", {}, true, std::nullopt, "Failed to fetch last transcription entry: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_shared<app::HeadlessShell>(null_fd_, write_fd_);
    app::App app(shell, 2);
    app.manage<platform::Autostart>(autostart_);
    const fs::path scope = tmp_ / c.name;
    app.manage(history_with(scope, c.rows));
    // Overwrites the good database after the manager is built. Start-up must still succeed, and
    // the error shows up when the menu entry reads the history.
    if (c.broken) vellumio::testing::write_file(scope / "history.db", "not a database at all");
    auto clip = std::make_shared<platform::FakeClipboard>();
    // A known earlier content shows that the failing and empty cases leave the clipboard alone
    // rather than clearing it.
    clip->set_by_other("before");
    app.manage<platform::Clipboard>(clip);
    ASSERT_TRUE(build_tray_and_windows(app));
    // Opened after the build, so that the expected line has to come from the menu action.
    log::CaptureSink logs;
    tray::handle_tray_menu_event(app, "copy_last_transcript");
    EXPECT_EQ(clip->content(), c.copied.value_or("before"));
    EXPECT_TRUE(logs.contains(c.line));
  }
}

// The tray's other sources: the session manager's meeting flag, the loaded model (and the
// unload entry), and the recorder only when one is managed.
TEST_F(TrayStartupTest, TraySourcesReadTheManagers) {
  // Built with no managers in place, so the checks that follow pin the answers for absent ones:
  // false, or no value for the recorder.
  ASSERT_TRUE(build_tray_and_windows(*app_));
  auto sources = app_->try_get<tray::TraySources>();
  ASSERT_NE(sources, nullptr);
  EXPECT_FALSE(sources->meeting_active());
  EXPECT_FALSE(sources->model_loaded());
  EXPECT_EQ(sources->recorder_recording(), std::nullopt);
  EXPECT_FALSE(sources->latest_dictation());

  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto [tx, rx] = unbounded_channel<managers::SessionCommand>();
  // Managed after the sources were made, and they still see it: they look the manager up when
  // called rather than holding on to what existed at build time.
  app_->manage(std::make_shared<managers::SessionManager>(flag, std::move(tx)));
  EXPECT_TRUE(sources->meeting_active());
  EXPECT_EQ(tray::current_tray_state(*app_), tray::TrayState::Recording);

  vellumio::testing::TempDir models;
  vellumio::testing::write_tiny_whisper_model(models / "tiny.bin");
  managers::ModelInfo tiny;
  tiny.id = "tiny";
  tiny.name = "Tiny";
  tiny.filename = "tiny.bin";
  auto catalogue = std::make_shared<managers::ModelManager>(std::vector<managers::ModelInfo>{tiny},
                                                            models.path());
  // The order matters: the model file is written first, then the catalogue refreshes its status
  // from the folder, and then the model is loaded by id.
  catalogue->update_download_status();
  auto manager = std::make_shared<managers::TranscriptionManager>(nullptr, catalogue);
  ASSERT_TRUE(manager->load_model("tiny"));
  app_->manage(manager);
  EXPECT_TRUE(sources->model_loaded());
  log::CaptureSink logs;
  tray::handle_tray_menu_event(*app_, "unload_model");
  EXPECT_FALSE(manager->is_model_loaded());
  EXPECT_TRUE(logs.contains(log::Level::info, "Model unloaded via tray."));
  // The second unload finds nothing loaded and must end in a warning, not a repeat of the success
  // line.
  tray::handle_tray_menu_event(*app_, "unload_model");
  EXPECT_TRUE(logs.contains(log::Level::warn, "No model is currently loaded."));
}

}  // namespace
}  // namespace vellumio::startup
