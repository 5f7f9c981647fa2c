// The calendar as a signed-in person meets it in the real window: the Home page's calendar card
// with the events the cloud (a loopback stand-in) lists, an event's popover and its buttons, and
// the notice of a meeting about to begin that records the meeting under the event's name.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after } from "node:test";

import { acceptRecordingNotice, eventually, journey, openSettings, pastOnboarding, shown, startCloudStandIn, startMeeting } from "../desktop.mjs";

const DATA = "data/com.vellumio.desktop";
const MINUTE = 60_000;

// A stored account, as the sign-in leaves it; the token does not expire.
function signedIn(root) {
  mkdirSync(path.join(root, DATA), { recursive: true });
  writeFileSync(
    path.join(root, DATA, "supabase-auth.json"),
    JSON.stringify({ vellumio_session: { user_id: "user-1", access_token: "tok-1", refresh_token: "ref-1" } }),
  );
}

const iso = (ms) => new Date(ms).toISOString();

// The cloud of one connected Google calendar whose events are `events()` at each request.
async function calendarCloud(events) {
  return startCloudStandIn({
    "/api/integrations/list": (_request, _body, response) => {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(
        JSON.stringify({
          integrations: [{ id: "int-1", provider: "google", email: "me@example.org", status: "active", last_synced_at: iso(Date.now() - 5 * MINUTE) }],
        }),
      );
    },
    "/api/integrations/upcoming-events": (_request, _body, response) => {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ events: events() }));
    },
  });
}

function rawEvent(id, title, startMs, endMs, extra = {}) {
  return {
    id,
    integration_id: "int-1",
    provider_event_id: `prov-${id}`,
    source: "google",
    title,
    starts_at: iso(startMs),
    ends_at: iso(endMs),
    conferencing_url: null,
    organizer_email: "me@example.org",
    integration_email: "me@example.org",
    attendees: ["me@example.org", "ana@partner.net"],
    is_all_day: false,
    ...extra,
  };
}

const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.innerText).join('\\n');");

const agendaRow = (id) => `//*[@data-testid='home-agenda']//button[@data-event-id='cloud:${id}']`;

const base = Date.now();
const planning = rawEvent("ev-1", "Planning review", base + 3 * 60 * MINUTE, base + 4 * 60 * MINUTE, {
  conferencing_url: "https://meet.google.com/abc-defg-hij",
});
const cloud = await calendarCloud(() => cloud.events());
cloud.events = () => [planning];
// A cloud that answers every calendar request with 503.
const down = await startCloudStandIn({
  "/api/integrations/list": (_request, _body, response) => {
    response.writeHead(503, { "Content-Type": "text/plain" });
    response.end("maintenance");
  },
  "/api/integrations/upcoming-events": (_request, _body, response) => {
    response.writeHead(503, { "Content-Type": "text/plain" });
    response.end("maintenance");
  },
});
// The file's journeys share the clouds; left open they would keep the file from ending.
after(() => cloud.close());
after(() => down.close());

journey(
  "signed in, Home lists the cloud's events and an event's popover opens the picker under its title",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await eventually("the event in the agenda", () => s.run("return !!document.querySelector(`[data-testid=home-agenda] [data-event-id='cloud:ev-1']`);"));
    const link = await s.run("return document.querySelector('[data-testid=home-calendar-link]').innerText;");
    assert.match(link, /^1 calendar synced · 5m ago/);
    await desktop.clickElement(s, agendaRow("ev-1"));
    await eventually("the event's popover", () => shown(s, "home-event-popover"));
    const popover = await s.run("return document.querySelector('[data-testid=home-event-popover]').innerText;");
    assert.match(popover, /Planning review/);
    assert.match(popover, /me@example\.org, ana@partner\.net/);
    await desktop.clickElement(s, "//*[@data-testid='home-event-popover']//button[normalize-space(.)='Join']");
    await eventually("the meeting's address handed to the browser", () => s.openedAddresses().includes("https://meet.google.com/abc-defg-hij"));
    // Record & join, like every first meeting recording, asks for the recording notice first;
    // cancelled, nothing records.
    await desktop.clickElement(s, "//*[@data-testid='home-event-popover']//button[normalize-space(.)='Record & join']");
    await eventually("the recording notice", () => s.run("return document.body.innerText.includes('Before you record');"));
    await desktop.clickElement(s, "//*[@role='dialog']//button[normalize-space(.)='Cancel']");
    await eventually("the notice closed", async () => !(await s.run("return document.body.innerText.includes('Before you record');")));
    assert.equal(await s.invoke("get_active_meeting_recording"), null);
    await desktop.clickElement(s, agendaRow("ev-1"));
    await eventually("the event's popover again", () => shown(s, "home-event-popover"));
    await desktop.clickElement(s, "//*[@data-testid='home-event-popover']//button[normalize-space(.)='Record with this title']");
    // The first recording asks for the recording notice first, as the picker always does.
    await acceptRecordingNotice(s, desktop);
    await eventually("the meeting picker", () => shown(s, "meeting-picker"));
    assert.equal(await s.run("return document.querySelector('[data-testid=picker-title]').value;"), "Planning review");
  },
  { session: { apiUrl: cloud.url, furnish: signedIn } },
);

journey(
  "signed in, a meeting about to begin brings its notice, and Record now records it under the event's name",
  async ({ s, desktop }) => {
    // The calendar scheduler looks a minute after the start, then every minute; the meeting
    // begins inside the window of that first look.
    const startMs = Date.now() + 2 * MINUTE;
    const soon = rawEvent("ev-2", "Design sync", startMs, startMs + 30 * MINUTE);
    cloud.events = () => [soon];
    await pastOnboarding(s);
    await eventually("the meeting's notice", () => shown(s, "meeting-start-card"), 150_000);
    assert.match(await s.run("return document.querySelector('[data-testid=meeting-start-card]').innerText;"), /Design sync/);
    try {
      await desktop.clickElement(s, "//*[@data-testid='meeting-start-card']//button[normalize-space(.)='Record now']");
      // The first meeting recording asks for the recording notice first, as the picker does.
      await acceptRecordingNotice(s, desktop);
      const active = await eventually("the meeting recording", () => s.invoke("get_active_meeting_recording"));
      const session = await s.invoke("get_meeting_session", { sessionId: active.session_id ?? active.id });
      assert.equal(session.title, "Design sync");
      assert.match(session.folder_id, /^Inbox\//);
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
    }
  },
  { session: { apiUrl: cloud.url, furnish: signedIn, audio: true }, timeout: 240_000 },
);

journey(
  "a meeting about to begin while another is being recorded: Record now says why it cannot, and the running recording goes on untouched",
  async ({ s, desktop }) => {
    const startMs = Date.now() + 2 * MINUTE;
    cloud.events = () => [rawEvent("ev-3", "Vendor call", startMs, startMs + 30 * MINUTE)];
    await pastOnboarding(s);
    const running = await startMeeting(s, "Inbox", "Standup notes");
    try {
      assert.equal(typeof running?.id, "string", JSON.stringify(running));
      await eventually("the meeting's notice", () => shown(s, "meeting-start-card"), 150_000);
      // The running meeting's own start may still show its notice that no model is ready.
      await eventually("the first start's notices gone", async () => !/recording anyway/.test(await toasts(s)), 30_000);
      await desktop.clickElement(s, "//*[@data-testid='meeting-start-card']//button[normalize-space(.)='Record now']");
      await acceptRecordingNotice(s, desktop);
      const said = await eventually("what Record now answered", async () => {
        const text = await toasts(s);
        return /already active/.test(text) ? text : null;
      }, 60_000);
      assert.doesNotMatch(said, /recording anyway/, said);
      const active = await s.invoke("get_active_meeting_recording");
      assert.equal(active?.session_id ?? active?.id, running.id, JSON.stringify(active));
      const folders = (await s.invoke("list_folders")).map((f) => f.id);
      assert.ok(!folders.some((id) => id.includes("Vendor call")), `a folder was left for the refused start: ${JSON.stringify(folders)}`);
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
    }
    const stopped = await s.invoke("get_meeting_session", { sessionId: running.id });
    assert.equal(stopped.title, "Standup notes");
    assert.notEqual(stopped.status, "failed", JSON.stringify(stopped));
  },
  { session: { apiUrl: cloud.url, furnish: signedIn, audio: true }, timeout: 240_000 },
);

journey(
  "signed in while the cloud is down, Home says the calendar could not be read rather than that none is connected",
  async ({ s }) => {
    await pastOnboarding(s);
    await eventually("the calendar card's answer", () => s.run("return !document.querySelector('[data-testid=home-calendar]').innerText.includes('Loading calendar');"), 60_000);
    const card = await s.run("return document.querySelector('[data-testid=home-calendar]').innerText;");
    assert.doesNotMatch(card, /Connect a calendar in Settings/, card);
    assert.match(card, /Calendar status could not be refreshed\./, card);
  },
  { session: { apiUrl: down.url, furnish: signedIn } },
);

journey("on this desktop the Calendar page's record-without-asking mode, which needs macOS, says what happens here instead", async ({ s }) => {
  await pastOnboarding(s);
  await openSettings(s, "Calendar");
  const auto = await s.run("const i = document.querySelector('input[name=autorecord-mode][value=auto]'); return i ? [i.disabled, i.closest('label').innerText] : null;");
  assert.ok(auto, "no record-without-asking choice");
  const [disabled, text] = auto;
  assert.equal(disabled, true);
  assert.match(text, /Needs macOS\. On Linux, Vellumio will ask first\./, text);
});
