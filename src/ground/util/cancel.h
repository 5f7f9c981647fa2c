// A cancellation token shared by a task and whoever may stop it. Copies share one state: a
// cancel through any copy is seen by all, and stays. Waiters are woken by the cancel itself,
// so a loop that sleeps between passes ends at once instead of at its next wake-up.
//
// The token sits on a std::stop_source: code that takes a std::stop_token or a
// std::stop_source (the channel receivers, the refresher loops) can watch the same cancel.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace vellumio {

class CancellationToken {
 public:
  // A fresh token, not cancelled.
  CancellationToken();

  // Cancels every copy; later calls do nothing. Thread-safe.
  void cancel() const;
  bool is_cancelled() const;
  // Waits until the token is cancelled or `timeout` has passed; true when cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;

  // The underlying stop state. A stop requested through either is the token's cancel.
  std::stop_token stop_token() const;
  std::stop_source stop_source() const;

  // True when both are copies of one token.
  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vellumio
