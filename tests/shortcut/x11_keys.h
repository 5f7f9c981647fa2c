// Key presses on the test's virtual X server, through XTest.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vellumio::platform::testing {

// Presses the keys in order, then releases them in reverse order.
inline void press_and_release(const std::vector<KeySym>& keys) {
  using namespace std::chrono_literals;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, 0);
  XSync(d, False);
  std::this_thread::sleep_for(60ms);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, 0);
  XSync(d, False);
  XCloseDisplay(d);
  std::this_thread::sleep_for(60ms);  // the next press is no key repeat
}

}  // namespace vellumio::platform::testing
