// The recorded video over the notes. When its slot scrolls out of the document column while it
// plays, it floats as a small player at the column's bottom right that can be dragged by its bar
// and sent back to its place by a click; seeking from a chapter opens it and plays from there.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState } from "react";
import type { RefObject } from "react";
import { useTranslation } from "react-i18next";
import { durationText } from "./meetingRules";

export interface VideoCardHandle {
  seek(seconds: number): void;
}

export interface VideoCardProps {
  url: string | null;
  error: string | null;
  evicted: boolean;
  durationSeconds: number | null;
  recovering: boolean;
  onRetry(): void;
  column: RefObject<HTMLElement | null>;
}

const EDGE = 16;
const FALLBACK = { w: 300, h: 190 };
const DRAG_START_PX = 4;

function clamp(pos: { x: number; y: number }, size: { w: number; h: number }) {
  return {
    x: Math.min(Math.max(EDGE, pos.x), Math.max(EDGE, window.innerWidth - size.w - EDGE)),
    y: Math.min(Math.max(EDGE, pos.y), Math.max(EDGE, window.innerHeight - size.h - EDGE)),
  };
}

export const VideoCard = forwardRef<VideoCardHandle, VideoCardProps>(function VideoCard(
  { url, error, evicted, durationSeconds, recovering, onRetry, column },
  ref,
) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(true);
  const [dismissed, setDismissed] = useState(false);
  const [outOfView, setOutOfView] = useState(false);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const [slotHeight, setSlotHeight] = useState<number | null>(null);
  const slot = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const drag = useRef<{ x: number; y: number; from: { x: number; y: number }; moved: boolean } | null>(null);

  useEffect(() => {
    const el = slot.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      ([entry]) => {
        const visible = entry?.isIntersecting ?? true;
        setOutOfView(!visible);
        if (visible) setDismissed(false);
      },
      { root: column.current, threshold: 0 },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [column]);

  const floating = outOfView && open && !dismissed && url !== null;

  // Keep the slot's height while the card floats, and start at the column's bottom right.
  useLayoutEffect(() => {
    if (!floating) {
      setSlotHeight(null);
      setPos(null);
      return;
    }
    setSlotHeight(slot.current?.getBoundingClientRect().height ?? null);
    const size = card.current ? { w: card.current.offsetWidth || FALLBACK.w, h: card.current.offsetHeight || FALLBACK.h } : FALLBACK;
    const box = column.current?.getBoundingClientRect() ?? { right: window.innerWidth, bottom: window.innerHeight };
    setPos(clamp({ x: box.right - size.w - EDGE, y: box.bottom - size.h - EDGE }, size));
  }, [floating, column]);

  useEffect(() => {
    if (!floating) return;
    const onResize = () =>
      setPos((p) => (p ? clamp(p, { w: card.current?.offsetWidth || FALLBACK.w, h: card.current?.offsetHeight || FALLBACK.h }) : p));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [floating]);

  const play = useCallback((seconds: number, again: boolean) => {
    const el = video.current;
    if (!el) {
      if (again) requestAnimationFrame(() => play(seconds, false));
      return;
    }
    el.currentTime = seconds;
    void el.play().catch(() => undefined);
  }, []);

  useImperativeHandle(ref, () => ({
    seek(seconds: number) {
      setOpen(true);
      setDismissed(false);
      play(seconds, true);
    },
  }), [play]);

  const onBarDown = (e: React.PointerEvent) => {
    if (!floating || !pos) return;
    drag.current = { x: e.clientX, y: e.clientY, from: pos, moved: false };
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onBarMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.moved && Math.hypot(dx, dy) < DRAG_START_PX) return;
    d.moved = true;
    setPos(clamp({ x: d.from.x + dx, y: d.from.y + dy }, { w: card.current?.offsetWidth || FALLBACK.w, h: card.current?.offsetHeight || FALLBACK.h }));
  };
  const onBarUp = () => {
    const d = drag.current;
    drag.current = null;
    if (floating && d && !d.moved) slot.current?.scrollIntoView({ behavior: "smooth", block: "start" });
  };

  let stage;
  if (evicted) stage = <p className="mp-muted">{t("meetingPage.media.removedHint")}</p>;
  else if (error)
    stage = (
      <div className="mp-video-error">
        <span className="mp-error">{error}</span>
        <button type="button" className="btn" disabled={recovering} onClick={onRetry}>
          {recovering ? t("meetingPage.media.recovering") : t("meetingPage.media.retry")}
        </button>
      </div>
    );
  else if (url) stage = <video ref={video} src={url} controls preload="metadata" className="mp-video" data-testid="meeting-video" />;
  else stage = <p className="mp-muted">{t("meetingPage.media.loadingRecording")}</p>;

  return (
    <div ref={slot} className="mp-video-slot" style={slotHeight ? { height: slotHeight } : undefined}>
      <div
        ref={card}
        className={`mp-video-card${floating ? " is-floating" : ""}`}
        data-testid="video-card"
        data-floating={floating ? "true" : "false"}
        style={floating && pos ? { left: pos.x, top: pos.y } : undefined}
      >
        <div className="mp-video-bar" onPointerDown={onBarDown} onPointerMove={onBarMove} onPointerUp={onBarUp}>
          {floating ? (
            <span className="mp-video-title">{t("meetingPage.media.recording")}</span>
          ) : (
            <button
              type="button"
              className="mp-video-toggle"
              title={open ? t("meetingPage.media.hideRecording") : t("meetingPage.media.showRecording")}
              onClick={() => setOpen((o) => !o)}
            >
              {t("meetingPage.media.recording")}
            </button>
          )}
          <span className="mp-muted">{durationText(durationSeconds)}</span>
          {floating ? (
            <button
              type="button"
              className="mp-icon-button"
              aria-label={t("meetingPage.media.dismissMini")}
              title={t("meetingPage.media.dismissMini")}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={() => setDismissed(true)}
            >
              ×
            </button>
          ) : null}
        </div>
        {open ? <div className="mp-video-stage">{stage}</div> : null}
      </div>
    </div>
  );
});
