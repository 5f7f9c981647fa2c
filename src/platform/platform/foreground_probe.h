// Which process owns the window that has the keyboard focus: pasting types instead of pasting
// through the clipboard when the target is this program's own window.
#pragma once

#include <cstdint>

namespace vellumio::platform {

class ForegroundProbe {
 public:
  virtual ~ForegroundProbe() = default;
  // The process id of the focused window's owner; 0 when there is no focused window or its
  // owner is unknown.
  virtual std::uint32_t foreground_pid() = 0;
};

}  // namespace vellumio::platform
