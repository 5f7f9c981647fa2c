// A one-shot reply: exactly one value travels from one sender to one receiver. A thread that
// asks another for something passes the Sender along and waits on the Receiver with a
// time-out; a sender dropped without sending wakes the receiver at once.
//
//   auto [reply, answer] = OneShot<int>::make();
//   requests.send(Request{..., std::move(reply)});
//   auto v = answer.wait_for(std::chrono::seconds(5));  // expected<int, OneShotError>
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vellumio {

enum class OneShotError {
  timed_out,       // No value yet; the sender may still send one.
  sender_dropped,  // The sender went away without sending, or the value was already taken.
};

template <class T>
class OneShot {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;      // guarded by m
    bool sender_alive = true;    // guarded by m
    bool receiver_alive = true;  // guarded by m
  };

 public:
  // Move-only; sends at most once.
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        drop();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Sender() { drop(); }

    // Delivers `value`; false when the receiver is gone or this sender was already used.
    bool send(T value) {
      if (!s_) return false;
      auto s = std::move(s_);
      std::lock_guard l(s->m);
      if (s->receiver_alive) s->value.emplace(std::move(value));
      s->sender_alive = false;
      s->cv.notify_all();
      return s->receiver_alive;
    }
    // True when nobody waits for the value any more (the work may be skipped).
    bool is_closed() const {
      if (!s_) return true;
      std::lock_guard l(s_->m);
      return !s_->receiver_alive;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    void drop() {
      if (!s_) return;
      // The local keeps the state alive until the lock is released.
      auto s = std::move(s_);
      std::lock_guard l(s->m);
      s->sender_alive = false;
      s->cv.notify_all();
    }
    std::shared_ptr<State> s_;
  };

  // Move-only; the value can be taken once.
  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        drop();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Receiver() { drop(); }

    // Waits up to `timeout` for the value.
    template <class Rep, class Period>
    std::expected<T, OneShotError> wait_for(std::chrono::duration<Rep, Period> timeout) {
      if (!s_) return std::unexpected(OneShotError::sender_dropped);
      std::unique_lock l(s_->m);
      if (!s_->cv.wait_for(l, timeout, [&] { return ready(); })) {
        return std::unexpected(OneShotError::timed_out);
      }
      return take();
    }
    // Waits up to `timeout` for the value and, when none came, gives up in the same step: the
    // receiving side is closed under the lock that decided the time-out, so a value sent from
    // then on is refused (its send returns false). Exactly one side wins: either the value
    // arrived by the deadline and is returned, or the sender learns that nobody took it. After
    // a time-out this receiver holds nothing.
    template <class Rep, class Period>
    std::expected<T, OneShotError> wait_for_or_close(std::chrono::duration<Rep, Period> timeout) {
      if (!s_) return std::unexpected(OneShotError::sender_dropped);
      auto s = s_;
      std::unique_lock l(s->m);
      if (!s->cv.wait_for(l, timeout, [&] { return ready(); })) {
        s->receiver_alive = false;
        l.unlock();
        s_.reset();
        return std::unexpected(OneShotError::timed_out);
      }
      return take();
    }
    // Waits without limit.
    std::expected<T, OneShotError> wait() {
      if (!s_) return std::unexpected(OneShotError::sender_dropped);
      std::unique_lock l(s_->m);
      s_->cv.wait(l, [&] { return ready(); });
      return take();
    }
    // Never waits: timed_out stands for "not yet".
    std::expected<T, OneShotError> try_recv() { return wait_for(std::chrono::seconds(0)); }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    // REQUIRES: s_->m held.
    bool ready() const { return s_->value.has_value() || !s_->sender_alive; }
    std::expected<T, OneShotError> take() {
      if (!s_->value) return std::unexpected(OneShotError::sender_dropped);
      T v = std::move(*s_->value);
      s_->value.reset();
      return v;
    }
    void drop() {
      if (!s_) return;
      auto s = std::move(s_);
      std::lock_guard l(s->m);
      s->receiver_alive = false;
    }
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace vellumio
