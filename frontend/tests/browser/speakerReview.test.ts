// Speaker review and processing status against the real program, on a call the program recorded
// itself from the file-backed audio host in two espeak-ng voices (the far side on the system's
// output, the near side on the microphone), transcribed through a loopback stand-in of a cloud
// speech service and summarised through a loopback stand-in of the language model: the
// processing bar, pill and tree row while the back end works, the review the back end asks for
// once it is done, a voice sample played through the asset protocol, and a speaker named as a
// new person in the files.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { Bridge, BridgePage } from "../support/bridge";
import { openProgramDatabase } from "../support/database";
import { recordMeeting, startMeetingProgram } from "../support/meetingProgram";
import { systemText } from "../support/modelStandIns";
import { programPerTest } from "../support/perTest";
import { twoVoiceCall } from "../support/speech";

const perTest = programPerTest();
let bridge: Bridge | undefined;

const FAR = "The budget for the next quarter is ready for review.";
const NEAR = "I will read the numbers tonight and send my notes.";

const scope = () => path.join(bridge!.program.home, "data", "com.vellumio.desktop", "users", "anon");
const folderOf = async (sessionId: string) => ((await bridge!.program.call("get_session", { sessionId })) as { folder_id: string }).folder_id;
const transcriptFile = async (sessionId: string) => path.join(scope(), "vault", "folders", await folderOf(sessionId), "transcript.jsonl");
const speakersIn = (file: string) => [...new Set(readFileSync(file, "utf8").trim().split("\n").map((l) => (JSON.parse(l) as { speaker?: string }).speaker ?? ""))].sort();
const queue = (page: Page) =>
  page.evaluate(() => {
    const s = window.__vellumioStores.speakerReview.getState() as { pending: string[]; openSessionId: string | null };
    return { pending: s.pending, open: s.openSessionId };
  });

// A program with a model and a speech service, its main window open on the frame; the speech
// service's answers are held until the test lets them go, so the transcription stage is
// caught while it runs.
async function start(): Promise<{ main: BridgePage; release: () => void }> {
  // The far side is uploaded and answered apart from the near side: two texts, no shared word.
  const standIns = await startMeetingProgram(perTest, {
    audio: twoVoiceCall(FAR, NEAR),
    heard: [NEAR, FAR],
    answer: (body) => {
      const system = systemText(body);
      if (/title/i.test(system)) return { text: "Quarter budget" };
      if (/action item/i.test(system)) return { text: "- [ ] Read the budget" };
      return { text: "The budget is ready." };
    },
  });
  bridge = standIns.bridge;
  const release = standIns.stt.hold();
  const main = await bridge.open("main");
  await main.page.getByTestId("frame").waitFor();
  await expect
    .poll(() => bridge!.calls("plugin:event|listen").some((c) => (c.args as { event: string }).event === "session-speakers-need-review"), { timeout: 60_000 })
    .toBe(true);
  return { main, release };
}

// Records the call to its end and stops; the session id.
const recordCall = () => recordMeeting(bridge!.program, "Call", 90_000);

const processingDone = (id: string) =>
  bridge!.program.waitForLine(
    (l) => l.event === "session-processing-state" && (l.payload as { session_id?: string; finished_at?: string | null }).session_id === id && !!(l.payload as { finished_at?: string | null }).finished_at,
  );

async function showMeeting(page: Page, sessionId: string): Promise<void> {
  const folder = await folderOf(sessionId);
  await page.evaluate((id) => {
    window.__vellumioStores.navigation.getState().setCurrentSection("vault");
    return window.__vellumioStores.vault.getState().selectFolder(id);
  }, folder);
  await page.locator(`[data-testid=meeting-page][data-session-id="${sessionId}"][data-state=ready]`).waitFor();
}

it("shows the processing while the real meeting processes, then asks who spoke and names the far side as a new person", async () => {
  const { main, release } = await start();
  const page = main.page;
  const id = await recordCall();
  await showMeeting(page, id);

  // Held in transcription: the bar, the pill and the meeting's row in the tree all say so.
  const bar = page.getByTestId("processing-bar");
  await page.locator("[data-testid=processing-bar][data-state=running]").waitFor({ timeout: 90_000 });
  await expect.poll(() => page.getByTestId("processing-label").textContent(), { timeout: 90_000 }).toBe("Transcribing audio");
  const pill = page.getByTestId("processing-pill");
  expect(await pill.textContent()).toMatch(/^Transcribing audio… · \d+ of \d+ done/);
  const cells = bar.getByTestId("processing-cells");
  const total = Number(await cells.getAttribute("aria-valuemax"));
  expect(total).toBeGreaterThan(2);
  expect(Number(await cells.getAttribute("aria-valuenow"))).toBeLessThan(total);
  await page.evaluate(() => window.__vellumioStores.vault.getState().expand("Inbox"));
  const row = page.getByTestId("vault-tree").locator(`[data-folder-id="${await folderOf(id)}"]`);
  await expect.poll(() => row.getByTestId("processing-indicator").textContent(), { timeout: 60_000 }).toMatch(new RegExp(`^Transcribing audio · \\d+/${total}$`));
  await page.getByTestId("processing-toggle").click();
  expect(await page.getByTestId("processing-toggle").getAttribute("aria-expanded")).toBe("true");
  expect(await bar.getByTestId("processing-rows").locator("[data-stage=transcribing]").count()).toBe(1);
  expect(await bar.getByTestId("processing-rows").locator("[data-state=pending]").first().textContent()).toContain("waiting");

  // Let the speech service answer: the meeting completes, the bar settles, the pill goes. The
  // settled bar shows for 4 s after the finish time; a page that hears of the finish later (a
  // loaded machine) rightly skips it, so every settled text the page showed is recorded here.
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __settled: string[] }).__settled = seen;
    new MutationObserver(() => {
      const done = document.querySelector("[data-testid=processing-bar][data-state=done]");
      if (done?.textContent) seen.push(done.textContent);
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const settled = () => page.evaluate(() => (window as unknown as { __settled: string[] }).__settled);
  release();
  // A run that failed keeps its bar on the page; say so rather than wait for a settle.
  const finished = (await processingDone(id)).payload as { failed: boolean; stages: { id: string; state: string; message: string | null }[] };
  expect(finished.failed, JSON.stringify(finished.stages)).toBe(false);
  await expect.poll(async () => (await settled()).length > 0 || (await bar.count()) === 0, { timeout: 60_000 }).toBe(true);
  for (const text of await settled()) expect(text).toMatch(/Everything's in.*took \d+:\d\d/);
  await expect.poll(() => pill.count(), { timeout: 60_000 }).toBe(0);
  await expect.poll(() => bar.count(), { timeout: 60_000 }).toBe(0);
  await expect.poll(() => page.getByTestId("processing-indicator").count(), { timeout: 60_000 }).toBe(0);

  // The review the back end asked for opens at once on this meeting's page, with the far side
  // as its one unnamed speaker.
  const modal = page.getByTestId("speaker-modal");
  await modal.waitFor({ timeout: 60_000 });
  expect(await queue(page)).toEqual({ pending: [], open: id });
  const file = await transcriptFile(id);
  expect(speakersIn(file)).toContain("SPEAKER_1");
  const rows = modal.getByTestId("speaker-row");
  expect(await rows.count()).toBe(1);
  expect(await rows.first().getAttribute("data-label")).toBe("SPEAKER_1");
  expect(await rows.first().locator(".sr-row-label").textContent()).toBe("Speaker 1");
  expect(await modal.textContent()).toContain("Only one speaker was detected");
  expect(await page.getByTestId("speaker-modal-footer").textContent()).toBe("Skip for now");
  await expect.poll(() => bridge!.calls("mark_speaker_prompt_shown").length).toBe(1);

  // Its sample plays from the meeting's audio through the asset protocol.
  const session = (await bridge!.program.call("get_meeting_session", { sessionId: id })) as { audio_path: string };
  const audioFile = (await bridge!.program.call("get_meeting_asset_file_path", { sessionId: id, assetName: session.audio_path })) as string;
  const play = rows.first().getByTestId("speaker-play");
  await expect.poll(() => play.isEnabled()).toBe(true);
  expect(await modal.getByTestId("speaker-sample-audio").getAttribute("src")).toBe(`http://asset.localhost/${encodeURIComponent(audioFile)}`);
  await play.click();
  await expect.poll(() => bridge!.assetRequests.some((r) => r.file === audioFile && (r.status === 200 || r.status === 206)), { timeout: 60_000 }).toBe(true);

  // Named as somebody new: the picker offers to create the typed name, the back end creates the
  // person and relabels the transcript, and with nobody left to name the modal closes itself.
  await rows.first().getByTestId("person-picker-search").fill("Grace Hopper");
  const create = rows.first().locator("[data-testid=person-picker-item][data-group=create]");
  await expect.poll(() => create.textContent()).toBe('Create "Grace Hopper"');
  await create.click();
  const assigned = await bridge!.waitForInvoke((r) => r.cmd === "assign_speaker" && r.reply !== undefined);
  expect(assigned.args).toEqual({ sessionId: id, speakerLabel: "SPEAKER_1", personSlug: null, displayName: "Grace Hopper", enrollVoice: false, attendeeEmail: null });
  await expect.poll(() => modal.count(), { timeout: 60_000 }).toBe(0);
  expect(await queue(page)).toEqual({ pending: [], open: null });
  const relabelled = speakersIn(await transcriptFile(id));
  expect(relabelled).toContain("Grace Hopper");
  expect(relabelled).not.toContain("SPEAKER_1");
  expect(existsSync(path.join(scope(), "vault", "people", "grace-hopper.md"))).toBe(true);
  const db = openProgramDatabase(path.join(scope(), "meetings.db"), { readOnly: true });
  try {
    const row = db.prepare("SELECT metadata FROM sessions WHERE id = ?").get(id) as { metadata: string };
    expect(JSON.parse(row.metadata)).toMatchObject({ speaker_prompt_shown: true });
  } finally {
    db.close();
  }
  // The page read the relabelled transcript again.
  await expect.poll(() => bridge!.calls("get_meeting_transcript_segments").filter((c) => (c.args as { sessionId: string }).sessionId === id).length).toBeGreaterThan(1);
  expect(main.errors).toEqual([]);
});
