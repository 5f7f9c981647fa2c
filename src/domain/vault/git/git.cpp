// Everything that speaks to libgit2: the repository, ignore rules, status, automatic commits
// and the history queries. No other file includes git2.h.
#include <git2.h>
#include <sys/stat.h>

#include <boost/pfr.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "util/atomic.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/git/history.h"
#include "vault/git/repo.h"

namespace vellumio::vault::git {
namespace fs = std::filesystem;

namespace {

// libgit2 keeps global state that must be set up once per process before any call.
void init_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// libgit2's message for the failure `rc` just returned.
Error libgit2_error(int rc) {
  const git_error* e = git_error_last();
  if (e && e->message && *e->message) return Error(e->message);
  return Error::format("libgit2 error {}", rc);
}

// Owning handles: each libgit2 object is freed by its own function.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Freer<T, Free>>;

using IndexPtr = Handle<git_index, git_index_free>;
using TreePtr = Handle<git_tree, git_tree_free>;
using TreeEntryPtr = Handle<git_tree_entry, git_tree_entry_free>;
using CommitPtr = Handle<git_commit, git_commit_free>;
using ObjectPtr = Handle<git_object, git_object_free>;
using RevwalkPtr = Handle<git_revwalk, git_revwalk_free>;
using DiffPtr = Handle<git_diff, git_diff_free>;
using StatusListPtr = Handle<git_status_list, git_status_list_free>;
using SignaturePtr = Handle<git_signature, git_signature_free>;
using RepoPtr = Handle<git_repository, git_repository_free>;

bool has_metadata(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

}  // namespace

struct Repository::Impl {
  RepoPtr repo;
};

Repository::Repository(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Repository::Repository(Repository&&) noexcept = default;
Repository& Repository::operator=(Repository&&) noexcept = default;
Repository::~Repository() = default;

fs::path Repository::workdir() const {
  const char* w = git_repository_workdir(impl_->repo.get());
  return w ? fs::path(w) : fs::path();
}

namespace {

git_repository* raw(Repository& r) { return r.impl().repo.get(); }

Result<IndexPtr> open_index(git_repository* repo) {
  git_index* idx = nullptr;
  if (int rc = git_repository_index(&idx, repo); rc < 0) return fail(libgit2_error(rc));
  return IndexPtr(idx);
}

Error stopped_error() {
  return Error("stopped before the work tree was staged",
               std::make_error_code(std::errc::operation_canceled));
}

// Called by add-all before it reads each file: a negative answer ends the walk there, before
// that file's content is written, so a stop leaves no half-written object and no lock file.
struct StagingStop {
  const StopRequested* stop;
  bool stopped = false;
  // Links to folders outside the vault whose files the history takes in itself: add-all would
  // record each as a link and drop the files staged under it.
  const std::vector<std::string>* links = nullptr;
};

bool at_or_below(std::string_view p, std::string_view link) {
  return p == link || (p.starts_with(link) && p.size() > link.size() && p[link.size()] == '/');
}

// A folder of the work tree that is a git repository of its own (a project cloned or copied
// into the vault): git status names it as one untracked folder, "<path>/", and libgit2's
// add-all refuses it ("invalid path"), which failed every commit of the vault from then on.
// Its files are that repository's history, not the vault's: it is passed over.
bool is_nested_repository(std::string_view path) { return path.ends_with('/'); }

int stage_file(const char* path, const char*, void* payload) {
  if (path && is_nested_repository(path)) return 1;  // passed over
  auto& s = *static_cast<StagingStop*>(payload);
  if (path && s.links)
    for (const std::string& link : *s.links)
      if (at_or_below(path, link)) return 1;  // staged by stage_linked_folders
  if (!s.stop || !*s.stop) return 0;
  s.stopped = s.stopped || (*s.stop)();
  return s.stopped ? GIT_EUSER : 0;
}

// ---- Folder links ---------------------------------------------------------------------------
// A vault folder may be a link to a folder elsewhere (a person who keeps the meetings on another
// disk links the vault's "folders" there). git records such a link as a link, never what lies
// behind it, so the history of every page below it was empty. The history follows a link to a
// folder outside the vault as if the folder were in place: its files are staged under the
// link's path. A link to a folder inside the vault is left a link: that folder's files are
// tracked where they are.

// The work tree's root, as libgit2 names it (ending in "/").
fs::path workdir_of(git_repository* repo) {
  const char* w = git_repository_workdir(repo);
  return w ? fs::path(w) : fs::path();
}

bool starts_inside(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end() || (std::next(o) == outer.end() && o->empty());
}

// Whether `rel` (a work-tree path) is a link to a folder outside the vault.
bool is_outside_folder_link(const fs::path& root, const fs::path& vault_real,
                            const std::string& rel) {
  std::error_code ec;
  const fs::path at = root / fs::path(rel);
  if (!fs::is_symlink(fs::symlink_status(at, ec)) || !fs::is_directory(at, ec)) return false;
  const fs::path target = fs::canonical(at, ec);
  return !ec && !starts_inside(target, vault_real);
}

bool is_ignored(git_repository* repo, const std::string& rel) {
  int ignored = 0;
  return git_ignore_path_is_ignored(&ignored, repo, rel.c_str()) == 0 && ignored == 1;
}

// A file found behind a folder link: its work-tree path and what stat said of it.
struct LinkedFile {
  std::string rel;
  fs::path full;
  struct stat st {};
};

// The files the history takes from behind the link `link` (a work-tree path), in sorted order:
// what the ignore rules admit, nested repositories and the program's temporaries passed over,
// links to folders outside the vault followed in turn (each folder once).
void collect_linked(git_repository* repo, const fs::path& vault_real, const fs::path& dir,
                    const std::string& rel_dir, std::set<fs::path>& seen,
                    std::vector<LinkedFile>& out) {
  std::error_code ec;
  const fs::path real = fs::canonical(dir, ec);
  if (ec || !seen.insert(real).second) return;
  if (fs::exists(dir / ".git", ec)) return;  // a repository of its own
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& e : entries) {
    const std::string name = e.path().filename().string();
    if (name == ".git") continue;
    const std::string rel = rel_dir + "/" + name;
    std::error_code sec;
    const bool link = e.is_symlink(sec);
    if (e.is_directory(sec)) {
      if (is_ignored(repo, rel + "/")) continue;
      if (link) {
        const fs::path target = fs::canonical(e.path(), sec);
        if (sec || starts_inside(target, vault_real)) {
          if (!is_ignored(repo, rel)) out.push_back({rel, e.path()});  // kept a link
          continue;
        }
      }
      collect_linked(repo, vault_real, e.path(), rel, seen, out);
      continue;
    }
    if (is_ignored(repo, rel) || is_program_temporary_name(name) || rel.ends_with(".ogg")) continue;
    out.push_back({rel, e.path()});
  }
}

// The file's stat without following a final link (a link is recorded as a link).
bool stat_of(LinkedFile& f) { return ::lstat(f.full.c_str(), &f.st) == 0; }

// Whether the index entry still describes the file as stat sees it (git's own quick check).
bool same_stat(const git_index_entry& e, const struct stat& st) {
  return e.file_size == static_cast<uint32_t>(st.st_size) &&
         e.mtime.seconds == static_cast<int32_t>(st.st_mtim.tv_sec) &&
         e.mtime.nanoseconds == static_cast<uint32_t>(st.st_mtim.tv_nsec);
}

// The content id of a file behind a link, as git would store it.
Result<git_oid> hash_linked(git_repository* repo, const LinkedFile& f, bool write) {
  git_oid id;
  if (S_ISLNK(f.st.st_mode)) {
    std::error_code ec;
    const std::string target = fs::read_symlink(f.full, ec).string();
    if (ec) return fail(os_error(ec).context("reading link {}", f.rel));
    int rc = write ? git_blob_create_from_buffer(&id, repo, target.data(), target.size())
                   : git_odb_hash(&id, target.data(), target.size(), GIT_OBJECT_BLOB);
    if (rc < 0) return fail(libgit2_error(rc));
    return id;
  }
  int rc = write ? git_blob_create_from_disk(&id, repo, f.full.c_str())
                 : git_odb_hashfile(&id, f.full.c_str(), GIT_OBJECT_BLOB);
  if (rc < 0) return fail(libgit2_error(rc));
  return id;
}

// The links to folders outside the vault: the link entries the index holds and, once the
// history followed one, the link that status names as new beside the files under its path.
std::vector<std::string> outside_folder_links(git_repository* repo, git_index* index,
                                              const std::vector<std::string>& untracked = {}) {
  const fs::path root = workdir_of(repo);
  std::error_code ec;
  const fs::path vault_real = fs::canonical(root, ec);
  std::vector<std::string> links;
  if (ec) return links;
  auto consider = [&](const std::string& rel) {
    if (std::find(links.begin(), links.end(), rel) == links.end() &&
        is_outside_folder_link(root, vault_real, rel))
      links.push_back(rel);
  };
  const size_t count = git_index_entrycount(index);
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e && e->path && e->mode == GIT_FILEMODE_LINK) consider(e->path);
  }
  for (const std::string& rel : untracked) consider(rel);
  // A folder behind an earlier link: the first component under which the index holds files.
  // Each folder of the index is looked at once (the index lists a folder's files together).
  std::map<std::string, bool, std::less<>> is_link;
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!e || !e->path) continue;
    std::string_view p = e->path;
    for (size_t slash = p.find('/'); slash != std::string_view::npos;
         slash = p.find('/', slash + 1)) {
      const std::string_view folder = p.substr(0, slash);
      auto known = is_link.find(folder);
      if (known == is_link.end())
        known = is_link
                    .emplace(std::string(folder),
                             fs::is_symlink(fs::symlink_status(root / fs::path(folder), ec)))
                    .first;
      if (known->second) {
        consider(known->first);
        break;
      }
    }
  }
  return links;
}

// Index entries at `link` or below it.
std::vector<std::string> entries_under(git_index* index, const std::string& link) {
  std::vector<std::string> out;
  const size_t count = git_index_entrycount(index);
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!e || !e->path) continue;
    std::string_view p = e->path;
    if (at_or_below(p, link)) out.emplace_back(p);
  }
  return out;
}

// The links the last staging followed, with the folder each led to: a restore writes through
// those alone (check_inside_vault). Kept in the repository's own folder, no file of the vault.
constexpr std::string_view kFollowedLinksFile = "vellumio-followed-links";

using FollowedLinks = std::vector<std::pair<std::string, fs::path>>;

Status record_followed_links(git_repository* repo, const FollowedLinks& links) {
  const char* git_dir = git_repository_path(repo);
  if (git_dir == nullptr) return {};
  const fs::path file = fs::path(git_dir) / kFollowedLinksFile;
  std::string text;
  for (const auto& [link, target] : links) text += link + "\t" + target.string() + "\n";
  std::error_code ec;
  if (text.empty()) {
    fs::remove(file, ec);
    return {};
  }
  if (VL_TRY(read_file_if_exists(file)).value_or("") == text) return {};
  return with_context(atomic_write(file, text), "writing {}", file.string());
}

FollowedLinks read_followed_links(const fs::path& vault) {
  FollowedLinks out;
  auto text = read_file_if_exists(vault / ".git" / kFollowedLinksFile);
  if (!text || !*text) return out;
  std::string_view rest = **text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    size_t tab = line.find('\t');
    if (tab != std::string_view::npos)
      out.emplace_back(std::string(line.substr(0, tab)), fs::path(line.substr(tab + 1)));
  }
  return out;
}

// Puts in the index, under each link to a folder outside the vault, the files behind it, in
// place of the link itself; `followed` is told each link and the folder it led to.
Status stage_linked_folders(git_repository* repo, git_index* index, const StopRequested& stop,
                            FollowedLinks* followed) {
  const fs::path root = workdir_of(repo);
  std::error_code ec;
  const fs::path vault_real = fs::canonical(root, ec);
  if (ec) return {};
  for (const std::string& link : outside_folder_links(repo, index)) {
    if (followed) followed->emplace_back(link, fs::canonical(root / fs::path(link), ec));
    if (git_index_get_bypath(index, link.c_str(), 0))
      if (int rc = git_index_remove_bypath(index, link.c_str()); rc < 0)
        return fail(libgit2_error(rc));
    std::set<fs::path> seen;
    std::vector<LinkedFile> files;
    collect_linked(repo, vault_real, root / fs::path(link), link, seen, files);
    std::set<std::string> present;
    for (LinkedFile& f : files) {
      if (stop && stop()) return fail(stopped_error());
      if (!stat_of(f)) continue;
      present.insert(f.rel);
      const git_index_entry* had = git_index_get_bypath(index, f.rel.c_str(), 0);
      const uint32_t mode = S_ISLNK(f.st.st_mode)      ? GIT_FILEMODE_LINK
                            : (f.st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE
                                                       : GIT_FILEMODE_BLOB;
      if (had && had->mode == mode && same_stat(*had, f.st)) continue;
      git_index_entry entry{};
      entry.path = f.rel.c_str();
      entry.mode = mode;
      entry.file_size = static_cast<uint32_t>(f.st.st_size);
      entry.mtime.seconds = static_cast<int32_t>(f.st.st_mtim.tv_sec);
      entry.mtime.nanoseconds = static_cast<uint32_t>(f.st.st_mtim.tv_nsec);
      entry.ctime.seconds = static_cast<int32_t>(f.st.st_ctim.tv_sec);
      entry.ctime.nanoseconds = static_cast<uint32_t>(f.st.st_ctim.tv_nsec);
      entry.id = VL_TRY(hash_linked(repo, f, true));
      if (int rc = git_index_add(index, &entry); rc < 0) return fail(libgit2_error(rc));
    }
    for (const std::string& p : entries_under(index, link))
      if (!present.contains(p))
        if (int rc = git_index_remove_bypath(index, p.c_str()); rc < 0)
          return fail(libgit2_error(rc));
  }
  return {};
}

// The paths behind each link to a folder outside the vault whose files differ from the index:
// new, changed and gone ones, and the link itself while the index still holds it as a link.
Result<std::vector<std::string>> linked_dirty_paths(git_repository* repo,
                                                    const std::vector<std::string>& links) {
  IndexPtr index = VL_TRY(open_index(repo));
  const fs::path root = workdir_of(repo);
  std::error_code ec;
  const fs::path vault_real = fs::canonical(root, ec);
  std::vector<std::string> out;
  for (const std::string& link : links) {
    if (git_index_get_bypath(index.get(), link.c_str(), 0)) out.push_back(link);
    std::set<fs::path> seen;
    std::vector<LinkedFile> files;
    collect_linked(repo, vault_real, root / fs::path(link), link, seen, files);
    std::set<std::string> present;
    for (LinkedFile& f : files) {
      if (!stat_of(f)) continue;
      present.insert(f.rel);
      const git_index_entry* had = git_index_get_bypath(index.get(), f.rel.c_str(), 0);
      if (!had) {
        out.push_back(f.rel);
        continue;
      }
      if (same_stat(*had, f.st)) continue;
      auto id = hash_linked(repo, f, false);
      if (!id || !git_oid_equal(&*id, &had->id)) out.push_back(f.rel);
    }
    for (const std::string& p : entries_under(index.get(), link))
      if (p != link && !present.contains(p)) out.push_back(p);
  }
  return out;
}

// libgit2's add-all with the single pathspec "." and default flags: afterwards the in-memory
// index matches the work tree for every path the ignore rules admit, nested repositories
// passed over, folders behind links outside the vault taken in. The caller writes it.
// With `stop`, asked before each file is read; a stop fails with stopped_error() and the
// in-memory index is then not to be written.
Status stage_all_changes(git_index* index, const StopRequested& stop = {},
                         FollowedLinks* followed = nullptr) {
  char dot[] = ".";
  char* specs[] = {dot};
  git_strarray paths{specs, 1};
  git_repository* repo = git_index_owner(index);
  const std::vector<std::string> links =
      repo ? outside_folder_links(repo, index) : std::vector<std::string>{};
  StagingStop state{&stop, false, &links};
  int rc = git_index_add_all(index, &paths, GIT_INDEX_ADD_DEFAULT, stage_file, &state);
  if (state.stopped) return fail(stopped_error());
  if (rc < 0) return fail(libgit2_error(rc));
  if (repo) VL_TRY(stage_linked_folders(repo, index, stop, followed));
  return {};
}

// The last component of an index path.
std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A recording kRecordingIgnoreRules keeps out of the history.
bool is_unnamed_recording(std::string_view path) { return path.ends_with(".ogg"); }

// Takes the program's temporary files and the recordings of kRecordingIgnoreRules out of the
// index, whatever the ignore rules say (a ".gitignore" the user edited, or one from before the
// rules existed): a step killed midway leaves half a recording under such a name, which is no
// history. The number taken out.
Result<size_t> unstage_temporaries(git_index* index) {
  std::vector<std::string> doomed;
  const size_t count = git_index_entrycount(index);
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e && e->path &&
        (is_program_temporary_name(base_name(e->path)) || is_unnamed_recording(e->path)))
      doomed.emplace_back(e->path);
  }
  for (const std::string& p : doomed)
    if (int rc = git_index_remove_bypath(index, p.c_str()); rc < 0) return fail(libgit2_error(rc));
  return doomed.size();
}

// Adds the temporary-file rules the repository's exclude file lacks (one comment line before
// them); a file that holds them all is not written.
Status ensure_exclude_rules(git_repository* repo) {
  const char* git_dir = git_repository_path(repo);
  if (git_dir == nullptr) return {};
  const fs::path exclude = fs::path(git_dir) / "info" / "exclude";
  const std::string text = VL_TRY(read_file_if_exists(exclude)).value_or("");
  auto present = [&](std::string_view rule) {
    for (size_t at = 0; at <= text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (text::trim(std::string_view(text).substr(at, end - at)) == rule) return true;
      at = end + 1;
    }
    return false;
  };
  std::string updated = text;
  // Each group's missing rules, after the group's comment line.
  auto add_missing = [&](std::string_view comment, const auto& rules) {
    std::vector<std::string_view> missing;
    for (std::string_view rule : rules)
      if (!present(rule)) missing.push_back(rule);
    if (missing.empty()) return;
    if (!updated.empty() && updated.back() != '\n') updated += '\n';
    updated += comment;
    updated += '\n';
    for (std::string_view rule : missing) {
      updated += rule;
      updated += '\n';
    }
  };
  add_missing(kTemporaryRulesComment, kTemporaryIgnoreRules);
  add_missing(kRecordingRulesComment, kRecordingIgnoreRules);
  if (updated == text) return {};
  std::error_code ec;
  fs::create_directories(exclude.parent_path(), ec);
  return with_context(atomic_write(exclude, updated), "writing {}", exclude.string());
}

// A lock that a crash left behind (the program killed, or the machine losing power, while it
// wrote the index or moved the branch to a new commit) is never removed by libgit2: every later
// commit failed on it and the history recorded nothing more. Within the program the writers
// take turns, and a git program holds such a lock for a moment only: one that has not changed
// for kStaleLockAge is one that nobody will release, and it goes.
constexpr std::chrono::minutes kStaleLockAge{10};

void clear_stale_lock(const fs::path& lock) {
  std::error_code ec;
  const auto changed = fs::last_write_time(lock, ec);
  if (ec || fs::file_time_type::clock::now() - changed < kStaleLockAge) return;
  if (fs::remove(lock, ec))
    log::warn("[vault::git] removed {}, left by an earlier run that ended while writing it",
              lock.string());
}

// The locks a commit takes: the index's, HEAD's and the branches'.
void clear_stale_index_lock(git_repository* repo) {
  const char* git_dir = git_repository_path(repo);
  if (git_dir == nullptr) return;
  const fs::path dir(git_dir);
  clear_stale_lock(dir / "index.lock");
  clear_stale_lock(dir / "HEAD.lock");
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir / "refs" / "heads", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().extension() == ".lock") clear_stale_lock(it->path());
}

// Stages everything but the program's temporaries, writes the index and writes it out as a
// tree.
Result<git_oid> stage_and_write_tree(git_repository* repo, const StopRequested& stop) {
  clear_stale_index_lock(repo);
  IndexPtr index = VL_TRY(open_index(repo));
  FollowedLinks followed;
  VL_TRY(stage_all_changes(index.get(), stop, &followed));
  VL_TRY(unstage_temporaries(index.get()));
  if (int rc = git_index_write(index.get()); rc < 0) return fail(libgit2_error(rc));
  VL_TRY(record_followed_links(repo, followed));
  git_oid tree_id;
  if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0) return fail(libgit2_error(rc));
  return tree_id;
}

Result<SignaturePtr> commit_signature() {
  git_signature* sig = nullptr;
  std::string name(kCommitName), email(kCommitEmail);
  if (int rc = git_signature_now(&sig, name.c_str(), email.c_str()); rc < 0)
    return fail(libgit2_error(rc));
  return SignaturePtr(sig);
}

// Commits `tree_id` on HEAD with the program's identity; `parent` may be null.
Result<git_oid> commit_tree(git_repository* repo, const git_oid& tree_id,
                            const std::string& message, git_commit* parent) {
  git_tree* tree_raw = nullptr;
  if (int rc = git_tree_lookup(&tree_raw, repo, &tree_id); rc < 0) return fail(libgit2_error(rc));
  TreePtr tree(tree_raw);
  SignaturePtr sig = VL_TRY(commit_signature());
  const git_commit* parents[] = {parent};
  git_oid id;
  int rc = git_commit_create(&id, repo, "HEAD", sig.get(), sig.get(), nullptr, message.c_str(),
                             tree.get(), parent ? 1 : 0, parent ? parents : nullptr);
  if (rc < 0) return fail(libgit2_error(rc));
  return id;
}

std::string oid_hex(const git_oid& id) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &id);
  return buf;
}

}  // namespace

bool is_stopped(const Error& error) {
  return error.code() == std::make_error_code(std::errc::operation_canceled);
}

Result<Repository> open_vault_repo(const fs::path& vault) {
  init_libgit2();
  git_repository* repo = nullptr;
  if (int rc = git_repository_open(&repo, vault.c_str()); rc < 0) return fail(libgit2_error(rc));
  return Repository(std::make_unique<Repository::Impl>(Repository::Impl{RepoPtr(repo)}));
}

Result<Repository> ensure_repo(const fs::path& vault, const StopRequested& stop) {
  init_libgit2();
  if (has_metadata(vault / ".git"))
    return with_context(open_vault_repo(vault), "opening existing repo at {}", vault.string());

  std::error_code ec;
  fs::create_directories(vault, ec);
  if (ec) return fail(os_error(ec).context("creating vault folder {}", vault.string()));

  git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  opts.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH |
               GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
  std::string head(kInitialBranch);
  opts.initial_head = head.c_str();
  git_repository* repo_raw = nullptr;
  if (int rc = git_repository_init_ext(&repo_raw, vault.c_str(), &opts); rc < 0)
    return fail(libgit2_error(rc).context("git init at {}", vault.string()));
  Repository repo(std::make_unique<Repository::Impl>(Repository::Impl{RepoPtr(repo_raw)}));

  fs::path ignore = vault / ".gitignore";
  if (!fs::exists(ignore, ec)) VL_TRY(atomic_write(ignore, kDefaultGitignore));
  VL_TRY(ensure_exclude_rules(raw(repo)));

  git_oid tree_id = VL_TRY(stage_and_write_tree(raw(repo), stop));
  VL_TRY(commit_tree(raw(repo), tree_id, std::string(kInitialCommitMessage), nullptr));
  return repo;
}

Status ensure_gitignore_rules(const fs::path& vault) {
  init_libgit2();
  fs::path ignore = vault / ".gitignore";
  auto read = read_file_if_exists(ignore);
  if (!read)
    return fail(std::move(read.error()).context("reading .gitignore at {}", ignore.string()));
  std::string text = read->value_or("");
  // Rewriting a file we cannot read as text would lose what the user wrote in it.
  if (!text::is_valid_utf8(text))
    return fail("reading .gitignore at {}: not valid UTF-8", ignore.string());
  if (auto updated = add_missing_ignore_rules(text)) VL_TRY(atomic_write(ignore, *updated));

  if (!has_metadata(vault / ".git")) return {};
  Repository repo = VL_TRY_CTX(open_vault_repo(vault), "opening repo at {}", vault.string());
  VL_TRY(ensure_exclude_rules(raw(repo)));
  clear_stale_index_lock(raw(repo));
  IndexPtr index = VL_TRY(open_index(raw(repo)));

  std::vector<std::string> selected;
  size_t count = git_index_entrycount(index.get());
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    if (!e || !e->path) continue;
    std::string_view p = e->path;
    if (!text::is_valid_utf8(p)) continue;
    for (std::string_view rule : kRequiredIgnoreRules) {
      std::string_view folder = rule.substr(0, rule.size() - 1);
      if (p == folder ||
          (p.starts_with(folder) && p.size() > folder.size() && p[folder.size()] == '/')) {
        selected.emplace_back(p);
        break;
      }
    }
  }
  for (const std::string& p : selected)
    if (int rc = git_index_remove_bypath(index.get(), p.c_str()); rc < 0)
      return fail(libgit2_error(rc));
  const size_t temporaries = VL_TRY(unstage_temporaries(index.get()));
  if (selected.empty() && temporaries == 0) return {};
  if (int rc = git_index_write(index.get()); rc < 0) return fail(libgit2_error(rc));
  if (!selected.empty())
    log::info("[vault::git] untracked {} editor-state path(s) now covered by .gitignore",
              selected.size());
  if (temporaries > 0)
    log::info("[vault::git] untracked {} temporary file(s) and recording(s)", temporaries);
  return {};
}

Result<std::vector<std::string>> dirty_paths(const fs::path& vault) {
  if (!has_metadata(vault / ".git")) return std::vector<std::string>{};
  Repository repo = VL_TRY(open_vault_repo(vault));
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* list_raw = nullptr;
  if (int rc = git_status_list_new(&list_raw, raw(repo), &opts); rc < 0)
    return fail(libgit2_error(rc));
  StatusListPtr list(list_raw);

  std::vector<std::string> out;
  size_t n = git_status_list_entrycount(list.get());
  // What status says of the work tree at and below a link to a folder outside the vault is
  // about the link (git does not look behind it); those paths are compared here instead.
  std::vector<std::string> untracked;
  for (size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (e && (e->status & GIT_STATUS_WT_NEW) && e->index_to_workdir &&
        e->index_to_workdir->old_file.path)
      untracked.emplace_back(e->index_to_workdir->old_file.path);
  }
  IndexPtr index = VL_TRY(open_index(raw(repo)));
  const std::vector<std::string> links = outside_folder_links(raw(repo), index.get(), untracked);
  auto behind_link = [&](std::string_view p) {
    for (const std::string& l : links)
      if (at_or_below(p, l)) return true;
    return false;
  };
  for (size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (!e || (e->status & GIT_STATUS_IGNORED)) continue;
    const git_diff_delta* d = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (!d || !d->old_file.path) continue;
    std::string_view p = d->old_file.path;
    if (!text::is_valid_utf8(p) || is_program_temporary_name(base_name(p)) ||
        is_nested_repository(p))
      continue;
    if (!e->head_to_index && behind_link(p)) continue;
    out.emplace_back(p);
  }
  for (std::string& p : VL_TRY(linked_dirty_paths(raw(repo), links)))
    if (text::is_valid_utf8(p) && std::find(out.begin(), out.end(), p) == out.end())
      out.push_back(std::move(p));
  return out;
}

Result<std::optional<std::string>> auto_commit(const fs::path& vault,
                                               const std::vector<std::string>& paths,
                                               const StopRequested& stop) {
  std::string message = commit_message(paths);
  Repository repo = VL_TRY(ensure_repo(vault, stop));
  git_oid tree_id = VL_TRY(stage_and_write_tree(raw(repo), stop));

  // An unborn branch or a broken HEAD means no parent: the commit becomes a root commit.
  CommitPtr parent;
  git_object* head = nullptr;
  if (git_revparse_single(&head, raw(repo), "HEAD") == 0) {
    ObjectPtr head_obj(head);
    git_object* peeled = nullptr;
    if (git_object_peel(&peeled, head_obj.get(), GIT_OBJECT_COMMIT) == 0)
      parent.reset(reinterpret_cast<git_commit*>(peeled));
  }
  if (parent && git_oid_equal(git_commit_tree_id(parent.get()), &tree_id))
    return std::optional<std::string>{};

  git_oid id = VL_TRY(commit_tree(raw(repo), tree_id, message, parent.get()));
  return std::optional<std::string>(oid_hex(id));
}

void ensure_vault_history(const fs::path& vault) {
  if (auto repo = ensure_repo(vault); !repo)
    log::warn("[git] ensure_repo failed: {}", repo.error().message());
  if (auto rules = ensure_gitignore_rules(vault); !rules)
    log::warn("[git] ensure_gitignore_rules failed: {}", rules.error().message());
}

// ---------------------------------------------------------------------------------------
// History queries

namespace {

// The path in git's form ("/" separators), refused when libgit2 could not be handed it.
Result<std::string> git_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail("path contains a NUL character");
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// "parse sha {sha}": libgit2's hex parser, which pads a shorter prefix with zeros.
Result<git_oid> parse_sha(std::string_view sha) {
  git_oid id;
  std::string s(sha);
  int rc = s.find('\0') != std::string::npos ? -1 : git_oid_fromstrp(&id, s.c_str());
  if (rc < 0) return fail(libgit2_error(rc).context("parse sha {}", sha));
  return id;
}

Result<CommitPtr> lookup_commit(git_repository* repo, const git_oid& id) {
  git_commit* c = nullptr;
  if (int rc = git_commit_lookup(&c, repo, &id); rc < 0) return fail(libgit2_error(rc));
  return CommitPtr(c);
}

Result<TreePtr> commit_tree_of(git_commit* c) {
  git_tree* t = nullptr;
  if (int rc = git_commit_tree(&t, c); rc < 0) return fail(libgit2_error(rc));
  return TreePtr(t);
}

// The object id `path` has in `tree`, or nothing when the tree does not hold it.
Result<std::optional<git_oid>> entry_id(git_tree* tree, const std::string& path) {
  git_tree_entry* e = nullptr;
  int rc = git_tree_entry_bypath(&e, tree, path.c_str());
  if (rc == GIT_ENOTFOUND) return std::optional<git_oid>{};
  if (rc < 0) return fail(libgit2_error(rc));
  TreeEntryPtr entry(e);
  return std::optional<git_oid>(*git_tree_entry_id(entry.get()));
}

// Seconds since the epoch as RFC 3339 UTC with a "+00:00" offset; empty outside years 1..9999.
std::string commit_timestamp(git_time_t seconds) {
  constexpr int64_t kMin = -62135596800;  // 0001-01-01T00:00:00
  constexpr int64_t kMax = 253402300799;  // 9999-12-31T23:59:59
  if (seconds < kMin || seconds > kMax) return "";
  std::string s = time::format_rfc3339_utc(time::TimePoint(std::chrono::seconds(seconds)));
  if (!s.empty() && s.back() == 'Z') s.replace(s.size() - 1, 1, "+00:00");
  return s;
}

CommitEntry entry_of(git_commit* c) {
  CommitEntry e;
  e.sha = oid_hex(*git_commit_id(c));
  e.short_sha = e.sha.substr(0, 7);
  const char* summary = git_commit_summary(c);
  if (summary && text::is_valid_utf8(summary)) e.summary = summary;
  const git_signature* author = git_commit_author(c);
  if (author && author->name && text::is_valid_utf8(author->name)) e.author = author->name;
  e.timestamp = commit_timestamp(git_commit_time(c));
  return e;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CommitEntry);

std::string commit_entries_json(const std::vector<CommitEntry>& entries) {
  const json::OrderedJson list = entries;
  return json::dump(list);
}

Result<std::vector<CommitEntry>> git_log_commits(const fs::path& vault, std::string_view path,
                                                 uint32_t limit) {
  std::string rel = VL_TRY(git_path(path));
  Repository repo = VL_TRY(ensure_repo(vault));
  std::vector<CommitEntry> out;
  if (limit == 0) return out;

  git_revwalk* walk_raw = nullptr;
  if (int rc = git_revwalk_new(&walk_raw, raw(repo)); rc < 0) return fail(libgit2_error(rc));
  RevwalkPtr walk(walk_raw);
  // Commit time first; commits of the same second keep children before parents.
  if (int rc = git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME); rc < 0)
    return fail(libgit2_error(rc));
  if (int rc = git_revwalk_push_head(walk.get()); rc < 0) return fail(libgit2_error(rc));

  git_oid id;
  while (true) {
    if (out.size() >= limit) break;
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return fail(libgit2_error(rc));  // fewer than `limit` collected here
    CommitPtr commit = VL_TRY(lookup_commit(raw(repo), id));
    TreePtr tree = VL_TRY(commit_tree_of(commit.get()));
    std::optional<git_oid> now = VL_TRY(entry_id(tree.get(), rel));
    bool keep;
    if (git_commit_parentcount(commit.get()) == 0) {
      keep = now.has_value();
    } else {
      git_commit* parent_raw = nullptr;
      if (int prc = git_commit_parent(&parent_raw, commit.get(), 0); prc < 0)
        return fail(libgit2_error(prc));
      CommitPtr parent(parent_raw);
      TreePtr parent_tree = VL_TRY(commit_tree_of(parent.get()));
      std::optional<git_oid> before = VL_TRY(entry_id(parent_tree.get(), rel));
      if (now.has_value() != before.has_value())
        keep = true;
      else
        keep = now && !git_oid_equal(&*now, &*before);
    }
    if (keep) out.push_back(entry_of(commit.get()));
  }
  return out;
}

namespace {

int print_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line,
               void* payload) {
  auto& out = *static_cast<std::string*>(payload);
  switch (line->origin) {
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
    case GIT_DIFF_LINE_BINARY:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
      break;
    case GIT_DIFF_LINE_ADDITION:
      out += '+';
      break;
    case GIT_DIFF_LINE_DELETION:
      out += '-';
      break;
    default:
      out += ' ';
  }
  std::string_view content(line->content, line->content_len);
  if (text::is_valid_utf8(content)) out += content;
  return 0;
}

}  // namespace

Result<std::string> git_diff_file(const fs::path& vault, std::string_view path,
                                  std::string_view sha) {
  std::string rel = VL_TRY(git_path(path));
  Repository repo = VL_TRY(ensure_repo(vault));
  git_oid id = VL_TRY(parse_sha(sha));
  CommitPtr commit = VL_TRY(lookup_commit(raw(repo), id));
  TreePtr tree = VL_TRY(commit_tree_of(commit.get()));
  TreePtr old_tree;
  git_commit* parent_raw = nullptr;
  if (git_commit_parentcount(commit.get()) > 0 &&
      git_commit_parent(&parent_raw, commit.get(), 0) == 0) {
    CommitPtr parent(parent_raw);
    if (auto t = commit_tree_of(parent.get())) old_tree = std::move(*t);
  }

  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  char* specs[] = {rel.data()};
  opts.pathspec = {specs, 1};
  // The path as written: a folder name holding "[", "*" or "?" (a person's own title) would
  // otherwise also be read as a pattern and bring in the changes of other files it matches.
  // A folder's path still selects every file below it.
  opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  opts.context_lines = 3;
  git_diff* diff_raw = nullptr;
  if (int rc = git_diff_tree_to_tree(&diff_raw, raw(repo), old_tree.get(), tree.get(), &opts);
      rc < 0)
    return fail(libgit2_error(rc));
  DiffPtr diff(diff_raw);
  std::string out;
  if (int rc = git_diff_print(diff.get(), GIT_DIFF_FORMAT_PATCH, print_line, &out); rc < 0)
    return fail(libgit2_error(rc));
  return out;
}

namespace {

// Refuses a target whose folder, once links and ".." are resolved, is not inside the vault:
// atomic_write would otherwise create folders and write wherever a folder link leads. The
// folder behind a link the history follows (one it staged, still leading where it led then)
// counts as the vault's: its files are the ones the history holds under the link's path.
Status check_inside_vault(const fs::path& vault, const fs::path& target, std::string_view path,
                          std::string_view rel) {
  std::error_code ec;
  fs::path root = fs::canonical(vault, ec);
  if (ec) return fail(os_error(ec).context("resolving vault root {}", vault.string()));
  fs::path parent = fs::weakly_canonical(target.parent_path(), ec);
  if (ec) return fail(os_error(ec).context("resolving {}", target.parent_path().string()));
  if (target.filename().empty() || target.filename() == ".." || target.filename() == ".")
    return fail("path {} is outside the vault", path);
  if (starts_inside(parent, root)) return {};
  for (const auto& [link, led_to] : read_followed_links(vault)) {
    if (!at_or_below(rel, link) || rel == link) continue;
    std::error_code lec;
    if (fs::canonical(vault / fs::path(link), lec) == led_to && !lec &&
        starts_inside(parent, led_to))
      return {};
  }
  return fail("path {} is outside the vault", path);
}

}  // namespace

Status git_restore_file(const fs::path& vault, std::string_view path, std::string_view sha) {
  std::string rel = VL_TRY(git_path(path));
  Repository repo = VL_TRY(ensure_repo(vault));
  git_oid id = VL_TRY(parse_sha(sha));
  CommitPtr commit = VL_TRY(lookup_commit(raw(repo), id));
  TreePtr tree = VL_TRY(commit_tree_of(commit.get()));

  git_tree_entry* e = nullptr;
  if (int rc = git_tree_entry_bypath(&e, tree.get(), rel.c_str()); rc < 0)
    return fail("path {} not in commit {}: {}", path, sha, libgit2_error(rc).message());
  TreeEntryPtr entry(e);
  git_object* obj_raw = nullptr;
  if (int rc = git_tree_entry_to_object(&obj_raw, raw(repo), entry.get()); rc < 0)
    return fail(libgit2_error(rc));
  ObjectPtr obj(obj_raw);
  if (git_object_type(obj.get()) != GIT_OBJECT_BLOB) return fail("entry at {} is not a blob", path);
  auto* blob = reinterpret_cast<git_blob*>(obj.get());
  std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob)),
                         size_t(git_blob_rawsize(blob)));

  fs::path target = vault / fs::path(rel);
  VL_TRY(check_inside_vault(vault, target, path, rel));
  return atomic_write(target, bytes);
}

}  // namespace vellumio::vault::git
