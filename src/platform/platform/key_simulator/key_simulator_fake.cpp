#include "platform/key_simulator/key_simulator_fake.h"

#include "platform/clipboard/clipboard_fake.h"

namespace vellumio::platform {

void FakeKeySimulator::fail(std::string op, Key key, std::string message) {
  std::lock_guard l(m_);
  failures_[{std::move(op), key}] = std::move(message);
}

void FakeKeySimulator::fail_typing(std::string message) {
  std::lock_guard l(m_);
  typing_failure_ = std::move(message);
}

void FakeKeySimulator::set_observer(Observer observer) {
  std::lock_guard l(m_);
  observer_ = std::move(observer);
}

Status FakeKeySimulator::act(std::string_view op, Key key) {
  Observer observer;
  {
    std::lock_guard l(m_);
    auto it = failures_.find({std::string(op), key});
    if (it != failures_.end()) return vellumio::fail(Error(it->second));
    observer = observer_;
  }
  log_->add(std::string(op) + " " + std::string(key_name(key)));
  if (observer) observer(op, key_name(key));
  return {};
}

Status FakeKeySimulator::type_text(std::string_view utf8) {
  VL_TRY(check_typeable(utf8));
  Observer observer;
  {
    std::lock_guard l(m_);
    if (typing_failure_) return vellumio::fail(Error(*typing_failure_));
    observer = observer_;
  }
  log_->add("type " + std::string(utf8));
  if (observer) observer("type", utf8);
  return {};
}

void FakeClipboard::set_by_other(std::optional<std::string> text) {
  std::lock_guard l(m_);
  content_ = std::move(text);
  owned_ = false;
}

std::optional<std::string> FakeClipboard::content() const {
  std::lock_guard l(m_);
  return content_;
}

void FakeClipboard::fail_writes(std::optional<std::string> message) {
  std::lock_guard l(m_);
  write_failure_ = std::move(message);
}

void FakeClipboard::fail_reads(std::optional<std::string> message) {
  std::lock_guard l(m_);
  read_failure_ = std::move(message);
}

void FakeClipboard::after_each_call(std::function<void(FakeClipboard&)> hook) {
  std::lock_guard l(m_);
  hook_ = std::move(hook);
}

void FakeClipboard::set_observer(Observer observer) {
  std::lock_guard l(m_);
  observer_ = std::move(observer);
}

void FakeClipboard::run_hook() {
  std::function<void(FakeClipboard&)> hook;
  {
    std::lock_guard l(m_);
    hook = hook_;
  }
  if (hook) hook(*this);
}

Result<std::optional<std::string>> FakeClipboard::read_text() {
  std::optional<std::string> out;
  {
    std::lock_guard l(m_);
    if (read_failure_) return vellumio::fail(Error(*read_failure_));
    out = content_;
  }
  log_->add("read");
  run_hook();
  return out;
}

Status FakeClipboard::write_text(std::string_view text) {
  Observer observer;
  {
    std::lock_guard l(m_);
    if (write_failure_) return vellumio::fail(Error(*write_failure_));
    content_ = std::string(text);
    owned_ = true;
    observer = observer_;
  }
  log_->add("write \"" + std::string(text) + "\"");
  if (observer) observer(text);
  run_hook();
  return {};
}

bool FakeClipboard::owns_clipboard() {
  std::lock_guard l(m_);
  return owned_;
}

}  // namespace vellumio::platform
