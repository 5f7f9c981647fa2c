// The system clipboard as pasting uses it: read the text on it, put a text on it, and tell
// whether what this process put there is still there. The X11 form owns the CLIPBOARD
// selection from a connection and thread of its own; the fake (clipboard_fake.h) logs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; nullopt when nobody owns the clipboard or its owner offers no text.
  virtual Result<std::optional<std::string>> read_text() = 0;
  // Makes this process the clipboard's owner, offering `text`.
  virtual Status write_text(std::string_view text) = 0;
  // True while this process still owns the clipboard (no other application took it since the
  // last write_text).
  virtual bool owns_clipboard() = 0;
};

}  // namespace vellumio::platform
