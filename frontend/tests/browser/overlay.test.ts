// The recording overlay as the `recording_overlay` window against the real program: dictations
// the program runs on the file-backed microphone drive its states, meter and timer (on the
// page's fake clock); its buttons reach the program. The live text, the polish and a failed
// action need a streaming engine or a language model, so those events are handed to the page.
import { rmSync } from "node:fs";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { speakingMicrophone } from "../support/speech";
import { pointAtSpeechService, SttStandIn } from "../support/sttStandIn";
import { pauseClock } from "./helpers";

let bridge: Bridge | undefined;
let audio: string | undefined;
let stt: SttStandIn | undefined;
afterEach(async () => {
  await bridge?.close();
  await stt?.close();
  if (audio) rmSync(audio, { recursive: true, force: true });
  bridge = audio = stt = undefined;
});

declare global {
  interface Window {
    __frames?: { visible: string | null; state: string | null; meter: string | null }[];
  }
}

// Records every rendered combination of visibility, state and meter mode.
async function watchOverlay(p: BridgePage): Promise<void> {
  await p.page.evaluate(() => {
    window.__frames = [];
    const read = () => {
      const root = document.querySelector("[data-testid=overlay]");
      const frame = {
        visible: root?.getAttribute("data-visible") ?? null,
        state: root?.getAttribute("data-state") ?? null,
        meter: document.querySelector("[data-testid=overlay-meter]")?.className ?? null,
      };
      const last = window.__frames!.at(-1);
      if (!last || JSON.stringify(last) !== JSON.stringify(frame)) window.__frames!.push(frame);
    };
    new MutationObserver(read).observe(document.body, { subtree: true, attributes: true, childList: true });
    read();
  });
}

async function openOverlay(): Promise<BridgePage> {
  const overlay = await bridge!.open("recording_overlay", { beforeLoad: (page) => page.clock.install() });
  await overlay.page.waitForSelector("[data-testid=overlay][data-visible=false]");
  for (const event of ["show-overlay", "hide-overlay", "mic-level"]) {
    await expect.poll(() => overlay.listeners.get(event)?.size ?? 0, { timeout: 60_000 }).toBeGreaterThan(0);
  }
  await pauseClock(overlay.page);
  return overlay;
}

const text = (p: BridgePage, id: string) => p.page.textContent(`[data-testid=${id}]`);

it("follows the program's dictations: states, live meter, timer, stop and cancel from the pill", async () => {
  audio = speakingMicrophone("one two three four five");
  // A transcription service that answers when the test says, so the transcribing state holds.
  stt = await SttStandIn.start("One two three four five.");
  bridge = await Bridge.start({ fakeAudio: audio });
  const program = bridge.program;
  await program.call("set_dictation_stt_provider", { providerId: "openai_stt" });
  await pointAtSpeechService(program, stt);
  const release = stt.hold();
  const overlay = await openOverlay();
  const page = overlay.page;
  await watchOverlay(overlay);

  await program.call("toggle_dictation_from_minibar");
  await page.waitForSelector("[data-testid=overlay][data-visible=true][data-state=recording]");
  await page.waitForSelector("[data-testid=overlay-meter].live");
  expect(await page.locator(".overlay-bar").count()).toBe(32);
  expect(await page.isEnabled("[data-testid=overlay-stop]")).toBe(true);
  expect(await text(overlay, "overlay-timer")).toBe("00:00");
  await page.clock.runFor(2250);
  expect(await text(overlay, "overlay-timer")).toBe("00:02");
  // The surface routing picked for this dictation shows beside the status text later.
  await bridge.injectEvent(overlay, "dictation://route-applied", { surface: "email" });

  await page.click("[data-testid=overlay-stop]");
  await page.waitForSelector("[data-testid=overlay][data-state=transcribing]");
  expect(bridge.calls("toggle_dictation_from_minibar").map((r) => r.label)).toEqual(["recording_overlay"]);
  expect(await text(overlay, "overlay-status")).toBe("Transcribing...Email style");
  expect(await page.isDisabled("[data-testid=overlay-stop]")).toBe(true);
  // Not listening any more: the collapsed pill shows no timer, and the clock stops.
  expect(await page.locator("[data-testid=overlay-timer]").count()).toBe(0);
  // The text arrives: the dictation ends and the program hides the overlay.
  await expect.poll(() => stt!.uploads.length, { timeout: 60_000 }).toBe(1);
  release();
  await page.waitForSelector("[data-testid=overlay][data-visible=false]");
  expect(program.lines.filter((l) => l.event === "transcription-error")).toEqual([]);

  // The next dictation starts from 00:00, without the surface, with idle bars until its first
  // level frame.
  const shownBefore = (await page.evaluate(() => window.__frames!.length)) - 1;
  await program.call("toggle_dictation_from_minibar");
  await page.waitForSelector("[data-testid=overlay][data-visible=true][data-state=recording]");
  await page.waitForSelector("[data-testid=overlay-meter].live");
  const frames = (await page.evaluate(() => window.__frames!)).slice(shownBefore);
  const firstShown = frames.find((f) => f.visible === "true");
  expect(firstShown).toEqual({ visible: "true", state: "recording", meter: "overlay-meter idle" });
  expect(await text(overlay, "overlay-timer")).toBe("00:00");
  expect(await page.locator("[data-testid=overlay-surface]").count()).toBe(0);

  await page.click("[data-testid=overlay-cancel]");
  await page.waitForSelector("[data-testid=overlay][data-visible=false]");
  expect(bridge.calls("cancel_operation").map((r) => [r.label, r.reply && "ok" in r.reply])).toEqual([["recording_overlay", true]]);
  expect(await program.call("is_recording")).toBe(false);
  expect(overlay.errors).toEqual([]);
});

it("widens into the reading view for live text and the polish, and fades a failed action", async () => {
  audio = speakingMicrophone("reading view");
  // A dictation nothing could transcribe is refused before it records: a speech service is set.
  stt = await SttStandIn.start("Reading view.");
  bridge = await Bridge.start({ fakeAudio: audio });
  const program = bridge.program;
  await program.call("set_dictation_stt_provider", { providerId: "openai_stt" });
  await pointAtSpeechService(program, stt);
  const overlay = await openOverlay();
  const page = overlay.page;
  // Action Mode's failure (it needs a language model, so its events are handed in) fades out on
  // its own after 3.2 s.
  await bridge.injectEvent(overlay, "overlay-action-error", "the mail app did not answer");
  await bridge.injectEvent(overlay, "show-overlay", "action_error");
  await page.waitForSelector("[data-testid=overlay][data-visible=true][data-state=action_error]");
  expect(await text(overlay, "overlay-status")).toBe("Action failed — words pasted instead — the mail app did not answer...");
  await page.clock.runFor(3100);
  expect(await page.getAttribute("[data-testid=overlay]", "data-visible")).toBe("true");
  await page.clock.runFor(200);
  await page.waitForSelector("[data-testid=overlay][data-visible=false]");

  await program.call("toggle_dictation_from_minibar");
  await page.waitForSelector("[data-testid=overlay][data-visible=true][data-state=recording]");
  expect(await page.getAttribute("[data-testid=overlay]", "class")).toContain("collapsed");

  // Forced open with nothing said yet.
  await bridge.injectEvent(overlay, "overlay-expanded", true);
  await page.waitForSelector("[data-testid=overlay].expanded");
  expect(await text(overlay, "overlay-reading")).toBe("Listening");

  // Spoken in capitals: sentence case, and the partial text after it in lower case.
  await bridge.injectEvent(overlay, "overlay-expanded", false);
  await bridge.injectEvent(overlay, "dictation:stream", { committed: "HELLO THERE. HOW ARE YOU?", partial: "I AM FINE" });
  await expect.poll(() => text(overlay, "overlay-reading"), { timeout: 60_000 }).toBe("Hello there. How are you? i am fine");
  expect(await page.getAttribute("[data-testid=overlay]", "class")).toContain("expanded");

  // The polish streams in: the raw word polishing dropped is struck through.
  await bridge.injectEvent(overlay, "dictation:polish", { raw: "the cat sat", polished: "the dog sat", done: false });
  await expect.poll(() => page.locator("s.overlay-removed").allTextContents(), { timeout: 60_000 }).toEqual(["cat"]);
  expect(await text(overlay, "overlay-reading")).toBe("the catdog sat");
  expect(await text(overlay, "overlay-status")).toBe("Polishing...");
  expect(await page.locator("[data-testid=overlay-reading] .overlay-caret").count()).toBe(1);
  await bridge.injectEvent(overlay, "dictation:polish", { raw: "the cat sat", polished: "the cat sat", done: true });
  await expect.poll(() => page.locator("[data-testid=overlay-reading] .overlay-caret").count(), { timeout: 60_000 }).toBe(0);
  expect(await page.locator("s.overlay-removed").count()).toBe(0);
  expect(await text(overlay, "overlay-reading")).toBe("the cat sat");

  // The program's hide clears everything.
  await program.call("cancel_operation");
  await page.waitForSelector("[data-testid=overlay][data-visible=false].collapsed");

  expect(overlay.errors).toEqual([]);
});
