// Failures a person meets reach the window in words, never as a silence that looks like success:
// on a folder that cannot be written (a read-only disk), a page that cannot be saved, a picture
// that cannot be kept and a folder that cannot be renamed say so and why; a backup turned on
// while signed out says that nothing is backed up.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, readFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, newNoteFromHome, openSettings, pasteRedPicture, pastOnboarding, shown } from "../desktop.mjs";

// The folder `dir` made read-only as a read-only disk leaves it (`on`), or writable again: as
// root, whom no mode stops, through the immutable attribute; as anyone else, through its mode.
function readOnly(dir, on) {
  if (process.getuid?.() === 0) execFileSync("chattr", [on ? "+i" : "-i", dir]);
  else chmodSync(dir, on ? 0o555 : 0o755);
}

const textOf = (s, testid) => s.run("return document.querySelector(`[data-testid=\"${arguments[0]}\"]`)?.textContent ?? null;", testid);
const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('\\n');");

async function focusEditor(s, desktop, page) {
  await desktop.clickElement(s, `//*[@data-testid='${page}']//*[@data-testid='rich-editor']`);
  await eventually("the editor's focus", () => s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"));
  await desktop.key("ctrl+End");
}

journey("words typed into a folder's page on a folder that cannot be written are said to be unsaved, with the reason", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await s.invoke("create_folder", { parentId: null, name: "Plans" });
  await s.click("//*[@data-testid='sidebar-vault']");
  await s.click("//*[@data-testid='vault-tree']//*[@role='treeitem'][.//*[normalize-space(text())='Plans']]");
  await eventually("the folder's editor", () =>
    s.run("const p = document.querySelector('[data-testid=folder-page]'); return p?.dataset.folderId === 'plans' && !!p.querySelector('[data-testid=folder-body] [data-testid=rich-editor]');"),
  );
  const dir = path.join(s.root, USER, "vault", "folders", "plans");
  const index = path.join(dir, "index.md");
  const before = readFileSync(index, "utf8");
  readOnly(dir, true);
  try {
    await focusEditor(s, desktop, "folder-body");
    await desktop.type("Budget draft");
    const failure = await eventually("the failed save said on the page", () => textOf(s, "folder-save-error"));
    assert.match(failure, /^Save failed Write folder body: /, failure);
    assert.ok(failure.includes(index), `the failure names the file: ${failure}`);
    assert.match(failure, /: (Operation not permitted|Permission denied)$/, "the failure gives the system's reason");
    assert.equal(readFileSync(index, "utf8"), before);
    assert.ok(
      await s.run("return document.querySelector('[data-testid=folder-body] [data-testid=rich-editor]').textContent.includes('Budget draft');"),
      "the typed words stay in the editor",
    );

    // Writable again, the next edit is saved and the failure is no longer said.
    readOnly(dir, false);
    await desktop.type(" for Q3");
    await eventually("the page saved", () => readFileSync(index, "utf8").includes("Budget draft for Q3"));
    await eventually("the failure gone", async () => (await shown(s, "folder-save-error")) === false);
  } finally {
    readOnly(dir, false);
  }
});

journey("a picture pasted into a page whose folder cannot be written says it was not added, and why", async ({ s, desktop, artifacts }) => {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, "Whiteboard");
  const vault = path.join(s.root, USER, "vault");
  const noteId = await s.run("return document.querySelector('[data-testid=note-page]').dataset.noteId;");
  const note = await s.invoke("get_note", { noteId });
  const dir = path.dirname(path.join(vault, note.file_path));
  assert.ok(note.file_path.startsWith("folders/"), note.file_path);
  await focusEditor(s, desktop, "note-page");
  readOnly(dir, true);
  try {
    await pasteRedPicture(desktop, artifacts);
    const said = await eventually("the picture said not added", async () => {
      const all = await toasts(s);
      return all.includes("The pasted picture could not be added to the page") ? all : null;
    });
    assert.ok(said.includes(dir), `the reason names the folder: ${said}`);
    assert.match(said, /(Operation not permitted|Permission denied)/, "the reason is the system's");
    assert.equal(await s.run("return document.querySelectorAll('[data-testid=note-page] [data-testid=rich-editor] img').length;"), 0, "no picture left that was never kept");
  } finally {
    readOnly(dir, false);
  }
});

journey("a folder renamed from its breadcrumb on a folder that cannot be written says it was not renamed, and why", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await s.invoke("create_folder", { parentId: null, name: "Projects" });
  await s.click("//*[@data-testid='sidebar-vault']");
  await s.click("//*[@data-testid='vault-tree']//*[@role='treeitem'][.//*[normalize-space(text())='Projects']]");
  await eventually("the folder's page", () => s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId === 'projects';"));
  const dir = path.join(s.root, USER, "vault", "folders", "projects");
  readOnly(dir, true);
  try {
    await desktop.clickElement(s, "//button[contains(@class,'top-bar-crumb-last')]");
    await eventually("the breadcrumb's name field", () => s.run("return document.activeElement?.classList.contains('top-bar-rename');"));
    await desktop.key("ctrl+a");
    await desktop.type("Work");
    await desktop.key("Return");
    const said = await eventually("the rename said to have failed", async () => {
      const all = await toasts(s);
      return all.includes("Failed to rename folder: ") ? all : null;
    });
    assert.match(said, /(Operation not permitted|Permission denied)/, said);
    assert.equal(await s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId;"), "projects");
    assert.ok(
      await s.run("return [...document.querySelectorAll('[data-testid=vault-tree] [role=treeitem]')].some((r) => r.textContent.includes('Projects'));"),
      "the tree keeps the folder's name",
    );
  } finally {
    readOnly(dir, false);
  }
});

journey("an icon and a cover chosen for a folder that cannot be written say they were not set, and why, and the page shows neither", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await s.invoke("create_folder", { parentId: null, name: "Archive" });
  await s.click("//*[@data-testid='sidebar-vault']");
  await s.click("//*[@data-testid='vault-tree']//*[@role='treeitem'][.//*[normalize-space(text())='Archive']]");
  await eventually("the folder's page", () => s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId === 'archive';"));
  const dir = path.join(s.root, USER, "vault", "folders", "archive");
  const index = path.join(dir, "index.md");
  const before = readFileSync(index, "utf8");
  const header = (what) => s.run(`return !!document.querySelector('[data-testid=folder-page] [data-testid=${what}]');`);
  readOnly(dir, true);
  try {
    await desktop.clickElement(s, "//*[@data-testid='folder-page']//button[normalize-space(.)='Add icon']");
    await eventually("the emoji to choose from", () => s.run("return !!document.querySelector('[data-testid=icon-picker] .emoji-cell');"), 30_000);
    await desktop.clickElement(s, "(//*[@data-testid='icon-picker']//button[contains(@class,'emoji-cell')])[1]");
    const said = await eventually("the icon said not set", async () => {
      const all = await toasts(s);
      return all.includes("Failed to set folder icon: ") ? all : null;
    });
    assert.match(said, /(Operation not permitted|Permission denied|Read-only)/, said);
    await eventually("no icon left on the page", async () => !(await header("page-header-icon")));

    await desktop.clickElement(s, "//*[@data-testid='folder-page']//button[normalize-space(.)='Add cover']");
    await eventually("the gallery to choose from", () => s.run("return !!document.querySelector('[data-testid=cover-picker] [data-cover-id]');"), 30_000);
    await desktop.clickElement(s, "(//*[@data-testid='cover-picker']//button[@data-cover-id])[1]");
    await eventually("the cover said not set", async () => ((await toasts(s)).includes("Failed to set folder cover: ") ? true : null));
    await eventually("no cover left on the page", async () => !(await header("page-cover")));
    assert.equal(readFileSync(index, "utf8"), before);
  } finally {
    readOnly(dir, false);
  }
});

journey("words typed into a note whose folder cannot be written are said to be unsaved, with the reason beside Save failed", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, "Minutes");
  const noteId = await s.run("return document.querySelector('[data-testid=note-page]').dataset.noteId;");
  const note = await s.invoke("get_note", { noteId });
  const file = path.join(s.root, USER, "vault", note.file_path);
  const dir = path.dirname(file);
  await focusEditor(s, desktop, "note-page");
  readOnly(dir, true);
  try {
    await desktop.type("Agreed to ship on Friday");
    await eventually("Save failed", async () => (await textOf(s, "note-save-state")) === "Save failed");
    const reason = await eventually("the reason beside it", () => textOf(s, "note-save-reason"));
    assert.ok(reason.includes(dir), reason);
    assert.match(reason, /(Operation not permitted|Permission denied)$/, reason);
    assert.ok(!readFileSync(file, "utf8").includes("Agreed to ship"), "nothing was written");

    // Writable again, the next edit is saved and the reason goes.
    readOnly(dir, false);
    await desktop.type(".");
    await eventually("the note saved", () => readFileSync(file, "utf8").includes("Agreed to ship on Friday."));
    await eventually("the reason gone", async () => (await shown(s, "note-save-reason")) === false);
  } finally {
    readOnly(dir, false);
  }
});

journey("Cloud Sync turned on while signed out says that nothing is backed up until the person signs in", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await openSettings(s, "Sync");
  const toggle = "//*[@data-testid='sync-page']//*[@role='switch']";
  await eventually("the switch ready", () => s.run("const e = document.querySelector('[data-testid=sync-page] [role=switch]'); return !!e && !e.disabled;"));
  await desktop.clickElement(s, toggle);
  await eventually("the backup on", async () => (await s.invoke("get_sync_settings")).enabled === true);
  const said = await eventually("the page says why nothing is backed up", () => textOf(s, "sync-not-running"));
  assert.equal(said, "You are signed out, so nothing is backed up: sign in to start the backup.");
});
