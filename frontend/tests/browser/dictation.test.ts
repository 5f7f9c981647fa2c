// The dictation section of the main window against the real program: a dictation made by the
// program's own recorder (from a file-backed microphone that speaks a sentence, transcribed by
// a loopback stand-in of a transcription service) fills the history; its card copies, saves,
// plays its recording through the asset protocol in byte ranges, and deletes it with its file.
import { existsSync, renameSync, statSync } from "node:fs";
import { expect, it } from "vitest";
import { ASSET_ORIGIN, Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { heardToTheEnd } from "../support/speech";
import { spokenPerTest, startSpokenDictation } from "../support/spokenDictation";

const SENTENCE = "Dictated into the history.";

const held = spokenPerTest();

type Entry = { id: number; file_name: string; saved: boolean; transcription_text: string };

async function openDictation(b: Bridge): Promise<BridgePage> {
  const main = await b.open("main");
  await main.page.getByTestId("frame").waitFor();
  await main.page.getByTestId("sidebar-dictation").click();
  await main.page.getByTestId("dictation-view").waitFor();
  return main;
}

it("lists a dictation the recorder made; copies, saves, plays it in byte ranges and deletes it with its file", async () => {
  const { bridge: b } = await startSpokenDictation(held, SENTENCE, "dictated into the history");
  const program = b.program;

  const main = await openDictation(b);
  const page = main.page;
  await page.getByTestId("dictation-empty").waitFor();
  await expect.poll(() => main.listeners.get("history-updated")?.size ?? 0, { timeout: 60_000 }).toBeGreaterThan(0);

  // The program's recorder hears the sentence to its end; the new entry arrives through
  // "history-updated", without a reload.
  await program.call("toggle_dictation_from_minibar");
  await expect.poll(() => heardToTheEnd(program.lines), { timeout: 60_000 }).toBe(true);
  await program.call("toggle_dictation_from_minibar");
  const card = page.getByTestId("dictation-card");
  await card.waitFor();
  expect(await card.count()).toBe(1);
  expect(await card.getByTestId("dictation-card-text").textContent()).toContain(SENTENCE);
  expect(await card.getByTestId("dictation-card-date").textContent()).toContain(String(new Date().getFullYear()));
  const [entry] = (await program.call("get_history_entries")) as Entry[];
  const file = (await program.call("get_audio_file_path", { fileName: entry!.file_name })) as string;
  expect(existsSync(file)).toBe(true);
  expect(await card.getAttribute("data-entry-id")).toBe(String(entry!.id));

  // Copy writes the transcription and shows the check.
  const clipboardBefore = program.effects("clipboard").length;
  await card.getByTestId("dictation-copy").click();
  await card.locator("[data-testid=dictation-copy][data-copied=true]").waitFor();
  await expect
    .poll(() => program.effects("clipboard").slice(clipboardBefore), { timeout: 60_000 })
    .toContainEqual({ shell: "clipboard", op: "write", text: entry!.transcription_text });

  // The star saves, and the card follows the program's answer.
  expect(await card.getByTestId("dictation-save").getAttribute("aria-label")).toBe("Save transcription");
  await card.getByTestId("dictation-save").click();
  await page.locator("[data-testid=dictation-card][data-saved=true]").waitFor();
  expect(await card.getByTestId("dictation-save").getAttribute("aria-label")).toBe("Remove from saved");
  expect(((await program.call("get_history_entries")) as Entry[])[0]!.saved).toBe(true);

  // Nothing is asked for before the first press of play; then the recording streams from an
  // asset URL in byte ranges and the player learns its length.
  expect(b.calls("get_audio_file_path")).toEqual([]);
  expect(await card.getByTestId("dictation-audio").getAttribute("src")).toBeNull();
  await card.getByTestId("dictation-play").click();
  await card.locator("[data-testid=dictation-player][data-loaded=true]").waitFor();
  expect(b.calls("get_audio_file_path").map((c) => [c.label, c.args])).toEqual([["main", { fileName: entry!.file_name }]]);
  expect(await card.getByTestId("dictation-audio").getAttribute("src")).toBe(`${ASSET_ORIGIN}/${encodeURIComponent(file)}`);
  await expect.poll(() => b.assetRequests.filter((r) => r.file === file && r.range !== null && r.status === 206).length, { timeout: 60_000 }).toBeGreaterThan(0);
  await expect.poll(() => card.getByTestId("dictation-duration").textContent(), { timeout: 60_000 }).toMatch(/^0:0[1-9]$/);
  await expect.poll(() => card.getByTestId("dictation-audio").evaluate((a: HTMLAudioElement) => a.played.length > 0 && a.played.end(0) > 0), { timeout: 60_000 }).toBe(true);
  // Never the whole file at once: every request of it asked for a range.
  expect(b.assetRequests.filter((r) => r.file === file).every((r) => r.range !== null)).toBe(true);
  expect(statSync(file).size).toBeGreaterThan(44 + 16_000);
  // Keys seek at once: End goes to the end, and the slider shows all of it played.
  await card.getByTestId("dictation-audio").evaluate((a: HTMLAudioElement) => a.pause());
  await card.locator("[data-testid=dictation-player][data-playing=false]").waitFor();
  await card.getByTestId("dictation-slider").press("End");
  await expect.poll(() => card.getByTestId("dictation-audio").evaluate((a: HTMLAudioElement) => a.duration - a.currentTime)).toBeLessThan(0.1);
  expect(await card.getByTestId("dictation-slider").evaluate((e: HTMLElement) => e.style.getPropertyValue("--played"))).toBe("100%");
  expect(await card.getByTestId("dictation-position").textContent()).toBe(await card.getByTestId("dictation-duration").textContent());
  // The program's own asset protocol serves the same file in ranges too.
  program.sendLine({ fetch: { uri: `asset://localhost/${encodeURIComponent(file)}`, range: "bytes=0-11" } });
  const fetched = await program.waitForLine((l) => l.shell === "fetch");
  expect(fetched).toMatchObject({ status: 206, length: 12, body: expect.stringMatching(/^RIFF/) });

  // A recording gone from disk: a fresh card's player stays idle at 0:00.
  const aside = `${file}.aside`;
  renameSync(file, aside);
  await page.reload();
  await page.getByTestId("sidebar-dictation").click();
  await card.waitFor();
  await card.getByTestId("dictation-play").click();
  await expect.poll(() => b.assetRequests.filter((r) => r.file === file && r.status === 404).length, { timeout: 60_000 }).toBeGreaterThan(0);
  await card.locator("[data-testid=dictation-player][data-loaded=false][data-playing=false]").waitFor();
  expect(await card.getByTestId("dictation-position").textContent()).toBe("0:00");
  expect(await card.getByTestId("dictation-duration").textContent()).toBe("0:00");
  expect(await card.getByTestId("dictation-play").isEnabled()).toBe(true);
  renameSync(aside, file);

  // Delete: the card goes, and so does the recording on disk.
  await card.getByTestId("dictation-delete").click();
  await page.getByTestId("dictation-empty").waitFor();
  expect(existsSync(file)).toBe(false);
  expect(await program.call("get_history_entries")).toEqual([]);
  expect(main.errors).toEqual([]);
});

const STORE = "data/com.vellumio.desktop/settings_store.json";

// A binding as the settings store keeps it, with nothing bound.
const unbound = (id: string, name: string) => ({ id, name, description: "", default_binding: "", current_binding: "" });

it("shows the bound shortcuts as chips, none when unbound, and links to the shortcut settings", async () => {
  const bindings = { transcribe: unbound("transcribe", "Transcribe"), transcribe_with_post_process: unbound("transcribe_with_post_process", "Transcribe with Post-Processing") };
  const b = (held.bridge = await Bridge.start({ files: { [STORE]: JSON.stringify({ settings: { bindings } }) } }));
  await b.program.call("mark_onboarding_completed");
  // Past the first-run invitation to the tours, which would stand over the page.
  await b.program.call("mark_home_guide_seen");
  let main = await openDictation(b);
  await main.page.getByTestId("dictation-empty").waitFor();
  expect(await main.page.getByTestId("dictation-hero").textContent()).toContain("Press your shortcut to start dictating.");
  expect(await main.page.locator("[data-testid^=dictation-chip-]").count()).toBe(0);

  // The hero's folder button asks the program to open the recordings folder.
  await main.page.getByTestId("dictation-open-folder").click();
  await b.waitForInvoke((r) => r.cmd === "open_recordings_folder" && r.reply !== undefined);
  expect(b.program.effects("open").at(-1)!.path).toMatch(/\/recordings$/);

  await main.page.getByTestId("dictation-edit-shortcuts").click();
  await main.page.getByTestId("dictation-page").waitFor();
  expect(await main.page.getByTestId("section-view").getAttribute("data-view")).toBe("settings");

  for (const [id, binding] of [["transcribe", "ctrl+space"], ["transcribe_with_post_process", "alt+f7"]]) {
    expect(await b.program.call("change_binding", { id, binding })).toMatchObject({ success: true });
  }
  await main.page.close();
  main = await openDictation(b);
  const chip = (id: string) => main.page.getByTestId(`dictation-chip-${id}`);
  await chip("transcribe_with_post_process").waitFor();
  expect(await chip("transcribe").textContent()).toBe("DictateCtrl + Space");
  expect(await chip("transcribe_with_post_process").textContent()).toBe("Dictate + ProcessAlt + F7");
});
