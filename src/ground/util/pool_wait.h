// Waiting on the worker pool from code that may itself be running as one of its tasks.
#pragma once

#include <type_traits>
#include <utility>

#include "util/worker_pool.h"

namespace vellumio {

// True on one of `pool`'s worker threads.
bool on_worker_thread(const WorkerPool& pool);

// Runs `f` as a task of `pool` and waits for its result (an exception from `f` reaches the
// caller; a pool that no longer takes tasks gives std::future_errc::broken_promise). Called
// from one of the pool's own workers it runs `f` right there instead: a worker that waited for
// another task would wait for ever once every worker of the pool waited the same way.
template <class F>
std::invoke_result_t<F> run_and_wait(WorkerPool& pool, F f) {
  if (on_worker_thread(pool)) return f();
  return pool.submit(std::move(f)).get();
}

}  // namespace vellumio
