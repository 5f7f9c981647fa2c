// Second launches of the real program on one data folder, the scheme registration and the mini
// bar's dictation button, through the headless shell.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;

std::string log_of(const HeadlessProgram& program) {
  auto path = program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log";
  return fs::exists(path) ? read_file(path) : std::string();
}

bool shows_main(const HeadlessRun& run) {
  for (const auto& l : run.lines)
    if (l.value("shell", "") == "window" && l.value("label", "") == "main" &&
        l.value("op", "") == "show")
      return true;
  return false;
}

// Runs the program, and once it answered its first request launches it again with `args` (and
// `env`, entries "NAME=value" over the program's environment); the conversation goes on until
// `done` holds for the first run's output.
struct SecondLaunchRun {
  HeadlessRun first;
  HeadlessRun second;
};
SecondLaunchRun with_second_launch(const HeadlessProgram& program, std::vector<std::string> args,
                                   std::function<bool(const HeadlessRun&)> done,
                                   std::vector<std::string> env = {}) {
  SecondLaunchRun out;
  bool launched = false;
  out.first = program.converse(
      {{R"({"id":1,"cmd":"toggle_dictation_from_minibar"})", [&](const HeadlessRun& so_far) {
          if (so_far.answer(1).is_null()) return false;
          if (!launched) {
            launched = true;
            if (env.empty()) {
              out.second = program.launch_again(args);
            } else {
              env.insert(env.begin(), "env");
              env.push_back(VELLUMIO_BIN);
              env.insert(env.end(), args.begin(), args.end());
              out.second = program.run_beside(env);
            }
          }
          return done(so_far);
        }}});
  return out;
}

TEST(SingleInstanceProgramTest, SecondLaunchWithADeepLinkIsHandedToTheFirst) {
  HeadlessProgram program(VELLUMIO_BIN);
  const std::string url = "vellumio://open/note?code=x#access_token=y";
  auto run = with_second_launch(
      program, {url}, [](const HeadlessRun& r) { return !r.events("deep-link-url").empty(); });
  EXPECT_EQ(run.second.status, 0) << run.second.err;
  EXPECT_TRUE(run.second.lines.empty());  // the second launch started no shell of its own
  auto events = run.first.events("deep-link-url");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"], url);
  EXPECT_TRUE(shows_main(run.first));
  std::string log = log_of(program);
  EXPECT_NE(log.find("vellumio://open/note"), std::string::npos);
  EXPECT_EQ(log.find("code=x"), std::string::npos);
  EXPECT_EQ(log.find("access_token"), std::string::npos);
}

// The running instance's socket below the run folder of the program's home.
fs::path instance_socket(const HeadlessProgram& program) {
  for (const auto& e : fs::directory_iterator(program.home() / "run" / "com.vellumio.desktop"))
    if (e.path().extension() == ".sock") return e.path();
  return {};
}

// A local peer that connected and sends its bytes slowly (one now, nothing more while the
// launch runs) holds up no second launch: the deep link is handed over and taken while the
// peer's connection is still open and unanswered.
TEST(SingleInstanceProgramTest, ASlowPeerDelaysNoSecondLaunch) {
  const std::string url = "vellumio://open/note?id=1";
  int slow = -1;
  bool slow_still_waiting = false;
  HeadlessProgram program(VELLUMIO_BIN);
  bool launched = false;
  HeadlessRun second;
  const HeadlessRun first = program.converse(
      {{R"({"id":1,"cmd":"get_app_settings"})", [&](const HeadlessRun& so_far) {
          if (so_far.answer(1).is_null()) return false;
          if (!launched) {
            launched = true;
            const fs::path socket = instance_socket(program);
            slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
            EXPECT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
                << socket;
            EXPECT_EQ(::send(slow, "V", 1, MSG_NOSIGNAL), 1);
            second = program.launch_again({url});
          }
          if (so_far.events("deep-link-url").empty()) return false;
          char c = 0;
          slow_still_waiting = ::recv(slow, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
          return true;
        }}});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(second.lines.empty());
  ASSERT_EQ(first.events("deep-link-url").size(), 1u);
  EXPECT_EQ(first.events("deep-link-url")[0]["payload"], url);
  // Taken while the slow peer was still connected, with no answer of its own.
  EXPECT_TRUE(slow_still_waiting);
  ::close(slow);
}

// One request to the loopback sign-in listener; the whole answer.
std::string post_to_listener(uint16_t port, const std::string& body, const std::string& origin) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  std::string req =
      "POST /auth/callback HTTP/1.1\r\nOrigin: " + origin +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

TEST(SingleInstanceProgramTest, SignInLinksPassOnlyForAPendingSignIn) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_API_URL", "http://127.0.0.1:9");
  const std::string forged = "vellumio://auth/callback?access_token=x&refresh_token=y";
  constexpr std::string_view kDropped = "[auth] dropped sign-in link without a pending sign-in";
  auto dropped_count = [&] {
    std::string log = log_of(program);
    size_t n = 0;
    for (size_t at = log.find(kDropped); at != std::string::npos; at = log.find(kDropped, at + 1))
      ++n;
    return n;
  };
  std::string answer_text, state2;
  bool posted = false, launched = false;
  auto run = program.converse(
      {{R"({"id":1,"cmd":"start_auth_callback"})",
        [&](const HeadlessRun& r) {
          if (r.answer(1).is_null()) return false;
          if (!posted) {
            posted = true;
            const json info = r.answer(1)["ok"];
            json body = {
                {"access_token", "a+b"}, {"refresh_token", "r/="}, {"state", info["state"]}};
            answer_text =
                post_to_listener(info["port"].get<uint16_t>(), body.dump(), "http://127.0.0.1:9");
          }
          return r.events("deep-link-url").size() == 1;
        }},
       {R"({"id":2,"cmd":"start_auth_callback"})", [&](const HeadlessRun& r) {
          if (r.answer(2).is_null()) return false;
          if (!launched) {
            launched = true;
            state2 = r.answer(2)["ok"]["state"].get<std::string>();
            program.launch_again({forged});
            program.launch_again({forged + "&state=" + state2});
            program.launch_again({forged + "&state=" + state2});
          }
          return r.events("deep-link-url").size() >= 2 && dropped_count() >= 2;
        }}});
  EXPECT_EQ(run.status, 0) << run.err;
  const json info = run.answer(1)["ok"];
  const std::string state = info["state"].get<std::string>();
  ASSERT_EQ(state.size(), 64u);
  EXPECT_EQ(state[12], '4');
  EXPECT_EQ(state[44], '4');
  // The port, then the state, as written.
  std::string started;
  for (const auto& line : run.raw_lines)
    if (line.starts_with(R"({"id":1,)")) started = line;
  EXPECT_EQ(started, R"({"id":1,"ok":{"port":)" + std::to_string(info["port"].get<uint16_t>()) +
                         R"(,"state":")" + state + R"("}})");
  EXPECT_TRUE(answer_text.starts_with("HTTP/1.1 200 OK\r\n")) << answer_text;
  auto events = run.events("deep-link-url");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"],
            "vellumio://auth/callback?access_token=a%2Bb&refresh_token=r%2F%3D&state=" + state);
  EXPECT_EQ(events[1]["payload"], forged + "&state=" + state2);
  EXPECT_EQ(dropped_count(), 2u);
  std::string log = log_of(program);
  EXPECT_EQ(log.find("access_token"), std::string::npos);
  EXPECT_EQ(log.find(state), std::string::npos);
}

// The guard comes before the windowed shell is loaded: a windowed second launch hands its link
// over and ends without opening a display at all (here there is none it could open).
TEST(SingleInstanceProgramTest, ASecondLaunchHandsOverBeforeItOpensTheDisplay) {
  HeadlessProgram program(VELLUMIO_BIN);
  const std::string url = "vellumio://open/note?id=2";
  auto run = with_second_launch(
      program, {url}, [](const HeadlessRun& r) { return !r.events("deep-link-url").empty(); },
      {"VELLUMIO_SHELL=windowed", "DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(run.second.status, 0) << run.second.err;
  EXPECT_EQ(run.second.err.find("cannot start"), std::string::npos) << run.second.err;
  auto events = run.first.events("deep-link-url");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"], url);
}

TEST(SingleInstanceProgramTest, SecondLaunchWithCancelCancelsInTheFirst) {
  HeadlessProgram program(VELLUMIO_BIN);
  auto run = with_second_launch(program, {"--cancel"}, [&](const HeadlessRun&) {
    return log_of(program).find("Operation cancellation completed") != std::string::npos;
  });
  EXPECT_EQ(run.second.status, 0) << run.second.err;
  std::string log = log_of(program);
  EXPECT_NE(log.find("Initiating operation cancellation..."), std::string::npos);
  EXPECT_NE(log.find("Operation cancellation completed - returned to idle state."),
            std::string::npos);
}

TEST(SingleInstanceProgramTest, MinibarToggleReachesTheCoordinator) {
  HeadlessProgram program(VELLUMIO_BIN);
  // The coordinator thread logs the input after the command answered: wait for its line.
  auto run = program.converse(
      {{R"({"id":1,"cmd":"toggle_dictation_from_minibar"})", [&](const HeadlessRun& r) {
          return !r.answer(1).is_null() &&
                 log_of(program).find("source=minibar") != std::string::npos;
        }}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
  std::string log = log_of(program);
  EXPECT_NE(log.find("Coordinator input: binding=transcribe source=minibar pressed=true "
                     "push_to_talk=false"),
            std::string::npos);
  EXPECT_EQ(log.find("TranscriptionCoordinator not initialized"), std::string::npos);
}

TEST(SingleInstanceProgramTest, StartUpRegistersTheSchemeWithTheDesktop) {
  HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.run("");
  EXPECT_EQ(run.status, 0);
  bool reported = false;
  for (const auto& l : run.lines)
    reported |= l == json{{"shell", "scheme"}, {"scheme", "vellumio"}};
  EXPECT_TRUE(reported);
  auto entry = program.home() / "data" / "applications" / "vellumio-url-handler.desktop";
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(read_file(entry).find("MimeType=x-scheme-handler/vellumio;"), std::string::npos);
  EXPECT_NE(read_file(program.home() / "config" / "mimeapps.list")
                .find("x-scheme-handler/vellumio=vellumio-url-handler.desktop"),
            std::string::npos);
  // The telemetry install id of this data folder.
  EXPECT_TRUE(fs::exists(program.data_home() / "com.vellumio.desktop" / "telemetry.json"));
}

// The program installed in a folder whose name holds what the desktop-entry rules treat
// specially: the entry it registers at start lets GLib's launcher (what `gio open` and the
// desktops use) start it with the link, and that second launch hands the link to the first.
TEST(SingleInstanceProgramTest, GioOpenHandsTheLinkOverFromAnyFolder) {
  const std::vector<std::string> folders = {"my 50% apps", "tab\there back\\slash",
                                            "quote\"d $HOME `x` %u"};
  for (const auto& name : folders) {
    SCOPED_TRACE(name);
    vellumio::testing::TempDir install;
    const fs::path binary = install / name / "vellumio";
    fs::create_directories(binary.parent_path());
    std::error_code ec;
    fs::create_hard_link(VELLUMIO_BIN, binary, ec);
    if (ec) fs::copy_file(VELLUMIO_BIN, binary);
    // What an installed program finds beside itself.
    fs::create_directory_symlink(fs::path(VELLUMIO_BIN).parent_path() / "resources",
                                 binary.parent_path() / "resources");
    HeadlessProgram program(binary);
    const fs::path entry =
        program.home() / "data" / "applications" / "vellumio-url-handler.desktop";
    const std::string url = "vellumio://open/note?id=1";
    HeadlessRun opened;
    bool launched = false;
    auto first = program.converse(
        {{R"({"id":1,"cmd":"get_share_base_url"})", [&](const HeadlessRun& so_far) {
            if (so_far.answer(1).is_null() || !fs::exists(entry)) return false;
            if (!launched) {
              launched = true;
              opened = program.run_beside({"gio", "open", url});
            }
            return !so_far.events("deep-link-url").empty();
          }}});
    EXPECT_TRUE(launched) << "the scheme's entry was not written";
    EXPECT_EQ(opened.status, 0) << opened.err;
    const auto links = first.events("deep-link-url");
    ASSERT_EQ(links.size(), 1u) << read_file(entry);
    EXPECT_EQ(links[0]["payload"], url);
    EXPECT_NE(read_file(entry).find("Exec="), std::string::npos);
  }
}

}  // namespace
}  // namespace vellumio::startup
