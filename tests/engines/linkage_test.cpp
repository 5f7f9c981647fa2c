#include <gtest/gtest.h>

#include "util/process.h"

namespace vellumio {
namespace {

// The console programs are the read side only: they must not need ONNX Runtime (nor load it
// through a library they need).
TEST(ConsoleLinkage, ConsolesDoNotNeedOnnxRuntime) {
  for (const char* bin : {VELLUMIO_CLI_BIN, VELLUMIO_MCP_BIN}) {
    process::RunOptions opts;
    opts.argv = {"ldd", bin};
    opts.timeout = std::chrono::seconds(30);
    auto r = process::run(opts);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->success()) << r->stderr_bytes;
    EXPECT_NE(r->stdout_bytes.find("libc.so"), std::string::npos) << bin;
    EXPECT_EQ(r->stdout_bytes.find("onnxruntime"), std::string::npos) << bin << "\n"
                                                                       << r->stdout_bytes;
  }
}

// Their start-up loads no shared C++ library (the runtime and fmt are linked in; the
// full-text engine, with Xapian, is a plugin loaded when a search needs it): each would cost
// every run, `--version` included, its loading and relocation.
TEST(ConsoleLinkage, ConsolesLoadNoSharedCppLibraryAtStart) {
  for (const char* bin : {VELLUMIO_CLI_BIN, VELLUMIO_MCP_BIN}) {
    process::RunOptions opts;
    opts.argv = {"ldd", bin};
    opts.timeout = std::chrono::seconds(30);
    auto r = process::run(opts);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->success()) << r->stderr_bytes;
    for (const char* library : {"libstdc++", "libxapian", "libfmt", "libspdlog", "libicu"})
      EXPECT_EQ(r->stdout_bytes.find(library), std::string::npos)
          << bin << " loads " << library << "\n" << r->stdout_bytes;
  }
}

}  // namespace
}  // namespace vellumio
