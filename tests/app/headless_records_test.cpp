// The headless shell's records and input lines beyond commands and events: each operation
// printed as its line, each input line parsed into what the program receives, and the
// environment grammars read back from what they print.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app_handle/app.h"
#include "support/piped_shell.h"
#include "support/temp_dir.h"

namespace vellumio::app {
namespace {

using nlohmann::json;

// Tests the headless shell through pipes: operations on it must each print one JSON record, and
// lines fed to it must turn into tray callbacks, requests or stored dialog answers. `PipedShell`
// gives the tests the printed lines as parsed JSON. For the input side, `drive` writes all lines,
// closes the pipe and lets `run` work until the input ends, then returns what arrived. The last
// test turns monitor and pointer descriptions into values and back, and checks the shell's
// defaults.
TEST(HeadlessRecordsTest, EachOperationPrintsItsRecord) {
  testing::PipedShell piped;
  HeadlessShell& shell = *piped.shell;
  WindowConfig c;
  c.label = "w";
  c.url = "/w";
  ASSERT_TRUE(shell.create_window(c));
  TrayConfig tray;
  tray.icon_path = "/icons/idle.png";
  ASSERT_TRUE(shell.build_tray(tray));
  // Window `w` and the tray have to exist for the operations below; the records of creating them
  // are dropped here so that they are not counted with the first case.
  piped.lines();
  piped.all.clear();
  testing::TempDir dir;
  const auto opened = dir / "a b.md";
  // The file has to exist, since `open_path` fails on a missing path. The blank in its name must
  // reach the record unchanged.
  testing::write_file(opened, "# a\n");

  struct Case {
    std::function<Status()> op;
    json record;
  };
  // The cases run in order on one shell, and the position and size set here are checked again
  // after the loop.
  const Case cases[] = {
      {[&] { return shell.set_position("w", 10.5, -20); },
       {{"shell", "window"}, {"label", "w"}, {"op", "move"}, {"x", 10.5}, {"y", -20}}},
      {[&] { return shell.set_size("w", 300, 200); },
       {{"shell", "window"}, {"label", "w"}, {"op", "size"}, {"width", 300}, {"height", 200}}},
      {[&] { return shell.center_window("w"); },
       {{"shell", "window"}, {"label", "w"}, {"op", "centre"}}},
      {[&] { return shell.raise_window("w"); },
       {{"shell", "window"}, {"label", "w"}, {"op", "raise"}}},
      {[&] { return shell.unminimize_window("w"); },
       {{"shell", "window"}, {"label", "w"}, {"op", "unminimize"}}},
      {[&] { return shell.set_tray_icon("/icons/rec.png"); },
       {{"shell", "tray"}, {"op", "icon"}, {"path", "/icons/rec.png"}}},
      {[&] { return shell.set_tray_tooltip("Vellumio - recording"); },
       {{"shell", "tray"}, {"op", "tooltip"}, {"text", "Vellumio - recording"}}},
      {[&] {
         // The second item has its last field, the separator flag, set, so its record holds only
         // `separator`. `quit` gives no accelerator, which is printed as null.
         TrayMenu menu{"de",
                       {{"open", "Öffnen", true, "CmdOrCtrl+O"},
                        {"", "", true, std::nullopt, true},
                        {"quit", "Beenden", false}}};
         return shell.set_tray_menu(menu);
       },
       {{"shell", "tray"},
        {"op", "menu"},
        {"language", "de"},
        {"items",
         {{{"id", "open"}, {"text", "Öffnen"}, {"enabled", true}, {"accelerator", "CmdOrCtrl+O"}},
          {{"separator", true}},
          {{"id", "quit"}, {"text", "Beenden"}, {"enabled", false}, {"accelerator", nullptr}}}}}},
      {[&] { return shell.open_path(opened); }, {{"shell", "open"}, {"path", opened.string()}}},
      {[&] { return shell.open_url("https://example.com/x?y=1"); },
       {{"shell", "open"}, {"url", "https://example.com/x?y=1"}}},
      {[&] { return shell.reveal_path("/tmp/f.wav"); },
       {{"shell", "reveal"}, {"path", "/tmp/f.wav"}}},
      {[&] {
         return shell.notify({"Saved", "The meeting was saved", std::nullopt});
       },
       {{"shell", "notify"},
        {"title", "Saved"},
        {"body", "The meeting was saved"},
        {"icon", nullptr}}},
      {[&] {
         // Prints its record and returns, so the test process carries on; the lambda supplies the
         // success status.
         shell.restart();
         return Status{};
       },
       {{"shell", "restart"}}},
  };
  for (const Case& c : cases) {
    piped.all.clear();
    ASSERT_TRUE(c.op());
    auto lines = piped.lines();
    // Exactly one line: an operation that printed nothing or twice fails here.
    ASSERT_EQ(lines.size(), 1u) << c.record;
    EXPECT_EQ(lines[0], c.record);
  }
  // An unknown label gives an error naming the window.
  auto missing = shell.set_size("nope", 1, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "window `nope` not found");
  // Nothing to open: the system's text, and no record.
  piped.all.clear();
  auto gone = shell.open_path(dir / "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), (dir / "gone").string() + ": No such file or directory");
  EXPECT_TRUE(piped.lines().empty());
  // The shell keeps the values as well as printing them, and the failed resize of `nope` left `w`
  // at width 300.
  EXPECT_EQ(shell.window("w")->x, 10.5);
  EXPECT_EQ(shell.window("w")->config.width, 300);
}

// Runs the shell over `input` (then end of input); the tray records its events, requests are
// kept.
struct Driven {
  std::vector<std::string> tray_events;
  std::vector<Request> requests;
  std::vector<json> lines;
};

// Everything happens on the calling thread: nothing reads the pipe until `run` starts, so `input`
// has to fit into the pipe's buffer. `check` sees the shell after all lines have been handled.
Driven drive(const std::string& input, const std::function<void(HeadlessShell&)>& check = {}) {
  int in[2];
  EXPECT_EQ(::pipe(in), 0);
  testing::PipedShell out;
  // Reads from the new pipe but writes into the one belonging to `out`, which is how `out.lines()`
  // can return its records.
  auto shell = std::make_shared<HeadlessShell>(in[0], out.fds[1]);
  App app{shell, 1};
  Driven d;
  TrayConfig tray;
  tray.on_menu_event = [&](std::string_view id) {
    d.tray_events.push_back("menu " + std::string(id));
  };
  tray.on_icon_event = [&](const TrayIconEvent& e) {
    // The enums are written as numbers: a right button going down gives `click 1 0`.
    d.tray_events.push_back(fmt::format("click {} {}", int(e.button), int(e.state)));
  };
  EXPECT_TRUE(shell->build_tray(tray));
  EXPECT_EQ(::write(in[1], input.data(), input.size()), ssize_t(input.size()));
  ::close(in[1]);
  // Returns because the write end was closed just before; with it open, `run` would wait for more
  // input.
  shell->run(app, [&](Request&& r) {
    // Answered before the move below, which takes the responder along with the request.
    r.responder.resolve("null");
    d.requests.push_back(std::move(r));
    return true;
  });
  ::close(in[0]);
  if (check) check(*shell);
  d.lines = out.lines();
  return d;
}

TEST(HeadlessRecordsTest, InputLinesReachTheProgram) {
  // Eleven lines, two of them bad: the click without a button and the dialog answer whose value is
  // an object. The lines after the bad click are still handled.
  auto d = drive(R"({"tray":"menu","id":"quit"})"
                 "\n"
                 R"({"tray":{"menu":"open"}})"
                 "\n"
                 R"({"tray":"click","button":"right","state":"down"})"
                 "\n"
                 R"({"tray":"click","button":"up"})"
                 "\n"
                 R"({"id":1,"cmd":"x","origin":"http://127.0.0.1:5173"})"
                 "\n"
                 R"({"id":2,"cmd":"y"})"
                 "\n"
                 R"({"shell_answer":"dialog","value":"/a.wav"})"
                 "\n"
                 R"({"shell_answer":"dialog","value":["/a","/b"]})"
                 "\n"
                 R"({"shell_answer":"dialog","value":false})"
                 "\n"
                 R"({"shell_answer":"dialog","value":null})"
                 "\n"
                 R"({"id":9,"shell_answer":"dialog","value":{"x":1}})"
                 "\n",
                 [](HeadlessShell& shell) {
                   // Dialog answers come out in order of arrival, as JSON text. An answered null
                   // is the string `null`, unlike the empty optional for no answer left.
                   for (const char* expected : {R"("/a.wav")", R"(["/a","/b"])", "false", "null"})
                     EXPECT_EQ(shell.take_dialog_answer(), expected);
                   EXPECT_EQ(shell.take_dialog_answer(), std::nullopt);  // none left: cancelled
                 });
  // Both ways of writing a menu choice give the same kind of event, and the bad click adds none.
  EXPECT_EQ(d.tray_events, (std::vector<std::string>{"menu quit", "menu open", "click 1 0"}));
  // The line with id 9 does not count as a request, because it is a dialog answer.
  ASSERT_EQ(d.requests.size(), 2u);
  EXPECT_EQ(d.requests[0].origin, "http://127.0.0.1:5173");
  EXPECT_EQ(d.requests[1].origin, std::nullopt);
  std::vector<json> bad;
  for (const auto& l : d.lines)
    if (l.contains("err")) bad.push_back(l);
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0]["err"], "bad request: `button` must be left, right or middle");
  // The error repeats the id of the rejected line, so the sender can match them.
  EXPECT_EQ(bad[1]["id"], 9);
}

TEST(HeadlessRecordsTest, MonitorAndPointerGrammarsRoundTrip) {
  struct Case {
    std::string text;
    std::vector<MonitorInfo> monitors;
  };
  const Case cases[] = {
      {"1920x1080+0+0@1", {{0, 0, 1920, 1080, 1.0}}},
      {"1920x1080+0+0@1;2880x1620+1920+0@1.5",
       {{0, 0, 1920, 1080, 1.0}, {1920, 0, 2880, 1620, 1.5}}},
      {"2560x1440+0+0@2;1280x1024+-1280+200@1",
       {{0, 0, 2560, 1440, 2.0}, {-1280, 200, 1280, 1024, 1.0}}},
  };
  for (const Case& c : cases) {
    auto parsed = HeadlessShell::parse_monitors(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.monitors);
    // Must give the same text back, so a scale of 1.0 is printed as `1`.
    EXPECT_EQ(HeadlessShell::format_monitors(*parsed), c.text);
  }
  // Besides malformed text this refuses zero width, zero scale, a trailing separator and a lone
  // monitor that does not start at 0,0.
  for (const char* bad : {"", "big", "1920x1080+0+0", "1920x1080+10+0@1", "0x1080+0+0@1",
                          "1920x1080+0+0@0", "1920x1080+0+0@1;", "axb+0+0@1"})
    EXPECT_FALSE(HeadlessShell::parse_monitors(bad)) << bad;

  // Includes a negative coordinate, which has to survive printing and parsing.
  for (const PhysicalPoint p : {PhysicalPoint{960, 540}, PhysicalPoint{-5, 2000}}) {
    auto back = HeadlessShell::parse_cursor(HeadlessShell::format_cursor(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
  }
  // Two whole numbers with a comma between them are required, so `1;2` and `1.5,2` both fail.
  for (const char* bad : {"", "1", "1;2", "x,1", "1.5,2"})
    EXPECT_FALSE(HeadlessShell::parse_cursor(bad)) << bad;

  testing::PipedShell piped;
  // With no description given there is one monitor at scale 1, and the pointer is at its centre:
  // 1920 / 2 = 960 and 1080 / 2 = 540.
  EXPECT_EQ(piped.shell->monitors(), (std::vector<MonitorInfo>{{0, 0, 1920, 1080, 1.0}}));
  EXPECT_EQ(piped.shell->cursor_position(), (PhysicalPoint{960, 540}));
}

}  // namespace
}  // namespace vellumio::app
