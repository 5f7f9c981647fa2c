#include "managers/session_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "portable/portable.h"
#include "util/json.h"
#include "util/log.h"
#include "util/time.h"

namespace vellumio::managers {

namespace fs = std::filesystem;

void append_session_event_log(std::string_view event, std::string_view session_id,
                              const nlohmann::json* data, const fs::path& data_dir,
                              const Clock& clock) {
  fs::path dir = data_dir;
  if (dir.empty()) {
    auto scope = portable::user_scope_dir();
    if (!scope) {
      log::debug("Event log skipped (no data dir): {}", scope.error().message());
      return;
    }
    dir = *scope;
  }
  const fs::path path = dir / kEventLogFile;

  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && size > kEventLogMaxBytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    log::info("Rotated events.jsonl (exceeded {} bytes)", kEventLogMaxBytes);
  }

  nlohmann::json record = nlohmann::json::object();
  record["event"] = std::string(event);
  record["session_id"] = std::string(session_id);
  record["timestamp"] = time::format_rfc3339_utc_millis(clock.wall_now());
  if (data && data->is_object())
    for (auto& [k, v] : data->items()) record[k] = v;
  std::string line = json::dump(record) + "\n";

  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    log::debug("Event log write failed: {}", last_errno_error().message());
    return;
  }
  // One write keeps a record and its line feed together among concurrent writers.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace vellumio::managers
