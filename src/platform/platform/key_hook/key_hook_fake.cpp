#include "platform/key_hook/key_hook_fake.h"

#include <algorithm>

namespace vellumio::platform {

struct FakeKeyboard::Queue {
  std::mutex m;
  std::deque<KeyEvent> events;  // guarded by m
  bool stopped = false;         // guarded by m
  bool counted = true;
};

namespace {

class FakeListener final : public KeyboardListener {
 public:
  explicit FakeListener(std::shared_ptr<FakeKeyboard::Queue> q) : q_(std::move(q)) {}
  ~FakeListener() override { stop(); }
  std::optional<KeyEvent> try_next() override {
    std::lock_guard lock(q_->m);
    if (q_->events.empty()) return std::nullopt;
    KeyEvent e = std::move(q_->events.front());
    q_->events.pop_front();
    return e;
  }
  void stop() override {
    std::lock_guard lock(q_->m);
    q_->stopped = true;
    q_->events.clear();
  }

 private:
  std::shared_ptr<FakeKeyboard::Queue> q_;
};

}  // namespace

std::shared_ptr<FakeKeyboard::Queue> FakeKeyboard::add_queue(bool counted) {
  auto q = std::make_shared<Queue>();
  q->counted = counted;
  std::lock_guard lock(m_);
  std::erase_if(queues_, [](const std::weak_ptr<Queue>& w) { return w.expired(); });
  queues_.push_back(q);
  return q;
}

void FakeKeyboard::feed(const KeyEvent& event) {
  std::vector<std::shared_ptr<Queue>> live;
  {
    std::lock_guard lock(m_);
    for (auto& w : queues_)
      if (auto q = w.lock()) live.push_back(std::move(q));
  }
  for (auto& q : live) {
    std::lock_guard lock(q->m);
    if (!q->stopped) q->events.push_back(event);
  }
}

void FakeKeyboard::fail_listeners(std::optional<std::string> message) {
  std::lock_guard lock(m_);
  listener_failure_ = std::move(message);
}

void FakeKeyboard::fail_hotkey_managers(std::optional<std::string> message) {
  std::lock_guard lock(m_);
  manager_failure_ = std::move(message);
}

void FakeKeyboard::set_observer(HotkeyObserver observer) {
  std::lock_guard lock(m_);
  observer_ = std::move(observer);
}

int FakeKeyboard::live_listeners() const {
  std::lock_guard lock(m_);
  int n = 0;
  for (const auto& w : queues_) {
    auto q = w.lock();
    if (!q || !q->counted) continue;
    std::lock_guard ql(q->m);
    if (!q->stopped) ++n;
  }
  return n;
}

Result<std::unique_ptr<KeyboardListener>> FakeKeyboard::create_listener() {
  {
    std::lock_guard lock(m_);
    if (listener_failure_) return fail(Error(*listener_failure_));
  }
  return std::make_unique<FakeListener>(add_queue(true));
}

Result<std::unique_ptr<HotkeyManager>> FakeKeyboard::create_hotkey_manager() {
  HotkeyObserver observer;
  {
    std::lock_guard lock(m_);
    if (manager_failure_) return fail(Error(*manager_failure_));
    observer = observer_;
  }
  return std::make_unique<MatchingHotkeyManager>(std::make_unique<FakeListener>(add_queue(false)),
                                                 std::move(observer));
}

}  // namespace vellumio::platform
