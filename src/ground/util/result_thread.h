// A named thread whose body returns a value, taken by joining it. A body that throws ends the
// thread with no value, which the joiner sees as a crash rather than as a result.
//
//   auto t = ResultThread<Status>::spawn("mic-writer", [] { return write_file(); });
//   if (!t) return fail("Failed to spawn ...: {}", t.error().message());
//   std::optional<Status> r = t->join();   // nullopt: the body threw
//
// Letting go of a thread without waiting for it is explicit (detach()); destroying a handle
// that still holds its thread lets go of it the same way, so that an owner that is dropped
// never blocks on a thread that may be wedged in a device call.
#pragma once

#include <pthread.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "util/error.h"

namespace vellumio {

template <class T>
class ResultThread {
 public:
  ResultThread() = default;
  ResultThread(ResultThread&&) noexcept = default;
  ResultThread& operator=(ResultThread&& o) noexcept {
    if (this != &o) {
      if (thread_.joinable()) thread_.detach();
      thread_ = std::move(o.thread_);
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  ResultThread(const ResultThread&) = delete;
  ResultThread& operator=(const ResultThread&) = delete;
  ~ResultThread() {
    if (thread_.joinable()) thread_.detach();
  }

  // Starts `body` on a new thread named `name` (the system keeps 15 bytes of it). Error: the
  // system's text when the thread cannot be created.
  // `body` may be move-only.
  template <class F>
  static Result<ResultThread> spawn(std::string name, F body) {
    ResultThread t;
    t.slot_ = std::make_shared<std::optional<T>>();
    try {
      t.thread_ = std::thread([slot = t.slot_, body = std::move(body)]() mutable {
        try {
          slot->emplace(body());
        } catch (...) {
          // No value: the joiner reports the crash.
        }
      });
    } catch (const std::system_error& e) {
      return std::unexpected(Error(e.code().message(), e.code()));
    }
    pthread_setname_np(t.thread_.native_handle(), name.substr(0, 15).c_str());
    return t;
  }

  bool joinable() const { return thread_.joinable(); }

  // Waits for the thread; its value, or nothing when the body threw.
  // REQUIRES: joinable().
  std::optional<T> join() {
    thread_.join();
    return std::move(*slot_);
  }

  // Lets the thread run on unwatched; its value is dropped when it ends.
  void detach() {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  std::thread thread_;
  // Written by the thread before it ends, read by the joiner after join().
  std::shared_ptr<std::optional<T>> slot_;
};

}  // namespace vellumio
