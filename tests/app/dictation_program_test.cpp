// Dictation through the real program on the file-backed audio host: the mini bar's button starts
// and stops a dictation through the coordinator, the cancel command throws one away, a missing
// microphone is reported as "recording-error", and so is a dictation with no model, before it
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "audio/capture_fixture.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper_model.h"

namespace vellumio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessRun;

struct DictationProgram {
  testing::TempDir host_dir;
  testing::HeadlessProgram program{VELLUMIO_BIN};
  DictationProgram() {
    audio::testing::write_float_device(host_dir / "input/01-Mic.wav", 1, 16000, 16000 * 4,
                                       [](size_t) { return 0.3f; });
    audio::testing::write_float_device(host_dir / "output/01-Speakers.wav", 2, 48000, 480,
                                       [](size_t) { return 0.0f; });
    program.set_env("VELLUMIO_AUDIO", "fake:" + host_dir.path().string());
    // A model in the models folder (the tests' tiny one, as a loose Whisper file): a dictation
    // that nothing could transcribe is refused before it records, and these tests are about
    // what a recording does.
    const fs::path models = program.data_home() / "com.vellumio.desktop" / "models";
    fs::create_directories(models);
    testing::write_tiny_whisper_model(models / "tiny.bin");
  }
};

using vellumio::testing::request;

// The overlay states sent so far, in order.
std::vector<std::string> overlay_states(const HeadlessRun& run) {
  std::vector<std::string> out;
  for (const json& e : run.events("show-overlay")) out.push_back(e["payload"]);
  return out;
}

// The tray menus written so far: true for each one carrying the cancel entry (not idle).
std::vector<bool> tray_menus_busy(const HeadlessRun& run) {
  std::vector<bool> out;
  for (const json& line : run.lines) {
    if (line.value("shell", "") != "tray" || line.value("op", "") != "menu") continue;
    bool busy = false;
    for (const json& item : line["items"]) busy = busy || item.value("id", "") == "cancel";
    out.push_back(busy);
  }
  return out;
}

bool answered(const HeadlessRun& run, int id) { return !run.answer(id).is_null(); }

// `done`, and at least a moment after the step began: the coordinator takes a press that comes
// within its debounce window of the last one (30 ms) for a bounce of the same press, and a tiny
// dictation is over sooner than that; a person's next press comes later.
std::function<bool(const HeadlessRun&)> then_a_moment(
    std::function<bool(const HeadlessRun&)> done) {
  auto began = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [done = std::move(done), began](const HeadlessRun& r) {
    const auto now = std::chrono::steady_clock::now();
    if (!*began) *began = now;
    return done(r) && now - **began >= std::chrono::milliseconds(100);
  };
}

// What the program's log says of the presses, starts and stops (`all`: its last lines), for the
// reader of a failure.
std::string coordinator_log(const testing::HeadlessProgram& program, bool all = false) {
  const fs::path file = program.home() / "state/com.vellumio.desktop/logs/vellumio.log";
  if (!fs::exists(file)) return "(no program log)";
  std::vector<std::string> kept;
  std::istringstream lines(testing::read_file(file));
  for (std::string line; std::getline(lines, line);)
    if (all || line.find("oordinator") != std::string::npos ||
        line.find("press") != std::string::npos || line.find("recording") != std::string::npos)
      kept.push_back(line.substr(0, 300));
  std::string out;
  for (size_t i = kept.size() > 40 ? kept.size() - 40 : 0; i < kept.size(); ++i)
    out += kept[i] + "\n";
  return out;
}

// After the `n`th (1-based) "show-overlay" line, the microphone sent its levels: the overlay is
// shown before the recording starts, the levels come once the on-demand stream is open.
bool recording_after_overlay(const HeadlessRun& run, size_t n) {
  size_t seen = 0;
  for (const json& line : run.lines) {
    const std::string event = line.value("event", "");
    if (event == "show-overlay") ++seen;
    if (seen >= n && event == "mic-level") return true;
  }
  return false;
}

// After the `n`th (1-based) "show-overlay" line, the tray was set idle: the coordinator has
// handled the end or the cancel of that dictation.
bool idle_after_overlay(const HeadlessRun& run, size_t n) {
  size_t seen = 0;
  bool after = false;
  for (const json& line : run.lines) {
    if (line.value("event", "") == "show-overlay") after = ++seen >= n;
    if (!after || line.value("shell", "") != "tray" || line.value("op", "") != "menu") continue;
    bool busy = false;
    for (const json& item : line["items"]) busy = busy || item.value("id", "") == "cancel";
    if (!busy) return true;
  }
  return false;
}

TEST(DictationControlProgram, MiniBarTogglesAndCancelReturnsToIdle) {
  DictationProgram p;
  auto run = p.program.converse({
      {request(1, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return recording_after_overlay(r, 1); }},
      {request(2, "is_recording"), [](const HeadlessRun& r) { return answered(r, 2); }},
      // The dictation task ends and the coordinator is idle again.
      {request(3, "toggle_dictation_from_minibar"),
       then_a_moment([](const HeadlessRun& r) { return idle_after_overlay(r, 2); })},
      {request(4, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return recording_after_overlay(r, 3); }},
      {request(5, "cancel_operation"),
       [](const HeadlessRun& r) { return answered(r, 5) && idle_after_overlay(r, 3); }},
      {request(6, "is_recording"),
       then_a_moment([](const HeadlessRun& r) { return answered(r, 6); })},
      // Idle again: a press starts a new dictation rather than stopping one.
      {request(7, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return overlay_states(r).size() == 4; }},
  });
  ASSERT_EQ(run.status, 0) << run.err << coordinator_log(p.program, true);
  EXPECT_EQ(overlay_states(run),
            (std::vector<std::string>{"recording", "transcribing", "recording", "recording"}))
      << coordinator_log(p.program);
  EXPECT_EQ(run.answer(2)["ok"], true);
  EXPECT_EQ(run.answer(5), json({{"id", 5}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(6)["ok"], false);
  EXPECT_FALSE(run.events("hide-overlay").empty());  // the cancel hides it
  EXPECT_TRUE(run.events("recording-error").empty());
  // The tray showed the recording (its menu with the cancel entry).
  std::vector<bool> menus = tray_menus_busy(run);
  EXPECT_NE(std::find(menus.begin(), menus.end(), true), menus.end());
}

// The bar's (and the overlay's) button stops a dictation that another binding started, here the
// post-processed one from its shortcut in toggle mode, as that shortcut would.
TEST(DictationControlProgram, TheMiniBarsButtonStopsADictationAnotherShortcutStarted) {
  DictationProgram p;
  const std::string press = R"({"key":{"modifiers":["ctrl","shift"],"key":"space","down":true}})";
  const std::string release =
      R"({"key":{"modifiers":["ctrl","shift"],"key":"space","down":false}})";
  auto run = p.program.converse({
      {request(1, "change_ptt_setting", {{"enabled", false}}),
       [](const HeadlessRun& r) { return answered(r, 1); }},
      {request(2, "initialize_shortcuts"), [](const HeadlessRun& r) { return answered(r, 2); }},
      {press, {}},
      {release, [](const HeadlessRun& r) { return recording_after_overlay(r, 1); }},
      {request(3, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return !r.events("hide-overlay").empty(); }},
      {request(4, "is_recording"), [](const HeadlessRun& r) { return answered(r, 4); }},
  });
  ASSERT_EQ(run.status, 0) << run.err << coordinator_log(p.program, true);
  EXPECT_EQ(overlay_states(run), (std::vector<std::string>{"recording", "transcribing"}))
      << coordinator_log(p.program);
  EXPECT_EQ(run.answer(4)["ok"], false);
}

// A dictation with its live preview thrown away by the cancel command (the overlay's and the
// tray's Cancel): the preview goes with it, so the next dictation, by a speech service, is
// transcribed from its own recording by that service, not handed the cancelled words.
TEST(DictationControlProgram, ACancelledDictationsPreviewIsNotTheNextDictationsText) {
  DictationProgram p;
  std::vector<float> speech;
  for (int i = 0; i < 4; ++i) {
    auto said = testing::synthesize_speech_16k("one two three four five six seven eight");
    speech.insert(speech.end(), said.begin(), said.end());
    speech.insert(speech.end(), 8000, 0.0f);
  }
  testing::write_mono_wav(p.host_dir / "input/01-Mic.wav", speech, 16000);
  testing::HttpStandIn service;
  service.set_fallback(testing::ScriptedResponse::json(200, R"({"text":"Said to the service."})"));
  auto run = p.program.converse({
      {request(1, "change_dictation_streaming_enabled_setting", {{"enabled", true}}),
       [](const HeadlessRun& r) { return answered(r, 1); }},
      {request(2, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return !r.events("dictation:stream").empty(); }},
      {request(3, "cancel_operation"),
       [](const HeadlessRun& r) { return idle_after_overlay(r, 1); }},
      {request(4, "change_meeting_stt_base_url_setting",
               {{"providerId", "openai_stt"}, {"baseUrl", service.url("/v1")}}),
       [](const HeadlessRun& r) { return answered(r, 4); }},
      {request(5, "change_meeting_stt_api_key_setting",
               {{"providerId", "openai_stt"}, {"apiKey", "stand-in-key"}}),
       [](const HeadlessRun& r) { return answered(r, 5); }},
      {request(6, "set_dictation_stt_provider", {{"providerId", "openai_stt"}}),
       then_a_moment([](const HeadlessRun& r) { return answered(r, 6); })},
      {request(7, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return recording_after_overlay(r, 2); }},
      {request(8, "toggle_dictation_from_minibar"),
       then_a_moment([](const HeadlessRun& r) { return idle_after_overlay(r, 3); })},
      {request(9, "get_history_entries"),
       [](const HeadlessRun& r) { return answered(r, 9) && !r.answer(9)["ok"].empty(); }},
  });
  ASSERT_EQ(run.status, 0) << run.err << coordinator_log(p.program, true);
  for (int id : {4, 5, 6}) EXPECT_EQ(run.answer(id)["ok"], nullptr) << run.answer(id);
  EXPECT_EQ(service.request_count(), 1u);
  const json entries = run.answer(9)["ok"];
  ASSERT_EQ(entries.size(), 1u) << entries;
  EXPECT_EQ(entries[0]["transcription_text"], "Said to the service.");
}

// A quit during a dictation that muted the speakers and raised a quiet microphone's level undoes
// both: the person's system settings are not left at the dictation's.
TEST(DictationControlProgram, AQuitDuringADictationUnmutesAndPutsTheMicrophoneLevelBack) {
  DictationProgram p;
  testing::write_file(p.host_dir / "host.json", R"({"input_volume": 0.3})");
  auto run = p.program.converse({
      {request(3, "change_mute_while_recording_setting", {{"enabled", true}}),
       [](const HeadlessRun& r) { return answered(r, 3); }},
      {request(1, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return recording_after_overlay(r, 1); }},
      // Muted a moment after the recording began, after its start sound.
      {request(2, "get_mic_input_volume"),
       [&p](const HeadlessRun& r) {
         const fs::path log = p.program.home() / "state/com.vellumio.desktop/logs/vellumio.log";
         return answered(r, 2) && fs::exists(log) &&
                testing::read_file(log).find("Mute applied") != std::string::npos;
       }},
  });
  ASSERT_EQ(run.status, 0) << run.err << coordinator_log(p.program, true);
  ASSERT_EQ(run.events("dictation-input-volume-boosted").size(), 1u);
  EXPECT_EQ(run.answer(2)["ok"], json::parse("0.85"));
  const std::string log =
      testing::read_file(p.program.home() / "state/com.vellumio.desktop/logs/vellumio.log");
  ASSERT_NE(log.find("Auto-boosted input volume 30% -> 85% for dictation"), std::string::npos)
      << coordinator_log(p.program, true);
  EXPECT_NE(log.find("Restored input volume to 30% after dictation"), std::string::npos)
      << coordinator_log(p.program, true);
  const size_t muted = log.find("Mute applied");
  ASSERT_NE(muted, std::string::npos) << coordinator_log(p.program, true);
  EXPECT_NE(log.find("Mute removed", muted), std::string::npos) << coordinator_log(p.program, true);
}

TEST(DictationControlProgram, TheTraysCancelEntryThrowsTheRecordingAway) {
  DictationProgram p;
  auto run = p.program.converse({
      {request(1, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return recording_after_overlay(r, 1); }},
      {R"({"tray":"menu","id":"cancel"})",
       [](const HeadlessRun& r) { return idle_after_overlay(r, 1); }},
      {request(2, "is_recording"),
       then_a_moment([](const HeadlessRun& r) { return answered(r, 2); })},
      {request(3, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return overlay_states(r).size() == 2; }},
  });
  ASSERT_EQ(run.status, 0) << run.err << coordinator_log(p.program, true);
  EXPECT_EQ(run.answer(2)["ok"], false);
  EXPECT_EQ(overlay_states(run), (std::vector<std::string>{"recording", "recording"}));
  EXPECT_EQ(run.events("hide-overlay").size(), 1u);
}

// The overlay's window records: raised above the other floating windows once shown, and hidden
// 300 ms after the page was told to fade out.
TEST(DictationControlProgram, TheOverlayIsRaisedWhenShownAndHiddenAfterItsPageWasTold) {
  DictationProgram p;
  auto overlay_hidden = [](const HeadlessRun& r) {
    for (const json& l : r.lines)
      if (l.value("shell", "") == "window" && l["label"] == "recording_overlay" &&
          l["op"] == "hide")
        return true;
    return false;
  };
  auto run = p.program.converse({
      {request(1, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return recording_after_overlay(r, 1); }},
      {request(2, "cancel_operation"), overlay_hidden},
  });
  ASSERT_EQ(run.status, 0) << run.err << coordinator_log(p.program, true);
  std::vector<std::string> trace;
  for (const json& l : run.lines) {
    if (l.value("shell", "") == "window" && l["label"] == "recording_overlay" &&
        l["op"] != "create")
      trace.push_back(l["op"]);
    const std::string event = l.value("event", "");
    if (event == "show-overlay" || event == "hide-overlay") trace.push_back(event);
  }
  auto at = [&](std::string_view what) { return std::ranges::find(trace, what) - trace.begin(); };
  ASSERT_LT(at("raise"), std::ssize(trace)) << ::testing::PrintToString(trace);
  EXPECT_LT(at("show"), at("raise"));
  EXPECT_LT(at("hide-overlay"), at("hide"));
  EXPECT_EQ(trace.back(), "hide");
  // Every level batch is an array of numbers.
  for (const json& e : run.events("mic-level")) EXPECT_TRUE(e["payload"].is_array()) << e;
}

TEST(DictationControlProgram, MissingMicrophoneIsARecordingError) {
  DictationProgram p;
  fs::remove(p.host_dir / "input/01-Mic.wav");
  auto run = p.program.converse({
      {request(1, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return !r.events("recording-error").empty(); }},
      {request(2, "is_recording"), [](const HeadlessRun& r) { return answered(r, 2); }},
  });
  ASSERT_EQ(run.status, 0) << run.err << coordinator_log(p.program, true);
  auto errors = run.events("recording-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0]["payload"].is_string());
  EXPECT_FALSE(errors[0]["payload"].get<std::string>().empty());
  EXPECT_EQ(run.answer(2)["ok"], false);
  EXPECT_EQ(run.events("hide-overlay").size(), 1u);
}

// With the on-device engine and no model at all, nothing records: the error names the model to
// get and the other way (a cloud provider), and the overlay never shows.
TEST(DictationControlProgram, NoModelIsRefusedBeforeItRecords) {
  DictationProgram p;
  fs::remove(p.program.data_home() / "com.vellumio.desktop" / "models" / "tiny.bin");
  auto run = p.program.converse({
      {request(1, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return !r.events("recording-error").empty(); }},
      {request(2, "is_recording"), [](const HeadlessRun& r) { return answered(r, 2); }},
  });
  ASSERT_EQ(run.status, 0) << run.err << coordinator_log(p.program, true);
  auto errors = run.events("recording-error");
  ASSERT_EQ(errors.size(), 1u);
  const std::string said = errors[0]["payload"];
  EXPECT_NE(said.find("No speech model is downloaded for dictation. Download "), std::string::npos)
      << said;
  EXPECT_NE(said.find("or choose a cloud provider for dictation there. Nothing was recorded."),
            std::string::npos)
      << said;
  EXPECT_EQ(run.answer(2)["ok"], false);
  EXPECT_TRUE(overlay_states(run).empty());
  EXPECT_TRUE(run.events("mic-level").empty());
}

// A quit while the dictation's model is still loading, again and again: the program ends with
// its own exit each time, the load cut off wherever it was, and a later start loads the model.
TEST(DictationControlProgram, AQuitWhileTheModelLoadsEndsTheProgramCleanly) {
  DictationProgram p;
  // A model the size of the smallest real one, so that its load is still going on at the quit.
  const fs::path models = p.program.data_home() / "com.vellumio.desktop" / "models";
  testing::write_random_whisper_model(models / "tiny.bin", {384, 6, 4, 0.02f});
  for (int round = 0; round < 4; ++round) {
    auto run = p.program.converse({
        {request(1, "toggle_dictation_from_minibar"),
         [](const HeadlessRun& r) {
           for (const json& e : r.events("model-state-changed"))
             if (e["payload"]["event_type"] == "loading_started") return true;
           return false;
         }},
    });
    ASSERT_EQ(run.status, 0) << "round " << round << ": " << run.err
                             << coordinator_log(p.program, true);
  }
}

// A dictation stopped and the program quit at once, while its words are still being transcribed:
// the quit waits for them, and the next start has the dictation in the history.
TEST(DictationControlProgram, ADictationStillBeingTranscribedAtAQuitIsKept) {
  DictationProgram p;
  // A model the size of the smallest real one: its transcription outlasts the quit's start.
  const fs::path models = p.program.data_home() / "com.vellumio.desktop" / "models";
  testing::write_random_whisper_model(models / "tiny.bin", {384, 6, 4, 0.02f});
  std::vector<float> speech;
  for (int i = 0; i < 3; ++i) {
    auto said = testing::synthesize_speech_16k("one two three four five six seven eight");
    speech.insert(speech.end(), said.begin(), said.end());
  }
  testing::write_mono_wav(p.host_dir / "input/01-Mic.wav", speech, 16000);
  auto run = p.program.converse({
      {request(1, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return recording_after_overlay(r, 1); }},
      // A second or so of speech recorded.
      {request(2, "is_recording"),
       [](const HeadlessRun& r) { return answered(r, 2) && r.events("mic-level").size() > 40; }},
      {request(3, "toggle_dictation_from_minibar"),
       [](const HeadlessRun& r) { return overlay_states(r).size() >= 2; }},
  });
  ASSERT_EQ(run.status, 0) << run.err << coordinator_log(p.program, true);
  ASSERT_EQ(overlay_states(run), (std::vector<std::string>{"recording", "transcribing"}));

  auto again = p.program.converse({
      {request(4, "get_history_entries"), [](const HeadlessRun& r) { return answered(r, 4); }},
  });
  ASSERT_EQ(again.status, 0) << again.err;
  const json entries = again.answer(4)["ok"];
  ASSERT_EQ(entries.size(), 1u) << entries << coordinator_log(p.program, true);
  EXPECT_FALSE(entries[0]["transcription_text"].get<std::string>().empty());
  EXPECT_TRUE(
      fs::exists(p.program.scope() / "recordings" / entries[0]["file_name"].get<std::string>()))
      << entries;
}

}  // namespace
}  // namespace vellumio
