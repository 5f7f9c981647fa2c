// The player of one dictation's recording. Lazy: nothing is asked for until the first press of
// play; then the file's path becomes an asset-protocol URL, which the web view streams with byte
// ranges, so that a long recording is never held whole in the page's memory.
import { PauseIcon, PlayIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../lib/commands";
import { convertFileSrc } from "../../lib/shell";
import { clockTime, playedShare } from "./dictationText";

export function HistoryPlayer({ fileName }: { fileName: string }) {
  const { t } = useTranslation();
  const audio = useRef<HTMLAudioElement>(null);
  const [src, setSrc] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [duration, setDuration] = useState(0);
  const [position, setPosition] = useState(0);
  const [dragging, setDragging] = useState(false);
  const positionRef = useRef(0);
  const draggingRef = useRef(false);
  const playWhenLoaded = useRef(false);
  const mounted = useRef(true);

  const show = (seconds: number) => {
    positionRef.current = seconds;
    setPosition(seconds);
  };

  // The card going away stops the stream and lets the web view drop what it buffered.
  useEffect(() => {
    mounted.current = true;
    const element = audio.current;
    return () => {
      mounted.current = false;
      if (!element) return;
      element.pause();
      element.removeAttribute("src");
      element.load();
    };
  }, []);

  // A source just set: start playing it, as the press that asked for it meant.
  useEffect(() => {
    if (!src || !playWhenLoaded.current) return;
    playWhenLoaded.current = false;
    audio.current?.play().catch((error: unknown) => console.error("Auto-play failed:", error));
  }, [src]);

  // While playing, the shown position follows every frame (not while the slider is held).
  useEffect(() => {
    if (!playing || dragging) return;
    let frame = requestAnimationFrame(function follow() {
      if (audio.current) show(audio.current.currentTime);
      frame = requestAnimationFrame(follow);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, dragging]);

  const seek = useCallback((seconds: number) => {
    show(seconds);
    const element = audio.current;
    if (element && element.getAttribute("src")) element.currentTime = seconds;
  }, []);

  const press = async () => {
    const element = audio.current;
    if (!element || loading) return;
    if (src === null) {
      setLoading(true);
      let path: string | null = null;
      try {
        const result = await commands.getAudioFilePath(fileName);
        if (result.status === "ok") path = result.data;
        else console.error("Failed to get audio file path:", result.error);
      } catch (error) {
        console.error("Failed to get audio file path:", error);
      }
      if (!mounted.current) return;
      setLoading(false);
      if (path === null) return;
      playWhenLoaded.current = true;
      setSrc(convertFileSrc(path));
      return;
    }
    if (playing) element.pause();
    else element.play().catch((error: unknown) => console.error("Playback failed:", error));
  };

  // Pressing and moving the slider only moves the shown position; letting go seeks. A press
  // may end outside the slider, so its end is heard on the window.
  const hold = () => {
    draggingRef.current = true;
    setDragging(true);
    const release = () => {
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
      draggingRef.current = false;
      setDragging(false);
      seek(positionRef.current);
    };
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
  };

  const knownDuration = (element: HTMLAudioElement) => setDuration(Number.isFinite(element.duration) ? element.duration : 0);

  // The file could not be played (gone, unreadable): back to idle, asking afresh next time.
  const failed = () => {
    if (!src) return;
    console.error("Playback failed:", audio.current?.error?.message ?? "the recording could not be loaded");
    playWhenLoaded.current = false;
    setPlaying(false);
    setDuration(0);
    show(0);
    setSrc(null);
  };

  const share = playedShare(position, duration);
  const label = playing ? t("settings.history.pause") : t("settings.history.play");
  return (
    <div className="dictation-player" data-testid="dictation-player" data-playing={playing} data-loaded={src !== null}>
      <audio
        ref={audio}
        src={src ?? undefined}
        preload="metadata"
        data-testid="dictation-audio"
        onLoadedMetadata={(e) => knownDuration(e.currentTarget)}
        onDurationChange={(e) => knownDuration(e.currentTarget)}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={(e) => {
          setPlaying(false);
          show(e.currentTarget.duration || positionRef.current);
        }}
        onError={failed}
      />
      <button
        type="button"
        className="dictation-play"
        data-testid="dictation-play"
        aria-label={label}
        title={label}
        disabled={loading}
        onClick={() => void press()}
      >
        {playing ? <PauseIcon size={15} aria-hidden="true" /> : <PlayIcon size={15} aria-hidden="true" />}
      </button>
      <span className="dictation-time" data-testid="dictation-position">
        {clockTime(position)}
      </span>
      <input
        type="range"
        className="dictation-slider"
        data-testid="dictation-slider"
        aria-label={t("settings.history.position")}
        min={0}
        max={duration}
        step={0.01}
        value={Math.min(position, duration)}
        disabled={duration <= 0}
        style={{ "--played": `${share * 100}%` } as CSSProperties}
        onPointerDown={hold}
        onChange={(e) => {
          const seconds = Number(e.currentTarget.value);
          // Keyboard changes seek at once; a held pointer only moves the shown time.
          if (draggingRef.current) show(seconds);
          else seek(seconds);
        }}
      />
      <span className="dictation-time" data-testid="dictation-duration">
        {clockTime(duration)}
      </span>
    </div>
  );
}
