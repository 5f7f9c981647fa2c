// libFuzzer target for the strict JSON reader and writer.
//
// Properties checked on every input:
//   - reading never crashes, and fails cleanly on what it refuses;
//   - what reads holds only valid UTF-8, and is written to text that reads back to the same
//     value and is written again byte for byte the same.
// Build and run: fuzz/build.sh json (see there); not part of the CMake build or CI.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/text.h"

namespace {

[[noreturn]] void die(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n----\n%.*s\n----\n", what, int(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumio;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) return 0;
  std::string written = json::dump(*value);
  if (!text::is_valid_utf8(written)) die("written text is not UTF-8", written);
  auto back = json::parse(written);
  if (!back) die(("written text does not read: " + back.error().message()).c_str(), written);
  if (json::dump(*back) != written) die("second write differs", written);
  return 0;
}
