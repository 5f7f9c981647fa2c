// The program entry: the command line, run with its plugins and first managed state, set-up's
// window and log level, and the built program in portable mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "autorecord/pending_cards.h"
#include "db/meeting_database.h"
#include "startup/cli_args.h"
#include "startup/run.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each row is parsed on its own: status 2 must yield a ParseError, help a ShowHelp, and the rest a
// CliArgs equal to `parsed`.
TEST(CliArgsParse, OutcomesOfArgumentLists) {
  struct Case {
    std::vector<std::string> args;
    int status;  // 0 run or help, 2 error
    bool help = false;
    // Compared only for rows with status 0 and no help; the default stands for a start with no
    // switches.
    CliArgs parsed = {};
  };
  CliArgs hidden_debug;
  hidden_debug.start_hidden = true;
  hidden_debug.debug = true;
  CliArgs url;
  url.deep_link_url = "vellumio://auth/callback?code=1";
  CliArgs toggle;
  toggle.toggle_transcription = true;
  // One positional URL is accepted, but a second positional is an error, and a switch takes no
  // value, so "--debug=true" fails where "--debug" passes.
  const Case cases[] = {
      {{}, 0},
      {{"--start-hidden", "--debug"}, 0, false, hidden_debug},
      {{"vellumio://auth/callback?code=1"}, 0, false, url},
      {{"--toggle-transcription"}, 0, false, toggle},
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"--version"}, 2},
      {{"-V"}, 2},
      {{"-d"}, 2},
      {{"--debug=true"}, 2},
      {{"--bogus"}, 2},
      {{"vellumio://a", "second"}, 2},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto out = parse_cli_args(c.args, "vellumio");
    if (c.status == 2) {
      auto* e = std::get_if<ParseError>(&out);
      ASSERT_NE(e, nullptr);
      EXPECT_NE(e->text.find("Usage: vellumio [OPTIONS]"), std::string::npos) << e->text;
    } else if (c.help) {
      ASSERT_TRUE(std::holds_alternative<ShowHelp>(out));
    } else {
      ASSERT_TRUE(std::holds_alternative<CliArgs>(out));
      EXPECT_EQ(std::get<CliArgs>(out), c.parsed);
    }
  }
}

TEST(CliArgsParse, HelpListsTheSwitchesAndHidesTheUrl) {
  auto out = parse_cli_args({"--help"}, "vellumio");
  // std::get throws if the result holds another alternative, so a parse that stopped giving help
  // fails here. The reference stays valid because `out` outlives it.
  const std::string& text = std::get<ShowHelp>(out).text;
  EXPECT_TRUE(text.starts_with("Vellumio - Speech to Text\n"));
  for (const char* line :
       {"--start-hidden", "Start with the main window hidden", "--no-tray",
        "Disable the system tray icon", "Toggle transcription on/off (sent to running instance)",
        "Toggle transcription with post-processing on/off (sent to running "
        "instance)",
        "Cancel the current operation (sent to running instance)",
        "Enable debug mode with verbose logging"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The positional URL is accepted by the parser yet must stay out of the help text. The search is
  // case-sensitive.
  EXPECT_EQ(text.find("URL"), std::string::npos);
  EXPECT_EQ(text.find("version"), std::string::npos);
}

TEST(SetupLogLevel, DebugFlagAndTheLogLevelSetting) {
  // The flag wins over the setting: ordinal 4 alone gives 1, but with debug on the result is 5.
  EXPECT_EQ(file_log_level_for(true, 4), 5);
  // The scale runs the other way from the stored ordinal: the level is 5 minus the ordinal, so 0
  // gives 5 and 4 gives 1.
  const int expected[] = {5, 4, 3, 2, 1};  // trace, debug, info, warn, error
  for (int ordinal = 0; ordinal < 5; ++ordinal)
    EXPECT_EQ(file_log_level_for(false, ordinal), expected[ordinal]);
}

// run in process over a headless shell on a temporary input and output file.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the first pair spells out its type; the bare braces after it convert to the type
    // deduced from it. The variables must be set before a test calls run, so that its files land
    // under `tmp`.
    for (auto [k, sub] : {std::pair{"HOME", ""},
                          {"XDG_DATA_HOME", "data"},
                          {"XDG_STATE_HOME", "state"},
                          {"XDG_CONFIG_HOME", "config"}})
      setenv(k, (tmp / sub).c_str(), 1);
    // A value inherited from the developer's environment would otherwise leak into the run.
    unsetenv("VELLUMIO_LOG");
    // An empty file reads as end of input at once, so no request reaches the loop.
    vellumio::testing::write_file(tmp / "in", "");
    in_fd = ::open((tmp / "in").c_str(), O_RDONLY | O_CLOEXEC);
    out_fd = ::open((tmp / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    shell = std::make_shared<app::HeadlessShell>(in_fd, out_fd);
  }
  void TearDown() override {
    ::close(in_fd);
    ::close(out_fd);
  }
  // Opens the file by path, leaving the offset of `out_fd` alone. json::parse throws on a line
  // that is not JSON, so a stray print to the shell's output fails the test too.
  std::vector<json> output() const {
    std::vector<json> lines;
    std::stringstream s(vellumio::testing::read_file(tmp / "out"));
    for (std::string l; std::getline(s, l);) lines.push_back(json::parse(l));
    return lines;
  }

  // Declared first and so destroyed last: the folder object outlives the shell that writes into
  // it.
  vellumio::testing::TempDir tmp;
  int in_fd = -1;
  int out_fd = -1;
  std::shared_ptr<app::HeadlessShell> shell;
};

TEST_F(RunTest, PluginsManagedStateAndTheHiddenThenShownMainWindow) {
  CliArgs args;
  args.no_tray = true;
  args.deep_link_url = "vellumio://x";
  // The checks in the hook prove nothing if it never runs, so the flag is tested after run
  // returns.
  bool inspected = false;
  RunHooks hooks;
  hooks.shell = shell;
  hooks.before_loop = [&](app::App& app) {
    inspected = true;
    auto cli = app.try_get<CliArgs>();
    // A failed ASSERT inside the lambda leaves only the lambda; run still carries on to its end.
    ASSERT_NE(cli, nullptr);
    EXPECT_EQ(*cli, args);
    auto cards = app.try_get<autorecord::PendingCards>();
    ASSERT_NE(cards, nullptr);
    EXPECT_EQ(cards->size(), 0u);
    auto main = app.shell().window("main");
    ASSERT_TRUE(main);
    // The window is created hidden, as the second output line shows, and must already be visible
    // when this hook runs.
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(main->config.width, 1400);
    EXPECT_EQ(main->config.min_height, 720);
  };
  EXPECT_EQ(run(args, hooks), 0);
  EXPECT_TRUE(inspected);
  auto lines = output();
  // Guards the fixed indices below from reading past the end when start-up stops early.
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], json({{"shell", "plugins"}, {"ids", kPluginIds}}));
  EXPECT_EQ(lines[1]["op"], "create");
  EXPECT_EQ(lines[1]["visible"], false);
  // The stored interface zoom (1.0) applied to the hidden window, then the window shown.
  EXPECT_EQ(lines[2], json({{"shell", "window"},
                            {"label", "main"},
                            {"op", "min_size"},
                            {"width", 1100.0},
                            {"height", 720.0}}));
  EXPECT_EQ(lines[3],
            json({{"shell", "window"}, {"label", "main"}, {"op", "zoom"}, {"value", 1.0}}));
  // Core state's tray and hidden windows come next; the deep-link scheme is registered just
  // before the first show.
  EXPECT_EQ(lines[4]["shell"], "tray");
  // The record is expected even though `no_tray` is set above.
  EXPECT_EQ(lines[4]["op"], "create");
  auto show = std::find(lines.begin(), lines.end(),
                        json({{"shell", "window"}, {"label", "main"}, {"op", "show"}}));
  // Must hold before std::prev and the dereference. A match is never the first line, since that
  // one is the plugin record.
  ASSERT_NE(show, lines.end());
  EXPECT_EQ(*std::prev(show), json({{"shell", "scheme"}, {"scheme", "vellumio"}}));
  EXPECT_EQ(lines.back(), json({{"shell", "exit"}, {"code", 0}}));
}

// Whether the main window is on screen when the loop starts, after a start with --start-hidden.
bool shown_after_a_hidden_start(std::shared_ptr<app::HeadlessShell> shell) {
  CliArgs args;
  args.start_hidden = true;
  RunHooks hooks;
  hooks.shell = std::move(shell);
  // Empty means the hook never ran, which is kept apart from a window that was seen hidden.
  std::optional<bool> visible;
  hooks.before_loop = [&](app::App& app) { visible = app.shell().window("main")->visible; };
  EXPECT_EQ(run(args, hooks), 0);
  EXPECT_TRUE(visible.has_value());
  return visible.value_or(false);
}

TEST_F(RunTest, StartHiddenKeepsTheWindowHiddenForATrayUser) {
  // Seeds the database before the program starts, under the "data" folder that SetUp gave as
  // XDG_DATA_HOME. With another path the setting would go unseen and the window would open, as in
  // the next test.
  auto db = db::MeetingDatabase::init([scope = tmp / "data" / "com.vellumio.desktop" / "users" /
                                               "anon"]() -> Result<fs::path> { return scope; });
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->set_setting("onboarding.completed_at", "2026-01-01T00:00:00+00:00"));
  EXPECT_FALSE(shown_after_a_hidden_start(shell));
}

// Before onboarding is done the tray shows no icon to bring a hidden window back from: a start
// that kept it hidden would show nothing at all.
TEST_F(RunTest, StartHiddenBeforeOnboardingIsDoneOpensTheWindow) {
  // The fresh folder has no onboarding setting, so the window shows despite `start_hidden`.
  EXPECT_TRUE(shown_after_a_hidden_start(shell));
}

TEST_F(RunTest, AFailingSetupStepEndsStartUp) {
  RunHooks hooks;
  hooks.shell = shell;
  // The hook's error text must come back on stderr behind the "Failed to setup app: " prefix, with
  // exit code 1.
  hooks.setup = [](app::App&, const SetupFlags&) -> Status { return fail("no window today"); };
  ::testing::internal::CaptureStderr();
  int code = run(CliArgs{}, hooks);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("Failed to setup app: no window today"), std::string::npos) << err;
}

// The built program.
struct Launch {
  // Stays -1 when the process could not be run or gave no exit code, a value that no test expects.
  int status = -1;
  std::string out, err;
};

Launch launch(const fs::path& program, std::vector<std::string> args, const fs::path& home,
              std::vector<std::pair<std::string, std::string>> extra = {}) {
  process::RunOptions o;
  o.argv = {program.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"VELLUMIO_SHELL", "headless"},
           {"HOME", home.string()},
           {"XDG_DATA_HOME", (home / "data").string()},
           {"XDG_STATE_HOME", (home / "state").string()}};
  o.env.insert(o.env.end(), extra.begin(), extra.end());
  o.timeout = std::chrono::seconds(60);
  auto r = process::run(o);
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void; the next line then
  // leaves with the default Launch.
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  return {r->exit_code.value_or(-1), r->stdout_bytes, r->stderr_bytes};
}

TEST(ProgramEntry, ExitStatuses) {
  vellumio::testing::TempDir home;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 0},
      {{"--help"}, 0},
      {{"vellumio://auth/callback?code=abc"}, 0},
      {{"--start-hidden", "--debug"}, 0},
      {{"--version"}, 2},
      {{"-d"}, 2},
      {{"--debug=true"}, 2},
      {{"vellumio://a", "second"}, 2},
      {{"--unknown"}, 2},
  };
  // All rows share one home, so later starts meet the data of earlier ones, and the log check
  // after the loop needs just one of them to have written it.
  for (const auto& c : cases) {
    // The emptiness test comes first because indexing an empty vector is undefined.
    SCOPED_TRACE(c.args.empty() ? "<none>" : c.args[0]);
    auto r = launch(VELLUMIO_BIN, c.args, home.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Usage: vellumio [OPTIONS]"), std::string::npos);
      // Usage errors belong on stderr alone, while help goes to stdout.
      EXPECT_EQ(r.out, "");
    }
    if (!c.args.empty() && c.args[0] == "--help") {
      EXPECT_NE(r.out.find("Start with the main window hidden"), std::string::npos);
      EXPECT_EQ(r.out.find("URL"), std::string::npos);
    }
  }
  // Logs outside portable mode: the XDG state folder.
  EXPECT_TRUE(fs::exists(home / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log"));
}

TEST(ProgramEntry, PortableModeKeepsDataAndLogsBesideTheProgram) {
  vellumio::testing::TempDir dir;
  // A copy lets the marker sit beside the program without turning the build folder portable.
  fs::copy_file(VELLUMIO_BIN, dir / "vellumio");
  fs::permissions(dir / "vellumio", fs::perms::owner_all);
  // The program's resources (its tray artwork) beside the copy.
  fs::create_directory_symlink(fs::path(VELLUMIO_BIN).parent_path() / "resources",
                               dir / "resources");
  fs::create_directory(dir / "portable");  // a folder counts as the marker
  // The home passed is the program's own folder, so logs sent to the XDG state folder would appear
  // as "state" there, which is checked below.
  auto r = launch(dir / "vellumio", {"--debug"}, dir.path(), {{"VELLUMIO_LOG", "a=b=c"}});
  EXPECT_EQ(r.status, 0) << r.err;
  // The closing newline pins the whole path; a longer one that merely starts the same would not
  // match.
  EXPECT_NE(r.err.find("[portable] data dir: " + (dir / "Data").string() + "\n"), std::string::npos)
      << r.err;
  fs::path log = dir / "Data" / "logs" / "vellumio.log";
  ASSERT_TRUE(fs::exists(log));
  std::string text = vellumio::testing::read_file(log);
  // The filter's warning waits for logging and reaches the file (the console is quiet under
  // tests).
  EXPECT_NE(text.find("][WARN] Ignoring invalid VELLUMIO_LOG value 'a=b=c'"), std::string::npos);
  // Trace lines in the file show that --debug took effect even though the filter value was
  // rejected.
  EXPECT_NE(text.find("][TRACE] "), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir / "state"));
  // These compare raw text, so key order matters. The create record is cut before its further
  // fields, while the show record must end right after "op".
  EXPECT_NE(r.out.find(R"({"shell":"window","label":"main","op":"create")"), std::string::npos);
  EXPECT_NE(r.out.find(R"({"shell":"window","label":"main","op":"show"})"), std::string::npos);
}

}  // namespace
}  // namespace vellumio::startup
