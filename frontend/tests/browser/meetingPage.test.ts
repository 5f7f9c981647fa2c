// The meeting page against the real program, on a meeting the program recorded itself from the
// file-backed microphone, transcribed through a loopback stand-in of a cloud speech service and
// summarised through a loopback stand-in of the language model: notes typed while the back end
// rewrites the summary, one save in flight at a time, a load step that times out on the page's
// fake clock, the file's history with a restore, and the recording played in byte ranges.
import { execFileSync } from "node:child_process";
import { closeSync, openSync, readFileSync, writeSync } from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { Bridge, BridgePage, OpenOptions } from "../support/bridge";
import { processedMeeting, recordMeeting, startMeetingProgram } from "../support/meetingProgram";
import type { ProcessedMeeting } from "../support/meetingProgram";
import { lastMessage, systemText } from "../support/modelStandIns";
import type { ModelReply } from "../support/modelStandIns";
import { programPerTest } from "../support/perTest";
import type { Json } from "../support/program";
import { speakingMicrophone } from "../support/speech";
import { pauseClock } from "./helpers";

const FIXTURE = "/tests/pages/vault/index.html";

const perTest = programPerTest();
let bridge: Bridge | undefined;

// What the model says: a title, a summary and one action item for the automatic processing,
// and `summary` for a summary asked for later.
let summaryText = "The first summary.";
function scriptModel(body: Parameters<typeof systemText>[0]): ModelReply {
  const system = systemText(body);
  if (/title/i.test(system)) return { text: "Budget review" };
  if (/action item/i.test(system)) return { text: "- [ ] Send the budget" };
  if (/summar/i.test(system)) return { text: summaryText };
  return { text: `About: ${lastMessage(body).content.slice(0, 40)}` };
}

// A meeting recorded, transcribed and processed by the program, then left alone until the
// vault's history has committed its file.
async function finishedMeeting(): Promise<ProcessedMeeting> {
  summaryText = "The first summary.";
  ({ bridge } = await startMeetingProgram(perTest, {
    audio: speakingMicrophone("we are in a meeting about the budget"),
    heard: "We are in a meeting about the budget.",
    answer: scriptModel,
  }));
  // Started without a title of the person's, so that the model names it ("Budget review"): a title
  // typed at the start stays the meeting's.
  const meeting = await processedMeeting(bridge.program, await recordMeeting(bridge.program, ""));
  await expect.poll(() => commits(meeting), { timeout: 60_000 }).toBeGreaterThan(0);
  return meeting;
}

const vaultDir = () => path.join(bridge!.program.home, "data", "com.vellumio.desktop", "users", "anon", "vault");
const meetingFile = (m: ProcessedMeeting) => path.join(vaultDir(), "folders", m.folderId, "index.md");
const fileBody = (m: ProcessedMeeting) => readFileSync(meetingFile(m), "utf8").replace(/^---\n[\s\S]*?\n---\n/, "");

async function commits(m: ProcessedMeeting): Promise<number> {
  const log = (await bridge!.program.call("vault_git_log", { vaultPath: `folders/${m.folderId}/index.md`, limit: 50 })) as unknown[];
  return log.length;
}

async function openMeeting(m: ProcessedMeeting, options: OpenOptions = {}): Promise<BridgePage> {
  const main = await bridge!.open("main", { path: FIXTURE, ...options });
  await main.page.getByTestId("vault-tree").waitFor();
  await main.page.evaluate((id) => window.__vellumioStores.vault.getState().selectFolder(id), m.folderId);
  return main;
}

const ready = (page: Page) => page.locator("[data-testid=meeting-page][data-state=ready]").waitFor();
const editor = (page: Page) => page.locator("[data-testid=meeting-editor] [data-testid=rich-editor]");
const saves = () => bridge!.calls("save_meeting_md_body");
const savedBodies = () => saves().map((r) => (r.args as { body: string }).body);

async function typeInNotes(page: Page, text: string) {
  await page.getByTestId("meeting-tab-notes").click();
  await page.locator("[data-testid=meeting-editor][data-tab=notes]").waitFor();
  await editor(page).click();
  await page.keyboard.press("End");
  await page.keyboard.type(text);
}

it("opens from the vault tree, keeps typed notes through a summary the back end rewrites, and shows the facts", async () => {
  const m = await finishedMeeting();
  const main = await bridge!.open("main", { path: FIXTURE });
  const page = main.page;
  await page.getByTestId("vault-tree").waitFor();
  await page.evaluate(() => window.__vellumioStores.vault.getState().expand("Inbox"));
  await page.getByTestId("vault-tree").locator(`[data-folder-id="${m.folderId}"]`).click();
  await ready(page);
  expect(await page.getByTestId("meeting-page").getAttribute("data-session-id")).toBe(m.id);

  // The processed meeting: its title (unlocked once completed), facts and sections.
  expect(await page.getByTestId("meeting-title").inputValue()).toBe("Budget review");
  expect(await page.getByTestId("meeting-title").getAttribute("readonly")).toBeNull();
  const facts = await page.getByTestId("meeting-facts").textContent();
  expect(facts).toContain("OpenAI");
  expect(facts).toMatch(/\d+s/);
  expect(await editor(page).textContent()).toBe("The first summary.");
  await page.getByTestId("meeting-tab-actions").click();
  expect(await page.getByTestId("action-counts").textContent()).toBe("1 open");

  await typeInNotes(page, "my note");
  const mine = await bridge!.waitForInvoke((r) => r.cmd === "save_meeting_md_body" && r.reply !== undefined && (r.args as { body: string }).body.includes("my note"));
  expect("ok" in mine.reply!).toBe(true);
  await page.locator("[data-testid=meeting-save-state][data-state=saved]").waitFor();
  expect(fileBody(m)).toMatch(/## Notes\n+my note\n/);

  // The back end writes a new summary into the file; the page merges it and writes it back.
  summaryText = "A brand new summary.";
  const savesBefore = saves().length;
  await bridge!.program.call("apply_summary_variant", { sessionId: m.id, variant: "enhanced" });
  // The page shows it while its Notes tab stays as typed, and anything it writes back keeps both.
  await page.getByTestId("meeting-tab-summary").click();
  await expect.poll(() => editor(page).textContent(), { timeout: 60_000 }).toBe("A brand new summary.");
  await expect.poll(() => page.getByTestId("meeting-save-state").getAttribute("data-state")).not.toBe("saving");
  for (const b of savedBodies().slice(savesBefore)) expect(b).toMatch(/## Notes\n+my note/);
  const body = fileBody(m);
  expect(body.match(/^## Summary$/gm)).toHaveLength(1);
  expect(body).toContain("A brand new summary.");
  expect(body).not.toContain("The first summary.");
  expect(body).toMatch(/## Notes\n+my note\n/);
  await page.getByTestId("meeting-tab-notes").click();
  expect(await editor(page).textContent()).toBe("my note");
  expect(main.errors).toEqual([]);
});

it("keeps one save in flight while typing goes on, and ends with the latest text", async () => {
  const m = await finishedMeeting();
  const main = await openMeeting(m);
  const page = main.page;
  await ready(page);
  const slow = bridge!.hold("save_meeting_md_body");
  await typeInNotes(page, "first");
  await slow.called;
  await page.locator("[data-testid=meeting-save-state][data-state=saving]").waitFor();
  // Leaving the tab hands the editor's edit over at once; each goes behind the held save.
  await page.getByTestId("meeting-tab-summary").click();
  await typeInNotes(page, " second");
  await page.getByTestId("meeting-tab-summary").click();
  await typeInNotes(page, " third");
  await page.getByTestId("meeting-tab-summary").click();
  expect(saves()).toHaveLength(1);
  slow.release();
  await expect.poll(() => fileBody(m), { timeout: 60_000 }).toMatch(/## Notes\n+first second third\n/);
  await page.locator("[data-testid=meeting-save-state][data-state=saved]").waitFor();
  // The two edits made during the first save went as one.
  expect(savedBodies()).toHaveLength(2);
  expect(savedBodies()[1]).toMatch(/first second third/);
  expect(main.errors).toEqual([]);
});

it("saves a title typed and left at once, before its pause ends, and the next page stays the next page", async () => {
  const m = await finishedMeeting();
  const main = await openMeeting(m);
  const page = main.page;
  await ready(page);
  await page.getByTestId("meeting-title").fill("Budget review, final");
  // Away to the folder that holds it, within the title's pause.
  await page.evaluate(() => window.__vellumioStores.vault.getState().selectFolder("Inbox"));
  const renamed = await bridge!.waitForInvoke((r) => r.cmd === "update_session_title" && r.reply !== undefined);
  expect((renamed.args as { title: string }).title).toBe("Budget review, final");
  expect("ok" in renamed.reply!).toBe(true);
  // The title saved after the page had gone leaves the folder's page in place.
  await page.getByTestId("folder-body").waitFor();
  expect(await page.getByTestId("meeting-page").count()).toBe(0);
  expect(main.errors).toEqual([]);
});

it("keeps a typed title in its field while its save is on its way, and letters typed meanwhile join it", async () => {
  const m = await finishedMeeting();
  const main = await openMeeting(m);
  const page = main.page;
  await ready(page);
  const slow = bridge!.hold("update_session_title");
  const field = page.getByTestId("meeting-title");
  await field.click();
  await field.press("End");
  await page.keyboard.type(", final");
  expect((await slow.called) as { title: string }).toMatchObject({ title: "Budget review, final" });
  // Not the stored title for the time of the save: the field shows what was typed.
  expect(await field.inputValue()).toBe("Budget review, final");
  await page.keyboard.type("!");
  slow.release();
  await bridge!.waitForInvoke((r) => r.cmd === "update_session_title" && (r.args as { title: string }).title === "Budget review, final!" && r.reply !== undefined);
  await expect.poll(() => field.inputValue()).toBe("Budget review, final!");
  expect(((await bridge!.program.call("get_session", { sessionId: m.id })) as { title: string }).title).toBe("Budget review, final!");
  expect(bridge!.calls("update_session_title").map((r) => (r.args as { title: string }).title)).toEqual(["Budget review, final", "Budget review, final!"]);
  expect(main.errors).toEqual([]);
});

it("shows a load step that outlasts 20 s as timed out, and loads on retry", async () => {
  const m = await finishedMeeting();
  const main = await bridge!.open("main", { path: FIXTURE, beforeLoad: (p) => p.clock.install() });
  const page = main.page;
  // The Inbox's page asks for its meetings' sessions first, in a request of its own: the hold
  // takes the meeting page's call.
  await bridge!.waitForInvoke((r) => r.cmd === "get_meeting_folders_sessions" && (r.args as { folderIds: string[] }).folderIds.includes(m.folderId) && r.reply !== undefined);
  await pauseClock(page);
  // Two holds: a page in strict mode runs its loader twice, and only the second one counts.
  const held = [bridge!.hold("get_meeting_folder_session"), bridge!.hold("get_meeting_folder_session")];
  const before = bridge!.calls("get_meeting_folder_session").length;
  await page.evaluate((id) => window.__vellumioStores.vault.getState().selectFolder(id), m.folderId);
  await held[0]!.called;
  await page.locator("[data-testid=meeting-page][data-state=loading]").waitFor();
  await page.clock.runFor(19_000);
  expect(await page.getByTestId("meeting-page").getAttribute("data-state")).toBe("loading");
  await page.clock.runFor(1_500);
  const error = page.getByTestId("meeting-load-error");
  await error.waitFor();
  expect(await error.textContent()).toBe("Timed out finding this meeting's session. The app may be busy — retry.");
  // The late answer changes nothing; "Try again" loads the page.
  for (const h of held) h.release();
  await page.clock.runFor(100);
  expect(await page.getByTestId("meeting-page").getAttribute("data-state")).toBe("error");
  await page.getByTestId("meeting-retry").click();
  await ready(page);
  expect(bridge!.calls("get_meeting_folder_session").length).toBeGreaterThan(before);
});

it("lists the file's versions, shows a diff, and restores an older one as a new commit", async () => {
  const m = await finishedMeeting();
  const main = await openMeeting(m);
  const page = main.page;
  await ready(page);
  await typeInNotes(page, "text to undo");
  await bridge!.waitForInvoke((r) => r.cmd === "save_meeting_md_body" && r.reply !== undefined);
  const before = await commits(m);
  await expect.poll(() => commits(m), { timeout: 60_000 }).toBeGreaterThan(before);
  const count = await commits(m);

  await page.getByTestId("panel-tab-history").click();
  const entries = page.getByTestId("history-entry");
  await expect.poll(() => entries.count(), { timeout: 60_000 }).toBe(count);
  expect(await entries.first().textContent()).toMatch(/just now|m ago/);
  await page.getByTestId("history-diff").waitFor();
  expect(await page.locator(".mp-diff-add").allTextContents()).toContain("+text to undo\n");

  // The version before the note: restored after a yes, committed anew by the autosave.
  await entries.nth(1).click();
  bridge!.program.sendLine({ shell_answer: "dialog", value: true as Json });
  await page.getByTestId("history-restore").click();
  const asked = await bridge!.waitForInvoke((r) => r.cmd === "plugin:dialog|ask" && r.reply !== undefined);
  expect(asked.args).toMatchObject({ title: "Restore version", kind: "warning" });
  await bridge!.waitForInvoke((r) => r.cmd === "vault_git_restore_file" && r.reply !== undefined);
  expect(fileBody(m)).not.toContain("text to undo");
  await page.getByTestId("meeting-tab-notes").click();
  await expect.poll(() => editor(page).textContent()).toBe("");
  await expect.poll(() => commits(m), { timeout: 60_000 }).toBe(count + 1);
  expect(main.errors).toEqual([]);
});

it("restores a version over notes typed a moment ago: the typing stays in the history and no late answer undoes the restore", async () => {
  const m = await finishedMeeting();
  const main = await openMeeting(m);
  const page = main.page;
  await ready(page);
  const slow = bridge!.hold("save_meeting_md_body");
  await typeInNotes(page, "typed just before the restore");
  await slow.called;

  await page.getByTestId("panel-tab-history").click();
  await page.getByTestId("history-entry").first().waitFor();
  bridge!.program.sendLine({ shell_answer: "dialog", value: true as Json });
  await page.getByTestId("history-restore").click();
  await bridge!.waitForInvoke((r) => r.cmd === "plugin:dialog|ask" && r.reply !== undefined);
  slow.release();
  await bridge!.waitForInvoke((r) => r.cmd === "vault_git_restore_file" && r.reply !== undefined);
  // The restored version is what the file and the page hold; the late answer of the save
  // undid nothing.
  await page.getByTestId("meeting-tab-notes").click();
  await expect.poll(() => editor(page).textContent()).toBe("");
  expect(fileBody(m)).not.toContain("typed just before the restore");
  // The typing is in the history, so the restore can be taken back.
  const history = execFileSync("git", ["-C", vaultDir(), "log", "-p", "--", `folders/${m.folderId}/index.md`], { encoding: "utf8" });
  expect(history).toContain("+typed just before the restore");
  expect(main.errors).toEqual([]);
});

it("plays the recording through an asset address in byte ranges, never the whole file", async () => {
  const m = await finishedMeeting();
  // A recording of 50 MB in place of the short one: a WAV header over silence.
  const audioFile = (await bridge!.program.call("get_meeting_asset_file_path", { sessionId: m.id, assetName: m.audioPath })) as string;
  const size = 50 * 1024 * 1024;
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(size - 8, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(size - 44, 40);
  const fd = openSync(audioFile, "w");
  writeSync(fd, header);
  writeSync(fd, Buffer.alloc(1), 0, 1, size - 1);
  closeSync(fd);

  const main = await openMeeting(m);
  const page = main.page;
  await ready(page);
  await page.getByTestId("panel-tab-audio").click();
  const player = page.getByTestId("meeting-audio");
  await player.waitFor();
  expect(await player.getAttribute("src")).toBe(`http://asset.localhost/${encodeURIComponent(audioFile)}`);
  await expect.poll(() => player.evaluate((a: HTMLAudioElement) => a.duration), { timeout: 60_000 }).toBeGreaterThan(1000);
  await player.evaluate((a: HTMLAudioElement) => {
    a.currentTime = 1500;
  });
  await expect.poll(() => bridge!.assetRequests.filter((r) => r.file === audioFile && r.status === 206).length, { timeout: 60_000 }).toBeGreaterThan(1);
  const requests = bridge!.assetRequests.filter((r) => r.file === audioFile);
  expect(requests.every((r) => r.range !== null)).toBe(true);
  expect(requests.some((r) => /^bytes=[1-9]\d*-/.test(r.range!))).toBe(true);
  expect(main.errors).toEqual([]);
});
