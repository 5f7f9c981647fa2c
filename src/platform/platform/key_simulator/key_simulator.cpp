#include "platform/key_simulator/key_simulator.h"

#include "util/text.h"

namespace vellumio::platform {

std::string_view key_name(Key key) {
  switch (key) {
    case Key::kControl:
      return "Control";
    case Key::kShift:
      return "Shift";
    case Key::kAlt:
      return "Alt";
    case Key::kMeta:
      return "Meta";
    case Key::kReturn:
      return "Return";
    case Key::kTab:
      return "Tab";
    case Key::kV:
      return "V";
    case Key::kInsert:
      return "Insert";
  }
  return "?";
}

Status check_typeable(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return fail("the text holds a NUL character");
  if (!text::is_valid_utf8(s)) return fail("the text is not valid UTF-8");
  return {};
}

}  // namespace vellumio::platform
