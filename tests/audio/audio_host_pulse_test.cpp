// The PulseAudio host against a private pulseaudio daemon (its own runtime folder, a null
// sink and a null source, no real device). Skipped when no daemon can start here.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <thread>

#include "platform/audio_host/audio_host.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;

class PulseHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path daemon = "/usr/bin/pulseaudio";
    if (!fs::exists(daemon)) GTEST_SKIP() << "pulseaudio is not installed";
    socket_ = dir_ / "native";
    const std::string home = "HOME=" + dir_.path().string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.path().string();
    const std::string null_sink =
        "module-null-sink sink_name=vtest sink_properties=device.description=VTest";
    const std::string null_source = "module-null-source source_name=vmic description=VMic";
    const std::string proto =
        "module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1";
    std::vector<std::string> args = {daemon.string(),
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--disable-shm=yes",
                                     "--use-pid-file=no",
                                     "--log-target=stderr",
                                     "--log-level=0",
                                     "-L",
                                     null_sink,
                                     "-L",
                                     null_source,
                                     "-L",
                                     proto};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = {home, runtime, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
      GTEST_SKIP() << "cannot start pulseaudio";
    }
    for (int i = 0; i < 100 && !fs::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(socket_)) GTEST_SKIP() << "no PulseAudio daemon could start here";
    setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
    run_pactl("set-default-source vmic");
    run_pactl("set-default-sink vtest");
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  std::string run_pactl(const std::string& args) {
    std::string cmd = "PULSE_SERVER=unix:" + socket_.string() + " pactl " + args + " 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return out;
  }

  vellumio::testing::TempDir dir_;
  fs::path socket_;
  pid_t pid_ = 0;
};

TEST_F(PulseHost, DevicesConfigsAndEndpoint) {
  auto host = make_pulse_audio_host();
  auto all = host->devices();
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> inputs, outputs;
  for (auto& d : *all)
    (d.direction == DeviceDirection::kInput ? inputs : outputs).push_back(*d.name);
  EXPECT_EQ(inputs, std::vector<std::string>{"VMic"});  // the monitor is not an input
  EXPECT_EQ(outputs, std::vector<std::string>{"VTest"});

  auto mic = host->default_device(DeviceDirection::kInput);
  ASSERT_TRUE(mic && *mic);
  EXPECT_EQ(*(*mic)->name, "VMic");
  auto cfg = host->default_config(**mic);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->format, SampleFormat::kF32);
  auto ranges = host->supported_input_ranges(**mic);
  ASSERT_TRUE(ranges);
  ASSERT_EQ(ranges->size(), 4u);
  EXPECT_EQ((*ranges)[0].max_rate, 384000u);

  // The source volume round-trips through the server; the sink mute too.
  auto vol = host->capture_volume();
  ASSERT_TRUE(vol && *vol);
  ASSERT_TRUE((*vol)->set(0.35f));
  EXPECT_NEAR(*(*vol)->get(), 0.35, 0.01);
  ASSERT_TRUE(host->set_output_mute(true));
  EXPECT_NE(run_pactl("get-sink-mute vtest").find("yes"), std::string::npos);
  ASSERT_TRUE(host->set_output_mute(false));
  EXPECT_NE(run_pactl("get-sink-mute vtest").find("no"), std::string::npos);
  // A null sink says nothing of its form factor.
  auto ff = host->output_form_factor();
  ASSERT_TRUE(ff);
  EXPECT_EQ(*ff, std::nullopt);
}

// A 440 Hz tone played into the null sink comes back from its monitor.
TEST_F(PulseHost, ToneThroughTheSinkAndBackByLoopback) {
  auto host = make_pulse_audio_host();
  auto sink = host->default_device(DeviceDirection::kOutput);
  ASSERT_TRUE(sink && *sink);
  const StreamConfig cfg{1, 48000, SampleFormat::kF32};

  std::mutex mu;
  std::condition_variable cv;
  std::vector<float> heard;
  auto rec = host->build_loopback_stream(
      **sink, cfg,
      [&](const InputBuffer& b) {
        auto mono = to_mono_f32(b);
        std::lock_guard l(mu);
        heard.insert(heard.end(), mono.begin(), mono.end());
        cv.notify_all();
      },
      [](const std::string&) {});
  ASSERT_TRUE(rec) << rec.error().message();
  ASSERT_TRUE((*rec)->start());

  double phase = 0;
  auto play = host->build_output_stream(
      **sink, cfg,
      [&](std::span<float> out) {
        for (float& x : out) {
          x = float(0.5 * std::sin(phase));
          phase += 2 * std::numbers::pi * 440.0 / 48000.0;
        }
      },
      [](const std::string&) {});
  ASSERT_TRUE(play) << play.error().message();
  ASSERT_TRUE((*play)->start());

  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] {
      // Enough loud audio to measure.
      size_t loud = 0;
      for (float x : heard) loud += std::abs(x) > 0.1f;
      return loud > 24000;
    }));
  }
  play->reset();
  rec->reset();
  // The strongest frequency between 300 and 600 Hz. A loaded machine can leave gaps in what
  // the server plays; gaps spread energy but do not move the peak, as counting zero
  // crossings would.
  std::vector<float> v;
  for (float x : heard)
    if (!v.empty() || std::abs(x) > 0.1f) v.push_back(x);  // from the first loud sample
  v.resize(std::min<size_t>(v.size(), 48000));
  double best_hz = 0, best = -1;
  for (double hz = 300; hz <= 600; hz += 1) {
    double re = 0, im = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      const double ph = 2 * std::numbers::pi * hz * double(i) / 48000.0;
      re += v[i] * std::cos(ph);
      im += v[i] * std::sin(ph);
    }
    if (re * re + im * im > best) best = re * re + im * im, best_hz = hz;
  }
  EXPECT_NEAR(best_hz, 440.0, 3.0);
}

}  // namespace
}  // namespace vellumio::platform
