// libFuzzer target for the YAML loader and writer, and the frontmatter split.
//
// Properties checked on every input:
//   - loading never crashes, and fails cleanly on what it refuses;
//   - whatever loads can be written, and the written text loads back to the same value and is
//     written again byte for byte the same;
//   - the frontmatter split never crashes, and a join of its parts splits back to them.
// Build and run: fuzz/build.sh (see there); not part of the CMake build or CI.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/yaml.h"
#include "vault/frontmatter.h"

namespace {

[[noreturn]] void die(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n----\n%.*s\n----\n", what, int(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumio;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto node = yaml::load(text)) {
    auto written = yaml::emit(*node);
    if (!written) die("emit failed", written.error().message());
    auto back = yaml::load(*written);
    if (!back) die(("written text does not load: " + back.error().message()).c_str(), *written);
    if (!(*back == *node)) die("written text loads to another value", *written);
    auto again = yaml::emit(*back);
    if (!again || *again != *written) die("second write differs", again ? *again : *written);
    (void)yaml::check_unique_keys(*node);
  }

  if (auto split = vault::split_frontmatter(text)) {
    // Join trims the YAML's trailing white space. That trimming can turn a last line such as
    // "--- " into a closing delimiter; such inputs are left out of the round trip.
    std::string yaml = split->yaml;
    while (!yaml.empty() && std::string_view(" \t\n\r\f\v").find(yaml.back()) != std::string::npos)
      yaml.pop_back();
    if (yaml.ends_with("\n---")) return 0;
    // CR LF is replaced in one pass, so "\r\r\n" leaves a CR LF that a second split replaces.
    if (yaml.find("\r\n") != std::string::npos || split->body.find("\r\n") != std::string::npos)
      return 0;
    auto joined = vault::join_frontmatter(yaml, split->body);
    auto again = vault::split_frontmatter(joined);
    if (!again) die("joined text does not split", joined);
    std::string body = split->body.starts_with('\n') ? split->body.substr(1) : split->body;
    if (again->yaml != yaml || again->body != body) die("split of join differs", joined);
  }
  return 0;
}
