/*
 * Gathers the machine description from build constants, /etc/os-release, /proc/cpuinfo, sysinfo
 * and LANG. Collection runs once and starts from fallback values, so a source that cannot be read
 * leaves its default instead of failing the whole. The parsers take text rather than paths, and
 * the JSON form reads only the finished fields.
 */
#include "telemetry/device_context.h"

#include <sys/sysinfo.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "util/file.h"
#include "util/text.h"
#include "util/version.h"

namespace vellumio::telemetry {
namespace {

constexpr std::string_view kArch =
#if defined(__aarch64__)
    "aarch64";
#else
    "x86_64";
#endif

std::string trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// A shell-like os-release value: quotes removed, backslash escapes resolved inside "...".
std::string unquote(std::string_view v) {
  std::string raw = trim_ascii(v);
  // Quotes come off only as a matching pair; the size check keeps a lone quote character from
  // counting as both ends.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    char q = raw.front();
    std::string out;
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
      // Escapes apply only inside double quotes: "a\"b" gives a"b. The bound keeps a backslash
      // just before the closing quote as a literal character, so the skip cannot run onto that
      // quote.
      if (q == '"' && raw[i] == '\\' && i + 2 < raw.size()) ++i;
      out += raw[i];
    }
    return out;
  }
  return raw;
}

DeviceContext compute() {
  DeviceContext c;
  c.app_name = "Vellumio";
  c.app_version = std::string(kProgramVersion);
  c.arch = std::string(kArch);
  OsRelease os;
  if (auto text = read_file_if_exists("/etc/os-release"); text && *text)
    os = parse_os_release(**text);
  c.os_name = os.name;
  c.os_version = os.version;
  c.os_edition = os.edition;
  c.cpu_brand = "unknown";
  if (auto text = read_file_if_exists("/proc/cpuinfo"); text && *text)
    c.cpu_brand = cpu_brand_from_cpuinfo(**text);
  struct sysinfo info {};
  // totalram counts units of mem_unit bytes, so it is widened to 64 bits before the
  // multiplication: 17179869184 one-byte units give 16384 MiB.
  if (::sysinfo(&info) == 0)
    c.total_memory_mb = static_cast<uint64_t>(info.totalram) * info.mem_unit / (1024 * 1024);
  c.locale = locale_from_lang(std::getenv("LANG"));
  return c;
}

}  // namespace

OsRelease parse_os_release(std::string_view text) {
  OsRelease out;
  for (std::string_view line : text::split_lines(text)) {
    std::string l = trim_ascii(line);
    if (l.empty() || l.front() == '#') continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim_ascii(std::string_view(l).substr(0, eq));
    // Only the first '=' separates, so a value may contain further ones.
    std::string value = unquote(std::string_view(l).substr(eq + 1));
    // Skipping here keeps the default, or the value of an earlier line; otherwise the last line
    // for a key wins.
    if (value.empty()) continue;
    if (key == "NAME")
      out.name = value;
    else if (key == "VERSION_ID")
      out.version = value;
    else if (key == "VARIANT")
      out.edition = value;
  }
  return out;
}

std::string cpu_brand_from_cpuinfo(std::string_view text) {
  for (std::string_view line : text::split_lines(text)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim_ascii(line.substr(0, colon)) != "model name") continue;
    std::string brand = trim_ascii(line.substr(colon + 1));
    // An empty brand does not end the search; a later processor's entry may still supply one.
    if (!brand.empty()) return brand;
  }
  return "unknown";
}

std::optional<std::string> locale_from_lang(const char* lang) {
  if (lang == nullptr) return std::nullopt;
  std::string_view v(lang);
  if (!text::is_valid_utf8(v)) return std::nullopt;
  // Without a dot, find returns npos and substr keeps the whole value.
  v = v.substr(0, v.find('.'));
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

nlohmann::json DeviceContext::to_json() const {
  // Both optional members start as null so that their keys are present even when no value was
  // found.
  nlohmann::json j = {{"os_name", os_name},     {"os_version", os_version},
                      {"os_edition", nullptr},  {"arch", arch},
                      {"cpu_brand", cpu_brand}, {"total_memory_mb", total_memory_mb},
                      {"locale", nullptr},      {"app_version", app_version}};
  if (os_edition) j["os_edition"] = *os_edition;
  if (locale) j["locale"] = *locale;
  return j;
}

const DeviceContext& device_context() {
  static const DeviceContext context = compute();
  return context;
}

}  // namespace vellumio::telemetry
