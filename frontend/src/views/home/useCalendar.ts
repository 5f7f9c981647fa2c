// The calendar as the home page reads it: the upcoming events of a window, the calendar
// accounts and the system calendar's status, read together on mount, every 90 s while the
// window is shown (and when it is shown again), when the window gains focus and when the
// integrations change. A read never starts while one runs; a
// failed read keeps what the last good one gave, and a read that finds everything as it was
// changes nothing the page draws.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AppleCalendarStatus, CalendarEventView, IntegrationSummary } from "../../gen/types";
import { commands } from "../../lib/commands";
import { subscription, useShownInterval } from "../../lib/events";
import { afterCalendarRead } from "./homeRules";

export const CALENDAR_POLL_MS = 90_000;

export interface CalendarState {
  events: CalendarEventView[];
  integrations: IntegrationSummary[];
  apple: AppleCalendarStatus | null;
  // Until the first read has answered; later reads change the lists in place.
  loading: boolean;
  error: string | null;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useCalendar(windowMinutes: number): CalendarState {
  const [state, setState] = useState<CalendarState>({ events: [], integrations: [], apple: null, loading: true, error: null });
  const running = useRef(false);
  const alive = useRef(true);

  const read = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    try {
      const [events, integrations, apple] = await Promise.allSettled([
        commands.listUpcomingCalendarEvents(windowMinutes),
        commands.listCalendarIntegrations(),
        commands.appleCalendarStatus(),
      ]);
      if (!alive.current) return;
      const errors: string[] = [];
      const change: Partial<CalendarState> = { loading: false };
      if (events.status === "fulfilled" && events.value.status === "ok") change.events = events.value.data;
      else errors.push(events.status === "rejected" ? message(events.reason) : String((events.value as { error: string }).error));
      if (integrations.status === "fulfilled" && integrations.value.status === "ok") change.integrations = integrations.value.data;
      else errors.push(integrations.status === "rejected" ? message(integrations.reason) : String((integrations.value as { error: string }).error));
      if (apple.status === "fulfilled") change.apple = apple.value;
      else errors.push(message(apple.reason));
      change.error = errors[0] ?? null;
      setState((s) => afterCalendarRead(s, change));
    } finally {
      running.current = false;
    }
  }, [windowMinutes]);

  useEffect(() => {
    alive.current = true;
    void read();
    const onFocus = () => void read();
    window.addEventListener("focus", onFocus);
    const stop = subscription("integrations-changed", () => void read());
    return () => {
      alive.current = false;
      window.removeEventListener("focus", onFocus);
      stop();
    };
  }, [read]);
  useShownInterval(() => void read(), CALENDAR_POLL_MS);

  return state;
}
