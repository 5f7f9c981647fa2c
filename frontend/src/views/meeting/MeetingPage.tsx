// The main window's view of one meeting: its session and notes loaded in three steps that each
// give up after 20 s, the notes split into section tabs in the page editor, the header with the
// title and the meeting's facts, the recorded video and the side panel. While the back end
// records or processes the meeting the page follows it through events and merges the sections
// it rewrites into the open text, never touching the user's own sections.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { RichEditor } from "../../editor";
import type { MeetingDoc as RoutineDoc, MeetingSession, TranscriptSegment } from "../../gen/types";
import { Markdown } from "../../components/Markdown";
import { PageChromeChips, PageHeader, usePageChrome } from "../../components/page/PageHeader";
import { Menu } from "../../components/ui/Menu";
import { toast } from "../../components/ui/Toaster";
import { commands } from "../../lib/commands";
import { useEvent } from "../../lib/events";
import { convertFileSrc } from "../../lib/shell";
import { plugins } from "../../lib/plugins";
import {
  addPlaceholders,
  emptyDoc,
  isOptionalKey,
  mediaLinksForDisplay,
  mediaLinksForSave,
  mergeOverNewer,
  mergeRemote,
  parseChapters,
  parseMeetingDoc,
  readSection,
  replaceSection,
  sameUserSections,
  serializeMeetingDoc,
  showsPlaceholders,
  stripPlaceholders,
} from "../../meeting/sections";
import type { MeetingDoc, SectionKey } from "../../meeting/sections";
import { useNavigationStore } from "../../stores/navigationStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { useVaultStore } from "../../stores/vaultStore";
import { liveSegment } from "../../meeting/transcript";
import { useTranscriptStore } from "../../meeting/transcriptStore";
import { NoteSaver } from "../vault/noteSaver";
import { owing } from "../../lib/owed";
import { isStale, saveOverBase } from "./bodySave";
import type { SaveStatus } from "../vault/noteSaver";
import { SaveReason } from "../vault/SaveReason";
import { TopBar } from "../vault/TopBar";
import type { VaultViewProps } from "../vault/VaultWorkspace";
import {
  TimedOut,
  actionCounts,
  durationText,
  extraTabs,
  firstTab,
  hasSummaryTab,
  initialBody,
  raceStep,
  sameFolder,
  scheduledFact,
  speakerNames,
  splitTabs,
  startText,
  transcribedBy,
  transcriptHeader,
  transcriptImportError,
} from "./meetingRules";
import type { EditorTab, ExtraTab, LoadStep } from "./meetingRules";
import { MeetingActions } from "./actions/MeetingActions";
import { canRedo } from "./actions/actionRules";
import { useRedoStore } from "./actions/redoStore";
import { SidePanel } from "./SidePanel";
import type { PanelTab } from "./SidePanel";
import { useMeetingMedia, mediaPlayable } from "./useMeetingMedia";
import { VideoCard } from "./VideoCard";
import type { VideoCardHandle } from "./VideoCard";
import { ProcessingBar, ProcessingPill } from "../../components/processing/Processing";
import { LocalAiSetupDialog } from "../../local-ai/LocalAiSetupDialog";
import { useProcessingStore } from "../../stores/processingStore";
import { SpeakerCard } from "./speakers/SpeakerReview";
import { useSpeakerReviewPage } from "./speakers/SpeakerReview";
import "./meeting.css";

export const TITLE_COMMIT_MS = 600;
// The page editor reports an edit after this pause; the save itself starts at once.
export const EDITOR_REPORT_MS = 500;

type LoadError = { key: "notFound" | "recordFailed" | "notesFailed" | "loadFailed" } | { timedOut: LoadStep } | { unreadable: string } | { text: string };

type Pending = "pulling" | "needs_runtime" | null;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

interface Payload {
  session_id?: unknown;
  [key: string]: unknown;
}

// Whether the meeting's own page (the folder's index.md) is on disk, read through the page the
// folder lists as its meeting's.
async function meetingFileThere(folderId: string | null): Promise<boolean> {
  if (!folderId) return false;
  try {
    const pages = await commands.listNotesInFolder(folderId);
    const own = pages.status === "ok" ? pages.data.find((n) => n.kind === "meeting_canonical") : undefined;
    if (!own) return false;
    return (await commands.getNote(own.id)).status === "ok";
  } catch {
    return false;
  }
}

function LoadErrorText({ error }: { error: LoadError }) {
  const { t } = useTranslation();
  if ("timedOut" in error) return <>{t("meetingPage.load.timedOut", { what: t(`meetingPage.load.step.${error.timedOut}`) })}</>;
  if ("key" in error) return <>{t(`meetingPage.load.${error.key}`)}</>;
  if ("unreadable" in error) return <>{t("meetingPage.load.unreadable", { reason: error.unreadable })}</>;
  return <>{error.text}</>;
}

// The title field, locked while the meeting records or is processed (a completed or a failed
// meeting is finished); a pause of 600 ms commits it.
function TitleField({ session, onSaved }: { session: MeetingSession; onSaved(record: MeetingSession): void }) {
  const { t } = useTranslation();
  const [text, setText] = useState(session.title ?? "");
  const [editing, setEditing] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The title typed and not yet committed: leaving the page or ending the program commits it.
  const waiting = useRef<string | null>(null);
  const commitWaiting = useRef<() => Promise<void>>(async () => undefined);
  const owes = useMemo(() => owing(() => commitWaiting.current()), []);
  const locked = session.status !== "completed" && session.status !== "failed";

  useEffect(() => {
    if (!editing) setText(session.title ?? "");
  }, [session.title, editing]);

  // The title's save on its way, waited for by the program's end.
  const travelling = useRef<Promise<void> | null>(null);
  const commit = (value: string): Promise<void> => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    waiting.current = null;
    const next = value.trim();
    if (next === (session.title ?? "").trim()) {
      if (travelling.current === null) setEditing(false);
      owes(travelling.current !== null);
      return Promise.resolve();
    }
    // The field keeps the typed title until the save answers: shown the stored one meanwhile,
    // it would flash the old title, and letters typed then would land on the old one.
    const saved = (async () => {
      try {
        const result = await commands.updateSessionTitle(session.id, next);
        // A title committed as the page goes away is saved; the page shown by then is another's.
        if (!shown.current) return;
        if (result.status === "ok") {
          if (result.data) onSaved(result.data);
          if (result.data && waiting.current === null) setText(result.data.title ?? "");
        } else {
          // The stored title comes back; the reason says why the typed one was not kept.
          toast.error(result.error);
        }
      } catch (error) {
        if (shown.current) toast.error(errorText(error));
      } finally {
        if (shown.current && waiting.current === null) setEditing(false);
      }
    })();
    travelling.current = saved;
    owes(true);
    void saved.finally(() => {
      if (travelling.current === saved) travelling.current = null;
      owes(waiting.current !== null || travelling.current !== null);
    });
    return saved;
  };
  commitWaiting.current = () => (waiting.current !== null ? commit(waiting.current) : (travelling.current ?? Promise.resolve()));
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      void commitWaiting.current();
    };
  }, []);

  return (
    <input
      className="mp-title"
      data-testid="meeting-title"
      aria-label={t("meetingPage.title.label")}
      value={text}
      placeholder={t("meetingPage.title.untitled")}
      readOnly={locked}
      title={locked ? t("meetingPage.title.locked") : undefined}
      onChange={(e) => {
        const value = e.target.value;
        setText(value);
        setEditing(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => void commit(value), TITLE_COMMIT_MS);
        waiting.current = value;
        owes(true);
      }}
    />
  );
}

function Facts({ session, segments }: { session: MeetingSession; segments: TranscriptSegment[] }) {
  const { t, i18n } = useTranslation();
  const chips: ReactNode[] = [];
  const scheduled = scheduledFact(session, Date.now());
  if (scheduled) chips.push(t(`meetingPage.header.${scheduled}`));
  const start = startText(session.started_at, i18n.language);
  if (start) chips.push(start);
  chips.push(durationText(session.duration_seconds));
  const by = transcribedBy(session.stt_provider);
  chips.push("key" in by ? t(`meetingPage.transcribedBy.${by.key}`) : by.name);
  const names = speakerNames(segments);
  chips.push(names.length === 0 ? t("meetingPage.header.noSpeakers") : names.length === 1 ? names[0] : t("meetingPage.header.speakerCount", { count: names.length }));
  return (
    <div className="mp-facts" data-testid="meeting-facts">
      {chips.map((c, i) => (
        <span key={i} className="mp-fact">
          {i > 0 ? <span className="mp-dot" aria-hidden="true">·</span> : null}
          {c}
        </span>
      ))}
    </div>
  );
}

// The routine byline over a routine section or document.
function Byline({ name, at, runId, routineId }: { name: string; at: string | null; runId: string | null; routineId: string | null }) {
  const { t, i18n } = useTranslation();
  const when = at && !Number.isNaN(Date.parse(at)) ? new Date(at).toLocaleString(i18n.language, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }) : null;
  return (
    <div className="mp-byline" data-testid="routine-byline">
      {t("meetingPage.byline.generatedBy")} <strong>{name}</strong>
      {when ? <> · {when}</> : null}
      {runId && routineId ? (
        <>
          {" · "}
          <button type="button" className="mp-link" onClick={() => useNavigationStore.getState().openRoutineTarget({ kind: "run", runId, routineId })}>
            {t("meetingPage.byline.viewRun")}
          </button>
        </>
      ) : null}
      {" · "}
      {t("meetingPage.byline.replaces")}
    </div>
  );
}

function extraLabel(tab: ExtraTab, t: (key: string) => string): string {
  return typeof tab.label === "string" ? tab.label : t(`meetingPage.tabs.${tab.label.key}`);
}

export function MeetingPage({ route, folder, crumbs, back, topBar }: VaultViewProps) {
  const { t } = useTranslation();
  const folderId = route.folderId as string;
  const liveSummaries = useSettingsStore((s) => s.settings?.live_meeting_summary_enabled ?? true);

  const [reload, setReload] = useState(0);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<LoadError | null>(null);
  const [session, setSession] = useState<MeetingSession | null>(null);
  const [body, setBody] = useState("");
  const [doc, setDoc] = useState<MeetingDoc>(emptyDoc());
  const [tab, setTab] = useState<EditorTab>("summary");
  const [selectedDoc, setSelectedDoc] = useState<string | null>(null);
  const [saveStatus, setSaveStatus] = useState<SaveStatus>("idle");
  const [saveReason, setSaveReason] = useState<string | undefined>(undefined);
  const [savedOnce, setSavedOnce] = useState(false);
  const [panelOpen, setPanelOpen] = useState(true);
  const [panelTab, setPanelTab] = useState<PanelTab>("transcript");
  const [panelTouched, setPanelTouched] = useState(false);
  const [pending, setPending] = useState<Pending>(null);
  // The local model set-up the summary waits for; its download retries the waiting summaries.
  const [localAiOpen, setLocalAiOpen] = useState(false);
  const segments = useTranscriptStore((s) => s.transcriptSegments);
  const reprocessingId = useRedoStore((s) => s.reprocessing);
  const reprocessError = useRedoStore((s) => s.reprocessError);
  // "Fix speaker names" bumps this; the Transcript tab opens the speaker card to reassign.
  const [speakerCardOpens, setSpeakerCardOpens] = useState(0);
  const transcriptOwner = useTranscriptStore((s) => s.transcriptSessionId);
  const [routineDocs, setRoutineDocs] = useState<RoutineDoc[]>([]);
  const [assetBase, setAssetBase] = useState<string | null>(null);
  const [stopping, setStopping] = useState(false);
  const [videoRetry, setVideoRetry] = useState(0);
  const [videoError, setVideoError] = useState<string | null>(null);
  const [recovering, setRecovering] = useState(false);
  const [moreAt, setMoreAt] = useState<{ x: number; y: number } | null>(null);
  const chrome = usePageChrome(folderId);
  // Pictures put into the notes become files of the meeting's folder; the page itself turns
  // their shown addresses back into relative links when it saves.
  const upload = useMemo(() => ({ folderId, assetBase }), [folderId, assetBase]);

  // Current values for the event handlers and the save queue.
  const sessionRef = useRef<MeetingSession | null>(null);
  sessionRef.current = session;
  const bodyRef = useRef("");
  const docRef = useRef<MeetingDoc>(doc);
  docRef.current = doc;
  const baseRef = useRef<string | null>(null);
  baseRef.current = assetBase;
  const loadGen = useRef(0);
  const choseTab = useRef(false);
  const pendingByEvent = useRef(false);
  const clearedLive = useRef<string | null>(null);
  // The session whose processing the lifecycle last said had ended: a progress event of its
  // transcription that arrives after that (they come from other threads) starts nothing.
  const endedRun = useRef<string | null>(null);
  const lastStage = useRef<string | null>(null);
  const column = useRef<HTMLDivElement>(null);
  const videoCard = useRef<VideoCardHandle>(null);

  // The body as the file held it when the page last read or saved it: the base each save names,
  // so that the back end refuses a save over a body it rewrote meanwhile.
  const fileBody = useRef(new Map<string, string>());
  const saverRef = useRef<NoteSaver | null>(null);
  const showBodyRef = useRef<(text: string, status: string | null | undefined) => void>(() => undefined);

  // One save in flight per meeting; typing during it waits behind it and only the newest text
  // goes next. The write-back of a merge joins the same queue.
  const saver = useMemo(
    () =>
      new NoteSaver(
        async (sessionId, text) => {
          const base = fileBody.current.get(sessionId);
          const store = {
            save: async (body: string, from: string) => {
              const result = await commands.saveMeetingMdBody(sessionId, body, from);
              return result.status === "ok"
                ? { ok: true as const, body: result.data }
                : { ok: false as const, stale: isStale(result.error), error: result.error };
            },
            read: async () => {
              const result = await commands.getMeetingMdBody(sessionId);
              if (result.status === "error") throw new Error(result.error);
              return result.data;
            },
          };
          const saved = await saveOverBase(store, text, base ?? (await store.read()));
          fileBody.current.set(sessionId, saved.stored);
          if (saved.sent === text || sessionRef.current?.id !== sessionId) return;
          // The back end wrote sections meanwhile: the page shows them, over whatever was typed
          // since, and the next save carries them instead of the older text.
          const shown = mergeOverNewer(bodyRef.current, text, saved.sent);
          showBodyRef.current(shown, sessionRef.current.status);
          saverRef.current?.change(sessionId, shown);
        },
        (_id, status, reason) => {
          setSaveStatus(status);
          setSaveReason(reason);
          if (status === "saved") setSavedOnce(true);
        },
        0,
      ),
    [],
  );
  saverRef.current = saver;
  useEffect(() => () => void (sessionRef.current && saver.flush(sessionRef.current.id)), [saver]);

  // The text as shown: placeholders while processing runs, media through the asset protocol.
  const display = useCallback((text: string, status: string | null | undefined, base: string | null) => {
    const decorated = showsPlaceholders(status) ? addPlaceholders(text) : text;
    return parseMeetingDoc(mediaLinksForDisplay(decorated, base));
  }, []);

  const showBody = useCallback(
    (text: string, status: string | null | undefined) => {
      bodyRef.current = text;
      setBody(text);
      const parsed = display(text, status, baseRef.current);
      docRef.current = parsed;
      setDoc(parsed);
      if (!choseTab.current) {
        choseTab.current = true;
        setTab((current) => firstTab(parsed, current));
      }
    },
    [display],
  );
  showBodyRef.current = showBody;

  // ---- loading --------------------------------------------------------------------------------
  // The folder the page last loaded its meeting for.
  const loadedFolder = useRef<string | null>(null);
  useEffect(() => {
    // The meeting shown moved to a new folder (a new title renamed it): the page follows it as
    // it stands. Loaded again, it would take the title field from under the typing hands and
    // show the title it read before the next one landed.
    const moved = loadedFolder.current !== null && loadedFolder.current !== folderId;
    loadedFolder.current = folderId;
    if (moved && sessionRef.current?.folder_id === folderId) return;
    const gen = ++loadGen.current;
    const current = () => gen === loadGen.current;
    setLoadError(null);
    setLoading(true);
    choseTab.current = false;
    pendingByEvent.current = false;
    clearedLive.current = null;
    endedRun.current = null;
    lastStage.current = null;
    void (async () => {
      try {
        const found = await raceStep("session", commands.getMeetingFolderSession(folderId));
        if (!current()) return;
        if (found.status === "error" || !found.data) {
          // A folder's file whose header cannot be read names no kind and lists as a meeting:
          // the person is told that file is the trouble, not that a meeting is missing.
          const page = await commands.getFolderMdBody(folderId).catch(() => null);
          if (!current()) return;
          setLoadError(page?.status === "error" ? { unreadable: page.error } : { key: "notFound" });
          return;
        }
        const record = await raceStep("record", commands.getSession(found.data));
        if (!current()) return;
        if (record.status === "error" || !record.data) {
          setLoadError({ key: "recordFailed" });
          return;
        }
        setSession(record.data);
        sessionRef.current = record.data;
        useTranscriptStore.getState().selectSession(record.data.id);
        void useTranscriptStore.getState().loadTranscript(record.data.id);
        const md = await raceStep("notes", commands.getMeetingMdBody(record.data.id));
        if (!current()) return;
        if (md.status === "error") {
          setLoadError({ key: "notesFailed" });
          return;
        }
        const text = initialBody(md.data);
        fileBody.current.set(record.data.id, md.data);
        saver.open(record.data.id, text);
        showBody(text, record.data.status);
      } catch (error) {
        if (!current()) return;
        if (error instanceof TimedOut) setLoadError({ timedOut: error.step });
        else setLoadError(error instanceof Error && error.message ? { text: error.message } : { key: "loadFailed" });
      } finally {
        if (current()) setLoading(false);
      }
    })();
    // The loader's helpers read refs only; the folder and the retry counter drive it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folderId, reload]);

  const sessionId = session?.id ?? null;
  const status = session?.status ?? null;
  const importError = session ? transcriptImportError(session) : null;
  // The speaker review's queue follows the meeting shown; a speaker it names relabels the
  // transcript, which is read again.
  useSpeakerReviewPage(sessionId, (id) => void useTranscriptStore.getState().loadTranscript(id));
  // A new title renames the meeting's folder; a re-read of the vault that lands before this page
  // hears of it asks here where the folder went, so that the page is not torn down for a name.
  useEffect(() => {
    if (!sessionId) return;
    return useVaultStore.getState().locateShownFolder(folderId, async () => {
      const r = await commands.getSessionMeetingFolder(sessionId);
      if (r.status !== "ok") return null;
      // The page then follows its meeting there as it stands, as after its own rename.
      const shown = sessionRef.current;
      if (r.data && shown?.id === sessionId && shown.folder_id !== r.data) {
        sessionRef.current = { ...shown, folder_id: r.data };
        setSession(sessionRef.current);
      }
      return r.data;
    });
  }, [folderId, sessionId]);

  // The folder's asset address, for pictures and videos the notes link relatively.
  useEffect(() => {
    setAssetBase(null);
    let live = true;
    void commands
      .resolveVaultAsset(`folders/${folderId}`)
      .then((r) => live && r.status === "ok" && r.data && setAssetBase(convertFileSrc(r.data)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [folderId]);

  // A new status or asset address shows the same body anew (placeholders come and go).
  useEffect(() => {
    if (loading || !sessionRef.current) return;
    const parsed = display(bodyRef.current, status, assetBase);
    docRef.current = parsed;
    setDoc(parsed);
  }, [status, assetBase, display, loading]);

  useEffect(() => {
    let live = true;
    setRoutineDocs([]);
    void commands
      .listMeetingDocs(folderId)
      .then((r) => live && r.status === "ok" && setRoutineDocs(r.data))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [folderId]);

  useEffect(() => {
    if (!sessionId) return;
    setPending(null);
    let live = true;
    void commands
      .getPendingSummaryState(sessionId)
      .then((r) => {
        if (!live || pendingByEvent.current || r.status !== "ok" || !r.data) return;
        setPending(r.data === "pulling" ? "pulling" : "needs_runtime");
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [sessionId]);

  // The panel shows the transcript by itself while the meeting is live or processed, unless the
  // user has chosen otherwise on this page.
  useEffect(() => {
    if (panelTouched) return;
    if (status === "recording" || status === "finalizing" || status === "enhancing") {
      setPanelOpen(true);
      setPanelTab("transcript");
    }
  }, [status, panelTouched]);

  useEffect(() => {
    if (status !== "recording") setStopping(false);
  }, [status]);

  const summaryShown = hasSummaryTab(status, liveSummaries);
  useEffect(() => {
    if (!summaryShown && tab === "summary") setTab("notes");
  }, [summaryShown, tab]);

  // ---- following the back end -------------------------------------------------------------------
  // The meeting's body as its file holds it, read once a save of ours still on its way has landed
  // (so that what is read back is not older); null when it cannot be read or the page has moved
  // on to another meeting.
  const readBackBody = useCallback(
    async (id: string): Promise<string | null> => {
      await saver.flush(id);
      let result;
      try {
        result = await commands.getMeetingMdBody(id);
      } catch {
        return null;
      }
      return result.status === "ok" && sessionRef.current?.id === id ? result.data : null;
    },
    [saver],
  );

  // Shows `merged`, the page's text merged with the file's `read`. Written back only when it
  // carries text of the user's that the file lacks. Otherwise the file already holds it, and
  // writing the back end's sections as read here could land after the back end's next write to
  // them and undo it.
  const showMerged = useCallback(
    (id: string, merged: string, read: string) => {
      const shownSession = sessionRef.current;
      if (merged === bodyRef.current || shownSession?.id !== id) return;
      showBody(merged, shownSession.status);
      if (!sameUserSections(merged, read)) saver.change(id, merged);
      else saver.open(id, merged);
    },
    [saver, showBody],
  );

  const refreshBody = useCallback(
    async (id: string) => {
      const read = await readBackBody(id);
      if (read === null) return;
      fileBody.current.set(id, read);
      showMerged(id, mergeRemote(bodyRef.current, read), read);
    },
    [readBackBody, showMerged],
  );

  // The meeting's file saved by another program (a text editor, a sync tool) while the page is
  // open: the page shows what it wrote, merged with what the person typed meanwhile, so that
  // the page's next save does not write over it.
  const reportNow = useRef<(() => void) | null>(null);
  const followOutside = useCallback(
    async (id: string) => {
      reportNow.current?.();
      // A save of ours on its way lands first; one over the other program's body is merged there.
      const read = await readBackBody(id);
      if (read === null) return;
      const base = fileBody.current.get(id);
      if (base === undefined || read === base) return;
      // An empty body is also what a meeting file that is not there (deleted, or its folder
      // moved by a file manager) reads as: the page keeps what it shows rather than dropping it,
      // and follows an empty body only from a file still there (another program emptied it).
      const emptied = read.trim() === "";
      if (emptied && !(await meetingFileThere(sessionRef.current?.folder_id ?? null))) return;
      if (sessionRef.current?.id !== id) return;
      fileBody.current.set(id, read);
      showMerged(id, mergeOverNewer(bodyRef.current, base, read, emptied), read);
    },
    [readBackBody, showMerged],
  );

  const reloadSession = useCallback(async (id: string) => {
    try {
      const result = await commands.getSession(id);
      if (result.status === "ok" && result.data && sessionRef.current?.id === id) {
        sessionRef.current = result.data;
        setSession(result.data);
        return result.data;
      }
    } catch {
      // the old record stays
    }
    return null;
  }, []);

  const mine = (p: unknown): p is Payload => {
    const s = sessionRef.current;
    return !!s && typeof p === "object" && p !== null && (p as Payload).session_id === s.id;
  };

  useEvent("session-lifecycle", (p: unknown) => {
    if (!mine(p) || p.kind !== "meeting") return;
    const id = p.session_id as string;
    void reloadSession(id);
    if (["finalizing", "enhancing", "completed", "failed"].includes(String(p.status))) void refreshBody(id);
    // The live lines were cleared for the batch pass's; when that pass did not run (the live
    // transcript already covered the audio) or wrote nothing, the file still holds them.
    const ended = p.status === "completed" || p.status === "failed";
    endedRun.current = ended ? id : null;
    if (ended && clearedLive.current === id) void useTranscriptStore.getState().loadTranscript(id);
  });
  useEvent("session-post-processing-progress", (p: unknown) => {
    if (!mine(p)) return;
    const id = p.session_id as string;
    const stage = typeof p.stage === "string" ? p.stage : null;
    if (stage === "transcribing" && clearedLive.current !== id && endedRun.current !== id) {
      clearedLive.current = id;
      useTranscriptStore.getState().clearSegments();
    }
    if (stage !== lastStage.current) {
      lastStage.current = stage;
      void refreshBody(id);
    }
  });
  useEvent("meeting-transcript-segment", (p: unknown) => {
    const segment = liveSegment(p);
    if (mine(p) && segment) useTranscriptStore.getState().mergeSegments([segment]);
  });
  useEvent("session-processing-started", (p: unknown) => {
    if (!mine(p)) return;
    pendingByEvent.current = true;
    setPending(null);
  });
  useEvent("session-processing-failed", (p: unknown) => {
    if (!mine(p)) return;
    pendingByEvent.current = true;
    setPending(null);
  });
  useEvent("session-processing-blocked", (p: unknown) => {
    if (!mine(p)) return;
    pendingByEvent.current = true;
    setPending(p.message === "pulling" ? "pulling" : "needs_runtime");
  });
  useEvent("session-processing-completed", (p: unknown) => {
    if (!mine(p)) return;
    const id = p.session_id as string;
    if (typeof p.kind === "string") useProcessingStore.getState().settle(id, p.kind);
    pendingByEvent.current = true;
    setPending(null);
    void refreshBody(id);
    void reloadSession(id).then((record) => {
      if (record?.folder_id && record.folder_id !== folderId) void useVaultStore.getState().followRename(folderId, record.folder_id);
    });
  });
  // Written each time the vault changed under the folders, whoever changed it.
  useEvent("notes-index-changed", () => {
    const shown = sessionRef.current;
    if (shown && !loading) void followOutside(shown.id);
  });
  useEvent("routines://meeting-section-written", (p: unknown) => {
    const s = sessionRef.current;
    if (s && typeof p === "object" && p !== null && sameFolder((p as Payload).meeting_id, folderId)) void refreshBody(s.id);
  });
  useEvent("routines://meeting-doc-written", (p: unknown) => {
    if (typeof p !== "object" || p === null || !sameFolder((p as Payload).meeting_id, folderId)) return;
    void commands
      .listMeetingDocs(folderId)
      .then((r) => r.status === "ok" && setRoutineDocs(r.data))
      .catch(() => undefined);
  });

  // ---- media -------------------------------------------------------------------------------------
  const playable = mediaPlayable(session);
  const audio = useMeetingMedia(sessionId, session?.audio_path, playable);
  const video = useMeetingMedia(sessionId, session?.video_path, playable, videoRetry);
  useEffect(() => setVideoError(video.error), [video.error]);

  const recoverVideo = async () => {
    if (!sessionId || recovering) return;
    setRecovering(true);
    try {
      const result = await commands.recoverMeetingVideo(sessionId);
      if (result.status === "error") setVideoError(result.error);
      else setVideoRetry((n) => n + 1);
    } catch (error) {
      setVideoError(errorText(error));
    } finally {
      setRecovering(false);
    }
  };

  const stop = async () => {
    setStopping(true);
    let failure: string | null = null;
    try {
      const result = await commands.stopMeetingRecording();
      if (result.status === "error") {
        console.error("[stopMeetingRecording] backend error:", result.error);
        failure = result.error;
      }
    } catch (error) {
      console.error("[stopMeetingRecording] transport error:", error);
      failure = errorText(error);
    }
    if (failure !== null) {
      setStopping(false);
      void plugins.dialogMessage({ message: failure, title: t("meetingPage.stop.failedTitle"), kind: "error" }).catch(() => undefined);
    }
  };

  // ---- editing -------------------------------------------------------------------------------------
  const edit = useCallback(
    (key: SectionKey, markdown: string) => {
      const s = sessionRef.current;
      if (!s) return;
      const next = replaceSection(docRef.current, key, markdown);
      docRef.current = next;
      setDoc(next);
      const text = mediaLinksForSave(stripPlaceholders(serializeMeetingDoc(next)), baseRef.current);
      bodyRef.current = text;
      setBody(text);
      saver.change(s.id, text);
    },
    [saver],
  );

  // ---- render ---------------------------------------------------------------------------------------
  const bar = (
    <TopBar
      crumbs={crumbs}
      sidebarCollapsed={topBar.sidebarCollapsed}
      onToggleSidebar={topBar.onToggleSidebar}
      pill={sessionId ? <ProcessingPill sessionId={sessionId} status={status} onRetry={() => void useRedoStore.getState().openRedo(sessionId)} /> : null}
      actions={
        status === "recording" ? (
          <button type="button" className="btn btn-danger" data-testid="meeting-stop" disabled={stopping} onClick={() => void stop()}>
            {stopping ? t("meetingPage.stop.stopping") : t("meetingPage.stop.stop")}
          </button>
        ) : null
      }
    />
  );

  if (loading) {
    return (
      <div className="meeting-page" data-testid="meeting-page" data-state="loading" data-folder-id={folderId}>
        {bar}
        <div className="mp-centre">{t("meetingPage.load.loading")}</div>
      </div>
    );
  }
  if (loadError || !session) {
    return (
      <div className="meeting-page" data-testid="meeting-page" data-state="error" data-folder-id={folderId}>
        {bar}
        <div className="mp-centre">
          <p className="mp-error" role="alert" data-testid="meeting-load-error">
            {loadError ? <LoadErrorText error={loadError} /> : t("meetingPage.load.notFoundShort")}
          </p>
          <div className="mp-actions">
            <button type="button" className="btn" data-testid="meeting-retry" onClick={() => setReload((n) => n + 1)}>
              {t("meetingPage.load.retry")}
            </button>
            <button type="button" className="btn" onClick={back}>
              {t("meetingPage.load.goBack")}
            </button>
          </div>
        </div>
      </div>
    );
  }

  const counts = actionCounts(body);
  const extras = extraTabs(doc, routineDocs, selectedDoc ? `doc:${selectedDoc}` : tab);
  const active = selectedDoc ? `doc:${selectedDoc}` : tab;
  const { shown, more } = splitTabs(extras, active);
  const routine = tab.startsWith("routine:") ? doc.routines.find((r) => `routine:${r.id}` === tab) : undefined;
  const chosenDoc = selectedDoc ? routineDocs.find((d) => d.file === selectedDoc) : undefined;
  const placeholder =
    tab === "summary"
      ? t("meetingPage.placeholders.summary")
      : tab === "actions"
        ? t("meetingPage.placeholders.actions")
        : tab === "notes"
          ? t("meetingPage.placeholders.notes")
          : isOptionalKey(tab)
            ? t("meetingPage.placeholders.routine")
            : "";

  const choose = (id: string) => {
    setMoreAt(null);
    if (id.startsWith("doc:")) {
      setSelectedDoc(id.slice(4));
      return;
    }
    setSelectedDoc(null);
    setTab(id as EditorTab);
  };

  const tabButton = (id: string, label: ReactNode, badge?: ReactNode) => (
    <button key={id} type="button" role="tab" className="mp-tab" data-testid={`meeting-tab-${id}`} aria-selected={active === id} onClick={() => choose(id)}>
      {label}
      {badge}
    </button>
  );

  return (
    <div className="meeting-page" data-testid="meeting-page" data-state="ready" data-folder-id={folderId} data-session-id={session.id} data-status={session.status}>
      {bar}
      <div className="mp-strip">
        <span className="note-pill" data-testid="meeting-save-state" data-state={saveStatus}>
          {saveStatus === "saving"
            ? t("meetingPage.save.saving")
            : saveStatus === "error"
              ? t("meetingPage.save.failed")
              : savedOnce
                ? t("meetingPage.save.saved")
                : ""}
        </span>
        <SaveReason status={saveStatus} reason={saveReason} testid="meeting-save-reason" />
        {folder ? <PageChromeChips chrome={chrome} icon={folder.icon} cover={folder.cover} /> : null}
      </div>
      <div className="mp-main">
        <div className="mp-column" ref={column}>
          {/* The shared page header shows the folder's cover and icon; its own title row stays
              hidden, since the meeting's title is the session's and is locked while processing. */}
          {folder ? (
            <PageHeader
              key={`header:${folder.id}`}
              pageRef={{ kind: "folder", id: folder.id }}
              icon={folder.icon}
              cover={folder.cover}
              coverPosition={folder.cover_position}
              chrome={chrome}
            />
          ) : null}
          <header className="mp-header" data-testid="meeting-header">
            <TitleField
              key={session.id}
              session={session}
              onSaved={(record) => {
                sessionRef.current = record;
                setSession(record);
                // A new title can move the meeting's folder: the page, its breadcrumb and its
                // media follow it to the new place.
                if (record.folder_id && record.folder_id !== folderId) void useVaultStore.getState().followRename(folderId, record.folder_id);
              }}
            />
            <Facts session={session} segments={segments} />
            <MeetingActions
              session={session}
              folderId={folderId}
              actionItemsTab={tab === "actions" && !selectedDoc}
              onBodyChanged={() => void refreshBody(session.id)}
              replaceSession={(record) => {
                sessionRef.current = record;
                setSession(record);
              }}
              clearTranscript={() => useTranscriptStore.getState().clearSegments()}
              reloadTranscript={() => void useTranscriptStore.getState().loadTranscript(session.id)}
              onFixSpeakers={() => {
                setPanelTouched(true);
                setPanelOpen(true);
                setPanelTab("transcript");
                setSpeakerCardOpens((n) => n + 1);
              }}
              back={back}
            />
          </header>
          <ProcessingBar sessionId={session.id} onRetry={() => void useRedoStore.getState().openRedo(session.id)} />
          {importError ? (
            <p className="mp-error" role="alert" data-testid="meeting-import-error">
              {t("meetingPage.importFailed", { reason: importError })}
            </p>
          ) : null}
          {session.video_path ? (
            <VideoCard
              ref={videoCard}
              url={video.url}
              error={videoError}
              evicted={!!session.media_evicted_at}
              durationSeconds={session.duration_seconds}
              recovering={recovering}
              onRetry={() => void recoverVideo()}
              column={column}
            />
          ) : null}
          <div className="mp-tabs" role="tablist">
            {summaryShown ? tabButton("summary", t("meetingPage.tabs.summary")) : null}
            {tabButton("actions", t("meetingPage.tabs.actions"), counts.open > 0 ? <span className="mp-badge">{counts.open}</span> : null)}
            {tabButton("notes", t("meetingPage.tabs.notes"))}
            {extras.length > 0 ? <span className="mp-tab-divider" aria-hidden="true" /> : null}
            {shown.map((x) => tabButton(x.id, extraLabel(x, t)))}
            {more.length > 0 ? (
              <button
                type="button"
                className="mp-tab"
                data-testid="meeting-tab-more"
                aria-label={t("meetingPage.tabs.more")}
                onClick={(e) => {
                  const r = e.currentTarget.getBoundingClientRect();
                  setMoreAt({ x: r.left, y: r.bottom + 4 });
                }}
              >
                {t("meetingPage.tabs.moreCount", { count: more.length })}
              </button>
            ) : null}
          </div>
          <Menu
            open={moreAt !== null}
            at={moreAt ?? { x: 0, y: 0 }}
            label={t("meetingPage.tabs.more")}
            onClose={() => setMoreAt(null)}
            items={more.map((x) => ({ id: x.id, label: extraLabel(x, t), onSelect: () => choose(x.id) }))}
          />
          {tab === "actions" && !selectedDoc ? (
            <p className="mp-muted mp-action-counts" data-testid="action-counts">
              {t("meetingPage.actions.open", { count: counts.open })}
              {counts.done > 0 ? t("meetingPage.actions.done", { count: counts.done }) : null}
            </p>
          ) : null}
          {tab === "summary" && pending && !selectedDoc ? (
            <div className="mp-waiting" data-testid="summary-waiting">
              <strong>{pending === "pulling" ? t("meetingPage.summaryBlocked.titlePulling") : t("meetingPage.summaryBlocked.titleNeedsRuntime")}</strong>
              <p>{t("meetingPage.summaryBlocked.body")}</p>
              {pending === "needs_runtime" ? (
                <button type="button" className="btn" data-testid="summary-set-up-ai" onClick={() => setLocalAiOpen(true)}>
                  {t("meetingPage.summaryBlocked.action")}
                </button>
              ) : null}
            </div>
          ) : null}
          {chosenDoc ? (
            <div className="mp-doc" data-testid="meeting-doc">
              <Byline name={chosenDoc.title} at={chosenDoc.updated_at} runId={chosenDoc.run_id} routineId={chosenDoc.routine_id} />
              <Markdown>{chosenDoc.body}</Markdown>
            </div>
          ) : (
            <div className="mp-editor" data-testid="meeting-editor" data-tab={tab}>
              {routine ? <Byline name={routine.name} at={routine.at} runId={routine.run} routineId={routine.id} /> : null}
              <RichEditor
                key={`${session.id}:${tab}`}
                value={readSection(doc, tab)}
                onChange={(markdown) => edit(tab, markdown)}
                placeholder={placeholder}
                reportPauseMs={EDITOR_REPORT_MS}
                uploadContext={upload}
                reportNow={reportNow}
              />
            </div>
          )}
        </div>
        <SidePanel
          open={panelOpen}
          tab={panelTab}
          onOpen={(k) => {
            setPanelTouched(true);
            setPanelOpen(true);
            setPanelTab(k);
          }}
          onCollapse={() => {
            setPanelTouched(true);
            setPanelOpen(false);
          }}
          sessionId={session.id}
          folderId={folderId}
          recording={status === "recording"}
          segments={segments}
          header={transcriptHeader(segments, { speakers: (count) => t("meetingPage.header.speakerCount", { count }), confidence: (percent) => t("meetingPage.transcript.confidence", { percent }) })}
          chapters={parseChapters(doc.chapters)}
          onSeek={session.video_path ? (seconds) => videoCard.current?.seek(seconds) : null}
          openActions={counts.open}
          hasAudio={!!session.audio_path}
          evicted={!!session.media_evicted_at}
          audio={audio}
          onRestored={() => void refreshAfterRestore(session.id)}
          transcript={{
            ownTranscript: transcriptOwner === session.id,
            busy: status === "finalizing" || status === "processing" || status === "enhancing" || reprocessingId === session.id,
            // The Reprocess button opens the same redo dialog as the More menu.
            reprocessing: reprocessingId === session.id,
            canReprocess: canRedo(session, reprocessingId !== null),
            reprocessError: reprocessError?.sessionId === session.id ? reprocessError.text : null,
            onReprocess: () => void useRedoStore.getState().openRedo(session.id),
            speakerCardOpens,
            speakerCard: (reassign, closeReassign) => (
              <SpeakerCard sessionId={session.id} mode={reassign ? "reassign" : "automatic"} onClose={closeReassign} />
            ),
            // An approved cleanup also marks the meeting file: it waits its turn in the save queue.
            cleanupRunner: (id, write) => saver.exclusive(id, write),
            onCleanupApplied: (id) => {
              useTranscriptStore.getState().clearSegments();
              void useTranscriptStore.getState().loadTranscript(id);
            },
          }}
        />
      </div>
      <LocalAiSetupDialog open={localAiOpen} onClose={() => setLocalAiOpen(false)} />
    </div>
  );

  // A restored version is the file's text now and replaces the page's body as it is: merged
  // like a rewrite of the back end, the page's own Notes would overwrite the restored ones.
  // Saved through the queue, it becomes the new commit that lets the restore itself be undone.
  async function refreshAfterRestore(id: string) {
    await saver.flush(id);
    try {
      const result = await commands.getMeetingMdBody(id);
      if (result.status !== "ok" || sessionRef.current?.id !== id) return;
      fileBody.current.set(id, result.data);
      const text = initialBody(result.data);
      showBody(text, sessionRef.current.status);
      saver.change(id, text);
    } catch {
      // the page keeps its text
    }
  }
}
