/*
 * Lets the vault's git commit outlive the program. spawn_vault_commit starts the running
 * executable again with the vault's path in one environment variable and returns the child's pid;
 * run_vault_commit is the work that child does.
 */
#include "startup/vault_commit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "util/log.h"
#include "vault/cache/refresher/refresher.h"
#include "vault/git/repo.h"

extern char** environ;

namespace vellumio::startup {

int run_vault_commit(const std::filesystem::path& vault) {
  // A failure here is only logged; the git step is tried anyway and the exit status stays 0.
  if (auto repo = vault::git::ensure_repo(vault); !repo)
    log::warn("[git] ensure_repo failed: {}", repo.error().message());
  vault::cache::run_git_step(vault);
  return 0;
}

Result<int> spawn_vault_commit(const std::filesystem::path& vault) {
  std::vector<std::string> env_text;
  const std::string own = std::string(kVaultCommitEnv) + "=";
  // An inherited value of the variable is dropped, so that the child sees just the entry added
  // below.
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with(own)) env_text.emplace_back(*e);
  env_text.push_back(own + vault.string());
  std::vector<char*> envp;
  // The pointers are taken once env_text is complete; a later push_back could move the strings and
  // leave them dangling.
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  char name[] = "vellumio";
  char* argv[] = {name, nullptr};

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  // Nothing of this process stays open in the helper: no lock, socket or pipe of its own
  // outlives it there.
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals and the signal mask survive an exec, so both are reset; otherwise the helper
  // could be deaf to SIGTERM.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &files, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) return fail(os_error(std::error_code(rc, std::system_category())));
  return int(pid);
}

}  // namespace vellumio::startup
