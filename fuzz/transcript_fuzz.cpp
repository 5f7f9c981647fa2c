// libFuzzer target for the transcript line reader.
//
// Properties checked on every input:
//   - reading a line never crashes, and fails cleanly on what it refuses;
//   - a segment read keeps its times and text as texts that are valid UTF-8.
// Build and run: fuzz/build.sh transcript (see there); not part of the CMake build or CI.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/text.h"
#include "vault/markdown/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumio;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto segment = vault::markdown::transcript::parse_line(line);
  if (!segment) return 0;
  if (!text::is_valid_utf8(segment->text)) {
    std::fprintf(stderr, "segment text is not UTF-8\n");
    std::abort();
  }
  return 0;
}
