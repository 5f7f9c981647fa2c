/*
 * Converts a dictation's text with OpenCC when the language setting names a Chinese script. The
 * setting picks a profile, the profile opens a converter for this one call, and the converted copy
 * is returned. Every failure on the way is logged and ends in the caller's own text, so a
 * dictation is not lost over its script.
 */
#include "actions/chinese_script.h"

#include <opencc.h>

#include <exception>

#include "util/log.h"

namespace vellumio::actions {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::actions"};

// The C interface's handle, closed on every path.
class Converter {
 public:
  explicit Converter(const std::string& config) : handle_(opencc_open(config.c_str())) {}
  ~Converter() {
    // opencc_open reports failure as the handle value -1, not as null, and such a handle must not
    // be closed.
    if (ok()) opencc_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return handle_ != reinterpret_cast<opencc_t>(-1); }
  opencc_t get() const { return handle_; }

 private:
  opencc_t handle_;
};

// The library's last error text ("" when it has none).
std::string last_opencc_error() {
  const char* e = opencc_error();
  return e ? std::string(e) : std::string();
}

}  // namespace

std::optional<std::string_view> chinese_conversion_profile(std::string_view selected_language) {
  if (selected_language == "zh-Hans") return "tw2sp.json";
  if (selected_language == "zh-Hant") return "s2twp.json";
  return std::nullopt;
}

std::string convert_chinese_script(std::string text, std::string_view selected_language,
                                   const std::filesystem::path& profile_dir) {
  const auto profile = chinese_conversion_profile(selected_language);
  if (!profile) {
    log::debug(kTarget,
               "selected_language is not Simplified or Traditional Chinese; skipping translation");
    return text;
  }
  log::debug(kTarget, "Converting transcription to {} script", selected_language);
  const std::string config =
      profile_dir.empty() ? std::string(*profile) : (profile_dir / *profile).string();
  // Moves `text` out, so it can be used only once, as the last act on a path; each caller returns
  // its result directly.
  auto unavailable = [&](const std::string& why) {
    log::error(kTarget, "Chinese converter unavailable ({}); using the unconverted transcription",
               why);
    return std::move(text);
  };
  try {
    Converter converter(config);
    if (!converter.ok()) return unavailable(last_opencc_error());
    char* out = opencc_convert_utf8(converter.get(), text.data(), text.size());
    if (!out) return unavailable(last_opencc_error());
    // The library allocated this buffer. It is copied first and then given back through the
    // library's own free function.
    std::string converted(out);
    opencc_convert_utf8_free(out);
    log::debug(kTarget, "Chinese conversion: {} bytes -> {} bytes", text.size(), converted.size());
    return converted;
  } catch (const std::exception& e) {
    return unavailable(e.what());
  }
}

}  // namespace vellumio::actions
