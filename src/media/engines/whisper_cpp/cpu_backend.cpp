#include "engines/whisper_cpp/cpu_backend.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <ggml-backend.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/log.h"

namespace vellumio::engines {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kModulePrefix = "libggml-cpu-";
constexpr std::string_view kModuleSuffix = ".so";

// Where the modules may lie: beside the running program (an installed layout), then where this
// build wrote them (the programs, tests and benchmarks of the tree). Nothing from the
// environment or the working folder: the modules are code we run.
std::vector<fs::path> folders() {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back(self.parent_path());
#ifdef VELLUMIO_GGML_BACKEND_BUILD_DIR
  out.emplace_back(VELLUMIO_GGML_BACKEND_BUILD_DIR);
#endif
  return out;
}

struct Candidate {
  fs::path path;
  int score = 0;
};

// The module of `folder` whose own feature check scores highest; a score of 0 means this
// processor lacks an instruction the module was built for. The check runs code built without
// the module's instruction flags, so asking an unsuitable module is safe.
std::optional<Candidate> best_in(const fs::path& folder) {
  std::optional<Candidate> best;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kModulePrefix) || !name.ends_with(kModuleSuffix)) continue;
    if (!it->is_regular_file(ec)) continue;
    void* handle = ::dlopen(it->path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      log::warn("[whisper] cannot open {}: {}", it->path().string(), ::dlerror());
      continue;
    }
    using Score = int (*)();
    auto score = reinterpret_cast<Score>(::dlsym(handle, "ggml_backend_score"));
    const int s = score ? score() : 0;
    ::dlclose(handle);
    if (s > 0 && (!best || s > best->score)) best = Candidate{it->path(), s};
  }
  return best;
}

EngineResult<void> load() {
  std::string looked;
  for (const fs::path& folder : folders()) {
    looked += looked.empty() ? "" : ", ";
    looked += folder.string();
    const std::optional<Candidate> best = best_in(folder);
    if (!best) continue;
    if (!ggml_backend_load(best->path.c_str()))
      return std::unexpected(EngineError::inference(
          fmt::format("whisper.cpp's CPU backend {} could not be loaded", best->path.string())));
    log::info("[whisper] CPU backend {}", best->path.filename().string());
    return {};
  }
  return std::unexpected(EngineError::inference(
      fmt::format("whisper.cpp's CPU backend was not found (looked in {})", looked)));
}

}  // namespace

EngineResult<void> load_cpu_backend() {
  static const EngineResult<void> loaded = load();
  return loaded;
}

}  // namespace vellumio::engines
