/*
 * Fills a table of FFmpeg function pointers at run time, so the program can start without the
 * libraries and report their absence as an error. The first load() opens them, looks up each
 * listed name and stores table and outcome in globals, which later calls only read.
 */
#include "platform/ffmpeg/ffmpeg_api.h"

#include <dlfcn.h>

#include <array>
#include <mutex>

namespace vellumio::platform::ffmpeg {
namespace {

// The major version comes from the headers compiled against, so a library with another major is
// not picked up.
#define VELLUMIO_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
constexpr std::array kLibraries{
    VELLUMIO_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
    VELLUMIO_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
    VELLUMIO_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
    VELLUMIO_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    VELLUMIO_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
};
#undef VELLUMIO_SONAME

Api g_api;
Status g_loaded;

Status open_all() {
  std::array<void*, kLibraries.size()> handles{};
  for (size_t i = 0; i < kLibraries.size(); ++i) {
    // Never closed: the table points into them for the rest of the process.
    handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) return fail("FFmpeg could not be loaded: {}", ::dlerror());
  }
  auto find = [&](const char* name) -> void* {
    for (void* h : handles)
      if (void* p = ::dlsym(h, name)) return p;
    return nullptr;
  };
  Api table;
#define VELLUMIO_FFMPEG_FIND(fn)                              \
  table.fn = reinterpret_cast<decltype(table.fn)>(find(#fn)); \
  if (!table.fn) return fail("FFmpeg could not be loaded: {} is missing", #fn);
  VELLUMIO_FFMPEG_FUNCTIONS(VELLUMIO_FFMPEG_FIND)
#undef VELLUMIO_FFMPEG_FIND
  // Damaged packets are expected and skipped; the libraries' own complaints would only reach
  // stderr.
  table.av_log_set_level(AV_LOG_FATAL);
  // Published only once complete: after a failure every pointer in the shared table is still null.
  g_api = table;
  return {};
}

}  // namespace

Status load() {
  static std::once_flag once;
  // Threads arriving during the first load wait here until it ends.
  std::call_once(once, [] { g_loaded = open_all(); });
  return g_loaded;
}

const Api& api() { return g_api; }

// Goes through the table, so load() must have succeeded first.
std::string error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  api().av_strerror(err, buf, sizeof buf);
  return buf;
}

}  // namespace vellumio::platform::ffmpeg
