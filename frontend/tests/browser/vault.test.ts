// The vault tree and workspace against the real program over a small vault: folders created,
// renamed, moved by drag and deleted in the tree change the vault on disk; page deletion asks
// first; ticking open tasks in the folder page writes them into the page.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import type { Json } from "../support/program";
import { settle } from "./helpers";

// The folder `dir` made read-only as a read-only disk leaves it (`on`), or writable again: as
// root, whom no mode stops, through the immutable attribute; as anyone else, through its mode.
function readOnly(dir: string, on: boolean): void {
  if (process.getuid?.() === 0) execFileSync("chattr", [on ? "+i" : "-i", dir]);
  else chmodSync(dir, on ? 0o555 : 0o755);
}

const FIXTURE = "/tests/pages/vault/index.html";
const VAULT = "data/com.vellumio.desktop/users/anon/vault";

let bridge: Bridge | undefined;
afterEach(async () => {
  await bridge?.close();
  bridge = undefined;
});

type FolderRow = { id: string; parent_id: string | null; name: string };

async function folderIds(b: Bridge): Promise<string[]> {
  return ((await b.program.call("list_folders")) as FolderRow[]).map((f) => f.id).sort();
}

function folderDir(b: Bridge, id: string): string {
  return path.join(b.program.home, VAULT, "folders", id);
}

const row = (page: Page, id: string) => page.getByTestId("vault-tree").locator(`[data-folder-id="${id}"]`);

// A row's actions show while the pointer is over it. The tree draws its rows again when the
// vault's events reload it, and a row drawn anew or moved away from the pointer hides them, so the
// pointer goes back over the row until the button takes the click, as a person's would.
async function openMenu(page: Page, rowLocator: ReturnType<Page["locator"]>) {
  await expect
    .poll(async () => {
      await rowLocator.hover();
      return rowLocator.getByRole("button", { name: "More" }).click({ timeout: 2_000 }).then(() => true, () => false);
    })
    .toBe(true);
  return page.getByRole("menu");
}

async function start(files: Record<string, string> = {}): Promise<BridgePage> {
  bridge = await Bridge.start({ files });
  const main = await bridge.open("main", { path: FIXTURE });
  await row(main.page, "Inbox").waitFor();
  return main;
}

// The notes index follows page writes shortly after them: wait until it lists the page.
async function listed(b: Bridge, folderId: string, noteId: string): Promise<void> {
  for (;;) {
    const notes = (await b.program.call("list_notes_in_folder", { folderId })) as { id: string }[];
    if (notes.some((n) => n.id === noteId)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The answer the program's next dialog gets.
function answerDialog(b: Bridge, value: Json) {
  b.program.sendLine({ shell_answer: "dialog", value });
}

it("creates, renames, moves by drag and deletes a folder, on disk too", async () => {
  const main = await start();
  const page = main.page;
  const b = bridge!;

  // Create "projects" at the root and "standup" inside the Inbox through the menus.
  await b.program.call("create_folder", { parentId: null, name: "projects", icon: null });
  await page.evaluate(() => window.__vellumioStores.vault.getState().loadFolders());
  await (await openMenu(page, row(page, "Inbox"))).getByRole("menuitem", { name: "New subfolder" }).click();
  const field = page.getByTestId("vault-new-folder-field");
  await field.fill("standup");
  await field.press("Enter");
  await row(page, "Inbox/standup").waitFor();
  expect(await folderIds(b)).toEqual(["Inbox", "Inbox/standup", "projects"]);
  expect(existsSync(folderDir(b, "Inbox/standup"))).toBe(true);

  // The workspace's crumbs for the nested folder.
  await row(page, "Inbox/standup").click();
  await page.getByTestId("folder-page").and(page.locator('[data-folder-id="Inbox/standup"]')).waitFor();
  expect((await page.getByTestId("top-bar").locator(".top-bar-crumb").allTextContents())).toEqual(["Vault", "Inbox", "standup"]);

  await (await openMenu(page, row(page, "projects"))).getByRole("menuitem", { name: "Rename" }).click();
  const rename = page.getByRole("textbox", { name: "New name" });
  await rename.fill("roadmap");
  await rename.press("Enter");
  await row(page, "roadmap").waitFor();
  expect(await folderIds(b)).toEqual(["Inbox", "Inbox/standup", "roadmap"]);
  expect([existsSync(folderDir(b, "projects")), existsSync(folderDir(b, "roadmap"))]).toEqual([false, true]);

  // Drag "standup" (selected) onto "roadmap": it moves, and the selection follows it.
  await row(page, "Inbox/standup").dragTo(row(page, "roadmap"));
  await row(page, "roadmap/standup").waitFor();
  expect(await folderIds(b)).toEqual(["Inbox", "roadmap", "roadmap/standup"]);
  expect(existsSync(folderDir(b, "roadmap/standup"))).toBe(true);
  await page.locator('[data-testid=folder-page][data-folder-id="roadmap/standup"]').waitFor();

  // Onto its own child, onto itself and onto its own parent: nothing happens.
  const movesBefore = b.calls("move_folder").length;
  await row(page, "roadmap").dragTo(row(page, "roadmap/standup"));
  await row(page, "roadmap").dragTo(row(page, "roadmap"));
  await row(page, "roadmap/standup").dragTo(row(page, "roadmap"));
  await settle(page);
  expect(b.calls("move_folder").length).toBe(movesBefore);
  expect(await folderIds(b)).toEqual(["Inbox", "roadmap", "roadmap/standup"]);

  // Delete "roadmap": cancelled first, then confirmed; the selection inside it goes too.
  await (await openMenu(page, row(page, "roadmap"))).getByRole("menuitem", { name: "Delete" }).click();
  const asked = await b.waitForInvoke((r) => r.cmd === "plugin:dialog|ask" && r.reply !== undefined);
  expect(asked.args).toMatchObject({ title: "Delete", kind: "warning", message: 'Delete folder "roadmap"? Contained notes will be removed.' });
  expect(b.calls("delete_folder")).toEqual([]);
  answerDialog(b, true);
  await (await openMenu(page, row(page, "roadmap"))).getByRole("menuitem", { name: "Delete" }).click();
  await row(page, "roadmap").waitFor({ state: "detached" });
  expect(await folderIds(b)).toEqual(["Inbox"]);
  expect(existsSync(folderDir(b, "roadmap"))).toBe(false);
  expect(await page.evaluate(() => window.__vellumioStores.vault.getState().selection)).toBeNull();
  expect(main.errors).toEqual([]);
});

it("shows the back end's refusal of a folder name as a toast and keeps the field", async () => {
  const main = await start();
  const page = main.page;
  const b = bridge!;
  await b.program.call("create_folder", { parentId: null, name: "gone", icon: null });
  await page.evaluate(() => window.__vellumioStores.vault.getState().loadFolders());
  // Removed behind the tree's back: renaming it is refused. The program tells the pages of the
  // removal once its notes index has it (a moment later, or seconds on a busy machine), and the
  // tree then drops the row with its field: that news is kept back until the refusal is seen.
  const tell = b.keepBack("notes-index-changed");
  await b.program.call("delete_folder", { folderId: "gone" });
  await (await openMenu(page, row(page, "gone"))).getByRole("menuitem", { name: "Rename" }).click();
  const rename = page.getByRole("textbox", { name: "New name" });
  await rename.fill("kept");
  await rename.press("Enter");
  await page.getByText("Folder 'gone' not found").waitFor();
  expect(await rename.isVisible()).toBe(true);
  // Escape gives up; an empty field creates nothing.
  await rename.press("Escape");
  await rename.waitFor({ state: "detached" });
  await tell();
  await (await openMenu(page, row(page, "Inbox"))).getByRole("menuitem", { name: "New subfolder" }).click();
  await page.getByTestId("vault-new-folder-field").press("Enter");
  await settle(page);
  expect(b.calls("create_folder")).toEqual([]);
  expect(await folderIds(b)).toEqual(["Inbox"]);
});

it("asks before deleting a page from the tree", async () => {
  const main = await start();
  const page = main.page;
  const b = bridge!;
  const note = (await b.program.call("create_note", { folderId: "Inbox", title: "Scratch" })) as { id: string; file_path: string };
  const file = path.join(b.program.home, VAULT, note.file_path);
  await listed(b, "Inbox", note.id);
  await row(page, "Inbox").getByRole("button", { name: "Inbox" }).click();
  const pageRow = page.locator(`[data-note-id="${note.id}"]`);
  await pageRow.waitFor();

  await (await openMenu(page, pageRow)).getByRole("menuitem", { name: "Delete" }).click();
  const asked = await b.waitForInvoke((r) => r.cmd === "plugin:dialog|ask" && r.reply !== undefined);
  expect(asked.args).toMatchObject({ message: 'Delete note "Scratch"?', kind: "warning" });
  await settle(page);
  expect([existsSync(file), b.calls("delete_note").length]).toEqual([true, 0]);

  answerDialog(b, true);
  await (await openMenu(page, pageRow)).getByRole("menuitem", { name: "Delete" }).click();
  await pageRow.waitFor({ state: "detached" });
  expect(existsSync(file)).toBe(false);
});

it("says why a page's delete from its own menu was refused, and keeps the page", async () => {
  const main = await start();
  const page = main.page;
  const b = bridge!;
  const note = (await b.program.call("create_note", { folderId: "Inbox", title: "Scratch" })) as { id: string; file_path: string };
  await listed(b, "Inbox", note.id);
  await row(page, "Inbox").getByRole("button", { name: "Inbox" }).click();
  await page.locator(`[data-note-id="${note.id}"]`).first().click();
  await page.locator(`[data-testid=note-page][data-note-id="${note.id}"]`).waitFor();

  // The page's folder as a read-only disk leaves it: the program cannot remove the file.
  const folder = path.dirname(path.join(b.program.home, VAULT, note.file_path));
  readOnly(folder, true);
  try {
    answerDialog(b, true);
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByText(/Failed to delete note/).first().waitFor();
    await settle(page);
    expect(await page.locator(`[data-testid=note-page][data-note-id="${note.id}"]`).count()).toBe(1);
  } finally {
    readOnly(folder, false);
  }
});

it("ticks open tasks of a page in the folder page, two quick ticks both landing", async () => {
  // A page of the fixture vault, indexed when the program starts.
  const body = "# Plan\n\n- [ ] a\n- [x] done\n* [ ] b\n- [ ] c\n";
  const main = await start({ [`${VAULT}/folders/Inbox/plan.md`]: `---\nkind: page\ndisplay_name: Plan\n---\n\n${body}` });
  const page = main.page;
  const b = bridge!;
  const file = path.join(b.program.home, VAULT, "folders/Inbox/plan.md");
  await row(page, "Inbox").click();
  await page.getByRole("tab", { name: /^Files/ }).click();
  await page.getByRole("tab", { name: /^Action items/ }).click();
  const box = (text: string) => page.getByRole("checkbox", { name: `Mark done: ${text}` });
  await box("c").waitFor();
  expect(await page.getByTestId("folder-tasks").locator(".folder-task-text").allTextContents()).toEqual(["a", "b", "c"]);

  // Ticking "b" writes "[x]" on its line only.
  await box("b").click();
  await b.waitForInvoke((r) => r.cmd === "update_note" && r.reply !== undefined && "ok" in r.reply);
  await box("b").waitFor({ state: "detached" });
  expect(readFileSync(file, "utf8")).toContain("- [ ] a\n- [x] done\n* [x] b\n- [ ] c\n");

  // Two ticks while the first save is held: both reach the file.
  const firstSave = b.hold("update_note");
  await box("a").click();
  await firstSave.called;
  await box("c").click();
  firstSave.release();
  await b.waitForInvoke((r) => r.cmd === "update_note" && (r.args as { markdown: string }).markdown.includes("- [x] c") && r.reply !== undefined);
  await page.getByText("Action items will appear here.").waitFor();
  expect(readFileSync(file, "utf8")).toContain("- [x] a\n- [x] done\n* [x] b\n- [x] c\n");
  expect(main.errors).toEqual([]);
});

it("lists the open tasks of every page of a folder that holds more pages than it reads at once", async () => {
  const files: Record<string, string> = {};
  const names = Array.from({ length: 20 }, (_, i) => `task ${String(i + 1).padStart(2, "0")}`);
  names.forEach((name, i) => {
    files[`${VAULT}/folders/Inbox/page-${i}.md`] = `---\nkind: page\ndisplay_name: Page ${i}\n---\n\n- [ ] ${name}\n`;
  });
  const main = await start(files);
  const page = main.page;
  await row(page, "Inbox").click();
  await page.getByRole("tab", { name: /^Files/ }).click();
  await page.getByRole("tab", { name: /^Action items/ }).click();
  const tasks = page.getByTestId("folder-tasks").locator(".folder-task-text");
  await expect.poll(() => tasks.count(), { timeout: 30_000 }).toBe(names.length);
  expect((await tasks.allTextContents()).sort()).toEqual(names);
  expect(main.errors).toEqual([]);
});

it("opens the new-page dialog and creates the page in the Inbox", async () => {
  const main = await start();
  const page = main.page;
  await page.evaluate(() => window.__vellumioStores.vault.getState().openNewPagePrompt());
  const dialog = page.getByRole("dialog", { name: "New page" });
  const create = dialog.getByRole("button", { name: "Create page" });
  expect(await create.isDisabled()).toBe(true);
  await dialog.getByRole("textbox", { name: "Page title" }).fill("  Weekly  ");
  await create.click();
  await dialog.waitFor({ state: "detached" });
  const open = await page.evaluate(() => window.__vellumioStores.vault.getState().openNote);
  expect([open.title, open.folder_id]).toEqual(["Weekly", "Inbox"]);
  await listed(bridge!, "Inbox", open.id);
  const crumbs = await page.getByTestId("top-bar").locator(".top-bar-crumb").allTextContents();
  expect(crumbs).toEqual(["Vault", "Inbox", "Weekly"]);
});

it("starts a blank folder body with its name and writes nothing until edited", async () => {
  const main = await start();
  const page = main.page;
  await bridge!.program.call("create_folder", { parentId: null, name: "ideas", icon: null });
  await page.evaluate(() => window.__vellumioStores.vault.getState().loadFolders());
  await row(page, "ideas").click();
  const body = page.getByTestId("folder-body").getByTestId("rich-editor");
  await body.getByRole("heading", { level: 1, name: "ideas" }).waitFor();
  // What shows is the heading alone; the editor may already keep its empty line after a closing
  // heading for the caret, which holds nothing and is not written.
  const blocks = await body.evaluate((el) => [...el.children].map((c) => c.outerHTML));
  const heading = '<h1 id="ideas">ideas</h1>';
  expect(blocks).toEqual(blocks.length === 1 ? [heading] : [heading, '<p><br class="ProseMirror-trailingBreak"></p>']);
  expect(bridge!.calls("save_folder_md_body")).toEqual([]);
  await body.click();
  await page.keyboard.press("Control+End");
  await page.keyboard.press("Enter");
  await page.keyboard.type("hello");
  // Leaving the folder before the pause is over still writes the edit.
  await row(page, "Inbox").click();
  const saved = await bridge!.waitForInvoke((r) => r.cmd === "save_folder_md_body" && r.reply !== undefined);
  expect(saved.args).toEqual({ folderId: "ideas", body: "# ideas\n\nhello" });
  expect(readFileSync(path.join(folderDir(bridge!, "ideas"), "index.md"), "utf8")).toContain("# ideas\n\nhello");
});

it("names a folder three levels down by its whole trail and follows a rename and a new folder, never reading the whole folder list", async () => {
  const main = await start({ [`${VAULT}/folders/Projects/Harbour/Surveys/index.md`]: "---\nkind: page\n---\n" });
  const page = main.page;
  const b = bridge!;
  const crumbs = () => page.locator("nav[aria-label=breadcrumb] .top-bar-crumb > span[dir=auto]").allTextContents();
  const shownId = () => page.getByTestId("folder-page").getAttribute("data-folder-id");
  // The section opens on the Inbox; a link into the vault then selects a folder the tree has not
  // opened.
  await expect.poll(shownId).toBe("Inbox");
  await page.evaluate(() => void window.__vellumioStores.vault.getState().selectFolder("Projects/Harbour/Surveys"));
  await expect.poll(crumbs).toEqual(["Vault", "Projects", "Harbour", "Surveys"]);
  expect(await shownId()).toBe("Projects/Harbour/Surveys");

  // Renamed from its crumb: the page and its trail follow, and the folder is renamed on disk.
  await page.locator("nav[aria-label=breadcrumb] .top-bar-crumb-last").click();
  await page.locator(".top-bar-rename").fill("Soundings");
  await page.locator(".top-bar-rename").press("Enter");
  await expect.poll(crumbs).toEqual(["Vault", "Projects", "Harbour", "Soundings"]);
  expect(await shownId()).toBe("Projects/Harbour/soundings");
  expect(existsSync(folderDir(b, "Projects/Harbour/soundings"))).toBe(true);

  // A folder made beside it shows on its parent's page at once, opened from its crumb.
  await page.evaluate(() => window.__vellumioStores.vault.getState().createFolder("Projects/Harbour", "Tide gauge"));
  await page.locator("nav[aria-label=breadcrumb] button.top-bar-crumb", { hasText: "Harbour" }).click();
  await expect.poll(shownId).toBe("Projects/Harbour");
  await page.getByTestId("folder-page").getByRole("tab", { name: /Files/ }).click();
  await page.locator(".folder-files-table").getByText("Tide gauge").waitFor();
  await page.locator(".folder-files-table").getByText("Soundings").waitFor();
  expect(b.calls("list_folders")).toEqual([]);
});

it("shares a folder with the team, showing the refusal when signed out", async () => {
  const main = await start();
  const page = main.page;
  await (await openMenu(page, row(page, "Inbox"))).getByRole("menuitem", { name: "Share with team" }).click();
  const dialog = page.getByRole("dialog", { name: /Share "Inbox" with your team/ });
  // Specific people with nobody chosen is caught before any command.
  await dialog.getByRole("radio", { name: "Specific people" }).check();
  await dialog.getByRole("button", { name: "Share" }).click();
  await page.getByText("Select at least one person.").waitFor();
  expect(bridge!.calls("share_folder")).toEqual([]);
  // Everyone: the program answers without an account; the dialog stays with the error.
  await dialog.getByRole("radio", { name: "Everyone on the team" }).check();
  await dialog.getByRole("radio", { name: "Everyone can edit" }).check();
  await dialog.getByRole("button", { name: "Share" }).click();
  await page.getByText("Couldn't share folder").waitFor();
  expect(bridge!.calls("share_folder").map((r) => r.args)).toEqual([{ folderPath: "Inbox", scope: "team", permission: "editor" }]);
  await page.getByText("Not signed in").waitFor();
  expect(await dialog.isVisible()).toBe(true);
});

it("lives in the main window: the sidebar's tree opens a folder in the vault section", async () => {
  bridge = await Bridge.start();
  await bridge.program.call("mark_onboarding_completed");
  // Past the first-run invitation to the tours, which would stand over the page.
  await bridge.program.call("mark_home_guide_seen");
  await bridge.program.call("create_folder", { parentId: "Inbox", name: "standup", icon: null });
  const main = await bridge.open("main");
  const page = main.page;
  await page.getByTestId("frame").waitFor();
  // The tree's own menu opens the nested folder's row; a click shows it with its crumbs.
  await (await openMenu(page, row(page, "Inbox"))).getByRole("menuitem", { name: "New note" }).click();
  await page.getByTestId("vault-new-note-field").press("Escape");
  await row(page, "Inbox/standup").click();
  await page.locator('[data-testid=folder-page][data-folder-id="Inbox/standup"]').waitFor();
  expect(await page.getByTestId("app").getAttribute("data-section")).toBe("vault");
  expect(await page.getByTestId("top-bar").locator(".top-bar-crumb").allTextContents()).toEqual(["Vault", "Inbox", "standup"]);
  // The top bar's first button hides the sidebar.
  await page.getByTestId("sidebar-toggle").click();
  await expect.poll(() => page.evaluate(() => window.__vellumioStores.navigation.getState().sidebarCollapsed)).toBe(true);
  expect(main.errors).toEqual([]);
});

it("keeps the words typed while a save of a folder's page merges lines another program wrote", async () => {
  const main = await start();
  const page = main.page;
  await bridge!.program.call("create_folder", { parentId: null, name: "ideas", icon: null });
  await bridge!.program.call("save_folder_md_body", { folderId: "ideas", body: "# ideas\n\nStart.\n" });
  await page.evaluate(() => window.__vellumioStores.vault.getState().loadFolders());
  await row(page, "ideas").click();
  const body = page.getByTestId("folder-body").getByTestId("rich-editor");
  await body.getByText("Start.").waitFor();
  // The save reads the file first: that read is kept back while another program adds a line to
  // the file and the person types on, the last words still waiting out the editor's pause.
  const read = bridge!.hold("get_folder_md_body");
  await body.click();
  await page.keyboard.press("Control+End");
  await page.keyboard.press("Enter");
  await page.keyboard.type("Alpha.");
  await read.called;
  const file = path.join(folderDir(bridge!, "ideas"), "index.md");
  const theirs = "# ideas\n\nStart.\n\nOutside line.\n";
  writeFileSync(file, readFileSync(file, "utf8").replace("Start.\n", "Start.\n\nOutside line.\n"));
  await page.keyboard.press("Enter");
  await page.keyboard.type("Beta.");
  read.release((reply) => ({ id: reply.id, ok: theirs }));

  const words = ["Start.", "Alpha.", "Outside line.", "Beta."];
  // Each once, in the file and on the page.
  const once = (text: string | null) => words.filter((w) => (text ?? "").split(w).length === 2);
  await expect.poll(() => once(readFileSync(file, "utf8")), { timeout: 30_000 }).toEqual(words);
  await expect.poll(async () => once(await body.textContent()), { timeout: 30_000 }).toEqual(words);
});
