/*
 * Reads a record file's text, and builds the stamped name under which a file that does not decode
 * is kept. The move is a plain rename within the same folder, leaving the original name free for
 * the caller's next save.
 */
#include "vault/cache_record_file.h"

#include <ctime>

#include "util/file.h"

namespace vellumio::vault {

namespace fs = std::filesystem;

Result<std::optional<std::string>> read_cache_record_text(const fs::path& path,
                                                          std::string_view context) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // An empty optional inside a successful result means there is nothing to read; a failed read
  // below is an error instead.
  if (ec) return std::optional<std::string>();
  return VL_TRY_CTX(read_utf8_file(path), "{}", context);
}

fs::path corrupt_copy_path(const fs::path& path, Clock::Wall now) {
  std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm utc{};
  gmtime_r(&t, &utc);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path out = path;
  out += ".corrupt-";
  out += std::string_view(stamp, n);
  return out;
}

Status move_aside_undecodable(const fs::path& path, Clock::Wall now, log::Target target) {
  const fs::path first = corrupt_copy_path(path, now);
  fs::path aside = first;
  std::error_code ec;
  // An earlier copy of the same second is kept too: each holds entries nothing else has.
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
    // Starting again from the first name keeps suffixes from piling up: the third try ends in
    // "-3", not "-2-3".
    aside = first;
    aside += fmt::format("-{}", n);
  }
  fs::rename(path, aside, ec);
  if (ec) return fail(os_error(ec).context("moving aside {}", path.string()));
  log::warn(target, "[vault] {} does not decode; moved it aside to {} before replacing it",
            path.string(), aside.string());
  return {};
}

}  // namespace vellumio::vault
