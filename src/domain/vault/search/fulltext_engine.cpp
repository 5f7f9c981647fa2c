#include "vault/search/fulltext_engine.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace vellumio::vault::fulltext {
namespace {
namespace fs = std::filesystem;

// Where the plugin may lie: beside the running program (an installed layout, and the console
// programs in the build tree), then where this build wrote it (tests and tools built in other
// folders of the tree). Nothing from the environment: the plugin is code we run.
std::vector<fs::path> candidates() {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back(self.parent_path() / kPluginFileName);
#ifdef VELLUMIO_FULLTEXT_BUILD_PATH
  out.emplace_back(VELLUMIO_FULLTEXT_BUILD_PATH);
#endif
  return out;
}

Result<Engine*> load() {
  std::string tried;
  for (const fs::path& path : candidates()) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      tried += tried.empty() ? "" : ", ";
      tried += path.string();
      continue;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail("the full-text engine could not be loaded: {}", ::dlerror());
    using Entry = Engine* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEntrySymbol));
    Engine* engine = entry ? entry() : nullptr;
    if (!engine || engine->interface_version() != kInterfaceVersion) {
      ::dlclose(handle);
      return fail("the full-text engine at {} belongs to another build of the program",
                  path.string());
    }
    return engine;  // stays loaded: its objects live as long as the process
  }
  return fail("the full-text engine could not be loaded: {} not found (looked at {})",
              kPluginFileName, tried);
}

}  // namespace

Result<Engine*> engine() {
  static const Result<Engine*> loaded = load();
  return loaded;
}

}  // namespace vellumio::vault::fulltext
