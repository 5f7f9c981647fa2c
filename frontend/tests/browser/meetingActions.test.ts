// The meeting header's actions against the real program, on a small finished meeting laid into
// the vault with its media named as the recorder names them: the video removed while the audio
// stays, a markdown copy saved where the save dialog answered and shown in the file manager,
// the redo dialog's people range, the move dialog's candidates and the share dialog's links.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { openProgramDatabase } from "../support/database";
import type { Json } from "../support/program";

const FIXTURE = "/tests/pages/vault/index.html";
const USER = "data/com.vellumio.desktop/users/anon";
const VAULT = `${USER}/vault`;
const STORE = "data/com.vellumio.desktop/settings_store.json";
const ID = "meeting-1700000000000";
const FOLDER = "planning";

let bridge: Bridge | undefined;
afterEach(async () => {
  await bridge?.close();
  bridge = undefined;
});

const meetingFile = (title: string) =>
  `---\ntitle: ${title}\ntype: meeting\ndate: 2026-01-05T09:00:00Z\nduration: 00:10:00\nmodified_at: 2026-01-05T09:10:00Z\n---\n\n` +
  "## Summary\n\nWe planned the launch.\n\n## Action Items\n\n- [ ] Send the plan\n\n## Notes\n\nBring snacks.\n";

// The finished meeting "planning" (video and audio), another meeting and two plain folders;
// `settings` go into the settings store.
async function start(settings: Record<string, Json> = {}): Promise<{ b: Bridge; main: BridgePage }> {
  const b = await Bridge.start({
    env: { DISPLAY: "" },
    files: {
      [STORE]: JSON.stringify({ settings }),
      [`${VAULT}/folders/${FOLDER}/index.md`]: meetingFile("Planning"),
      [`${VAULT}/folders/${FOLDER}/video.mp4`]: "v".repeat(3000),
      [`${VAULT}/folders/${FOLDER}/audio.wav`]: "a".repeat(2000),
      [`${VAULT}/folders/${FOLDER}/transcript.jsonl`]: "",
      [`${VAULT}/folders/standup/index.md`]: meetingFile("Standup"),
      [`${VAULT}/folders/projects/alpha/index.md`]: "---\nkind: page\n---\n",
    },
  });
  bridge = b;
  // The database exists once the program answers its first command.
  await b.program.call("list_folders");
  const db = openProgramDatabase(path.join(b.program.home, USER, "meetings.db"));
  const insert = db.prepare(
    "INSERT INTO sessions (id, title, started_at, status, folder_id, audio_path, video_path, file_size_bytes, video_file_size_bytes) VALUES (?, ?, ?, 'completed', ?, ?, ?, ?, ?)",
  );
  // The sizes the record states (the menu's meta) are its own, not the small fixture files'.
  insert.run(ID, "Planning", "2026-01-05T09:00:00Z", FOLDER, "audio.wav", "video.mp4", 2 * 1_048_576, 3 * 1_048_576);
  insert.run("meeting-1700000000001", "Standup", "2026-01-06T09:00:00Z", "standup", null, null, null, null);
  db.close();
  const main = await b.open("main", { path: FIXTURE });
  await main.page.getByTestId("vault-tree").waitFor();
  // Selected as a link into the vault does: the section reads the levels that name the folder,
  // and the move dialog its whole list as it opens.
  await main.page.evaluate((id) => void window.__vellumioStores.vault.getState().selectFolder(id), FOLDER);
  await main.page.locator("[data-testid=meeting-page][data-state=ready]").waitFor();
  return { b, main };
}

const folderFile = (b: Bridge, name: string) => path.join(b.program.home, VAULT, "folders", FOLDER, name);

async function more(page: Page, entry: string) {
  await page.getByTestId("meeting-more").click();
  await page.getByTestId(`more-${entry}`).click();
}

it("removes only the video with the video scope, once the unsynced file is let go", async () => {
  // With sync on and nothing uploaded, every file waits for an upload.
  const { b, main } = await start({ sync_enabled: true });
  const page = main.page;
  await page.getByTestId("meeting-more").click();
  // The menu's meta: both recordings, in whole megabytes.
  expect(await page.getByTestId("more-remove-media").textContent()).toContain("5 MB");
  await page.getByTestId("more-remove-media").click();
  const dialog = page.getByTestId("remove-media-dialog");
  await dialog.waitFor();
  await page.getByTestId("remove-media-blocked").waitFor();
  expect(await page.getByTestId("remove-media-blocked").textContent()).toContain("2 files are not yet synced to the cloud.");

  await page.getByTestId("remove-media-scope-videoOnly").check();
  await expect.poll(() => page.getByTestId("remove-media-blocked").textContent()).toContain("1 file is not yet synced to the cloud.");
  expect(await page.getByTestId("remove-media-description").textContent()).toBe(
    "This deletes 0.0 MB of local video from this device. The audio, transcript, summary, and notes stay untouched.",
  );
  const confirm = page.getByTestId("remove-media-confirm");
  expect(await confirm.textContent()).toBe("Remove video");
  expect(await confirm.isDisabled()).toBe(true);
  await page.getByTestId("remove-media-override").check();
  await page.getByText("1 unsynced file(s) will also be deleted — their size isn't included in the total above.").waitFor();
  expect(await confirm.isDisabled()).toBe(false);
  await confirm.click();

  const evicted = await b.waitForInvoke((r) => r.cmd === "evict_session_media" && r.reply !== undefined);
  expect(evicted.args).toEqual({ sessionId: ID, overrideSync: true, scope: "videoOnly" });
  expect(evicted.reply).toMatchObject({ ok: { files: ["video.mp4"] } });
  await dialog.waitFor({ state: "detached" });
  expect(existsSync(folderFile(b, "video.mp4"))).toBe(false);
  expect(readFileSync(folderFile(b, "audio.wav"), "utf8")).toBe("a".repeat(2000));
  expect(existsSync(folderFile(b, "index.md"))).toBe(true);
  // The page reads the record again after the removal.
  await b.waitForInvoke((r) => r.cmd === "get_session" && r.reply !== undefined && b.invokes.indexOf(r) > b.invokes.indexOf(evicted));
  expect(main.errors).toEqual([]);
});

it("saves a markdown copy where the save dialog answered and shows it; a cancelled dialog writes nothing", async () => {
  const { b, main } = await start();
  const page = main.page;
  await more(page, "download");
  const dialog = page.getByTestId("download-dialog");
  await dialog.waitFor();

  // Unticking every box leaves nothing to save.
  const boxes = dialog.locator("input[type=checkbox]");
  expect(await boxes.count()).toBe(6);
  for (let i = 0; i < 6; i++) await boxes.nth(i).uncheck();
  expect(await page.getByTestId("download-save").isDisabled()).toBe(true);
  for (let i = 0; i < 6; i++) await boxes.nth(i).check();

  // Cancelled: the dialog stays and no export is asked for.
  b.program.sendLine({ shell_answer: "dialog", value: null });
  await page.getByTestId("download-save").click();
  await expect.poll(() => b.calls("plugin:dialog|save").filter((r) => r.reply !== undefined).length).toBe(1);
  await expect.poll(() => page.getByTestId("download-save").textContent()).toBe("Save");
  expect(b.calls("export_meeting_document")).toEqual([]);
  expect(await dialog.isVisible()).toBe(true);

  const target = path.join(b.program.home, "exports", "planning.md");
  mkdirSync(path.dirname(target), { recursive: true });
  b.program.sendLine({ shell_answer: "dialog", value: target });
  await page.getByTestId("download-save").click();
  const reveal = await b.program.waitForLine((l) => l.shell === "reveal");
  expect(reveal.path).toBe(target);
  await dialog.waitFor({ state: "detached" });
  await page.getByText(`Saved to ${target}`).waitFor();

  const suggested = b.calls("suggested_export_filename")[1]!;
  expect(suggested.args).toEqual({ sessionId: ID, format: "markdown" });
  const name = (suggested.reply as { ok: string }).ok;
  expect(name).toMatch(/\.md$/);
  expect((b.calls("plugin:dialog|save")[1]!.args as { options: Json }).options).toEqual({
    defaultPath: name,
    filters: [{ name: "Markdown (.md)", extensions: ["md"] }],
  });
  const written = readFileSync(target, "utf8");
  expect(written).toContain("We planned the launch.");
  expect(written).toContain("Bring snacks.");
  expect(written).not.toMatch(/^---\n/);

  // The recordings are shown in the file manager through the audio file's path.
  await more(page, "download");
  await page.getByTestId("download-reveal").click();
  const shown = await b.program.waitForLine((l) => l.shell === "reveal" && l.path !== target);
  expect(shown.path).toBe(folderFile(b, "audio.wav"));
  expect(main.errors).toEqual([]);
});

it("says a Word copy was written when the file manager cannot show it, and names the formats it offers", async () => {
  const { b, main } = await start();
  const page = main.page;
  await page.getByTestId("meeting-more").click();
  await page.getByTestId("more-download").getByText("md, txt, docx").waitFor();
  await page.getByTestId("more-download").click();
  const dialog = page.getByTestId("download-dialog");
  await dialog.waitFor();
  expect(await dialog.getByRole("radio").evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))).toEqual(["markdown", "text", "docx"]);
  await page.getByTestId("download-format-docx").check();

  const target = path.join(b.program.home, "exports", "planning.docx");
  mkdirSync(path.dirname(target), { recursive: true });
  b.program.sendLine({ shell_answer: "dialog", value: target });
  const refused = b.hold("plugin:opener|reveal_item_in_dir");
  await page.getByTestId("download-save").click();
  await refused.called;
  refused.release((reply) => ({ id: reply.id, err: "No application is registered as handling this file" }));
  await dialog.waitFor({ state: "detached" });
  await page.getByText(`Saved to ${target}`).waitFor();
  await page.getByText("It couldn't be shown in the file manager: No application is registered as handling this file").waitFor();
  expect(readFileSync(target).subarray(0, 2).toString()).toBe("PK");
  expect(await page.getByTestId("download-error").count()).toBe(0);
  expect(main.errors).toEqual([]);
});

it("accepts 2 to 30 people for a redo and redoes with no count when the field is cleared", async () => {
  const { b, main } = await start();
  const page = main.page;
  await b.program.call("set_meeting_expected_speakers", { sessionId: ID, count: 1 });
  await more(page, "redo");
  const people = page.getByTestId("redo-people");
  await people.waitFor();
  // A stated count of 1 is no usable count: the field opens empty.
  const stated = await b.waitForInvoke((r) => r.cmd === "get_meeting_stated_speakers" && r.reply !== undefined);
  expect(stated.reply).toMatchObject({ ok: 1 });
  expect(await people.inputValue()).toBe("");
  const confirm = page.getByTestId("redo-confirm");
  for (const [text, accepted] of [["1", false], ["31", false], ["2", true], ["30", true]] as const) {
    await people.fill(text);
    expect(await confirm.isDisabled()).toBe(!accepted);
    expect(await page.getByTestId("redo-range").count()).toBe(accepted ? 0 : 1);
  }
  await people.fill("31");
  expect(await page.getByTestId("redo-range").textContent()).toBe("Enter a number between 2 and 30.");
  await people.fill("");
  expect(await confirm.isDisabled()).toBe(false);
  await confirm.click();
  const stored = await b.waitForInvoke((r) => r.cmd === "set_meeting_expected_speakers" && r.reply !== undefined);
  expect(stored.args).toEqual({ sessionId: ID, count: null });
  await b.waitForInvoke((r) => r.cmd === "retranscribe_session" && r.reply !== undefined);
  await page.getByTestId("redo-dialog").waitFor({ state: "detached" });
  expect(await b.program.call("get_meeting_stated_speakers", { sessionId: ID })).toBeNull();
});

it("moves the meeting into a plain folder, never offering itself or another meeting", async () => {
  const { b, main } = await start();
  const page = main.page;
  await more(page, "move");
  await page.getByTestId("move-dialog").waitFor();
  const offered = await page.getByTestId("move-candidate").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.folderId));
  expect(offered).toEqual(["Inbox", "projects", "projects/alpha"]);
  await page.getByTestId("move-search").fill("zzz");
  await page.getByTestId("move-no-match").waitFor();
  await page.getByTestId("move-search").fill(" ALP ");
  expect(await page.getByTestId("move-candidate").allTextContents()).toEqual(["projects / alpha"]);
  await page.getByTestId("move-candidate").click();
  await page.getByTestId("move-dialog").waitFor({ state: "detached" });
  await expect.poll(async () => ((await b.program.call("list_folders")) as { id: string }[]).map((f) => f.id)).toContain("projects/alpha/planning");
  expect(existsSync(path.join(b.program.home, VAULT, "folders", "projects", "alpha", "planning", "audio.wav"))).toBe(true);
});

it("lists only this meeting's links and revokes one on the second click on it", async () => {
  const { b, main } = await start();
  const page = main.page;
  const cache = path.join(b.program.home, USER, "cache");
  mkdirSync(cache, { recursive: true });
  const entry = (target: string, slug: string, expires: string | null = null) => ({
    kind: "session",
    target_id: target,
    link_id: slug,
    object_key: `shared/${slug}.json`,
    created_at: "2026-01-05T10:00:00Z",
    ...(expires ? { expires_at: expires } : {}),
  });
  writeFileSync(
    path.join(cache, "share-links.json"),
    JSON.stringify({ schema_version: 1, by_token: { aaaa: entry(ID, "aaaa", "2099-02-05T10:00:00Z"), bbbb: entry(ID, "bbbb"), cccc: entry("meeting-1700000000001", "cccc") } }, null, 2),
  );
  // Sharing is offered to a signed-in user; the store is told so directly.
  expect(await page.getByTestId("meeting-share").isDisabled()).toBe(true);
  await page.evaluate(() => (window.__vellumioStores.auth as unknown as { setState(s: object): void }).setState({ isAuthenticated: true }));
  await page.getByTestId("meeting-share").click();
  const links = page.getByTestId("share-link");
  await expect.poll(() => links.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.slug))).toEqual(["aaaa", "bbbb"]);
  const base = (await b.program.call("get_share_base_url")) as string;
  expect(await links.nth(0).getByTestId("share-link-address").textContent()).toBe(`${base.replace(/\/+$/, "")}/aaaa`);
  expect(await links.nth(1).textContent()).toContain("Expires: Never");
  // The meeting has a video: its box is offered, unticked.
  expect(await page.getByTestId("share-include_video").isChecked()).toBe(false);

  // Arming one link and then the other leaves only the second armed; its second click revokes.
  await links.nth(0).getByTestId("share-revoke").click();
  await links.nth(1).getByTestId("share-revoke").click();
  expect(await page.locator("[data-testid=share-revoke][data-armed=true]").count()).toBe(1);
  expect(await links.nth(1).locator("[data-armed=true]").count()).toBe(1);
  expect(b.calls("revoke_share_link")).toEqual([]);
  await links.nth(1).getByTestId("share-revoke").click();
  const revoked = await b.waitForInvoke((r) => r.cmd === "revoke_share_link" && r.reply !== undefined);
  expect(revoked.args).toEqual({ slug: "bbbb" });

  // Creating a link without a cloud account shows the back end's refusal and keeps the choices.
  await page.getByTestId("share-include_speakers").uncheck();
  await page.getByTestId("share-create").click();
  await page.getByTestId("share-error").waitFor();
  const created = b.calls("create_share_link")[0]!;
  expect((created.args as { options: Record<string, Json> }).options).toMatchObject({ include_speakers: false, include_video: false, expires_in_days: null });
  expect(await page.getByTestId("share-include_speakers").isChecked()).toBe(false);
});

it("offers the summary styles and, on the Action items tab, the action-item styles; a failed rewrite is a toast", async () => {
  const { b, main } = await start();
  const page = main.page;
  await page.getByTestId("summary-style").click();
  const menu = page.getByTestId("summary-style-menu");
  await menu.waitFor();
  expect(await menu.locator(".ma-heading").first().textContent()).toBe("Rewrite the summary as");
  expect(await menu.locator(".ma-footnote").textContent()).toBe("Rewrites the summary only — your notes are untouched");
  const values = await menu.getByTestId("style-option").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.value));
  // No live summary was written: no raw option. The standard write-up comes first.
  expect(values[0]).toBe("enhanced");
  expect(values).not.toContain("raw");
  expect(new Set(values).size).toBe(values.length);

  // No language model is set up here: the back end refuses and the page says so.
  await menu.locator("[data-value=enhanced]").click();
  const applied = await b.waitForInvoke((r) => r.cmd === "apply_summary_variant" && r.reply !== undefined);
  expect(applied.args).toEqual({ sessionId: ID, variant: "enhanced" });
  expect("err" in applied.reply!).toBe(true);
  await page.locator("[data-sonner-toast]").filter({ hasText: String((applied.reply as { err: Json }).err) }).waitFor();

  await page.getByTestId("meeting-tab-actions").click();
  expect(await page.getByTestId("summary-style").count()).toBe(0);
  await page.getByTestId("action-items-style").click();
  const items = page.getByTestId("action-items-style-menu");
  await items.waitFor();
  expect(await items.locator(".ma-heading").first().textContent()).toBe("Rebuild action items with");
  expect(await items.getByTestId("style-option").first().getAttribute("data-value")).toBe("enhanced");
  expect(await items.locator("[aria-checked=true]").count()).toBe(0);
});

it("deletes the meeting only after a yes, then goes back to the folder above", async () => {
  const { b, main } = await start();
  const page = main.page;
  b.program.sendLine({ shell_answer: "dialog", value: false });
  await more(page, "delete");
  await expect.poll(() => b.calls("plugin:dialog|ask").filter((r) => r.reply !== undefined).length).toBe(1);
  expect(b.calls("plugin:dialog|ask")[0]!.args).toMatchObject({
    title: "Delete",
    kind: "warning",
    message: "This will delete the entire meeting, including its recording and notes. Continue?",
  });
  expect(b.calls("delete_meeting_folder")).toEqual([]);

  b.program.sendLine({ shell_answer: "dialog", value: true });
  await more(page, "delete");
  await b.waitForInvoke((r) => r.cmd === "delete_meeting_folder" && r.reply !== undefined);
  await page.getByTestId("meeting-page").waitFor({ state: "detached" });
  expect(existsSync(path.join(b.program.home, VAULT, "folders", FOLDER))).toBe(false);
  expect(main.errors).toEqual([]);
});
