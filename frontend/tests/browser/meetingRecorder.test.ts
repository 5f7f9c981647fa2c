// The meeting recorder as the `meeting_recorder` window against the real program, during a
// meeting recorded from the file-backed microphone: it finds the meeting by itself, its clock
// runs, live lines appear, the scratchpad lands in the meeting's notes a second after typing
// (on the page's fake clock) and also when the page is closed right after typing, and the two
// faces are asked for through their commands.
import { readdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import { ChatModelStandIn, lastMessage, pointAtChatModel } from "../support/modelStandIns";
import { speakingMicrophone } from "../support/speech";
import { pointAtSpeechService, SttStandIn } from "../support/sttStandIn";
import { pauseClock } from "./helpers";

let bridge: Bridge | undefined;
let audio: string | undefined;
let model: ChatModelStandIn | undefined;
let stt: SttStandIn | undefined;
afterEach(async () => {
  await bridge?.close();
  await model?.stop();
  await stt?.close();
  model = stt = undefined;
  if (audio) rmSync(audio, { recursive: true, force: true });
  bridge = audio = undefined;
});

interface Meeting {
  id: string;
  // The meeting's folder (vault-relative) and the name the folder list gives it.
  folderId: string;
  folderName: string;
}

// The markdown files of the meeting's folder, wherever the vault sits in the home.
function meetingFiles(home: string, folderId: string): string[] {
  const found: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith(".md") && path.dirname(full).endsWith(`${path.sep}${folderId}`)) found.push(full);
    }
  };
  walk(home);
  return found;
}

async function meeting(title: string): Promise<Meeting> {
  audio = speakingMicrophone("we are in a meeting");
  bridge = await Bridge.start({ fakeAudio: audio });
  const program = bridge.program;
  await program.call("mark_notice_accepted");
  await program.call("start_meeting_recording", { parentFolderId: "Inbox", title, recordVideo: false, sttProvider: null, sttModel: null, calendarEvent: null });
  const active = (await program.call("get_active_meeting_recording")) as { session_id: string };
  const session = (await program.call("get_session", { sessionId: active.session_id })) as { id: string; folder_id: string };
  const folders = (await program.call("list_folders")) as { id: string; name: string }[];
  const folderName = folders.find((f) => f.id === session.folder_id)?.name ?? "";
  expect(folderName).not.toBe("");
  return { id: session.id, folderId: session.folder_id, folderName };
}

const notesOf = (m: Meeting) =>
  meetingFiles(bridge!.program.home, m.folderId)
    .map((f) => readFileSync(f, "utf8"))
    .join("\n");

it("follows the meeting: clock, live lines with speakers, faces through their commands", async () => {
  const m = await meeting("Design review");
  // On the page's fake clock: the poll cannot replace the injected lines with the stored
  // (still empty) transcript while the test looks at them.
  const recorder = await bridge!.open("meeting_recorder", { beforeLoad: (p) => p.clock.install() });
  const page = recorder.page;
  await page.waitForSelector(`[data-testid=recorder][data-session="${m.id}"]`);
  await pauseClock(page);
  expect(await page.textContent("[data-testid=recorder-title]")).toBe("Design review");
  expect(await page.textContent("[data-testid=recorder-folder]")).toBe(`Saving to ${m.folderName}`);
  // With live summaries off the page leaves the Summary tab for Live by itself; with them on
  // the Summary tab waits for the first one.
  const settings = (await bridge!.program.call("get_app_settings")) as { live_meeting_summary_enabled?: boolean };
  if (settings.live_meeting_summary_enabled === false) {
    await page.waitForSelector("[data-testid=recorder-body-live]");
    await page.click("[data-testid=recorder-tab-summary]");
    expect(await page.textContent("[data-testid=recorder-body-summary]")).toContain("This meeting is transcription-only");
  } else {
    expect(await page.textContent("[data-testid=recorder-body-summary]")).toContain("a minute or two into the meeting");
  }

  const first = await page.textContent("[data-testid=recorder-clock]");
  expect(first).toMatch(/^\d\d:\d\d$/);
  await page.clock.runFor(2000);
  expect(await page.textContent("[data-testid=recorder-clock]")).not.toBe(first);

  await page.click("[data-testid=recorder-tab-live]");
  await expect.poll(() => recorder.listeners.get("meeting-transcript-segment")?.size ?? 0, { timeout: 60_000 }).toBeGreaterThan(0);
  const segment = (id: string, text: string, speaker: string) => ({ session_id: m.id, segment: { id, text, speaker, start_time_ms: 1000, is_final: true } });
  for (const s of [segment("a", "Hello all.", "SPEAKER_1"), segment("a", "Hello all.", "SPEAKER_1"), segment("b", "Thanks.", "user")]) {
    await bridge!.injectEvent(recorder, "meeting-transcript-segment", s);
  }
  const rows = page.locator("[data-testid=recorder-segment]");
  await expect.poll(() => rows.allTextContents(), { timeout: 60_000 }).toEqual(["Speaker 1Hello all.", "YouThanks."]);
  expect(await rows.first().locator(".mr-speaker").getAttribute("class")).toBe("mr-speaker s1");
  expect(await rows.last().locator(".mr-speaker").getAttribute("class")).toBe("mr-speaker me");

  await page.click("[data-testid=recorder-collapse]");
  await page.waitForSelector("[data-testid=recorder][data-mode=pill]");
  expect(await page.textContent("[data-testid=recorder-pill-clock]")).toMatch(/^\d\d:\d\d$/);
  await page.click("[data-testid=recorder-expand]");
  await page.waitForSelector("[data-testid=recorder][data-mode=expanded]");
  const faces = [...bridge!.calls("set_recorder_collapsed"), ...bridge!.calls("set_recorder_expanded")];
  expect(faces.map((r) => [r.label, r.cmd])).toEqual([
    ["meeting_recorder", "set_recorder_collapsed"],
    ["meeting_recorder", "set_recorder_expanded"],
  ]);

  // Ending the meeting from the page: the page lets go of it.
  await page.click("[data-testid=recorder-end]");
  await bridge!.waitForInvoke((r) => r.cmd === "stop_meeting_recording" && r.reply !== undefined);
  await page.clock.runFor(2000);
  await page.waitForSelector('[data-testid=recorder][data-session=""]');
  expect(bridge!.calls("stop_meeting_recording").map((r) => r.label)).toEqual(["meeting_recorder"]);
  expect(await bridge!.program.call("get_active_meeting_recording")).toBeNull();
  expect(recorder.errors).toEqual([]);
});

it("draws the meeting as soon as its row is read; the folder's name follows the slower reads", async () => {
  const m = await meeting("Standup");
  // The settings, the models and the folder's level held back: the page still shows the meeting.
  const held = ["get_app_settings", "get_available_models", "list_folder_children"].map((cmd) => bridge!.hold(cmd));
  const recorder = await bridge!.open("meeting_recorder");
  const page = recorder.page;
  await page.waitForSelector(`[data-testid=recorder][data-session="${m.id}"]`);
  expect(await page.textContent("[data-testid=recorder-title]")).toBe("Standup");
  expect(await page.textContent("[data-testid=recorder-clock]")).toMatch(/^\d\d:\d\d$/);
  for (const h of held) h.release();
  await expect.poll(() => page.textContent("[data-testid=recorder-folder]"), { timeout: 60_000 }).toBe(`Saving to ${m.folderName}`);
  // The whole vault's folder list is never read for one name.
  expect(bridge!.calls("list_folders")).toEqual([]);
  expect(recorder.errors).toEqual([]);
});

it("a hidden recorder holds the meeting that starts from the start's own news, before any read is answered", async () => {
  audio = speakingMicrophone("we are in a meeting");
  bridge = await Bridge.start({ fakeAudio: audio });
  const program = bridge.program;
  await program.call("mark_notice_accepted");
  // Hidden from its load, as the window is until a Start shows it.
  const setVisibility = (next: string) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => next });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => next === "hidden" });
    document.dispatchEvent(new Event("visibilitychange"));
  };
  const recorder = await bridge.open("meeting_recorder", {
    beforeLoad: async (p) => {
      await p.addInitScript(setVisibility, "hidden");
    },
  });
  const page = recorder.page;
  await page.waitForSelector('[data-testid=recorder][data-session=""]');
  // Every read the page could make of the meeting held back: what it shows comes with the start.
  const held = ["get_session", "get_active_meeting_recording"].map((cmd) => bridge!.hold(cmd));
  const started = (await program.call("start_meeting_recording", {
    parentFolderId: "Inbox",
    title: "Hidden start",
    recordVideo: false,
    sttProvider: null,
    sttModel: null,
    calendarEvent: null,
  })) as { id: string };
  await page.waitForSelector(`[data-testid=recorder][data-session="${started.id}"]`);
  expect(await page.textContent("[data-testid=recorder-title]")).toBe("Hidden start");
  expect(await page.textContent("[data-testid=recorder-clock]")).toMatch(/^\d\d:\d\d$/);
  // The reads answered and the window shown, the folder's name follows.
  for (const h of held) h.release();
  await page.evaluate(setVisibility, "visible");
  const session = (await program.call("get_session", { sessionId: started.id })) as { folder_id: string };
  const folders = (await program.call("list_folders")) as { id: string; name: string }[];
  const folderName = folders.find((f) => f.id === session.folder_id)?.name ?? "";
  await expect.poll(() => page.textContent("[data-testid=recorder-folder]"), { timeout: 60_000 }).toBe(`Saving to ${folderName}`);
  expect(recorder.errors).toEqual([]);
});

it("saves the scratchpad one second after the last keystroke, and pins the last thing said", async () => {
  const m = await meeting("Planning");
  const recorder = await bridge!.open("meeting_recorder", { beforeLoad: (p) => p.clock.install() });
  const page = recorder.page;
  await page.waitForSelector(`[data-testid=recorder][data-session="${m.id}"]`);
  await pauseClock(page);
  await page.click("[data-testid=recorder-tab-notes]");
  expect(await page.getAttribute("[data-testid=recorder-notes]", "placeholder")).toBe("Type, or press Ctrl+Shift+N to pin the last thing said…");

  await page.fill("[data-testid=recorder-notes]", "Decide the budget");
  await page.clock.runFor(999);
  expect(bridge!.calls("update_session_notes")).toEqual([]);
  await page.clock.runFor(1);
  const saved = await bridge!.waitForInvoke((r) => r.cmd === "update_session_notes" && r.reply !== undefined);
  expect([saved.label, saved.args]).toEqual(["meeting_recorder", { sessionId: m.id, notes: "Decide the budget" }]);
  expect(notesOf(m)).toContain("Decide the budget");
  await page.waitForSelector("[data-testid=recorder-save-status][data-status=saved]");
  expect(await page.textContent("[data-testid=recorder-save-status]")).toBe("Saved");

  // Pinning: saved at once, without waiting for the timer.
  await expect.poll(() => recorder.listeners.get("meeting-transcript-segment")?.size ?? 0, { timeout: 60_000 }).toBeGreaterThan(0);
  await bridge!.injectEvent(recorder, "meeting-transcript-segment", { session_id: m.id, segment: { id: "s9", text: " Ship on Friday ", speaker: "Ann", start_time_ms: 83_000 } });
  await page.keyboard.press("Control+Shift+N");
  expect(await page.inputValue("[data-testid=recorder-notes]")).toBe("Decide the budget\n> [01:23] Ship on Friday\n");
  await bridge!.waitForInvoke((r) => r.cmd === "update_session_notes" && r.reply !== undefined && String((r.args as { notes: string }).notes).includes("Friday"));
  expect(notesOf(m)).toContain("> [01:23] Ship on Friday");
  expect(recorder.errors).toEqual([]);
});

it("still saves when the window is closed right after typing", async () => {
  const m = await meeting("Retro");
  const recorder = await bridge!.open("meeting_recorder");
  const page = recorder.page;
  await page.waitForSelector(`[data-testid=recorder][data-session="${m.id}"]`);
  await page.click("[data-testid=recorder-tab-notes]");
  await page.fill("[data-testid=recorder-notes]", "Last words before closing");
  await page.close({ runBeforeUnload: true });
  await expect.poll(() => notesOf(m), { timeout: 60_000 }).toContain("Last words before closing");
  expect(bridge!.calls("update_session_notes").map((r) => r.label)).toEqual(["meeting_recorder"]);
});

it("asks about the meeting in the Ask tab: the question shows at once, the answer follows", async () => {
  const m = await meeting("Budget talk");
  model = await ChatModelStandIn.start();
  await pointAtChatModel(bridge!.program, model);
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  model.answer((body) => ({ wait: gate.then(() => ({ text: `You asked: ${lastMessage(body).content.includes("budget") ? "budget" : "?"}` })) }));

  const recorder = await bridge!.open("meeting_recorder");
  const page = recorder.page;
  await page.waitForSelector(`[data-testid=recorder][data-session="${m.id}"]`);
  await page.click("[data-testid=recorder-tab-ask]");
  await page.waitForSelector("text=Ask a question about what's been said so far.");
  await page.fill("[data-testid=recorder-ask-input]", "  What about the budget?  ");
  await page.press("[data-testid=recorder-ask-input]", "Enter");
  const messages = page.locator("[data-testid=recorder-ask-message]");
  await expect.poll(() => messages.allTextContents()).toEqual(["What about the budget?"]);
  expect(await page.isDisabled("[data-testid=recorder-ask-input]")).toBe(true);
  release();
  await expect.poll(() => messages.allTextContents(), { timeout: 60_000 }).toEqual(["What about the budget?", "You asked: budget"]);
  expect(bridge!.calls("chat_with_session").map((r) => [r.label, r.args])).toEqual([
    ["meeting_recorder", { sessionId: m.id, message: "What about the budget?" }],
  ]);
  expect(recorder.errors).toEqual([]);
});

it("shows the lines the meeting's own transcription produces, as they come", async () => {
  // The meeting is transcribed live by a loopback stand-in of a cloud transcription service.
  audio = speakingMicrophone("we are in a meeting about the budget");
  stt = await SttStandIn.start("We are in a meeting.");
  bridge = await Bridge.start({ fakeAudio: audio });
  const program = bridge.program;
  await pointAtSpeechService(program, stt);
  await program.call("mark_notice_accepted");
  const recorder = await bridge.open("meeting_recorder");
  const page = recorder.page;
  await page.waitForSelector('[data-testid=recorder][data-session=""]');
  const session = (await program.call("start_meeting_recording", {
    parentFolderId: "Inbox",
    title: "Budget sync",
    recordVideo: false,
    sttProvider: "openai_stt",
    sttModel: null,
    calendarEvent: null,
  })) as { id: string };

  // Found by the page's own poll; the line arrives through the program's segment event.
  await page.waitForSelector(`[data-testid=recorder][data-session="${session.id}"]`);
  await page.click("[data-testid=recorder-tab-live]");
  const rows = page.locator("[data-testid=recorder-segment]");
  await expect.poll(() => rows.allTextContents(), { timeout: 60_000 }).toEqual(["YouWe are in a meeting."]);
  expect(await rows.first().locator(".mr-speaker").getAttribute("class")).toBe("mr-speaker me");
  expect(stt.uploads.length).toBeGreaterThan(0);
  const clock = await page.textContent("[data-testid=recorder-clock]");
  await expect.poll(() => page.textContent("[data-testid=recorder-clock]"), { timeout: 60_000 }).not.toBe(clock);
  expect(recorder.errors).toEqual([]);
});

it("does no work for what it does not show: the panel hears no meter, a poll reads no transcript", async () => {
  const m = await meeting("Quiet panel");
  const recorder = await bridge!.open("meeting_recorder", { beforeLoad: (p) => p.clock.install() });
  const page = recorder.page;
  await page.waitForSelector(`[data-testid=recorder][data-session="${m.id}"]`);
  await pauseClock(page);
  const mine = (cmd: string) => bridge!.calls(cmd).filter((r) => r.label === "meeting_recorder").length;
  const heard = (event: string) => recorder.listeners.get(event)?.size ?? 0;

  // The expanded panel draws no wave, so it does not listen to the meter; its polls read the
  // session, and the stored transcript only once.
  expect(heard("mic-level")).toBe(0);
  // The whole first read ends with the stored live summary. A poll that falls due while a read
  // is still out is left out (how many depends on how fast the program answers), so the clock
  // moves on a poll at a time until five more reads of the session have been answered.
  await expect.poll(() => mine("get_session_artifacts"), { timeout: 60_000 }).toBe(1);
  const answered = () => bridge!.calls("get_session").filter((r) => r.label === "meeting_recorder" && r.reply !== undefined).length;
  const polls = answered();
  for (let i = 0; i < 100 && answered() < polls + 5; i++) {
    await page.clock.runFor(2000);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  expect(answered()).toBeGreaterThanOrEqual(polls + 5);
  expect(mine("get_meeting_transcript_segments")).toBe(1);
  expect(mine("get_session_artifacts")).toBe(1);

  // Put away and shown again, it reads what it may have missed once more.
  const showAs = (state: "hidden" | "visible") =>
    page.evaluate((next) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => next });
      Object.defineProperty(document, "hidden", { configurable: true, get: () => next === "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    }, state);
  await showAs("hidden");
  await showAs("visible");
  // Its read ends with the stored live summary, as the first one did.
  await expect.poll(() => mine("get_session_artifacts"), { timeout: 60_000 }).toBe(2);
  expect(mine("get_meeting_transcript_segments")).toBe(2);

  // The pill draws the wave: it listens to the meter while it is the face shown.
  await page.click("[data-testid=recorder-collapse]");
  await page.waitForSelector("[data-testid=recorder][data-mode=pill]");
  await expect.poll(() => heard("mic-level"), { timeout: 60_000 }).toBeGreaterThan(0);
  await page.click("[data-testid=recorder-expand]");
  await page.waitForSelector("[data-testid=recorder][data-mode=expanded]");
  await expect.poll(() => heard("mic-level"), { timeout: 60_000 }).toBe(0);
  expect(recorder.errors).toEqual([]);
});
