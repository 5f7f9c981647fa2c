// What the settings store has to tell the person using the program, beyond a log line: where an
// API key went when the desktop's keyring would not take it, a key no store took, a settings
// file that cannot be written. The desktop program forwards each notice to its windows; until
// it listens, notices are held (a few) and handed over when it does.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/wire_record.h"

namespace vellumio::settings {

struct SettingsNotice {
  enum class Kind {
    kKeysInFile,     // the keyring did not take an API key: keys are kept in `path` (0600)
    kKeyNotStored,   // no store took the API key `key`; it was dropped (`reason`)
    kKeyNotRemoved,  // the API key `key` could not be removed (`reason`)
    kWriteFailed,    // the settings file `path` cannot be written (`reason`); said once a run
                     // of failures, again after a write succeeded
  };
  Kind kind;
  std::string reason;
  std::filesystem::path path;
  std::string key;  // the credential-store slot, for the key notices
};

// The notice's kind as the front-end knows it: "keys_in_file", "key_not_stored",
// "key_not_removed", "write_failed".
std::string_view notice_kind_name(SettingsNotice::Kind kind);

// A notice as the windows hear it ("settings-notice"): its kind by name, its path as text.
struct SettingsNoticePayload {
  std::string key;
  std::string kind;
  std::string path;
  std::string reason;
};
VELLUMIO_WIRE_RECORD(SettingsNoticePayload, key, kind, path, reason)
SettingsNoticePayload notice_payload(const SettingsNotice& notice);

using NoticeListener = std::function<void(const SettingsNotice&)>;
// Installs the listener (null removes it) and hands it every notice held so far.
void set_notice_listener(NoticeListener listener);
// Hands the notice to the listener, or holds it until one is installed.
void notify_settings(SettingsNotice notice);

}  // namespace vellumio::settings
