// The log target of the shortcut module.
#pragma once

#include "util/log.h"

namespace vellumio::shortcut {

inline constexpr log::Target kShortcutLog{"vellumio_app_lib::shortcut"};

}  // namespace vellumio::shortcut
