// The link that puts the command-line tool on the user's command search path: a symbolic link
// "vellumio" in ~/.local/bin (or /usr/local/bin) pointing at the `vellumio-cli` program that
// stands beside the desktop program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands {

inline constexpr std::string_view kCliLinkName = "vellumio";
inline constexpr std::string_view kCliToolName = "vellumio-cli";
inline constexpr std::string_view kWriteProbeName = ".vellumio-write-probe";

// The link's state, in the record's field order.
struct CliState {
  bool installed = false;
  std::string link_path;
  std::string target_dir;
  bool stale = false;

  bool operator==(const CliState&) const = default;
};
VELLUMIO_WIRE_RECORD(CliState, installed, link_path, target_dir, stale)
VELLUMIO_WIRE_NOTES(
    CliState,
    {"installed",
     " True when a link named `vellumio` to the program's own command-line tool lies on the "
     "search path (PATH)."},
    {"link_path", " The symlink path, if installed (or where it would go)."},
    {"target_dir", " The PATH dir chosen for install (first writable candidate)."},
    {"stale", " Installed but pointing at a different/old binary path."})

// The candidate folders for the link, in the order they are tried: <home>/.local/bin, then
// /usr/local/bin. Always both; no file access.
std::vector<std::filesystem::path> cli_install_dirs(const std::filesystem::path& home);

// True when a link's stored target names `tool`: compared as written, component by component,
// without following links; repeated separators and "." components make no difference, letter
// case and ".." do, and a relative target never equals an absolute path.
bool link_target_is(const std::filesystem::path& target, const std::filesystem::path& tool);

// The link's state as the candidates show it: the first candidate holding a "vellumio" entry
// whose link target can be read decides (installed when it points at `tool`, stale otherwise);
// regular files and folders of that name are passed over. With no such link, both flags are
// false and the link would go into `install_dir`. Reads link targets only; never fails.
CliState cli_link_path(const std::filesystem::path& tool,
                       const std::vector<std::filesystem::path>& candidates,
                       const std::filesystem::path& install_dir);

// The tool beside the program in `exe_dir`: "current_exe has no parent" for an empty folder,
// "vellumio-cli binary not found at <path> — install appears incomplete" when missing.
Result<std::filesystem::path> cli_tool_path(const std::filesystem::path& exe_dir);
// The same beside the running program.
Result<std::filesystem::path> cli_tool_path();

// The first usable candidate: <home>/.local/bin even when it does not exist yet (an install
// creates it), otherwise a folder where a probe file can be created. Error "no writable PATH
// dir found (~/.local/bin or /usr/local/bin)".
Result<std::filesystem::path> find_cli_install_dir(const std::filesystem::path& home);
// The same over given candidates (tests put writable folders of their own in place of
// /usr/local/bin); only <home>/.local/bin may be missing.
Result<std::filesystem::path> find_cli_install_dir(
    const std::filesystem::path& home, const std::vector<std::filesystem::path>& candidates);

// Creates (or repoints) the link <dir>/vellumio to `tool`, creating `dir` when missing. A
// link to another target is replaced; any other entry there is refused with "<path> exists and
// is not a link" and left alone.
Result<CliState> install_cli_link(const std::filesystem::path& dir,
                                  const std::filesystem::path& tool);

// The front-end's commands over the rules above, for `home`, the program's folder `exe_dir`
// and the link's candidate folders (cli_install_dirs(home) in the program).
//
// The link's state; a missing tool is no error here: nothing installed, with the install
// folder's paths.
Result<CliState> cli_status(const std::filesystem::path& home, const std::filesystem::path& exe_dir,
                            const std::vector<std::filesystem::path>& candidates);
// Removes every candidate's "vellumio" link that points at the tool (other links and entries
// stay), then the state afresh. A link that cannot be deleted ends it with the system's text;
// those deleted before stay deleted.
Result<CliState> uninstall_cli(const std::filesystem::path& home,
                               const std::filesystem::path& exe_dir,
                               const std::vector<std::filesystem::path>& candidates);
// The one shell line that makes the link by hand:
// ln -s "<tool>" ~/.local/bin/vellumio   # then ensure ~/.local/bin is on $PATH
Result<std::string> cli_path_snippet(const std::filesystem::path& exe_dir);

// cli_status, uninstall_cli and cli_path_snippet over the user's home folder ("home_dir()
// returned None" without one) and the running program's folder.
void register_cli_link_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
