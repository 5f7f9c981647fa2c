// Playable addresses of a meeting's audio and video. The file is never read into the page: the
// shell's asset protocol serves it in byte ranges, so a recording of hours costs no memory and a
// file outside the scope of the file-access plugin still plays.
import { useEffect, useState } from "react";
import type { MeetingSession } from "../../gen/types";
import { commands } from "../../lib/commands";
import { convertFileSrc } from "../../lib/shell";

export interface Media {
  url: string | null;
  error: string | null;
}

// Shown through the page's table when the back end gives no path.
export const ASSET_UNAVAILABLE = "Asset unavailable";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Media exist once capture has ended and while they were not removed to free space.
export function mediaPlayable(session: Pick<MeetingSession, "status" | "media_evicted_at"> | null): boolean {
  if (!session) return false;
  return session.status !== "recording" && session.status !== "finalizing" && !session.media_evicted_at;
}

export function useMeetingMedia(
  sessionId: string | null,
  assetPath: string | null | undefined,
  playable: boolean,
  retry = 0,
): Media {
  const [media, setMedia] = useState<Media>({ url: null, error: null });
  useEffect(() => {
    setMedia({ url: null, error: null });
    if (!sessionId || !assetPath || !playable) return;
    let live = true;
    void (async () => {
      try {
        const result = await commands.getMeetingAssetFilePath(sessionId, assetPath);
        if (result.status === "error") throw new Error(result.error);
        if (!live) return;
        setMedia(result.data ? { url: convertFileSrc(result.data), error: null } : { url: null, error: ASSET_UNAVAILABLE });
      } catch (error) {
        if (live) setMedia({ url: null, error: errorText(error) });
      }
    })();
    return () => {
      live = false;
    };
  }, [sessionId, assetPath, playable, retry]);
  return media;
}
