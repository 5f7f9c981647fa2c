// The headless shell in process: shell effect lines, events both ways, window records.
#include "app/headless_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/command.h"
#include "app/dispatcher.h"
#include "app_handle/app.h"

namespace vellumio::app {
namespace {

using nlohmann::json;

// Runs a shell on pipes; the test writes input lines and reads output lines.
class ShellRun {
 public:
  ShellRun() {
    EXPECT_EQ(pipe2(in_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out_, O_CLOEXEC), 0);
    shell = std::make_shared<HeadlessShell>(in_[0], out_[1]);
    shell->set_exit_grace(std::chrono::milliseconds(2000));
    app = std::make_unique<App>(shell, 2);
  }
  ~ShellRun() {
    close_input();
    if (thread_.joinable()) (void)drain();
    for (int fd : {in_[0], out_[0], out_[1]}) close(fd);
  }
  void start(CommandRegistry& registry) {
    thread_ = std::thread([this, &registry] {
      code = shell->run(*app,
                        [&](Request&& r) { return invoke_handler(registry, *app, std::move(r)); });
      ::close(out_[1]);
      out_[1] = -1;
    });
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(in_[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void close_input() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  // Reads everything until the shell closed its output (drained before the join, see drain).
  std::vector<json> all_lines() {
    const std::string text = drain();
    std::vector<json> lines;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(json::parse(l));
    return lines;
  }

  std::shared_ptr<HeadlessShell> shell;
  std::unique_ptr<App> app;
  int code = -1;

 private:
  // Reads while the shell runs, then joins it: a writer blocked on a full pipe holds the
  // output lock the shell needs for its exit line, so joining first could wait for ever.
  std::string drain() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out_[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    thread_.join();
    return text;
  }

  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::thread thread_;
};

TEST(HeadlessShell, ShellEffectLinesAndRecords) {
  ShellRun run;
  CommandRegistry registry;
  registry.add(sync_command("open_windows", {}, [](App& app) -> Status {
    Shell& s = app.shell();
    VL_TRY(s.create_window({"main", "/", "Vellumio", 1400, 900, 1100, 720, false, {}}));
    VL_TRY(s.show_window("main"));
    VL_TRY(s.focus_window("main"));
    VL_TRY(s.set_min_size("main", 500, 400));
    VL_TRY(s.set_zoom("main", 1.25));
    VL_TRY(s.hide_window("main"));
    VL_TRY(s.create_tray("/icons/tray.png"));
    VL_TRY(s.set_tray_visible(false));
    VL_TRY(s.set_tray_menu({"en", {{"quit", "Quit", true}}}));
    VL_TRY(s.set_autostart(true));
    VL_TRY(s.register_scheme("vellumio"));
    s.report_plugins({"dialog", "log"});
    return s.show_window("nowhere");
  }));
  run.start(registry);
  run.send(R"({"id":1,"cmd":"open_windows"})");
  run.close_input();
  auto lines = run.all_lines();
  const std::vector<json> expected = {
      {{"shell", "window"},
       {"label", "main"},
       {"op", "create"},
       {"url", "/"},
       {"title", "Vellumio"},
       {"width", 1400.0},
       {"height", 900.0},
       {"min_width", 1100.0},
       {"min_height", 720.0},
       {"visible", false},
       {"data_dir", nullptr},
       {"attributes",
        {{"decorations", true},
         {"shadow", true},
         {"transparent", false},
         {"always_on_top", false},
         {"focused", true},
         {"skip_taskbar", false},
         {"resizable", true},
         {"minimizable", true},
         {"maximizable", true},
         {"closable", true}}}},
      {{"shell", "window"}, {"label", "main"}, {"op", "show"}},
      {{"shell", "window"}, {"label", "main"}, {"op", "focus"}},
      {{"shell", "window"},
       {"label", "main"},
       {"op", "min_size"},
       {"width", 500.0},
       {"height", 400.0}},
      {{"shell", "window"}, {"label", "main"}, {"op", "zoom"}, {"value", 1.25}},
      {{"shell", "window"}, {"label", "main"}, {"op", "hide"}},
      {{"shell", "tray"},
       {"op", "create"},
       {"icon", "/icons/tray.png"},
       {"tooltip", ""},
       {"template", false},
       {"menu_on_left_click", true},
       {"width", 0},
       {"height", 0}},
      {{"shell", "tray"}, {"op", "visible"}, {"value", false}},
      {{"shell", "tray"},
       {"op", "menu"},
       {"language", "en"},
       {"items",
        {{{"id", "quit"}, {"text", "Quit"}, {"enabled", true}, {"accelerator", nullptr}}}}},
      {{"shell", "autostart"}, {"enabled", true}},
      {{"shell", "scheme"}, {"scheme", "vellumio"}},
      {{"shell", "plugins"}, {"ids", {"dialog", "log"}}},
      {{"id", 1}, {"err", "window `nowhere` not found"}},
      {{"shell", "exit"}, {"code", 0}},
  };
  EXPECT_EQ(lines, expected);
  auto main = run.shell->window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->zoom, 1.25);
  EXPECT_EQ(main->config.min_width, 500);
  EXPECT_EQ(run.shell->primary_monitor().width, 1920);
  EXPECT_EQ(run.shell->theme(), Theme::Light);
}

TEST(HeadlessShell, EventsBothWaysAndExitFromACommand) {
  ShellRun run;
  std::string heard;
  run.app->listen("ping", [&](std::string_view payload) {
    heard = payload;
    run.app->emit_to("main", "pong", json{{"seen", true}});
  });
  CommandRegistry registry;
  registry.add(sync_command("quit_app", {}, [](App& app) {
    app.emit("bye", json(1));
    app.exit(0);
  }));
  run.start(registry);
  run.send(R"({"event":"ping","payload":{"n":2}})");
  run.send(R"({"id":"q","cmd":"quit_app"})");
  run.send(R"({"id":"late","cmd":"quit_app"})");  // never read: the shell has exited
  auto lines = run.all_lines();
  const std::vector<json> expected = {
      {{"event", "pong"}, {"to", "main"}, {"payload", {{"seen", true}}}},
      {{"event", "bye"}, {"to", nullptr}, {"payload", 1}},
      {{"id", "q"}, {"ok", nullptr}},
      {{"shell", "exit"}, {"code", 0}},
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(heard, R"({"n":2})");
}

TEST(HeadlessShell, PendingAsyncAnswersAreWrittenBeforeTheExitLine) {
  ShellRun run;
  CommandRegistry registry;
  registry.add(async_command("slow_answer", {}, []() -> Result<int> {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 7;
  }));
  run.start(registry);
  run.send(R"({"id":1,"cmd":"slow_answer"})");
  run.close_input();
  auto lines = run.all_lines();
  const std::vector<json> expected = {{{"id", 1}, {"ok", 7}}, {{"shell", "exit"}, {"code", 0}}};
  EXPECT_EQ(lines, expected);
}

// A line past the size limit is refused once, while it is still coming in, and skipped to its
// end; the lines around it are answered.
TEST(HeadlessShell, AnOverLongLineIsRefusedAndTheLoopGoesOn) {
  ShellRun run;
  CommandRegistry registry;
  registry.add(sync_command("echo_number", {"n"}, [](int n) -> Result<int> { return n; }));
  run.start(registry);
  run.send(R"({"id":1,"cmd":"echo_number","args":{"n":1}})");
  run.send(R"({"id":2,"cmd":"echo_number","args":{"n":")" + std::string(17u << 20, 'x') + R"("}})");
  run.send(R"({"id":3,"cmd":"echo_number","args":{"n":3}})");
  run.close_input();
  auto lines = run.all_lines();
  const std::vector<json> expected = {
      {{"id", 1}, {"ok", 1}},
      {{"id", nullptr}, {"err", "bad request: line longer than 16777216 bytes"}},
      {{"id", 3}, {"ok", 3}},
      {{"shell", "exit"}, {"code", 0}},
  };
  EXPECT_EQ(lines, expected);
}

// A command that restarts the program gets no answer: the restart record is the last line, as
// the exit line is otherwise, and the loop ends with status 0.
TEST(HeadlessShell, TheRestartRecordIsTheLastLine) {
  ShellRun run;
  CommandRegistry registry;
  registry.add(sync_command("sign_out", {}, [](App& app) {
    app.emit("signed-out", json(nullptr));
    app.shell().restart();
    app.emit("after", json(1));
  }));
  run.start(registry);
  run.send(R"({"id":1,"cmd":"sign_out"})");
  run.send(R"({"id":2,"cmd":"sign_out"})");
  run.close_input();
  auto lines = run.all_lines();
  const std::vector<json> expected = {
      {{"event", "signed-out"}, {"to", nullptr}, {"payload", nullptr}},
      {{"shell", "restart"}},
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(run.code, 0);
}

// A thread that keeps emitting while the program shuts down: the exit line is the last line,
// whatever the timing (a recording overlay shown by a late dictation start once followed it).
TEST(HeadlessShell, NoLineFollowsTheExitLine) {
  ShellRun run;
  CommandRegistry registry;
  std::atomic<bool> stop{false};
  std::thread emitter([&] {
    while (!stop) run.app->emit("tick", json(1));
  });
  run.start(registry);
  run.close_input();
  auto lines = run.all_lines();
  stop = true;
  emitter.join();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (json{{"shell", "exit"}, {"code", 0}}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), json{{"shell", "exit"}, {"code", 0}}), 1);
}

}  // namespace
}  // namespace vellumio::app
