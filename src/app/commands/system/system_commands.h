// Small front-end commands about the program's place on this machine: where its data, vault
// and logs are (and opening them in the file manager), the licence text that ships with it,
// the machine's memory, web links opened after a scheme check, and starting the input
// simulator that pasting types with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
class Shell;
}  // namespace vellumio::app

namespace vellumio::commands {

// The machine's physical memory in whole GiB.
struct SystemMemory {
  std::uint32_t total_gb = 0;
  bool operator==(const SystemMemory&) const = default;
};
VELLUMIO_WIRE_RECORD(SystemMemory, total_gb)
VELLUMIO_WIRE_NOTES(SystemMemory,
                    {"total_gb", " Total physical memory in GB, rounded to nearest integer."})

// `bytes` in GiB rounded to the nearest whole number (halves up), at most 2^32 − 1.
SystemMemory system_memory_from_bytes(std::uint64_t bytes);
// The installed physical memory in bytes; 0 when the system does not say.
std::uint64_t physical_memory_bytes();

// The folders as the front-end receives them (lossy UTF-8). Errors: "Failed to get app data
// directory: …", "Failed to resolve vault directory: Failed to resolve app data dir: …",
// "Failed to get log directory: …".
Result<std::string> app_dir_path();
Result<std::string> vault_dir_path();
Result<std::string> log_dir_path();

// Opens the folder (user scope, its recordings, the log folder, the vault) with the desktop's
// default handler; nothing is created, so a missing folder fails with the opener's text
// behind "Failed to open …: ".
Status open_app_data_dir(app::Shell& shell);
Status open_recordings_folder(app::Shell& shell);
Status open_log_dir(app::Shell& shell);
Status open_vault_folder(app::Shell& shell);

// The shipped "resources/THIRD_PARTY_LICENSES.txt": its whole UTF-8 text ("Failed to read
// third-party licenses file: …" for a file that is missing or not UTF-8), or opened.
Result<std::filesystem::path> resolve_third_party_licenses_path();
Result<std::string> third_party_licenses();
Status open_third_party_licenses(app::Shell& shell);

// Opens `url` only when it starts with "https://" or "http://" exactly as written (lower
// case); anything else is "refusing to open non-http(s) URL". The opener's error unchanged.
Status open_url_checked(app::Shell& shell, std::string_view url);

// Creates the managed input simulator through the paste layers' factory, once; later calls
// do nothing. "Failed to initialize input system: …" when it cannot be created (no display).
Status initialize_inputsim(app::App& app);

void register_system_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
