// The German locale, built for a test into a folder of its own where the machine has none
// installed (a plain Debian has only C.UTF-8): its dates, names and decimal comma are what a
// desktop set to German gives the program.
#pragma once

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace vellumio::testing {

class GermanLocale {
 public:
  // The locale's name for setlocale, after building it; `built()` false when the C library's
  // tools cannot (the test then skips).
  GermanLocale() {
    const std::string build =
        "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    built_ = std::system(build.c_str()) == 0;
    if (built_) ::setenv("LOCPATH", dir_.path().c_str(), 1);
  }
  ~GermanLocale() {
    if (built_) ::unsetenv("LOCPATH");
  }
  GermanLocale(const GermanLocale&) = delete;
  GermanLocale& operator=(const GermanLocale&) = delete;

  bool built() const { return built_; }
  static constexpr const char* kName = "de_DE.UTF-8";

 private:
  TempDir dir_;
  bool built_ = false;
};

}  // namespace vellumio::testing
