// The tray over a headless shell: the translation table and its lookup, the menu and tooltip of
// each state, the state's sources and its post to the main thread, the artwork, the menu's
// actions and the click that brings up the mini bar.
#include "tray/tray.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "platform/clipboard/clipboard_fake.h"
#include "platform/key_simulator/key_simulator.h"
#include "platform/resource_dir.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/json_lines.h"
#include "support/temp_dir.h"
#include "transcription_coordinator/coordinator.h"
#include "tray/tray_i18n.h"
#include "tray/tray_icon.h"
#include "tray/windows.h"
#include "util/log.h"
#include "util/version.h"

namespace vellumio::tray {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One tray over a headless shell whose output a test reads back; the shell's loop (the main
// thread) runs only while `start_loop` has it running.
class TrayRig {
 public:
  // The settings store and the resource directory are installed outside the rig, through free
  // functions, and the destructor takes them out again. Rigs must therefore live one after
  // another: a second one alive at the same time would replace the first one's store and then
  // remove it.
  TrayRig() {
    int out[2], in[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ::fcntl(out[1], F_SETFL, 0);
    // The write end has just lost O_NONBLOCK, while the read end keeps it: a read returns when
    // nothing more is there, and a write waits instead of dropping a line. A test that never reads
    // must therefore not write more than the pipe can hold.
    out_r_ = out[0], out_w_ = out[1], in_r_ = in[0], in_w_ = in[1];
    settings::use_settings_store(&store_);
    shell_ = std::make_shared<app::HeadlessShell>(in_r_, out_w_);
    app_ = std::make_unique<app::App>(shell_, 2);
    app::TrayConfig config;
    config.icon_path = "tray.png";
    EXPECT_TRUE(shell_->build_tray(config));
    // No artwork is put there. The tests compare only the path that is sent to the shell.
    fs::create_directories(tmp_ / "res" / "resources");
    platform::set_resource_dir(tmp_ / "res");
  }
  // The order matters. The loop thread uses the app and the shell, so it is joined first; then the
  // app goes, then the store and the resource directory are unset while store_ and tmp_ still
  // exist, and the pipes are closed last.
  ~TrayRig() {
    stop_loop();
    app_.reset();
    platform::set_resource_dir(std::nullopt);
    settings::use_settings_store(nullptr);
    for (int fd : {out_r_, out_w_, in_r_, in_w_})
      if (fd >= 0) ::close(fd);
  }

  app::App& app() { return *app_; }
  app::HeadlessShell& shell() { return *shell_; }
  const fs::path& dir() const { return tmp_.path(); }

  void add_main_window() {
    app::WindowConfig main;
    main.label = "main";
    main.visible = false;
    // ASSERT in a helper returns from the helper alone. The test is marked as failed but goes on
    // with its next line.
    ASSERT_TRUE(shell_->create_window(main));
  }

  void start_loop() {
    // run blocks until the shell's input ends, hence a thread of its own. The request handler only
    // has to exist, since these tests write no requests to the input pipe.
    loop_ = std::thread([this] { shell_->run(*app_, [](app::Request&&) { return false; }); });
  }
  // Waits until every job posted to the main thread so far has run.
  void drain() {
    // Shared with the posted job, not held on the stack alone: if the wait below times out and
    // this function returns, a job that runs late still has a live promise to fulfil.
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    ASSERT_TRUE(shell_->run_on_main_thread([done] { done->set_value(); }));
    // The limit turns a stuck loop into a failed test instead of one that never ends.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  void stop_loop() {
    // Makes the call harmless when no loop was started or when it was already stopped, as happens
    // when a test stops it and the destructor does so again.
    if (!loop_.joinable()) return;
    ::close(in_w_);
    // Closing the write end is what ends run, as its input reaches end of file. The -1 keeps the
    // destructor from closing the same number a second time.
    in_w_ = -1;
    loop_.join();
  }

  // Every line the shell wrote so far; those of the tray with `op`.
  std::vector<json> lines() { return output_.read(out_r_); }
  // Covers everything since the start or the last forget_lines, not just what is new. Tests that
  // cause several updates therefore look at back() for the latest.
  std::vector<json> tray(std::string_view op) {
    return vellumio::testing::shell_records(lines(), "tray", op);
  }
  std::vector<std::string> window_ops(std::string_view label) {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.value("shell", "") == "window" && l.value("label", "") == label) {
        std::string op = l["op"];
        // A move carries its target, as in "move 2006,30", so one list of strings checks the order
        // of the operations and the place together.
        if (op == "move") op += fmt::format(" {},{}", l["x"].get<double>(), l["y"].get<double>());
        out.push_back(op);
      }
    return out;
  }
  void forget_lines() {
    (void)lines();
    // The line above first pulls in what still waits in the pipe. Clearing alone would let those
    // older lines turn up in the next read.
    output_.clear();
  }

  // Goes through update_settings, so the code under test finds the change in the store the way it
  // finds any other.
  void set(std::function<void(settings::AppSettings&)> change) {
    ASSERT_TRUE(settings::update_settings([&](settings::AppSettings& s) -> Status {
      change(s);
      return {};
    }));
  }

 private:
  // Must stay ahead of store_, whose initializer already uses the path. Members are built in this
  // order and destroyed in reverse, so the directory also outlasts the store.
  vellumio::testing::TempDir tmp_;
  int out_r_ = -1, out_w_ = -1, in_r_ = -1, in_w_ = -1;
  settings::SettingsStore store_{
      std::make_shared<settings::KvStore>(tmp_ / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false}),
      std::make_shared<platform::FakeSecretStore>()};
  std::shared_ptr<app::HeadlessShell> shell_;
  std::unique_ptr<app::App> app_;
  std::thread loop_;
  vellumio::testing::JsonLines output_;
};

// A menu record as a list: "-" for a rule, else the id, "(off)" when disabled, and the
// accelerator after a space.
std::vector<std::string> layout(const json& menu) {
  // The record is const, and indexing a const json demands that the key exists. An entry that is
  // no separator must therefore carry id, enabled and accelerator, with null for no accelerator.
  // For example, the disabled version line becomes "version(off)" and the settings entry "settings
  // Ctrl+,".
  std::vector<std::string> out;
  for (const auto& i : menu["items"]) {
    if (i.value("separator", false)) {
      out.push_back("-");
      continue;
    }
    std::string s = i["id"];
    if (!i["enabled"].get<bool>()) s += "(off)";
    if (!i["accelerator"].is_null()) s += " " + i["accelerator"].get<std::string>();
    out.push_back(s);
  }
  return out;
}

// Index 3 is the entry that depends on a loaded model; the layout test swaps just that one for the
// enabled form. Inserting a line ahead of it means changing that index too, as well as the index 2
// used for the copy entry's text.
const std::vector<std::string> kIdleLayout = {"version(off)",
                                              "-",
                                              "copy_last_transcript",
                                              "unload_model(off)",
                                              "-",
                                              "open_companion_panel",
                                              "-",
                                              "settings Ctrl+,",
                                              "-",
                                              "quit Ctrl+Q"};
// While something runs there is a cancel entry with its own rule, and no unload entry, enabled or
// not.
const std::vector<std::string> kBusyLayout = {
    "version(off)",         "-", "cancel",          "-", "copy_last_transcript", "-",
    "open_companion_panel", "-", "settings Ctrl+,", "-", "quit Ctrl+Q"};

// Sources the test sets directly; registered with the app.
std::shared_ptr<TraySources> sources(app::App& app) {
  // Hands back the object already registered, so a test can call this several times and set one
  // source after another on the same instance.
  auto existing = app.try_get<TraySources>();
  if (existing) return existing;
  auto made = std::make_shared<TraySources>();
  app.manage(made);
  return made;
}

// A coordinator without a thread, whose flags the test sets by hand. The receiving end of its
// channel dies with the constructor, so events sent to it go nowhere; only the flags count here.
struct Coordinator {
  std::shared_ptr<transcription_coordinator::CoordinatorFlags> flags =
      std::make_shared<transcription_coordinator::CoordinatorFlags>();
  std::shared_ptr<transcription_coordinator::TranscriptionCoordinator> coordinator;
  Coordinator(bool recording, bool processing) {
    flags->recording = recording;
    flags->processing = processing;
    auto [tx, rx] = unbounded_channel<transcription_coordinator::CoordinatorEvent>();
    // Takes the same flags object that the struct keeps, so a later write through flags is what
    // the tray sees at its next recompute.
    coordinator = transcription_coordinator::TranscriptionCoordinator::over(std::move(tx), flags);
  }
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  // Empty cells between tabs are kept, but getline yields nothing after a tab at the very end:
  // "a", tab, "b", tab gives two cells. A row whose last text is empty would thus fail the count
  // of cells.
  for (std::string cell; std::getline(ss, cell, '\t');) out.push_back(cell);
  return out;
}

// Reads the expected texts from a data file, so that a change to a translation has to be made in
// two places to pass.
TEST(TrayTranslations, EverySeventeenRowsMatchTheTranscribedTableByteForByte) {
  std::ifstream in(fs::path(VELLUMIO_TEST_DATA) / "tray_translations.tsv");
  ASSERT_TRUE(in);
  std::string line;
  std::getline(in, line);  // header
  size_t rows = 0;
  const auto& table = tray_translations();
  for (; std::getline(in, line); ++rows) {
    auto c = split_tabs(line);
    // The locale and ten texts, in the order of the TrayStrings fields. Checked before the cells
    // are indexed, as a short row would read past the end.
    ASSERT_EQ(c.size(), 11u) << line;
    SCOPED_TRACE(c[0]);
    auto it = table.find(c[0]);
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->second,
              (TrayStrings{c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]}));
  }
  // Both counts are needed: the loop shows that each row of the file is in the table, and the
  // table's size shows that it has no rows beyond those.
  EXPECT_EQ(rows, 17u);
  EXPECT_EQ(table.size(), 17u);
  // The two kinds of dots are kept apart: three full stops, and U+2026 as one character.
  EXPECT_EQ(table.at("en").settings, "Settings...");
  EXPECT_EQ(table.at("en").tooltip_transcribing, "Transcribing\xE2\x80\xA6");
  EXPECT_EQ(&tray_translations(), &table);  // built once
}

// Only a full code written exactly as in the table hits its own row. "zh-TW" does, while "zh_TW"
// falls back to the part before the separator, "zh". Case counts, so "ZH-tw" finds neither "ZH-tw"
// nor "ZH" and ends at English. In "-de" the language part is empty. In "fr_CA-x" the cut is at
// the first separator of either kind, which leaves "fr".
TEST(TrayTranslations, LookupTakesTheWholeCodeThenItsLanguageThenEnglish) {
  struct Case {
    const char* locale;
    const char* row;
  } cases[] = {{"de", "de"},     {"de-AT", "de"},    {"pt_BR", "pt"}, {"pt-BR", "pt"},
               {"zh-CN", "zh"},  {"zh-TW", "zh-TW"}, {"zh_TW", "zh"}, {"ZH-tw", "en"},
               {"DE", "en"},     {"xx", "en"},       {"", "en"},      {"-de", "en"},
               {"fr_CA-x", "fr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // Compares addresses, so the lookup has to return the table's own row and not an equal copy.
    EXPECT_EQ(&tray_strings_for(c.locale), &tray_translations().at(c.row));
  }
}

TEST(TrayMenu, LayoutTextsAndTooltipByState) {
  struct Case {
    const char* name;
    TrayState state;
    bool model;
    bool meeting;
    const char* language;
    // Empty stands for the idle layout with the unload entry enabled, filled in below.
    std::vector<std::string> items;
    const char* tooltip;
  } cases[] = {
      {"idle", TrayState::Idle, false, false, "en", kIdleLayout, "Vellumio"},
      {"idle, model loaded", TrayState::Idle, true, false, "en", {}, "Vellumio"},
      {"dictation", TrayState::Recording, false, false, "en", kBusyLayout, "Recording dictation"},
      {"meeting", TrayState::Recording, true, true, "en", kBusyLayout, "Meeting in progress"},
      {"transcribing", TrayState::Transcribing, false, false, "en", kBusyLayout,
       "Transcribing\xE2\x80\xA6"},
      {"german dictation", TrayState::Recording, false, false, "de-AT", kBusyLayout,
       "Diktat wird aufgezeichnet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each row, which is why exactly one menu and one tooltip record can be
    // demanded.
    TrayRig rig;
    auto src = sources(rig.app());
    src->model_loaded = [&] { return c.model; };
    src->meeting_active = [&] { return c.meeting; };
    // Applied in the calling thread: no loop runs here and the records are there as soon as the
    // call returns.
    update_tray_menu(rig.app(), c.state, std::string(c.language));
    auto menus = rig.tray("menu");
    ASSERT_EQ(menus.size(), 1u);
    std::vector<std::string> expected = c.items;
    if (expected.empty()) {
      expected = kIdleLayout;
      expected[3] = "unload_model";
    }
    EXPECT_EQ(layout(menus[0]), expected);
    // The record names the language as it was asked for, "de-AT", although the texts come from the
    // "de" row.
    EXPECT_EQ(menus[0]["language"], c.language);
    const auto& items = menus[0]["items"];
    EXPECT_EQ(items[0]["text"], fmt::format("Vellumio v{}", kProgramVersion));
    const TrayStrings& t = tray_strings_for(c.language);
    for (const auto& i : items) {
      // Rules are skipped since they need not have an id. The version line is skipped because its
      // text is not translated; it was checked above.
      if (!i.contains("id") || i["id"] == "version") continue;
      const std::string id = i["id"];
      // The last branch takes any id not listed. A new menu entry would be compared with the quit
      // text and fail here until it is given its own branch.
      const std::string& text = id == "cancel"                 ? t.cancel
                                : id == "copy_last_transcript" ? t.copy_last_transcript
                                : id == "unload_model"         ? t.unload_model
                                : id == "open_companion_panel" ? t.open_companion_panel
                                : id == "settings"             ? t.settings
                                                               : t.quit;
      EXPECT_EQ(i["text"], text) << id;
    }
    auto tips = rig.tray("tooltip");
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0]["text"], c.tooltip);
  }
}

TEST(TrayMenu, TheStoredLanguageWhenNoneIsGivenAndAnEmptyTooltipIsNotSet) {
  TrayRig rig;
  rig.set([](settings::AppSettings& s) { s.app_language = "fr"; });
  // With no language passed, the one in the settings is used.
  update_tray_menu(rig.app(), TrayState::Idle, std::nullopt);
  auto menus = rig.tray("menu");
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0]["language"], "fr");
  EXPECT_EQ(menus[0]["items"][2]["text"], "Copier la dernière transcription");

  // A copy, so that blanking one text leaves the shared table as it is for the other tests.
  TrayStrings blank = tray_translations().at("en");
  blank.tooltip_idle.clear();
  // The empty text is handed back as it is, with no fallback to another. Only the idle tooltip is
  // blank, and the meeting text below is still found.
  EXPECT_TRUE(tray_tooltip(TrayState::Idle, false, blank).empty());
  EXPECT_EQ(tray_tooltip(TrayState::Recording, true, blank), "Meeting in progress");
}

// The rows fix an order of precedence. Transcribing wins even during a meeting, and a meeting
// alone counts as recording. A coordinator, when there is one, is believed over the recorder: with
// both of its flags false, a recorder that reports true still gives idle.
TEST(TrayState, DerivedFromTheMeetingTheCoordinatorAndTheRecorder) {
  struct Case {
    const char* name;
    bool meeting;
    // A missing value and a pair of false values are different cases: the first registers no
    // coordinator at all, and only then is the recorder's answer used.
    std::optional<std::pair<bool, bool>> flags;  // recording, processing; none: no coordinator
    std::optional<bool> recorder;                // none: no recorder
    TrayState state;
  } cases[] = {
      {"nothing", false, std::nullopt, std::nullopt, TrayState::Idle},
      {"all quiet", false, std::pair{false, false}, false, TrayState::Idle},
      {"meeting", true, std::nullopt, std::nullopt, TrayState::Recording},
      {"dictation", false, std::pair{true, false}, std::nullopt, TrayState::Recording},
      {"recorder without a coordinator", false, std::nullopt, true, TrayState::Recording},
      {"the coordinator before the recorder", false, std::pair{false, false}, true,
       TrayState::Idle},
      {"transcribing", false, std::pair{false, true}, std::nullopt, TrayState::Transcribing},
      {"transcribing during a meeting", true, std::pair{false, true}, std::nullopt,
       TrayState::Transcribing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig rig;
    auto src = sources(rig.app());
    src->meeting_active = [&] { return c.meeting; };
    src->recorder_recording = [&] { return c.recorder; };
    std::optional<Coordinator> coordinator;
    if (c.flags) {
      // Built in place, and only for the rows with flags, so that the others run with no
      // coordinator registered.
      coordinator.emplace(c.flags->first, c.flags->second);
      rig.app().manage(coordinator->coordinator);
    }
    EXPECT_EQ(current_tray_state(rig.app()), c.state);
  }
  TrayRig bare;  // no sources at all
  EXPECT_EQ(current_tray_state(bare.app()), TrayState::Idle);
}

TEST(TrayState, RecomputeAppliesOnTheMainThreadAndARebuildKeepsWhatRuns) {
  TrayRig rig;
  Coordinator dictation(true, false);
  rig.app().manage(dictation.coordinator);
  // recompute_state posts its work to the main thread, so nothing would be applied without a
  // running loop, and each recompute is followed by a drain before its records are read.
  rig.start_loop();

  recompute_state(rig.app());
  rig.drain();
  auto menus = rig.tray("menu");
  // One recompute writes one menu, not one for each source it looks at.
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(layout(menus.back()), kBusyLayout);
  ASSERT_EQ(rig.tray("icon").size(), 1u);  // the icon first, then menu and tooltip
  EXPECT_EQ(rig.tray("tooltip").back()["text"], "Recording dictation");

  // A language change (and a model-state change) rebuilds the menu of what runs: still busy,
  // with no idle Unload Model to take the model from under the dictation.
  refresh_tray_menu(rig.app(), std::string("de"));
  EXPECT_EQ(layout(rig.tray("menu").back()), kBusyLayout);
  // Index 4 is the copy entry in the busy layout, where cancel and its rule come before it; in the
  // idle layout it is index 2.
  EXPECT_EQ(rig.tray("menu").back()["items"][4]["text"], "Letzte Transkription kopieren");
  EXPECT_EQ(rig.tray("tooltip").back()["text"], "Diktat wird aufgezeichnet");
  // The idle menu asked for by name is the idle menu, until the next recompute.
  update_tray_menu(rig.app(), TrayState::Idle, std::nullopt);
  // The dictation flag is still true at this point. update_tray_menu draws the state it is given
  // without asking the sources, and the recompute after it brings the busy menu back.
  EXPECT_EQ(layout(rig.tray("menu").back()), kIdleLayout);
  recompute_state(rig.app());
  rig.drain();
  EXPECT_EQ(layout(rig.tray("menu").back()), kBusyLayout);

  // The flag alone changes nothing in the tray. It takes the recompute after it to read the new
  // value and draw the idle menu.
  dictation.flags->recording = false;
  recompute_state(rig.app());
  rig.drain();
  EXPECT_EQ(layout(rig.tray("menu").back()), kIdleLayout);
  EXPECT_EQ(rig.tray("tooltip").back()["text"], "Vellumio");
}

// The tray's cancel ends a dictation, never a meeting: a meeting recording alone offers none,
// where it would do nothing while the meeting went on recording.
TEST(TrayState, AMeetingWithoutADictationOffersNoCancel) {
  // The busy layout without the cancel entry and the rule that follows it.
  const std::vector<std::string> meeting_layout = {
      "version(off)",    "-", "copy_last_transcript", "-", "open_companion_panel", "-",
      "settings Ctrl+,", "-", "quit Ctrl+Q"};
  struct Case {
    const char* name;
    bool dictation_records;
    std::vector<std::string> layout;
  } cases[] = {
      {"a meeting alone", false, meeting_layout},
      {"a dictation during a meeting", true, kBusyLayout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig rig;
    sources(rig.app())->meeting_active = [] { return true; };
    // Registered in both rows. What sets them apart is whether its recording flag is true, not
    // whether a coordinator exists.
    Coordinator dictation(c.dictation_records, false);
    rig.app().manage(dictation.coordinator);
    rig.start_loop();
    recompute_state(rig.app());
    rig.drain();
    auto menus = rig.tray("menu");
    ASSERT_FALSE(menus.empty());
    EXPECT_EQ(layout(menus.back()), c.layout);
    // The same in both rows: the meeting decides the tooltip even when a dictation adds the cancel
    // entry.
    EXPECT_EQ(rig.tray("tooltip").back()["text"], "Meeting in progress");
  }
  // A model loaded as the meeting starts (its "model-state-changed") keeps the meeting's menu.
  {
    TrayRig rig;
    sources(rig.app())->meeting_active = [] { return true; };
    sources(rig.app())->model_loaded = [] { return true; };
    // No coordinator is registered here, and the refresh works out from the meeting alone that
    // something is running. A loaded model must not bring the idle menu with its unload entry.
    refresh_tray_menu(rig.app(), std::nullopt);
    EXPECT_EQ(layout(rig.tray("menu").back()), meeting_layout);
  }
  // The dictation flow's own call as a dictation starts offers cancel whatever else records.
  TrayRig rig;
  sources(rig.app())->meeting_active = [] { return true; };
  // The state is passed in, not derived. No coordinator exists in this rig, yet the cancel entry
  // is there, unlike in the refresh above.
  change_tray_icon(rig.app(), TrayState::Recording);
  EXPECT_EQ(layout(rig.tray("menu").back()), kBusyLayout);
}

TEST(TrayState, APostTheShellRefusesIsAWarning) {
  TrayRig rig;
  rig.start_loop();
  // Ending the loop before the post is what makes the shell refuse it. The destructor's own stop
  // then finds nothing left to join.
  rig.stop_loop();  // the loop has ended: nothing more runs on the main thread
  rig.forget_lines();
  log::CaptureSink logs;
  recompute_state(rig.app());
  // Matched only up to the colon, since what follows is the reason given by the shell.
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "recompute_state: failed to dispatch to main thread: "));
  for (const auto& l : logs.lines())
    if (l.text.starts_with("recompute_state")) {
      EXPECT_EQ(l.target, "vellumio_app_lib::tray");
    }
  // A refused post must not fall back to applying the state in the calling thread.
  EXPECT_TRUE(rig.tray("menu").empty());
}

// The contrast is inverted: a light theme takes the dark artwork and a dark theme the plain one.
// Without a main window there is no theme to ask, so the plain file is used even though the shell
// is set to light. The state passed is Transcribing, which shows that the file name does not
// follow it.
TEST(TrayIcon, ArtworkFollowsTheMainWindowTheme) {
  struct Case {
    const char* name;
    bool main_window;
    app::Theme theme;
    const char* file;
  } cases[] = {{"light", true, app::Theme::Light, "resources/tray_idle_dark.png"},
               {"dark", true, app::Theme::Dark, "resources/tray_idle.png"},
               {"no main window", false, app::Theme::Light, "resources/tray_idle.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig rig;
    rig.shell().set_theme(c.theme);
    if (c.main_window) rig.add_main_window();
    change_tray_icon(rig.app(), TrayState::Transcribing);
    auto icons = rig.tray("icon");
    ASSERT_EQ(icons.size(), 1u);
    // The full path starts at the resource directory that the rig installed.
    EXPECT_EQ(icons[0]["path"], (rig.dir() / "res" / c.file).string());
    EXPECT_EQ(layout(rig.tray("menu").back()), kBusyLayout);
  }
}

TEST(TrayActions, CopyLastTranscriptPutsTheNewestDictationOnTheClipboard) {
  using Latest = Result<std::optional<TraySources::Dictation>>;
  struct Case {
    const char* name;
    // Three outcomes are told apart: a failure to read, a successful read that finds no entry, and
    // an entry. Each has its own log level, from error through warning to info.
    Latest latest;
    bool clipboard_fails;
    std::optional<std::string> copied;  // none: the clipboard keeps "before"
    log::Level level;
    const char* line;
  } cases[] = {
      {"post-processed", TraySources::Dictation{"raw words", "Polished words."}, false,
       "Polished words.", log::Level::info, "Copied last transcript to clipboard via tray."},
      {"raw only", TraySources::Dictation{"raw words", std::nullopt}, false, "raw words",
       log::Level::info, "Copied last transcript to clipboard via tray."},
      {"empty history", std::optional<TraySources::Dictation>(), false, std::nullopt,
       log::Level::warn, "No transcription history entries available for tray copy."},
      {"history unreadable", Latest(fail("file is not a database")), false, std::nullopt,
       log::Level::error, "Failed to fetch last transcription entry: file is not a database"},
      {"clipboard refuses", TraySources::Dictation{"raw words", std::nullopt}, true, std::nullopt,
       log::Level::error, "Failed to copy last transcript to clipboard: no owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig rig;
    auto clip = std::make_shared<platform::FakeClipboard>();
    // A known content from elsewhere, so that a row which must not copy can show that the
    // clipboard was left untouched.
    clip->set_by_other("before");
    if (c.clipboard_fails) clip->fail_writes("no owner");
    // Registered under the interface type, not the fake's, because that is the type the tray looks
    // it up by.
    rig.app().manage<platform::Clipboard>(clip);
    sources(rig.app())->latest_dictation = [&]() -> Latest { return c.latest; };
    log::CaptureSink logs;
    handle_tray_menu_event(rig.app(), "copy_last_transcript");
    // Rows without a copied text expect the earlier content to be still there, also when the write
    // itself was refused.
    EXPECT_EQ(clip->content(), c.copied.value_or("before"));
    EXPECT_TRUE(logs.contains(c.level, c.line));
    for (const auto& l : logs.lines())
      if (l.text == c.line) {
        EXPECT_EQ(l.target, "vellumio_app_lib::tray");
      }
  }
  // Without a history or a clipboard, only the error line.
  TrayRig rig;
  // This rig has neither sources nor a clipboard. The fetch comes first, so the first call reports
  // the missing history; once a history is supplied, the second call gets as far as the clipboard
  // and reports that.
  log::CaptureSink logs;
  handle_tray_menu_event(rig.app(), "copy_last_transcript");
  EXPECT_TRUE(logs.contains(log::Level::error, "Failed to fetch last transcription entry: "));
  sources(rig.app())->latest_dictation = []() -> Latest {
    return TraySources::Dictation{"words", std::nullopt};
  };
  handle_tray_menu_event(rig.app(), "copy_last_transcript");
  EXPECT_TRUE(logs.contains(log::Level::error, "Failed to copy last transcript to clipboard: "));
}

// With nothing loaded the callback must not be called, and a rig without sources is treated the
// same way, with the same warning.
TEST(TrayActions, UnloadModelOnlyWhenOneIsLoaded) {
  struct Case {
    const char* name;
    bool sources;
    bool loaded;
    int unloads;
    log::Level level;
    const char* line;
  } cases[] = {
      {"no sources", false, false, 0, log::Level::warn, "No model is currently loaded."},
      {"nothing loaded", true, false, 0, log::Level::warn, "No model is currently loaded."},
      {"loaded", true, true, 1, log::Level::info, "Model unloaded via tray."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig rig;
    int unloads = 0;
    if (c.sources) {
      auto src = sources(rig.app());
      src->model_loaded = [&] { return c.loaded; };
      src->unload_model = [&] { ++unloads; };
    }
    log::CaptureSink logs;
    handle_tray_menu_event(rig.app(), "unload_model");
    EXPECT_EQ(unloads, c.unloads);
    ASSERT_TRUE(logs.contains(c.level, c.line));
    for (const auto& l : logs.lines())
      if (l.text == c.line) {
        // Not the same target as the copy action's lines, which end in "::tray".
        EXPECT_EQ(l.target, "vellumio_app_lib");
      }
  }
}

TEST(TrayActions, MenuIdsReachTheirActions) {
  TrayRig rig;
  rig.add_main_window();
  int cancels = 0;
  // The table of actions is shared beyond this test, so the original is kept here and put back at
  // the end. The lambda refers to the local counter and must not stay installed after the test
  // returns.
  auto saved = tray_menu_actions().cancel;
  tray_menu_actions().cancel = [&](app::App&) { ++cancels; };
  handle_tray_menu_event(rig.app(), "settings");
  // The rig creates this window hidden, so both properties are the work of the menu entry.
  EXPECT_TRUE(rig.shell().window("main")->visible);
  EXPECT_TRUE(rig.shell().window("main")->focused);
  handle_tray_menu_event(rig.app(), "open_companion_panel");
  ASSERT_TRUE(rig.shell().window(kCompanionPanelLabel));
  handle_tray_menu_event(rig.app(), "cancel");
  EXPECT_EQ(cancels, 1);
  rig.forget_lines();
  // Ids are matched exactly. A capital letter or a trailing space makes a different id, and the
  // version line has no action. None of these may write a line to the shell or reach cancel.
  for (const char* other : {"version", "", "Quit", "cancel "})
    handle_tray_menu_event(rig.app(), other);
  EXPECT_TRUE(rig.lines().empty());
  EXPECT_EQ(cancels, 1);
  tray_menu_actions().cancel = saved;
}

TEST(TrayClick, OnlyALeftReleaseAfterOnboardingShowsTheMiniBar) {
  using K = app::TrayIconEvent::Kind;
  using B = app::MouseButton;
  using S = app::ButtonState;
  // Each refused row differs from the accepted last one in a single respect: the button, its
  // state, the kind of event or the missing onboarding.
  struct Case {
    const char* name;
    bool onboarded;
    app::TrayIconEvent event;
    bool acts;
  } cases[] = {
      {"right release", true, {K::kClick, B::kRight, S::kUp}, false},
      {"middle release", true, {K::kClick, B::kMiddle, S::kUp}, false},
      {"left press", true, {K::kClick, B::kLeft, S::kDown}, false},
      {"double click", true, {K::kDoubleClick, B::kLeft, S::kUp}, false},
      {"enter", true, {K::kEnter, B::kLeft, S::kUp}, false},
      {"left release before onboarding", false, {K::kClick, B::kLeft, S::kUp}, false},
      {"left release", true, {K::kClick, B::kLeft, S::kUp}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig rig;
    // The pointer on the second, doubled screen: the mini bar goes to its top right.
    rig.shell().set_monitors({{0, 0, 1920, 1080, 1.0}, {1920, 0, 2880, 1800, 2.0}});
    // x 2000 lies past the first screen's width of 1920, so the pointer is on the second one.
    rig.shell().set_cursor(app::PhysicalPoint{2000, 100});
    rig.app().manage(std::make_shared<platform::KeyboardSimulationState>(nullptr));
    auto db =
        db::MeetingDatabase::init([p = rig.dir() / "user"]() -> Result<fs::path> { return p; });
    ASSERT_TRUE(db);
    // Onboarding counts as done when this setting is stored. The row without it still has a
    // database, so it is the missing setting alone that stops the click.
    if (c.onboarded) {
      ASSERT_TRUE(db->set_setting("onboarding.completed_at", "2026-01-01T00:00:00+00:00"));
    }
    rig.app().manage(std::make_shared<db::MeetingDatabase>(std::move(*db)));

    show_mini_bar_on_tray_click(rig.app(), c.event);
    if (!c.acts) {
      // An ignored click must not even create the window in a hidden state.
      EXPECT_FALSE(rig.shell().window(kMiniBarLabel));
      continue;
    }
    // Created where it belongs (hidden), moved there again and shown without the focus; the
    // same click hides it, and a third shows it again in its place.
    EXPECT_EQ(rig.window_ops(kMiniBarLabel),
              (std::vector<std::string>{"create", "move 2006,30", "move 2006,30", "show"}));
    auto bar = rig.shell().window(kMiniBarLabel);
    EXPECT_TRUE(bar->visible);
    // Unlike opening from the menu, which gives the bar the focus.
    EXPECT_FALSE(bar->focused);
    show_mini_bar_on_tray_click(rig.app(), c.event);
    EXPECT_FALSE(rig.shell().window(kMiniBarLabel)->visible);
    show_mini_bar_on_tray_click(rig.app(), c.event);
    // The list runs from the start of the test. There is no second "create", so the window was
    // hidden and not destroyed, and showing it again takes one move where the first time had two.
    EXPECT_EQ(rig.window_ops(kMiniBarLabel),
              (std::vector<std::string>{"create", "move 2006,30", "move 2006,30", "show", "hide",
                                        "move 2006,30", "show"}));
  }
}

// A rig past onboarding, with a meetings database.
void onboard(TrayRig& rig) {
  // Must run before the call that needs onboarding to be done. A failed ASSERT leaves only this
  // helper, so the calling test would go on without a database.
  auto db = db::MeetingDatabase::init([p = rig.dir() / "user"]() -> Result<fs::path> { return p; });
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->set_setting("onboarding.completed_at", "2026-01-01T00:00:00+00:00"));
  rig.app().manage(std::make_shared<db::MeetingDatabase>(std::move(*db)));
}

TEST(TrayClick, TheMenuEntryOpensTheMiniBarFocusedAndClosesIt_AndThePageClosesItToo) {
  TrayRig rig;
  rig.shell().set_monitors({{0, 0, 1920, 1080, 1.0}});
  onboard(rig);
  handle_tray_menu_event(rig.app(), "mini_bar");
  auto bar = rig.shell().window(kMiniBarLabel);
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->visible);
  // The menu entry gives the bar the focus, which the click on the icon does not.
  EXPECT_TRUE(bar->focused);
  // The same id toggles: chosen while the bar is visible, it hides it.
  handle_tray_menu_event(rig.app(), "mini_bar");
  EXPECT_FALSE(rig.shell().window(kMiniBarLabel)->visible);
  // The page's own close (its control, Escape) and a repeated one.
  handle_tray_menu_event(rig.app(), "mini_bar");
  hide_mini_bar(rig.app());
  hide_mini_bar(rig.app());
  EXPECT_FALSE(rig.shell().window(kMiniBarLabel)->visible);
  auto ops = rig.window_ops(kMiniBarLabel);
  // One from the menu entry and one from the first hide_mini_bar. The repeated call finds the bar
  // hidden already and sends nothing.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "hide"), 2);
}

TEST(TrayMenu, WithoutClicksFromTheHostTheMiniBarIsTheMenusFirstEntry) {
  const TrayStrings& en = tray_strings_for("en");
  // The optional last argument is the entry's text, and passing it is what adds the entry. The
  // calls without it build the usual menu.
  auto items = tray_menu_items(TrayState::Idle, false, en, std::string(mini_bar_item_text("en")));
  // Stops the test before the indexing below if the list is too short.
  ASSERT_GE(items.size(), 4u);
  EXPECT_EQ(items[2].id, "mini_bar");
  EXPECT_EQ(items[2].text, "Mini Bar");
  EXPECT_TRUE(items[3].separator);
  // Two more than the plain menu: the entry and the rule after it.
  EXPECT_EQ(items.size(), tray_menu_items(TrayState::Idle, false, en).size() + 2);
  // The text follows the same fallbacks as the table: "de-AT" uses the German text and an unknown
  // code the English one, while "zh-TW" and "zh-CN" have different texts.
  for (auto [locale, text] : {std::pair{"de-AT", "Mini-Leiste"}, std::pair{"zh-TW", "迷你列"},
                              std::pair{"zh-CN", "迷你栏"}, std::pair{"xx", "Mini Bar"}})
    EXPECT_EQ(mini_bar_item_text(locale), text) << locale;
}

TEST(TrayActions, SettingsOpensTheMainWindowOnItsSettingsSection) {
  TrayRig rig;
  rig.add_main_window();
  // Drops what creating the window wrote, so an event found below can only come from the menu
  // entry.
  rig.forget_lines();
  handle_tray_menu_event(rig.app(), "settings");
  EXPECT_TRUE(rig.shell().window("main")->visible);
  bool asked = false;
  for (const auto& l : rig.lines())
    if (l.value("event", "") == "open-settings") {
      asked = true;
      // Addressed to the main window by its label, not sent to all windows.
      EXPECT_EQ(l["to"], "main");
    }
  // Without this the test would pass when no such event was sent, as the check inside the loop
  // would never run.
  EXPECT_TRUE(asked);
}

TEST(TrayHide, TheFirstHideOfTheMainWindowIsAnnouncedOnceNamingTheTrayWhenItIsShown) {
  struct Case {
    const char* name;
    bool tray_shown;
    const char* body_part;
    // Has a default so that rows where the flag plays no part can leave it out.
    bool hidden_by_flag = false;  // --no-tray hid the icon the settings keep
  } cases[] = {{"tray shown", true, "in the tray"},
               {"no tray icon", false, "Start Vellumio again"},
               {"icon hidden by --no-tray", true, "Start Vellumio again", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig rig;
    rig.set([&](settings::AppSettings& s) { s.show_tray_icon = c.tray_shown; });
    // The database is where it is remembered that the notice was given, and the second call below
    // finds it there.
    onboard(rig);
    // Hides the icon for this run while the stored setting still says shown. The text has to
    // follow what is really visible, or it would send the user to a tray icon that is not there.
    if (c.hidden_by_flag) set_tray_visibility(rig.app(), false);
    announce_first_hide(rig.app());
    announce_first_hide(rig.app());
    std::vector<json> notes;
    for (const auto& l : rig.lines())
      if (l.value("shell", "") == "notify") notes.push_back(l);
    // Two calls, one notice.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["title"], "Vellumio is still running");
    EXPECT_NE(notes[0]["body"].get<std::string>().find(c.body_part), std::string::npos);
    // Both wordings also have to say how to quit, since closing the window does not.
    EXPECT_NE(notes[0]["body"].get<std::string>().find("Ctrl+Q"), std::string::npos);
  }
  TrayRig bare;  // no meetings database: nothing to remember it by, so nothing is said
  announce_first_hide(bare.app());
  for (const auto& l : bare.lines()) EXPECT_NE(l.value("shell", ""), "notify");
}

TEST(TrayClick, NothingWithoutAMeetingsDatabase) {
  TrayRig rig;
  show_mini_bar_on_tray_click(rig.app(), {app::TrayIconEvent::Kind::kClick, app::MouseButton::kLeft,
                                          app::ButtonState::kUp});
  // A left release would otherwise show the bar. With no database there is no way to tell that
  // onboarding is done, so the click is ignored, as it is before onboarding.
  EXPECT_FALSE(rig.shell().window(kMiniBarLabel));
}

}  // namespace
}  // namespace vellumio::tray
