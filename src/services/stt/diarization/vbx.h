// VBx resegmentation: a variational Bayes hidden-speaker model (without speaker-transition
// modelling) over the labelled turn groups of a diarization run. The current labels give the
// starting responsibilities and every group finally moves to the speaker with the highest
// posterior. It only moves groups between existing labels, never creates one. 64-bit floats.
#pragma once

#include <vector>

#include "stt/diarization/records.h"

namespace vellumio::stt {

// Rewrites the `speaker` of the segments that carry both a label and an embedding (the
// observations); other segments keep theirs. A no-op for fewer than two observations or
// labels, an empty first embedding or embeddings of differing lengths.
void vbx_resegment(std::vector<EmbeddedSegment>& segments);

}  // namespace vellumio::stt
