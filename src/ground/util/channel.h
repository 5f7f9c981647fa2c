// Channels between threads. A channel closes for the receiver when the last Sender is gone,
// and for senders when the Receiver is gone. Bounded channels make send() wait for room.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace vellumio {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex m;
  std::condition_variable cv_recv, cv_send;
  std::deque<T> items;  // guarded by m
  size_t capacity = 0;  // 0: unbounded
  size_t senders = 0;   // guarded by m
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { add(); }
  Sender(const Sender& o) : s_(o.s_) { add(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!s_) return false;
    std::unique_lock l(s_->m);
    s_->cv_send.wait(l, [&] {
      return !s_->receiver_alive || s_->capacity == 0 || s_->items.size() < s_->capacity;
    });
    if (!s_->receiver_alive) return false;
    s_->items.push_back(std::move(value));
    s_->cv_recv.notify_one();
    return true;
  }
  // Like send() but never waits: false when full or closed.
  bool try_send(T value) const {
    if (!s_) return false;
    std::lock_guard l(s_->m);
    if (!s_->receiver_alive || (s_->capacity && s_->items.size() >= s_->capacity)) return false;
    s_->items.push_back(std::move(value));
    s_->cv_recv.notify_one();
    return true;
  }
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard l(s_->m);
    return !s_->receiver_alive;
  }

 private:
  void add() {
    if (!s_) return;
    std::lock_guard l(s_->m);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    // The local keeps the state alive until the lock is released: this may be its last owner.
    auto s = std::move(s_);
    std::lock_guard l(s->m);
    if (--s->senders == 0) s->cv_recv.notify_all();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for a value; nothing once the channel is empty and every sender is gone.
  std::optional<T> recv() {
    std::unique_lock l(s_->m);
    s_->cv_recv.wait(l, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop(l);
  }
  // Waits for a value or a stop request; nothing on a stop, or once the channel is empty and
  // every sender is gone.
  std::optional<T> recv(std::stop_token stop) {
    // Registered before the lock is taken: a callback that runs at once must not deadlock.
    std::stop_callback wake(stop, [s = s_] {
      std::lock_guard g(s->m);
      s->cv_recv.notify_all();
    });
    std::unique_lock l(s_->m);
    s_->cv_recv.wait(
        l, [&] { return stop.stop_requested() || !s_->items.empty() || s_->senders == 0; });
    if (stop.stop_requested()) return std::nullopt;
    return pop(l);
  }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock l(s_->m);
    s_->cv_recv.wait_for(l, timeout, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop(l);
  }
  std::optional<T> try_recv() {
    std::unique_lock l(s_->m);
    return pop(l);
  }
  // True when no sender remains (values may still be queued).
  bool senders_gone() const {
    std::lock_guard l(s_->m);
    return s_->senders == 0;
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    s_->cv_send.notify_one();
    return v;
  }
  void close() {
    if (!s_) return;
    auto s = std::move(s_);
    std::lock_guard l(s->m);
    s->receiver_alive = false;
    s->cv_send.notify_all();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->capacity = capacity ? capacity : 1;
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace vellumio
