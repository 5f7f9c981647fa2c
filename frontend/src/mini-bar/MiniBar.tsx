// The mini bar's page: a small panel from the tray that starts and stops dictation, starts a
// meeting in the main window, lists the latest dictations for copying and, while a meeting
// records, shows what is captured, the last live lines, mute and stop. Its window is sized only
// through `resize_mini_bar_window`; command failures are never shown (the view keeps its data).
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ActiveMeetingRecording, HistoryEntry } from "../gen/types";
import {
  AppWindowIcon,
  CheckIcon,
  CopyIcon,
  ExternalIcon,
  LayoutIcon,
  LogoMark,
  MicIcon,
  MicOffIcon,
  MonitorIcon,
  PowerIcon,
  Spinner,
  StopSquareIcon,
  VideoIcon,
  XIcon,
} from "../components/SatelliteIcons";
import { commands } from "../lib/commands";
import { emit, useEvent, useShownInterval } from "../lib/events";
import { MINI_BAR_METER, miniBarOpacity, miniBarScale, useLevelMeter } from "../lib/levelMeter";
import { plugins } from "../lib/plugins";
import { formatMeetingElapsed, mergeSegment, relativeAge, secondsSince, segmentOf } from "./miniBarText";
import type { LiveSegment } from "./miniBarText";

const PRODUCT_NAME = "Vellumio";
const RECENT_LIMIT = 5;
const RELOAD_AFTER_IDLE_MS = 500;
const COPIED_MS = 1200;
const CLOCK_TICK_MS = 1000;

export function MiniBar() {
  const { t, i18n } = useTranslation();
  const [dictationState, setDictationState] = useState("idle");
  const [recent, setRecent] = useState<HistoryEntry[]>([]);
  const [copiedId, setCopiedId] = useState<number | null>(null);
  const [meeting, setMeeting] = useState<ActiveMeetingRecording | null>(null);
  const [elapsed, setElapsed] = useState("");
  const [muted, setMuted] = useState(false);
  const [segments, setSegments] = useState<LiveSegment[]>([]);
  // Why the last dictation did not start or was not transcribed: said here too, since the main
  // window that also says it may be closed to the tray while the bar is in use.
  const [dictationError, setDictationError] = useState<string | null>(null);
  const meter = useLevelMeter(MINI_BAR_METER);
  const meetingRef = useRef<ActiveMeetingRecording | null>(null);
  meetingRef.current = meeting;

  const loadRecent = useCallback(async () => {
    try {
      const result = await commands.getRecentHistoryEntries(RECENT_LIMIT);
      if (result.status === "ok" && Array.isArray(result.data)) setRecent(result.data);
    } catch {
      // The list stays as it was.
    }
  }, []);

  const loadMeeting = useCallback(async () => {
    try {
      const result = await commands.getActiveMeetingRecording();
      setMeeting(result.status === "ok" ? (result.data ?? null) : null);
    } catch {
      setMeeting(null);
    }
  }, []);

  // Start-up: a dictation already running, the latest dictations and any recording meeting.
  useEffect(() => {
    void commands
      .isRecording()
      .then((recording) => {
        if (recording === true) setDictationState("recording");
      })
      .catch(() => undefined);
    void loadRecent();
    void loadMeeting();
  }, [loadRecent, loadMeeting]);

  // Shown again (the tray click): the data may be stale.
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState !== "visible") {
        setDictationError(null);
        return;
      }
      void loadRecent();
      void loadMeeting();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [loadRecent, loadMeeting]);

  const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (reloadTimer.current) clearTimeout(reloadTimer.current);
    },
    [],
  );

  useEvent("minibar-state-change", (payload) => {
    if (typeof payload !== "string") return;
    setDictationState(payload);
    if (payload === "idle") {
      meter.reset();
      // The finished dictation reaches the history a moment after the state turns idle.
      if (reloadTimer.current) clearTimeout(reloadTimer.current);
      reloadTimer.current = setTimeout(() => void loadRecent(), RELOAD_AFTER_IDLE_MS);
    } else if (payload === "recording") {
      meter.wait();
      setDictationError(null);
    }
  });
  // Said while the bar is shown; a hidden bar keeps no reason for a later look.
  const sayError = (text: string) => {
    if (document.visibilityState === "visible") setDictationError(text);
  };
  useEvent("recording-error", (payload) => sayError(t("errors.recordingFailed", { error: String(payload) })));
  useEvent("transcription-error", (payload) => sayError(t("errors.transcriptionFailed", { error: String(payload) })));
  // An instruction that failed while the bar was in view: the bar stands in for the overlay.
  useEvent("overlay-action-error", (payload) => sayError(typeof payload === "string" && payload ? `${t("overlay.actionFailed")} — ${payload}` : t("overlay.actionFailed")));
  useEvent("meeting-recording-state-changed", () => void loadMeeting());
  useEvent("meeting-mic-mute-changed", (payload) => {
    const value = payload.muted;
    if (typeof value === "boolean") setMuted(value);
  });
  useEvent("meeting-transcript-segment", (payload) => {
    const got = segmentOf(payload);
    if (!got) return;
    const known = meetingRef.current;
    if (known && got.sessionId !== known.session_id) return;
    setSegments((list) => mergeSegment(list, got.segment));
  });

  // A new meeting session starts with an empty transcript.
  const sessionId = meeting?.session_id ?? null;
  const lastSession = useRef<string | null>(null);
  useEffect(() => {
    if (sessionId !== lastSession.current) {
      if (lastSession.current !== null || sessionId !== null) setSegments([]);
      // And with its microphone on, whichever window stopped the one before while it was muted.
      setMuted(false);
      lastSession.current = sessionId;
    }
  }, [sessionId]);

  // The meeting clock.
  const startedAt = meeting?.started_at ?? null;
  useEffect(() => {
    if (startedAt === null) setElapsed("");
  }, [startedAt]);
  // It moves only while the bar is shown: a hidden bar keeps no timer.
  useShownInterval(
    () => {
      if (startedAt !== null) setElapsed(formatMeetingElapsed(secondsSince(startedAt, Date.now())));
    },
    CLOCK_TICK_MS,
    startedAt !== null,
  );

  // The window follows the panel's size.
  const panel = useRef<HTMLDivElement>(null);
  const lastSize = useRef<string>("");
  useLayoutEffect(() => {
    const el = panel.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    // The panel keeps its own width (the window never decides it, or each resize would narrow
    // the panel again); the window is the panel with its margins.
    const report = () => {
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      const margin = (a: string, b: string) => (parseFloat(a) || 0) + (parseFloat(b) || 0);
      const width = Math.ceil(box.width + margin(style.marginLeft, style.marginRight));
      const height = Math.ceil(box.height + margin(style.marginTop, style.marginBottom));
      const key = `${width}x${height}`;
      if (width <= 0 || height <= 0 || key === lastSize.current) return;
      lastSize.current = key;
      void commands.resizeMiniBarWindow(width, height).catch(() => undefined);
    };
    const observer = new ResizeObserver(report);
    observer.observe(el);
    report();
    return () => observer.disconnect();
  }, []);

  // Closed by its own control and by Escape; the program hides the window (the tray entry that
  // opened it closes it too).
  const close = useCallback(() => void emit("hide-mini-bar").catch(() => undefined), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.repeat) return;
      e.preventDefault();
      close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );
  const copy = async (entry: HistoryEntry) => {
    const text = entryText(entry);
    try {
      await plugins.clipboardManagerWriteText({ text });
    } catch {
      return;
    }
    setCopiedId(entry.id);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopiedId(null), COPIED_MS);
  };

  const toggleDictation = () => {
    setDictationError(null);
    void commands.toggleDictationFromMinibar().catch(() => undefined);
  };
  const startMeeting = async () => {
    try {
      await emit("show-main-window");
      await emit("open-recording-flow");
    } catch {
      // Nothing to show in this window.
    }
  };
  const openApp = () => void emit("show-main-window").catch(() => undefined);
  const quit = () => void plugins.processExit({ code: 0 }).catch(() => undefined);
  const toggleMute = async () => {
    try {
      const result = await commands.toggleMeetingMicMute();
      if (result.status === "ok") setMuted(result.data === true);
    } catch {
      // Unchanged.
    }
  };
  const stopMeeting = async () => {
    try {
      const result = await commands.stopMeetingRecording();
      if (result.status !== "ok") return;
      setMeeting(null);
      setMuted(false);
      setSegments([]);
    } catch {
      // Unchanged.
    }
  };

  const ago = (timestamp: number): string => {
    const age = relativeAge(timestamp, Date.now());
    switch (age.kind) {
      case "justNow":
        return t("miniBar.justNow");
      case "minutes":
        return t("miniBar.minutesAgo", { minutes: age.minutes });
      case "hours":
        return t("miniBar.hoursAgo", { hours: age.hours });
      case "date":
        return age.date.toLocaleDateString(i18n.language, { month: "short", day: "numeric" });
    }
  };

  const recording = dictationState === "recording";
  const busy = dictationState === "transcribing" || dictationState === "processing";
  const busyText = dictationState === "transcribing" ? t("miniBar.transcribing") : t("miniBar.processing");

  const dictationCard = (
    <div className="mb-card mb-dictation-card" data-testid="minibar-meter">
      {recording ? (
        <div className={meter.live ? "mb-meter live" : "mb-meter idle"} aria-hidden="true">
          {meter.levels.map((value, i) => (
            <span
              key={i}
              className="mb-bar"
              style={
                meter.live
                  ? { transform: `scaleY(${miniBarScale(value)})`, opacity: miniBarOpacity(value) }
                  : { animationDelay: `${i * 50}ms` }
              }
            />
          ))}
        </div>
      ) : busy ? (
        <div className="mb-busy">
          <Spinner />
          <span>{busyText}</span>
        </div>
      ) : (
        <div className="mb-meter flat" aria-hidden="true">
          {meter.levels.map((_, i) => (
            <span key={i} className="mb-bar" />
          ))}
        </div>
      )}
    </div>
  );

  const dictationButton = recording ? (
    <button type="button" className="mb-button mb-danger" data-testid="minibar-dictation" onClick={toggleDictation}>
      <StopSquareIcon size={14} />
      {t("miniBar.stopRecording")}
    </button>
  ) : busy ? (
    <button type="button" className="mb-button" data-testid="minibar-dictation" disabled>
      <Spinner />
      {busyText}
    </button>
  ) : (
    <button type="button" className="mb-button mb-primary" data-testid="minibar-dictation" onClick={toggleDictation}>
      <MicIcon size={14} />
      {t("miniBar.startRecording")}
    </button>
  );

  const idleSections = (
    <>
      <Section title={t("miniBar.dictation")}>
        {dictationCard}
        {dictationButton}
        {dictationError ? (
          <p className="mb-error" role="alert" data-testid="minibar-error">
            {dictationError}
          </p>
        ) : null}
      </Section>
      <Section title={t("miniBar.meeting")}>
        <button type="button" className="mb-button" data-testid="minibar-start-meeting" onClick={() => void startMeeting()}>
          <VideoIcon size={14} />
          {t("miniBar.startMeeting")}
        </button>
      </Section>
      <Section title={t("miniBar.recentHistory")}>
        {recent.length === 0 ? (
          <p className="mb-empty" data-testid="minibar-no-history">
            {t("miniBar.noHistory")}
          </p>
        ) : (
          <ul className="mb-history" data-testid="minibar-history">
            {recent.map((entry) => (
              <li key={entry.id}>
                <button type="button" className="mb-history-row" data-testid="minibar-history-row" onClick={() => void copy(entry)}>
                  <CopyIcon size={13} className="mb-history-icon" />
                  <span className="mb-history-text">{entryText(entry)}</span>
                  {copiedId === entry.id ? (
                    <span className="mb-history-time mb-copied" data-testid="minibar-copied">
                      <CheckIcon size={12} />
                      {t("miniBar.copied")}
                    </span>
                  ) : (
                    <span className="mb-history-time">{ago(entry.timestamp)}</span>
                  )}
                </button>
              </li>
            ))}
          </ul>
        )}
      </Section>
    </>
  );

  const meetingSection = meeting ? (
    <Section title={t("miniBar.recording")}>
      <div className="mb-source" data-testid="minibar-source">
        <SourceIcon kind={meeting.capture_source_kind} />
        <span className="mb-source-name">{meeting.capture_source_label || t("miniBar.screen")}</span>
        <span className="mb-source-kind">{sourceKindText(meeting.capture_source_kind, t)}</span>
        <span className="mb-elapsed" data-testid="minibar-elapsed">
          <span className="mb-red-dot" />
          {elapsed}
        </span>
      </div>
      <div className="mb-preview">
        <MonitorIcon size={28} />
        <span className="mb-ring" />
        <span className="mb-live">{t("miniBar.live")}</span>
      </div>
      <div className="mb-badges">
        <span className="mb-badge">{t("miniBar.micActive")}</span>
        <span className="mb-badge">{t("miniBar.screenActive")}</span>
      </div>
      <div className="mb-transcript" data-testid="minibar-transcript">
        <div className="mb-label">{t("miniBar.liveTranscript")}</div>
        {segments.length === 0 ? (
          <p className="mb-empty">{t("miniBar.waitingForSpeech")}</p>
        ) : (
          segments.map((s) => (
            <p key={s.id} className={s.is_final ? "mb-line" : "mb-line partial"} data-testid="minibar-line">
              {s.speaker ? <span className="mb-speaker">{s.speaker}</span> : null}
              {s.text}
            </p>
          ))
        )}
      </div>
      <div className="mb-controls">
        <button type="button" className="mb-button" data-testid="minibar-mute" onClick={() => void toggleMute()}>
          {muted ? <MicOffIcon size={14} /> : <MicIcon size={14} />}
          {muted ? t("miniBar.unmuteMic") : t("miniBar.muteMic")}
        </button>
        <button type="button" className="mb-button mb-danger" data-testid="minibar-stop-meeting" onClick={() => void stopMeeting()}>
          <StopSquareIcon size={14} />
          {t("miniBar.stopRecording")}
        </button>
      </div>
    </Section>
  ) : null;

  return (
    <div className="mb-root" data-page="mini-bar" dir={i18n.dir()}>
      <div className="mb-panel" ref={panel} data-testid="minibar" data-state={dictationState}>
        <header className="mb-header">
          <LogoMark size={20} />
          <span className="mb-title">{PRODUCT_NAME}</span>
          <span className={dictationState !== "idle" ? "mb-status active" : "mb-status"} data-testid="minibar-status">
            {dictationState !== "idle" ? t("miniBar.active") : t("miniBar.standby")}
          </span>
          <button type="button" className="mb-close" data-testid="minibar-close" aria-label={t("miniBar.close")} title={t("miniBar.close")} onClick={close}>
            <XIcon size={13} />
          </button>
        </header>
        {meetingSection ?? idleSections}
        <footer className="mb-footer">
          <button type="button" className="mb-link" data-testid="minibar-open" onClick={openApp}>
            <ExternalIcon size={13} />
            {t("miniBar.openApp")}
          </button>
          <button type="button" className="mb-link" data-testid="minibar-quit" onClick={quit}>
            <PowerIcon size={13} />
            {t("miniBar.quit")}
          </button>
        </footer>
      </div>
    </div>
  );
}

function entryText(entry: HistoryEntry): string {
  return entry.post_processed_text ? entry.post_processed_text : entry.transcription_text;
}

function sourceKindText(kind: string, t: (key: string) => string): string {
  if (kind === "window") return t("miniBar.sharingWindow");
  if (kind === "application") return t("miniBar.sharingApp");
  return t("miniBar.sharingDisplay");
}

function SourceIcon({ kind }: { kind: string }) {
  if (kind === "window") return <AppWindowIcon size={14} />;
  if (kind === "application") return <LayoutIcon size={14} />;
  return <MonitorIcon size={14} />;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mb-section">
      <h2 className="mb-section-title">{title}</h2>
      {children}
    </section>
  );
}
