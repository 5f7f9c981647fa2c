// The recording page against the real program, on a recorded note the program made itself from
// the file-backed microphone and transcribed through a loopback stand-in of a cloud speech
// service: the page waits for the media while the recording is processed, finds them by
// itself, writes the document through a loopback stand-in of the language model, and its
// chapters and transcript rows seek the player.
import { readdirSync, renameSync } from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { Bridge, BridgePage } from "../support/bridge";
import { startMeetingProgram } from "../support/meetingProgram";
import type { ChatModelStandIn, ModelReply } from "../support/modelStandIns";
import { programPerTest } from "../support/perTest";
import { heardToTheEnd, speakingMicrophone } from "../support/speech";

const held = programPerTest();

interface Started {
  session_id: string;
  folder_path: string;
}

// A program on a speaking microphone, with its speech and language models on loopback
// stand-ins and its cloud on a closed loopback port.
async function recordingProgram(sentence: string, docText: string): Promise<{ b: Bridge; model: ChatModelStandIn }> {
  const { bridge: b, model } = await startMeetingProgram(held, {
    audio: speakingMicrophone(sentence),
    heard: sentence,
    answer: () => ({ text: docText }),
    env: { VELLUMIO_API_URL: "http://127.0.0.1:9" },
  });
  const p = b.program;
  await p.call("set_meeting_stt_provider", { providerId: "openai_stt" });
  // The document waits for the page's button.
  await p.call("change_auto_process_after_meeting_setting", { enabled: false });
  return { b, model };
}

async function openNote(b: Bridge, started: Started): Promise<BridgePage> {
  const main = await b.open("main");
  await main.page.getByTestId("frame").waitFor();
  await main.page.getByTestId("sidebar-vault").click();
  const folderId = started.folder_path.replace(/^folders\//, "");
  const parent = folderId.slice(0, folderId.lastIndexOf("/"));
  const notes = (await b.program.call("list_notes_in_folder", { folderId: parent })) as { id: string; file_path: string }[];
  const note = notes.find((n) => n.file_path === `${started.folder_path}/index.md`);
  expect(note, JSON.stringify(notes)).toBeDefined();
  await main.page.evaluate((id) => window.__vellumioStores.vault.getState().selectNote(id), note!.id);
  await main.page.getByTestId("recording-page").waitFor();
  return main;
}

const mediaView = (page: Page) => page.getByTestId("recording-media").getAttribute("data-view");
const playerTime = (page: Page) => page.getByTestId("recording-player").evaluate((el) => (el as HTMLMediaElement).currentTime);

const vaultFile = (b: Bridge, rel: string) => path.join(b.program.home, "data", "com.vellumio.desktop", "users", "anon", "vault", rel);

it("waits for the media of a recording being processed, then writes its document and seeks by chapter and transcript", async () => {
  const sentence = "the walk was about the budget";
  const docText = 'Walk notes.\n```json\n[{"title":"Opening","start_secs":1}]\n```';
  const { b, model } = await recordingProgram(sentence, docText);
  const p = b.program;
  const started = (await p.call("start_recording_note", { parentFolderId: null, title: "Walk", recordVideo: false })) as unknown as Started;
  await expect.poll(() => heardToTheEnd(p.lines), { timeout: 60_000 }).toBe(true);
  await p.call("stop_recording_note");
  const relPath = `${started.folder_path}/index.md`;
  const transcribed = async () => ((await p.call("get_meeting_transcript_segments", { sessionId: started.session_id })) as unknown[]).length;
  await expect.poll(transcribed, { timeout: 60_000 }).toBeGreaterThan(0);

  // The media are not there yet when the page opens, as while the program still writes them.
  const folder = vaultFile(b, started.folder_path);
  const playable = readdirSync(folder).filter((name) => name.startsWith(started.session_id) && /\.(wav|mp4)$/.test(name));
  expect(playable.length).toBeGreaterThan(0);
  for (const name of playable) renameSync(path.join(folder, name), path.join(folder, `${name}.writing`));
  const main = await openNote(b, started);
  const page = main.page;
  await page.getByTestId("recording-date").waitFor();
  expect(await mediaView(page)).toBe("processing");
  expect(await page.getByTestId("recording-media").textContent()).toBe("Processing recording… the media will appear here shortly.");
  const asked = b.calls("get_recording_meta").length;

  // Written at last: the page finds them by asking again, with nothing told to it.
  for (const name of playable) renameSync(path.join(folder, `${name}.writing`), path.join(folder, name));
  await expect.poll(() => mediaView(page), { timeout: 30_000 }).toBe("player");
  expect(b.calls("get_recording_meta").length).toBeGreaterThan(asked);
  expect((b.calls("get_recording_meta").at(-1)!.args as { relPath: string }).relPath).toBe(relPath);
  expect(await page.getByTestId("recording-segment").first().textContent()).toBe(`[00:00] ${sentence}`);
  expect(await page.getByTestId("recording-media-kind").textContent()).toBe("Audio");
  expect(await page.getByTestId("recording-date").textContent()).toMatch(/^Recorded [A-Z][a-z]{2} \d{1,2}, \d{4}$/);
  expect(await page.getByTestId("recording-chapters").count()).toBe(0);

  // While the model writes, the button says so and takes no second press.
  let answer: (reply: ModelReply) => void = () => undefined;
  model.answer(() => ({ wait: new Promise<ModelReply>((resolve) => (answer = resolve)) }));
  await page.getByTestId("recording-generate").click();
  await expect.poll(() => model.bodies.length, { timeout: 30_000 }).toBe(1);
  expect(await page.getByTestId("recording-generate").textContent()).toBe("Generating…");
  expect(await page.getByTestId("recording-generate").isDisabled()).toBe(true);
  answer({ text: docText });
  await page.getByTestId("recording-chapters").waitFor({ timeout: 30_000 });
  expect(b.calls("run_recording_doc")).toHaveLength(1);
  expect(await page.getByTestId("recording-chapter").allTextContents()).toEqual(["[00:01] Opening"]);
  expect(await page.getByTestId("recording-generate").count()).toBe(0);
  expect(JSON.stringify(model.bodies.at(-1))).toContain(sentence);
  await expect.poll(() => page.locator("[data-testid=rich-editor]").textContent()).toContain("Walk notes.");

  await page.getByTestId("recording-chapter").click();
  await expect.poll(() => playerTime(page)).toBeGreaterThanOrEqual(1);
  await page.getByTestId("recording-segment").first().click();
  await expect.poll(() => playerTime(page)).toBeLessThan(1);
});
