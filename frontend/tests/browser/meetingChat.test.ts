// The meeting chats against the real program, whose language model is a loopback stand-in that
// holds its answer: on the meeting page a question in flight keeps only its own meeting's chat
// waiting, so the person who moves on to another meeting can ask there at once, and who comes
// back sees the question once; the recorder that moves on to the next meeting keeps following it
// and keeps that meeting's chat its own.
import { rmSync } from "node:fs";
import { afterEach, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import { ChatModelStandIn, lastMessage, pointAtChatModel } from "../support/modelStandIns";
import { speakingMicrophone } from "../support/speech";

const FIXTURE = "/tests/pages/vault/index.html";

let bridge: Bridge | undefined;
let model: ChatModelStandIn | undefined;
let audio: string | undefined;
afterEach(async () => {
  await bridge?.close();
  await model?.stop();
  if (audio) rmSync(audio, { recursive: true, force: true });
  bridge = model = audio = undefined;
});

// One meeting recorded from the file-backed microphone and stopped.
async function recorded(title: string): Promise<{ id: string; folderId: string }> {
  const program = bridge!.program;
  await program.call("start_meeting_recording", { parentFolderId: "Inbox", title, recordVideo: false, sttProvider: null, sttModel: null, calendarEvent: null });
  const active = (await program.call("get_active_meeting_recording")) as { session_id: string };
  const session = (await program.call("get_session", { sessionId: active.session_id })) as { id: string; folder_id: string };
  await program.call("stop_meeting_recording");
  await expect.poll(async () => (await program.call("get_active_meeting_recording")) === null).toBe(true);
  return { id: session.id, folderId: session.folder_id };
}

async function openAsk(page: Page, m: { id: string; folderId: string }) {
  await page.evaluate((id) => void window.__vellumioStores.vault.getState().selectFolder(id), m.folderId);
  await page.locator(`[data-testid=meeting-page][data-session-id="${m.id}"][data-state=ready]`).waitFor();
  await page.getByTestId("panel-tab-ask").click();
  await page.getByTestId("meeting-ask").waitFor();
}

// The program on the file-backed microphone, its language model a stand-in that holds every
// answer until the returned release.
async function programWithAHeldModel(): Promise<() => void> {
  audio = speakingMicrophone("we are in a meeting");
  bridge = await Bridge.start({ fakeAudio: audio });
  model = await ChatModelStandIn.start();
  await pointAtChatModel(bridge.program, model);
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  model.answer((body) => ({ wait: held.then(() => ({ text: `About: ${lastMessage(body).content}` })) }));
  return release;
}

// Two meetings recorded, the first one's Ask tab open on the main page with a question sent and
// its answer held.
async function askedInTheFirstOfTwo() {
  const release = await programWithAHeldModel();
  await bridge!.program.call("mark_notice_accepted");
  const first = await recorded("Budget talk");
  const second = await recorded("Hiring talk");
  const page = (await bridge!.open("main", { path: FIXTURE })).page;
  await page.getByTestId("vault-tree").waitFor();
  await openAsk(page, first);
  const field = page.getByTestId("meeting-ask").locator("textarea");
  await field.fill("What about the budget?");
  await field.press("Enter");
  return { release, page, field, first, second };
}

// A meeting started (and left recording): its session id.
async function start(title: string): Promise<string> {
  const program = bridge!.program;
  await program.call("start_meeting_recording", { parentFolderId: "Inbox", title, recordVideo: false, sttProvider: null, sttModel: null, calendarEvent: null });
  return ((await program.call("get_active_meeting_recording")) as { session_id: string }).session_id;
}

it("keeps only the asking meeting's chat waiting while its answer is on the way", async () => {
  const { release, page, field, second } = await askedInTheFirstOfTwo();
  await page.getByTestId("ask-typing").waitFor();
  await expect.poll(() => model!.bodies.length).toBe(1);

  // The other meeting's chat is free to ask while the first answer is held.
  await openAsk(page, second);
  expect(await page.getByTestId("ask-typing").count()).toBe(0);
  expect(await field.isDisabled()).toBe(false);
  await field.fill("Who was hired?");
  await field.press("Enter");
  await expect.poll(() => model!.bodies.length).toBe(2);

  release();
  await expect.poll(() => page.locator("[data-testid=ask-message]").allInnerTexts()).toEqual(["Who was hired?", "About: Who was hired?"]);
  expect(await page.getByTestId("ask-typing").count()).toBe(0);
});

it("shows the question once when the person comes back to the meeting before its answer", async () => {
  const { release, page, first, second } = await askedInTheFirstOfTwo();
  await expect.poll(() => model!.bodies.length).toBe(1);

  // A look at the other meeting, and back while the answer is still held.
  await openAsk(page, second);
  await openAsk(page, first);
  await page.getByTestId("ask-typing").waitFor();
  await expect.poll(() => page.locator("[data-testid=ask-message]").allInnerTexts()).toEqual(["What about the budget?"]);

  release();
  await expect.poll(() => page.locator("[data-testid=ask-message]").allInnerTexts()).toEqual(["What about the budget?", "About: What about the budget?"]);
  expect(await page.getByTestId("ask-typing").count()).toBe(0);
});

it("keeps the recorder's next meeting's chat its own when the last meeting's answer comes late", async () => {
  const release = await programWithAHeldModel();
  const program = bridge!.program;
  await program.call("mark_notice_accepted");
  const first = await start("Budget talk");
  const page = (await bridge!.open("meeting_recorder")).page;
  await page.waitForSelector(`[data-testid=recorder][data-session="${first}"]`);
  await page.click("[data-testid=recorder-tab-ask]");
  await page.fill("[data-testid=recorder-ask-input]", "What about the budget?");
  await page.press("[data-testid=recorder-ask-input]", "Enter");
  await expect.poll(() => model!.bodies.length).toBe(1);

  // The meeting ends and the next one starts before the answer: the recorder follows it.
  await program.call("stop_meeting_recording");
  await expect.poll(async () => (await program.call("get_active_meeting_recording")) === null).toBe(true);
  const second = await start("Hiring talk");
  await page.waitForSelector(`[data-testid=recorder][data-session="${second}"]`);
  const messages = page.locator("[data-testid=recorder-ask-message]");
  await expect.poll(() => messages.count()).toBe(0);
  expect(await page.isDisabled("[data-testid=recorder-ask-input]")).toBe(false);

  release();
  await expect.poll(async () => ((await program.call("get_session_chat_messages", { sessionId: first })) as unknown[]).length).toBe(2);
  await expect.poll(() => bridge!.calls("chat_with_session").filter((r) => r.reply !== undefined).length).toBe(1);
  expect(await messages.count()).toBe(0);
  expect(await page.getByText("Ask a question about what's been said so far.").count()).toBe(1);
});

it("keeps following the next meeting when the last one finishes its processing meanwhile", async () => {
  audio = speakingMicrophone("we are in a meeting");
  bridge = await Bridge.start({ fakeAudio: audio });
  const program = bridge.program;
  await program.call("mark_notice_accepted");
  const first = await start("Budget talk");
  const page = (await bridge.open("meeting_recorder")).page;
  await page.waitForSelector(`[data-testid=recorder][data-session="${first}"]`);
  // Every meeting the recorder shows from here on.
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { seenSessions: string[] }).seenSessions = seen;
    const note = () => seen.push(document.querySelector("[data-testid=recorder]")?.getAttribute("data-session") ?? "");
    new MutationObserver(note).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["data-session"], childList: true });
  });
  await program.call("stop_meeting_recording");
  await expect.poll(async () => (await program.call("get_active_meeting_recording")) === null).toBe(true);
  const second = await start("Hiring talk");
  await page.waitForSelector(`[data-testid=recorder][data-session="${second}"]`);

  // The first meeting's processing ends (here without a transcription model) while the second records.
  await program.waitForLine((l) => l.event === "session-lifecycle" && (l.payload as { session_id?: string; runtime_state?: string }).session_id === first && (l.payload as { runtime_state?: string }).runtime_state === "inactive");
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const seen = await page.evaluate(() => (window as unknown as { seenSessions: string[] }).seenSessions);
  expect(seen.slice(seen.indexOf(second)).filter((id) => id !== second)).toEqual([]);
  expect(await page.getAttribute("[data-testid=recorder]", "data-session")).toBe(second);
});
