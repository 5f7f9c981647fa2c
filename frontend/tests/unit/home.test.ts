// The home page's rules: greeting hours and names, the week's statistics, the hero sentence, the
// calendar's days, lanes and boxes, colours, and the recent rows' texts. The zone is fixed so
// that local days and hours are the same on every machine.
process.env.TZ = "Europe/Berlin";

import { afterEach, describe, expect, it, vi } from "vitest";
import type { CalendarEventView, Folder, MeetingSession } from "../../src/gen/types";
import { ticksOnTheClock } from "../../src/lib/events";
import { hash31 } from "../../src/meeting/speakers";
import {
  afterCalendarRead,
  attendeeInitials,
  blockDetail,
  calendarDays,
  capturedText,
  coversWeek,
  eventBox,
  folderPath,
  greetingName,
  greetingOf,
  heroOf,
  recentSessions,
  startLine,
  hourRange,
  layoutLanes,
  minutesUntil,
  popoverPlacement,
  relativeTime,
  sessionDuration,
  sessionTime,
  sessionTitle,
  sourceHue,
  startRecordingDetail,
  weekStats,
} from "../../src/views/home/homeRules";

// Wednesday 4 March 2026 in Berlin (UTC+1).
const at = (hhmm: string, day = 4) => new Date(`2026-03-${String(day).padStart(2, "0")}T${hhmm}:00+01:00`).getTime();
const NOW = at("10:00");

const event = (id: string, start: number, end: number, over: Partial<CalendarEventView> = {}): CalendarEventView => ({
  id,
  source: "google" as CalendarEventView["source"],
  provider_event_id: `p-${id}`,
  integration_email: null,
  starts_at_ms: start,
  ends_at_ms: end,
  title: id,
  conferencing_url: null,
  attendees: [],
  organizer_email: null,
  is_all_day: false,
  ...over,
});

const session = (over: Partial<MeetingSession>): MeetingSession =>
  ({
    id: "s",
    kind: "meeting",
    title: "Weekly",
    started_at: new Date(NOW - 3_600_000).toISOString(),
    ended_at: new Date(NOW - 1_800_000).toISOString(),
    duration_seconds: 1800,
    status: "completed",
    folder_id: null,
    ...over,
  }) as MeetingSession;

describe("greeting", () => {
  it.each([
    ["00:00", "evening"],
    ["04:59", "evening"],
    ["05:00", "morning"],
    ["11:59", "morning"],
    ["12:00", "afternoon"],
    ["17:59", "afternoon"],
    ["18:00", "evening"],
    ["23:59", "evening"],
  ])("at %s it is %s", (hhmm, expected) => {
    expect(greetingOf(new Date(at(hhmm)).getHours())).toBe(expected);
  });

  it.each([
    ["the first word of the full name", "  Ada Lovelace ", "x@y.z", "Ada"],
    ["the e-mail's first piece, capitalised", null, "jean-luc.picard@fleet.org", "Jean"],
    ["digits cut the local part", "", "42mary_ann+tag@x.io", "Mary"],
    ["lower-cases the rest", null, "MARY@x.io", "Mary"],
    ["nothing to go by", null, "123@x.io", null],
    ["signed out", null, null, null],
  ])("names from %s", (_, full, email, expected) => {
    expect(greetingName(full, email)).toBe(expected);
  });
});

describe("week statistics", () => {
  it("counts ended, not failed sessions of the last seven days and sums their time", () => {
    const sessions = [
      session({ id: "a", duration_seconds: 2700 }),
      session({ id: "b", started_at: new Date(NOW - 7 * 86_400_000 + 60_000).toISOString(), duration_seconds: 2700 }),
      session({ id: "old", started_at: new Date(NOW - 7 * 86_400_000 - 60_000).toISOString() }),
      session({ id: "failed", status: "failed" }),
      session({ id: "running", ended_at: null }),
      session({ id: "garbled", started_at: "yesterday" }),
    ];
    expect(weekStats(sessions, NOW)).toEqual({ meetings: 2, seconds: 5400 });
    expect(weekStats([], NOW)).toEqual({ meetings: 0, seconds: 0 });
  });

  // Latest first, as the back end lists them: `ages` in days before NOW.
  const latest = (...ages: number[]) => ages.map((d, i) => session({ id: `s${i}`, started_at: new Date(NOW - d * 86_400_000).toISOString() }));
  it.each([
    ["a full read whose last session is of this week", latest(0, 1, 2, 6.9), 4, false],
    ["a full read that reaches past the week", latest(0, 1, 2, 7.1), 4, true],
    ["fewer sessions than were asked for: all there are", latest(0, 1, 2), 4, true],
    ["no sessions at all", latest(), 8, true],
    ["a last session whose start cannot be read", [...latest(0, 1, 2), session({ id: "x", started_at: "garbled" })], 4, true],
  ])("%s: the week is whole in it (%#)", (_case, sessions, asked, whole) => {
    expect(coversWeek(sessions, asked, NOW)).toBe(whole);
  });

  it.each([
    [0, "0", "min"],
    [59, "0", "min"],
    [60, "1", "min"],
    [3599, "59", "min"],
    [3600, "1", "hrs"],
    [90 * 60, "1.5", "hrs"],
    [120 * 60, "2", "hrs"],
    [3 * 3600 + 57 * 60, "4", "hrs"],
  ])("%i s captured reads %s %s", (seconds, value, unit) => {
    expect(capturedText(seconds)).toEqual({ value, unit });
  });

  it.each([
    ["de", 90 * 60, "1,5"],
    ["fr", 90 * 60, "1,5"],
    ["de", 120 * 60, "2"],
    ["de", 1500 * 3600, "1.500"],
  ])("in %s, %i s captured reads %s hours", (locale, seconds, value) => {
    expect(capturedText(seconds, locale)).toEqual({ value, unit: "hrs" });
  });
});

describe("hero sentence", () => {
  const standup = event("Standup", at("09:00"), at("09:30"));
  const review = event("Review", at("11:00"), at("12:00"));
  const late = event("Late", at("16:00"), at("17:00"));
  it.each([
    ["one left", [standup, review], 3, 2, { kind: "oneLeft", next: review }],
    ["running counts as still to end", [event("Now", at("09:45"), at("10:15")), late], 0, 0, { kind: "manyLeft", count: 2 }],
    ["all ended, items open", [standup], 3, 2, { kind: "doneWithItems", count: 3 }],
    ["all ended, nothing open", [standup], 0, 2, { kind: "done" }],
    ["none today, loops open", [], 1, 2, { kind: "clearLoops", count: 1 }],
    ["none today, meetings this week", [], 0, 2, { kind: "clearCaptured", count: 2 }],
    ["nothing at all", [], 0, 0, { kind: "cleanSlate" }],
    ["tomorrow and all-day events are not today's", [event("T", at("09:00", 5), at("10:00", 5)), event("A", at("00:00"), at("00:00", 5), { is_all_day: true })], 0, 0, { kind: "cleanSlate" }],
  ] as const)("%s", (_, events, loops, meetings, expected) => {
    expect(heroOf(events as readonly CalendarEventView[], NOW, loops, meetings)).toMatchObject(expected);
  });
});

describe("relative time of the last sync", () => {
  it.each([
    ["29 s ago", -29_000, { kind: "now" }],
    ["31 s ago", -31_000, { kind: "past", amount: 1, unit: "m" }],
    ["59 min ago", -59 * 60_000, { kind: "past", amount: 59, unit: "m" }],
    ["59.6 min ago", -59.6 * 60_000, { kind: "past", amount: 1, unit: "h" }],
    ["23 h ago", -23 * 3_600_000, { kind: "past", amount: 23, unit: "h" }],
    ["36 h ago", -36 * 3_600_000, { kind: "past", amount: 2, unit: "d" }],
    ["5 min ahead", 5 * 60_000, { kind: "future", amount: 5, unit: "m" }],
  ])("%s", (_, offset, expected) => {
    expect(relativeTime(NOW + offset, NOW)).toEqual(expected);
  });
});

describe("calendar days", () => {
  it("puts events into the seven local days they overlap, all-day ones apart", () => {
    const overnight = event("Overnight", at("23:00"), at("01:00", 5));
    const allDay = event("Holiday", at("00:00", 6), at("00:00", 7), { is_all_day: true });
    const days = calendarDays([event("Later", at("15:00"), at("16:00")), event("Early", at("08:00"), at("09:00")), overnight, allDay, event("Far", at("09:00", 11), at("10:00", 11))], NOW);
    expect(days).toHaveLength(7);
    expect(days[0]!.startMs).toBe(at("00:00"));
    expect(days[0]!.timed.map((e) => e.id)).toEqual(["Early", "Later", "Overnight"]);
    expect(days[1]!.timed.map((e) => e.id)).toEqual(["Overnight"]);
    expect(days[2]!.allDay.map((e) => e.id)).toEqual(["Holiday"]);
    expect(days.flatMap((d) => [...d.timed, ...d.allDay]).some((e) => e.id === "Far")).toBe(false);
  });

  it("gives minutes to a start only within ten minutes, rounded up", () => {
    expect(minutesUntil(event("x", NOW + 4 * 60_000 + 1, NOW + 3_600_000), NOW)).toBe(5);
    expect(minutesUntil(event("x", NOW + 10 * 60_000, NOW + 3_600_000), NOW)).toBe(10);
    expect(minutesUntil(event("x", NOW + 10 * 60_000 + 1, NOW + 3_600_000), NOW)).toBeNull();
    expect(minutesUntil(event("x", NOW, NOW + 3_600_000), NOW)).toBeNull();
  });
});

describe("time grid", () => {
  const ev = (start: string, end: string) => ({ starts_at_ms: at(start), ends_at_ms: at(end) });
  it.each([
    ["three overlapping events take three lanes", [ev("09:00", "10:00"), ev("09:15", "10:15"), ev("09:30", "10:30")], [[0, 3], [1, 3], [2, 3]]],
    ["a chain A–B, B–C with A and C apart takes two lanes", [ev("09:00", "10:00"), ev("09:30", "10:30"), ev("10:00", "11:00")], [[0, 2], [1, 2], [0, 2]]],
    ["two overlapping events and one after both: halves, then full width", [ev("09:00", "10:00"), ev("09:30", "10:30"), ev("11:00", "12:00")], [[0, 2], [1, 2], [0, 1]]],
    ["order of the input is kept in the answer", [ev("11:00", "12:00"), ev("09:00", "10:00"), ev("09:00", "09:30")], [[0, 1], [1, 2], [0, 2]]],
  ])("%s", (_, events, expected) => {
    expect(layoutLanes(events).map((l) => [l.lane, l.lanes])).toEqual(expected);
  });

  const day = (timed: CalendarEventView[]) => calendarDays(timed, NOW, 1);
  it.each([
    ["no timed events: 09–17", [], { first: 9, last: 17 }],
    ["an hour around the events, an end with minutes counting as the next hour", [event("a", at("10:30"), at("11:05")), event("b", at("13:00"), at("14:05"))], { first: 9, last: 16 }],
    ["kept within the day", [event("a", at("00:20"), at("01:00")), event("b", at("22:00"), at("02:00", 5))], { first: 0, last: 24 }],
  ])("range: %s", (_, events, expected) => {
    expect(hourRange(day(events))).toEqual(expected);
  });

  it("draws a five-minute event 22 px high, and longer ones by their share of the grid", () => {
    const range = { first: 9, last: 12 };
    expect(eventBox(event("x", at("10:00"), at("10:05")), at("00:00"), range)).toEqual({ top: 36, height: 22 });
    expect(eventBox(event("x", at("10:00"), at("11:00")), at("00:00"), range)).toEqual({ top: 36, height: 36 });
    // Past the bottom: clamped to what is left, and never under 22 px.
    expect(eventBox(event("x", at("11:30"), at("13:30")), at("00:00"), range)).toEqual({ top: 90, height: 22 });
    // Begun before the span: measured from the span's start.
    expect(eventBox(event("x", at("08:00"), at("09:30")), at("00:00"), range)).toEqual({ top: 0, height: 22 });
    expect(eventBox(event("x", at("23:00", 3), at("10:00")), at("00:00"), range)).toEqual({ top: 0, height: 36 });
    expect([21, 27, 28, 53, 54].map(blockDetail)).toEqual(["title", "title", "avatars", "avatars", "full"]);
  });
});

describe("colours and initials", () => {
  it("takes the source's hue, shifted by the integration e-mail's hash", () => {
    expect([sourceHue("google", null), sourceHue("microsoft", null), sourceHue("apple", "")]).toEqual([210, 28, 142]);
    const email = "me@acme.io";
    expect(sourceHue("google", email)).toBe(210 + (Math.abs(hash31(email)) % 30) - 15);
    for (const e of ["a@b.c", "someone.long@example.org", "x"]) expect(Math.abs(sourceHue("microsoft", e) - 28)).toBeLessThanOrEqual(15);
  });

  it.each([
    ["jane.doe@x.io", "JD"],
    ["jane_doe+work@x.io", "JD"],
    ["bob@x.io", "BO"],
    [".x.@x.io", ".X"],
  ])("%s → %s", (email, expected) => {
    expect(attendeeInitials(email)).toBe(expected);
  });
});

describe("recent rows", () => {
  const names = { voiceMemo: "Voice memo", dictation: "Dictation", untitled: "Untitled session" };
  it.each([
    ["the trimmed title", { title: "  Budget  " }, "Budget"],
    ["a voice memo with its date", { title: " ", kind: "voice_memo" }, "Voice memo, Mar 4"],
    ["a dictation", { title: null, kind: "dictation" }, "Dictation, Mar 4"],
    ["anything else", { title: null, kind: "recording" }, "Untitled session, Mar 4"],
    ["no date when the start does not parse", { title: null, started_at: "?" }, "Untitled session"],
  ])("title: %s", (_, over, expected) => {
    expect(sessionTitle(session(over as Partial<MeetingSession>), names, "en-US")).toBe(expected);
  });

  it.each([
    [at("08:05"), "Today, 8:05 AM"],
    [at("23:30", 3), "Tue, 11:30 PM"],
    [at("09:00", 5), "Mar 5"],
  ])("time %#", (ms, expected) => {
    expect(sessionTime(new Date(ms).toISOString(), NOW, "Today", "en-US")).toBe(expected);
  });

  it("shows a month and day from a week back", () => {
    expect(sessionTime(new Date(at("09:00", 4) - 7 * 86_400_000).toISOString(), NOW, "Today", "en-US")).toBe("Feb 25");
    expect(sessionTime(new Date(at("09:00", 4) - 6 * 86_400_000).toISOString(), NOW, "Today", "en-US")).toBe("Thu, 9:00 AM");
  });

  it.each([
    [null, "—"],
    [0, "—"],
    [59, "0:59"],
    [3725, "1:02:05"],
  ])("duration %j → %s", (seconds, expected) => {
    expect(sessionDuration(seconds)).toBe(expected);
  });

  it("joins the folder names from the root, or gives none for an unknown folder", () => {
    const folder = (id: string, name: string, parent: string | null) => ({ id, name, parent_id: parent }) as Folder;
    const folders = [folder("Work", "Work", null), folder("Work/Clients", "Clients", "Work"), folder("Work/Clients/Acme", "Acme call", "Work/Clients")];
    expect(folderPath(folders, "Work/Clients/Acme")).toBe("Work / Clients / Acme call");
    expect(folderPath(folders, "Gone")).toBeNull();
    expect(folderPath(folders, null)).toBeNull();
    // A loop in the parents stops instead of running on.
    expect(folderPath([folder("a", "A", "b"), folder("b", "B", "a")], "a")).toBe("B / A");
  });
});

describe("event popover and its window event", () => {
  const viewport = { width: 1000, height: 800 };
  it.each([
    ["under the row with room below", { left: 100, top: 100, bottom: 130 }, { left: 100, top: 130, above: false }],
    ["above when little room below and more above", { left: 100, top: 650, bottom: 680 }, { left: 100, top: 470, above: true }],
    ["kept 8 px inside the right edge", { left: 900, top: 100, bottom: 130 }, { left: 732, top: 130, above: false }],
    ["kept 8 px inside the bottom edge when there is no room either way", { left: 0, top: 90, bottom: 700 }, { left: 8, top: 612, above: false }],
  ])("%s", (_, row, expected) => {
    expect(popoverPlacement(row, viewport, 180)).toEqual(expected);
  });

  it("carries the event and the seconds to its start, never below 0", () => {
    const e = event("ev", NOW + 90_400, NOW + 3_600_000, { conferencing_url: null, title: null });
    expect(startRecordingDetail(e, NOW)).toEqual({
      event_id: "ev",
      provider_event_id: "p-ev",
      source: "google",
      title: "",
      conferencing_url: "",
      starts_at_ms: NOW + 90_400,
      seconds_until_start: 90,
    });
    expect(startRecordingDetail(e, NOW + 200_000).seconds_until_start).toBe(0);
  });
});

describe("start tile line", () => {
  const providers = { meeting_stt_providers: [{ id: "openai_stt", label: "OpenAI", base_url: "" }], post_process_providers: [{ id: "vellumio_cloud", label: "Vellumio Cloud", base_url: "" }] };
  it.each<[string, Record<string, unknown>, ReturnType<typeof startLine>]>([
    ["local speech, local language model", { meeting_stt_provider_id: "local_batch", post_process_provider_id: "ollama" }, { kind: "offline" }],
    ["local speech, no language model yet", { meeting_stt_provider_id: "local_batch", post_process_provider_id: "" }, { kind: "noLanguageModel" }],
    ["nothing loaded yet reads as the defaults", {}, { kind: "noLanguageModel" }],
    ["the cloud language model is named", { post_process_provider_id: "vellumio_cloud", ...providers }, { kind: "services", services: ["Vellumio Cloud"] }],
    ["a cloud transcriber is named", { meeting_stt_provider_id: "openai_stt", meeting_processing_provider_id: "lmstudio", ...providers }, { kind: "services", services: ["OpenAI"] }],
    ["both, the meetings' own provider first", { meeting_stt_provider_id: "openai_stt", meeting_processing_provider_id: "vellumio_cloud", post_process_provider_id: "ollama", ...providers }, { kind: "services", services: ["OpenAI", "Vellumio Cloud"] }],
    ["an unknown provider by its id", { meeting_stt_provider_id: "deepgram_live" }, { kind: "services", services: ["deepgram"] }],
  ])("%s", (_, settings, expected) => expect(startLine(settings as never)).toEqual(expected));
});

describe("recent sessions", () => {
  it("leaves the vault chat's own row out and keeps the newest", () => {
    const row = (id: string) => ({ id }) as MeetingSession;
    expect(recentSessions([row("m3"), row("__knowledge__"), row("m2"), row("m1")], 2).map((s) => s.id)).toEqual(["m3", "m2"]);
  });
});

describe("calendar reads", () => {
  const event = { id: "e1", title: "Standup", starts_at_ms: 1_000, ends_at_ms: 2_000 } as unknown as CalendarEventView;
  const state = { events: [event], integrations: [], apple: null, loading: false, error: null as string | null };
  it.each([
    ["the same answers, read anew", { events: [{ ...event }], integrations: [], apple: null, loading: false, error: null }, false],
    ["a failed read that keeps the lists", { loading: false, error: null }, false],
    ["an event renamed", { events: [{ ...event, title: "Retro" }] }, true],
    ["an error that appears", { loading: false, error: "offline" }, true],
    ["a read that only says loading has ended, when it had", { loading: false }, false],
  ])("%s", (_, change, changes) => {
    const next = afterCalendarRead(state, change);
    expect(next === state).toBe(!changes);
    expect(next).toEqual({ ...state, ...change });
  });
  it("ends the loading state of the first read", () => {
    const loading = { ...state, loading: true };
    expect(afterCalendarRead(loading, { loading: false, events: [event] })).toEqual({ ...loading, loading: false });
  });
});

describe("the clock's minutes", () => {
  afterEach(() => vi.useRealTimers());

  // When each tick comes, in local "HH:MM:SS.mmm", for a clock started at `from`.
  const ticksFrom = (from: string, forMs: number, early = 0) => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(`2026-03-02T${from}`));
    const seen: string[] = [];
    const real = globalThis.setTimeout;
    // A timer that fires `early` ms before its time, as a coarse timer may.
    if (early) vi.spyOn(globalThis, "setTimeout").mockImplementation(((fn: () => void, ms: number) => real(fn, Math.max(0, ms - early))) as typeof setTimeout);
    const stop = ticksOnTheClock(() => {
      const d = new Date();
      seen.push(`${d.toTimeString().slice(0, 8)}.${String(d.getMilliseconds()).padStart(3, "0")}`);
    }, 60_000);
    vi.advanceTimersByTime(forMs);
    stop();
    vi.advanceTimersByTime(180_000);
    return seen;
  };

  it.each([
    ["in the middle of a minute", "09:41:37.250", ["09:42:00.000", "09:43:00.000", "09:44:00.000"]],
    ["just before a minute turns", "09:41:59.990", ["09:42:00.000", "09:43:00.000", "09:44:00.000"]],
    ["as a minute turns", "09:42:00.000", ["09:43:00.000", "09:44:00.000", "09:45:00.000"]],
  ])("a clock started %s ticks as each minute begins, and not after it is stopped", (_case, from, expected) => {
    const start = new Date(`2026-03-02T${from}`).getTime();
    const end = new Date(`2026-03-02T${expected[2]}`).getTime();
    expect(ticksFrom(from, end - start)).toEqual(expected);
  });

  it("a timer that fires early comes again as the minute begins", () => {
    const seen = ticksFrom("09:41:37.250", 22_750 + 60_000, 3);
    expect(seen.filter((t) => t.endsWith(":00.000"))).toEqual(["09:42:00.000", "09:43:00.000"]);
  });
});
