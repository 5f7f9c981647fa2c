// The windowed shell in this process, on a private X server: the command bridge only on the
// program's own pages, pages and local files from the asset server, navigation away handed to
// the opener hook, and queries answered on any thread without waiting for the main thread.
#include "shell_gtk/gtk_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app_handle/app.h"
#include "shell/asset_server.h"
#include "shell_gtk/desktop_session.h"
#include "support/eventually.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace {

using vellumio::app::App;
using vellumio::app::Request;
using vellumio::app::WindowConfig;
using vellumio::shell::AssetServer;
using vellumio::shell_gtk::GtkShell;
using vellumio::shell_gtk::GtkShellHooks;
using vellumio::testing::eventually;
using vellumio::testing::HttpStandIn;
using vellumio::testing::RecordedRequest;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::TempDir;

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

// The asset server of a page folder, managed by `app` as the program does it.
void serve_pages(App& app, const std::filesystem::path& dir,
                 std::vector<std::filesystem::path> asset_roots = {}) {
  AssetServer::Options o;
  o.pages_dir = dir;
  o.asset_roots = [asset_roots] { return vellumio::shell::UserFileRoots{asset_roots, {}, {}, {}}; };
  app.manage(std::make_shared<AssetServer>(std::move(o)));
}

TEST(GtkShell, OnlyTheProgramsPagesGetTheBridgeAndTheyStayOnThem) {
  VELLUMIO_DESKTOP_TEST();
  HttpStandIn server;
  server.set_handler([](const RecordedRequest& r) {
    if (r.path() == "/foreign.html")
      return ScriptedResponse::text(
          200,
          "<script>fetch('/report?bridge=' + typeof window.__VELLUMIO_BRIDGE__ + '&handler=' + "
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
  // The pages' policy allows scripts of their own origin only: the probe is a file of its own.
  TempDir pages;
  vellumio::testing::write_file(pages / "index.html", "<script src=\"probe.js\"></script>");
  // A script's own navigation away is stopped without a click, and the page stays to say so.
  vellumio::testing::write_file(pages / "probe.js",
                                "const b = window.__VELLUMIO_BRIDGE__;\n"
                                "b.invoke('probe', {n: 1}).then((v) => { location.href = '" +
                                    away +
                                    "?got=' + v; setTimeout(() => b.invoke('probe', {n: 2}), "
                                    "300); });");
  GtkShellHooks hooks;
  hooks.open_foreign = [&](std::string_view address) {
    std::lock_guard lock(m);
    handed_over.emplace_back(address);
  };
  shell->set_hooks(std::move(hooks));
  App app(shell, 2);
  serve_pages(app, pages.path());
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
      return reported() && invokes.size() == 2;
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
  EXPECT_EQ(invokes, (std::vector<std::string>{"main vellumio-app://localhost {\"n\":1}",
                                               "main vellumio-app://localhost {\"n\":2}"}));
  EXPECT_TRUE(handed_over.empty()) << ::testing::PrintToString(handed_over);
  std::vector<std::string> seen;
  for (const auto& r : server.requests()) seen.push_back(r.path() + "?" + r.query());
  // The foreign page saw no bridge and no handler, and nothing was loaded from /away.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "/report?bridge=undefined&handler=false"),
            seen.end())
      << ::testing::PrintToString(seen);
  for (const auto& s : seen) EXPECT_FALSE(s.starts_with("/away")) << s;
}

// The web engine's page processes started by this process, its children's children included;
// with `loaded`, only those that have loaded the file of that name.
int web_processes_of_this_process(std::string_view loaded = {}) {
  std::map<int, int> parent;
  std::map<int, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.empty() || !std::isdigit(static_cast<unsigned char>(pid_text[0]))) continue;
    const std::string stat = vellumio::testing::read_file(entry.path() / "stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
      continue;
    const int pid = std::stoi(pid_text);
    name[pid] = stat.substr(open + 1, close - open - 1);
    parent[pid] = std::atoi(stat.c_str() + close + 4);  // ") S <ppid>"
  }
  int count = 0;
  for (const auto& [pid, comm] : name) {
    if (!comm.starts_with("WebKitWebProces")) continue;
    if (!loaded.empty() &&
        vellumio::testing::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "maps")
                .find(loaded) == std::string::npos)
      continue;
    for (int p = parent[pid]; p > 1; p = parent.contains(p) ? parent[p] : 0)
      if (p == int(::getpid())) {
        ++count;
        break;
      }
  }
  return count;
}

// A page that sends the command "probe" as soon as it runs.
void write_probe_page(const std::filesystem::path& pages) {
  vellumio::testing::write_file(pages / "index.html", "<script src=\"probe.js\"></script>");
  vellumio::testing::write_file(pages / "probe.js",
                                "window.__VELLUMIO_BRIDGE__.invoke('probe', {});");
}

// The windows whose pages sent "probe" and the web processes this process had once `done`
// (asked with the probed windows) held.
struct Probed {
  std::set<std::string> windows;
  int processes = -1;
  int with_extension = -1;  // of them, those running the program's own web extension
};
Probed run_until_probed(const std::shared_ptr<GtkShell>& shell, App& app,
                        const std::function<bool(const std::set<std::string>&)>& done) {
  std::mutex m;
  Probed out;
  auto finished = [&] {
    std::lock_guard lock(m);
    return done(out.windows);
  };
  (void)app.pool().post([&] {
    eventually(finished);
    out.processes = web_processes_of_this_process();
    out.with_extension = web_processes_of_this_process("libvellumio-web-extension.so");
    shell->request_exit(0);
  });
  shell->run(app, [&](Request&& r) {
    if (r.name != "probe") return false;
    {
      std::lock_guard lock(m);
      out.windows.insert(r.window);
    }
    r.responder.resolve("null");
    return true;
  });
  return out;
}

// The program's pages share one web process, whichever window came first; a foreign page never
// joins it, nor does a program page join a foreign page's.
TEST(GtkShell, OnlyTheProgramsPagesShareAWebProcess) {
  VELLUMIO_DESKTOP_TEST();
  HttpStandIn server;
  server.set_handler([](const RecordedRequest& r) {
    if (r.path() == "/foreign.html")
      return ScriptedResponse::text(
          200, "<script>fetch('/report?' + location.search.slice(1));</script>", "text/html");
    return ScriptedResponse::text(200, "ok");
  });
  TempDir pages;
  write_probe_page(pages.path());
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;
  App app(shell, 2);
  serve_pages(app, pages.path());
  // A foreign page first, the program's pages after it, and another foreign page among them.
  ASSERT_TRUE(shell->create_window(window_at("docs", server.url("/foreign.html?docs"), true)));
  ASSERT_TRUE(shell->create_window(window_at("main", "/", true)));
  ASSERT_TRUE(shell->create_window(window_at("help", server.url("/foreign.html?help"), false)));
  ASSERT_TRUE(shell->create_window(window_at("quick", "/", false)));
  auto reports = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path() == "/report";
    return n;
  };
  auto loaded = [&](const std::set<std::string>& probed) {
    return probed.size() == 2 && reports() == 2;
  };
  const Probed probed = run_until_probed(shell, app, loaded);
  ASSERT_TRUE(loaded(probed.windows));
  EXPECT_EQ(probed.processes, 3) << "one for the program's two pages, one for each foreign page";
}

// Satellites made visible, or made hidden and shown at once (a panel shown by a shortcut in the
// first moment after a start, its empty waiting document still loading), before the main page
// has loaded: each draws its page, in the main page's web process, and so does a hidden one.
TEST(GtkShell, SatellitesShownBeforeTheFirstPageLoadsDrawTheirPagesInItsProcess) {
  VELLUMIO_DESKTOP_TEST();
  TempDir pages;
  write_probe_page(pages.path());
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;
  App app(shell, 2);
  serve_pages(app, pages.path());
  ASSERT_TRUE(shell->create_window(window_at("main", "/", true)));
  ASSERT_TRUE(shell->create_window(window_at("first", "/", true)));
  ASSERT_TRUE(shell->create_window(window_at("second", "/", true)));
  ASSERT_TRUE(shell->create_window(window_at("hidden", "/", false)));
  ASSERT_TRUE(shell->create_window(window_at("later", "/", false)));
  ASSERT_TRUE(shell->create_window(window_at("later2", "/", false)));
  ASSERT_TRUE(shell->show_window("later"));
  ASSERT_TRUE(shell->show_window("later2"));
  const Probed probed =
      run_until_probed(shell, app, [](const std::set<std::string>& p) { return p.size() == 6; });
  EXPECT_EQ(probed.windows,
            (std::set<std::string>{"first", "hidden", "later", "later2", "main", "second"}));
  EXPECT_EQ(probed.processes, 1);
  // It gives back its free memory after their loads: it runs the program's extension.
  EXPECT_EQ(probed.with_extension, 1);
}

// A hidden window whose page waits for its first show: the hidden pages' turn after the first
// page passes it by, and its first show loads it. What was sent to it by name while it waited,
// and to every window since its show, reaches its page once the page can take it, in the order
// sent; what went to every window before its show does not, nor does anything reach a page
// before its first load.
TEST(GtkShell, APageMadeAtItsWindowsFirstShowGetsWhatWasSentToItMeanwhile) {
  VELLUMIO_DESKTOP_TEST();
  TempDir pages;
  write_probe_page(pages.path());
  vellumio::testing::write_file(pages / "late.html", "<script src=\"late.js\"></script>");
  vellumio::testing::write_file(
      pages / "late.js",
      "const b = window.__VELLUMIO_BRIDGE__;\n"
      "for (const e of ['told', 'all']) b.listen(e, (p) => b.invoke('got', {p: e + ' ' + p}));\n"
      "b.invoke('probe', {});");
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;
  App app(shell, 2);
  serve_pages(app, pages.path());
  ASSERT_TRUE(shell->create_window(window_at("main", "/", true)));
  ASSERT_TRUE(shell->create_window(window_at("eager", "/", false)));
  WindowConfig late = window_at("late", "/late.html", false);
  late.page_when_shown = true;
  ASSERT_TRUE(shell->create_window(late));

  std::mutex m;
  std::set<std::string> probed;
  std::vector<std::string> got;
  std::set<std::string> probed_before_show;
  (void)app.pool().post([&] {
    auto has = [&](const char* label) {
      std::lock_guard lock(m);
      return probed.contains(label);
    };
    // The hidden pages' turn has come and gone: the eager page has loaded.
    eventually([&] { return has("main") && has("eager"); });
    shell->emit("told", std::string("late"), "1");
    shell->emit("all", std::nullopt, "\"before\"");
    shell->emit("told", std::string("late"), "2");
    {
      std::lock_guard lock(m);
      probed_before_show = probed;
    }
    (void)shell->show_window("late");
    shell->emit("all", std::nullopt, "\"shown\"");
    eventually([&] {
      std::lock_guard lock(m);
      return got.size() >= 3;
    });
    shell->emit("all", std::nullopt, "\"later\"");
    eventually([&] {
      std::lock_guard lock(m);
      return got.size() >= 4;
    });
    shell->request_exit(0);
  });
  const int code = shell->run(app, [&](Request&& r) {
    std::lock_guard lock(m);
    if (r.name == "probe")
      probed.insert(r.window);
    else if (r.name == "got")
      got.push_back(std::get<nlohmann::json>(r.payload).value("p", ""));
    else
      return false;
    r.responder.resolve("null");
    return true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(probed_before_show, (std::set<std::string>{"eager", "main"}));
  EXPECT_TRUE(probed.contains("late"));
  EXPECT_EQ(got, (std::vector<std::string>{"told 1", "told 2", "all shown", "all later"}));
}

// The front-end as the build embedded it: the main page starts in the main window and its first
// command reaches the handler with the window's label and the page's origin.
TEST(GtkShell, TheEmbeddedFrontEndStartsInTheMainWindow) {
  VELLUMIO_DESKTOP_TEST();
  ASSERT_FALSE(vellumio::shell::embedded_assets().empty())
      << "no pages embedded: run scripts/frontend.sh build before configuring";
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;
  App app(shell, 2);
  app.manage(std::make_shared<AssetServer>(AssetServer::Options{}));
  ASSERT_TRUE(shell->create_window(window_at("main", "/", true)));

  std::mutex m;
  std::vector<std::string> seen;
  auto asked = [&] {
    std::lock_guard lock(m);
    return std::find(seen.begin(), seen.end(), "get_app_settings main vellumio-app://localhost") !=
           seen.end();
  };
  (void)app.pool().post([&] {
    eventually(asked);
    shell->request_exit(0);
  });
  EXPECT_EQ(shell->run(app,
                       [&](Request&& r) {
                         std::lock_guard lock(m);
                         seen.push_back(r.name + " " + r.window + " " + r.origin.value_or("-"));
                         return false;
                       }),
            0);
  EXPECT_TRUE(asked()) << ::testing::PrintToString(seen);
}

// What a page of the program finds: the policy written beside the pages is the header of each
// page (an inline script does not run), local files load from the asset protocol's folders
// only, and a message posted to the handler around the bridge carries no origin of ours.
TEST(GtkShell, PagesCarryTheirPolicyAndLocalFilesStayInTheirScope) {
  VELLUMIO_DESKTOP_TEST();
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00"
      "\x01\x08\x06\x00\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
      "\xc0\xf0\x1f\x84\x01\x11\xf7\x03\xfd\xe3\xc5\xf5\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
      "\x60\x82",
      71);
  const std::string policy =
      "default-src 'self'; script-src 'self'; img-src 'self' asset://localhost; "
      "connect-src 'self'";
  TempDir dir;
  vellumio::testing::write_file(dir / "files" / "in.png", png);
  vellumio::testing::write_file(dir / "outside.png", png);
  vellumio::testing::write_file(dir / "pages" / "csp.txt", policy + "\n");
  vellumio::testing::write_file(dir / "pages" / "index.html",
                                "<script>window.__inline = 1;</script>"
                                "<script src=\"probe.js\"></script>");
  vellumio::testing::write_file(
      dir / "pages" / "probe.js",
      "const b = window.__VELLUMIO_BRIDGE__;\n"
      "const report = (k, v) => b.invoke('probe', {k, v: String(v)});\n"
      "report('inline', window.__inline === undefined ? 'blocked' : 'ran');\n"
      "fetch(location.origin + '/index.html').then("
      "(r) => report('csp', r.headers.get('Content-Security-Policy')),"
      "(e) => report('csp', 'failed ' + e));\n"
      "for (const [k, p] of [['inside', '" +
          (dir / "files" / "in.png").string() +
          "'], "
          "['outside', '" +
          (dir / "outside.png").string() +
          "']]) {\n"
          "  const i = new Image();\n"
          "  i.onload = () => report(k, 'loaded ' + i.naturalWidth);\n"
          "  i.onerror = () => report(k, 'refused');\n"
          "  i.src = 'asset://localhost/' + encodeURIComponent(p);\n"
          "}\n"
          "window.webkit.messageHandlers.vellumio.postMessage(JSON.stringify({kind: 'invoke', "
          "cmd: 'probe', args: {k: 'forged', v: 'x'}, origin: location.origin, token: "
          "'guess'}));\n");
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;
  App app(shell, 2);
  serve_pages(app, dir / "pages", {dir / "files"});
  ASSERT_TRUE(shell->create_window(window_at("main", "/", true)));

  std::mutex m;
  std::map<std::string, std::string> got;  // key → "value origin"
  auto all = [&] {
    std::lock_guard lock(m);
    return got.size() == 5;
  };
  (void)app.pool().post([&] {
    eventually(all);
    shell->request_exit(0);
  });
  shell->run(app, [&](Request&& r) {
    if (r.name != "probe") return false;
    const auto& a = std::get<nlohmann::json>(r.payload);
    {
      std::lock_guard lock(m);
      got[a.value("k", "")] = a.value("v", "") + " " + r.origin.value_or("-");
    }
    r.responder.resolve("null");
    return true;
  });
  const std::string ours = " vellumio-app://localhost";
  const std::map<std::string, std::string> want = {
      {"inline", "blocked" + ours},  {"csp", policy + ours}, {"inside", "loaded 2" + ours},
      {"outside", "refused" + ours}, {"forged", "x null"},
  };
  EXPECT_EQ(got, want);
}

// A recording on a page of the program plays from the asset scheme, seek included (through the
// media source element and the media channel); the same file in a foreign page's player gets
// nothing.
TEST(GtkShell, TheProgramsPagesPlayLocalMediaAndForeignPagesCannot) {
  VELLUMIO_DESKTOP_TEST();
  TempDir dir;
  // Three seconds of a tone, 16-bit mono at 16 kHz.
  std::string wav = std::string("RIFF") + std::string(4, '\0') + "WAVEfmt ";
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wav.push_back(char((v >> (8 * i)) & 0xff));
  };
  le(16, 4), le(1, 2), le(1, 2), le(16000, 4), le(32000, 4), le(2, 2), le(16, 2);
  wav += "data";
  le(3 * 32000, 4);
  for (int i = 0; i < 3 * 16000; ++i)
    le(uint32_t(int16_t((i / 20) % 2 ? 6000 : -6000)) & 0xffff, 2);
  for (int i = 0; i < 4; ++i) wav[4 + i] = char(((wav.size() - 8) >> (8 * i)) & 0xff);
  vellumio::testing::write_file(dir / "files" / "tone.wav", wav);
  const std::string url = vellumio::shell::asset_url(dir / "files" / "tone.wav");
  const std::string player =
      "const m = new Audio(); m.muted = true;\n"
      "m.onerror = () => report('error ' + m.error.code);\n"
      "m.onloadedmetadata = () => { m.currentTime = 2; };\n"
      "m.onseeked = () => report('seeked ' + m.currentTime.toFixed(1) + ' of ' + "
      "m.duration.toFixed(1));\n"
      "m.src = '" +
      url + "';\n";
  vellumio::testing::write_file(dir / "pages" / "index.html", "<script src=\"probe.js\"></script>");
  vellumio::testing::write_file(
      dir / "pages" / "probe.js",
      "const report = (v) => window.__VELLUMIO_BRIDGE__.invoke('probe', {v});\n" + player);
  HttpStandIn server;
  server.set_handler([&](const RecordedRequest& r) {
    if (r.path() == "/foreign.html")
      return ScriptedResponse::text(
          200,
          "<script>const report = (v) => fetch('/report?' + encodeURIComponent(v));\n" + player +
              "</script>",
          "text/html");
    return ScriptedResponse::text(200, "ok");
  });
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;
  App app(shell, 2);
  serve_pages(app, dir / "pages", {dir / "files"});
  ASSERT_TRUE(shell->create_window(window_at("main", "/", true)));
  ASSERT_TRUE(shell->create_window(window_at("docs", server.url("/foreign.html"), true)));
  std::mutex m;
  std::string ours;
  auto foreign = [&]() -> std::string {
    for (const auto& r : server.requests())
      if (r.path() == "/report") return r.query();
    return {};
  };
  (void)app.pool().post([&] {
    eventually([&] {
      std::lock_guard lock(m);
      return !ours.empty() && !foreign().empty();
    });
    shell->request_exit(0);
  });
  shell->run(app, [&](Request&& r) {
    if (r.name != "probe") return false;
    {
      std::lock_guard lock(m);
      ours = std::get<nlohmann::json>(r.payload).value("v", "");
    }
    r.responder.resolve("null");
    return true;
  });
  EXPECT_EQ(ours, "seeked 2.0 of 3.0");
  EXPECT_EQ(foreign(), "error%204");
}

// Events reach a page in the order they were sent, whichever thread sent them: the main thread
// sends one while events a worker sent just before are still waiting for it.
TEST(GtkShell, EventsFromWorkersAndTheMainThreadArriveInTheOrderSent) {
  VELLUMIO_DESKTOP_TEST();
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;
  TempDir pages;
  vellumio::testing::write_file(pages / "index.html", "<script src=\"probe.js\"></script>");
  vellumio::testing::write_file(pages / "probe.js",
                                "const b = window.__VELLUMIO_BRIDGE__;\n"
                                "b.listen('order', (p) => b.invoke('got', {p}));\n"
                                "b.invoke('ready', {});");
  App app(shell, 2);
  serve_pages(app, pages.path());
  ASSERT_TRUE(shell->create_window(window_at("main", "/", true)));

  std::mutex m;
  std::condition_variable cv;
  bool ready = false, worker_turn = false, worker_sent = false;
  std::vector<std::string> got;
  (void)app.pool().post([&] {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return ready; });
    }
    // The main thread waits inside a job of its own while this worker sends, then sends.
    (void)shell->run_on_main_thread([&] {
      std::unique_lock lock(m);
      worker_turn = true;
      cv.notify_all();
      cv.wait(lock, [&] { return worker_sent; });
      lock.unlock();
      shell->emit("order", std::nullopt, "\"main 1\"");
      shell->emit("order", std::nullopt, "\"main 2\"");
    });
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return worker_turn; });
    }
    for (const char* p : {"\"worker 1\"", "\"worker 2\"", "\"worker 3\""})
      shell->emit("order", std::nullopt, p);
    {
      std::lock_guard lock(m);
      worker_sent = true;
    }
    cv.notify_all();
    eventually([&] {
      std::lock_guard lock(m);
      return got.size() == 5;
    });
    (void)shell->run_on_main_thread([&] { shell->emit("order", std::nullopt, "\"last\""); });
    eventually([&] {
      std::lock_guard lock(m);
      return got.size() == 6;
    });
    shell->request_exit(0);
  });
  const int code = shell->run(app, [&](Request&& r) {
    std::lock_guard lock(m);
    if (r.name == "ready") {
      ready = true;
    } else if (r.name == "got") {
      got.push_back(std::get<nlohmann::json>(r.payload).value("p", ""));
    } else {
      return false;
    }
    cv.notify_all();
    r.responder.resolve("null");
    return true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(got, (std::vector<std::string>{"worker 1", "worker 2", "worker 3", "main 1", "main 2",
                                           "last"}));
}

// An event goes only to the pages listening to it: a page that never listened to it, or stopped,
// is not sent it at all (the shell's trace names the pages each event went to), while a page
// that listens gets every one.
TEST(GtkShell, AnEventReachesOnlyThePagesListeningToIt) {
  VELLUMIO_DESKTOP_TEST();
  vellumio::log::CaptureSink capture;
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;
  TempDir pages;
  // Each page reports what it hears as {page, event}; "b" listened to "ping" and stopped.
  const std::string report =
      "const b = window.__VELLUMIO_BRIDGE__;\n"
      "const hear = (e) => b.listen(e, () => b.invoke('got', {page: location.pathname, e}));\n";
  vellumio::testing::write_file(pages / "a.html", "<script src=\"a.js\"></script>");
  vellumio::testing::write_file(pages / "a.js",
                                report + "hear('warm'); hear('ping'); hear('both');");
  vellumio::testing::write_file(pages / "b.html", "<script src=\"b.js\"></script>");
  vellumio::testing::write_file(pages / "b.js",
                                report + "hear('warm'); hear('ping')(); hear('both');");
  App app(shell, 2);
  serve_pages(app, pages.path());
  ASSERT_TRUE(shell->create_window(window_at("a", "/a.html", true)));
  ASSERT_TRUE(shell->create_window(window_at("b", "/b.html", false)));

  std::mutex m;
  std::vector<std::string> got;  // "page event", in the order heard
  auto heard = [&](std::string_view what) {
    std::lock_guard lock(m);
    return std::count(got.begin(), got.end(), what);
  };
  (void)app.pool().post([&] {
    // Until both pages have loaded (the hidden one after the first) and take events.
    eventually([&] {
      shell->emit("warm", std::nullopt, "null");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return heard("/a.html warm") > 0 && heard("/b.html warm") > 0;
    });
    shell->emit("ping", std::nullopt, "1");
    shell->emit("ping", std::nullopt, "2");
    shell->emit("both", std::nullopt, "3");
    eventually([&] { return heard("/a.html both") == 1 && heard("/b.html both") == 1; });
    shell->request_exit(0);
  });
  const int code = shell->run(app, [&](Request&& r) {
    if (r.name != "got") return false;
    const auto& p = std::get<nlohmann::json>(r.payload);
    {
      std::lock_guard lock(m);
      got.push_back(p.value("page", "") + " " + p.value("e", ""));
    }
    r.responder.resolve("null");
    return true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(heard("/a.html ping"), 2);
  EXPECT_EQ(heard("/b.html ping"), 0);
  EXPECT_EQ(capture.count("[shell] event ping to a"), 2u);
  EXPECT_EQ(capture.count("[shell] event both to a, b"), 1u);
  for (const auto& line : capture.lines())
    EXPECT_FALSE(line.text.starts_with("[shell] event ping") && line.text.ends_with("b"))
        << line.text;
}

// While set-up holds the main thread, the shell lets the main window's page load between set-up's
// steps, and the program takes nothing from it until the loop runs: a job a worker queued, the
// page's first command and a job queued after it all come once the loop runs, in that order.
TEST(GtkShell, APageLoadsBeforeTheLoopAndWhatReachesTheProgramWaitsForIt) {
  VELLUMIO_DESKTOP_TEST();
  auto opened = GtkShell::open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<GtkShell> shell = *opened;
  TempDir pages, files;
  vellumio::testing::write_file(files / "mark.txt", "x");
  // The page asks first, then reads a local file: the file's request comes after the command.
  vellumio::testing::write_file(pages / "index.html", "<script src=\"probe.js\"></script>");
  vellumio::testing::write_file(pages / "probe.js",
                                "window.__VELLUMIO_BRIDGE__.invoke('first', {});\n"
                                "fetch('asset://localhost' + encodeURI('" +
                                    (files / "mark.txt").string() + "'));");
  App app(shell, 2);
  std::atomic<bool> file_asked{false};
  AssetServer::Options o;
  o.pages_dir = pages.path();
  o.asset_roots = [&file_asked, root = files.path()] {
    file_asked = true;
    return vellumio::shell::UserFileRoots{{root}, {}, {}, {}};
  };
  app.manage(std::make_shared<AssetServer>(std::move(o)));
  shell->attach(app);

  std::vector<std::string> order;  // the main thread's
  std::atomic<bool> worker_queued{false};
  (void)app.pool().post([&] {
    (void)shell->run_on_main_thread([&] { order.push_back("worker"); });
    worker_queued = true;
  });
  eventually([&] { return worker_queued.load(); });
  ASSERT_TRUE(shell->create_window(window_at("main", "/", false)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!file_asked && std::chrono::steady_clock::now() < deadline) {
    shell->run_page_work();
    ::usleep(5000);
  }
  ASSERT_TRUE(file_asked) << "the page did not load before the loop";
  (void)shell->run_on_main_thread([&] {
    order.push_back("after the page");
    shell->request_exit(0);
  });
  for (int i = 0; i < 20; ++i) {
    shell->run_page_work();
    ::usleep(5000);
  }
  EXPECT_TRUE(order.empty()) << ::testing::PrintToString(order);

  const int code = shell->run(app, [&](Request&& r) {
    if (r.name != "first") return false;
    order.push_back(r.name + " " + r.window);
    r.responder.resolve("null");
    return true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"worker", "first main", "after the page"}));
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
