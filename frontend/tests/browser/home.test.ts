// The home section on the main page against the real program, in a fixed time zone and at a
// fixed page clock: the week's statistics over the program's own session rows, the tiles'
// dialogs, the calendar from the cloud's upcoming events (a loopback stand-in, signed in) with
// its empty states, and "Record & join" opening the meeting and starting one recording.
//
// Where the calendar is read, the page clock is fixed at the moment the test starts: the
// program's calendar cache judges freshness and its window on the real clock, so the two must
// agree. The statistics' test reads no calendar and stands at the last local noon.
process.env.TZ = "America/Sao_Paulo";

import { createServer } from "node:http";
import type { Server } from "node:http";
import type { AddressInfo } from "node:net";
import { rmSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { accessToken } from "../support/authService";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { openProgramDatabase } from "../support/database";
import type { ProgramOptions } from "../support/program";
import { speakingMicrophone } from "../support/speech";

const APP = "data/com.vellumio.desktop";
const USER = "user-1";
const scopeDb = (scope: string) => `${APP}/users/${scope}/meetings.db`;
const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;

let bridge: Bridge | undefined;
let cloud: CalendarCloud | undefined;
let audio: string | undefined;
afterEach(async () => {
  await bridge?.close();
  await cloud?.stop();
  if (audio) rmSync(audio, { recursive: true, force: true });
  bridge = cloud = audio = undefined;
});

// The cloud's calendar endpoints: the integration list and the upcoming events, as given.
class CalendarCloud {
  readonly requests: string[] = [];
  private server: Server | null = null;
  private constructor(
    readonly integrations: Record<string, unknown>[],
    readonly events: Record<string, unknown>[],
  ) {}

  static async start(integrations: Record<string, unknown>[], events: Record<string, unknown>[]): Promise<CalendarCloud> {
    const c = new CalendarCloud(integrations, events);
    c.server = createServer((req, res) => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      c.requests.push(`${req.method} ${url.pathname}`);
      const send = (status: number, body: unknown) => res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
      if (url.pathname === "/api/integrations/list") send(200, { integrations: c.integrations });
      else if (url.pathname === "/api/integrations/upcoming-events") send(200, { events: c.events });
      else send(404, {});
    });
    await new Promise<void>((resolve) => c.server!.listen(0, "127.0.0.1", resolve));
    return c;
  }

  base(): string {
    return `http://127.0.0.1:${(this.server!.address() as AddressInfo).port}`;
  }

  async stop(): Promise<void> {
    const s = this.server;
    this.server = null;
    if (!s) return;
    s.closeAllConnections();
    await new Promise<void>((resolve) => s.close(() => resolve()));
  }
}

const integration = (over: Record<string, unknown> = {}) => ({
  id: "i1",
  provider: "google",
  email: "me@acme.io",
  status: "active",
  last_synced_at: null,
  last_sync_error: null,
  next_event_at: null,
  sync_disabled_at: null,
  ...over,
});

const cloudEvent = (id: string, startMs: number, minutes: number, over: Record<string, unknown> = {}) => ({
  id,
  integration_id: "i1",
  provider_event_id: `g-${id}`,
  source: "google",
  title: id,
  starts_at: new Date(startMs).toISOString(),
  ends_at: new Date(startMs + minutes * MINUTE).toISOString(),
  conferencing_url: null,
  integration_email: "me@acme.io",
  attendees: [],
  is_all_day: false,
  ...over,
});

// A program past onboarding and the tour invitation.
async function start(options: ProgramOptions = {}): Promise<Bridge> {
  bridge = await Bridge.start(options);
  await bridge.program.call("mark_onboarding_completed");
  await bridge.program.call("mark_home_guide_seen");
  return bridge;
}

// The main page on Home, its clock fixed at `now`.
async function openHome(b: Bridge, now: number): Promise<BridgePage> {
  const main = await b.open("main", { beforeLoad: (page) => page.clock.setFixedTime(now) });
  await main.page.getByTestId("home-view").waitFor();
  return main;
}

const signedIn = (base: string): ProgramOptions => ({
  env: { VELLUMIO_API_URL: base, DBUS_SESSION_BUS_ADDRESS: "disabled:" },
  files: {
    [`${APP}/supabase-auth.json`]: JSON.stringify({ vellumio_session: { user_id: USER, access_token: "tok-1", refresh_token: "ref-1", email: "me@acme.io" } }),
  },
});

const statValue = (main: BridgePage, stat: string) => main.page.locator(`[data-stat=${stat}] .home-stat-value`).textContent();

it("counts this week's ended meetings only, lists the recent sessions and opens the tiles' dialogs", async () => {
  // The page's clock stands at the last local noon: "today" two hours back and the greeting do
  // not depend on the hour the suite runs at (shortly after midnight two hours back is yesterday).
  const noon = new Date();
  if (noon.getHours() < 12) noon.setDate(noon.getDate() - 1);
  noon.setHours(12, 0, 0, 0);
  const now = noon.getTime();
  const b = await start();
  // Session rows as the program keeps them: two meetings and a voice memo this week, one that
  // failed, one eight days back.
  const db = openProgramDatabase(path.join(b.program.home, scopeDb("anon")));
  const insert = db.prepare("INSERT INTO sessions (id, title, kind, started_at, ended_at, duration_seconds, status) VALUES (?, ?, ?, ?, ?, ?, ?)");
  const row = (id: string, title: string | null, kind: string, ago: number, seconds: number, status = "completed") =>
    insert.run(id, title, kind, new Date(now - ago).toISOString(), new Date(now - ago + seconds * 1000).toISOString(), seconds, status);
  row("s-today", "Budget review", "meeting", 2 * 60 * MINUTE, 45 * 60);
  row("s-monday", "Hiring sync", "meeting", 6 * DAY, 45 * 60);
  row("s-memo", null, "voice_memo", 3 * DAY, 30);
  row("s-failed", "Broken call", "meeting", 60 * MINUTE, 600, "failed");
  row("s-old", "Last month's planning", "meeting", 8 * DAY, 3600);
  db.close();
  const main = await openHome(b, now);
  expect(await main.page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone)).toBe("America/Sao_Paulo");
  await expect.poll(() => statValue(main, "meetings"), { timeout: 60_000 }).toBe("3");
  expect(await statValue(main, "captured")).toBe("1.5hrs");

  const recent = main.page.getByTestId("home-recent").locator(".home-row");
  await expect.poll(() => recent.count()).toBe(5);
  // The vault chat's own row, which every meetings database holds, is no one's meeting.
  expect(await main.page.locator("[data-session-id=__knowledge__]").count()).toBe(0);
  expect(await main.page.getByTestId("home-recent").textContent()).not.toContain("Knowledge Chat");
  expect(await recent.first().locator(".home-row-title").textContent()).toBe("Broken call");
  const memo = new Date(now - 3 * DAY).toLocaleDateString("en-US", { month: "short", day: "numeric" });
  expect(await main.page.locator("[data-session-id=s-memo] .home-row-title").textContent()).toBe(`Voice memo, ${memo}`);
  expect(await main.page.locator("[data-session-id=s-today] .home-row-meta").textContent()).toMatch(/^Today, \d{1,2}:\d\d [AP]M · Unfiled$/);
  expect(await main.page.locator("[data-session-id=s-today] .home-row-duration").textContent()).toBe("45:00");
  expect(await main.page.getByTestId("home-sentence").textContent()).toBe("Your calendar's clear today. You've captured 3 meetings so far this week.");
  const hour = new Date(now).getHours();
  const greeting = hour < 5 ? "Good evening." : hour < 12 ? "Good morning." : hour < 18 ? "Good afternoon." : "Good evening.";
  expect(await main.page.getByTestId("home-greeting").textContent()).toBe(greeting);

  // Signed out: no calendar is connected.
  const calendar = main.page.getByTestId("home-calendar");
  await expect.poll(() => calendar.locator(".home-calendar-body").textContent(), { timeout: 60_000 }).toBe("Connect a calendar in Settings → Calendar to see your week here.");
  expect(await main.page.getByTestId("home-calendar-link").textContent()).toBe("Connect calendar");

  const frame = (key: string) => main.page.evaluate((k) => window.__vellumioStores.frame.getState()[k], key);
  // The tiles open the dialogs themselves, which the frame mounts.
  await main.page.getByTestId("home-import").click();
  await main.page.getByTestId("import-dialog").waitFor();
  await main.page.evaluate(() => window.__vellumioStores.frame.getState().setImportDialogOpen(false));
  await main.page.getByTestId("import-dialog").waitFor({ state: "detached" });
  await main.page.getByTestId("home-add-link").click();
  expect(await frame("captureDialogOpen")).toBe(true);
  await main.page.getByTestId("capture-dialog").waitFor();
  await main.page.evaluate(() => window.__vellumioStores.frame.getState().setCaptureDialogOpen(false));
  await main.page.getByTestId("home-start-meeting").click();
  await expect.poll(() => frame("meetingPicker")).toEqual({ open: true, title: "" });
  expect(main.errors).toEqual([]);
});

it("counts every meeting of a week that holds more of them than the recent list reads", async () => {
  const now = Date.now();
  const b = await start();
  const db = openProgramDatabase(path.join(b.program.home, scopeDb("anon")));
  const insert = db.prepare("INSERT INTO sessions (id, title, kind, started_at, ended_at, duration_seconds, status) VALUES (?, ?, ?, ?, ?, ?, ?)");
  // Twelve half-hour meetings over the last six days, one of last week.
  for (let i = 0; i < 12; i++) {
    const at = now - (i + 1) * 12 * 60 * MINUTE;
    insert.run(`s-${i}`, `Meeting ${i}`, "meeting", new Date(at).toISOString(), new Date(at + 30 * MINUTE).toISOString(), 1800, "completed");
  }
  insert.run("s-old", "Last week's", "meeting", new Date(now - 8 * DAY).toISOString(), new Date(now - 8 * DAY + 30 * MINUTE).toISOString(), 1800, "completed");
  db.close();
  const main = await openHome(b, now);
  await expect.poll(() => statValue(main, "meetings"), { timeout: 60_000 }).toBe("12");
  expect(await statValue(main, "captured")).toBe("6hrs");
  expect(await main.page.getByTestId("home-recent").locator(".home-row").count()).toBe(6);
  expect(main.errors).toEqual([]);
});

it("shows the synced calendars and the empty week, and opens the dashboard on the configured address", async () => {
  const now = Date.now();
  cloud = await CalendarCloud.start([integration({ last_synced_at: new Date(now - 5 * MINUTE).toISOString(), status: "needs_reauth" })], []);
  // Signed in through the program with a full name; the hosted sign-in service is out of
  // reach, so the page keeps the program's account.
  const b = await start({ env: { VELLUMIO_API_URL: cloud.base(), DBUS_SESSION_BUS_ADDRESS: "disabled:" } });
  await b.program.call("set_auth_session", {
    session: { access_token: accessToken({ id: USER, email: "ada@acme.io", full_name: "Ada Lovelace" }, 1), refresh_token: "ref-1", expires_at: null, user: { id: USER, email: "ada@acme.io", display_name: "Ada Lovelace", avatar_url: null, provider: "google" } },
  });
  // The account has its own scope, where onboarding is still to do.
  await b.program.call("mark_onboarding_completed");
  await b.program.call("mark_home_guide_seen");
  const main = await openHome(b, now);
  const calendar = main.page.getByTestId("home-calendar");
  await expect.poll(() => calendar.locator(".home-calendar-body").textContent(), { timeout: 60_000 }).toBe("Nothing scheduled in the next 7 days.");
  expect(await main.page.getByTestId("home-calendar-link").textContent()).toBe("1 calendar synced · 5m ago");
  expect(await calendar.locator(".home-badge").textContent()).toBe("RECONNECT");
  await main.page.getByTestId("home-calendar-link").click();
  await bridge!.program.waitForLine((l) => l.shell === "open");
  expect(bridge!.program.effects("open").map((e) => e.url)).toEqual([`${cloud.base()}/dashboard/integrations?flow=desktop`]);
  await expect.poll(() => main.page.getByTestId("home-greeting").textContent(), { timeout: 60_000 }).toMatch(/^Good (morning|afternoon|evening), Ada\.$/);
  expect(main.errors).toEqual([]);
});

it("records and joins a meeting from its popover: one open of its address, one session", async () => {
  const now = Date.now();
  const url = "https://meet.example.com/abc-defg";
  // Each event stays inside one local day, whatever the hour the suite runs at: an event across
  // midnight is rightly listed under both days, and the counts below expect one row each.
  const soon = now + 5 * MINUTE;
  const midnightAfterSoon = new Date(soon);
  midnightAfterSoon.setHours(24, 0, 0, 0);
  const reviewMinutes = Math.min(30, Math.floor((midnightAfterSoon.getTime() - soon) / MINUTE));
  const retro = new Date(now);
  retro.setDate(retro.getDate() + 2);
  retro.setHours(12, 0, 0, 0);
  cloud = await CalendarCloud.start(
    [integration()],
    [
      cloudEvent("Design review", soon, reviewMinutes, { conferencing_url: url, attendees: ["jane.doe@acme.io", "bob@other.org", "c@x.io", "d@x.io"] }),
      cloudEvent("Retro", retro.getTime(), 60),
    ],
  );
  audio = speakingMicrophone("let us join the call");
  const options = signedIn(cloud.base());
  const b = await start({ ...options, fakeAudio: audio, env: { ...options.env, DISPLAY: "" } });
  // A person who has recorded before: the recording notice, asked before a first recording, is
  // behind them.
  await b.program.call("mark_notice_accepted");
  const main = await openHome(b, now);
  const row = main.page.locator(".home-agenda-row", { hasText: "Design review" });
  await row.waitFor({ timeout: 60_000 });
  expect(await row.locator(".home-soon").textContent()).toBe("in 5m");
  expect(await row.locator(".home-avatar").allTextContents()).toEqual(["JD", "BO", "C"]);
  expect(await row.locator(".home-avatar-more").textContent()).toBe("+1");
  expect(await main.page.locator(".home-agenda-row", { hasText: "Retro" }).count()).toBe(1);
  // Today's one event still to come names the sentence (unless "in 5 minutes" is tomorrow).
  const at = new Date(now + 5 * MINUTE).toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" });
  const today = new Date(now + 5 * MINUTE).getDate() === new Date(now).getDate();
  await expect
    .poll(() => main.page.getByTestId("home-sentence").textContent(), { timeout: 60_000 })
    .toBe(today ? `One meeting left on your calendar today: Design review at ${at}.` : "A clean slate today. Start a meeting or capture a note to get going.");

  // The week's time grid: each event its own block, a running day's line for now.
  const calendar = main.page.getByTestId("home-calendar");
  await calendar.getByRole("tab", { name: "Week" }).click();
  const block = calendar.locator('.home-block[data-event-id="cloud:Design review"]');
  expect(await block.getAttribute("data-lanes")).toBe("1");
  expect((await block.boundingBox())!.height).toBeGreaterThanOrEqual(22);
  expect(await calendar.locator('.home-block[data-event-id="cloud:Retro"]').count()).toBe(1);
  await calendar.getByRole("tab", { name: "Day" }).click();
  expect(await calendar.locator(".home-day-pick [role=tab]").count()).toBe(7);
  await calendar.getByRole("tab", { name: "Agenda" }).click();

  await main.page.evaluate(() => {
    (window as unknown as { __started: unknown[] }).__started = [];
    window.addEventListener("vellumio:start-meeting-recording", (e) => (window as unknown as { __started: unknown[] }).__started.push((e as CustomEvent).detail));
  });
  await row.click();
  const popover = main.page.getByTestId("home-event-popover");
  await popover.waitFor();
  expect(await popover.locator(".home-popover-attendees").textContent()).toBe("jane.doe@acme.io, bob@other.org, c@x.io, d@x.io");
  await popover.getByRole("button", { name: "Record & join" }).click();
  await popover.waitFor({ state: "detached" });

  const started = await bridge!.waitForInvoke((r) => r.cmd === "start_meeting_recording" && r.reply !== undefined);
  expect(started.args).toEqual({
    parentFolderId: "Inbox",
    title: "Design review",
    recordVideo: false,
    sttProvider: null,
    sttModel: null,
    calendarEvent: { provider: "google", event_id: "g-Design review" },
  });
  const session = (started.reply as unknown as { ok: { id: string } }).ok;
  expect(session?.id, JSON.stringify(started.reply)).toBeTruthy();
  await bridge!.program.waitForLine((l) => l.shell === "open");
  expect(bridge!.program.effects("open").map((e) => e.url)).toEqual([url]);
  expect(bridge!.calls("start_meeting_recording")).toHaveLength(1);
  const listed = (await bridge!.program.call("list_sessions", { kind: "meeting", limit: null })) as { id: string }[];
  // Beside the vault chat's own session row.
  expect(listed.map((s) => s.id).filter((id) => id !== "__knowledge__")).toEqual([session.id]);
  expect(await main.page.evaluate(() => (window as unknown as { __started: unknown[] }).__started)).toEqual([
    {
      event_id: "cloud:Design review",
      provider_event_id: "g-Design review",
      source: "google",
      title: "Design review",
      conferencing_url: url,
      starts_at_ms: now + 5 * MINUTE,
      seconds_until_start: 300,
    },
  ]);
  await bridge!.program.call("stop_meeting_recording");
  expect(main.errors).toEqual([]);
});
