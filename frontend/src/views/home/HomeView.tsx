// The home section: the greeting with the day's sentence, the week at a glance, the six entry
// tiles, the calendar of the next seven days, the recent sessions and the open action items.
// It only reads; every action opens a dialog, navigates, or (Record & join) starts a meeting.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { KeyboardEvent as ReactKeyboardEvent, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import type { ActionItem, CalendarEventView, MeetingSession } from "../../gen/types";
import { commands } from "../../lib/commands";
import { emit, useShownInterval } from "../../lib/events";
import { openWebLink } from "../../components/openLink";
import { useFrameStore } from "../../stores/frameStore";
import { recordNowArgs } from "../../components/MeetingStartCard";
import { MeetingNotice, noticeAccepted } from "../../onboarding/MeetingNotice";
import { openMeetingFolder } from "../../stores/openMeeting";
import { formatBinding } from "../../settings/keys";
import { useAuthStore } from "../../stores/authStore";
import { RECENT_SESSIONS, useMeetingRecordingStore } from "../../stores/meetingRecordingStore";
import { useNavigationStore } from "../../stores/navigationStore";
import { ProcessingRowIndicator } from "../../components/processing/Processing";
import { useSettingsStore } from "../../stores/settingsStore";
import { knownFolders, useVaultStore } from "../../stores/vaultStore";
import { levelsNaming } from "../../stores/vaultTree";
import { TopBar } from "../vault/TopBar";
import { CalendarCard } from "./CalendarCard";
import type { CalendarActions } from "./CalendarCard";
import { useCalendar } from "./useCalendar";
import {
  START_RECORDING_EVENT,
  assigneeInitials,
  capturedText,
  coversWeek,
  folderPath,
  greetingName,
  greetingOf,
  heroOf,
  recentSessions,
  sessionDuration,
  sessionIcon,
  sessionTime,
  sessionTitle,
  startLine,
  startRecordingDetail,
  timeText,
  weekStats,
} from "./homeRules";
import type { Hero } from "./homeRules";
import "./home.css";

export const CLOCK_MS = 60_000;
export const START_TIMEOUT_MS = 30_000;
const RECENT_COUNT = 6;
const ACTION_SESSIONS = 5;
const ACTION_SHOWN = 6;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  // Read again when the window is shown, and as each minute begins while it is (the page shows
  // the time of day); a read within the minute already held draws nothing again.
  useShownInterval(
    () => setNow((held) => (Math.floor(held / CLOCK_MS) === Math.floor(Date.now() / CLOCK_MS) ? held : Date.now())),
    CLOCK_MS,
    true,
    true,
  );
  return now;
}

function heroText(t: TFunction, hero: Hero, locale: string): string {
  switch (hero.kind) {
    case "oneLeft":
      return t("home.hero.oneLeft", { title: hero.next.title?.trim() || t("home.hero.untitled"), time: timeText(hero.next.starts_at_ms, locale) });
    case "manyLeft":
      return t("home.hero.manyLeft", { count: hero.count, title: hero.next.title?.trim() || t("home.hero.untitled"), time: timeText(hero.next.starts_at_ms, locale) });
    case "doneWithItems":
      return t("home.hero.doneWithItems", { count: hero.count });
    case "done":
      return t("home.hero.done");
    case "clearLoops":
      return t("home.hero.clearLoops", { count: hero.count });
    case "clearCaptured":
      return t("home.hero.clearCaptured", { count: hero.count });
    default:
      return t("home.hero.cleanSlate");
  }
}

function greetingWord(t: TFunction, hour: number): string {
  const g = greetingOf(hour);
  if (g === "morning") return t("home.greeting.morning");
  if (g === "afternoon") return t("home.greeting.afternoon");
  return t("home.greeting.evening");
}

interface LoopItem {
  item: ActionItem;
  session: MeetingSession;
}

// The action items of the first five sessions, read again whenever the list changes; an answer
// for a list that has changed since is dropped, and a failed read counts as no items.
function useActionItems(sessions: readonly MeetingSession[]): { items: LoopItem[] | null; total: number } {
  const [state, setState] = useState<{ items: LoopItem[] | null; total: number }>({ items: null, total: 0 });
  const generation = useRef(0);
  useEffect(() => {
    const mine = ++generation.current;
    const first = sessions.slice(0, ACTION_SESSIONS);
    void Promise.all(
      first.map(async (session) => {
        try {
          const r = await commands.listSessionActionItems(session.id);
          return r.status === "ok" ? r.data.map((item) => ({ item, session })) : [];
        } catch {
          return [];
        }
      }),
    ).then((lists) => {
      if (mine !== generation.current) return;
      const all = lists.flat();
      setState({ items: all, total: all.length });
    });
  }, [sessions]);
  return state;
}

// The most sessions the week's statistics read; a week of more counts these.
const WEEK_SESSIONS_MOST = 2048;

// The sessions the week's statistics count. The store holds the latest eight; when all eight
// are of this week, the sessions are read again, four times as many each time, until the list
// reaches back past the week, so that a busy week counts all of its meetings. While a read for a
// changed list is on its way the last one still counts (the number does not drop to eight and
// back); an answer for a list that has changed since is dropped, and a failed read counts what
// was read before it.
function useWeekSessions(sessions: readonly MeetingSession[]): readonly MeetingSession[] {
  const [read, setRead] = useState<readonly MeetingSession[] | null>(null);
  const generation = useRef(0);
  useEffect(() => {
    const mine = ++generation.current;
    if (coversWeek(sessions, RECENT_SESSIONS, Date.now())) return;
    void (async () => {
      let list = sessions;
      for (let asked = RECENT_SESSIONS * 4; asked <= WEEK_SESSIONS_MOST; asked *= 4) {
        const answer = await commands.getMeetingSessions(asked).catch(() => null);
        if (mine !== generation.current) return;
        if (answer?.status !== "ok") break;
        list = answer.data;
        if (coversWeek(list, asked, Date.now())) break;
      }
      setRead(list);
    })();
  }, [sessions]);
  return read === null || coversWeek(sessions, RECENT_SESSIONS, Date.now()) ? sessions : read;
}

// A session's meeting: the vault, and the folder's meeting page (or the folder) when it has one.
async function openSessionRow(session: MeetingSession): Promise<void> {
  useNavigationStore.getState().setCurrentSection("vault");
  if (!session.folder_id) return;
  await openMeetingFolder(session.folder_id);
}

const activate = (run: () => void) => (e: ReactKeyboardEvent) => {
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    run();
  }
};

function KeyCap({ binding }: { binding: string | undefined }) {
  if (!binding) return null;
  return <kbd className="home-key">{formatBinding(binding)}</kbd>;
}

function Tile({ anchor, title, body, large, disabled, tooltip, onClick, children }: { anchor: string; title: string; body: ReactNode; large?: boolean; disabled?: boolean; tooltip?: string; onClick(): void; children?: ReactNode }) {
  return (
    <button type="button" className={`home-tile${large ? " home-tile-large" : ""}`} data-tour={anchor} data-testid={anchor} disabled={disabled} title={tooltip} onClick={onClick}>
      <span className="home-tile-title">{title}</span>
      <span className="home-tile-body">{body}</span>
      {children}
    </button>
  );
}

export function HomeView() {
  const { t, i18n } = useTranslation();
  const locale = i18n.language;
  const nowMs = useNow();
  const collapsed = useNavigationStore((s) => s.sidebarCollapsed);
  const toggleSidebar = useNavigationStore((s) => s.toggleSidebar);
  const setSection = useNavigationStore((s) => s.setCurrentSection);
  const sessions = useMeetingRecordingStore((s) => s.sessions);
  // Set by the recording flow while it starts a meeting.
  const busyAction = useMeetingRecordingStore((s) => s.busyAction);
  const listed = useVaultStore((s) => s.folders);
  const levels = useVaultStore((s) => s.childFolders);
  const folders = useMemo(() => knownFolders({ folders: listed, childFolders: levels }), [listed, levels]);
  const settings = useSettingsStore((s) => s.settings);
  const user = useAuthStore((s) => s.user);
  const today = useCalendar(1440);
  const week = useCalendar(10080);
  const loops = useActionItems(sessions);
  const [startError, setStartError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const startingRef = useRef(false);
  // The event whose Record & join waits for the recording notice, which comes before any first
  // meeting recording as it does in the meeting picker.
  const [noticeFor, setNoticeFor] = useState<CalendarEventView | null>(null);

  useEffect(() => {
    void useMeetingRecordingStore.getState().refresh();
  }, []);

  const weekSessions = useWeekSessions(sessions);
  const stats = useMemo(() => weekStats(weekSessions, nowMs), [weekSessions, nowMs]);
  const captured = capturedText(stats.seconds, locale);
  const line = startLine(settings);
  const startBody =
    line.kind === "offline"
      ? t("home.tiles.start.body")
      : line.kind === "noLanguageModel"
        ? t("home.tiles.start.bodyNoModel")
        : t("home.tiles.start.bodyServices", { services: line.services.join(", ") });
  const hero = heroOf(today.events, nowMs, loops.total, stats.meetings);
  const hour = new Date(nowMs).getHours();
  const name = greetingName(user?.display_name, user?.email);
  const greeting = greetingWord(t, hour);
  const bindings = settings?.bindings;
  const binding = (id: string) => bindings?.[id]?.current_binding || undefined;
  const pushToTalk = settings?.push_to_talk ?? false;

  const startMeeting = () => {
    setStartError(null);
    emit("open-recording-flow").catch((e: unknown) => setStartError(message(e)));
  };

  // Opens the meeting's address and records it into the Inbox, linked to the event, as the
  // meeting-start card's "Record now" does. One start at a time: a second press while the
  // first is on its way does nothing.
  const recordAndJoin = useCallback(async (event: CalendarEventView) => {
    if (startingRef.current) return;
    startingRef.current = true;
    setStarting(true);
    setStartError(null);
    const url = event.conferencing_url;
    if (url) {
      void openWebLink(url);
    }
    window.dispatchEvent(new CustomEvent(START_RECORDING_EVENT, { detail: startRecordingDetail(event, Date.now()) }));
    const { folder, title, link } = recordNowArgs({ title: event.title, source: event.source, provider_event_id: event.provider_event_id, folder: null, title_suggestion: null });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timedOut = new Error(t("home.errors.startTimedOut"));
    try {
      const timeout = new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(timedOut), START_TIMEOUT_MS);
      });
      // Through the recording store, so the start tile shows "Starting…" for this start too.
      const store = useMeetingRecordingStore.getState();
      await Promise.race([store.startRecording({ parentFolderId: folder, title, recordVideo: false, calendarEvent: link }), timeout]);
    } catch (e) {
      // The back end's watchdogs own a start that answers late; the page only stops waiting.
      if (e === timedOut) useMeetingRecordingStore.getState().abandonStart();
      setStartError(message(e));
    } finally {
      clearTimeout(timer);
      startingRef.current = false;
      setStarting(false);
    }
  }, [t]);
  const recordAfterNotice = useCallback(
    async (event: CalendarEventView) => {
      if (await noticeAccepted()) await recordAndJoin(event);
      else setNoticeFor(event);
    },
    [recordAndJoin],
  );
  const actions: CalendarActions = { recordAndJoin: (e) => void recordAfterNotice(e), starting };

  const recent = recentSessions(sessions, RECENT_COUNT);
  // The recent meetings name their folders' paths from the tree's levels that hold them (the
  // tree beside reads most of them anyway), never from the whole vault's list: on a large vault
  // that list is megabytes the page would parse and keep for six lines.
  const recentFolders = recent.map((s) => s.folder_id ?? "").join("\n");
  useEffect(() => {
    void useVaultStore.getState().ensureLevels(levelsNaming(recentFolders.split("\n")));
  }, [recentFolders]);
  const names = { voiceMemo: t("home.recent.voiceMemo"), dictation: t("home.recent.dictation"), untitled: t("home.recent.untitled") };
  const shownLoops = loops.items?.slice(0, ACTION_SHOWN) ?? [];

  return (
    <div className="home-view" data-testid="home-view">
      {noticeFor ? (
        <MeetingNotice
          open
          onContinue={() => {
            const event = noticeFor;
            setNoticeFor(null);
            void recordAndJoin(event);
          }}
          onCancel={() => setNoticeFor(null)}
        />
      ) : null}
      <TopBar crumbs={[{ icon: { glyph: "home" }, label: t("home.crumb") }]} sidebarCollapsed={collapsed} onToggleSidebar={toggleSidebar} />
      <div className="home-scroll">
        <section className="home-hero" data-testid="home-hero">
          <p className="home-dateline">
            <span>{t("home.today")}</span>
            <span>{new Date(nowMs).toLocaleDateString(locale, { weekday: "long", month: "long", day: "numeric" })}</span>
            <span>{timeText(nowMs, locale)}</span>
          </p>
          <h1 className="home-greeting" data-testid="home-greeting">
            {name ? t("home.greeting.named", { greeting, name }) : t("home.greeting.plain", { greeting })}
          </h1>
          <p className="home-sentence" data-testid="home-sentence">
            {heroText(t, hero, locale)}
          </p>
        </section>

        <section className="home-stats" aria-label={t("home.stats.heading")} data-testid="home-stats">
          <h2>{t("home.stats.heading")}</h2>
          <div className="home-stat" data-stat="meetings">
            <span className="home-stat-value">{stats.meetings}</span>
            <span className="home-stat-label">{t("home.stats.meetings")}</span>
          </div>
          <div className="home-stat" data-stat="captured">
            <span className="home-stat-value">
              {captured.value}
              <span className="home-stat-unit">{captured.unit === "min" ? t("home.stats.min") : t("home.stats.hrs")}</span>
            </span>
            <span className="home-stat-label">{t("home.stats.captured")}</span>
          </div>
          <div className="home-stat" data-stat="loops">
            <span className="home-stat-value">{loops.total}</span>
            <span className="home-stat-label">{t("home.stats.openLoops")}</span>
          </div>
        </section>

        {startError ? (
          <p className="home-alert" role="alert" data-testid="home-start-error">
            {startError}
          </p>
        ) : null}

        <section className="home-tiles">
          <Tile
            anchor="home-start-meeting"
            large
            title={t("home.tiles.start.title")}
            body={startBody}
            disabled={busyAction === "start" || starting}
            tooltip={busyAction === "start" || starting ? t("home.tiles.start.starting") : undefined}
            onClick={startMeeting}
          >
            <KeyCap binding={binding("start_meeting")} />
          </Tile>
          <Tile anchor="home-import" title={t("home.tiles.import.title")} body={t("home.tiles.import.body")} onClick={() => useFrameStore.getState().setImportDialogOpen(true)} />
          <Tile anchor="home-add-link" title={t("home.tiles.link.title")} body={t("home.tiles.link.body")} onClick={() => useFrameStore.getState().setCaptureDialogOpen(true)} />
          <Tile
            anchor="home-dictation"
            title={t("home.tiles.dictate.title")}
            body={
              pushToTalk && binding("transcribe") ? (
                <>
                  {t("home.tiles.dictate.hold")} <KeyCap binding={binding("transcribe")} /> {t("home.tiles.dictate.speak")}
                </>
              ) : (
                t("home.tiles.dictate.enable")
              )
            }
            onClick={() => setSection("dictation")}
          />
          <Tile
            anchor="home-new-note"
            title={t("home.tiles.note.title")}
            body={t("home.tiles.note.body")}
            onClick={() => {
              setSection("vault");
              useVaultStore.getState().openNewPagePrompt();
            }}
          >
            <KeyCap binding={binding("create_note")} />
          </Tile>
          <Tile anchor="home-record-note" title={t("home.tiles.record.title")} body={t("home.tiles.record.body")} onClick={() => useFrameStore.getState().setRecordingSheetOpen(true)}>
            <KeyCap binding={binding("new_recording")} />
          </Tile>
        </section>

        <CalendarCard week={week} nowMs={nowMs} actions={actions} />

        <div className="home-columns">
          <section className="home-card home-recent" data-testid="home-recent">
            <header className="home-card-head">
              <h3>{t("home.recent.heading")}</h3>
              <button type="button" className="home-link" onClick={() => setSection("vault")}>
                {t("home.recent.openVault")}
              </button>
            </header>
            {recent.length === 0 ? (
              <p className="home-muted">{t("home.recent.empty")}</p>
            ) : (
              <ul className="home-list" role="none">
                {recent.map((s) => {
                  const Icon = sessionIcon(s.kind);
                  const open = () => void openSessionRow(s).catch((e: unknown) => setStartError(message(e)));
                  return (
                    <li key={s.id} className="home-row" role="button" tabIndex={0} data-session-id={s.id} onClick={open} onKeyDown={activate(open)}>
                      <span className="home-row-icon" aria-hidden="true">
                        <Icon size={16} />
                      </span>
                      <span className="home-row-main">
                        <span className="home-row-title" dir="auto">
                          {sessionTitle(s, names, locale)}
                          <ProcessingRowIndicator sessionId={s.id} />
                        </span>
                        <span className="home-row-meta">
                          {sessionTime(s.started_at, nowMs, t("home.recent.today"), locale)} · {folderPath(folders, s.folder_id) ?? t("home.recent.unfiled")}
                        </span>
                      </span>
                      <span className="home-row-duration">{sessionDuration(s.duration_seconds)}</span>
                    </li>
                  );
                })}
              </ul>
            )}
          </section>

          <section className="home-card home-loops" data-testid="home-loops">
            <header className="home-card-head">
              <h3>{t("home.loops.heading")}</h3>
              <span className="home-muted">{loops.total > 0 ? t("home.loops.count", { count: loops.total }) : t("home.loops.generated")}</span>
            </header>
            {loops.items === null ? (
              <p className="home-muted">{t("home.loops.loading")}</p>
            ) : shownLoops.length === 0 ? (
              <p className="home-muted">{t("home.loops.empty")}</p>
            ) : (
              <ul className="home-list" role="none">
                {shownLoops.map(({ item, session }, i) => {
                  const open = () => void openSessionRow(session).catch((e: unknown) => setStartError(message(e)));
                  return (
                    <li key={`${session.id}-${i}`} className="home-row home-loop" role="button" tabIndex={0} onClick={open} onKeyDown={activate(open)}>
                      <span className="home-check" aria-hidden="true" />
                      <span className="home-row-main">
                        <span className="home-row-title" dir="auto">
                          {item.description}
                          <span className="home-muted">{t("home.loops.from", { title: sessionTitle(session, names, locale) })}</span>
                        </span>
                      </span>
                      {item.assignee ? <span className="home-assignee">{assigneeInitials(item.assignee)}</span> : null}
                      {item.due ? <span className="home-due">{t("home.loops.due", { due: item.due })}</span> : null}
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
        </div>
      </div>
    </div>
  );
}
