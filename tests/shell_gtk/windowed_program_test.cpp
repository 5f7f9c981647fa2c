// The built desktop program with its windowed shell on a private X server and session bus: a
// test page talks to the back end over the command bridge, the satellite windows are found by
// their X11 role, and a StatusNotifier host written for the tests (support/tray_watcher.py)
// reads and clicks the tray.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/asset_server.h"
#include "shell_gtk/desktop_session.h"
#include "support/eventually.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::eventually;

// The page drives the program: each deep link "vellumio://test/<step>" that reaches it (an
// event sent to every window, the main one among them) runs one command, and every outcome is
// logged through the quick-ask log command. The pages' policy admits scripts of their own origin
// only, so the script is a file of its own.
constexpr const char* kPage =
    R"(<!doctype html><html><body><script src="app.js"></script></body></html>)";
constexpr const char* kScript = R"(
const v = window.__VELLUMIO_BRIDGE__;
const log = (m) => v.invoke("quick_ask_log", {message: m});
const steps = {
  onboard: () => v.invoke("mark_onboarding_completed"),
  resize: () => v.invoke("resize_mini_bar_window", {width: 300, height: 48}),
  german: () => v.invoke("change_app_language_setting", {language: "de"}),
};
v.listen("deep-link-url", (url) => {
  log("event " + url);
  const step = steps[url.replace("vellumio://test/", "")];
  if (step) step().then(() => log("done " + url), (e) => log("failed " + url + ": " + e));
});
log("bridge ok");
v.invoke("nope").then(() => log("nope resolved"), (e) => log("rejected: " + e));
// A page's event comes back to every window, this one among them.
v.listen("page-ping", (payload) => log("heard " + payload));
v.invoke("plugin:event|emit", {event: "page-ping", payload: "ping"});
// The page's own policy header, and a local file outside the asset protocol's folders.
fetch(location.origin + "/index.html").then(
    (r) => log("policy " + r.headers.get("Content-Security-Policy")), (e) => log("policy " + e));
const outside = new Image();
outside.onload = () => log("outside loaded");
outside.onerror = () => log("outside refused");
outside.src = "asset://localhost/" + encodeURIComponent("/etc/hostname");
)";

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One child answering one JSON line per request line.
class Watcher {
 public:
  Watcher() {
    auto child = vellumio::process::Child::start(
        {"/usr/bin/python3", std::string(VELLUMIO_TEST_DATA) + "/../support/tray_watcher.py"});
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message());
    if (child) child_.emplace(std::move(*child));
  }
  std::optional<json> next() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && child_) {
      if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return json::parse(line, nullptr, false);
      }
      pollfd p{child_->output_fd(), POLLIN, 0};
      ::poll(&p, 1, 200);
      char buf[8192];
      ssize_t n = ::read(child_->output_fd(), buf, sizeof buf);
      if (n > 0) pending_.append(buf, size_t(n));
      if (n == 0) break;
    }
    return std::nullopt;
  }
  json ask(const std::string& line) {
    if (!child_ || !child_->write_input(line + "\n")) return nullptr;
    return next().value_or(nullptr);
  }

 private:
  std::optional<vellumio::process::Child> child_;
  std::string pending_;
};

struct XWindow {
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;
};

std::string run_text(std::vector<std::string> argv) {
  vellumio::process::RunOptions o;
  o.argv = std::move(argv);
  o.stdin_null = true;
  o.timeout = std::chrono::seconds(20);
  auto r = vellumio::process::run(o);
  return r ? r->stdout_bytes : std::string();
}

// The top-level window whose WM_WINDOW_ROLE is `role`, as xwininfo describes it.
std::optional<XWindow> window_with_role(const std::string& role) {
  const std::string tree = run_text({"/usr/bin/xwininfo", "-root", "-children"});
  static const std::regex id_re(R"(^\s+(0x[0-9a-f]+) )");
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, id_re)) continue;
    const std::string id = m[1];
    const std::string prop = run_text({"/usr/bin/xprop", "-id", id, "WM_WINDOW_ROLE"});
    if (prop.find("= \"" + role + "\"") == std::string::npos) continue;
    const std::string info = run_text({"/usr/bin/xwininfo", "-id", id});
    auto number = [&](const std::string& key) {
      std::smatch v;
      std::regex re(key + R"(:\s+(-?\d+))");
      return std::regex_search(info, v, re) ? std::stoi(v[1]) : -1;
    };
    return XWindow{number("Absolute upper-left X"), number("Absolute upper-left Y"),
                   number("Width"), number("Height"),
                   info.find("Map State: IsViewable") != std::string::npos};
  }
  return std::nullopt;
}

// The watcher's visible entries and the shell's menu items, each as "label|enabled" ("-" for
// a separator).
std::vector<std::string> watcher_layout(const json& item) {
  std::vector<std::string> out;
  for (const auto& e : item.value("menu", json::array()))
    out.push_back(e.contains("separator") ? "-"
                                          : e["label"].get<std::string>() + "|" +
                                                (e["enabled"].get<bool>() ? "on" : "off"));
  return out;
}
std::vector<std::string> shell_layout(const json& menu_line) {
  std::vector<std::string> out;
  for (const auto& e : menu_line["items"])
    out.push_back(e.value("separator", false) ? "-"
                                              : e["text"].get<std::string>() + "|" +
                                                    (e["enabled"].get<bool>() ? "on" : "off"));
  return out;
}
// An indicator host reports no click on the icon, so the windowed shell's menu carries the
// mini bar's entry in a group of its own after the version; the headless shell's has none.
std::vector<std::string> with_mini_bar(std::vector<std::string> layout, const std::string& text) {
  if (layout.size() >= 2) layout.insert(layout.begin() + 2, {text + "|on", "-"});
  return layout;
}
std::string text_of(const json& menu_line, const std::string& id) {
  for (const auto& e : menu_line["items"])
    if (e.value("id", "") == id) return e["text"];
  return {};
}

// The menus the shell is given for the idle tray before and after the switch to German, as
// the headless shell reports them for the same commands.
std::pair<json, json> expected_menus() {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.run(
      vellumio::testing::request_line(1, "mark_onboarding_completed") +
      vellumio::testing::request_line(2, "change_app_language_setting", {{"language", "de"}}));
  std::vector<json> menus;
  for (const auto& l : run.lines)
    if (l.value("shell", "") == "tray" && l.value("op", "") == "menu") menus.push_back(l);
  if (menus.empty()) return {json(), json()};
  return {menus.front(), menus.back()};
}

TEST(WindowedProgram, BridgeWindowsAndTrayThroughTheRealProgram) {
  VELLUMIO_DESKTOP_TEST();
  const auto [english, german] = expected_menus();
  ASSERT_TRUE(english.is_object());
  ASSERT_EQ(german.value("language", ""), "de");

  vellumio::testing::TempDir home;
  vellumio::testing::write_file(home / "pages" / "index.html", kPage);
  vellumio::testing::write_file(home / "pages" / "app.js", kScript);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"VELLUMIO_SHELL", ""},
      {"HOME", home.path().string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_STATE_HOME", (home / "state").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_RUNTIME_DIR", (home / "run").string()},
      {"VELLUMIO_PAGES_DIR", (home / "pages").string()}};
  fs::create_directories(home / "run");
  const fs::path log_file = home / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log";
  auto logged = [&](const std::string& message) {
    return eventually([&] {
      return read_text(log_file).find("[quick-ask][ui] " + message) != std::string::npos;
    });
  };
  auto second_launch = [&](const std::string& step) {
    vellumio::process::RunOptions o;
    o.argv = {VELLUMIO_BIN, "vellumio://test/" + step};
    o.env = env;
    o.stdin_null = true;
    o.discard_stderr = true;
    o.timeout = std::chrono::seconds(30);
    auto r = vellumio::process::run(o);
    EXPECT_TRUE(r && r->exit_code == 0) << step;
  };

  Watcher watcher;
  ASSERT_EQ(watcher.next().value_or(nullptr), json({{"ready", true}}));

  std::optional<int> status;
  std::thread program([&] {
    vellumio::process::RunOptions o;
    o.argv = {VELLUMIO_BIN};
    o.env = env;
    o.stdin_null = true;
    o.discard_stderr = true;
    o.timeout = std::chrono::seconds(180);
    auto r = vellumio::process::run(o);
    if (r) status = r->exit_code;
  });

  // The bridge: a command's value, a rejection with the command's error text.
  EXPECT_TRUE(logged("bridge ok"));
  EXPECT_TRUE(logged("rejected: Command nope not found"));
  EXPECT_TRUE(logged("heard ping"));
  EXPECT_TRUE(logged("policy " + std::string(vellumio::shell::kContentSecurityPolicy)));
  EXPECT_TRUE(logged("outside refused"));
  EXPECT_NE(read_text(log_file).find("asset outside the scope refused"), std::string::npos);
  EXPECT_TRUE(eventually([] {
    auto w = window_with_role("main");
    return w && w->mapped;
  }));

  // Before onboarding the icon is passive, with the idle menu in English.
  json item;
  EXPECT_TRUE(eventually([&] {
    item = watcher.ask("item");
    return item.value("registered", false);
  }));
  EXPECT_EQ(item["status"], "Passive");
  EXPECT_EQ(item["title"], "Vellumio");
  EXPECT_EQ(fs::path(item.value("icon", "")).filename(), "tray_idle_dark.png");
  EXPECT_EQ(watcher_layout(item), with_mini_bar(shell_layout(english), "Mini Bar"));

  // An event sent to the windows reaches the page's listener, which completes onboarding.
  second_launch("onboard");
  EXPECT_TRUE(logged("event vellumio://test/onboard"));
  EXPECT_TRUE(logged("done vellumio://test/onboard"));
  EXPECT_TRUE(eventually([&] { return watcher.ask("item").value("status", "") == "Active"; }));

  // The middle click opens the mini bar in the top-right corner of the 1920 × 1080 screen.
  EXPECT_EQ(watcher.ask("secondary"), json({{"secondary", true}}));
  std::optional<XWindow> bar;
  EXPECT_TRUE(eventually([&] {
    bar = window_with_role("mini_bar");
    return bar && bar->mapped;
  }));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->x, 1526);
  EXPECT_EQ(bar->y, 30);
  EXPECT_EQ(bar->width, 388);
  EXPECT_EQ(bar->height, 500);

  second_launch("resize");
  EXPECT_TRUE(logged("done vellumio://test/resize"));
  EXPECT_TRUE(eventually([&] {
    bar = window_with_role("mini_bar");
    return bar && bar->width == 300 && bar->height == 48;
  })) << (bar ? bar->width : -1)
      << " x " << (bar ? bar->height : -1);

  // The menu follows the app language.
  second_launch("german");
  EXPECT_TRUE(logged("done vellumio://test/german"));
  EXPECT_TRUE(eventually([&] {
    item = watcher.ask("item");
    return watcher_layout(item) == with_mini_bar(shell_layout(german), "Mini-Leiste");
  })) << item.dump();

  // The quit entry ends the program with status 0.
  const std::string quit = text_of(german, "quit");
  ASSERT_FALSE(quit.empty());
  EXPECT_TRUE(watcher.ask("click " + quit).contains("clicked"));
  program.join();
  EXPECT_EQ(status, 0);
}

TEST(WindowedProgram, WithoutADisplayStartUpStops) {
  vellumio::testing::TempDir home;
  vellumio::process::RunOptions o;
  o.argv = {VELLUMIO_BIN};
  o.env = {{"VELLUMIO_SHELL", ""},
           {"DISPLAY", ""},
           {"WAYLAND_DISPLAY", "wayland-test-none"},
           {"HOME", home.path().string()},
           {"XDG_DATA_HOME", (home / "data").string()},
           {"XDG_STATE_HOME", (home / "state").string()}};
  o.stdin_null = true;
  o.timeout = std::chrono::seconds(60);
  auto r = vellumio::process::run(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->stderr_bytes,
            "Vellumio cannot start: no display (set DISPLAY, or VELLUMIO_SHELL=headless)\n");
}

}  // namespace
