// The recording overlay's page: a small pill that follows a running dictation (listening with the
// level meter and timer, transcribing, processing, Action Mode, a failed action), widened into a
// reading view for the live text and the streamed polish. The back end creates, places, shows
// and hides the window; the page only follows its events.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { CircleXIcon } from "../components/SatelliteIcons";
import { syncPageLanguage } from "../i18n";
import { commands } from "../lib/commands";
import { useEvent } from "../lib/events";
import { barsFromSlots, OVERLAY_BARS, OVERLAY_METER, overlayBarScale, useLevelMeter } from "../lib/levelMeter";
import {
  displayCommitted,
  displayPartial,
  elapsedSince,
  formatOverlayTimer,
  polishWalk,
  stripTrailingDots,
} from "./overlayText";

const TIMER_TICK_MS = 250;
const ERROR_FADE_MS = 3200;

interface Stream {
  committed: string;
  partial: string;
}

interface Polish {
  raw: string;
  polished: string;
  done: boolean;
}

const EMPTY_STREAM: Stream = { committed: "", partial: "" };

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function asStream(payload: unknown): Stream {
  const p = (payload ?? {}) as Record<string, unknown>;
  return { committed: text(p.committed), partial: text(p.partial) };
}

function asPolish(payload: unknown): Polish | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  return { raw: text(p.raw), polished: text(p.polished), done: p.done === true };
}

// The monotonic clock of the page.
const now = () => performance.now();

export function RecordingOverlay() {
  const { t, i18n } = useTranslation();
  const [visible, setVisible] = useState(false);
  const [state, setState] = useState("recording");
  const [elapsedSeconds, setElapsedSeconds] = useState(0);
  const [stream, setStream] = useState<Stream>(EMPTY_STREAM);
  const [expanded, setExpanded] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [surface, setSurface] = useState<string | null>(null);
  const [polish, setPolish] = useState<Polish | null>(null);
  const [recordingStartedAt, setRecordingStartedAt] = useState<number | null>(null);
  const meter = useLevelMeter(OVERLAY_METER);

  useEvent("show-overlay", (payload) => {
    if (typeof payload !== "string") return;
    // The page stays loaded while hidden; the language may have changed since it was last shown.
    void syncPageLanguage();
    setState(payload);
    setVisible(true);
    meter.wait();
    if (payload === "recording") {
      setRecordingStartedAt(now());
      setElapsedSeconds(0);
      setSurface(null);
    }
  });

  useEvent("hide-overlay", () => {
    setVisible(false);
    meter.reset();
    setRecordingStartedAt(null);
    setElapsedSeconds(0);
    setStream(EMPTY_STREAM);
    setExpanded(false);
    setPolish(null);
    setActionError(null);
    setSurface(null);
  });

  useEvent("dictation:stream", (payload) => setStream(asStream(payload)));
  useEvent("overlay-expanded", (payload) => setExpanded(payload === true));
  useEvent("dictation:polish", (payload) => setPolish(asPolish(payload)));
  useEvent("overlay-action-error", (payload) => setActionError(typeof payload === "string" ? payload : null));
  useEvent("dictation://route-applied", (payload) => {
    const value = payload.surface;
    setSurface(typeof value === "string" ? value : null);
  });

  // The timer ticks only while a shown overlay is listening.
  useEffect(() => {
    if (!visible || state !== "recording" || recordingStartedAt === null) return;
    const timer = setInterval(() => setElapsedSeconds(elapsedSince(now(), recordingStartedAt)), TIMER_TICK_MS);
    return () => clearInterval(timer);
  }, [visible, state, recordingStartedAt]);

  // A failed action fades out on its own; hiding the window stays with the back end.
  useEffect(() => {
    if (!visible || state !== "action_error") return;
    const timer = setTimeout(() => setVisible(false), ERROR_FADE_MS);
    return () => clearTimeout(timer);
  }, [visible, state]);

  const recording = state === "recording";
  const hasStream = stream.committed !== "" || stream.partial !== "";
  const expandedView = expanded || hasStream || polish !== null;

  const surfaceName = (key: string): string => {
    switch (key) {
      case "chat":
        return t("dictation.surface.chat");
      case "email":
        return t("dictation.surface.email");
      case "docs":
        return t("dictation.surface.docs");
      case "notes":
        return t("dictation.surface.notes");
      case "code":
        return t("dictation.surface.code");
      default:
        return key;
    }
  };

  const statusText = (): string => {
    if (expandedView && polish && !polish.done) return t("overlay.polishing");
    switch (state) {
      case "action":
        return t("overlay.action");
      case "action_error":
        return actionError ? `${t("overlay.actionFailed")} — ${actionError}` : t("overlay.actionFailed");
      case "transcribing":
        return t("overlay.transcribing");
      default:
        return t("overlay.processing");
    }
  };

  const status = (
    <div className="overlay-status" data-testid="overlay-status">
      <span className="overlay-status-text">{stripTrailingDots(statusText())}</span>
      <span className="overlay-dots" aria-hidden="true">
        <span>.</span>
        <span>.</span>
        <span>.</span>
      </span>
      {surface && surface !== "default" ? (
        <span className="overlay-chip" data-testid="overlay-surface">
          {t("overlay.surfaceStyle", { surface: surfaceName(surface) })}
        </span>
      ) : null}
    </div>
  );

  const bars = useMemo(() => barsFromSlots(meter.levels, OVERLAY_BARS), [meter.levels]);
  const meterView = (
    <div className={meter.live ? "overlay-meter live" : "overlay-meter idle"} data-testid="overlay-meter" aria-hidden="true">
      {bars.map((value, j) => (
        <span
          key={j}
          className="overlay-bar"
          style={meter.live ? { transform: `scaleY(${overlayBarScale(value)})` } : { animationDelay: `${j * 65}ms` }}
        />
      ))}
    </div>
  );

  const timer = (
    <span className="overlay-timer" data-testid="overlay-timer">
      {formatOverlayTimer(elapsedSeconds)}
    </span>
  );

  const stop = (
    <button
      type="button"
      className={recording ? "overlay-stop pulsing" : "overlay-stop"}
      data-testid="overlay-stop"
      disabled={!recording}
      aria-label={t("overlay.stopRecording")}
      title={t("overlay.stopRecording")}
      // The back end reports what follows through "show-overlay" and "hide-overlay".
      onClick={() => void commands.toggleDictationFromMinibar().catch(() => undefined)}
    >
      <span className="overlay-stop-square" />
    </button>
  );

  const cancel = (
    <button
      type="button"
      className="overlay-cancel"
      data-testid="overlay-cancel"
      aria-label={t("overlay.cancel")}
      title={t("overlay.cancel")}
      onClick={() => void commands.cancelOperation().catch(() => undefined)}
    >
      <CircleXIcon size={18} />
    </button>
  );

  const reading = () => {
    if (polish) {
      return (
        <div className="overlay-reading" data-testid="overlay-reading" aria-live="polite">
          {polishWalk(polish.raw, polish.polished).map((token, k) =>
            token.kind === "removed" ? (
              <s key={k} className="overlay-removed">
                {token.text}
              </s>
            ) : (
              <span key={k}>{token.text}</span>
            ),
          )}
          {!polish.done ? <span className="overlay-caret" /> : null}
        </div>
      );
    }
    if (hasStream) {
      const committed = displayCommitted(stream.committed);
      const partial = displayPartial(stream.partial, stream.committed);
      return (
        <div className="overlay-reading" data-testid="overlay-reading" aria-live="polite">
          <span className="overlay-committed">{committed}</span>
          {committed !== "" && partial !== "" ? " " : null}
          <span className="overlay-partial">{partial}</span>
          <span className="overlay-caret" />
        </div>
      );
    }
    return (
      <div className="overlay-reading empty" data-testid="overlay-reading" aria-live="polite">
        <span className="overlay-listening-dot" />
        {stripTrailingDots(t("overlay.listening"))}
      </div>
    );
  };

  const classes = ["overlay-root", visible ? "fade-in" : "", expandedView ? "expanded" : "collapsed"];
  return (
    <div
      className={classes.filter(Boolean).join(" ")}
      data-page="overlay"
      data-testid="overlay"
      data-state={state}
      data-visible={visible ? "true" : "false"}
      dir={i18n.dir()}
    >
      {expandedView ? (
        <>
          <div className="overlay-row">
            {stop}
            {recording && !polish ? meterView : status}
            {timer}
            {cancel}
          </div>
          {reading()}
        </>
      ) : (
        <div className="overlay-row">
          {stop}
          {recording ? (
            <>
              {meterView}
              {timer}
            </>
          ) : (
            status
          )}
          {cancel}
        </div>
      )}
    </div>
  );
}
