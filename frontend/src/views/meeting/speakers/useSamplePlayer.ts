// Plays a speaker's stretch of the meeting audio: one audio element per review, no preloading,
// the file served by the shell's asset protocol in byte ranges. One sample plays at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../../../lib/commands";
import { useMeetingMedia } from "../useMeetingMedia";
import type { ReviewEntry } from "./reviewRules";

export interface SamplePlayer {
  url: string | null;
  playing: string | null;
  toggle(entry: ReviewEntry): void;
  // the element to render once, hidden
  attach(element: HTMLAudioElement | null): void;
}

export function useSamplePlayer(sessionId: string): SamplePlayer {
  const [audioPath, setAudioPath] = useState<string | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const element = useRef<HTMLAudioElement | null>(null);
  const stopAt = useRef<number | null>(null);

  useEffect(() => {
    setAudioPath(null);
    let live = true;
    void commands
      .getMeetingSession(sessionId)
      .then((r) => live && r.status === "ok" && setAudioPath(r.data?.audio_path ?? null))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [sessionId]);

  const media = useMeetingMedia(sessionId, audioPath, audioPath !== null);

  const stop = useCallback(() => {
    element.current?.pause();
    stopAt.current = null;
    setPlaying(null);
  }, []);

  const onTime = useCallback(() => {
    const a = element.current;
    if (a && stopAt.current !== null && a.currentTime >= stopAt.current) stop();
  }, [stop]);

  const attach = useCallback(
    (a: HTMLAudioElement | null) => {
      const previous = element.current;
      if (previous === a) return;
      if (previous) {
        previous.removeEventListener("timeupdate", onTime);
        previous.removeEventListener("ended", stop);
      }
      element.current = a;
      if (a) {
        a.addEventListener("timeupdate", onTime);
        a.addEventListener("ended", stop);
      }
    },
    [onTime, stop],
  );

  useEffect(() => () => element.current?.pause(), []);

  const toggle = useCallback(
    (entry: ReviewEntry) => {
      const a = element.current;
      if (!a || !media.url) return;
      if (playing === entry.label) {
        stop();
        return;
      }
      a.pause();
      stopAt.current = entry.sampleEndMs / 1000;
      a.currentTime = entry.sampleStartMs / 1000;
      setPlaying(entry.label);
      a.play().catch(() => setPlaying((p) => (p === entry.label ? null : p)));
    },
    [media.url, playing, stop],
  );

  return { url: media.url, playing, toggle, attach };
}
