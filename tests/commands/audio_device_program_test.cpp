// The audio device commands through the real program with the file-backed audio host, and the
// streamed dictation text as the headless shell reports it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/audio_toolkit/audio/dictation_stream.h"
#include "audio/capture_fixture.h"
#include "commands/settings_commands_fixture.h"
#include "support/headless_program.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The program is started later, by run(), so the constructor can still prepare the host folder and
// the environment. The folder is declared before the program and so outlives it.
struct DeviceProgram {
  vellumio::testing::TempDir host_dir;
  vellumio::testing::HeadlessProgram program{VELLUMIO_BIN};
  DeviceProgram() {
    auto quiet = [](size_t) { return 0.0f; };
    audio::testing::write_float_device(host_dir / "input/01-Desk Mic.wav", 1, 48000, 480, quiet);
    audio::testing::write_float_device(
        host_dir / "input/02-Vellumio Tap (com.vellumio.audio-tap).wav", 1, 48000, 480, quiet);
    audio::testing::write_float_device(host_dir / "input/03-Headset.wav", 1, 48000, 480, quiet);
    audio::testing::write_float_device(host_dir / "output/01-Speakers.wav", 2, 48000, 480, quiet);
    // The value names the file-backed host and its folder, which also receives the sound that is
    // played.
    program.set_env("VELLUMIO_AUDIO", "fake:" + host_dir.path().string());
  }
  // Reads the file the program has written, so call it after run(). A file without "settings"
  // makes at() throw, which fails the test.
  json stored_settings() const {
    return json::parse(vellumio::testing::read_file(program.data_home() / "com.vellumio.desktop" /
                                                    "settings_store.json"))
        .at("settings");
  }
};

TEST(AudioDeviceProgram, ListsSelectsAndPlaysOnTheFileBackedHost) {
  DeviceProgram p;
  fs::create_directories(p.program.scope());
  // An empty file is enough: check_custom_sounds goes by presence, and answers true for stop and
  // false for start, which has no file.
  vellumio::testing::write_file(p.program.scope() / "custom_stop.wav", "");
  // One request per line, sent in a single run; the answers are looked up by id.
  auto run =
      p.program.run(R"({"id":1,"cmd":"get_available_microphones","args":{}})"
                    "\n"
                    R"({"id":2,"cmd":"set_selected_microphone","args":{"deviceName":"Headset"}})"
                    "\n"
                    R"({"id":3,"cmd":"play_test_sound","args":{"soundType":"start"}})"
                    "\n"
                    R"({"id":4,"cmd":"check_custom_sounds","args":{}})"
                    "\n"
                    R"({"id":5,"cmd":"is_recording","args":{}})"
                    "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], json::parse(R"([
      {"index":"default","name":"Default","is_default":true},
      {"index":"0","name":"Desk Mic","is_default":false},
      {"index":"2","name":"Headset","is_default":false}])"));
  // Comparing parsed JSON ignores key order, so the raw line for id 1 is found and compared as
  // text as well. If there is no such line, listed stays empty and the check fails.
  std::string listed;
  for (const auto& line : run.raw_lines)
    if (line.starts_with(R"({"id":1,)")) listed = line;
  EXPECT_EQ(listed, R"({"id":1,"ok":[{"index":"default","name":"Default","is_default":true},)"
                    R"({"index":"0","name":"Desk Mic","is_default":false},)"
                    R"({"index":"2","name":"Headset","is_default":false}]})");
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(3), json({{"id", 3}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(4)["ok"], json({{"start", false}, {"stop", true}}));
  EXPECT_EQ(run.answer(5)["ok"], false);

  EXPECT_EQ(p.stored_settings()["selected_microphone"], "Headset");
  // The theme's start sound was played on the default output.
  const fs::path played = p.host_dir / "played/Speakers.wav";
  ASSERT_TRUE(fs::exists(played));
  // A plain PCM WAV header takes 44 bytes, so a file of just that length holds no sound and must
  // not pass.
  EXPECT_GT(fs::file_size(played), 44u);
}

TEST(AudioDeviceProgram, OutputsClamshellMicrophoneModeAndInputLevel) {
  DeviceProgram p;
  // The program reads host.json, and it is started by run(), so writing the file after the
  // constructor is early enough.
  vellumio::testing::write_file(p.host_dir / "host.json", R"({"input_volume": 0.3})");
  auto run = p.program.run(
      R"({"id":1,"cmd":"get_available_output_devices","args":{}})"
      "\n"
      R"({"id":2,"cmd":"set_selected_output_device","args":{"deviceName":"Speakers"}})"
      "\n"
      R"({"id":3,"cmd":"set_clamshell_microphone","args":{"deviceName":"Desk Mic"}})"
      "\n"
      R"({"id":4,"cmd":"update_microphone_mode","args":{"alwaysOn":false}})"
      "\n"
      R"({"id":5,"cmd":"get_mic_input_volume","args":{}})"
      "\n"
      R"({"id":6,"cmd":"boost_mic_input_volume","args":{}})"
      "\n"
      R"({"id":7,"cmd":"get_mic_input_volume","args":{}})"
      "\n"
      R"({"id":8,"cmd":"undo_mic_input_volume_boost","args":{}})"
      "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], json::parse(R"([
      {"index":"default","name":"Default","is_default":true},
      {"index":"0","name":"Speakers","is_default":false}])"));
  for (int id : {2, 3, 4}) EXPECT_EQ(run.answer(id), json({{"id", id}, {"ok", nullptr}})) << id;
  // Both sides are compared as doubles, which holds because the program writes 0.3 and not the
  // widened float 0.30000001192092896.
  EXPECT_EQ(run.answer(5)["ok"], json::parse("0.3"));
  EXPECT_EQ(run.answer(6)["ok"], json::parse("0.85"));
  EXPECT_EQ(run.answer(7)["ok"], json::parse("0.85"));
  // A boost outside a meeting has nothing the session manager could restore.
  EXPECT_EQ(run.answer(8)["err"], "No active meeting session");

  const json stored = p.stored_settings();
  EXPECT_EQ(stored["selected_output_device"], "Speakers");
  EXPECT_EQ(stored["clamshell_microphone"], "Desk Mic");
  EXPECT_EQ(stored["always_on_microphone"], false);
}

TEST(AudioDeviceProgram, StreamedDictationTextGoesToTheOverlayOnly) {
  // Unlike the tests above, this one runs the worker inside the test process and reads the shell
  // lines of the fixture.
  testing::SettingsCommandsFixture f;
  // stop_tx lives to the end of the test without sending, so the worker is ended by the speech
  // channel and not by a stop.
  auto [stop_tx, stop_rx] = unbounded_channel<audio::DictationStreamStop>();
  auto [speech_tx, speech_rx] = bounded_channel<std::vector<float>>(64);
  // The worker runs on this same thread further down, so its input has to be queued beforehand;
  // the capacity of 64 easily holds the one chunk. Dropping the sender afterwards tells the worker
  // that no more speech follows.
  ASSERT_TRUE(speech_tx.send(std::vector<float>(480, 0.1f)));
  { auto gone = std::move(speech_tx); }
  const std::string text = audio::run_dictation_stream_worker(
      [&f](std::string_view label, std::string_view event, std::string_view payload) {
        f.app().emit_to_json(label, event, payload);
      },
      std::move(stop_rx), std::move(speech_rx),
      [](std::vector<float>) -> Result<std::string> { return std::string(" Hi. "); });
  // The spaces around " Hi. " are gone from the returned text as well as from the event.
  EXPECT_EQ(text, "Hi.");
  const auto lines = f.shell_lines();
  // One line in total: the text is sent to its target window and is not broadcast as well.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], json::parse(R"({"event":"dictation:stream","to":"recording_overlay",
                                       "payload":{"committed":"Hi.","partial":""}})"));
}

}  // namespace
}  // namespace vellumio::commands
