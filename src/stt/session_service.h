// Batch transcription and diarization of finished sessions, shared by the session-manager and
// post-processing threads and the re-transcription commands. The service's record and its
// building blocks are in session_blocks.h; start-up builds the record from the meetings
// database and the router and gives it the application handle once that exists.
#pragma once

#include "stt/session_blocks.h"
