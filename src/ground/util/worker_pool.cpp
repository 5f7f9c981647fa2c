/*
 * Runs queued tasks on a fixed set of threads. post() appends to the queue under m_, and
 * run_worker() takes from the front and runs the task with the lock released, so tasks can overlap
 * and can post more work. shutdown() sets stopping_, after which post() refuses tasks, and a
 * worker leaves its loop only when it finds the queue empty.
 */
#include "util/worker_pool.h"

#include <pthread.h>

#include "util/log.h"
#include "util/pool_wait.h"

namespace vellumio {

namespace {
// The pool whose worker this thread is; null on every other thread.
thread_local const WorkerPool* t_worker_of = nullptr;
}  // namespace

bool on_worker_thread(const WorkerPool& pool) { return t_worker_of == &pool; }

WorkerPool::WorkerPool(size_t threads, std::string name) : name_(std::move(name)) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { run_worker(); });
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
  }
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::post(Task task) {
  {
    std::lock_guard l(m_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::shutdown() {
  {
    std::lock_guard l(m_);
    stopping_ = true;
  }
  // Every idle worker has to wake to see stopping_; notify_one() would leave the others waiting
  // and the joins below blocked.
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void WorkerPool::run_worker() {
  t_worker_of = this;
  for (;;) {
    Task task;
    {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      log_failure(std::current_exception());
    }
  }
}

void WorkerPool::log_failure(std::exception_ptr e) const {
  try {
    // Rethrowing is how the stored exception's type is recovered, so that what() can be logged.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::error("[{}] task failed: {}", name_, ex.what());
  } catch (...) {
    log::error("[{}] task failed with a non-standard exception", name_);
  }
}

}  // namespace vellumio
