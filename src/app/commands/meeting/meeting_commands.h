// The meeting speaker commands: review, expected-speaker count, confirmation, assignment and
// voice enrolment, and the diarization model status and download.
#pragma once

#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::meeting {

// Which of the two speaker models are on disk, and whether their download is running (the
// front-end starts one only while it is not).
struct DiarizationModelStatus {
  bool segmentation_downloaded = false;
  bool embedding_downloaded = false;
  bool is_downloading = false;
};
VELLUMIO_WIRE_RECORD(DiarizationModelStatus, segmentation_downloaded, embedding_downloaded,
                     is_downloading)

void register_meeting_speaker_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::meeting
