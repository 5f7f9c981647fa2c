// The one-shot repair that every start of the desktop program runs in the background: installs
// that still carry the superseded speaker-embedding model get the current one (when diarization
// was ever set up, that is when the segmentation model is there) and lose the old file once the
// current one is present. A failure is logged and the next start tries again.
#pragma once

#include <string_view>

#include "stt/diarization/diarization_download.h"

namespace vellumio::app {
class App;
}

namespace vellumio::stt {

// The embedding model that the current one replaced.
inline constexpr std::string_view kSupersededEmbeddingModelFile =
    "wespeaker_en_voxceleb_CAM++.onnx";

// One pass over the models folder of `source`, downloading through it (see the file comment).
void diarization_embedding_swap(const DiarizationDownloadSource& source);
// The same on the shared models folder, from the product's model host, with the progress
// events sent to every window of `app`.
void diarization_embedding_swap(app::App& app);

}  // namespace vellumio::stt
