// The main window's frame against the real program: the page's keys, the palette over the
// program's own search index, the listeners, the meeting-start card and the sidebar's names.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage, InvokeRecord } from "../support/bridge";
import type { Json, ProgramOptions, Reply } from "../support/program";
import { settle } from "./helpers";

let bridge: Bridge | null = null;
const hosts: string[] = [];
afterEach(async () => {
  await bridge?.close();
  bridge = null;
  for (const h of hosts.splice(0)) rmSync(h, { recursive: true, force: true });
});

// A 32-bit float WAV of one second of a quiet square wave: a device of the file-backed audio host.
function deviceWav(channels: number, rate = 48_000): Buffer {
  const frames = rate;
  const data = Buffer.alloc(frames * channels * 4);
  for (let f = 0; f < frames; f++)
    for (let c = 0; c < channels; c++) data.writeFloatLE(((f / 24) | 0) % 2 ? 0.1 : -0.1, (f * channels + c) * 4);
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(3, 0);
  fmt.writeUInt16LE(channels, 2);
  fmt.writeUInt32LE(rate, 4);
  fmt.writeUInt32LE(rate * channels * 4, 8);
  fmt.writeUInt16LE(channels * 4, 12);
  fmt.writeUInt16LE(32, 14);
  const chunk = (id: string, body: Buffer) => {
    const head = Buffer.alloc(8);
    head.write(id, 0, "ascii");
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body]);
  };
  const body = Buffer.concat([Buffer.from("WAVE"), chunk("fmt ", fmt), chunk("data", data)]);
  return chunk("RIFF", body);
}

function fakeAudioHost(): string {
  const host = mkdtempSync(path.join(tmpdir(), "vellumio-audio-"));
  hosts.push(host);
  mkdirSync(path.join(host, "input"));
  mkdirSync(path.join(host, "output"));
  writeFileSync(path.join(host, "input", "01-Desk Mic.wav"), deviceWav(1));
  writeFileSync(path.join(host, "output", "01-Speakers.wav"), deviceWav(2));
  return host;
}

// A program whose onboarding is done, optionally on the fake audio host.
async function start(options: ProgramOptions & { audio?: boolean } = {}): Promise<Bridge> {
  const { audio, ...rest } = options;
  bridge = await Bridge.start({ ...rest, ...(audio ? { fakeAudio: fakeAudioHost(), env: { DISPLAY: "", ...rest.env } } : {}) });
  await bridge.program.call("mark_onboarding_completed");
  // Past the first-run invitation to the tours, which would stand over the page.
  await bridge.program.call("mark_home_guide_seen");
  return bridge;
}

async function openMain(b: Bridge): Promise<BridgePage> {
  const main = await b.open("main");
  await main.page.getByTestId("frame").waitFor();
  // The listeners are in place once the last of them has subscribed.
  await expect
    .poll(() => b.calls("plugin:event|listen").some((c) => (c.args as { event: string }).event === "session-processing-state"), { timeout: 60_000 })
    .toBe(true);
  return main;
}

const LONG_TITLE = `Budget review ${"of the quarterly numbers and the hiring plan ".repeat(5)}`.trim();

// Two folders, three notes and two finished meetings, all made by the program's own commands.
async function fixtureVault(b: Bridge): Promise<{ sessions: string[] }> {
  const p = b.program;
  const projects = (await p.call("create_folder", { parentId: null, name: "Projects", icon: null })) as { id: string };
  await p.call("create_folder", { parentId: null, name: "Clients", icon: null });
  const notes: [string, string, string][] = [
    [projects.id, "Budget plan", "The budget for next year."],
    [projects.id, "Roadmap", "Milestones and owners."],
    ["Inbox", "Offsite", "Venue and travel budget notes."],
  ];
  for (const [folderId, title, markdown] of notes) {
    const note = (await p.call("create_note", { folderId, title })) as { id: string };
    await p.call("update_note", { noteId: note.id, markdown, title: null });
  }
  const sessions: string[] = [];
  for (const title of [LONG_TITLE, "Hiring sync"]) {
    const started = (await p.call("start_meeting_recording", {
      parentFolderId: "Inbox",
      title,
      recordVideo: false,
      sttProvider: null,
      sttModel: null,
      calendarEvent: null,
    })) as { id: string };
    await p.call("stop_meeting_recording");
    sessions.push(started.id);
  }
  return { sessions };
}

// The result a page received for one invoke.
const okOf = <T>(record: InvokeRecord): T => (record.reply as unknown as { ok: T }).ok;

const storeState = (main: BridgePage, store: "navigation" | "frame", key: string) =>
  main.page.evaluate(([s, k]) => window.__vellumioStores[s as "navigation"].getState()[k!], [store, key] as const);

it("opens and closes the palette, flips debug mode and toggles the help panel by keys", async () => {
  const b = await start();
  const main = await openMain(b);
  const palette = main.page.getByTestId("search-palette");

  await main.page.keyboard.press("Control+k");
  await palette.waitFor();
  await expect.poll(() => main.page.evaluate(() => document.activeElement?.className)).toBe("palette-input");
  await main.page.keyboard.press("Control+k");
  await palette.waitFor({ state: "detached" });
  await main.page.keyboard.press("Control+k");
  await palette.waitFor();
  await main.page.keyboard.press("Escape");
  await palette.waitFor({ state: "detached" });

  const debugRow = main.page.getByTestId("sidebar-debug");
  const debugMode = async () => ((await b.program.call("get_app_settings")) as { debug_mode: boolean }).debug_mode;
  expect(await debugMode()).toBe(false);
  expect(await debugRow.count()).toBe(0);
  await main.page.keyboard.press("Control+Shift+D");
  await debugRow.waitFor();
  await expect.poll(debugMode).toBe(true);
  await debugRow.click();
  expect(await storeState(main, "navigation", "currentSection")).toBe("debug");
  await main.page.keyboard.press("Control+Shift+D");
  await debugRow.waitFor({ state: "detached" });
  await expect.poll(debugMode).toBe(false);
  expect(b.calls("change_debug_mode_setting").map((c) => c.args)).toEqual([{ enabled: true }, { enabled: false }]);

  const help = main.page.getByTestId("help-panel");
  await main.page.keyboard.press("Control+/");
  await help.waitFor();
  await main.page.keyboard.press("Control+/");
  await help.waitFor({ state: "detached" });
});

it("searches the program's index, drops a stale answer, lists recent items and cuts long excerpts", async () => {
  const b = await start({ audio: true });
  const { sessions } = await fixtureVault(b);
  const main = await openMain(b);
  const rows = () =>
    main.page.locator(".palette-item").evaluateAll((els) =>
      els.map((e) => ({ kind: (e as HTMLElement).dataset.kind, text: e.querySelector(".palette-label")?.textContent, muted: e.querySelector(".palette-muted")?.textContent ?? null })),
    );

  await main.page.getByTestId("sidebar-search").click();
  await main.page.getByTestId("search-palette").waitFor();
  // Empty query: the five actions, then the program's recent notes before its recent sessions
  // (the meetings' own pages count as notes), seven at most.
  await expect.poll(async () => (await rows()).length, { timeout: 60_000 }).toBe(12);
  const recent = await rows();
  expect(recent.slice(0, 5).map((r) => r.text)).toEqual([
    "Start a meeting recording",
    "Start dictation",
    "Create note",
    "Capture a URL or file",
    "Record a note (screen or voice)",
  ]);
  const recentNotes = okOf<{ title: string }[]>(b.calls("list_recent_notes").at(-1)!);
  const recentSessions = okOf<{ title: string }[]>(b.calls("list_sessions").at(-1)!);
  expect(recentNotes.length + recentSessions.length).toBeGreaterThanOrEqual(7);
  expect(recent.slice(5).map((r) => r.text)).toEqual([...recentNotes, ...recentSessions].map((x) => x.title).slice(0, 7));
  expect(recent.slice(5).map((r) => r.kind)).toEqual([...recentNotes.map(() => "note"), ...recentSessions.map(() => "meeting")].slice(0, 7));
  expect(b.calls("list_sessions")[0]!.args).toEqual({ kind: null, limit: 7 });
  expect(b.calls("list_recent_notes")[0]!.args).toEqual({ limit: 7 });

  // "budg" is answered slowly; "budget" overtakes it, and the late answer is dropped.
  const slow = b.hold("search_sessions");
  const input = main.page.locator(".palette-input");
  await input.pressSequentially("budg");
  expect(await slow.called).toEqual({ query: "budg", limit: 20 });
  await input.pressSequentially("et");
  await b.waitForInvoke((r) => r.cmd === "search_sessions" && (r.args as { query: string }).query === "budget" && r.reply !== undefined);
  const title = main.page.locator("[data-testid='palette-results'] .palette-section");
  await expect.poll(() => title.textContent(), { timeout: 60_000 }).toMatch(/results for "budget"$/);
  const answered = await rows();
  slow.release((reply: Reply) =>
    "ok" in reply
      ? ({ ...reply, ok: [{ session_id: "stale", session_title: "Stale answer", session_started_at: null, matches: [] }] } as Reply)
      : reply,
  );
  await b.waitForInvoke((r) => r.cmd === "search_sessions" && (r.args as { query: string }).query === "budg" && r.reply !== undefined);
  await settle(main.page);
  await settle(main.page);
  expect(await rows()).toEqual(answered);
  expect(answered.some((r) => r.text === "Stale answer")).toBe(false);
  expect(answered.every((r) => r.kind !== "action")).toBe(true);
  const noteHits = okOf<{ title: string }[]>(b.calls("search_notes").filter((c) => (c.args as { query: string }).query === "budget").at(-1)!);
  expect(noteHits.map((n) => n.title)).toContain("Budget plan");
  expect(answered.filter((r) => r.kind === "note").map((r) => r.text)).toEqual(noteHits.map((n) => n.title));
  const meeting = answered.find((r) => r.kind === "meeting")!;
  expect(meeting.text).toBe(LONG_TITLE);
  expect(meeting.muted).toBe(LONG_TITLE.slice(0, 140));

  // Enter on the meeting opens its folder in the vault workspace (its folder was not known).
  const index = answered.indexOf(meeting);
  for (let i = 0; i < index; i++) await input.press("ArrowDown");
  await input.press("Enter");
  await main.page.getByTestId("search-palette").waitFor({ state: "detached" });
  await expect.poll(() => storeState(main, "navigation", "currentSection")).toBe("vault");
  // The page's look-up of the session, once the program has answered it.
  const lookup = await b.waitForInvoke((r) => r.cmd === "get_session" && r.reply !== undefined && (r.args as { sessionId: string }).sessionId === sessions[0]);
  const folder = okOf<{ folder_id: string }>(lookup).folder_id;
  await expect.poll(() => main.page.getByTestId("app").getAttribute("data-selected-folder")).toBe(folder);
});

it("switches from Home to the vault workspace when a meeting becomes active", async () => {
  const b = await start({ audio: true });
  const main = await openMain(b);
  expect(await main.page.getByTestId("section-view").getAttribute("data-view")).toBe("home");
  await b.program.call("start_meeting_recording", {
    parentFolderId: "Inbox",
    title: "Live one",
    recordVideo: false,
    sttProvider: null,
    sttModel: null,
    calendarEvent: null,
  });
  await b.program.waitForLine((l) => l.event === "session-lifecycle" && (l.payload as { runtime_state?: string }).runtime_state === "active");
  await expect.poll(() => main.page.getByTestId("app").getAttribute("data-section"), { timeout: 60_000 }).toBe("meetings");
  expect(await main.page.getByTestId("section-view").getAttribute("data-view")).toBe("vault");
  await b.program.call("stop_meeting_recording");
});

it("shows a starting meeting and records it into the Inbox", async () => {
  const b = await start({ audio: true });
  // A person who has recorded before: the recording notice, asked before a first recording, is
  // behind them.
  await b.program.call("mark_notice_accepted");
  const main = await openMain(b);
  const card = main.page.getByTestId("meeting-start-card");
  await b.injectEvent(main, "calendar://meeting-starting", {
    title: "Design review",
    source: "google",
    seconds_until_start: 45,
    conferencing_url: null,
    folder: null,
    title_suggestion: null,
    provider_event_id: "ev-1",
  });
  await expect.poll(() => card.locator(".meeting-card-when").textContent()).toBe("STARTS IN 45S");
  await b.injectEvent(main, "calendar://meeting-starting", {
    title: "Design review",
    source: "google",
    seconds_until_start: 0,
    conferencing_url: null,
    folder: null,
    title_suggestion: null,
    provider_event_id: null,
  });
  await expect.poll(() => card.locator(".meeting-card-when").textContent()).toBe("STARTING NOW");
  await card.getByRole("button", { name: "Record now" }).click();
  await card.waitFor({ state: "detached" });
  const started = await b.waitForInvoke((r) => r.cmd === "start_meeting_recording" && r.reply !== undefined);
  expect(started.args).toEqual({
    parentFolderId: "Inbox",
    title: "Design review",
    recordVideo: false,
    sttProvider: null,
    sttModel: null,
    calendarEvent: null,
  });
  const session = okOf<{ id: string; folder_id: string; title: string }>(started);
  expect(session.title).toBe("Design review");
  expect(session.folder_id.startsWith("Inbox/")).toBe(true);
  const listed = (await b.program.call("list_sessions", { kind: null, limit: null })) as { id: string }[];
  expect(listed.map((s) => s.id)).toContain(session.id);
  await b.program.call("stop_meeting_recording");

  // A blocked automatic recording takes the card's place; its reason picks the text.
  await b.injectEvent(main, "autorecord://blocked", { reason: "microphone_permission" });
  await expect.poll(() => card.textContent()).toContain("Vellumio needs Microphone permission to record meetings.");
  await card.getByRole("button", { name: "Open settings" }).click();
  await b.waitForInvoke((r) => r.cmd === "open_microphone_preferences");
  await card.getByRole("button", { name: "Dismiss" }).click();
  await card.waitFor({ state: "detached" });
});

it("turns back-end events into toasts and a reload", async () => {
  const b = await start();
  const main = await openMain(b);
  const toasts = () => main.page.locator("[data-sonner-toast]").allTextContents();
  const cases: [string, Json, string][] = [
    ["recording-error", "boom", "Failed to start recording: boom"],
    ["transcription-error", "no engine", "Transcription failed: no engine. Your recording was saved to history."],
    ["model-state-changed", { event_type: "loading_failed", model_name: null, error: "bad file" }, "Failed to load model: unknown model"],
    ["session-processing-failed", { session_id: "s", kind: "template:x", message: "quota" }, "Template failed — quota"],
  ];
  for (const [event, payload, text] of cases) {
    await b.injectEvent(main, event, payload);
    await expect.poll(async () => (await toasts()).some((t) => t.includes(text)), { timeout: 60_000 }).toBe(true);
  }
  expect((await toasts()).some((t) => t.includes("bad file"))).toBe(true);
  // Other model events make no toast.
  await b.injectEvent(main, "model-state-changed", { event_type: "loaded", model_name: "tiny", error: null });
  await settle(main.page);
  expect((await toasts()).some((t) => t.includes("tiny"))).toBe(false);

  await main.page.evaluate(() => ((window as unknown as { __before: boolean }).__before = true));
  await b.injectEvent(main, "user-scope-changed", null);
  await expect
    .poll(() => main.page.evaluate(() => (window as unknown as { __before?: boolean }).__before ?? false), { timeout: 60_000 })
    .toBe(false);
  await main.page.getByTestId("frame").waitFor();
});

it.each([
  { name: "  Acme ", answer: "ok", shown: "Acme" },
  { name: "ignored", answer: "error", shown: "Workspace" },
])("names the workspace $shown when the identity answers $answer", async ({ name, answer, shown }) => {
  const b = await start();
  await b.program.call("set_workspace_identity", { identity: { name, avatar: "", accent_color: null } });
  // The test build's strict mode mounts the sidebar twice; both reads get the same answer.
  const holds = [b.hold("get_workspace_identity"), b.hold("get_workspace_identity")];
  const main = await b.open("main");
  await holds[0]!.called;
  for (const hold of holds) {
    hold.release((reply: Reply) => (answer === "error" ? { id: reply.id, err: "Failed to read the workspace: disk gone" } : reply));
  }
  await expect.poll(() => main.page.getByTestId("workspace-name").textContent(), { timeout: 60_000 }).toBe(shown);
  // The user's name follows the setting, and Enter on a row acts like a click.
  await b.program.call("set_user_name", { name: "Ana Lima" });
  await main.page.getByTestId("sidebar-people").focus();
  await main.page.keyboard.press("Enter");
  await expect.poll(() => storeState(main, "navigation", "currentSection")).toBe("people");
});

it("sets up input simulation and shortcuts at start on Linux, signed out, and the devices once signed in", async () => {
  const b = await start();
  const main = await openMain(b);
  // Linux asks no accessibility permission: the keys and shortcuts wait for no sign-in.
  for (const cmd of ["initialize_inputsim", "initialize_shortcuts"]) {
    await b.waitForInvoke((r) => r.cmd === cmd && r.reply !== undefined);
  }
  const order = b.invokes.map((r) => r.cmd).filter((c) => ["initialize_inputsim", "initialize_shortcuts"].includes(c));
  expect(order.slice(0, 2)).toEqual(["initialize_inputsim", "initialize_shortcuts"]);
  await main.page.evaluate(() => window.__vellumioStores.auth.setState({ isAuthenticated: true }));
  for (const cmd of ["resize_main_window_for_app", "get_available_output_devices", "get_available_microphones"]) {
    await b.waitForInvoke((r) => r.cmd === cmd && r.reply !== undefined);
  }
});

it("opens a meeting link's own page, and a quick-ask session without a folder only switches to the vault", async () => {
  const b = await start({ audio: true });
  const started = (await b.program.call("start_meeting_recording", {
    parentFolderId: "Inbox",
    title: "Linked",
    recordVideo: false,
    sttProvider: null,
    sttModel: null,
    calendarEvent: null,
  })) as { id: string; folder_id: string };
  await b.program.call("stop_meeting_recording");
  const pages = (await b.program.call("list_notes_in_folder", { folderId: started.folder_id })) as { id: string; kind: string }[];
  const own = pages.find((p) => p.kind === "meeting_canonical");
  expect(own).toBeDefined();
  const main = await openMain(b);

  await b.injectEvent(main, "quickask://open", { kind: "meeting", id: "no-such-session" });
  await expect.poll(() => storeState(main, "navigation", "currentSection")).toBe("vault");
  await b.waitForInvoke((r) => r.cmd === "get_session" && r.reply !== undefined);
  expect(await main.page.getByTestId("vault-view").getAttribute("data-open-note")).toBeNull();

  await main.page.getByTestId("sidebar-home").click();
  expect(await b.program.launchAgain([`vellumio://meeting/${encodeURIComponent(started.id)}/?from=mail`])).toBe(0);
  await expect.poll(() => main.page.getByTestId("vault-view").getAttribute("data-open-note"), { timeout: 60_000 }).toBe(own!.id);
  expect(await main.page.getByTestId("app").getAttribute("data-section")).toBe("vault");
});

it("posts a system notification when processing ends while the window is in the background", async () => {
  const b = await start();
  const main = await openMain(b);
  await main.page.evaluate(() => (document.hasFocus = () => false));
  const state = (finished: boolean, failed: boolean) => ({
    session_id: "s-9",
    started_at: "2026-05-01T09:00:00Z",
    finished_at: finished ? "2026-05-01T09:04:00Z" : null,
    failed,
    stages: [],
  });
  await b.injectEvent(main, "session-processing-state", state(false, false));
  await b.injectEvent(main, "session-processing-state", state(true, true));
  const notice = await b.program.waitForLine((l) => l.shell === "notify");
  expect(notice).toMatchObject({ title: "Processing failed", body: "A meeting couldn't be processed." });
  // Announced once: the same end again posts nothing more.
  await b.injectEvent(main, "session-processing-state", state(true, true));
  await settle(main.page);
  await b.program.call("get_app_settings");
  expect(b.program.effects("notify")).toHaveLength(1);
});

it("opens the settings frame in the main window on the page the sidebar asks for", async () => {
  const b = await start();
  const main = await openMain(b);
  await main.page.getByTestId("sidebar-user").click();
  await main.page.getByTestId("settings-frame").waitFor();
  expect(await main.page.getAttribute("[data-testid=settings-frame]", "data-page")).toBe("personal");
  // The initial page is used once: leaving and coming back opens the default page.
  await main.page.getByTestId("sidebar-home").click();
  await expect.poll(() => storeState(main, "navigation", "currentSection")).toBe("home");
  await main.page.getByTestId("sidebar-settings").click();
  await main.page.getByTestId("settings-frame").waitFor();
  expect(await main.page.getAttribute("[data-testid=settings-frame]", "data-page")).toBe("dictation");
});
