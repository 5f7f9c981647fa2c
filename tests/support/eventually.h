// Polls a condition until it holds or a generous deadline passes; for tests that wait on
// background threads. Nothing here measures time: the deadline only bounds a hung test.
#pragma once

#include <chrono>
#include <thread>

namespace vellumio::testing {

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds deadline = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

}  // namespace vellumio::testing
