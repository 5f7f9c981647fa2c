// Page icons and covers against the real program over a small vault: icons and covers chosen
// in the pickers land in the vault on disk and come back from it after a restart, pictures come
// only through the asset protocol and an unresolvable one shows the fallback glyph.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";

const FIXTURE = "/tests/pages/vault/index.html";
const VAULT = "data/com.vellumio.desktop/users/anon/vault";

let bridge: Bridge | undefined;
afterEach(async () => {
  await bridge?.close();
  bridge = undefined;
});

const row = (page: Page, id: string) => page.getByTestId("vault-tree").locator(`[data-folder-id="${id}"]`);

async function start(): Promise<BridgePage> {
  bridge = await Bridge.start();
  const main = await bridge.open("main", { path: FIXTURE });
  await row(main.page, "Inbox").waitFor();
  return main;
}

// Every file under a folder, with its text.
function filesUnder(dir: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) Object.assign(out, filesUnder(full));
    else out[full] = readFileSync(full, "utf8");
  }
  return out;
}

it("writes a glyph icon with its tint into the folder's metadata and an emoji icon into a page's frontmatter, and reads both back after a restart", async () => {
  const main = await start();
  const { page } = main;
  const b = bridge!;
  // The Inbox the program makes carries its own glyph, drawn in its tint.
  expect(await row(page, "Inbox").locator('[data-glyph="inbox"]').evaluate((el) => getComputedStyle(el).color)).toBe("rgb(51, 126, 169)");
  await b.program.call("create_folder", { parentId: null, name: "projects", icon: null });
  await page.evaluate(() => window.__vellumioStores.vault.getState().loadFolders());
  await row(page, "projects").click();
  await page.getByTestId("folder-page").waitFor();
  await page.getByTestId("page-chips").getByRole("button", { name: "Add icon" }).click();
  const picker = page.getByTestId("icon-picker");
  // No icon yet: the picker opens on its emoji tab.
  expect(await picker.getByRole("tab", { selected: true }).textContent()).toBe("Emoji");
  await picker.getByRole("tab", { name: "Icons" }).click();
  await picker.getByRole("radio", { name: "Purple" }).click();
  await picker.locator('[data-glyph="mic"]').click();
  await picker.waitFor({ state: "detached" });

  const call = await b.waitForInvoke((r) => r.cmd === "set_folder_icon" && r.reply !== undefined);
  expect(call.args).toEqual({ folderId: "projects", icon: { kind: "lucide", name: "mic", tint: "purple" } });
  expect(call.reply).toMatchObject({ ok: null });
  const folders = (await b.program.call("list_folders")) as { id: string; icon: unknown }[];
  expect(folders.find((f) => f.id === "projects")!.icon).toEqual({ kind: "lucide", name: "mic", tint: "purple" });
  const onDisk = Object.entries(filesUnder(path.join(b.program.home, VAULT, "folders", "projects"))).filter(([, text]) => text.includes("mic"));
  expect(onDisk.length).toBe(1);
  expect(onDisk[0]![1]).toMatch(/lucide/);
  expect(onDisk[0]![1]).toMatch(/purple/);

  // The header and the tree draw the glyph in its tint.
  const drawn = page.getByTestId("page-header-icon").locator('[data-glyph="mic"]');
  expect(await drawn.evaluate((el) => getComputedStyle(el).color)).toBe("rgb(144, 101, 176)");
  await row(page, "projects").locator('[data-glyph="mic"]').waitFor();
  // Opening the picker on a glyph icon starts on the icons tab with its tint chosen.
  await page.getByTestId("page-header-icon").click();
  expect(await picker.getByRole("tab", { selected: true }).textContent()).toBe("Icons");
  expect(await picker.getByRole("radio", { checked: true }).getAttribute("data-tint")).toBe("purple");
  await picker.getByRole("button", { name: "Close" }).click();

  // An emoji icon on a page, found through the picker's search.
  const note = (await page.evaluate(() => window.__vellumioStores.vault.getState().createNote("projects", "Plan"))) as { id: string };
  await page.getByTestId("note-page").waitFor();
  await page.getByTestId("page-chips").getByRole("button", { name: "Add icon" }).click();
  await picker.getByRole("searchbox").fill("rocket");
  await picker.getByRole("button", { name: "rocket", exact: true }).click();
  const set = await b.waitForInvoke((r) => r.cmd === "set_note_icon" && r.reply !== undefined);
  expect(set.args).toEqual({ noteId: note.id, icon: { kind: "emoji", value: "🚀" } });
  expect(set.reply).toMatchObject({ ok: null });
  // In the page's own frontmatter on disk, and shown in its header at once.
  const file = path.join(b.program.home, VAULT, (note as unknown as { file_path: string }).file_path);
  expect(readFileSync(file, "utf8")).toMatch(/^---\n(.*\n)*icon:\n  kind: emoji\n  value: "?🚀"?\n/);
  expect(await page.getByTestId("page-header-icon").textContent()).toBe("🚀");

  // A gallery cover on the page, moved up a quarter.
  await page.getByTestId("page-chips").getByRole("button", { name: "Add cover" }).click();
  const tile = page.getByTestId("cover-picker").locator("[data-cover-id]").first();
  const coverId = await tile.getAttribute("data-cover-id");
  await tile.click();
  await b.waitForInvoke((r) => r.cmd === "set_note_cover" && r.reply !== undefined);
  await b.program.call("set_cover_position", { pageRef: { kind: "note", id: note.id }, position: 0.25 });

  // Quit and start again, then reload: start-up rebuilds the notes index, and the page comes
  // back through it with what was chosen, in the tree, the crumbs and the header.
  expect(await b.restartProgram()).toBe(0);
  await page.reload();
  await row(page, "projects").click();
  await page.getByTestId("folder-page").waitFor();
  const crumbs = page.getByTestId("top-bar").locator(".top-bar-crumb");
  expect(await crumbs.nth(1).locator('[data-glyph="mic"]').evaluate((el) => getComputedStyle(el).color)).toBe("rgb(144, 101, 176)");
  await page.evaluate(() => window.__vellumioStores.vault.getState().expand("projects"));
  const pageRow = page.getByTestId("vault-tree").locator(`[data-note-id="${note.id}"]`);
  await expect.poll(() => pageRow.locator('[data-icon-kind="emoji"]').textContent()).toBe("🚀");
  const readsBefore = b.calls("get_note").length;
  await pageRow.click();
  await page.getByTestId("note-page").waitFor();
  expect(await page.getByTestId("page-header-icon").textContent()).toBe("🚀");
  expect(await crumbs.last().locator('[data-icon-kind="emoji"]').textContent()).toBe("🚀");
  const reopened = b.calls("get_note").slice(readsBefore);
  expect(reopened.length).toBe(1);
  expect(reopened[0]!.reply).toMatchObject({ ok: { id: note.id, icon: { kind: "emoji", value: "🚀" }, cover: { kind: "gallery", id: coverId }, cover_position: 0.25 } });
  await expect.poll(() => page.getByTestId("page-cover").locator("img").evaluate((img) => (img as HTMLImageElement).style.objectPosition)).toBe("center 25%");
  // The page took its chrome from the note's record; the chrome command refuses a note.
  await expect(b.program.call("get_page_chrome", { pageRef: { kind: "note", id: note.id } })).rejects.toThrow(`note '${note.id}' not found`);
  expect(main.errors).toEqual([]);
});

it("shows an uploaded SVG only as a picture and the fallback for a missing or out-of-scope image", async () => {
  const main = await start();
  const { page } = main;
  const b = bridge!;
  for (const name of ["missing", "outside"]) await b.program.call("create_folder", { parentId: null, name, icon: null });
  await b.program.call("set_folder_icon", { folderId: "missing", icon: { kind: "image", path: ".assets/icons/gone.png" } });
  await b.program.call("set_folder_icon", { folderId: "outside", icon: { kind: "image", path: "/etc/hostname" } });
  await page.evaluate(() => window.__vellumioStores.vault.getState().loadFolders());

  // Neither can be shown: both rows keep the folder glyph, and no picture is left in the tree.
  for (const id of ["missing", "outside"]) {
    // The folder glyph's outline.
    await row(page, id).locator('svg.vault-glyph path[d^="M3 6h6"]').waitFor();
    await expect.poll(() => row(page, id).locator("img").count()).toBe(0);
  }
  // The absolute path was refused by the program, never asked of the asset protocol.
  const resolves = b.calls("resolve_vault_asset").map((c) => [c.args, c.reply && "err" in c.reply]);
  expect(resolves).toContainEqual([{ vaultPath: "/etc/hostname" }, true]);
  expect(b.refused.filter((u) => u.includes("hostname"))).toEqual([]);

  // An SVG with a script, uploaded as a folder's icon: shown as a picture, its script never runs.
  await row(page, "missing").click();
  await page.getByTestId("page-header-icon").click();
  // An image icon opens the picker on its upload tab.
  expect(await page.getByTestId("icon-picker").getByRole("tab", { selected: true }).textContent()).toBe("Upload");
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><script>window.parent.__svgRan = 1</script><rect width="8" height="8" fill="red"/></svg>';
  await page.getByTestId("icon-upload-input").setInputFiles({ name: "badge.svg", mimeType: "image/svg+xml", buffer: Buffer.from(svg) });
  const upload = await b.waitForInvoke((r) => r.cmd === "upload_icon_image" && r.reply !== undefined);
  expect((upload.args as { ext: string }).ext).toBe("svg");
  const picture = page.getByTestId("page-header-icon").getByTestId("page-icon-image");
  await picture.waitFor();
  await expect.poll(() => picture.evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBe(8);
  expect(await picture.getAttribute("src")).toMatch(/^http:\/\/asset\.localhost\//);
  expect(await page.locator(".page-header svg script").count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __svgRan?: number }).__svgRan)).toBeUndefined();
  expect(main.errors).toEqual([]);
});

it("picks a gallery cover, repositions it by dragging and removes it again", async () => {
  const main = await start();
  const { page } = main;
  const b = bridge!;
  await row(page, "Inbox").click();
  await page.getByTestId("page-chips").getByRole("button", { name: "Add cover" }).click();
  const picker = page.getByTestId("cover-picker");
  const tile = picker.locator("[data-cover-id]").first();
  const id = await tile.getAttribute("data-cover-id");
  await tile.click();
  const set = await b.waitForInvoke((r) => r.cmd === "set_folder_cover" && r.reply !== undefined);
  expect(set.args).toEqual({ folderId: "Inbox", cover: { kind: "gallery", id } });
  await page.getByTestId("page-cover").waitFor();

  // Drag the band down by its full height from the middle: the top of the picture shows.
  await page.getByTestId("page-chips").getByRole("button", { name: "Reposition" }).click();
  const band = page.getByTestId("reposition-band");
  const box = (await band.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + 1);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + 1 + box.height, { steps: 4 });
  await page.mouse.move(box.x + box.width / 2, box.y + 1 + box.height * 3, { steps: 2 });
  await page.mouse.up();
  expect(await band.getAttribute("data-position")).toBe("0");
  await page.getByRole("button", { name: "Save position" }).click();
  const moved = await b.waitForInvoke((r) => r.cmd === "set_cover_position" && r.reply !== undefined);
  expect(moved.args).toEqual({ pageRef: { kind: "folder", id: "Inbox" }, position: 0 });
  const folders = (await b.program.call("list_folders")) as { id: string; cover_position: number }[];
  expect(folders.find((f) => f.id === "Inbox")!.cover_position).toBe(0);

  // A link that is not http keeps "Use this URL" off; removing the cover brings "Add cover" back.
  await page.getByTestId("page-chips").getByRole("button", { name: "Change cover" }).click();
  await picker.getByRole("tab", { name: "Link" }).click();
  await picker.getByRole("textbox").fill("ftp://example.org/a.png");
  expect(await picker.getByRole("button", { name: "Use this URL" }).isDisabled()).toBe(true);
  expect(await picker.getByTestId("cover-link-preview").count()).toBe(0);
  await picker.getByRole("button", { name: "Remove cover" }).click();
  await page.getByTestId("page-cover").waitFor({ state: "detached" });
  await page.getByTestId("page-chips").getByRole("button", { name: "Add cover" }).waitFor();
  expect(((await b.program.call("list_folders")) as { id: string; cover: unknown }[]).find((f) => f.id === "Inbox")!.cover).toBeNull();
  expect(main.errors).toEqual([]);
});
