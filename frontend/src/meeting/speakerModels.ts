// The speaker-identification models as the pages that offer their download follow it.
import type { DiarizationModelStatus } from "../gen/types";

// The speaker models' status once no download of them runs. A download asked for while another
// one runs is turned away at once, before the models are there, and a page opened during a
// download sees it running: either reads the status again until that download has ended, so
// that it ends showing the models ready (or missing again), not running for good.
export async function settledSpeakerModels(
  read: () => Promise<DiarizationModelStatus | null>,
  live: () => boolean = () => true,
  pauseMs = 1000,
): Promise<DiarizationModelStatus | null> {
  let status = await read();
  while (live() && status?.is_downloading && !(status.segmentation_downloaded && status.embedding_downloaded)) {
    await new Promise((resolve) => setTimeout(resolve, pauseMs));
    if (!live()) break;
    status = await read();
  }
  return status;
}
