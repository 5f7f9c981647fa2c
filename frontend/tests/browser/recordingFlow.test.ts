// The main window's recording flow against the real program on the file-backed audio host
// (espeak-ng speech as microphone and system audio): the recording notice before the first
// meeting, the meeting picker starting a meeting that the window then follows, a start the user
// cancels while its answer is still out, a start that runs out of time on the page's fake clock,
// and the recording sheet.
import { rmSync } from "node:fs";
import { afterEach, expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage, Hold, InvokeRecord, OpenOptions } from "../support/bridge";
import { heardToTheEnd, speakingMeeting } from "../support/speech";
import { pauseClock, settle } from "./helpers";

let bridge: Bridge | undefined;
let audio: string | undefined;
afterEach(async () => {
  await bridge?.close();
  if (audio) rmSync(audio, { recursive: true, force: true });
  bridge = audio = undefined;
});

// A program past onboarding and the tour invitation, on speaking devices; `notice` accepts the
// recording notice beforehand.
async function start({ notice }: { notice: boolean }): Promise<Bridge> {
  audio = speakingMeeting("we are starting the budget meeting", "hello from the other side of the call");
  bridge = await Bridge.start({ fakeAudio: audio, env: { DISPLAY: "" } });
  await bridge.program.call("mark_onboarding_completed");
  await bridge.program.call("mark_home_guide_seen");
  if (notice) await bridge.program.call("mark_notice_accepted");
  return bridge;
}

async function openMain(b: Bridge, options: OpenOptions = {}): Promise<BridgePage> {
  const main = await b.open("main", options);
  await main.page.getByTestId("frame").waitFor();
  await expect
    .poll(() => b.calls("plugin:event|listen").some((c) => (c.args as { event: string }).event === "open-recording-flow"), { timeout: 60_000 })
    .toBe(true);
  return main;
}

// What any page or window does to start the flow.
const openFlow = (main: BridgePage) => main.page.evaluate(() => window.__vellumioTest.emit("open-recording-flow"));

// Starts an audio-only meeting from the picker and holds the program's answer back: the hold,
// and the picker still on screen.
async function startFromPicker(b: Bridge, main: BridgePage): Promise<{ held: Hold; picker: Locator }> {
  const held = b.hold("start_meeting_recording");
  await openFlow(main);
  const picker = main.page.getByTestId("meeting-picker");
  await picker.waitFor();
  await picker.getByTestId("picker-mode-audio").check();
  await main.page.getByTestId("picker-start").click();
  await held.called;
  return { held, picker };
}

const okOf = <T>(record: InvokeRecord): T => (record.reply as unknown as { ok: T }).ok;
const section = (main: BridgePage) => main.page.getByTestId("app").getAttribute("data-section");
const openNote = (main: BridgePage) => main.page.getByTestId("vault-view").getAttribute("data-open-note");
const store = (main: BridgePage, name: "meetingPicker" | "meetingRecording" | "vault", key: string) =>
  main.page.evaluate(([n, k]) => window.__vellumioStores[n as "vault"].getState()[k!], [name, key] as const);
const startCall = { parentFolderId: "Inbox", recordVideo: false, sttProvider: null, sttModel: null, calendarEvent: null };

it("asks for the notice once, starts a meeting from the picker, follows it to its page and stops it there", async () => {
  const b = await start({ notice: false });
  const main = await openMain(b);
  const page = main.page;

  await openFlow(main);
  const notice = page.getByTestId("meeting-notice");
  await notice.waitFor();
  expect(await page.getByTestId("meeting-picker").count()).toBe(0);
  const proceed = page.getByRole("button", { name: "Continue" });
  expect(await proceed.isDisabled()).toBe(true);
  await notice.getByRole("checkbox").check();
  await proceed.click();
  const picker = page.getByTestId("meeting-picker");
  await picker.waitFor();
  await b.waitForInvoke((r) => r.cmd === "mark_notice_accepted" && r.reply !== undefined);
  const onboarding = (await b.program.call("get_onboarding_state")) as { notice_accepted_at: string | null };
  expect(onboarding.notice_accepted_at).not.toBeNull();

  // The Inbox is chosen at first; the title field has the focus and a dated placeholder.
  await expect.poll(() => picker.locator("[data-folder-id='Inbox']").getAttribute("aria-selected")).toBe("true");
  expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("picker-title");
  expect(await picker.getByTestId("picker-title").getAttribute("placeholder")).toMatch(/^meeting-\d{4}-\d{2}-\d{2}-\d{4}$/);
  // Nothing but the default and the product's cloud without keys or downloaded models.
  const groups = await picker.locator("[data-testid=picker-transcription] optgroup").evaluateAll((els) => els.map((e) => e.getAttribute("label")));
  expect(groups).toEqual(["Vellumio Cloud"]);

  await picker.getByTestId("picker-mode-audio").check();
  expect(await page.evaluate(() => localStorage.getItem("vellumio.startMeeting.recordVideo"))).toBe("false");
  await picker.getByTestId("picker-title").fill("  Budget sync  ");
  await page.getByTestId("picker-start").click();

  const started = await b.waitForInvoke((r) => r.cmd === "start_meeting_recording" && r.reply !== undefined);
  expect(started.args).toEqual({ ...startCall, title: "Budget sync" });
  const session = okOf<{ id: string; folder_id: string }>(started);
  await picker.waitFor({ state: "detached" });
  const own = await b.waitForInvoke((r) => r.cmd === "list_notes_in_folder" && (r.args as { folderId: string }).folderId === session.folder_id && r.reply !== undefined);
  const canonical = okOf<{ id: string; kind: string }[]>(own).find((n) => n.kind === "meeting_canonical");
  expect(canonical).toBeDefined();
  await expect.poll(() => openNote(main), { timeout: 60_000 }).toBe(canonical!.id);
  expect(await section(main)).toBe("vault");
  expect(b.calls("set_recorder_expanded")).toHaveLength(1);
  expect(b.calls("track_product_event").map((c) => c.args)).toContainEqual({
    name: "button_clicked",
    attributesJson: JSON.stringify({ id: "meeting.start", record_video: false }),
  });

  // Heard both sides to the end, then stopped from the meeting page.
  await expect.poll(() => heardToTheEnd(b.program.lines), { timeout: 60_000 }).toBe(true);
  await page.getByTestId("meeting-stop").click();
  await b.waitForInvoke((r) => r.cmd === "stop_meeting_recording" && r.reply !== undefined);
  const listed = (await b.program.call("list_sessions", { kind: null, limit: null })) as { id: string }[];
  expect(listed.map((s) => s.id)).toContain(session.id);
  expect(((await b.program.call("get_active_meeting_recording")) as unknown) ?? null).toBeNull();

  // The notice is not asked again, and the mode chosen last is chosen again after a reload.
  await page.reload();
  await page.getByTestId("frame").waitFor();
  await expect.poll(() => b.calls("plugin:event|listen").filter((c) => (c.args as { event: string }).event === "open-recording-flow").length).toBeGreaterThan(1);
  await openFlow(main);
  await picker.waitFor();
  expect(await page.getByTestId("meeting-notice").count()).toBe(0);
  expect(await picker.getByTestId("picker-mode-audio").isChecked()).toBe(true);
});

it("stays where the window was when the user cancels a start whose answer comes later", async () => {
  const b = await start({ notice: true });
  const projects = (await b.program.call("create_folder", { parentId: null, name: "Projects", icon: null })) as { id: string };
  const main = await openMain(b);
  const page = main.page;
  await page.evaluate((id) => {
    window.__vellumioStores.navigation.getState().setCurrentSection("vault");
    return window.__vellumioStores.vault.getState().selectFolder(id);
  }, projects.id);
  await expect.poll(() => page.getByTestId("app").getAttribute("data-selected-folder")).toBe(projects.id);

  const { held, picker } = await startFromPicker(b, main);
  expect(await page.getByTestId("picker-start").textContent()).toBe("Starting…");
  // The program has started the meeting and says so; the frame shows the meetings section for it.
  await expect.poll(() => section(main), { timeout: 60_000 }).toBe("meetings");

  await page.getByTestId("picker-cancel").click();
  await picker.waitFor({ state: "detached" });
  const before = { selected: await page.getByTestId("app").getAttribute("data-selected-folder"), note: await openNote(main) };
  // The open folder reads its rows again whenever the notes index is written (the meeting's own
  // note is, at a time of the program's choosing); a listing of any other folder would mean the
  // late answer opened it.
  const otherFolders = () => b.calls("list_notes_in_folder").filter((c) => (c.args as { folderId: string }).folderId !== projects.id).length;
  const listsBefore = otherFolders();

  held.release();
  const answered = await b.waitForInvoke((r) => r.cmd === "start_meeting_recording" && r.reply !== undefined);
  const session = okOf<{ id: string }>(answered);
  // The late answer still refreshes what the page knows of the running meeting.
  await expect.poll(() => store(main, "meetingRecording", "busyAction")).toBeNull();
  await expect.poll(() => store(main, "meetingRecording", "activeRecording").then((a) => (a as { session_id?: string } | null)?.session_id ?? null)).toBe(session.id);
  await settle(page);
  await settle(page);
  expect(await section(main)).toBe("meetings");
  expect({ selected: await page.getByTestId("app").getAttribute("data-selected-folder"), note: await openNote(main) }).toEqual(before);
  expect(before).toEqual({ selected: projects.id, note: null });
  expect(b.calls("set_recorder_expanded")).toHaveLength(0);
  expect(otherFolders()).toBe(listsBefore);
  expect(await page.getByTestId("meeting-picker").count()).toBe(0);
  await b.program.call("stop_meeting_recording");
});

it("gives up on a start after 30 s with the time-out text and keeps nothing of it", async () => {
  const b = await start({ notice: true });
  const main = await openMain(b, { beforeLoad: (p) => p.clock.install() });
  const page = main.page;
  await pauseClock(page);

  const { held } = await startFromPicker(b, main);
  expect(await store(main, "meetingRecording", "busyAction")).toBe("start");

  await page.clock.runFor(3_900);
  expect(await page.getByTestId("picker-slow").count()).toBe(0);
  await page.clock.runFor(200);
  await expect.poll(() => page.getByTestId("picker-slow").textContent()).toBe("Taking longer than usual… you can cancel anytime.");
  await page.clock.runFor(25_800);
  expect(await page.getByTestId("picker-error").count()).toBe(0);
  await page.clock.runFor(200);
  const error = page.getByTestId("picker-error");
  await expect.poll(() => error.textContent()).toBe("Starting the meeting timed out. Please try again.");
  expect(await error.getAttribute("aria-live")).toBe("assertive");
  expect(await page.getByTestId("picker-slow").count()).toBe(0);
  expect(await page.getByTestId("picker-start").isEnabled()).toBe(true);
  expect(await store(main, "meetingPicker", "submitting")).toBe(false);
  expect(await store(main, "meetingRecording", "busyAction")).toBeNull();

  // The answer that comes afterwards neither closes the picker nor opens the meeting.
  const refreshes = b.calls("get_active_meeting_recording").length;
  held.release();
  await b.waitForInvoke((r) => r.cmd === "start_meeting_recording" && r.reply !== undefined);
  await expect.poll(() => b.calls("get_active_meeting_recording").filter((r) => r.reply !== undefined).length).toBeGreaterThan(refreshes);
  // The page's clock stands still: let its promise reactions and a short while pass.
  await page.clock.runFor(100);
  await page.clock.runFor(100);
  expect(await error.textContent()).toBe("Starting the meeting timed out. Please try again.");
  expect(await store(main, "meetingRecording", "busyAction")).toBeNull();
  expect(b.calls("set_recorder_expanded")).toHaveLength(0);
  expect(await openNote(main)).toBeNull();
  await b.program.call("stop_meeting_recording");
});

it("starts a voice note from the recording sheet and says when it is saved", async () => {
  const b = await start({ notice: true });
  const projects = (await b.program.call("create_folder", { parentId: null, name: "Projects", icon: null })) as { id: string };
  const main = await openMain(b);
  const page = main.page;

  await page.getByTestId("sidebar-new").click();
  await page.getByRole("menuitem", { name: "New recording" }).click();
  const sheet = page.getByTestId("recording-sheet");
  await sheet.waitFor();
  expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("sheet-title");
  const destinations = await sheet.locator("[data-testid=sheet-folder] option").evaluateAll((els) => els.map((e) => (e as HTMLOptionElement).value));
  expect(destinations[0]).toBe("Inbox");
  expect(destinations).toContain(projects.id);
  expect(await sheet.getByTestId("sheet-folder").inputValue()).toBe("Inbox");

  await sheet.getByTestId("sheet-mode-audio").check();
  await sheet.getByTestId("sheet-folder").selectOption(projects.id);
  await sheet.getByTestId("sheet-title").fill(" Standup notes ");
  await sheet.getByTestId("sheet-title").press("Enter");
  const started = await b.waitForInvoke((r) => r.cmd === "start_recording_note" && r.reply !== undefined);
  expect(started.args).toEqual({ parentFolderId: projects.id, title: "Standup notes", recordVideo: false });
  await sheet.waitFor({ state: "detached" });
  const result = okOf<{ session_id: string; folder_path: string }>(started);
  const pending = () => page.evaluate(() => window.__vellumioStores.frame.getState().pendingRecording);
  await expect.poll(pending).toEqual({
    sessionId: result.session_id,
    folderPath: result.folder_path,
  });
  await b.waitForInvoke((r) => r.cmd === "set_recorder_expanded");

  await b.program.call("stop_recording_note");
  await expect
    .poll(async () => (await page.locator("[data-sonner-toast]").allTextContents()).some((t) => t.includes("Recording saved — transcribing now")), { timeout: 60_000 })
    .toBe(true);
  expect(await pending()).toBeNull();
});

it("opens the recording sheet on a folder from its tree menu and from its page", async () => {
  const b = await start({ notice: true });
  const projects = (await b.program.call("create_folder", { parentId: null, name: "Projects", icon: null })) as { id: string };
  const main = await openMain(b);
  const page = main.page;
  const sheet = page.getByTestId("recording-sheet");

  await page.getByTestId("sidebar-vault").click();
  const folderRow = page.getByTestId("folder-tree").locator(`[data-folder-id="${projects.id}"]`);
  await folderRow.hover();
  await folderRow.getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Record here" }).click();
  await sheet.waitFor();
  expect(await sheet.getByTestId("sheet-folder").inputValue()).toBe(projects.id);
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });

  await folderRow.click();
  await page.getByRole("tab", { name: /^Files/ }).click();
  await page.getByTestId("folder-new-recording").click();
  await sheet.waitFor();
  expect(await sheet.getByTestId("sheet-folder").inputValue()).toBe(projects.id);
});
