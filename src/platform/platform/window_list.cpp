#include "platform/window_list.h"

#include <boost/pfr.hpp>

#include "util/text.h"

namespace vellumio::platform {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RunningApp);

std::optional<RunningApp> running_app_from_window(const TopLevelWindow& w) {
  if (!w.viewable || w.transient || w.tool_window || w.title.empty() || w.pid <= 0)
    return std::nullopt;
  if (!w.executable || !w.executable->has_filename()) return std::nullopt;
  RunningApp app;
  app.bundle_id = w.executable->filename().string();
  const std::string stem = w.executable->stem().string();
  if (stem.empty()) {
    app.name = w.title;
    return app;
  }
  size_t first = 0;
  text::decode_next(stem, first);
  app.name = text::to_upper_full(stem.substr(0, first)) + stem.substr(first);
  return app;
}

}  // namespace vellumio::platform
