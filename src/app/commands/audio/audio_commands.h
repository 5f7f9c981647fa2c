// Front-end commands of the audio area.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands {

// The smoke test's recording length: 3000 ms when not given, else clamped to 500..30000 ms.
std::chrono::milliseconds smoke_test_duration(std::optional<uint64_t> duration_ms);

// The device commands (device_commands.h) and run_debug_capture_smoke_test (synchronous: it
// holds the shell's main thread for the whole recording, by design, so the result describes
// exactly that many seconds).
void register_audio_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
