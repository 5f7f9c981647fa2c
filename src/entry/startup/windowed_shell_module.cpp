#include "startup/windowed_shell_module.h"

#include <dlfcn.h>

#include <string>

#include "platform/notifier.h"
#include "shell/media_channel.h"

namespace vellumio::startup {
namespace fs = std::filesystem;
namespace {

// The module binds to the program's own code, which the linker keeps only where something in
// the program calls it. What the windowed shell alone calls is named here, so that the program
// carries it (a module that needs more fails to load, naming the symbol).
[[gnu::used]] const void* const kCalledOnlyByTheModule[] = {
    reinterpret_cast<const void*>(&platform::show_desktop_notification),
    reinterpret_cast<const void*>(&shell::MediaChannel::start),
};

}  // namespace

std::vector<fs::path> windowed_shell_module_paths() {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back(self.parent_path() / shell_gtk::kModuleFileName);
#ifdef VELLUMIO_SHELL_GTK_BUILD_PATH
  if (fs::path built(VELLUMIO_SHELL_GTK_BUILD_PATH); out.empty() || built != out.front())
    out.push_back(std::move(built));
#endif
  return out;
}

Result<shell_gtk::OpenFunction> load_windowed_shell_module(const std::vector<fs::path>& paths) {
  std::string tried;
  for (const fs::path& path : paths) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      tried += tried.empty() ? "" : ", ";
      tried += path.string();
      continue;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      return fail("the windowed shell {} could not be loaded: {}", path.string(),
                  why ? why : "unknown failure");
    }
    auto open = reinterpret_cast<shell_gtk::OpenFunction>(::dlsym(handle, shell_gtk::kOpenSymbol));
    if (!open) {
      ::dlclose(handle);
      return fail("the windowed shell {} has no entry point {}", path.string(),
                  shell_gtk::kOpenSymbol);
    }
    return open;  // stays loaded: the shell lives as long as the process
  }
  return fail("the windowed shell {} was not found (looked at {})", shell_gtk::kModuleFileName,
              tried.empty() ? std::string("nowhere") : tried);
}

}  // namespace vellumio::startup
