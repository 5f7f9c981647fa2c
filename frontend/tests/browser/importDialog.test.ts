// The import dialog against the real program: spoken recordings chosen through the shell's open
// dialog become sessions one after another, a file the back end refuses is marked with the back
// end's own error while the others go on, and importing again after the file was fixed sends
// only that file. A folder's menu opens the dialog with that folder, and a transcript goes with
// a single recording only.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { programPerTest } from "../support/perTest";
import type { Json } from "../support/program";

const held = programPerTest();

// The program's cloud points at a closed loopback port: nothing leaves the machine.
async function openMain(): Promise<{ b: Bridge; main: BridgePage; dir: string }> {
  const b = await Bridge.start({ env: { VELLUMIO_API_URL: "http://127.0.0.1:9" } });
  held.bridge = b;
  await b.program.call("mark_onboarding_completed");
  await b.program.call("mark_home_guide_seen");
  const main = await b.open("main");
  await main.page.getByTestId("frame").waitFor();
  const dir = path.join(b.program.home, "to-import");
  mkdirSync(dir);
  return { b, main, dir };
}

function spoken(dir: string, name: string, sentence: string): string {
  const file = path.join(dir, name);
  execFileSync("espeak-ng", ["-v", "en", "-w", file, sentence]);
  return file;
}

const rows = (page: Page) => page.getByTestId("import-file");
const statuses = (page: Page) => rows(page).evaluateAll((els) => els.map((e) => [e.getAttribute("data-name"), e.getAttribute("data-status")]));
const importCalls = (b: Bridge) => b.calls("import_audio").map((r) => ({ options: (r.args as { options: Record<string, Json> }).options, reply: r.reply }));

it("imports two recordings past a bad file, and imports only the fixed file again", async () => {
  const { b, main, dir } = await openMain();
  const page = main.page;
  const first = spoken(dir, "first.wav", "the budget is due on friday");
  const second = spoken(dir, "second.wav", "we hired two new engineers");
  // A folder where a recording should be: the program cannot copy it.
  const broken = path.join(dir, "broken.wav");
  mkdirSync(broken);

  await page.getByTestId("sidebar-new").click();
  await page.getByRole("menuitem", { name: "Import files" }).click();
  await page.getByTestId("import-dialog").waitFor();
  expect(await page.getByTestId("import-run").isDisabled()).toBe(true);

  // The same file chosen again is listed once.
  b.program.sendLine({ shell_answer: "dialog", value: [first, broken, second] });
  await page.getByTestId("import-choose").click();
  await expect.poll(() => rows(page).count()).toBe(3);
  b.program.sendLine({ shell_answer: "dialog", value: [second] });
  await page.getByTestId("import-add-more").click();
  await expect.poll(() => b.calls("plugin:dialog|open").length).toBe(2);
  expect(await rows(page).count()).toBe(3);
  const openOptions = (b.calls("plugin:dialog|open")[0]!.args as { options: { multiple: boolean; filters: { name: string }[] } }).options;
  expect(openOptions.multiple).toBe(true);
  expect(openOptions.filters.map((f) => f.name)).toEqual(["Audio, documents & images", "Audio", "Documents", "Images"]);
  expect(await page.getByTestId("import-audio-group").locator("legend").textContent()).toBe("For audio (3)");
  // Two recordings: no transcript can go with them.
  expect(await page.getByTestId("import-transcript").count()).toBe(0);

  // No folder chosen: the field says where the recordings land, the vault's root.
  const destination = page.getByTestId("import-destination");
  expect(await destination.inputValue()).toBe("");
  expect(await destination.locator("option:checked").textContent()).toBe("Vault root (not in a folder)");

  await page.getByTestId("import-mode").selectOption("store_only");
  expect(await page.getByTestId("import-run").textContent()).toBe("Import 3");
  await page.getByTestId("import-run").click();
  await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual([
    ["first.wav", "done"],
    ["broken.wav", "failed"],
    ["second.wav", "done"],
  ]);

  const calls = importCalls(b);
  expect(calls.map((c) => c.options.file_path)).toEqual([first, broken, second]);
  expect(calls[0]!.options).toEqual({
    file_path: first,
    content_type: null,
    title: null,
    destination_folder_id: null,
    summary_template_id: null,
    processing_mode: "store_only",
    stt_provider: null,
    transcript_path: null,
    participant_slugs: null,
  });
  const refusal = calls[1]!.reply as { err?: string };
  expect(refusal.err).toMatch(/^Failed to copy audio file: /);
  const failedRow = rows(page).nth(1);
  expect(await failedRow.getAttribute("title")).toBe(refusal.err);
  expect(await failedRow.getByTestId("import-file-error").textContent()).toBe(refusal.err);

  // Two sessions, one per recording the program took.
  const sessions = (await b.program.call("list_sessions", { kind: null, limit: 50 })) as { id: string; capture_mode: string }[];
  const imported = sessions.filter((s) => s.capture_mode === "imported_audio").map((s) => s.id).sort();
  expect(imported).toEqual(calls.filter((c) => "ok" in (c.reply as object)).map((c) => (c.reply as unknown as { ok: { id: string } }).ok.id).sort());
  expect(imported).toHaveLength(2);
  // Each in a folder of its own at the vault's root, in no folder of the person's.
  for (const s of sessions.filter((s) => s.capture_mode === "imported_audio")) {
    expect((s as unknown as { folder_id: string }).folder_id).not.toContain("/");
  }

  // The dialog stays open with the failure shown, and no toast claims success.
  expect(await page.getByTestId("import-dialog").isVisible()).toBe(true);
  const toasts = () => page.locator("[data-sonner-toast]").allTextContents();
  expect((await toasts()).filter((text) => text.startsWith("Importing"))).toEqual([]);
  expect(await page.getByTestId("import-run").textContent()).toBe("Import 1");

  rmSync(broken, { recursive: true });
  spoken(dir, "broken.wav", "the broken file is fixed");
  await page.getByTestId("import-run").click();
  await page.getByTestId("import-dialog").waitFor({ state: "detached", timeout: 30_000 });
  expect(importCalls(b).map((c) => c.options.file_path)).toEqual([first, broken, second, broken]);
  expect("ok" in (importCalls(b)[3]!.reply as object)).toBe(true);
  await expect.poll(toasts).toContain("Importing 1 file — it will appear as it processes");

  // Opened again, the dialog starts empty.
  await page.evaluate(() => window.__vellumioStores.frame.getState().setImportDialogOpen(true));
  await page.getByTestId("import-choose").waitFor();
  expect(await rows(page).count()).toBe(0);
});

it("opens from a folder with that folder chosen, and sends a transcript only with a single recording", async () => {
  const { b, main, dir } = await openMain();
  const page = main.page;
  const folder = (await b.program.call("create_folder", { parentId: null, name: "Interviews", icon: null })) as { id: string };
  const talk = spoken(dir, "talk.wav", "thanks for joining the interview");
  const other = spoken(dir, "other.wav", "a second recording");
  const transcript = path.join(dir, "talk.vtt");
  execFileSync("sh", ["-c", `printf 'WEBVTT\\n\\n00:00.000 --> 00:02.000\\nThanks for joining the interview.\\n' > "${transcript}"`]);

  await page.getByTestId("sidebar-vault").click();
  const folderRow = page.getByTestId("folder-tree").locator(`[data-folder-id="${folder.id}"]`);
  await folderRow.hover();
  await folderRow.getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Import here" }).click();
  await page.getByTestId("import-dialog").waitFor();

  b.program.sendLine({ shell_answer: "dialog", value: [talk] });
  await page.getByTestId("import-choose").click();
  expect(await page.getByTestId("import-destination").inputValue()).toBe(folder.id);
  b.program.sendLine({ shell_answer: "dialog", value: transcript });
  await page.getByTestId("import-attach-transcript").click();
  expect(await page.getByTestId("import-transcript-name").textContent()).toBe("talk.vtt");
  const transcriptDialog = (b.calls("plugin:dialog|open")[1]!.args as { options: { multiple: boolean; filters: { name: string; extensions: string[] }[] } }).options;
  expect(transcriptDialog).toMatchObject({ multiple: false, filters: [{ name: "Transcript", extensions: ["txt", "vtt", "srt", "json"] }] });

  // A second recording hides the transcript; taking it away again shows the one attached.
  b.program.sendLine({ shell_answer: "dialog", value: [other] });
  await page.getByTestId("import-add-more").click();
  await expect.poll(() => rows(page).count()).toBe(2);
  expect(await page.getByTestId("import-transcript").count()).toBe(0);
  await rows(page).nth(1).getByRole("button", { name: "Remove" }).click();
  expect(await page.getByTestId("import-transcript-name").textContent()).toBe("talk.vtt");

  await page.getByTestId("import-type").selectOption("meeting");
  await page.getByTestId("import-run").click();
  await page.getByTestId("import-dialog").waitFor({ state: "detached", timeout: 30_000 });
  const [call] = importCalls(b);
  expect(call!.options).toMatchObject({ file_path: talk, content_type: "meeting", destination_folder_id: folder.id, transcript_path: transcript });
  const session = (call!.reply as unknown as { ok: { id: string; folder_id: string } }).ok;
  expect(session.folder_id.startsWith(`${folder.id}/`)).toBe(true);
});
