// The audio device and microphone commands over the file-backed audio host, with a dictation
// microphone manager whose detector is level based, a settings store of the test's own and a
// fake receiver on the session manager's channel.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio/capture_fixture.h"
#include "audio/level_detector.h"
#include "commands/audio/audio_commands.h"
#include "commands/audio/device_commands.h"
#include "commands/settings_commands_fixture.h"
#include "managers/audio.h"
#include "managers/meeting_session/session_manager.h"
#include "platform/audio_host/audio_host_fake.h"
#include "util/log.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using managers::AudioRecordingManager;
using managers::MicrophoneMode;
using nlohmann::json;
using namespace std::chrono_literals;

// What the responder was handed, kept unparsed so that a test can compare key order and the
// spelling of numbers, both of which a parsed json value loses.
struct RawReply {
  bool ok = false;
  std::string text;  // the answer's JSON text as sent
};

// Four microphones: "Built-in Mic", the program's audio tap, "USB Mic" (the system default)
// and one whose name cannot be read; two outputs. `host_json` becomes host.json.
class DeviceCommands : public testing::SettingsCommandsFixture {
 public:
  // The host folder has to be complete before a manager or a test opens it. The numeric prefix of
  // a file name sets the device's place, and so its index: 01 becomes "0", 03 becomes "2". It is
  // not part of the device's name.
  explicit DeviceCommands(const std::string& host_json = "{}") {
    auto loud = [](size_t) { return 0.5f; };
    audio::testing::write_float_device(folder / "input/01-Built-in Mic.wav", 1, 16000, 48000, loud);
    audio::testing::write_float_device(
        folder / "input/02-Vellumio Tap (com.vellumio.audio-tap).wav", 1, 16000, 480, loud);
    audio::testing::write_float_device(folder / "input/03-USB Mic.wav", 1, 16000, 48000, loud);
    audio::testing::write_float_device(folder / "input/04-Broken.wav", 1, 16000, 480, loud);
    audio::testing::write_float_device(folder / "output/01-Speakers.wav", 2, 48000, 480,
                                       [](size_t) { return 0.0f; });
    audio::testing::write_float_device(folder / "output/02-Headphones.wav", 2, 48000, 480,
                                       [](size_t) { return 0.0f; });
    vellumio::testing::write_file(folder / "default-input", "USB Mic\n");
    // The key is added to the caller's object, so a test can bring host options such as "fail" or
    // "input_volume" without losing the unreadable name, which the listings show as "Unknown".
    json j = json::parse(host_json);
    j["unreadable_names"] = {"Broken"};
    vellumio::testing::write_file(folder / "host.json", j.dump());
    register_audio_commands(registry());
  }

  // Makes and registers the manager, in the mode the settings hold.
  std::shared_ptr<AudioRecordingManager> add_manager() {
    managers::AudioManagerDeps d;
    d.host = [this]() -> Result<std::unique_ptr<platform::AudioHost>> {
      auto h = VL_TRY(platform::FakeAudioHost::open(folder));
      // The raw pointer is taken before ownership moves into the result. It stays null until the
      // manager has run this factory, and it is good only as long as the manager keeps that host.
      host = h.get();
      return std::unique_ptr<platform::AudioHost>(std::move(h));
    };
    // Read from the store on each call, so a device name written by a command is what the manager
    // gets at its next read.
    d.settings = [this] { return store().get_settings(); };
    // The fixture writes no such file; the detector factory below ignores the path it is given.
    d.vad_model = [this]() -> Result<fs::path> { return dir / "vad.onnx"; };
    d.detector = [](const fs::path&) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
      return std::make_unique<audio::testing::LevelDetector>();
    };
    d.levels = [](const std::vector<float>&) {};
    d.start_sound = [](const settings::AppSettings&) { return std::optional<fs::path>(); };
    // The mode is taken from the settings once, here. A later change has to go through
    // update_microphone_mode, because writing the store alone does not reach this argument.
    manager = std::make_shared<AudioRecordingManager>(store().get_settings().always_on_microphone,
                                                      std::move(d));
    app().manage(manager);
    return manager;
  }

  // Any command, sync or async, with its answer text as sent.
  RawReply raw(const std::string& name, json args = json::object()) {
    // The responder refers to this local promise, so the function must not return before the
    // answer has come. A promise takes one value; a second answer would throw.
    std::promise<RawReply> answered;
    app::Request req;
    req.name = name;
    req.payload = std::move(args);
    req.responder = app::Responder([&](bool ok, std::string text) {
      answered.set_value({ok, std::move(text)});
    });
    app::invoke_handler(registry(), app(), std::move(req));
    // Asking for the future after the call is fine, since the promise keeps a value that is
    // already set. After 10 seconds the test is marked failed with the command's name, and get()
    // goes on waiting.
    auto f = answered.get_future();
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready) << name;
    return f.get();
  }

  vellumio::testing::TempDir dir;
  // Initialised from dir, which therefore has to be declared first.
  fs::path folder = dir / "host";
  platform::FakeAudioHost* host = nullptr;
  std::shared_ptr<AudioRecordingManager> manager;
};

// The text is compared as sent, so the key order index, name, is_default is part of the check.
// Leaving out the tap does not renumber the rest: the microphones are at 0, 2 and 3.
TEST(AudioDeviceCommands, DeviceListsSkipTheAudioTapAndMarkOnlyTheSyntheticDefault) {
  DeviceCommands f;
  f.add_manager();
  // The tap's position (1) is skipped; the system default "USB Mic" is not marked.
  EXPECT_EQ(f.raw("get_available_microphones").text,
            R"([{"index":"default","name":"Default","is_default":true},)"
            R"({"index":"0","name":"Built-in Mic","is_default":false},)"
            R"({"index":"2","name":"USB Mic","is_default":false},)"
            R"({"index":"3","name":"Unknown","is_default":false}])");
  EXPECT_EQ(f.raw("get_available_output_devices").text,
            R"([{"index":"default","name":"Default","is_default":true},)"
            R"({"index":"0","name":"Speakers","is_default":false},)"
            R"({"index":"1","name":"Headphones","is_default":false}])");
}

// Calls the listing function directly, without the command on top. It keeps the tap at index 1 and
// marks "USB Mic", so both the skipping and the synthetic "Default" entry belong to the command.
TEST(AudioDeviceCommands, ListingsKnowTheDefaultByName) {
  DeviceCommands f;
  auto host = audio::testing::open_fake_host(f.folder);
  auto inputs = audio::list_input_devices(*host);
  ASSERT_TRUE(inputs);
  std::vector<std::tuple<std::string, std::string, bool>> got;
  for (const auto& d : *inputs) got.emplace_back(d.index, d.name, d.is_default);
  EXPECT_EQ(got, (decltype(got){{"0", "Built-in Mic", false},
                                {"1", "Vellumio Tap (com.vellumio.audio-tap)", false},
                                {"2", "USB Mic", true},
                                {"3", "Unknown", false}}));
}

TEST(AudioDeviceCommands, AFailedListingIsTheCommandsError) {
  // One failure setting breaks both listings. The host's reason is passed on behind a prefix that
  // differs by command.
  DeviceCommands f(R"({"fail": {"enumerate": "no sound server"}})");
  f.add_manager();
  const std::pair<const char*, const char*> cases[] = {
      {"get_available_microphones", "Failed to list audio devices: no sound server"},
      {"get_available_output_devices", "Failed to list output devices: no sound server"},
  };
  for (const auto& [command, text] : cases) {
    const RawReply r = f.raw(command);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(json::parse(r.text), text);
  }
}

TEST(AudioDeviceCommands, DefaultInLowerCaseClearsASelectionAnyOtherTextIsStored) {
  // No manager is added: these commands store a choice without one.
  DeviceCommands f;
  using Field = std::optional<std::string> settings::AppSettings::*;
  const std::pair<const char*, Field> commands[] = {
      {"set_selected_microphone", &settings::AppSettings::selected_microphone},
      {"set_selected_output_device", &settings::AppSettings::selected_output_device},
      {"set_clamshell_microphone", &settings::AppSettings::clamshell_microphone},
  };
  for (const auto& [command, field] : commands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(f.call(command, {{"deviceName", "Default"}}).value, nullptr);
    // Storing "Default" first gives the lower-case call something to clear; on an untouched field
    // the nullopt check could pass without any clearing.
    EXPECT_EQ(f.store().get_settings().*field, "Default");
    EXPECT_EQ(f.call(command, {{"deviceName", "default"}}).value, nullptr);
    EXPECT_EQ(f.store().get_settings().*field, std::nullopt);
    EXPECT_FALSE(f.call(command, json::object()).ok);  // the key is required
  }
}

TEST(AudioDeviceCommands, SelectingAMicrophoneReopensAnOpenStream) {
  // The failure is tied to one device name, so "USB Mic" still opens and a switch to "Built-in
  // Mic" fails.
  DeviceCommands f(R"({"fail": {"build:Built-in Mic": "device busy"}})");
  auto m = f.add_manager();
  // Closed: only stored, nothing opened.
  EXPECT_TRUE(f.call("set_selected_microphone", {{"deviceName", "Built-in Mic"}}).ok);
  EXPECT_FALSE(m->is_stream_open());
  // The choice has to move to a device that can open before the stream is started; with "Built-in
  // Mic" still selected the next assertion would fail.
  EXPECT_TRUE(f.call("set_selected_microphone", {{"deviceName", "USB Mic"}}).ok);
  ASSERT_TRUE(m->start_microphone_stream());

  // Open: reopened on the new device, which fails here; the choice stays written.
  const auto r = f.call("set_selected_microphone", {{"deviceName", "Built-in Mic"}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value.get<std::string>().starts_with(
      "Failed to update selected device: Failed to open recorder: "))
      << r.value;
  // The old stream is not kept as a fallback: after a failed switch nothing is open, and the
  // stored name is already the new one.
  EXPECT_FALSE(m->is_stream_open());
  EXPECT_EQ(f.store().get_settings().selected_microphone, "Built-in Mic");

  EXPECT_TRUE(f.call("set_selected_microphone", {{"deviceName", "default"}}).ok);
  EXPECT_FALSE(m->is_stream_open());  // a closed stream is not opened
}

TEST(AudioDeviceCommands, MicrophoneModeSwitches) {
  DeviceCommands f;
  auto m = f.add_manager();
  ASSERT_EQ(m->mode(), MicrophoneMode::kOnDemand);

  // The same mode opens and closes nothing.
  EXPECT_EQ(f.call("update_microphone_mode", {{"alwaysOn", false}}).value, nullptr);
  EXPECT_FALSE(m->is_stream_open());

  EXPECT_EQ(f.call("update_microphone_mode", {{"alwaysOn", true}}).value, nullptr);
  EXPECT_TRUE(f.store().get_settings().always_on_microphone);
  EXPECT_EQ(m->mode(), MicrophoneMode::kAlwaysOn);
  EXPECT_TRUE(m->is_stream_open());
  {
    // is_stream_open() cannot tell a stream left alone from one closed and reopened, so the test
    // also wants no "Microphone stream" message from this second call. The sink is made after the
    // first switch, which did open the stream.
    log::CaptureSink logs;
    EXPECT_EQ(f.call("update_microphone_mode", {{"alwaysOn", true}}).value, nullptr);
    EXPECT_TRUE(m->is_stream_open());
    EXPECT_FALSE(logs.contains("Microphone stream")) << "the stream was touched";
  }

  // Off during a recording: answered at once, the stream stays for the recording's stop.
  ASSERT_TRUE(m->try_start_recording("dictate"));
  EXPECT_EQ(f.call("update_microphone_mode", {{"alwaysOn", false}}).value, nullptr);
  EXPECT_FALSE(f.store().get_settings().always_on_microphone);
  EXPECT_EQ(m->mode(), MicrophoneMode::kOnDemand);
  EXPECT_TRUE(m->is_stream_open());
  EXPECT_TRUE(m->is_recording());
  // The mode became on demand during the recording, so the stream goes when the recording stops.
  ASSERT_TRUE(m->stop_recording("dictate"));
  EXPECT_FALSE(m->is_stream_open());

  // Off while idle closes it.
  ASSERT_TRUE(f.call("update_microphone_mode", {{"alwaysOn", true}}).ok);
  ASSERT_TRUE(m->is_stream_open());
  EXPECT_TRUE(f.call("update_microphone_mode", {{"alwaysOn", false}}).ok);
  EXPECT_FALSE(m->is_stream_open());
}

TEST(AudioDeviceCommands, AMicrophoneThatCannotOpenKeepsTheModeButWritesTheSetting) {
  // No microphone is selected, so the manager opens the system default, which is the one set to
  // fail.
  DeviceCommands f(R"({"fail": {"build:USB Mic": "device busy"}})");
  auto m = f.add_manager();
  const auto r = f.call("update_microphone_mode", {{"alwaysOn", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value.get<std::string>().starts_with(
      "Failed to update microphone mode: Failed to open recorder: "))
      << r.value;
  // After the failure the two disagree: the store says always on, while mode() still says on
  // demand. The setting is not rolled back.
  EXPECT_TRUE(f.store().get_settings().always_on_microphone);
  EXPECT_EQ(m->mode(), MicrophoneMode::kOnDemand);
  EXPECT_FALSE(m->is_stream_open());
}

// Without a manager the answer is false, not an error. Cancelling is the way out here, so the flag
// has to fall without stop_recording().
TEST(AudioDeviceCommands, IsRecordingFollowsTheManager) {
  DeviceCommands f;
  EXPECT_EQ(f.call("is_recording").value, false);  // no manager registered
  auto m = f.add_manager();
  EXPECT_EQ(f.call("is_recording").value, false);
  ASSERT_TRUE(m->try_start_recording("dictate"));
  EXPECT_EQ(f.call("is_recording").value, true);
  m->cancel_recording();
  EXPECT_EQ(f.call("is_recording").value, false);
}

TEST(AudioDeviceCommands, InputLevelReadAndBoost) {
  {
    DeviceCommands f(R"({"input_volume": 0.3})");
    f.add_manager();
    // The text shows how a float is written: 0.85, and not the 0.8500000238418579 that plain
    // widening to double would give.
    EXPECT_EQ(f.raw("get_mic_input_volume").text, "0.3");
    EXPECT_EQ(f.raw("boost_mic_input_volume").text, "0.85");
    EXPECT_EQ(f.raw("get_mic_input_volume").text, "0.85");
  }
  {
    // The driver stores its own step: the level read back is the answer.
    DeviceCommands f(R"({"input_volume": 0.3, "volume_read_back": 0.84})");
    f.add_manager();
    EXPECT_EQ(f.raw("boost_mic_input_volume").text, "0.84");
    // Two numbers are kept apart: 0.85 was asked of the driver and 0.84 was read back. The host
    // pointer is set by now, as the command needed the host.
    EXPECT_FLOAT_EQ(f.host->stored_input_volume(), 0.85f);
  }
  {
    DeviceCommands f(R"({"no_volume_control": true})");
    f.add_manager();
    // For a device without a level, reading answers null, while boosting is an error.
    EXPECT_EQ(f.raw("get_mic_input_volume").text, "null");
    const RawReply boost = f.raw("boost_mic_input_volume");
    EXPECT_FALSE(boost.ok);
    EXPECT_EQ(json::parse(boost.text), "Default input device has no volume control");
  }
}

TEST(AudioDeviceCommands, AnUnknownTestSoundIsAnsweredWithNullAndLogged) {
  DeviceCommands f;
  f.add_manager();
  // The sink has to exist before the command runs: the warning is the one sign that the sound was
  // not known, as the answer looks like success.
  log::CaptureSink logs;
  const RawReply r = f.raw("play_test_sound", {{"soundType", "click"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  EXPECT_TRUE(logs.contains(log::Level::warn, "Unknown sound type: click"));
}

// The session manager's channel with a receiver the test plays.
struct SessionRig {
  // Declared before session, because the constructor moves the sending end out of it. The
  // receiving end stays here, so the rig decides whether a request is answered, dropped or left
  // waiting.
  std::pair<Sender<managers::SessionCommand>, Receiver<managers::SessionCommand>> channel =
      unbounded_channel<managers::SessionCommand>();
  std::shared_ptr<managers::SessionManager> session;
  explicit SessionRig(std::chrono::milliseconds wait = managers::kSessionRequestTimeout) {
    session = std::make_shared<managers::SessionManager>(std::make_shared<std::atomic<bool>>(false),
                                                         std::move(channel.first), wait);
  }
  // Answers the next request with `reply` (or drops it unanswered) on a thread of its own.
  std::jthread answer(std::optional<Result<float>> reply) {
    // The thread uses this rig, so the jthread has to be destroyed before it; the test declares it
    // after the rig, and its destructor joins. The lambda is mutable because it moves the reply
    // out of its capture.
    return std::jthread([this, reply = std::move(reply)]() mutable {
      auto command = channel.second.recv();
      if (!command) return;
      auto& undo = std::get<managers::session_command::UndoInputVolumeBoost>(*command);
      // With no reply, the command and its reply channel are destroyed as the lambda returns, and
      // the requester sees a dropped response.
      if (reply) undo.reply.send(std::move(*reply));
    });
  }
};

TEST(AudioDeviceCommands, UndoingTheBoostAsksTheSessionManager) {
  struct Case {
    const char* name;
    std::optional<Result<float>> reply;  // none: the request is dropped unanswered
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"restored", Result<float>(0.42f), true, "0.42"},
      {"manager's error", Result<float>(fail("No input-volume boost to undo")), false,
       R"("No input-volume boost to undo")"},
      {"dropped", std::nullopt, false, R"("Session manager worker dropped the response")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceCommands f;
    SessionRig rig;
    f.app().manage(rig.session);
    // The receiver is started before the command, because raw() blocks until the answer has come.
    auto receiver = rig.answer(c.reply);
    const RawReply r = f.raw("undo_mic_input_volume_boost");
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.text, c.text);
  }

  // The session-manager thread has ended.
  DeviceCommands f;
  // The receiver is moved into a local that dies at once, which closes the channel. The request
  // then fails on sending and is reported as "unavailable"; in the "dropped" case above it was
  // received and then discarded.
  SessionRig rig;
  f.app().manage(rig.session);
  { auto gone = std::move(rig.channel.second); }
  const RawReply r = f.raw("undo_mic_input_volume_boost");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, R"("Session manager worker is unavailable")");
}

TEST(AudioDeviceCommands, UndoRequestTimesOut) {
  DeviceCommands f;
  // The receiver stays open inside the rig, so the request is queued and left unread, which sets
  // this case apart from a closed channel. The message names 30s even though the wait here is 50
  // ms.
  SessionRig rig(50ms);  // nobody answers
  f.app().manage(rig.session);
  const RawReply r = f.raw("undo_mic_input_volume_boost");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, R"("Session manager request timed out after 30s")");
}

}  // namespace
}  // namespace vellumio::commands
