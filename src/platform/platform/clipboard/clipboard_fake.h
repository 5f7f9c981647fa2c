// The fake clipboard and the fake foreground probe. The clipboard logs "read" and
// "write \"<text>\"" in a CallLog with their virtual time and tells every write to an observer
// (the headless shell's "clipboard" records); what another application puts there is set with
// set_by_other. A write may be made to fail.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/call_log.h"
#include "platform/clipboard/clipboard.h"
#include "platform/foreground_probe.h"

namespace vellumio::platform {

class FakeClipboard final : public Clipboard {
 public:
  using Observer = std::function<void(std::string_view text)>;

  explicit FakeClipboard(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
      : log_(std::move(log)) {}

  // Another application took the clipboard: it now offers `text` (nullopt: no text, e.g. an
  // image). Not logged.
  void set_by_other(std::optional<std::string> text);
  // The clipboard's content now, without logging a read.
  std::optional<std::string> content() const;
  // Writes fail with `message` from now on (nullopt: succeed again); reads likewise.
  void fail_writes(std::optional<std::string> message);
  void fail_reads(std::optional<std::string> message);
  // Called after every logged call with the clipboard as it stands (used to take the
  // clipboard away in the middle of a paste).
  void after_each_call(std::function<void(FakeClipboard&)> hook);
  void set_observer(Observer observer);
  const std::shared_ptr<CallLog>& log() const { return log_; }

  Result<std::optional<std::string>> read_text() override;
  Status write_text(std::string_view text) override;
  bool owns_clipboard() override;

 private:
  void run_hook();

  std::shared_ptr<CallLog> log_;
  mutable std::mutex m_;
  std::optional<std::string> content_;        // guarded by m_
  bool owned_ = false;                        // guarded by m_
  std::optional<std::string> write_failure_;  // guarded by m_
  std::optional<std::string> read_failure_;   // guarded by m_
  std::function<void(FakeClipboard&)> hook_;  // guarded by m_
  Observer observer_;                         // guarded by m_
};

class FakeForegroundProbe final : public ForegroundProbe {
 public:
  void set_pid(std::uint32_t pid) { pid_.store(pid); }
  std::uint32_t foreground_pid() override { return pid_.load(); }

 private:
  std::atomic<std::uint32_t> pid_{0};
};

}  // namespace vellumio::platform
