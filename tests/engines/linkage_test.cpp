#include <gtest/gtest.h>

#include "util/process.h"

namespace vellumio {
namespace {

// What `ldd` reports a program loads at start.
std::string loaded_libraries(const char* bin) {
  process::RunOptions opts;
  opts.argv = {"ldd", bin};
  opts.timeout = std::chrono::seconds(30);
  auto r = process::run(opts);
  EXPECT_TRUE(r) << r.error().message();
  if (!r) return {};
  EXPECT_TRUE(r->success()) << r->stderr_bytes;
  EXPECT_NE(r->stdout_bytes.find("libc.so"), std::string::npos) << bin;
  return r->stdout_bytes;
}

// The console programs are the read side only: they must not need ONNX Runtime (nor load it
// through a library they need).
TEST(ConsoleLinkage, ConsolesDoNotNeedOnnxRuntime) {
  for (const char* bin : {VELLUMIO_CLI_BIN, VELLUMIO_MCP_BIN}) {
    const std::string loaded = loaded_libraries(bin);
    EXPECT_EQ(loaded.find("onnxruntime"), std::string::npos) << bin << "\n" << loaded;
  }
}

// Their start-up loads no shared C++ library (the runtime and fmt are linked in; the
// full-text engine, with Xapian, is a plugin loaded when a search needs it): each would cost
// every run, `--version` included, its loading and relocation.
TEST(ConsoleLinkage, ConsolesLoadNoSharedCppLibraryAtStart) {
  for (const char* bin : {VELLUMIO_CLI_BIN, VELLUMIO_MCP_BIN}) {
    const std::string loaded = loaded_libraries(bin);
    for (const char* library : {"libstdc++", "libxapian", "libfmt", "libspdlog", "libicu"})
      EXPECT_EQ(loaded.find(library), std::string::npos) << bin << " loads " << library << "\n"
                                                         << loaded;
  }
}

}  // namespace
}  // namespace vellumio
