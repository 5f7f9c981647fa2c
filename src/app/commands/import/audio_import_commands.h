// The audio import command: `import_audio` decodes its options and runs the import service
// (capture/audio_import.h), whose transcript-brought-along branch starts the transcript import
// of this folder.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::import {

void register_import_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::import
