/*
 * Asks portable_data_dir first, so the platform's folder and its possible error count only outside
 * portable mode.
 */
#include "portable/log_dir.h"

#include "platform/known_folders.h"
#include "portable/portable.h"

namespace vellumio::portable {

Result<std::filesystem::path> resolve_log_dir() {
  if (auto data = portable_data_dir()) return *data / "logs";
  return platform::app_log_dir();
}

}  // namespace vellumio::portable
