/*
 * Turns the address of its own code into a folder on disk, then probes that and the build folder
 * for the file.
 */
#include "shell_gtk/beside_module.h"

#include <dlfcn.h>

#include <vector>

namespace vellumio::shell_gtk {

std::optional<std::filesystem::path> folder_beside_module(std::string_view folder,
                                                          std::string_view file,
                                                          std::string_view build_folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&folder_beside_module), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::error_code ec;
    // Links are resolved, so a symlinked module is searched beside its real file; on an error this
    // candidate is skipped.
    fs::path self = fs::canonical(info.dli_fname, ec);
    if (!ec) candidates.push_back(self.parent_path() / folder);
  }
  if (!build_folder.empty()) candidates.emplace_back(build_folder);
  for (const fs::path& dir : candidates) {
    std::error_code ec;
    // Passing `ec` makes a missing folder count as no match instead of throwing.
    if (fs::is_regular_file(dir / file, ec)) return dir;
  }
  return std::nullopt;
}

}  // namespace vellumio::shell_gtk
