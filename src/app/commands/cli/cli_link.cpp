/*
 * Reports, creates and removes the symbolic link through which a shell finds the command-line
 * tool. One pass over the candidate folders picks an install folder by trying to write there, and
 * another reads the stored link targets to tell installed, stale and absent apart. Status and
 * uninstall take their result from the disk each time, so no state is kept between calls. The
 * functions get the home, program and candidate folders as arguments, and the registered commands
 * at the end supply the real ones.
 */
#include "commands/cli/cli_link.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "platform/known_folders.h"
#include "util/wire_json.h"
#include "vault/folders/folder_kind.h"

namespace vellumio::commands {
namespace fs = std::filesystem;

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CliState);

std::vector<fs::path> cli_install_dirs(const fs::path& home) {
  return {home / ".local" / "bin", fs::path("/usr/local/bin")};
}

namespace {

// The components that make a difference to where a path leads, as written.
std::vector<fs::path> significant_parts(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& part : p) {
    // A trailing separator shows up as an empty component, so "/opt/./app/" and "/opt/app" both
    // give "/", "opt", "app". A ".." is kept, because collapsing it as text could name a different
    // place when the component before it is itself a link.
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

}  // namespace

bool link_target_is(const fs::path& target, const fs::path& tool) {
  return target.is_absolute() == tool.is_absolute() &&
         significant_parts(target) == significant_parts(tool);
}

CliState cli_link_path(const fs::path& tool, const std::vector<fs::path>& candidates,
                       const fs::path& install_dir) {
  for (const fs::path& dir : candidates) {
    fs::path link = dir / kCliLinkName;
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);  // fails for a missing entry, file or folder
    if (ec) continue;
    bool installed = link_target_is(target, tool);
    // The first readable link ends the search even when it is stale. With an old link in
    // ~/.local/bin and a correct one in /usr/local/bin, the result is installed false and stale
    // true. The folder reported is the one holding the link, not `install_dir`.
    return CliState{installed, vault::lossy_path_text(link), vault::lossy_path_text(dir),
                    !installed};
  }
  return CliState{false, vault::lossy_path_text(install_dir / kCliLinkName),
                  vault::lossy_path_text(install_dir), false};
}

Result<fs::path> cli_tool_path(const fs::path& exe_dir) {
  // Tested before joining, because an empty folder joined with the tool's name gives a relative
  // path, which would be looked up in the current working directory.
  if (exe_dir.empty()) return fail("current_exe has no parent");
  fs::path tool = exe_dir / kCliToolName;
  std::error_code ec;
  if (!fs::exists(tool, ec))
    return fail("vellumio-cli binary not found at {} \xE2\x80\x94 install appears incomplete",
                tool.string());
  return tool;
}

Result<fs::path> cli_tool_path() { return cli_tool_path(VL_TRY(platform::executable_dir())); }

Result<fs::path> find_cli_install_dir(const fs::path& home) {
  return find_cli_install_dir(home, cli_install_dirs(home));
}

Result<fs::path> find_cli_install_dir(const fs::path& home,
                                      const std::vector<fs::path>& candidates) {
  const fs::path local_bin = home / ".local" / "bin";
  for (const fs::path& dir : candidates) {
    std::error_code ec;
    // A folder whose status cannot be read counts as missing here, just like one that does not
    // exist.
    if (!fs::exists(fs::status(dir, ec))) {
      // Both sides are normalised, so a "." or a doubled separator in the candidate does not
      // matter. The folder is returned without a write test; whether it can be created shows only
      // when install_cli_link tries.
      if (dir.lexically_normal() == local_bin.lexically_normal()) return dir;
      continue;
    }
    fs::path probe = dir / kWriteProbeName;
    // Opening a file for writing tests what an install needs, which permission bits alone would
    // not show on a read-only mount. A candidate that is a file instead of a folder fails here
    // too. cli_status also comes this way, so asking for the state briefly creates a probe file.
    FILE* f = std::fopen(probe.c_str(), "w");
    if (f == nullptr) continue;
    std::fclose(f);
    fs::remove(probe, ec);  // a failed delete is ignored
    return dir;
  }
  return fail("no writable PATH dir found (~/.local/bin or /usr/local/bin)");
}

Result<CliState> install_cli_link(const fs::path& dir, const fs::path& tool) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec).context("creating {}", dir.string()));
  fs::path link = dir / kCliLinkName;
  // symlink_status looks at the entry itself. Plain status would follow a link whose target is
  // gone and report nothing there, and create_symlink would then fail because the name is taken.
  auto st = fs::symlink_status(link, ec);
  if (!ec && fs::exists(st)) {
    if (!fs::is_symlink(st))
      return fail(
          "{} exists and is not a link \u2014 it is left alone: move or rename it, then press "
          "Install again",
          link.string());
    // A link that already points at the tool is left as it is. One whose target cannot be read is
    // treated like a link to another target and replaced.
    if (fs::path target = fs::read_symlink(link, ec); !ec && link_target_is(target, tool)) {
      return CliState{true, vault::lossy_path_text(link), vault::lossy_path_text(dir), false};
    }
    // This deletes the link and never its target. It has to go first, since create_symlink does
    // not overwrite an existing entry.
    fs::remove(link, ec);
    if (ec) return fail(os_error(ec).context("removing {}", link.string()));
  }
  fs::create_symlink(tool, link, ec);
  if (ec) return fail(os_error(ec).context("creating link {}", link.string()));
  return CliState{true, vault::lossy_path_text(link), vault::lossy_path_text(dir), false};
}

Result<CliState> cli_status(const fs::path& home, const fs::path& exe_dir,
                            const std::vector<fs::path>& candidates) {
  // Looked up first because both results below may need the install folder's paths, so having no
  // usable candidate is an error even when the tool is missing.
  const fs::path install_dir = VL_TRY(find_cli_install_dir(home, candidates));
  auto tool = cli_tool_path(exe_dir);
  if (!tool) {
    return CliState{false, vault::lossy_path_text(install_dir / kCliLinkName),
                    vault::lossy_path_text(install_dir), false};
  }
  return cli_link_path(*tool, candidates, install_dir);
}

Result<CliState> uninstall_cli(const fs::path& home, const fs::path& exe_dir,
                               const std::vector<fs::path>& candidates) {
  // Unlike in cli_status, a missing tool is an error: without its path no link can be recognised
  // as the program's own, so nothing is deleted.
  const fs::path tool = VL_TRY(cli_tool_path(exe_dir));
  for (const fs::path& dir : candidates) {
    const fs::path link = dir / kCliLinkName;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;
    fs::path target = fs::read_symlink(link, ec);
    if (ec || !link_target_is(target, tool)) continue;
    fs::remove(link, ec);
    if (ec)
      return fail(
          "could not remove {}: {} \u2014 remove that link yourself; its folder may need an "
          "administrator's rights",
          vault::lossy_path_text(link), os_error(ec).message());
  }
  const fs::path install_dir = VL_TRY(find_cli_install_dir(home, candidates));
  // The fresh state can still be stale: a link with a different target was passed over by the loop
  // and is found again here.
  return cli_link_path(tool, candidates, install_dir);
}

namespace {

// The text inside double quotes that a shell reads back as `text`: the four characters that
// keep a meaning there (a "$" or "`" would run or expand what follows) get a backslash.
std::string shell_double_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A folder named "my $app" becomes "my \$app", which the shell reads back as the original name
    // instead of expanding a variable.
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Result<std::string> cli_path_snippet(const fs::path& exe_dir) {
  const fs::path tool = VL_TRY(cli_tool_path(exe_dir));
  // The tool's path is quoted because it may contain spaces, while "~" stays outside the quotes,
  // where the shell still expands it to the home folder.
  return fmt::format("ln -s \"{}\" ~/.local/bin/vellumio   # then ensure ~/.local/bin is on $PATH",
                     shell_double_quoted(tool.string()));
}

namespace {

Result<fs::path> home_folder() {
  auto home = platform::home_dir();
  if (!home) return fail("home_dir() returned None");
  return *home;
}

// The running program's folder; the system's text when it cannot be had.
Result<fs::path> program_dir() { return platform::executable_dir(); }

}  // namespace

void register_cli_link_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("cli_status", {}, []() -> Result<CliState> {
    const fs::path home = VL_TRY(home_folder());
    const auto candidates = cli_install_dirs(home);
    auto exe_dir = program_dir();
    // Without the program's folder the tool cannot be found: the status says "not installed".
    return cli_status(home, exe_dir ? *exe_dir : fs::path(), candidates);
  }));
  registry.add(app::sync_command("uninstall_cli", {}, []() -> Result<CliState> {
    const fs::path home = VL_TRY(home_folder());
    // Here a program folder that cannot be determined is returned as an error, whereas the status
    // command carries on with an empty path.
    return uninstall_cli(home, VL_TRY(program_dir()), cli_install_dirs(home));
  }));
  registry.add(app::sync_command("cli_path_snippet", {}, []() -> Result<std::string> {
    return cli_path_snippet(VL_TRY(program_dir()));
  }));
}

}  // namespace vellumio::commands
