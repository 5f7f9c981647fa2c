// A mapped, focused window of the test on its own X connection and thread: typed characters
// are appended to its text; Control+V and Shift+Insert fetch the clipboard's UTF8_STRING and
// append it, as an application's paste would. Xlib stays inside the .cpp.
#pragma once

#include <memory>
#include <string>

namespace vellumio::testing {

class TargetWindow {
 public:
  TargetWindow();
  ~TargetWindow();
  bool up() const;
  std::string text();
  void clear();
  // Takes the clipboard offering only a PNG image (no text target).
  void offer_image_only();
  // Marks this window as the active one, owned by process `pid` (as a window manager would).
  void mark_active(unsigned long pid);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumio::testing
