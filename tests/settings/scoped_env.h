// Sets or clears environment variables of this test process for one scope, restoring the
// earlier values at its end.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumio::settings::testing {

class ScopedEnv {
 public:
  // A value of nullopt unsets the variable.
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      set(name, value);
    }
  }
  // One variable.
  ScopedEnv(const char* name, std::optional<std::string> value)
      : ScopedEnv({{name, std::move(value)}}) {}
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first.c_str(), it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fixed system language and no cloud override: what the default record's golden form assumes.
inline ScopedEnv fixed_defaults_env() {
  return ScopedEnv({{"VELLUMIO_API_URL", std::nullopt},
                    {"LANGUAGE", std::nullopt},
                    {"LC_ALL", std::nullopt},
                    {"LC_MESSAGES", std::nullopt},
                    {"LANG", "en_US.UTF-8"}});
}

}  // namespace vellumio::settings::testing
