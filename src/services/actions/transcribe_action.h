// The dictation bindings' action: a press opens a dictation recording with its feedback sound,
// input-volume check, overlay, tray state, cancel shortcut and optional live preview; a release
// moves the indicators to "transcribing" and hands the recording to the dictation task. Both run
// on the coordinator's thread, one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "transcription_coordinator/shortcut_action.h"

namespace vellumio::app {
class Shell;
}

namespace vellumio::actions {

struct TranscribeFlags {
  bool post_process = false;      // rewritten by a language model
  bool action_dictation = false;  // an action-mode command
  bool quick_ask = false;         // a quick-ask question
};

// Whether a dictation refused at its start is said where the person looks: the main window in
// front (focused), or the mini bar or the quick-ask panel on screen, which show the reason. When
// none is, the refusal is also said on the desktop as a notification.
bool dictation_refusal_in_view(app::Shell& shell);

class TranscribeAction final : public transcription_coordinator::ShortcutAction {
 public:
  explicit TranscribeAction(TranscribeFlags flags = {}) : flags_(flags) {}

  void start(app::App& app, std::string_view binding_id, std::string_view source) override;
  void stop(app::App& app, std::string_view binding_id, std::string_view source) override;

  const TranscribeFlags& flags() const { return flags_; }
  // Unix milliseconds when the last start began; 0 when none is pending.
  int64_t started_at_ms() const { return started_at_ms_.load(); }

 private:
  TranscribeFlags flags_;
  std::atomic<int64_t> started_at_ms_{0};
  // Capture slots for the focused application and its web host; nothing on this platform
  // fills them, but every start empties them and every stop takes them out.
  std::mutex focus_mutex_;
  std::optional<std::string> focused_app_id_;  // guarded by focus_mutex_
  std::optional<std::string> focused_domain_;  // guarded by focus_mutex_
};

}  // namespace vellumio::actions
