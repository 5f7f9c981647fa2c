// The setting commands with side effects, window events and the interface zoom, and the
// dictation routing commands, over a headless shell and the platform fakes.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/settings_commands_fixture.h"
#include "platform/autostart.h"
#include "platform/global_shortcuts/global_shortcuts_fake.h"
#include "platform/window_list.h"
#include "settings/scoped_env.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "window/window_events.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;
using settings::AppSettings;
using testing::Reply;
using testing::SettingsCommandsFixture;

// Calls the setting and routing commands through a fixture and compares the reply with what the
// call left behind: the stored settings, the shell lines, the log and the events. Several tests
// walk a table of cases over one fixture, so state carries over from row to row and the order of
// rows can matter. Where shell lines are counted, a bare call to shell_lines() first discards
// those recorded during setup. Platform services are fakes handed to the app with manage(), and
// the test keeps its own pointer to steer and inspect them. The XDG autostart test works on real
// files in a temporary directory instead.
struct MappingCase {
  std::string cmd;
  // Name of the command's single argument; it differs from the name of the stored field, as with
  // "theme" and "sound_theme".
  std::string key;
  std::string text;
  std::string field;
  // Expected stored value after the call. For a refused row this is what an earlier row left
  // there, so a refused row must follow the accepted row for the same field.
  std::string stored;
  std::string error;  // empty: taken
};

// Each enumeration takes exactly its wire names; any other text is refused with the list and
// leaves the stored value as it was.
TEST(SideEffectSettings, FreeTextEnumerationsMapExactly) {
  SettingsCommandsFixture f;
  // The overlay must exist before the position rows run, because its coordinates are read back
  // after the loop.
  ASSERT_TRUE(f.shell().create_window({.label = "recording_overlay", .visible = false}));
  const MappingCase cases[] = {
      {"change_sound_theme_setting", "theme", "pop", "sound_theme", "pop", ""},
      {"change_sound_theme_setting", "theme", "Pop", "sound_theme", "pop",
       "sound_theme must be one of marimba, pop, custom (got 'Pop')"},
      {"change_paste_method_setting", "method", "external_script", "paste_method",
       "external_script", ""},
      {"change_paste_method_setting", "method", "ctrl-v", "paste_method", "external_script",
       "paste_method must be one of ctrl_v, direct, none, shift_insert, ctrl_shift_v, "
       "external_script (got 'ctrl-v')"},
      {"change_typing_tool_setting", "tool", "xdotool", "typing_tool", "xdotool", ""},
      {"change_typing_tool_setting", "tool", " xdotool", "typing_tool", "xdotool",
       "typing_tool must be one of auto, wtype, kwtype, dotool, ydotool, xdotool (got ' xdotool')"},
      {"change_clipboard_handling_setting", "handling", "copy_to_clipboard", "clipboard_handling",
       "copy_to_clipboard", ""},
      {"change_clipboard_handling_setting", "handling", "copy", "clipboard_handling",
       "copy_to_clipboard",
       "clipboard_handling must be one of dont_modify, copy_to_clipboard (got 'copy')"},
      {"change_auto_submit_key_setting", "key", "cmd_enter", "auto_submit_key", "cmd_enter", ""},
      {"change_auto_submit_key_setting", "key", "Enter", "auto_submit_key", "cmd_enter",
       "auto_submit_key must be one of enter, ctrl_enter, cmd_enter (got 'Enter')"},
      {"change_overlay_position_setting", "position", "top", "overlay_position", "top", ""},
      {"change_overlay_position_setting", "position", "", "overlay_position", "top",
       "overlay_position must be one of none, top, bottom (got '')"},
      {"change_overlay_position_setting", "position", "bottom", "overlay_position", "bottom", ""},
  };
  // Rows run in order against the same store. "pop" is accepted first; "Pop" is then refused and
  // the field must still read "pop".
  for (const auto& c : cases) {
    Reply r = f.call(c.cmd, {{c.key, c.text}});
    EXPECT_EQ(r.ok, c.error.empty()) << c.cmd << " " << c.text;
    if (c.error.empty()) {
      EXPECT_EQ(r.value, nullptr);
    } else {
      // The error quotes the text exactly as given, so the leading space in " xdotool" and the
      // empty string both show up in the message.
      EXPECT_EQ(r.value, c.error);
    }
    EXPECT_EQ(f.stored()[c.field], c.stored) << c.cmd << " " << c.text;
  }
  // The last position (bottom) moved the overlay: 84 px above the bottom of the 1080 px screen.
  auto overlay = f.shell().window("recording_overlay");
  ASSERT_TRUE(overlay && overlay->y);
  // 1080 - 84 gives y = 996. The earlier "top" row put the overlay elsewhere, so this value can
  // only come from the last accepted row.
  EXPECT_EQ(*overlay->y, 1080 - 84);
  // (1920 - 184) / 2 gives x = 868, which leaves equal margins on both sides of a 184 px wide
  // overlay.
  EXPECT_EQ(*overlay->x, (1920 - 184) / 2.0);
  // A number is refused while the arguments are decoded, so the message names the argument and its
  // type and does not list the accepted values.
  EXPECT_EQ(f.call("change_sound_theme_setting", {{"theme", 1}}).value,
            "invalid args `theme` for command `change_sound_theme_setting`: invalid type: "
            "integer `1`, expected a string");
}

// The default notices, byte for byte, per language code.
TEST(SideEffectSettings, DefaultConsentNoticesAreTheSeventeenTexts) {
  // Row order is part of the check: row i must be the language at index i of
  // kConsentNoticeLanguages, so a new language needs its row at the same position.
  const std::pair<const char*, const char*> texts[] = {
      {"ar", "أستخدم Vellumio لتدوين ملاحظات هذه المكالمة. أخبروني إن كنتم تفضّلون أن أتوقف."},
      {"cs",
       "Používám Vellumio k zapisování poznámek z tohoto hovoru. Dejte mi vědět, pokud "
       "byste byli raději, abych přestal."},
      {"de",
       "Ich nutze Vellumio, um Notizen zu diesem Gespräch zu machen. Sagt mir Bescheid, "
       "wenn ihr lieber möchtet, dass ich damit aufhöre."},
      {"en", "I'm using Vellumio to take notes on this call. Let me know if you'd prefer I stop."},
      {"es",
       "Estoy usando Vellumio para tomar notas de esta llamada. Avísenme si prefieren que "
       "deje de hacerlo."},
      {"fr",
       "J'utilise Vellumio pour prendre des notes pendant cet appel. Dites-moi si vous "
       "préférez que j'arrête."},
      {"it",
       "Sto usando Vellumio per prendere appunti durante questa chiamata. Fatemi sapere se "
       "preferite che smetta."},
      {"ja",
       "この通話のメモを取るために Vellumio "
       "を使っています。やめたほうがよければお知らせください。"},
      {"ko",
       "이 통화의 메모를 작성하기 위해 Vellumio를 사용하고 있습니다. 중단하기를 원하시면 "
       "알려주세요."},
      {"pl",
       "Używam Vellumio do robienia notatek z tej rozmowy. Dajcie znać, jeśli wolelibyście, "
       "żebym przestał."},
      {"pt",
       "Estou usando o Vellumio para fazer anotações desta chamada. Me avisem se preferirem "
       "que eu pare."},
      {"ru",
       "Я использую Vellumio, чтобы вести заметки по этому звонку. Скажите, если вы "
       "предпочитаете, чтобы я это отключил."},
      {"tr",
       "Bu görüşmenin notlarını almak için Vellumio kullanıyorum. Bırakmamı tercih "
       "ederseniz söyleyin."},
      {"uk",
       "Я використовую Vellumio, щоб вести нотатки з цього дзвінка. Скажіть, якщо ви "
       "волієте, щоб я це вимкнув."},
      {"vi",
       "Tôi đang dùng Vellumio để ghi chú cuộc gọi này. Hãy cho tôi biết nếu bạn muốn tôi "
       "dừng lại."},
      {"zh", "我正在使用 Vellumio 记录这次通话的笔记。如果你们希望我停止，请告诉我。"},
      {"zh-TW", "我正在使用 Vellumio 記錄這次通話的筆記。如果你們希望我停止，請告訴我。"},
  };
  // Stops the test before the loop if the sizes differ, since the loop indexes both lists up to
  // 16.
  ASSERT_EQ(settings::kConsentNoticeLanguages.size(), 17u);
  for (size_t i = 0; i < 17; ++i) {
    EXPECT_EQ(settings::kConsentNoticeLanguages[i], texts[i].first);
    EXPECT_EQ(settings::consent_notice_for_language(texts[i].first), texts[i].second);
  }
}

// A notice counts as a default when it equals one of the built-in texts after trimming, whichever
// language was active; a text the user wrote stays untouched when the language changes.
TEST(SideEffectSettings, AppLanguageReplacesOnlyADefaultNotice) {
  SettingsCommandsFixture f;
  // With a tray in place, each language change redraws its menu and tooltip, which are the two
  // shell lines counted below.
  ASSERT_TRUE(f.shell().create_tray("icon.png"));
  const std::string english = settings::consent_notice_for_language("en");
  const std::string german = settings::consent_notice_for_language("de");
  struct Case {
    std::string notice;
    std::string language;
    std::string expected;
  };
  // Trimming covers a trailing newline and the ideographic space U+3000. "nl" has no text of its
  // own, so the German default is replaced by the English one, although app_language still becomes
  // "nl".
  const Case cases[] = {
      {english, "de", german},
      {english + "\n", "de", german},
      {"  " + german + " \u3000", "fr", settings::consent_notice_for_language("fr")},
      {"Heads up: I record this call.", "de", "Heads up: I record this call."},
      {german, "nl", english},
      {english, "zh-TW", settings::consent_notice_for_language("zh-TW")},
  };
  for (const auto& c : cases) {
    f.seed([&](AppSettings& s) { s.consent_notice_message = c.notice; });
    // Drops the lines recorded so far, so that the count of two below belongs to this language
    // change alone.
    f.shell_lines();
    EXPECT_EQ(f.call("change_app_language_setting", {{"language", c.language}}).value, nullptr);
    AppSettings s = f.store().get_settings();
    EXPECT_EQ(s.app_language, c.language);
    EXPECT_EQ(s.consent_notice_message, c.expected) << c.notice << " -> " << c.language;
    // The idle menu in the new language, then its tooltip.
    auto lines = f.shell_lines();
    // An assertion rather than an expectation, because the next lines index into the list.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["op"], "menu");
    EXPECT_EQ(lines[0]["language"], c.language);
    EXPECT_EQ(lines[1], json({{"shell", "tray"}, {"op", "tooltip"}, {"text", "Vellumio"}}));
  }
}

// The requested zoom is clamped to 0.8 through 2.0 and stored, then applied to the main window
// together with a matching minimum size.
TEST(SideEffectSettings, InterfaceZoom) {
  SettingsCommandsFixture f;
  // Without a main window only the warning.
  {
    // This sink lives only inside the block, so the warning is looked for in the output of this
    // one call.
    log::CaptureSink logs;
    EXPECT_EQ(f.call("change_ui_zoom_setting", {{"zoom", 1.5}}).value, nullptr);
    EXPECT_TRUE(logs.contains(log::Level::warn, "apply_ui_zoom: main window not found"));
    EXPECT_TRUE(f.shell_lines().empty());
    // The missing window does not fail the command: it answers null and the value is stored all
    // the same.
    EXPECT_EQ(f.stored()["ui_zoom"], 1.5);
  }
  ASSERT_TRUE(f.shell().create_window({.label = "main"}));
  f.shell_lines();
  // The minimum size is 1100 × 720 multiplied by the stored zoom, not the requested one, and then
  // capped at the 1920 × 1080 screen. For a request of 0.5 the zoom becomes 0.8, giving 880 × 576;
  // 1.25 gives 1375 × 900, which needs no cap.
  struct Case {
    double zoom;
    double stored;
    double min_width;
    double min_height;
    std::string log;
  };
  const Case cases[] = {
      {0.5, 0.8, 880, 576, "Interface scale set to 80%"},
      {3, 2.0, 1920, 1080, "Interface scale set to 200%"},  // 2200 × 1440 capped at the monitor
      {1.25, 1.25, 1375, 900, "Interface scale set to 125%"},
  };
  for (const auto& c : cases) {
    log::CaptureSink logs;
    EXPECT_EQ(f.call("change_ui_zoom_setting", {{"zoom", c.zoom}}).value, nullptr);
    EXPECT_EQ(f.stored()["ui_zoom"], c.stored);
    // Fetched again after each call, so the values are those of the current row.
    auto main = f.shell().window("main");
    EXPECT_EQ(main->config.min_width, c.min_width) << c.zoom;
    EXPECT_EQ(main->config.min_height, c.min_height) << c.zoom;
    // The window gets the clamped value, the same one that was stored.
    EXPECT_EQ(main->zoom, c.stored);
    EXPECT_TRUE(logs.contains(log::Level::info, c.log)) << c.log;
  }
  // Values that are not finite go back to 1.0 instead of being clamped, so positive infinity does
  // not become 2.0. The last check shows that the upper limit itself is allowed.
  EXPECT_EQ(window::normalise_zoom(std::nan("")), 1.0);
  EXPECT_EQ(window::normalise_zoom(-INFINITY), 1.0);
  EXPECT_EQ(window::normalise_zoom(INFINITY), 1.0);
  EXPECT_EQ(window::normalise_zoom(2.0), 2.0);
}

TEST(SideEffectSettings, WindowEvents) {
  SettingsCommandsFixture f;
  ASSERT_TRUE(f.shell().create_window({.label = "mini_bar"}));
  ASSERT_TRUE(f.shell().create_tray("icon.png"));
  // The handler answers through the event object: it sets prevent_close on it, so the caller has
  // to look at the same object after the call.
  window::WindowEvent close{window::WindowEvent::Kind::kCloseRequested};
  window::on_window_event(f.app(), "mini_bar", close);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_FALSE(f.shell().window("mini_bar")->visible);
  EXPECT_TRUE(f.shell().show_window("mini_bar"));  // hidden, not destroyed
  // Clears the lines from creating, hiding and showing, so the emptiness check further down speaks
  // only about the theme event.
  f.shell_lines();
  log::CaptureSink logs;
  window::WindowEvent theme{window::WindowEvent::Kind::kThemeChanged, app::Theme::Dark};
  // No "main" window was created here; the theme change is still logged and the tray redraw still
  // queued.
  window::on_window_event(f.app(), "main", theme);
  EXPECT_FALSE(theme.prevent_close);
  EXPECT_TRUE(logs.contains(log::Level::info, "Theme changed to: Dark"));
  // The tray is redrawn on the main thread: nothing until its jobs run, then the artwork, the
  // menu and the tooltip.
  EXPECT_TRUE(f.shell_lines().empty());
  // Runs the queued main-thread work by hand. Without this call the three tray lines would not
  // appear.
  f.shell().run_queued_jobs();
  auto lines = f.shell_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["op"], "icon");
  EXPECT_EQ(lines[1]["op"], "menu");
  EXPECT_EQ(lines[2]["op"], "tooltip");
}

// The two switches treat failure differently: autostart stays off when its entry cannot be
// written, while post-processing is stored as on even though its shortcut could not be registered.
TEST(SideEffectSettings, AutostartAndPostProcessShortcut) {
  SettingsCommandsFixture f;
  auto autostart = std::make_shared<platform::FakeAutostart>();
  // The app and the test share this one fake, so the failure set on it later reaches the next
  // command.
  f.app().manage<platform::Autostart>(autostart);
  // The second false repeats the current state and covers the case where nothing changes.
  for (bool enabled : {true, false, false}) {
    EXPECT_EQ(f.call("change_autostart_setting", {{"enabled", enabled}}).value, nullptr);
    EXPECT_EQ(autostart->is_enabled(), enabled);
    EXPECT_EQ(f.stored()["autostart_enabled"], enabled);
  }
  // The event also when nothing changed.
  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[2], json({{"setting", "autostart_enabled"}, {"value", false}}));
  // An entry that cannot be written is said, with what to do, and the switch stays off: a
  // stored "on" would promise a start at login that never comes.
  autostart->failure = "read-only";
  Reply refused = f.call("change_autostart_setting", {{"enabled", true}});
  EXPECT_FALSE(refused.ok);
  const std::string said = refused.value.get<std::string>();
  // Only the beginning and the end of the message are compared; the place it names between them is
  // left open.
  EXPECT_TRUE(said.starts_with("Failed to turn on Launch on Startup: read-only. Make sure "))
      << said;
  EXPECT_TRUE(said.ends_with(" can be written, then try again.")) << said;
  EXPECT_EQ(f.stored()["autostart_enabled"], false);
  EXPECT_FALSE(autostart->is_enabled());
  // The count is still three: a refused change sends no event.
  EXPECT_EQ(f.events.size(), 3u);

  auto plugin = std::make_shared<platform::FakeGlobalShortcuts>();
  f.app().manage<platform::GlobalShortcuts>(plugin);
  // From here on registering fails with this text, which must reach both the reply and the log.
  plugin->fail_registrations("grabbed by another program");
  log::CaptureSink logs;
  Reply r = f.call("change_post_process_enabled_setting", {{"enabled", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Couldn't register shortcut 'ctrl+shift+space': grabbed by another program");
  // The setting is saved despite the error reply, so the stored value can be on while no shortcut
  // is registered.
  EXPECT_EQ(f.stored()["post_process_enabled"], true);
  EXPECT_TRUE(plugin->registered().empty());
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "Failed to register post-process shortcut on enable: Couldn't register "
                            "shortcut 'ctrl+shift+space': grabbed by another program"));
  plugin->fail_registrations(std::nullopt);
  // The setting is already on at this point. Enabling it again must still try the registration,
  // otherwise the shortcut could not be recovered this way after a failure.
  EXPECT_EQ(f.call("change_post_process_enabled_setting", {{"enabled", true}}).value, nullptr);
  EXPECT_EQ(plugin->registered(), std::vector<std::string>{"ctrl+shift+space"});
  EXPECT_EQ(f.call("change_post_process_enabled_setting", {{"enabled", false}}).value, nullptr);
  EXPECT_TRUE(plugin->registered().empty());
  EXPECT_EQ(f.stored()["post_process_enabled"], false);
}

TEST(SideEffectSettings, XdgAutostartEntryIsWrittenAndRemoved) {
  vellumio::testing::TempDir tmp;
  // Has to be in place before any path is asked for, since the entry's location is derived from
  // XDG_CONFIG_HOME. Being declared after tmp, it is undone before the directory goes away.
  settings::testing::ScopedEnv env({{"XDG_CONFIG_HOME", (tmp / "config").string()}});
  // The space in this path is deliberate: it makes the Exec value need quotes. The last check of
  // the test uses a path without a space, which is written bare.
  auto entry = platform::make_xdg_autostart("/opt/Vellumio Beta/vellumio");
  auto path = platform::autostart_entry_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp / "config" / "autostart" / "com.vellumio.desktop.desktop");
  // Nothing here creates the "config" or "autostart" folders, so turning the entry on has to make
  // them.
  ASSERT_TRUE(entry->set_enabled(true));
  EXPECT_TRUE(entry->is_enabled());
  const std::string text = vellumio::testing::read_file(*path);
  // The newline in front makes sure Exec starts a line of its own rather than matching inside
  // another key.
  EXPECT_NE(text.find("\nExec=\"/opt/Vellumio Beta/vellumio\"\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  ASSERT_TRUE(entry->set_enabled(false));
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_TRUE(entry->set_enabled(false));  // nothing to remove
  EXPECT_EQ(platform::autostart_entry("/usr/bin/vellumio").find("Exec=/usr/bin/vellumio\n") !=
                std::string::npos,
            true);
}

TEST(DictationRouting, UpdateValidatesBeforeAnythingIsStored) {
  SettingsCommandsFixture f;
  // Surface names appear as keys of surface_routes and surface_themes and as values of the two
  // override maps, and those are the places that get checked. Application names, domains and theme
  // names are free text, as the app_themes entry shows.
  const json valid = {{"enabled", true},
                      {"surface_routes", {{"code", "tpl_code"}, {"default", "tpl_any"}}},
                      {"app_surface_overrides", {{"Code.exe", "code"}}},
                      {"domain_surface_overrides", {{"mail.example.com", "email"}}},
                      {"surface_themes", {{"chat", "casual"}}},
                      {"app_themes", {{"Anything Goes", "any theme"}}}};
  // Copies the valid payload and changes one key, so each refused case has a single reason to
  // fail.
  auto with = [&](const std::string& key, json value) {
    json p = valid;
    p[key] = std::move(value);
    return p;
  };
  json missing = valid;
  missing.erase("app_themes");
  struct Case {
    std::string name;
    json payload;
    json answer;  // null or the error text
  };
  // Prefix of the errors raised while the payload is decoded. An unknown surface key is found
  // after decoding, so its message comes without it.
  const std::string prefix = "invalid args `payload` for command `update_dictation_routing`: ";
  const Case refused[] = {
      {"capital surface key", with("surface_routes", {{"Chat", "x"}}), "invalid surface key: Chat"},
      {"theme surface key", with("surface_themes", {{"terminal", "x"}}),
       "invalid surface key: terminal"},
      {"app override value", with("app_surface_overrides", {{"term", "terminal"}}),
       "invalid surface key: terminal"},
      {"domain override value", with("domain_surface_overrides", {{"x.org", "Email"}}),
       "invalid surface key: Email"},
      {"missing key", missing, prefix + "missing field `app_themes`"},
      {"wrong type", with("enabled", "yes"),
       prefix + "invalid type: string \"yes\", expected a boolean"},
      {"map of numbers", with("app_themes", {{"a", 1}}),
       prefix + "invalid type: integer `1`, expected a string"},
      {"short array", json::array({true, json::object()}),
       prefix + "invalid length 2, expected struct DictationRoutingSettings with 6 elements"},
  };
  // Compared as a whole after each refusal, which would also reveal a payload that was stored in
  // part before the check failed.
  const json before = f.stored();
  for (const auto& c : refused) {
    Reply r = f.call("update_dictation_routing", {{"payload", c.payload}});
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value, c.answer) << c.name;
    EXPECT_EQ(f.stored(), before) << c.name;
  }

  ASSERT_EQ(f.call("update_dictation_routing", {{"payload", valid}}).value, nullptr);
  Reply got = f.call("get_dictation_routing");
  // The payload comes back unchanged, including the capital letter in "Code.exe".
  EXPECT_EQ(got.value, valid);
  // The array form, with everything cleared: the default routes go too.
  const json cleared = json::array(
      {false, json::object(), json::object(), json::object(), json::object(), json::object()});
  ASSERT_EQ(f.call("update_dictation_routing", {{"payload", cleared}}).value, nullptr);
  EXPECT_EQ(f.call("get_dictation_routing").value,
            json({{"enabled", false},
                  {"surface_routes", json::object()},
                  {"app_surface_overrides", json::object()},
                  {"domain_surface_overrides", json::object()},
                  {"surface_themes", json::object()},
                  {"app_themes", json::object()}}));
}

TEST(DictationRouting, RunningAppsFromTheWindowList) {
  SettingsCommandsFixture f;
  EXPECT_EQ(f.call("get_running_apps").value, json::array());  // no window list at all
  auto windows = std::make_shared<platform::FakeWindowList>();
  f.app().manage<platform::WindowList>(windows);
  EXPECT_EQ(f.call("get_running_apps").value, json::array());
  // Builds a window that is listed unless told otherwise. With no exe given, the executable keeps
  // its default.
  auto w = [](std::string title, std::int64_t pid, std::optional<std::string> exe) {
    platform::TopLevelWindow t;
    t.title = std::move(title);
    t.pid = pid;
    if (exe) t.executable = *exe;
    return t;
  };
  // This window and the next two have a title, a pid and an executable, so the one flag set on
  // each is the only reason for its absence from the result.
  auto transient = w("Dialog", 5, "/usr/bin/dialoger");
  transient.transient = true;
  auto tool = w("Palette", 6, "/usr/bin/palette");
  tool.tool_window = true;
  auto hidden = w("Hidden", 7, "/usr/bin/hidden");
  hidden.viewable = false;
  // The last three rows are left out for lack of a title, a pid or an executable, and the second
  // thunderbird for repeating a file name.
  windows->windows = {
      w("Mail — Inbox", 10, "/usr/lib/thunderbird/thunderbird"),
      w("Other mail window", 11, "/opt/thunderbird"),  // same file name as the first
      w("Term", 12, "/usr/bin/XTERM"),
      w("Term 2", 13, "/usr/bin/xterm"),
      w("éditeur", 14, "/usr/bin/éditeur.bin"),
      w("Dot", 15, "/usr/bin/.hidden"),
      transient,
      tool,
      hidden,
      w("", 8, "/usr/bin/untitled"),
      w("No pid", 0, "/usr/bin/nopid"),
      w("No exe", 9, std::nullopt),
  };
  // bundle_id is the file name of the executable; name drops the extension and capitalises the
  // first letter, so "éditeur.bin" becomes "Éditeur". The leading dot of ".hidden" does not count
  // as an extension. Duplicates are compared with case, which keeps both XTERM and xterm, and the
  // result is ordered by name rather than by window order.
  EXPECT_EQ(f.call("get_running_apps").value,
            json::parse(R"([{"bundle_id":".hidden","name":".hidden"},
                           {"bundle_id":"thunderbird","name":"Thunderbird"},
                           {"bundle_id":"XTERM","name":"XTERM"},
                           {"bundle_id":"xterm","name":"Xterm"},
                           {"bundle_id":"éditeur.bin","name":"Éditeur"}])"));
}

}  // namespace
}  // namespace vellumio::commands
