// The windowed shell in this process, on a private X server: the command bridge only on the
// program's own pages, navigation away handed to the opener hook, and queries answered on any
// thread without waiting for the main thread.
#include "shell_gtk/gtk_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app_handle/app.h"
#include "shell_gtk/desktop_session.h"
#include "support/eventually.h"
#include "support/http_stand_in.h"

namespace {

using vellumio::app::App;
using vellumio::app::Request;
using vellumio::app::WindowConfig;
using vellumio::shell_gtk::GtkShell;
using vellumio::shell_gtk::GtkShellHooks;
using vellumio::shell_gtk::Page;
using vellumio::testing::eventually;
using vellumio::testing::HttpStandIn;
using vellumio::testing::RecordedRequest;
using vellumio::testing::ScriptedResponse;

WindowConfig window_at(std::string label, std::string url, bool visible) {
  WindowConfig c;
  c.label = std::move(label);
  c.url = std::move(url);
  c.title = c.label;
  c.width = 320;
  c.height = 240;
  c.visible = visible;
  return c;
}

TEST(GtkShell, OnlyTheProgramsPagesGetTheBridgeAndTheyStayOnThem) {
  VELLUMIO_DESKTOP_TEST();
  HttpStandIn server;
  server.set_handler([](const RecordedRequest& r) {
    if (r.path() == "/foreign.html")
      return ScriptedResponse::text(
          200,
          "<script>fetch('/report?bridge=' + typeof window.vellumio + '&handler=' + "
          "!!(window.webkit && window.webkit.messageHandlers && "
          "window.webkit.messageHandlers.vellumio));</script>",
          "text/html");
    return ScriptedResponse::text(200, "ok");
  });
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;

  std::mutex m;
  std::vector<std::string> handed_over;
  std::vector<std::string> invokes;
  const std::string away = server.url("/away");
  GtkShellHooks hooks;
  hooks.pages = [away](std::string_view path) -> std::optional<Page> {
    if (path != "index.html") return std::nullopt;
    return Page{
        "<script>window.vellumio.invoke('probe', {n: 1}).then((v) => { "
        "location.href = '" +
            away + "?got=' + v; });</script>",
        "text/html"};
  };
  hooks.open_foreign = [&](std::string_view address) {
    std::lock_guard lock(m);
    handed_over.emplace_back(address);
  };
  shell->set_hooks(std::move(hooks));
  App app(shell, 2);
  ASSERT_TRUE(shell->create_window(window_at("main", "/", true)));
  ASSERT_TRUE(shell->create_window(window_at("docs", server.url("/foreign.html"), true)));
  auto reported = [&] {
    for (const auto& r : server.requests())
      if (r.path() == "/report") return true;
    return false;
  };
  (void)app.pool().post([&] {
    // Bounds a hung page; the loop ends as soon as both pages did their part.
    eventually([&] {
      std::lock_guard lock(m);
      return reported() && !handed_over.empty();
    });
    shell->request_exit(0);
  });
  const int code = shell->run(app, [&](Request&& r) {
    if (r.name != "probe") return false;
    {
      std::lock_guard lock(m);
      invokes.push_back(r.window + " " + r.origin.value_or("-") + " " +
                        std::get<nlohmann::json>(r.payload).dump());
    }
    r.responder.resolve("42");
    return true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(invokes, std::vector<std::string>{"main vellumio-app://localhost {\"n\":1}"});
  EXPECT_EQ(handed_over, std::vector<std::string>{away + "?got=42"});
  std::vector<std::string> seen;
  for (const auto& r : server.requests()) seen.push_back(r.path() + "?" + r.query());
  // The foreign page saw no bridge and no handler, and nothing was loaded from /away.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "/report?bridge=undefined&handler=false"),
            seen.end())
      << ::testing::PrintToString(seen);
  for (const auto& s : seen) EXPECT_FALSE(s.starts_with("/away")) << s;
}

TEST(GtkShell, QueriesAnswerOnThePoolAndOnTheMainThread) {
  VELLUMIO_DESKTOP_TEST();
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;
  App app(shell, 2);
  ASSERT_TRUE(shell->create_window(window_at("probe", "about:blank", false)));
  ASSERT_TRUE(shell->show_window("probe"));
  EXPECT_FALSE(shell->show_window("nobody").has_value());

  struct Answers {
    bool visible = false;
    bool hidden_after = true;
    vellumio::app::Theme theme = vellumio::app::Theme::Dark;
    std::vector<vellumio::app::MonitorInfo> monitors;
    bool cursor = false;
  };
  Answers pool, main;
  auto ask = [&](Answers& a) {
    auto w = shell->window("probe");
    a.visible = w && w->visible;
    a.theme = shell->theme();
    a.monitors = shell->monitors();
    a.cursor = shell->cursor_position().has_value();
  };
  (void)app.pool().post([&] {
    ask(pool);
    (void)shell->hide_window("probe");
    pool.hidden_after = shell->window("probe")->visible;
    (void)shell->show_window("probe");
    (void)shell->run_on_main_thread([&] {
      ask(main);
      (void)shell->hide_window("probe");
      main.hidden_after = shell->window("probe")->visible;
      shell->request_exit(3);
    });
  });
  EXPECT_EQ(shell->run(app, [](Request&&) { return false; }), 3);
  const std::vector<vellumio::app::MonitorInfo> screen = {{0, 0, 1920, 1080, 1.0}};
  for (const Answers* a : {&pool, &main}) {
    EXPECT_TRUE(a->visible);
    EXPECT_FALSE(a->hidden_after);
    EXPECT_EQ(a->theme, vellumio::app::Theme::Light);
    EXPECT_EQ(a->monitors, screen);
    EXPECT_TRUE(a->cursor);
  }
  EXPECT_EQ(shell->primary_monitor(), screen[0]);
}

}  // namespace
