// The description of the machine that analytics, support diagnostics and the panic hook attach
// to what they report. Built once per process, on first use, and read-only afterwards.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio::telemetry {

struct DeviceContext {
  std::string app_name;                   // "Vellumio"
  std::string os_name;                    // NAME of /etc/os-release, "Linux" without it
  std::string os_version;                 // VERSION_ID of /etc/os-release, "unknown" without it
  std::optional<std::string> os_edition;  // VARIANT of /etc/os-release when present
  std::string arch;                       // the build's processor architecture ("x86_64")
  std::string cpu_brand;                  // the first "model name" of /proc/cpuinfo, "unknown"
  uint64_t total_memory_mb = 0;           // physical memory in MiB; 0 when it cannot be read
  std::optional<std::string> locale;      // LANG up to its first "." (see locale_from_lang)
  std::string app_version;                // the build's version

  // {"os_name","os_version","os_edition","arch","cpu_brand","total_memory_mb","locale",
  // "app_version"}, absent optional members as null.
  nlohmann::json to_json() const;
};

// The process-wide context; the same object on every call.
const DeviceContext& device_context();

// The parts of the context read from the system, apart so that their rules can be checked on
// given texts.
struct OsRelease {
  std::string name = "Linux";
  std::string version = "unknown";
  std::optional<std::string> edition;
};
// From the text of an os-release file (KEY=value lines; values may be quoted with " or ' and
// hold backslash escapes); blank values count as absent.
OsRelease parse_os_release(std::string_view text);
// The first "model name" of a /proc/cpuinfo text, "unknown" when it lists none.
std::string cpu_brand_from_cpuinfo(std::string_view text);
// LANG up to its first ".": "de_AT.UTF-8" gives "de_AT", "C" gives "C"; none when unset, not
// valid UTF-8, or empty before the first ".".
std::optional<std::string> locale_from_lang(const char* lang);

}  // namespace vellumio::telemetry
