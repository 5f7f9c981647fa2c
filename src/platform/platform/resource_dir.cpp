#include "platform/resource_dir.h"

#include <mutex>

#include "platform/known_folders.h"

namespace vellumio::platform {
namespace fs = std::filesystem;
namespace {

std::mutex g_m;
std::optional<fs::path> g_override;  // guarded by g_m

}  // namespace

Result<fs::path> resource_dir() {
  {
    std::lock_guard lock(g_m);
    if (g_override) return *g_override;
  }
  fs::path exe = VL_TRY(executable_dir());
  std::error_code ec;
  if (fs::is_directory(exe / "resources", ec)) return exe;
  fs::path installed = (exe / ".." / "share" / "vellumio").lexically_normal();
  if (fs::is_directory(installed / "resources", ec)) return installed;
  return exe;
}

Result<fs::path> resource_path(std::string_view rel) {
  return VL_TRY(resource_dir()) / "resources" / fs::path(rel);
}

void set_resource_dir(std::optional<fs::path> dir) {
  std::lock_guard lock(g_m);
  g_override = std::move(dir);
}

}  // namespace vellumio::platform
