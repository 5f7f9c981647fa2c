#include "commands/system/system_commands.h"

#include <sys/sysinfo.h>

#include <boost/pfr.hpp>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "clipboard/paste.h"
#include "platform/key_simulator/key_simulator.h"
#include "platform/resource_dir.h"
#include "portable/log_dir.h"
#include "portable/portable.h"
#include "util/file.h"
#include "util/http/http.h"
#include "util/log.h"
#include "util/wire_json.h"
#include "vault/folders/folder_kind.h"

namespace vellumio::commands {
namespace fs = std::filesystem;
namespace {

const log::Target kSystemLog{"vellumio_app_lib::commands::system"};
const log::Target kCommandsLog{"vellumio_app_lib::commands"};

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

Result<fs::path> scope_dir(std::string_view prefix) {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(prefix));
  return *scope;
}

Result<fs::path> vault_dir() {
  auto scope = portable::user_scope_dir();
  if (!scope) {
    return fail(std::move(scope.error())
                    .prefixed(portable::kAppDataError)
                    .prefixed("Failed to resolve vault directory"));
  }
  return *scope / "vault";
}

Result<fs::path> log_dir() {
  auto dir = portable::resolve_log_dir();
  if (!dir) return fail(std::move(dir.error()).prefixed("Failed to get log directory"));
  return *dir;
}

Status open_folder(app::Shell& shell, const fs::path& dir, std::string_view what) {
  auto opened = shell.open_path(dir);
  if (!opened) return fail(std::move(opened.error()).prefixed("Failed to open {}", what));
  return {};
}

constexpr std::string_view kNoAppData = "Failed to get app data directory";

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SystemMemory);

SystemMemory system_memory_from_bytes(std::uint64_t bytes) {
  const std::uint64_t whole = bytes / kGiB + (bytes % kGiB >= kGiB / 2 ? 1 : 0);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return SystemMemory{static_cast<std::uint32_t>(whole > kMax ? kMax : whole)};
}

std::uint64_t physical_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  const std::uint64_t total = info.totalram;
  if (total > std::numeric_limits<std::uint64_t>::max() / unit)
    return std::numeric_limits<std::uint64_t>::max();
  return total * unit;
}

Result<std::string> app_dir_path() { return vault::lossy_path_text(VL_TRY(scope_dir(kNoAppData))); }

Result<std::string> vault_dir_path() { return vault::lossy_path_text(VL_TRY(vault_dir())); }

Result<std::string> log_dir_path() { return vault::lossy_path_text(VL_TRY(log_dir())); }

Status open_app_data_dir(app::Shell& shell) {
  return open_folder(shell, VL_TRY(scope_dir(kNoAppData)), "app data directory");
}

Status open_recordings_folder(app::Shell& shell) {
  return open_folder(shell, VL_TRY(scope_dir(kNoAppData)) / "recordings", "recordings folder");
}

Status open_log_dir(app::Shell& shell) {
  return open_folder(shell, VL_TRY(log_dir()), "log directory");
}

Status open_vault_folder(app::Shell& shell) {
  return open_folder(shell, VL_TRY(vault_dir()), "vault folder");
}

Result<fs::path> resolve_third_party_licenses_path() {
  auto path = platform::resource_path("THIRD_PARTY_LICENSES.txt");
  if (!path) {
    return fail(std::move(path.error()).prefixed("Failed to resolve third-party licenses file"));
  }
  return *path;
}

Result<std::string> third_party_licenses() {
  const fs::path path = VL_TRY(resolve_third_party_licenses_path());
  auto text = read_utf8_file(path);
  if (!text)
    return fail(std::move(text.error()).prefixed("Failed to read third-party licenses file"));
  return std::move(*text);
}

Status open_third_party_licenses(app::Shell& shell) {
  return open_folder(shell, VL_TRY(resolve_third_party_licenses_path()),
                     "third-party licenses file");
}

Status open_url_checked(app::Shell& shell, std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return fail("refusing to open non-http(s) URL");
  // The address often carries a secret in its query (a meeting's passcode, the sign-in's state,
  // a connector's one-time link) and the log goes out with support requests: name it without.
  log::info(kSystemLog, "open_url_checked: opening {}", http::url_for_log(url));
  return shell.open_url(url);
}

Status initialize_inputsim(app::App& app) {
  if (app.try_get<platform::KeyboardSimulationState>()) {
    log::debug(kCommandsLog, "Inputsim already initialized");
    return {};
  }
  auto layers = app.try_get<clipboard::PasteLayers>();
  Result<std::shared_ptr<platform::KeySimulator>> sim =
      layers && layers->make_key_simulator
          ? layers->make_key_simulator()
          : Result<std::shared_ptr<platform::KeySimulator>>(fail("no input simulation layer"));
  if (!sim) {
    log::warn(kCommandsLog, "Failed to initialize Inputsim: {}", sim.error().message());
    return fail(std::move(sim.error()).prefixed("Failed to initialize input system"));
  }
  // When another thread (a paste) registered one first, that one stays and this is dropped.
  app.manage(std::make_shared<platform::KeyboardSimulationState>(std::move(*sim)));
  log::info(kCommandsLog, "Inputsim initialized successfully after permission grant");
  return {};
}

void register_system_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("get_app_dir_path", {}, app_dir_path));
  registry.add(app::sync_command("get_vault_dir_path", {}, vault_dir_path));
  registry.add(app::sync_command("get_log_dir_path", {}, log_dir_path));
  registry.add(app::sync_command("open_recordings_folder", {}, [](app::App& app) -> Status {
    return open_recordings_folder(app.shell());
  }));
  registry.add(app::sync_command(
      "open_log_dir", {}, [](app::App& app) -> Status { return open_log_dir(app.shell()); }));
  registry.add(app::sync_command("open_app_data_dir", {}, [](app::App& app) -> Status {
    return open_app_data_dir(app.shell());
  }));
  registry.add(app::sync_command("open_vault_folder", {}, [](app::App& app) -> Status {
    return open_vault_folder(app.shell());
  }));
  registry.add(app::sync_command("get_third_party_licenses", {}, third_party_licenses));
  registry.add(app::sync_command("open_third_party_licenses", {}, [](app::App& app) -> Status {
    return open_third_party_licenses(app.shell());
  }));
  registry.add(app::async_command("get_system_memory", {}, []() -> Result<SystemMemory> {
    return system_memory_from_bytes(physical_memory_bytes());
  }));
  registry.add(app::sync_command(
      "open_url_checked", {"url"},
      [](app::App& app, std::string url) -> Status { return open_url_checked(app.shell(), url); }));
  registry.add(app::sync_command("initialize_inputsim", {}, initialize_inputsim));
}

}  // namespace vellumio::commands
