// The tray menu's texts in the interface languages, and the lookup that picks a row for a
// locale code.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vellumio::tray {

// The texts of one locale.
struct TrayStrings {
  std::string cancel;
  std::string copy_last_transcript;
  std::string open_companion_panel;
  std::string quit;
  std::string settings;
  std::string tooltip_recording;
  std::string tooltip_idle;
  std::string tooltip_meeting;
  std::string tooltip_transcribing;
  std::string unload_model;
  bool operator==(const TrayStrings&) const = default;
};

// Locale code → texts: 17 rows, "en" among them. Built on first use (safely from any thread)
// and kept for the life of the process.
const std::map<std::string, TrayStrings, std::less<>>& tray_translations();

// The row for `locale`: the whole code; else the part before the first "_" or "-" (pt_BR and
// pt-BR find "pt", zh-CN finds "zh", while zh-TW has its own row); else "en". Codes are
// compared byte for byte, letter case included.
const TrayStrings& tray_strings_for(std::string_view locale);

// The menu entry that stands for a click on the icon where the tray host reports none (the
// mini bar), in the language `locale` finds by the same rule.
std::string_view mini_bar_item_text(std::string_view locale);

}  // namespace vellumio::tray
