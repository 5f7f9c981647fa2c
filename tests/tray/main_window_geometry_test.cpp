// The main window's remembered size and place: the file's form, the fit to the screens of the
// next start, and the round trip through a headless shell with the application layout that
// follows it.
#include "tray/main_window_geometry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "support/temp_dir.h"
#include "tray/tray.h"

namespace vellumio::tray {
namespace {

namespace fs = std::filesystem;

// A state that is incomplete or mistyped gives nothing at all, never a geometry with some fields
// filled in. Negative places are valid, since a screen can lie left of the first one. A size of 1
// by 1 passes too, because the minimum is applied later, when the window is fitted to the screens.
TEST(WindowState, OnlyTheFilesOwnFormWithFiniteNumbersAndASizeIsRead) {
  struct Case {
    const char* text;
    std::optional<WindowGeometry> want;
  } cases[] = {
      {R"({"main":{"x":10,"y":20,"width":1200,"height":800}})", WindowGeometry{10, 20, 1200, 800}},
      {R"({"main":{"x":-1910,"y":0.5,"width":1,"height":1}})", WindowGeometry{-1910, 0.5, 1, 1}},
      {R"({"main":{"x":10,"y":20,"width":0,"height":800}})", std::nullopt},
      {R"({"main":{"x":10,"y":20,"width":1200}})", std::nullopt},
      {R"({"main":{"x":"10","y":20,"width":1200,"height":800}})", std::nullopt},
      {R"({"main":[10,20,1200,800]})", std::nullopt},
      {R"({"other":{}})", std::nullopt},
      {"", std::nullopt},
      {"{\"main\":", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text), c.want) << c.text;
  const WindowGeometry g{12.4, -3.6, 1300, 850};
  // The written form holds whole numbers: 12.4 becomes 12 and -3.6 becomes -4, where merely
  // cutting off the fraction would give -3. The sizes are whole already and come back as they
  // were.
  EXPECT_EQ(parse_window_state(window_state_json(g)), (WindowGeometry{12, -4, 1300, 850}));
}

TEST(WindowState, FittedToTheScreensThatExistNow) {
  // The fields are x, y, width, height and scale. The right screen begins at x 1920, exactly where
  // the left one ends.
  const app::MonitorInfo left{0, 0, 1920, 1080, 1.0};
  const app::MonitorInfo right{1920, 0, 2560, 1440, 1.0};
  const app::MonitorInfo hidpi{0, 0, 2880, 1800, 2.0};  // 1440 × 900 logical
  // The size is settled first and the place then follows from it. With the second screen gone, x
  // 2100 becomes 1920 - 1400 = 520, while y 100 stays because 100 + 900 fits into 1080. Across two
  // screens the centre is at 1500 + 600 = 2100, which lies on the right one, so x moves up to
  // 1920. On the scaled screen the limits are 1440 - 1200 = 240 and 900 - 800 = 100.
  struct Case {
    const char* name;
    WindowGeometry saved;
    std::vector<app::MonitorInfo> monitors;
    std::optional<WindowGeometry> want;
  } cases[] = {
      {"kept where it was",
       {100, 80, 1200, 800},
       {left, right},
       WindowGeometry{100, 80, 1200, 800}},
      {"kept on the second screen",
       {2100, 100, 1400, 900},
       {left, right},
       WindowGeometry{2100, 100, 1400, 900}},
      {"second screen gone: onto the first, wholly",
       {2100, 100, 1400, 900},
       {left},
       WindowGeometry{520, 100, 1400, 900}},
      {"hanging over the edge: pulled in",
       {1000, 600, 1200, 800},
       {left},
       WindowGeometry{720, 280, 1200, 800}},
      {"larger than the screen: as large as it",
       {0, 0, 2500, 1600},
       {left},
       WindowGeometry{0, 0, 1920, 1080}},
      {"smaller than the minimum: grown to it",
       {50, 50, 400, 300},
       {left},
       WindowGeometry{50, 50, 1100, 720}},
      {"across two screens: on the one holding its centre",
       {1500, 100, 1200, 800},
       {left, right},
       WindowGeometry{1920, 100, 1200, 800}},
      {"scaled screen in logical pixels",
       {900, 500, 1200, 800},
       {hidpi},
       WindowGeometry{240, 100, 1200, 800}},
      {"no screen", {0, 0, 1200, 800}, {}, std::nullopt},
      {"only screens without a size", {0, 0, 1200, 800}, {{0, 0, 0, 0, 1.0}}, std::nullopt},
  };
  // 1100 by 720 is the minimum size, which is what 400 by 300 grows to.
  for (const auto& c : cases)
    EXPECT_EQ(fit_to_monitors(c.saved, c.monitors, 1100, 720), c.want) << c.name;
}

// Plays one run of the program: a headless shell over pipes, one 1920 by 1080 screen and a hidden
// main window of 1400 by 900. Building a second rig stands for the next start.
class GeometryRig {
 public:
  GeometryRig() {
    int out[2], in[2];
    // Nothing reads this pipe in these tests. Non-blocking, a write to a full pipe returns at once
    // instead of hanging the test.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    fds_ = {out[0], out[1], in[0], in[1]};
    shell_ = std::make_shared<app::HeadlessShell>(in[0], out[1]);
    app_ = std::make_unique<app::App>(shell_, 1);
    shell_->set_monitors({{0, 0, 1920, 1080, 1.0}});
    app::WindowConfig main;
    main.label = "main";
    main.width = 1400;
    main.height = 900;
    main.min_width = 1100;
    main.min_height = 720;
    main.visible = false;
    EXPECT_TRUE(shell_->create_window(main));
  }
  ~GeometryRig() {
    // The app goes while the pipes are still open. After the close, the same descriptor numbers
    // may be given to other files in the process.
    app_.reset();
    for (int fd : fds_) ::close(fd);
  }
  app::App& app() { return *app_; }
  app::HeadlessShell& shell() { return *shell_; }
  const fs::path& dir() const { return tmp_.path(); }

 private:
  vellumio::testing::TempDir tmp_;
  std::vector<int> fds_;
  std::shared_ptr<app::HeadlessShell> shell_;
  std::unique_ptr<app::App> app_;
};

TEST(WindowState, RememberedAtOneRunAndGivenBackAtTheNextWhichItsLayoutKeeps) {
  // Declared outside the rigs, so that the directory with the state file outlives the first run
  // and is there for the later ones.
  vellumio::testing::TempDir keep;
  {
    GeometryRig first;
    // Nothing remembered yet: the window keeps its defaults and the layout applies as ever.
    restore_main_window_geometry(first.app(), keep.path());
    EXPECT_FALSE(take_restored_geometry(first.app()));
    // Never placed: nothing to remember.
    remember_main_window_geometry(first.app(), keep.path());
    // A window that was never given a place leaves no file, so the next start falls back to the
    // defaults instead of to a made-up position.
    EXPECT_FALSE(fs::exists(keep.path() / kWindowStateFile));
    ASSERT_TRUE(first.shell().set_size("main", 1250, 780));
    ASSERT_TRUE(first.shell().set_position("main", 3000, 40));  // on a screen since unplugged
    remember_main_window_geometry(first.app(), keep.path());
    ASSERT_TRUE(fs::exists(keep.path() / kWindowStateFile));
  }
  GeometryRig second;
  restore_main_window_geometry(second.app(), keep.path());
  auto main = second.shell().window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->config.width, 1250);
  EXPECT_EQ(main->config.height, 780);
  // The saved x of 3000 lies beyond the only screen, so the window is pulled in to 1920 - 1250 =
  // 670. Its y of 40 already fits and is kept.
  EXPECT_EQ(main->x, 1920 - 1250);
  EXPECT_EQ(main->y, 40);
  // The first application layout of the run keeps that; a later one lays the window out anew.
  ASSERT_TRUE(resize_main_window_for_app(second.app()));
  EXPECT_EQ(second.shell().window("main")->config.width, 1250);
  // The restored size is spared only once. This second layout returns the window to the 1400 it
  // would have without a remembered geometry.
  ASSERT_TRUE(resize_main_window_for_app(second.app()));
  EXPECT_EQ(second.shell().window("main")->config.width, 1400);

  // An unreadable file is ignored.
  std::ofstream(keep.path() / kWindowStateFile) << "not json";
  // The stream above is a temporary, closed at the end of its statement, so the bad text is on
  // disk before this run reads it.
  GeometryRig third;
  restore_main_window_geometry(third.app(), keep.path());
  EXPECT_EQ(third.shell().window("main")->config.width, 1400);
  EXPECT_FALSE(take_restored_geometry(third.app()));
}

}  // namespace
}  // namespace vellumio::tray
