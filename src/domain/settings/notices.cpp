/*
 * Passes settings notices from whichever thread raises them to one listener, with a small queue
 * for the time before it is installed. The listener and the queue share one mutex, so installing a
 * listener and taking the queue form one step, and a notice is either queued for it or sent to it
 * directly.
 */
#include "settings/notices.h"

#include <boost/pfr.hpp>
#include <mutex>
#include <vector>

namespace vellumio::settings {
namespace {

constexpr size_t kHeldNotices = 8;

struct Notices {
  std::mutex mutex;
  NoticeListener listener;           // guarded by mutex
  std::vector<SettingsNotice> held;  // guarded by mutex
};

Notices& notices() {
  static Notices* n = new Notices;  // never destroyed: writer threads may still notify at exit
  return *n;
}

}  // namespace

std::string_view notice_kind_name(SettingsNotice::Kind kind) {
  switch (kind) {
    case SettingsNotice::Kind::kKeysInFile:
      return "keys_in_file";
    case SettingsNotice::Kind::kKeyNotStored:
      return "key_not_stored";
    case SettingsNotice::Kind::kKeyNotRemoved:
      return "key_not_removed";
    case SettingsNotice::Kind::kWriteFailed:
      return "write_failed";
  }
  return "write_failed";
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SettingsNoticePayload);

SettingsNoticePayload notice_payload(const SettingsNotice& notice) {
  return {notice.key, std::string(notice_kind_name(notice.kind)), notice.path.string(),
          notice.reason};
}

void set_notice_listener(NoticeListener listener) {
  std::vector<SettingsNotice> held;
  {
    std::lock_guard lock(notices().mutex);
    notices().listener = listener;
    if (listener) held.swap(notices().held);
  }
  // Called with the mutex released, because the lock is not recursive and a listener may itself
  // raise a notice.
  for (const auto& n : held) listener(n);
}

void notify_settings(SettingsNotice notice) {
  NoticeListener listener;
  {
    std::lock_guard lock(notices().mutex);
    listener = notices().listener;
    if (!listener) {
      // Once eight are held, a further notice is dropped and the earlier ones stay.
      if (notices().held.size() < kHeldNotices) notices().held.push_back(std::move(notice));
      return;
    }
  }
  listener(notice);
}

}  // namespace vellumio::settings
