// The mini bar as the `mini_bar` window against the real program: a dictation started and
// stopped from the page (spoken by the file-backed microphone, transcribed by a loopback
// stand-in of a transcription service), the history with copy, the window's size, and the
// window's permissions.
import { expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import { heardToTheEnd, speakingMicrophone } from "../support/speech";
import { spokenPerTest, startSpokenDictation } from "../support/spokenDictation";

const SENTENCE = "Notes from the mini bar.";

const held = spokenPerTest();

it("starts and stops a dictation, lists and copies it, sizes its window; autostart is refused", async () => {
  const { bridge, stt } = await startSpokenDictation(held, SENTENCE, "notes from the mini bar");
  const program = bridge.program;
  // The tray click shows the mini bar; from then on dictation states go to it.
  program.sendLine({ tray: "click", button: "left", state: "up" });
  await program.waitForLine((l) => l.shell === "window" && l.label === "mini_bar" && l.op === "show");

  const mini = await bridge.open("mini_bar");
  const page = mini.page;
  await page.waitForSelector("[data-testid=minibar-no-history]");
  await expect.poll(() => mini.listeners.get("minibar-state-change")?.size ?? 0, { timeout: 60_000 }).toBeGreaterThan(0);
  expect(await page.textContent("[data-testid=minibar-status]")).toBe("Standby");

  await page.click("[data-testid=minibar-dictation]");
  await page.waitForSelector("[data-testid=minibar][data-state=recording]");
  expect(await page.textContent("[data-testid=minibar-status]")).toBe("Active");
  expect(await page.textContent("[data-testid=minibar-dictation]")).toBe("Stop");
  await page.waitForSelector("[data-testid=minibar-meter] .mb-meter.live");
  await expect.poll(() => heardToTheEnd(program.lines), { timeout: 60_000 }).toBe(true);

  await page.click("[data-testid=minibar-dictation]");
  // Transcribed, then idle; the history is read again and shows the new dictation.
  const row = page.locator("[data-testid=minibar-history-row]");
  await row.first().waitFor();
  expect(await row.count()).toBe(1);
  expect(await row.first().locator(".mb-history-text").textContent()).toContain(SENTENCE);
  expect(await row.first().locator(".mb-history-time").textContent()).toBe("just now");
  await page.waitForSelector("[data-testid=minibar][data-state=idle]");
  expect(await page.textContent("[data-testid=minibar-status]")).toBe("Standby");
  expect(stt.uploads.filter((u) => u.path === "/v1/audio/transcriptions")).toHaveLength(1);
  const toggles = bridge.calls("toggle_dictation_from_minibar");
  expect(toggles.map((r) => r.label)).toEqual(["mini_bar", "mini_bar"]);
  const states = program.lines.filter((l) => l.event === "minibar-state-change").map((l) => l.payload);
  expect(states[0]).toBe("recording");
  expect(states.at(-1)).toBe("idle");
  // The overlay was not shown for a dictation the mini bar follows.
  expect(program.lines.filter((l) => l.event === "show-overlay")).toEqual([]);

  // Copy: the row's text goes to the clipboard and the row says so.
  const clipboardBefore = program.effects("clipboard").length;
  await row.first().click();
  await page.waitForSelector("[data-testid=minibar-copied]");
  expect(await page.textContent("[data-testid=minibar-copied]")).toBe("Copied!");
  await expect
    .poll(() => program.effects("clipboard").slice(clipboardBefore), { timeout: 60_000 })
    .toContainEqual({ shell: "clipboard", op: "write", text: expect.stringContaining(SENTENCE) });
  expect(bridge.calls("plugin:clipboard-manager|write_text").map((r) => [r.label, r.reply && "ok" in r.reply])).toEqual([
    ["mini_bar", true],
  ]);

  // The window follows the panel, through the program's command only.
  const resizes = bridge.calls("resize_mini_bar_window");
  expect(resizes.length).toBeGreaterThan(0);
  expect(resizes.every((r) => r.label === "mini_bar")).toBe(true);
  const last = resizes.at(-1)!.args as { width: number; height: number };
  expect(last.width).toBeGreaterThan(100);
  expect(last.height).toBeGreaterThan(100);
  await expect
    .poll(() => program.effects("window").filter((e) => e.label === "mini_bar" && e.op === "size").at(-1), { timeout: 60_000 })
    .toMatchObject({ width: last.width, height: last.height });

  // Start at login is the main window's alone (the program states it once at start-up).
  const autostartBefore = program.effects("autostart").length;
  const refused = await page.evaluate(() =>
    window.__vellumioTest.invoke("plugin:autostart|enable").then(
      () => "allowed",
      (error: unknown) => `refused: ${String(error)}`,
    ),
  );
  expect(refused).toMatch(/^refused: /);
  expect(program.effects("autostart").slice(autostartBefore)).toEqual([]);
  expect(await program.request("plugin:autostart|enable", {}, "main")).toMatchObject({ ok: null });
  expect(program.effects("autostart").slice(autostartBefore)).toEqual([{ shell: "autostart", enabled: true }]);
  expect(mini.errors).toEqual([]);
});

it("shows a recording meeting: source, live lines by id, mute and stop; quit ends the program", async () => {
  held.audio = speakingMicrophone("the meeting has started");
  const bridge = (held.bridge = await Bridge.start({ fakeAudio: held.audio }));
  const program = bridge.program;
  await program.call("mark_onboarding_completed");
  // Past the first-run invitation to the tours, which would stand over the page.
  await program.call("mark_home_guide_seen");
  const mini = await bridge.open("mini_bar");
  const page = mini.page;
  await page.waitForSelector("[data-testid=minibar-no-history]");
  await expect.poll(() => mini.listeners.get("meeting-recording-state-changed")?.size ?? 0, { timeout: 60_000 }).toBeGreaterThan(0);

  const started = await program.request("start_meeting_recording", { parentFolderId: "Inbox", title: "Design review", recordVideo: false, sttProvider: null, sttModel: null, calendarEvent: null });
  expect(started).toHaveProperty("ok");
  await page.waitForSelector("[data-testid=minibar-source]");
  expect(await page.textContent("[data-testid=minibar-source]")).toContain("Sharing display");
  await expect.poll(() => page.textContent("[data-testid=minibar-elapsed]"), { timeout: 60_000 }).toMatch(/^0:\d\d$/);
  expect(await page.textContent("[data-testid=minibar-transcript]")).toContain("Listening…");

  // Live lines: the program's own segments cannot be had without a speech model here.
  const active = (await program.call("get_active_meeting_recording")) as { session_id: string };
  const segment = (id: string, text: string, is_final: boolean) => ({ session_id: active.session_id, segment: { id, text, is_final, speaker: "Ann" } });
  for (const payload of [segment("1", "Hel", false), segment("1", "Hello all.", true), segment("2", "Two", true), segment("3", "Three", true), segment("4", "Four", false)]) {
    await bridge.injectEvent(mini, "meeting-transcript-segment", payload);
  }
  await bridge.injectEvent(mini, "meeting-transcript-segment", { session_id: "another-session", segment: { id: "9", text: "Not ours", is_final: true } });
  const lines = page.locator("[data-testid=minibar-line]");
  await expect.poll(() => lines.allTextContents(), { timeout: 60_000 }).toEqual(["AnnTwo", "AnnThree", "AnnFour"]);
  expect(await lines.last().getAttribute("class")).toBe("mb-line partial");

  await page.click("[data-testid=minibar-mute]");
  await expect.poll(() => page.textContent("[data-testid=minibar-mute]"), { timeout: 60_000 }).toBe("Unmute mic");
  expect(bridge.calls("toggle_meeting_mic_mute").map((r) => r.label)).toEqual(["mini_bar"]);

  await page.click("[data-testid=minibar-stop-meeting]");
  await page.waitForSelector("[data-testid=minibar-no-history]");
  expect(bridge.calls("stop_meeting_recording").map((r) => [r.label, r.reply && "ok" in r.reply])).toEqual([["mini_bar", true]]);
  expect(await program.call("get_active_meeting_recording")).toBeNull();

  await page.click("[data-testid=minibar-quit]");
  await program.waitForLine((l) => l.shell === "exit");
  expect(program.lines.filter((l) => l.shell === "exit")).toEqual([{ shell: "exit", code: 0 }]);
  expect(bridge.calls("plugin:process|exit").map((r) => [r.label, r.args])).toEqual([["mini_bar", { code: 0 }]]);
});

it("closes by its own control, by Escape and by the tray's click, sized as its panel; the overlay is back once it is closed", async () => {
  const bridge = (held.bridge = await Bridge.start());
  const program = bridge.program;
  await program.call("mark_onboarding_completed");
  const hides = () => program.effects("window").filter((e) => e.label === "mini_bar" && e.op === "hide").length;
  const shown = async () => program.effects("window").filter((e) => e.label === "mini_bar" && (e.op === "show" || e.op === "focus" || e.op === "hide")).at(-1)?.op !== "hide";
  const click = async () => {
    const before = program.lines.length;
    program.sendLine({ tray: "click", button: "left", state: "up" });
    await program.waitForLine((l) => program.lines.indexOf(l) >= before && l.shell === "window" && l.label === "mini_bar" && (l.op === "show" || l.op === "hide"));
  };

  await click();
  const mini = await bridge.open("mini_bar");
  const page = mini.page;
  await page.waitForSelector("[data-testid=minibar-no-history]");
  // The window is the panel with its margins, whatever size the window had.
  await expect.poll(() => (bridge.calls("resize_mini_bar_window").at(-1)?.args as { width?: number } | undefined)?.width, { timeout: 60_000 }).toBe(388);

  await page.click("[data-testid=minibar-close]");
  await expect.poll(hides, { timeout: 60_000 }).toBe(1);
  expect(await shown()).toBe(false);

  await click();
  expect(await shown()).toBe(true);
  await page.keyboard.press("Escape");
  await expect.poll(hides, { timeout: 60_000 }).toBe(2);

  // The same tray action closes what it opened.
  await click();
  await click();
  expect(hides()).toBe(3);
  expect(await shown()).toBe(false);
  expect(bridge.calls("plugin:event|emit").map((r) => [r.label, (r.args as { event?: string }).event])).toEqual([
    ["mini_bar", "hide-mini-bar"],
    ["mini_bar", "hide-mini-bar"],
  ]);
  expect(mini.errors).toEqual([]);
});
