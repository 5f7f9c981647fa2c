// The meeting page's Transcript tab and its cleanup review against the real program, on a
// meeting it recorded from the file-backed microphone (espeak-ng speech), transcribed through a
// loopback stand-in of a cloud speech service and processed and cleaned through a loopback
// stand-in of the language model: rejecting every change, accepting one of two, and an apply
// that waits for a save of the notes still in flight.
import { readFileSync } from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { Bridge, BridgePage } from "../support/bridge";
import { processedMeeting, startMeeting, startMeetingProgram } from "../support/meetingProgram";
import type { ProcessedMeeting } from "../support/meetingProgram";
import { systemText } from "../support/modelStandIns";
import { programPerTest } from "../support/perTest";
import { heardToTheEnd, speakingMicrophone } from "../support/speech";
import { settle } from "./helpers";

const FIXTURE = "/tests/pages/vault/index.html";
// What the speech service hears, and the model's cleaned line: two changes, "Um so" → "So" and
// one "the" fewer.
const HEARD = "Um so we are in a  meeting about the the budget .";
const CLEANED = "So we are in a meeting about the budget.";

const perTest = programPerTest();
let bridge: Bridge | undefined;

// The program set up with the stand-ins and the microphone, and a meeting recording started.
async function startedMeeting(): Promise<string> {
  ({ bridge } = await startMeetingProgram(perTest, {
    audio: speakingMicrophone("we are in a meeting about the budget"),
    heard: HEARD,
    answer: (body) => {
      const system = systemText(body);
      if (/clean up a meeting transcript/i.test(system)) return { text: JSON.stringify({ keep: [{ i: 0, text: CLEANED }] }) };
      if (/title/i.test(system)) return { text: "Budget review" };
      if (/action item/i.test(system)) return { text: "- [ ] Send the budget" };
      return { text: "The summary." };
    },
  }));
  return startMeeting(bridge.program, "Budget");
}

async function finishedMeeting(): Promise<ProcessedMeeting> {
  const id = await startedMeeting();
  const p = bridge!.program;
  await expect.poll(() => heardToTheEnd(p.lines), { timeout: 60_000 }).toBe(true);
  await p.call("stop_meeting_recording");
  return processedMeeting(p, id);
}

const folderDir = (m: ProcessedMeeting) => path.join(bridge!.program.home, "data", "com.vellumio.desktop", "users", "anon", "vault", "folders", m.folderId);
const cleanedLines = (m: ProcessedMeeting) =>
  readFileSync(path.join(folderDir(m), "transcript.cleaned.jsonl"), "utf8")
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => JSON.parse(l) as { text: string; original_text?: string });

async function openMeeting(m: ProcessedMeeting): Promise<BridgePage> {
  const main = await bridge!.open("main", { path: FIXTURE });
  await main.page.getByTestId("vault-tree").waitFor();
  await main.page.evaluate((id) => window.__vellumioStores.vault.getState().selectFolder(id), m.folderId);
  await main.page.locator("[data-testid=meeting-page][data-state=ready]").waitFor();
  await main.page.getByTestId("transcript-segment").first().waitFor();
  return main;
}

async function proposeCleanup(page: Page) {
  await page.getByTestId("transcript-clean-up").click();
  await page.locator("[data-testid=cleanup-dialog][data-phase=reviewing]").waitFor({ timeout: 60_000 });
}

const appliedDecisions = () => bridge!.calls("apply_transcript_cleanup").map((r) => (r.args as { decisions: unknown }).decisions);

it("applies every change rejected as the original words, and one of two accepted as exactly that change", async () => {
  const m = await finishedMeeting();
  const main = await openMeeting(m);
  const page = main.page;
  expect(await page.getByTestId("transcript-text").allTextContents()).toEqual([HEARD]);
  expect(await page.getByTestId("transcript-counts").textContent()).toBe("1 turn · 1 speaker");

  await proposeCleanup(page);
  expect(await page.getByTestId("cleanup-strategy").textContent()).toBe("Local · chunked");
  const hunks = page.getByTestId("cleanup-hunk");
  expect(await hunks.count()).toBe(2);
  expect(await page.getByTestId("cleanup-counts").textContent()).toBe("1 kept2 edits0 dropped");
  await page.getByTestId("cleanup-reject-all").click();
  expect(await hunks.evaluateAll((els) => els.map((e) => e.getAttribute("data-accepted")))).toEqual(["false", "false"]);
  await page.getByTestId("cleanup-apply").click();
  await page.getByTestId("cleanup-dialog").waitFor({ state: "detached" });
  const original = "Um so we are in a meeting about the the budget.";
  expect(appliedDecisions()).toEqual([[{ i: 0, final_text: original }]]);
  expect(cleanedLines(m).map((l) => l.text)).toEqual([original]);
  // The page loads the transcript again, now the cleaned one.
  await expect.poll(() => page.getByTestId("transcript-text").allTextContents()).toEqual([original]);

  // Again from the stored transcript, this time keeping the second change only.
  await proposeCleanup(page);
  await hunks.first().click();
  expect(await hunks.evaluateAll((els) => els.map((e) => e.getAttribute("data-accepted")))).toEqual(["false", "true"]);
  await page.getByTestId("cleanup-apply").click();
  await page.getByTestId("cleanup-dialog").waitFor({ state: "detached" });
  const oneChange = "Um so we are in a meeting about the budget.";
  expect(appliedDecisions()[1]).toEqual([{ i: 0, final_text: oneChange }]);
  expect(cleanedLines(m).map((l) => [l.text, l.original_text])).toEqual([[oneChange, HEARD]]);
  await expect.poll(() => page.getByTestId("transcript-text").allTextContents()).toEqual([oneChange]);
  expect(main.errors).toEqual([]);
});

it("applies a cleanup only after a save of the notes in flight has landed, and both stay in the file", async () => {
  const m = await finishedMeeting();
  const main = await openMeeting(m);
  const page = main.page;
  // A save of the notes whose answer is kept back, and the review opened while it is in flight.
  const held = bridge!.hold("save_meeting_md_body");
  await page.getByTestId("meeting-tab-notes").click();
  await page.locator("[data-testid=meeting-editor][data-tab=notes] [data-testid=rich-editor]").click();
  await page.keyboard.type("note during the review");
  await held.called;
  await proposeCleanup(page);
  await page.getByTestId("cleanup-apply").click();
  await page.locator("[data-testid=cleanup-dialog][data-phase=applying]").waitFor();
  await settle(page);
  expect(bridge!.calls("apply_transcript_cleanup")).toHaveLength(0);
  held.release();
  await page.getByTestId("cleanup-dialog").waitFor({ state: "detached", timeout: 60_000 });
  expect(appliedDecisions()).toEqual([[{ i: 0, final_text: CLEANED }]]);
  const file = readFileSync(path.join(folderDir(m), "index.md"), "utf8");
  expect(file).toMatch(/^transcript_cleaned: true$/m);
  expect(file).toMatch(/## Notes\n+note during the review\n/);
  expect(main.errors).toEqual([]);
});

it("shows live segments that arrive out of order once each, in time order, and keeps a long one windowed", async () => {
  const id = await startedMeeting();
  const session = (await bridge!.program.call("get_session", { sessionId: id })) as { folder_id: string };
  // The main window's own frame around the meeting page (the program is past onboarding and the
  // tours' invitation).
  const main = await bridge!.open("main");
  const page = main.page;
  await page.getByTestId("frame").waitFor();
  await page.evaluate((folder) => {
    window.__vellumioStores.navigation.setState({ currentSection: "vault" });
    window.__vellumioStores.vault.getState().selectFolder(folder);
  }, session.folder_id);
  await page.locator("[data-testid=meeting-page][data-state=ready][data-status=recording]").waitFor();
  await expect.poll(() => main.listeners.get("meeting-transcript-segment")?.size ?? 0).toBeGreaterThan(0);
  // The recording's own lines may arrive too: only the injected ones are looked at.
  const live = (n: string, start: number, text: string, speaker = "Ann") => ({ session_id: id, segment: { id: `live-${n}`, session_id: id, speaker, text, start_time_ms: start, end_time_ms: start + 900, confidence: null, channel: null, is_final: true, created_at: "", words: null } });
  for (const payload of [live("c", 900_000, "third"), live("a", 800_000, "first"), live("b", 850_000, "second draft", "Bo"), live("b", 850_000, "second", "Bo"), live("a", 800_000, "first")])
    await bridge!.injectEvent(main, "meeting-transcript-segment", payload);
  await bridge!.injectEvent(main, "meeting-transcript-segment", { session_id: "another-session", segment: { id: "live-x", text: "not ours", start_time_ms: 0 } });
  const injected = async () => (await page.getByTestId("transcript-text").allTextContents()).filter((t) => ["first", "second", "second draft", "third", "not ours"].includes(t));
  await expect.poll(injected).toEqual(["first", "second", "third"]);

  // Hundreds of turns: the list keeps only those near the view in the document.
  for (let n = 0; n < 120; n++) await bridge!.injectEvent(main, "meeting-transcript-segment", live(`many-${n}`, 1_000_000 + n * 1000, `turn ${n}`));
  await expect.poll(() => page.getByTestId("transcript-counts").textContent()).toMatch(/^\d+ turns · \d+ speakers$/);
  expect(await page.getByTestId("transcript-segment").count()).toBeLessThan(60);
  // It follows the end while the meeting records.
  await expect.poll(() => page.getByTestId("transcript-text").last().textContent()).toBe("turn 119");
  expect(main.errors).toEqual([]);
});
