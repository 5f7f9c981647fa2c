/*
 * Replaces a file by writing a temporary sibling and renaming it over the target, and keeps a
 * record of such writes so that a watcher can tell them from changes by others. The shorter
 * atomic_write overloads fill in the installed registry and default options and end in the last
 * one, which does the work. It records each path before the change is visible there, and
 * check_and_expire later compares a reported path with that record.
 */
#include "util/atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/replace_file.h"

namespace vellumio {
namespace fs = std::filesystem;
namespace {

std::mutex g_install_mutex;
std::shared_ptr<SelfWriteRegistry> g_installed;  // guarded by g_install_mutex

}  // namespace

// Works on the text alone, without asking the file system: a\b//c/ becomes a/b/c. A lone "/"
// stays, thanks to the size test.
std::string SelfWriteRegistry::key_of(const fs::path& path) {
  std::string s = path.string();
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void SelfWriteRegistry::record(const fs::path& path, std::optional<FileVersion> written) {
  std::lock_guard lock(mutex_);
  entries_[key_of(path)] = Entry{clock_.monotonic_now(), written};
  auto now = clock_.monotonic_now();
  // Entries are also dropped here, so paths that are never asked about again do not pile up.
  std::erase_if(entries_, [&](const auto& e) { return e.second.at <= now - kSelfWriteWindow; });
}

bool SelfWriteRegistry::check_and_expire(const fs::path& path,
                                         std::optional<Clock::Monotonic> changed_since) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key_of(path));
  if (it == entries_.end()) return false;
  auto now = clock_.monotonic_now();
  const Entry& entry = it->second;
  // A match leaves the entry in place, since one write can raise several events.
  if (entry.at > now || now - entry.at < kSelfWriteWindow) {
    // A change older than our write cannot be that write.
    if (changed_since && *changed_since < entry.at) return false;
    // Recorded without a version, as the temporary siblings are: the path alone decides.
    if (!entry.written) return true;
    // Another version than the one written, or none: changed again since, by someone else.
    const std::optional<FileVersion> now_there = file_version(path);
    return now_there && *now_there == *entry.written;
  }
  entries_.erase(it);
  return false;
}

size_t SelfWriteRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool SelfWriteRegistry::install(std::shared_ptr<SelfWriteRegistry> registry) {
  std::lock_guard lock(g_install_mutex);
  // The first registry stays for good; a later one is refused with false.
  if (g_installed) return false;
  g_installed = std::move(registry);
  return true;
}

std::shared_ptr<SelfWriteRegistry> SelfWriteRegistry::installed() {
  std::lock_guard lock(g_install_mutex);
  return g_installed;
}

Status atomic_write(const fs::path& target, std::string_view bytes) {
  // The shared pointer is held through the call, so the raw pointer passed on stays valid.
  auto registry = SelfWriteRegistry::installed();
  return atomic_write(target, bytes, registry.get());
}

Status atomic_write(const fs::path& target, std::string_view bytes, SelfWriteRegistry* registry) {
  return atomic_write(target, bytes, registry, AtomicWriteOptions{});
}

Status atomic_write(const fs::path& target, std::string_view bytes, SelfWriteRegistry* registry,
                    const AtomicWriteOptions& options) {
  if (target.empty() || target == target.root_path())
    return fail("path has no parent: {}", target.string());
  fs::path parent = target.parent_path();
  if (!parent.empty() && options.create_parent) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(os_error(ec).context("ensuring parent dir {}", parent.string()));
  }
  fs::path name = target.filename();
  if (name.empty() || name == ".." || name == ".")
    return fail("path has no file name: {}", target.string());
  unsigned mode = 0666;
  bool exact_mode = false;
  // With no readable target, the mode stays 0666 and is not marked exact.
  if (struct stat st{}; options.keep_mode && ::stat(target.c_str(), &st) == 0) {
    mode = unsigned(st.st_mode) & 07777;
    exact_mode = true;
  }
  fs::path tmp;
  // The watcher sees the temporary sibling come and go too: it is one of our writes as well.
  int fd =
      VL_TRY(create_temporary_sibling(target, mode, exact_mode, tmp, [&](const fs::path& name) {
        if (registry) registry->record(name);
      }));
  const FileOps& ops = options.file_ops ? *options.file_ops : real_file_ops();
  Status written = options.sync ? ops.write_synced(fd, bytes) : write_all(fd, bytes);
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }

  // Recorded before the rename, or a quick watcher could ask too early. The version is read from
  // the temporary file, which is the very file that becomes the target.
  if (registry) registry->record(target, file_version(tmp));

  if (::rename(tmp.c_str(), target.c_str()) != 0)
    return fail(last_errno_error().context("renaming {} to {}", tmp.string(), target.string()));

  if (!options.sync) return {};
  // Syncing the folder makes the rename itself last through a crash. Its failure is ignored, as
  // the new content is already in place.
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace vellumio
