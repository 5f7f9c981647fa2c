// Recursive file-system watching. A watcher reports which paths changed below its root, and
// errors, on a thread of its own; it knows no event kinds (callers need only the path).
//
// Sibling implementations: file_watcher_inotify.cpp (Linux) and file_watcher_fake.h (tests).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace vellumio::platform {

// What a watcher hands its callback: changed paths (absolute), or one error.
struct WatchReport {
  std::vector<std::filesystem::path> paths;
  std::string error;  // empty unless the watcher hit a problem
};

using WatchCallback = std::function<void(WatchReport)>;

// Watching stops when the watcher is dropped; the callback is not called after that.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
};

// Watches `root` and every folder below it (links are not followed, but for the root's own
// "folders", "notes" and "people", which may be links to where those folders are kept: they
// are watched through the link, and reported under it). A folder created or moved
// in gets its watches and its current content is reported as changed. When the kernel's queue
// overflows, the error is reported and then the root's "folders", "notes" and "people" as
// changed, since any of their content may have been missed. Running out of watches is logged
// once as a warning; the watches already held stay. A folder below the root for which `skip`
// answers true (given its path) is neither watched nor entered, and neither it nor anything in
// it is reported.
using SkipFolder = std::function<bool(const std::filesystem::path&)>;
Result<std::unique_ptr<FileWatcher>> create_inotify_watcher(const std::filesystem::path& root,
                                                            WatchCallback callback,
                                                            SkipFolder skip = {});

}  // namespace vellumio::platform
