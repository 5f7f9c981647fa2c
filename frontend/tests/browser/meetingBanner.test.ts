// The meeting banner as the `meeting_banner` window against the real program: cards made by the
// headless shell's {"call":…} line reach the page pushed or pulled at start, the prompt starts a
// recording with the edited title and folder, the undo of an automatic recording stops it and
// deletes its meeting folder (the page's countdown on the fake clock), and the prompt card fits
// whole in the window size the program makes the banner with.
import { existsSync, rmSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import type { ProgramOptions } from "../support/program";
import { speakingMicrophone } from "../support/speech";
import { pauseClock } from "./helpers";

const STORE = "data/com.vellumio.desktop/settings_store.json";

let bridge: Bridge | undefined;
let audio: string | undefined;
afterEach(async () => {
  await bridge?.close();
  if (audio) rmSync(audio, { recursive: true, force: true });
  bridge = audio = undefined;
});

async function start(options: ProgramOptions = {}): Promise<Bridge> {
  audio = speakingMicrophone("we are in a meeting");
  bridge = await Bridge.start({ fakeAudio: audio, ...options });
  // Recording needs the recording notice accepted.
  await bridge.program.call("mark_notice_accepted");
  return bridge;
}

async function listening(p: BridgePage): Promise<void> {
  await expect.poll(() => p.listeners.get("autorecord://show-card")?.size ?? 0, { timeout: 60_000 }).toBeGreaterThan(0);
}

const face = (p: BridgePage) => p.page.getAttribute("[data-testid=banner]", "data-face");

it("shows a pushed prompt card; Enter starts the recording with the edited title and folder", async () => {
  const { program } = await start();
  const projects = (await program.call("create_folder", { parentId: null, name: "Projects", icon: null })) as { id: string };
  const banner = await bridge!.open("meeting_banner");
  await listening(banner);
  expect(await face(banner)).toBe("none");

  program.sendLine({ call: { platform: "Zoom", window_title: "Roadmap | Zoom" } });
  await banner.page.waitForSelector("[data-testid=banner][data-face=prompt]");
  const card = (await program.waitForLine((l) => l.event === "autorecord://show-card")).payload as Record<string, string>;
  expect(await banner.page.inputValue("[data-testid=banner-title-input]")).toBe(card.title);
  expect(await banner.page.textContent("[data-testid=banner-heading]")).toBe(`${card.heading} meeting detected`);
  // The proposed folder does not exist yet: it is offered first under its own id.
  await expect
    .poll(() => banner.page.locator("[data-testid=banner-folder] option").allTextContents(), { timeout: 60_000 })
    .toContain("Projects");
  const options = await banner.page.locator("[data-testid=banner-folder] option").evaluateAll((els) =>
    els.map((e) => (e as HTMLOptionElement).value),
  );
  expect(options[0]).toBe(card.folder);
  expect(await banner.page.inputValue("[data-testid=banner-folder]")).toBe(card.folder);

  await banner.page.selectOption("[data-testid=banner-folder]", projects.id);
  await banner.page.fill("[data-testid=banner-title-input]", "Roadmap review");
  await banner.page.press("[data-testid=banner-title-input]", "Enter");
  expect(await face(banner)).toBe("none");
  const started = await bridge!.waitForInvoke((r) => r.cmd === "autorecord_start" && r.reply !== undefined);
  expect(started.label).toBe("meeting_banner");
  expect(started.args).toEqual({ token: card.token, title: "Roadmap review", folder: projects.id });
  expect(started.reply).toMatchObject({ ok: null });
  const active = (await program.call("get_active_meeting_recording")) as { title: string } | null;
  expect(active?.title).toBe("Roadmap review");
  const stopped = (await program.call("stop_meeting_recording")) as { folder_id: string };
  expect(stopped.folder_id.startsWith(`${projects.id}/`)).toBe(true);
  expect(banner.errors).toEqual([]);
});

it("takes a card raised before the page started; Not now dismisses it", async () => {
  const { program } = await start();
  program.sendLine({ call: { platform: null, window_title: "Weekly sync | Microsoft Teams" } });
  const card = (await program.waitForLine((l) => l.event === "autorecord://show-card")).payload as Record<string, string>;

  const banner = await bridge!.open("meeting_banner");
  await banner.page.waitForSelector("[data-testid=banner][data-face=prompt]");
  const pulls = bridge!.calls("autorecord_pending_card");
  expect(pulls.length).toBeGreaterThan(0);
  expect(pulls.every((r) => r.label === "meeting_banner")).toBe(true);
  expect(await banner.page.inputValue("[data-testid=banner-title-input]")).toBe(card.title);

  await banner.page.click("[data-testid=banner-dismiss]");
  expect(await face(banner)).toBe("none");
  const dismissed = await bridge!.waitForInvoke((r) => r.cmd === "autorecord_dismiss" && r.reply !== undefined);
  expect([dismissed.label, dismissed.args]).toEqual(["meeting_banner", { token: card.token }]);
  expect(await program.call("autorecord_pending_card")).toBeNull();
  expect(await program.call("get_active_meeting_recording")).toBeNull();
});

it("counts the undo down 10 → 0 in 250 ms ticks, restarts it for a new card, and undoes at the last second", async () => {
  const { program } = await start({ files: { [STORE]: JSON.stringify({ settings: { autorecord_mode: "auto", autorecord_migrated: true } }) } });
  const banner = await bridge!.open("meeting_banner", { beforeLoad: (page) => page.clock.install() });
  const page = banner.page;
  await listening(banner);
  await pauseClock(page);

  // The program starts the recording by itself; it shows no card for an automatic start, so the
  // recording face's cards are handed to the page.
  program.sendLine({ call: { platform: "Zoom", window_title: "Standup | Zoom" } });
  await expect.poll(() => program.call("get_active_meeting_recording"), { timeout: 60_000 }).not.toBeNull();
  const active = (await program.call("get_active_meeting_recording")) as { title: string };
  const card = (token: string) => ({
    token,
    mode: "recording",
    platform: "Zoom",
    heading: "Zoom",
    title: active.title,
    folder: "Inbox",
    event_id: null,
    provider_event_id: null,
    source: null,
  });
  const undo = () => page.locator("[data-testid=banner-undo]");

  await bridge!.injectEvent(banner, "autorecord://show-card", card("first"));
  await page.waitForSelector("[data-testid=banner][data-face=recording]");
  expect(await page.textContent("[data-testid=banner-heading]")).toBe("Recording");
  expect(await page.textContent("[data-testid=banner-title]")).toBe(active.title);
  const seen: string[] = [(await undo().textContent())!];
  for (let tick = 1; tick <= 40; tick++) {
    await page.clock.runFor(250);
    seen.push((await undo().count()) > 0 ? (await undo().textContent())! : "gone");
  }
  expect(seen[0]).toBe("Undo (10)");
  expect(seen[3]).toBe("Undo (10)");
  expect(seen[4]).toBe("Undo (9)");
  expect(seen[39]).toBe("Undo (1)");
  expect(seen[40]).toBe("gone");
  expect([...new Set(seen)]).toEqual([...Array.from({ length: 10 }, (_, k) => `Undo (${10 - k})`), "gone"]);
  expect(await page.isVisible("[data-testid=banner-stop]")).toBe(true);

  // A new card restarts the countdown from 10.
  await bridge!.injectEvent(banner, "autorecord://show-card", card("second"));
  await expect.poll(() => undo().textContent(), { timeout: 60_000 }).toBe("Undo (10)");
  await page.clock.runFor(9750);
  expect(await undo().textContent()).toBe("Undo (1)");

  const folders = await program.call("get_vault_dir_path");
  await undo().click();
  expect(await face(banner)).toBe("none");
  const stopped = await bridge!.waitForInvoke((r) => r.cmd === "stop_meeting_recording" && r.reply !== undefined);
  expect(stopped.label).toBe("meeting_banner");
  const folderId = (stopped.reply as unknown as { ok: { folder_id: string } }).ok.folder_id;
  expect(typeof folderId).toBe("string");
  const deleted = await bridge!.waitForInvoke((r) => r.cmd === "delete_meeting_folder" && r.reply !== undefined);
  expect([deleted.label, deleted.args, deleted.reply && "ok" in deleted.reply]).toEqual(["meeting_banner", { folderId }, true]);
  expect(existsSync(path.join(String(folders), folderId))).toBe(false);
  expect(await program.call("get_active_meeting_recording")).toBeNull();
  expect(banner.errors).toEqual([]);
});

it("draws the prompt card whole in the window the program makes for it, every control within reach", async () => {
  const { program } = await start();
  const made = await program.waitForLine((l) => l.shell === "window" && l.op === "create" && l.label === "meeting_banner");
  const size = { width: Number(made.width), height: Number(made.height) };
  const banner = await bridge!.open("meeting_banner");
  await banner.page.setViewportSize(size);
  await listening(banner);
  program.sendLine({ call: { platform: "Zoom", window_title: "Quarterly planning with the harbour operations crew | Zoom" } });
  await banner.page.waitForSelector("[data-testid=banner][data-face=prompt]");
  // Past its slide-in: the card at rest.
  await expect
    .poll(() => banner.page.$eval("[data-testid=banner]", (e) => e.getAnimations().length), { timeout: 10_000 })
    .toBe(0);
  const placed = await banner.page.evaluate(() => {
    const box = (e: Element) => e.getBoundingClientRect();
    const card = box(document.querySelector("[data-testid=banner]")!);
    const controls = ["banner-close", "banner-title-input", "banner-folder", "banner-accept", "banner-dismiss"].map((id) => {
      const el = document.querySelector(`[data-testid=${id}]`)!;
      const r = box(el);
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { id, reachable: !!hit && (hit === el || el.contains(hit)) };
    });
    return { card: { left: card.left, top: card.top, right: card.right, bottom: card.bottom }, controls };
  });
  expect(placed.card.left).toBeGreaterThanOrEqual(0);
  expect(placed.card.top).toBeGreaterThanOrEqual(0);
  expect(placed.card.right).toBeLessThanOrEqual(size.width);
  expect(placed.card.bottom).toBeLessThanOrEqual(size.height);
  expect(placed.controls).toEqual(placed.controls.map(({ id }) => ({ id, reachable: true })));
});
