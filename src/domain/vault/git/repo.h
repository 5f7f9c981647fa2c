// The vault's git repository: creating or opening it, the ignore rules every vault carries,
// the list of changed paths and the automatic commit that follows the index refreshes.
//
// Every call opens its own repository handle and closes it before returning (ensure_repo
// hands its handle to the caller). Nothing here takes a lock: two writers of the index are
// arbitrated by libgit2's index lock file, and the later one fails with libgit2's message.
// libgit2 itself stays inside repo.cpp; this header is cheap to include.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::vault::git {

// The identity of every commit the program makes (author and committer alike).
inline constexpr std::string_view kCommitName = "Vellumio";
// A no-reply address in a domain that can never resolve.
inline constexpr std::string_view kCommitEmail = "noreply@vellumio.invalid";
inline constexpr std::string_view kInitialCommitMessage = "Initial vault";
inline constexpr std::string_view kInitialBranch = "main";

// The rules every vault's ".gitignore" must carry, in this order, and the comment line put in
// front of them whenever they are added to an existing file.
inline constexpr std::array<std::string_view, 2> kRequiredIgnoreRules = {".obsidian/", ".trash/"};
inline constexpr std::string_view kAddedRulesComment =
    "# Editor state from opening this vault in Obsidian.";

// The rules that keep the program's temporary siblings (is_program_temporary_name) out of the
// history. They go into the repository's own exclude file (".git/info/exclude"), which
// ignores like ".gitignore" but is no file of the vault, so the vault's ".gitignore" stays as
// the user and the program wrote it. The commit passes such files over too, whatever the rules.
inline constexpr std::array<std::string_view, 3> kTemporaryIgnoreRules = {"*.tmp.*-*-*-*-*",
                                                                          ".*.tmp", ".*.mixing"};
inline constexpr std::string_view kTemporaryRulesComment =
    "# Half-written temporary files of Vellumio: never history.";

// Recordings in the formats the program imports that the vault's default ".gitignore" does not
// name: like the recordings it names, they are media, not history (kept in the same exclude
// file, and taken out of the index once tracked). Had they been committed, evicting or deleting
// a recording would free nothing and keep it in the history for good.
inline constexpr std::array<std::string_view, 1> kRecordingIgnoreRules = {"*.ogg"};
inline constexpr std::string_view kRecordingRulesComment =
    "# Recordings the vault's .gitignore does not name: media, never history.";

// Asked between two files while the work tree is staged: whether to stop there. A call stopped
// so has written neither the index nor a commit (only the contents of the files it had staged,
// which the next staging finds and reuses) and fails with an error whose code is
// std::errc::operation_canceled (is_stopped).
using StopRequested = std::function<bool()>;
bool is_stopped(const Error& error);

// The ".gitignore" a new repository gets when the vault has none (27 lines, 819 bytes).
extern const std::string_view kDefaultGitignore;

// An open repository. Move-only; closing happens when it is dropped.
class Repository {
 public:
  struct Impl;
  explicit Repository(std::unique_ptr<Impl> impl);
  Repository(Repository&&) noexcept;
  Repository& operator=(Repository&&) noexcept;
  ~Repository();

  // The work tree (the vault root) as libgit2 reports it.
  std::filesystem::path workdir() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// libgit2's open of the repository at `vault`; its errors pass on unchanged.
Result<Repository> open_vault_repo(const std::filesystem::path& vault);

// Opens the vault's repository, or creates it (branch "main", the default ".gitignore" unless
// one exists, root commit "Initial vault" holding every admitted file) when the vault has no
// ".git". An existing repository is only opened. Stopped (`stop`) while staging for the root
// commit, the new repository stays without one, and the next auto_commit makes it.
Result<Repository> ensure_repo(const std::filesystem::path& vault, const StopRequested& stop = {});

// Brings ".gitignore" up to the required rules (inserted before the first "!*/" line, else at
// the end, after the comment line) and takes files under the editor folders out of the index;
// in a repository, also adds the temporary-file rules to its exclude file and takes the
// program's temporary files out of the index.
// A ".gitignore" that is not UTF-8 is left untouched and the call fails.
Status ensure_gitignore_rules(const std::filesystem::path& vault);

// `text` with the missing required rules added, or nothing when it holds them all (the file
// is then not written). Line ends come back as "\n".
std::optional<std::string> add_missing_ignore_rules(std::string_view text);

// Paths (relative, "/"-separated) that git status reports as new, modified, deleted or
// type-changed, in status order; empty when the vault has no ".git".
Result<std::vector<std::string>> dirty_paths(const std::filesystem::path& vault);

// "Edited 1 file: a.md", "Edited 5 files: a.md, b.md, c.md, (+2 more)".
std::string commit_message(const std::vector<std::string>& paths);

// A link to a folder outside the vault is staged as the files behind it, under the link's
// path (git alone would record the link and none of them); dirty_paths compares those files
// too. A link to a folder inside the vault stays a link.
//
// Stages the whole work tree and commits it on HEAD with a message built from `paths`; the
// new commit's 40-digit id, or nothing when the tree equals HEAD's. An unborn HEAD gets a
// root commit. Stopped (`stop`) while staging, HEAD and the index stay as they were.
Result<std::optional<std::string>> auto_commit(const std::filesystem::path& vault,
                                               const std::vector<std::string>& paths,
                                               const StopRequested& stop = {});

// The start-up step: ensure_repo (handle dropped) then ensure_gitignore_rules, each failure
// logged as a warning; never fails.
void ensure_vault_history(const std::filesystem::path& vault);

}  // namespace vellumio::vault::git
