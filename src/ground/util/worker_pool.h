// The one pool of worker threads that runs asynchronous commands and background tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace vellumio {

class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  // Starts `threads` workers (at least one). `name` tags log lines ("[name] task failed: ...")
  // and names the threads.
  explicit WorkerPool(size_t threads, std::string name = "pool");
  // Runs what is still queued, then joins (see shutdown()).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task. An exception it throws is caught and logged. False after shutdown() began
  // (the task is dropped unrun).
  bool post(Task task);

  // Queues `f` and returns a future for its result. An exception from `f` is logged and stored
  // in the future. After shutdown() the future reports std::future_errc::broken_promise.
  template <class F>
  std::future<std::invoke_result_t<F>> submit(F f);

  // Stops taking tasks, lets the workers finish every queued one, and joins them. Idempotent.
  // REQUIRES: called by the pool's owner, not from one of its tasks nor from two threads at once.
  void shutdown();

  size_t thread_count() const { return threads_.size(); }

 private:
  void run_worker();
  void log_failure(std::exception_ptr e) const;

  const std::string name_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Task> queue_;            // guarded by m_
  bool stopping_ = false;             // guarded by m_
  std::vector<std::thread> threads_;  // touched only by the constructor and shutdown()
};

template <class F>
std::future<std::invoke_result_t<F>> WorkerPool::submit(F f) {
  using R = std::invoke_result_t<F>;
  std::promise<R> promise;
  auto future = promise.get_future();
  post([this, f = std::move(f), promise = std::move(promise)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        promise.set_value();
      } else {
        promise.set_value(f());
      }
    } catch (...) {
      log_failure(std::current_exception());
      promise.set_exception(std::current_exception());
    }
  });
  return future;
}

}  // namespace vellumio
