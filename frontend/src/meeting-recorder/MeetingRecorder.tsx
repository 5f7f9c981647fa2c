// The meeting recorder window's page: a pill (logo, level wave, timer) or an expanded panel
// (header, warning, tabs, footer) that follows whichever recording is active. The back end sizes
// the window for each face; the page asks for a change and follows "recorder-set-mode". Command
// failures never open dialogs here: loading keeps the previous data.
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useTranslation } from "react-i18next";
import type { AudioDevice } from "../gen/types";
import { LogoMark, MicIcon, MicOffIcon, XIcon } from "../components/SatelliteIcons";
import { Markdown } from "../components/Markdown";
import { commands } from "../lib/commands";
import { levelOf } from "../stores/vaultTree";
import { useDrawnEvent, useEvent, usePageShown, useShownInterval } from "../lib/events";
import { clamp } from "../lib/levelMeter";
import { NotesSaver } from "./notesSaver";
import { RecorderAsk } from "./RecorderAsk";
import type { SaveStatus } from "./notesSaver";
import {
  afterCaptureHealth,
  appendSegment,
  elapsedSeconds,
  formatClock,
  formatPillClock,
  modelLabel,
  notesSection,
  pinLastSaid,
  replaceSegments,
  sameSession,
  segmentFrom,
  speakerColour,
  speakerLabel,
  summaryAge,
  warningText,
} from "./recorderRules";
import type { RecorderSegment, RecorderSession, RecorderWarning } from "./recorderRules";

const POLL_MS = 2000;
const CLOCK_MS = 1000;
const METER_BARS = 9;
const LOW_VOLUME = 0.5;

type Tab = "summary" | "live" | "notes" | "ask";

type Session = RecorderSession;

// The pin binding: Command+Shift+N on macOS; elsewhere Ctrl+Shift+N, since the desktop keeps
// the Super key for itself.
function onMac(): boolean {
  return document.body.classList.contains("platform-macos");
}

function pinKeys(): string {
  return onMac() ? "⌘⇧N" : "Ctrl+Shift+N";
}

// The pill's wave: the last levels of the microphone, one bar each. Only the pill draws them, so
// only the pill hears the meter: the expanded panel is not woken four times a second for a wave
// it does not show. Each level moves the bars' heights in place, without a render: four frames
// a second for a whole meeting leave nothing behind for the collector.
const PillWave = memo(function PillWave() {
  const levels = useRef<number[]>(new Array<number>(METER_BARS).fill(0));
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  useDrawnEvent("mic-level", (payload) => {
    let peak = 0;
    if (Array.isArray(payload)) for (const v of payload) if (typeof v === "number" && Number.isFinite(v) && v > peak) peak = v;
    const held = levels.current;
    held.copyWithin(0, 1);
    held[held.length - 1] = peak;
    held.forEach((level, i) => {
      const bar = bars.current[i];
      if (bar) bar.style.height = barHeight(level);
    });
  });
  return (
    <div className="mr-wave" aria-hidden="true">
      {levels.current.map((level, i) => (
        <span
          key={i}
          ref={(bar) => {
            bars.current[i] = bar;
          }}
          className="mr-wave-bar"
          style={{ height: barHeight(level), animationDelay: `${i * 0.09}s` }}
        />
      ))}
    </div>
  );
});

function barHeight(level: number): string {
  return `${clamp(level * 12, 3, 12)}px`;
}

// The time since the recording started, moving each second only while someone can see it. Its
// own tick redraws the clock alone, not the panel around it.
function RecorderClock({ startedAtMs, face }: { startedAtMs: number | null; face: "header" | "pill" }) {
  const [now, setNow] = useState(() => Date.now());
  useShownInterval(() => setNow(Date.now()), CLOCK_MS, startedAtMs !== null);
  const elapsed = elapsedSeconds(startedAtMs, now);
  if (face === "pill") {
    return (
      <span className="mr-pill-clock" data-testid="recorder-pill-clock">
        {formatPillClock(elapsed ?? 0)}
      </span>
    );
  }
  return (
    <span className="mr-clock" data-testid="recorder-clock">
      {elapsed === null ? "00:00" : formatClock(elapsed)}
    </span>
  );
}

// How long ago the live summary was written, moving with the clock.
function SummaryAge({ updatedAt }: { updatedAt: string }) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  useShownInterval(() => setNow(Date.now()), CLOCK_MS);
  const age = summaryAge(updatedAt, now);
  return (
    <div className="mr-summary-age">
      <span className="mr-live-dot" />
      {age.unit === "seconds"
        ? t("meetingRecorder.summary.updatedSeconds", { seconds: age.value })
        : t("meetingRecorder.summary.updatedMinutes", { minutes: age.value })}
    </div>
  );
}

// The summary's text, parsed again only when it changes.
const SummaryText = memo(function SummaryText({ markdown }: { markdown: string }) {
  return <Markdown>{markdown}</Markdown>;
});

export function MeetingRecorder() {
  const { t } = useTranslation();
  const [mode, setMode] = useState<"expanded" | "pill">("expanded");
  const [tab, setTab] = useState<Tab>("summary");
  const [session, setSessionState] = useState<Session | null>(null);
  const [segments, setSegments] = useState<readonly RecorderSegment[]>([]);
  const [notes, setNotes] = useState("");
  const [saveStatus, setSaveStatus] = useState<SaveStatus>("idle");
  const [saveError, setSaveError] = useState<string | null>(null);
  const [warning, setWarning] = useState<RecorderWarning | null>(null);
  const [warningFailed, setWarningFailed] = useState(false);
  const [fixing, setFixing] = useState(false);
  const [micMuted, setMicMuted] = useState(false);
  const [summary, setSummary] = useState<{ markdown: string; updatedAt: string } | null>(null);
  const [summaryError, setSummaryError] = useState<string | null>(null);
  const [summariesOn, setSummariesOn] = useState<boolean | null>(null);

  const sessionRef = useRef<Session | null>(null);
  sessionRef.current = session;
  const segmentsRef = useRef(segments);
  segmentsRef.current = segments;
  const notesRef = useRef(notes);
  notesRef.current = notes;
  const summaryRef = useRef(summary);
  summaryRef.current = summary;
  const volumeChecked = useRef(new Set<string>());
  const tabSettled = useRef(new Set<string>());

  const saver = useRef<NotesSaver | null>(null);
  if (saver.current === null) {
    saver.current = new NotesSaver(
      async (sessionId, text) => {
        const result = await commands.updateSessionNotes(sessionId, text);
        if (result.status === "error") throw new Error(result.error);
      },
      (sessionId, status, error) => {
        if (sessionRef.current?.id !== sessionId) return;
        setSaveStatus(status);
        setSaveError(error);
      },
    );
  }

  const clearSession = useCallback(() => {
    setSessionState(null);
    setSegments([]);
    setNotes("");
    setSaveStatus("idle");
    setSaveError(null);
    setWarning(null);
    setSummary(null);
    setSummaryError(null);
    setMicMuted(false);
  }, []);

  const applySession = useCallback((next: Session) => {
    const held = sessionRef.current;
    const isNew = held?.id !== next.id;
    // The same session read again leaves the page as it is: nothing is drawn for a poll that
    // found nothing new.
    if (held && sameSession(held, next)) return;
    sessionRef.current = next;
    setSessionState(next);
    if (next.kind === "recording") setTab((current) => (isNew || current === "summary" || current === "ask" ? "live" : current));
    if (isNew) {
      setSegments([]);
      setNotes("");
      setSaveStatus("idle");
      setSaveError(null);
      setWarning(null);
      // Every recording starts with its microphone on: a mute of the one before must not show
      // here, or the button would offer to unmute a microphone that records.
      setMicMuted(false);
    }
  }, []);

  // Set when the page is shown (and at first): the next read of the session is a whole one.
  const wholeRead = useRef(true);
  const loading = useRef<string | null>(null);
  // Reads the session the recording runs in. A whole read (a session new to the page, or the
  // first read after the page is shown again) also reads what the page may have missed while
  // it did not listen: the settings and models it names, the stored transcript and the stored
  // live summary. While the page is shown the events bring those, so every other poll reads the
  // session's own row alone (its title, its folder), not the whole transcript again.
  const loadSession = useCallback(
    async (sessionId: string, fallbackStartMs: number) => {
      if (loading.current === sessionId) return;
      loading.current = sessionId;
      try {
        const held = sessionRef.current;
        const whole = wholeRead.current || held?.id !== sessionId;
        const settingsRead = whole ? commands.getAppSettings().catch(() => null) : null;
        const modelsRead = whole ? commands.getAvailableModels().catch(() => null) : null;
        const found = await commands.getSession(sessionId);
        if (found.status !== "ok" || !found.data) return;
        const row = found.data;
        const started = Date.parse(row.started_at);
        const folderId = row.folder_id ?? null;
        const kept = held?.id === sessionId ? held : null;
        const base: Session = {
          id: row.id,
          kind: String(row.kind),
          title: row.title,
          folderId,
          folderName: kept && kept.folderId === folderId ? kept.folderName : null,
          startedAtMs: Number.isNaN(started) ? fallbackStartMs : started,
          modelLabel: kept ? kept.modelLabel : "",
        };
        // The meeting is drawn as soon as its row is read: a window shown at Start shows its
        // title and clock at once, and the folder's name and the model's label follow.
        applySession(base);
        let folderName = whole ? null : base.folderName;
        // Its name from the one level that holds it: the whole vault's folder list is megabytes on
        // a large vault, built on the window's thread just as this window shows.
        const folderRead = folderId && folderName === null ? commands.listFolderChildren(levelOf(folderId) || null).catch(() => null) : null;
        const [settings, models, folders] = await Promise.all([settingsRead, modelsRead, folderRead]);
        if (folders?.status === "ok") folderName = folders.data.find((f) => f.id === folderId)?.name ?? null;
        else if (folderName === null) folderName = base.folderName;
        const settingsData = settings?.status === "ok" ? settings.data : null;
        const label = settingsData ? modelLabel(settingsData, models?.status === "ok" ? models.data : []) : base.modelLabel;
        if (sessionRef.current?.id === sessionId) applySession({ ...base, folderName, modelLabel: label });
        if (settingsData) {
          const on = settingsData.live_meeting_summary_enabled !== false;
          setSummariesOn(on);
          if (!on && String(row.kind) !== "recording" && !tabSettled.current.has(row.id)) {
            tabSettled.current.add(row.id);
            setTab((current) => (current === "summary" ? "live" : current));
          }
        }
        if (!whole) return;
        const stored = await commands.getMeetingTranscriptSegments(sessionId).catch(() => null);
        if (stored?.status === "ok" && sessionRef.current?.id === sessionId) {
          const list = stored.data.map(segmentFrom).filter((s): s is RecorderSegment => s !== null);
          setSegments((heldSegments) => replaceSegments(heldSegments, list));
        }
        if (!volumeChecked.current.has(sessionId)) {
          volumeChecked.current.add(sessionId);
          const volume = await commands.getMicInputVolume().catch(() => null);
          if (volume?.status === "ok" && typeof volume.data === "number" && volume.data < LOW_VOLUME) {
            setWarning({ kind: "low", volume: volume.data });
          }
        }
        const artifacts = await commands.getSessionArtifacts(sessionId, "live_summary").catch(() => null);
        const first = artifacts?.status === "ok" ? artifacts.data[0] : undefined;
        if (first) {
          const heldSummary = summaryRef.current;
          if (!heldSummary || first.updated_at > heldSummary.updatedAt) setSummary({ markdown: first.content, updatedAt: first.updated_at });
        }
        if (stored?.status === "ok" && artifacts?.status === "ok" && sessionRef.current?.id === sessionId) wholeRead.current = false;
      } catch {
        // The page stays as it was.
      } finally {
        loading.current = null;
      }
    },
    [applySession],
  );

  const follow = useCallback(async () => {
    try {
      const result = await commands.getActiveMeetingRecording();
      if (result.status !== "ok") return;
      const active = result.data;
      if (active) {
        const started = Date.parse(active.started_at);
        await loadSession(active.session_id, Number.isNaN(started) ? Date.now() : started);
      } else if (sessionRef.current) {
        clearSession();
      }
    } catch {
      // Tried again at the next poll.
    }
  }, [loadSession, clearSession]);

  // Followed while the window is shown, and at once when it is shown again; while hidden the
  // session events keep the page on the right session, so a hidden recorder asks nothing. Shown
  // again, the first read is a whole one (declared first, so it is marked before that read).
  const shown = usePageShown();
  useEffect(() => {
    if (shown) wholeRead.current = true;
  }, [shown]);
  useShownInterval(() => void follow(), POLL_MS);

  // Leaving the page sends a pending scratchpad save at once.
  useEffect(() => {
    const s = saver.current!;
    const onLeave = () => s.unload();
    window.addEventListener("pagehide", onLeave);
    window.addEventListener("beforeunload", onLeave);
    return () => {
      window.removeEventListener("pagehide", onLeave);
      window.removeEventListener("beforeunload", onLeave);
      s.dispose();
    };
  }, []);

  const followed = (id: unknown) => typeof id === "string" && id === sessionRef.current?.id;

  // A recording's start comes with its snapshot (its session, kind, title and start), enough
  // for the header and the clock: heard while the window is hidden too (once a Start), so that
  // a recorder shown at Start already holds its meeting and its first frame draws it, with no
  // read in between. Put in the view at once: a hidden page's own tasks (the renderer's turn
  // among them) may wait until it is shown. The row's read that the start also brings follows
  // with the folder and the model.
  useEvent("meeting-recording-state-changed", (payload) => {
    if (!payload?.session_id || payload.session_id === sessionRef.current?.id) return;
    const started = Date.parse(payload.started_at);
    const next: Session = {
      id: payload.session_id,
      kind: payload.kind,
      title: payload.title,
      folderId: null,
      folderName: null,
      startedAtMs: Number.isNaN(started) ? Date.now() : started,
      modelLabel: "",
    };
    flushSync(() => applySession(next));
  });
  useEvent("session-lifecycle", (payload) => {
    const p = payload;
    if (!p?.session_id) return;
    if (p.runtime_state === "active") void loadSession(p.session_id, Date.now());
    else if (p.runtime_state === "screen_capture_lost") setWarning({ kind: "screen_capture_lost" });
    // The end of a meeting the recorder no longer follows (the last one, finalised while the next
    // one records) leaves the followed meeting alone.
    else if ((p.runtime_state === "inactive" || p.runtime_state === "finalizing") && sessionRef.current?.id === p.session_id) clearSession();
  });
  useEvent("mic-input-volume-low", (payload) => {
    const p = payload;
    if (typeof p?.session_id === "string") volumeChecked.current.add(p.session_id);
    if (typeof p?.volume === "number") {
      setWarningFailed(false);
      setWarning({ kind: "low", volume: p.volume });
    }
  });
  useEvent("mic-input-volume-boosted", (payload) => {
    const p = payload;
    if (typeof p?.session_id === "string") volumeChecked.current.add(p.session_id);
    if (typeof p?.from === "number" && typeof p.to === "number") {
      setWarningFailed(false);
      setWarning({ kind: "boosted", from: p.from, to: p.to });
    }
  });
  useEvent("meeting://system-audio-lost", (payload) => {
    const p = payload;
    if (followed(p?.sessionId)) setWarning({ kind: "system_audio_lost", reason: String(p?.reason ?? "") });
  });
  useEvent("meeting-capture-health", (payload) => {
    const issues = payload.issues;
    if (Array.isArray(issues)) setWarning((held) => afterCaptureHealth(held, issues.map(String)));
  });
  useEvent("meeting-running-long", (payload) => {
    const p = payload;
    if (!p?.stopped && followed(p?.session_id)) setWarning({ kind: "running_long", elapsedHours: Number(p?.elapsed_hours ?? 0) });
  });
  // Drawn only while shown: once shown again the first follow-up reads the segments and the
  // stored live summary afresh, so a hidden recorder holds nothing back by ignoring them.
  useDrawnEvent("meeting-transcript-segment", (payload) => {
    const segment = segmentFrom(payload.segment);
    if (segment) setSegments((held) => appendSegment(held, segment));
  });
  useDrawnEvent("meeting-live-summary-updated", (payload) => {
    const p = payload;
    if (typeof p?.markdown !== "string") return;
    setSummary({ markdown: p.markdown, updatedAt: String(p.updated_at ?? "") });
    setSummaryError(null);
  });
  useEvent("meeting-live-summary-error", (payload) => {
    const p = payload;
    if (followed(p?.session_id)) setSummaryError(String(p?.message ?? ""));
  });
  useEvent("recorder-set-mode", (payload) => {
    if (payload !== "pill" && payload !== "expanded") return;
    setMode(payload);
    void follow();
  });
  useEvent("meeting-mic-mute-changed", (payload) => {
    const muted = payload.muted;
    if (typeof muted === "boolean") setMicMuted(muted);
  });

  // The scratchpad starts from the meeting's Notes as the file holds them, read again whenever
  // the Notes tab is shown or the window is come back to with nothing of the scratchpad unsent:
  // notes typed on the meeting's page in the main window (before the meeting or during it) are
  // then shown here, and a save from here keeps them instead of replacing them with what this
  // page held. Text typed meanwhile is never replaced by the read.
  const readNotes = useCallback(async (sessionId: string) => {
    const s = saver.current!;
    if (!s.idle(sessionId)) return;
    const held = notesRef.current;
    const body = await commands.getMeetingMdBody(sessionId).catch(() => null);
    if (body?.status !== "ok" || sessionRef.current?.id !== sessionId) return;
    if (notesRef.current !== held || !s.idle(sessionId)) return;
    const stored = notesSection(body.data);
    if (stored !== held.trim()) setNotes(stored);
  }, []);

  const editNotes = (text: string) => {
    setNotes(text);
    const held = sessionRef.current;
    if (held) saver.current!.edit(held.id, text);
  };

  // Ctrl+Shift+N (Command+Shift+N on macOS) pins the last thing said into the scratchpad.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const modifier = onMac() ? event.metaKey : event.ctrlKey;
      if (!modifier || !event.shiftKey || event.key.toLowerCase() !== "n") return;
      const held = sessionRef.current;
      if (!held) return;
      const next = pinLastSaid(notesRef.current, segmentsRef.current[segmentsRef.current.length - 1]);
      if (next === null) return;
      event.preventDefault();
      setNotes(next);
      saver.current!.edit(held.id, next);
      saver.current!.flush(held.id);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const collapse = () => {
    setMode("pill");
    void commands.setRecorderCollapsed().catch(() => undefined);
  };
  const expand = () => {
    setMode("expanded");
    void commands.setRecorderExpanded().catch(() => undefined);
  };

  const fixVolume = async () => {
    if (!warning) return;
    setFixing(true);
    try {
      const result = warning.kind === "boosted" ? await commands.undoMicInputVolumeBoost() : await commands.boostMicInputVolume();
      if (result.status === "ok") setWarning(null);
      else setWarningFailed(true);
    } catch {
      setWarningFailed(true);
    } finally {
      setFixing(false);
    }
  };

  const toggleMute = async () => {
    try {
      const result = await commands.toggleMeetingMicMute();
      if (result.status === "ok") setMicMuted(result.data === true);
    } catch {
      // Unchanged.
    }
  };

  // The input devices, read afresh each time the list opens.
  // A meeting records the desktop's default input and follows it when it changes; the device
  // picked here is the one dictation listens to, and the list says so. A pick that cannot be
  // kept leaves the list open with the reason.
  const [mics, setMics] = useState<AudioDevice[] | null>(null);
  const [micError, setMicError] = useState<string | null>(null);
  const openMics = async () => {
    setMicError(null);
    if (mics !== null) {
      setMics(null);
      return;
    }
    try {
      const result = await commands.getAvailableMicrophones();
      setMics(result.status === "ok" ? result.data : []);
    } catch {
      setMics([]);
    }
  };
  const chooseMic = async (name: string) => {
    setMicError(null);
    try {
      const result = await commands.setSelectedMicrophone(name);
      if (result.status === "error") {
        setMicError(result.error);
        return;
      }
      setMics(null);
    } catch (error) {
      setMicError(error instanceof Error ? error.message : String(error));
    }
  };

  const end = async () => {
    const held = sessionRef.current;
    if (!held) return;
    saver.current!.flush(held.id);
    try {
      if (held.kind === "recording") await commands.stopRecordingNote();
      else await commands.stopMeetingRecording();
    } catch {
      // The poll shows what happened.
    }
  };

  const voiceNote = session?.kind === "recording";
  const startedAtMs = session?.startedAtMs ?? null;
  const warningLine = (() => {
    if (!warning) return "";
    if (warningFailed && warning.kind === "boosted") return t("meetingRecorder.micVolume.undoFailed");
    if (warningFailed && warning.kind === "low") return t("meetingRecorder.micVolume.fixFailed");
    const { key, values } = warningText(warning);
    return t(key, values ?? {});
  })();
  const shownTab: Tab = voiceNote && (tab === "summary" || tab === "ask") ? "live" : tab;
  const notesShownFor = mode === "expanded" && shownTab === "notes" ? (session?.id ?? null) : null;
  useEffect(() => {
    if (notesShownFor === null) return;
    void readNotes(notesShownFor);
    const onFocus = () => void readNotes(notesShownFor);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [notesShownFor, readNotes]);

  if (mode === "pill") {
    return (
      <div className="mr-pill" data-page="meeting-recorder" data-testid="recorder" data-mode="pill" data-session={session?.id ?? ""} data-tauri-drag-region>
        <LogoMark size={18} />
        {warning && (
          <button type="button" className="mr-warning-dot" title={warningLine} onClick={expand} data-testid="recorder-warning-dot" />
        )}
        <PillWave />
        <RecorderClock startedAtMs={startedAtMs} face="pill" />
        <button type="button" className="mr-icon-button" aria-label={t("meetingRecorder.pill.expand")} onClick={expand} data-testid="recorder-expand">
          ⤢
        </button>
      </div>
    );
  }

  const liveSpeaker = (name: string | null) => {
    const label = speakerLabel(name);
    return label.kind === "you" ? t("meetingRecorder.live.speaker.you") : label.text;
  };

  return (
    <div className="mr-panel" data-page="meeting-recorder" data-testid="recorder" data-mode="expanded" data-session={session?.id ?? ""}>
      <header className="mr-header">
        <button type="button" className="mr-icon-button" title={t("meetingRecorder.header.collapseTitle")} onClick={collapse} data-testid="recorder-collapse">
          ⤡
        </button>
        <div className="mr-title-block" data-tauri-drag-region>
          <div className="mr-title" data-testid="recorder-title">
            {session?.title || (voiceNote ? t("recording.recorder.defaultTitle") : t("meetingRecorder.header.defaultTitle"))}
          </div>
          <div className="mr-notice">{voiceNote ? t("recording.recorder.notice") : t("meetingRecorder.header.consentNotice")}</div>
        </div>
        <RecorderClock startedAtMs={startedAtMs} face="header" />
      </header>

      {warning && (
        <div className="mr-warning" role="alert" data-testid="recorder-warning" data-kind={warning.kind}>
          <span className="mr-warning-text">{warningLine}</span>
          {!warningFailed && (warning.kind === "low" || warning.kind === "boosted") && (
            <button type="button" disabled={fixing} onClick={() => void fixVolume()} data-testid="recorder-warning-action">
              {warning.kind === "low"
                ? fixing ? t("meetingRecorder.micVolume.fixing") : t("meetingRecorder.micVolume.fix")
                : fixing ? t("meetingRecorder.micVolume.undoing") : t("meetingRecorder.micVolume.undo")}
            </button>
          )}
          <button type="button" className="mr-icon-button" aria-label={t("meetingRecorder.micVolume.dismiss")} onClick={() => setWarning(null)}>
            <XIcon />
          </button>
        </div>
      )}

      <nav className="mr-tabs" role="tablist">
        {(voiceNote ? (["live", "notes"] as Tab[]) : (["summary", "live", "notes", "ask"] as Tab[])).map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={shownTab === name}
            className={shownTab === name ? "mr-tab active" : "mr-tab"}
            onClick={() => setTab(name)}
            data-testid={`recorder-tab-${name}`}
          >
            {t(`meetingRecorder.tabs.${name}`)}
          </button>
        ))}
      </nav>

      <section className="mr-body" tabIndex={0} aria-label={t(`meetingRecorder.tabs.${shownTab}`, shownTab)} data-testid={`recorder-body-${shownTab}`}>
        {shownTab === "summary" &&
          (summary ? (
            <div className="mr-summary">
              <SummaryAge updatedAt={summary.updatedAt} />
              <SummaryText markdown={summary.markdown} />
            </div>
          ) : summariesOn === false ? (
            <div className="mr-empty">
              <strong>{t("meetingRecorder.summary.disabledTitle")}</strong>
              <p>{t("meetingRecorder.summary.disabledDescription")}</p>
            </div>
          ) : summaryError !== null ? (
            <div className="mr-empty" role="alert">
              <strong>{t("meetingRecorder.summary.failed")}</strong>
              <p>{summaryError}</p>
            </div>
          ) : (
            <p className="mr-empty">{t("meetingRecorder.summary.empty")}</p>
          ))}

        {shownTab === "live" && (
          <div className="mr-live">
            <div className="mr-cue" data-testid="recorder-listening">
              {t("meetingRecorder.live.listening", { model: session?.modelLabel || t("meetingRecorder.live.fallbackModel") })}
            </div>
            <ul className="mr-transcript">
              {segments.map((s) => (
                <li key={s.id} className="mr-segment" data-testid="recorder-segment">
                  <span className={`mr-speaker ${speakerColour(s.speaker)}`}>{liveSpeaker(s.speaker)}</span>
                  <span className="mr-segment-text">{s.text}</span>
                </li>
              ))}
            </ul>
          </div>
        )}

        {shownTab === "notes" && (
          <div className="mr-notes">
            <h2 className="mr-notes-title">{t("meetingRecorder.notes.title")}</h2>
            <textarea
              value={notes}
              disabled={!session}
              placeholder={t("meetingRecorder.notes.placeholder", { keys: pinKeys() })}
              onChange={(e) => editNotes(e.target.value)}
              data-testid="recorder-notes"
            />
            <div className="mr-save-status" data-testid="recorder-save-status" data-status={saveStatus} title={saveError ?? undefined}>
              {saveStatus === "saving" && t("meetingRecorder.notes.saving")}
              {saveStatus === "saved" && t("meetingRecorder.notes.saved")}
              {saveStatus === "error" && (
                <>
                  <span>{t("meetingRecorder.notes.error")}</span> <span>{t("meetingRecorder.notes.errorHint")}</span>
                </>
              )}
            </div>
          </div>
        )}
        {shownTab === "ask" && <RecorderAsk sessionId={session?.id ?? null} />}
      </section>

      <footer className="mr-footer">
        <span className="mr-folder" data-testid="recorder-folder">
          {t("meetingRecorder.footer.savingTo")} <strong>{session?.folderName ?? "—"}</strong>
        </span>
        <button
          type="button"
          className="mr-mute"
          onClick={() => void toggleMute()}
          data-testid="recorder-mute"
          aria-label={micMuted ? t("meetingRecorder.footer.unmuteMic") : t("meetingRecorder.footer.muteMic")}
        >
          {micMuted ? <MicOffIcon /> : <MicIcon />}
        </button>
        <button
          type="button"
          className="mr-mic-chevron"
          aria-label={t("meetingRecorder.footer.chooseMic")}
          onClick={() => void openMics()}
          data-testid="recorder-choose-mic"
        >
          ▾
        </button>
        {mics !== null && (
          <ul className="mr-mic-list" role="listbox" data-testid="recorder-mic-list">
            <li className="mr-mic-note" data-testid="recorder-mic-note">
              {t("meetingRecorder.footer.micFollowsDefault")}
            </li>
            {micError !== null && (
              <li className="mr-mic-error" role="alert" data-testid="recorder-mic-error">
                {micError}
              </li>
            )}
            {mics.map((d) => (
              <li key={d.index}>
                <button type="button" onClick={() => void chooseMic(d.name)}>
                  {d.is_default ? t("meetingRecorder.footer.defaultMic", { name: d.name }) : d.name}
                </button>
              </li>
            ))}
          </ul>
        )}
        <button type="button" className="mr-end" disabled={!session} onClick={() => void end()} data-testid="recorder-end">
          <span className="mr-red-dot" />
          {voiceNote ? t("recording.recorder.end") : t("meetingRecorder.footer.end")}
        </button>
      </footer>
    </div>
  );
}
