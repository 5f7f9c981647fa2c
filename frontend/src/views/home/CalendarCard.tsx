// The home page's calendar of the next seven days: the accounts link, the agenda, the day and
// week time grids, and the popover of one event with its join and record buttons.
import { ExternalLinkIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import type { CalendarEventView } from "../../gen/types";
import { useDismiss } from "../../components/ui/useDismiss";
import { openWebLink } from "../../components/openLink";
import { webAppBase } from "../../settings/CalendarPage";
import { calendarManageUrl } from "../../settings/integrations";
import { useFrameStore } from "../../stores/frameStore";
import type { CalendarState } from "./useCalendar";
import {
  HOUR_ROW_PX,
  POPOVER_WIDTH,
  attendeeColour,
  attendeeInitials,
  blockDetail,
  calendarDays,
  eventBox,
  hourRange,
  isLive,
  layoutLanes,
  minutesUntil,
  popoverPlacement,
  relativeTime,
  sourceColour,
  timeText,
} from "./homeRules";
import type { CalendarDay, Relative } from "./homeRules";

type View = "agenda" | "day" | "week";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function relativeText(t: TFunction, r: Relative): string {
  if (r.kind === "now") return t("home.calendar.sync.justNow");
  const n = r.amount;
  if (r.kind === "future") {
    if (r.unit === "m") return t("home.calendar.sync.inMinutes", { n });
    if (r.unit === "h") return t("home.calendar.sync.inHours", { n });
    return t("home.calendar.sync.inDays", { n });
  }
  if (r.unit === "m") return t("home.calendar.sync.minutesAgo", { n });
  if (r.unit === "h") return t("home.calendar.sync.hoursAgo", { n });
  return t("home.calendar.sync.daysAgo", { n });
}

const dayLabel = (ms: number, locale: string) =>
  `${new Date(ms).toLocaleDateString(locale, { weekday: "short" })} ${new Date(ms).getDate()}`;

const eventTitle = (t: TFunction, e: CalendarEventView) => e.title?.trim() || t("home.calendar.untitled");

function Avatars({ event }: { event: CalendarEventView }) {
  const shown = event.attendees.slice(0, 3);
  const rest = event.attendees.length - shown.length;
  if (event.attendees.length === 0) return null;
  return (
    <span className="home-avatars" title={event.attendees.join(", ")}>
      {shown.map((a) => (
        <span
          key={a}
          className={`home-avatar${event.organizer_email && a.toLowerCase() === event.organizer_email.toLowerCase() ? " home-avatar-organiser" : ""}`}
          style={{ background: attendeeColour(a) }}
        >
          {attendeeInitials(a)}
        </span>
      ))}
      {rest > 0 ? <span className="home-avatar-more">+{rest}</span> : null}
    </span>
  );
}

// The running mark or the minutes to the start, when either applies.
function Soon({ event, nowMs }: { event: CalendarEventView; nowMs: number }) {
  const { t } = useTranslation();
  if (isLive(event, nowMs)) return <span className="home-live">{t("home.calendar.live")}</span>;
  const min = minutesUntil(event, nowMs);
  return min === null ? null : <span className="home-soon">{t("home.calendar.startsIn", { min })}</span>;
}

interface Opened {
  event: CalendarEventView;
  anchor: HTMLElement;
}

export interface CalendarActions {
  recordAndJoin(event: CalendarEventView): void;
  starting: boolean;
}

function Popover({ opened, onClose, actions }: { opened: Opened; onClose(): void; actions: CalendarActions }) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language;
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const { event } = opened;

  useLayoutEffect(() => {
    const rect = opened.anchor.getBoundingClientRect();
    const height = box.current?.offsetHeight ?? 180;
    setPlace(popoverPlacement(rect, { width: window.innerWidth, height: window.innerHeight }, height));
  }, [opened]);

  // A press on the event's own row is left to the row, which toggles the popover.
  useDismiss(true, onClose, (target) => !!box.current?.contains(target) || opened.anchor.contains(target));

  const attendees = event.attendees.slice(0, 5).join(", ") + (event.attendees.length > 5 ? ` +${event.attendees.length - 5}` : "");
  const when = event.is_all_day
    ? t("home.calendar.allDay")
    : `${timeText(event.starts_at_ms, locale)}–${timeText(event.ends_at_ms, locale)}`;
  const join = async () => {
    if (event.conferencing_url) await openWebLink(event.conferencing_url);
  };
  const style: CSSProperties = { width: POPOVER_WIDTH, left: place?.left ?? 0, top: place?.top ?? 0, visibility: place ? "visible" : "hidden" };
  return (
    <div className="home-popover" role="dialog" aria-label={eventTitle(t, event)} ref={box} style={style} data-testid="home-event-popover">
      <p className="home-popover-title">{eventTitle(t, event)}</p>
      <p className="home-popover-when">
        {when}
        {event.integration_email ? ` · ${event.integration_email}` : ""}
      </p>
      {attendees ? <p className="home-popover-attendees">{attendees}</p> : null}
      <div className="home-popover-actions">
        {event.conferencing_url ? (
          <>
            <button type="button" className="btn" onClick={() => void join()}>
              {t("home.calendar.join")}
            </button>
            <button
              type="button"
              className="btn btn-primary"
              disabled={actions.starting}
              onClick={() => {
                onClose();
                actions.recordAndJoin(event);
              }}
            >
              {t("home.calendar.recordAndJoin")}
            </button>
          </>
        ) : null}
        <button
          type="button"
          className="btn"
          onClick={() => {
            onClose();
            useFrameStore.getState().openMeetingPicker(event.title ?? "");
          }}
        >
          {t("home.calendar.recordWithTitle")}
        </button>
      </div>
    </div>
  );
}

function Agenda({ days, nowMs, onOpen }: { days: CalendarDay[]; nowMs: number; onOpen(e: CalendarEventView, anchor: HTMLElement): void }) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language;
  return (
    <div className="home-agenda" data-testid="home-agenda">
      {days.map((day, i) => {
        const events = [...day.allDay, ...day.timed];
        if (events.length === 0) return null;
        const label = dayLabel(day.startMs, locale);
        const head = i === 0 ? t("home.calendar.today") : i === 1 ? t("home.calendar.tomorrow") : label;
        return (
          <section key={day.startMs} className="home-agenda-day">
            <h4>
              {head}
              {i < 2 ? <span className="home-agenda-date">{label}</span> : null}
            </h4>
            {events.map((e) => (
              <button key={`${day.startMs}-${e.id}`} type="button" className="home-agenda-row" data-event-id={e.id} onClick={(ev) => onOpen(e, ev.currentTarget)}>
                <span className="home-dot" style={{ background: sourceColour(e.source, e.integration_email) }} />
                <span className="home-agenda-time">{e.is_all_day ? t("home.calendar.allDay") : timeText(e.starts_at_ms, locale)}</span>
                <span className="home-agenda-title">{eventTitle(t, e)}</span>
                <Soon event={e} nowMs={nowMs} />
                <Avatars event={e} />
              </button>
            ))}
          </section>
        );
      })}
    </div>
  );
}

function TimeGrid({ days, nowMs, onOpen }: { days: CalendarDay[]; nowMs: number; onOpen(e: CalendarEventView, anchor: HTMLElement): void }) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language;
  const range = hourRange(days);
  const hours = Array.from({ length: range.last - range.first }, (_, i) => range.first + i);
  const gridPx = hours.length * HOUR_ROW_PX;
  const scroller = useRef<HTMLDivElement>(null);
  const anyAllDay = days.some((d) => d.allDay.length > 0);
  const today = days.find((d) => d.startMs <= nowMs && nowMs < d.endMs);
  const nowHours = today ? (nowMs - today.startMs) / 3_600_000 : -1;
  const nowInside = today !== undefined && nowHours >= range.first && nowHours < range.last;

  useEffect(() => {
    const el = scroller.current;
    if (!el || !today) return;
    el.scrollTop = Math.max(0, (Math.floor(nowHours) - 1 - range.first) * HOUR_ROW_PX);
    // Only when the grid first shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const columns = `48px repeat(${days.length}, 1fr)`;
  return (
    <div className="home-grid" data-testid="home-grid">
      <div className="home-grid-head" style={{ gridTemplateColumns: columns }}>
        <span />
        {days.map((d) => (
          <span key={d.startMs} className="home-grid-day">
            {dayLabel(d.startMs, locale)}
          </span>
        ))}
      </div>
      {anyAllDay ? (
        <div className="home-grid-allday" style={{ gridTemplateColumns: columns }}>
          <span className="home-grid-hour">{t("home.calendar.allDay")}</span>
          {days.map((d) => (
            <span key={d.startMs} className="home-grid-allday-cell">
              {d.allDay.map((e) => (
                <button key={e.id} type="button" className="home-block home-block-allday" style={{ borderColor: sourceColour(e.source, e.integration_email) }} onClick={(ev) => onOpen(e, ev.currentTarget)}>
                  {eventTitle(t, e)}
                </button>
              ))}
            </span>
          ))}
        </div>
      ) : null}
      <div className="home-grid-body" ref={scroller}>
        <div className="home-grid-inner" style={{ gridTemplateColumns: columns, height: gridPx }}>
          <div className="home-grid-hours">
            {hours.map((h) => (
              <span key={h} className="home-grid-hour" style={{ height: HOUR_ROW_PX }}>
                {`${String(h).padStart(2, "0")}:00`}
              </span>
            ))}
          </div>
          {days.map((d) => {
            const lanes = layoutLanes(d.timed);
            return (
              <div key={d.startMs} className="home-grid-column" style={{ backgroundSize: `100% ${HOUR_ROW_PX}px` }}>
                {d.timed.map((e, i) => {
                  const box = eventBox(e, d.startMs, range);
                  const lane = lanes[i]!;
                  const detail = blockDetail(box.height);
                  const live = isLive(e, nowMs);
                  const style: CSSProperties = {
                    top: box.top,
                    height: box.height,
                    left: `${(lane.lane / lane.lanes) * 100}%`,
                    width: `${100 / lane.lanes}%`,
                    borderLeftColor: sourceColour(e.source, e.integration_email),
                  };
                  return (
                    <button
                      key={e.id}
                      type="button"
                      className={`home-block${live ? " home-block-live" : ""}`}
                      style={style}
                      data-event-id={e.id}
                      data-lane={lane.lane}
                      data-lanes={lane.lanes}
                      onClick={(ev) => onOpen(e, ev.currentTarget)}
                    >
                      <span className="home-block-title">{eventTitle(t, e)}</span>
                      {detail !== "title" ? <Avatars event={e} /> : null}
                      {detail === "full" ? (
                        isLive(e, nowMs) || minutesUntil(e, nowMs) !== null ? (
                          <Soon event={e} nowMs={nowMs} />
                        ) : (
                          <span className="home-block-time">{`${timeText(e.starts_at_ms, locale)}–${timeText(e.ends_at_ms, locale)}`}</span>
                        )
                      ) : null}
                    </button>
                  );
                })}
                {nowInside && d === today ? (
                  <span className="home-now-line" style={{ top: ((nowHours - range.first) / (range.last - range.first)) * gridPx }} data-testid="home-now-line" />
                ) : null}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

export function CalendarCard({ week, nowMs, actions }: { week: CalendarState; nowMs: number; actions: CalendarActions }) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language;
  const [view, setView] = useState<View>("agenda");
  const [dayIndex, setDayIndex] = useState(0);
  const [opened, setOpened] = useState<Opened | null>(null);
  const days = useMemo(() => calendarDays(week.events, nowMs), [week.events, nowMs]);
  const connected = week.integrations.length + (week.apple === "authorized" ? 1 : 0);
  const newestSync = week.integrations.reduce<number | null>((m, i) => (i.last_synced_at !== null && (m === null || i.last_synced_at > m) ? i.last_synced_at : m), null);
  const needsReauth = week.integrations.some((i) => i.status === "needs_reauth");
  const anyEvents = days.some((d) => d.allDay.length + d.timed.length > 0);

  const openDashboard = async () => {
    let base: string;
    try {
      base = await webAppBase();
    } catch (e) {
      console.warn("[home] could not find the web app's address:", message(e));
      return;
    }
    await openWebLink(calendarManageUrl(base));
  };
  const open = (event: CalendarEventView, anchor: HTMLElement) => setOpened({ event, anchor });

  let body;
  if (week.loading && week.events.length === 0) body = <p className="home-muted">{t("home.calendar.loading")}</p>;
  // A calendar that could not be read is not one that was never connected.
  else if (connected === 0 && week.error !== null)
    body = (
      <p className="home-muted" data-testid="home-calendar-unreachable">
        {t("integrationPages.calendar.stale.title")}
      </p>
    );
  else if (connected === 0) body = <p className="home-muted">{t("home.calendar.noCalendar")}</p>;
  else if (!anyEvents) body = <p className="home-muted">{t("home.calendar.empty")}</p>;
  else if (view === "agenda") body = <Agenda days={days} nowMs={nowMs} onOpen={open} />;
  else body = <TimeGrid key={view} days={view === "day" ? [days[dayIndex]!] : days} nowMs={nowMs} onOpen={open} />;

  return (
    <section className="home-card home-calendar" data-testid="home-calendar" data-view={view}>
      <header className="home-card-head">
        <h3>{t("home.calendar.heading")}</h3>
        <button type="button" className="home-link" title={t("home.calendar.dashboardTitle")} onClick={() => void openDashboard()} data-testid="home-calendar-link">
          {connected > 0 ? t("home.calendar.synced", { count: connected }) : t("home.calendar.connect")}
          {newestSync !== null ? ` · ${relativeText(t, relativeTime(newestSync, nowMs))}` : ""}
          <ExternalLinkIcon size={13} aria-hidden="true" className="home-link-out" />
        </button>
        {needsReauth ? <span className="home-badge">{t("home.calendar.reconnect")}</span> : null}
        <div className="home-switch" role="tablist" aria-label={t("home.calendar.heading")}>
          {(["agenda", "day", "week"] as const).map((v) => (
            <button key={v} type="button" role="tab" aria-selected={view === v} className={view === v ? "active" : ""} onClick={() => setView(v)}>
              {v === "agenda" ? t("home.calendar.view.agenda") : v === "day" ? t("home.calendar.view.day") : t("home.calendar.view.week")}
            </button>
          ))}
        </div>
      </header>
      {view === "day" ? (
        <div className="home-day-pick" role="tablist">
          {days.map((d, i) => (
            <button key={d.startMs} type="button" role="tab" aria-selected={i === dayIndex} className={i === dayIndex ? "active" : ""} onClick={() => setDayIndex(i)}>
              {dayLabel(d.startMs, locale)}
            </button>
          ))}
        </div>
      ) : null}
      <div className="home-calendar-body">{body}</div>
      {opened ? <Popover opened={opened} onClose={() => setOpened(null)} actions={actions} /> : null}
    </section>
  );
}
