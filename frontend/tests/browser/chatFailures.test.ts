// The chats over one meeting when the language model cannot be reached, against the real
// program: the provider points at a loopback port where nothing listens any more. The person's
// question must not be lost with the failed answer: it comes back into its field, beside the
// reason, ready to be sent again.
import { rmSync } from "node:fs";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import { ChatModelStandIn, pointAtChatModel } from "../support/modelStandIns";
import { speakingMicrophone } from "../support/speech";

const FIXTURE = "/tests/pages/vault/index.html";

let bridge: Bridge | undefined;
let audio: string | undefined;
afterEach(async () => {
  await bridge?.close();
  if (audio) rmSync(audio, { recursive: true, force: true });
  bridge = audio = undefined;
});

// A meeting being recorded, whose chat model has gone away.
async function meetingWithoutModel(): Promise<{ id: string; folderId: string }> {
  audio = speakingMicrophone("we are in a meeting");
  bridge = await Bridge.start({ fakeAudio: audio });
  const program = bridge.program;
  const model = await ChatModelStandIn.start();
  await pointAtChatModel(program, model);
  await model.stop();
  await program.call("mark_notice_accepted");
  await program.call("start_meeting_recording", { parentFolderId: "Inbox", title: "Budget talk", recordVideo: false, sttProvider: null, sttModel: null, calendarEvent: null });
  const active = (await program.call("get_active_meeting_recording")) as { session_id: string };
  const session = (await program.call("get_session", { sessionId: active.session_id })) as { id: string; folder_id: string };
  return { id: session.id, folderId: session.folder_id };
}

const QUESTION = "What did we decide about the budget?";

it("keeps the question of the recorder's Ask tab when the model cannot be reached", async () => {
  const m = await meetingWithoutModel();
  const recorder = await bridge!.open("meeting_recorder");
  const page = recorder.page;
  await page.waitForSelector(`[data-testid=recorder][data-session="${m.id}"]`);
  await page.click("[data-testid=recorder-tab-ask]");
  await page.fill("[data-testid=recorder-ask-input]", QUESTION);
  await page.press("[data-testid=recorder-ask-input]", "Enter");

  await page.getByTestId("recorder-ask-error").waitFor();
  expect(await page.getByTestId("recorder-ask-error").innerText()).toContain("Chat failed");
  expect(await page.inputValue("[data-testid=recorder-ask-input]")).toBe(QUESTION);
  expect(await page.isDisabled("[data-testid=recorder-ask-input]")).toBe(false);
  expect(bridge!.calls("chat_with_session").map((r) => (r.reply as { err?: string }).err ?? "")).toEqual([
    expect.stringContaining("Chat failed"),
  ]);
});

it("keeps the question of the meeting page's Ask tab when the model cannot be reached", async () => {
  const m = await meetingWithoutModel();
  await bridge!.program.call("stop_meeting_recording");
  const main = await bridge!.open("main", { path: FIXTURE });
  const page = main.page;
  await page.getByTestId("vault-tree").waitFor();
  await page.evaluate((id) => void window.__vellumioStores.vault.getState().selectFolder(id), m.folderId);
  await page.locator(`[data-testid=meeting-page][data-session-id="${m.id}"][data-state=ready]`).waitFor();
  await page.getByTestId("panel-tab-ask").click();
  const field = page.getByTestId("meeting-ask").locator("textarea");
  await field.fill(QUESTION);
  await field.press("Enter");

  const alert = page.getByTestId("meeting-ask").getByRole("alert");
  await alert.waitFor();
  expect(await alert.innerText()).toContain("Chat failed");
  // The failure is shown as the store hears it; the question comes back once the send has
  // answered, a moment later.
  await expect.poll(() => field.inputValue()).toBe(QUESTION);
  expect(await field.isDisabled()).toBe(false);
  expect(await page.locator("[data-testid=ask-message]").count()).toBe(0);
});
