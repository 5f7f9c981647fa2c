// The vault's pages as a person uses them: what is typed into a folder's page or a note stays in
// the vault whatever the person does next with the page in the tree or its breadcrumb.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

import { USER, eventually, journey, newNoteFromHome, openSettings, pastOnboarding, shown, chooseThroughSlashMenu } from "../desktop.mjs";

journey("words typed into a folder's page just before renaming it from its breadcrumb are in the renamed folder's page", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const created = await s.invoke("create_folder", { parentId: null, name: "Projects" });
  assert.equal(created.id, "projects");
  // The new folder in the tree: its row opens its page.
  await eventually("the folder's row in the tree", () =>
    s.run("return [...document.querySelectorAll('[data-testid=vault-tree] [role=treeitem]')].some((r) => r.textContent.includes('Projects'));"),
  );
  await s.click("//*[@data-testid='vault-tree']//*[@role='treeitem'][.//*[normalize-space(text())='Projects']]");
  await eventually("the folder's page with its body", () =>
    s.run("const p = document.querySelector('[data-testid=folder-page]'); return !!p && p.dataset.folderId === 'projects' && !!p.querySelector('[data-testid=rich-editor]');"),
  );
  await desktop.clickElement(s, "//*[@data-testid='folder-page']//*[@data-testid='rich-editor']");
  await eventually("the editor's focus", () =>
    s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"),
  );
  await desktop.key("ctrl+End");
  const said = "Ship the beta by Friday.";
  await desktop.type(said);
  await eventually("the typed text in the editor", () =>
    s.run("return document.querySelector('[data-testid=folder-page] [data-testid=rich-editor]').textContent.includes(arguments[0]);", said),
  );
  // At once, the folder's breadcrumb renames it.
  await desktop.clickElement(s, "//button[contains(@class,'top-bar-crumb-last')]");
  await eventually("the breadcrumb's name field", () => s.run("return document.activeElement?.classList.contains('top-bar-rename');"));
  await desktop.key("ctrl+a");
  await desktop.type("Work");
  await desktop.key("Return");
  await eventually("the renamed folder's page", () =>
    s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId === 'work';"),
  );
  const page = path.join(s.root, USER, "vault", "folders", "work", "index.md");
  await eventually("the typed words in the renamed folder's page", () => existsSync(page) && readFileSync(page, "utf8").includes(said), 20_000);
  assert.ok(!existsSync(path.join(s.root, USER, "vault", "folders", "projects")), "no folder is left under the old name");
});

journey("a word typed into the search and Enter pressed at once opens the page it finds, not the first action", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const note = await s.invoke("create_note", { folderId: "Inbox", title: "Harbour log" });
  await s.invoke("update_note", { noteId: note.id, markdown: "Under the old pier the pilings have gone soft.\n", title: null });
  await eventually("the page found by its word", async () => (await s.invoke("search_notes", { query: "pilings", limit: 20 })).length === 1);

  await desktop.clickElement(s, "//*[@data-testid='home-view']");
  await desktop.key("ctrl+k");
  await eventually("the palette's focused field", () =>
    s.run("const e = document.activeElement; return !!e && e.classList.contains('palette-input');"),
  );
  // The list shown still holds the actions ("Start meeting" first) when Enter comes.
  await desktop.type("pilings");
  await desktop.key("Return");
  await eventually("the palette closed", async () => !(await shown(s, "search-palette")));
  await eventually("the page found open", () =>
    s.run("return document.querySelector('[data-testid=note-page]')?.dataset.noteId === arguments[0];", note.id),
  );
});

journey("a page made in the tree with the title of a page in another folder is its own: what is typed into it stays out of the other, and the other still opens as itself", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const folders = path.join(s.root, USER, "vault", "folders");
  for (const name of ["Projects", "Clients"]) await s.invoke("create_folder", { parentId: null, name });
  const theirs = await s.invoke("create_note", { folderId: "clients", title: "Agenda" });
  const theirText = "Renew the contract in March.\n";
  await s.invoke("update_note", { noteId: theirs.id, markdown: theirText, title: null });
  const theirFile = path.join(folders, "clients", "agenda.md");
  assert.ok(readFileSync(theirFile, "utf8").includes(theirText));

  // The Projects row (its buttons show under the pointer), its own "New note" button, then the title.
  const row = "//*[@data-testid='vault-tree']//*[@role='treeitem'][@data-folder-id='projects']";
  await desktop.clickElement(s, row);
  await eventually("the Projects page", () => s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId === 'projects';"));
  await desktop.clickElement(s, `${row}//button[@aria-label="New note"]`);
  await eventually("the new page's title field", () => s.run("return document.activeElement?.dataset?.testid === 'vault-new-note-field';"));
  await desktop.type("Agenda");
  await desktop.key("Return");
  const editor = "//*[@data-testid='note-page']//*[@data-testid='rich-editor']";
  await eventually("the new page open", () => s.run("return !!document.querySelector('[data-testid=note-page] [data-testid=rich-editor]');"));
  const shownText = () => s.run("return document.querySelector('[data-testid=note-page] [data-testid=rich-editor]')?.textContent ?? '';");
  await eventually("the new page's own heading", async () => (await shownText()).includes("Agenda"));
  assert.ok(!(await shownText()).includes("Renew the contract"), `the new page shows the other folder's page: ${await shownText()}`);

  await desktop.clickElement(s, editor);
  await eventually("the editor's focus", () => s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"));
  await desktop.key("ctrl+End");
  const said = "Budget review with the board.";
  await desktop.type(said);
  await eventually("the typed words saved into a page of Projects", () => {
    const dir = path.join(folders, "projects");
    return readdirSync(dir).some((f) => f.endsWith(".md") && f !== "index.md" && readFileSync(path.join(dir, f), "utf8").includes(said));
  }, 30_000);
  const after = readFileSync(theirFile, "utf8");
  assert.ok(after.includes(theirText) && !after.includes(said), `the Clients page changed:\n${after}`);

  // The Clients page, opened from its folder's list of pages, is still its own.
  await s.click("//*[@data-testid='vault-tree']//*[@role='treeitem'][@data-folder-id='clients']");
  await eventually("the Clients folder page", () => s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId === 'clients';"));
  await s.click("//*[@data-testid='folder-page']//button[@role='tab'][starts-with(normalize-space(.), 'Files')]");
  await s.click("//*[@data-testid='folder-page']//tr[contains(@class, 'is-link')]/td[normalize-space(.)='Agenda']");
  await eventually("the Clients page with its own words", async () => (await shownText()).includes("Renew the contract"), 30_000);
  assert.ok(!(await shownText()).includes(said), `the Clients page shows the Projects page: ${await shownText()}`);
});

// A solid PNG of `width` × `height` pixels.
function solidPng(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), chunk("IHDR", ihdr), chunk("IDAT", pixels), chunk("IEND", Buffer.alloc(0))]);
}

// The folder page's cover as drawn, [width, height], or null while none is drawn.
const folderCoverSize = (s) =>
  s.run("const i = document.querySelector('[data-testid=folder-page] [data-testid=page-cover] img'); return i && i.complete && i.naturalWidth > 0 ? [i.naturalWidth, i.naturalHeight] : null;");

// Chooses `file` as the open folder page's cover through the chip named `chip` and its picker's
// Upload tab.
async function uploadFolderCover(s, chip, file) {
  await s.click(`//*[@data-testid='folder-page']//button[normalize-space(.)='${chip}']`);
  await eventually("the cover picker", () => shown(s, "cover-picker"));
  await s.click("//*[@data-testid='cover-picker']//button[normalize-space(.)='Upload']");
  await s.type("//input[@data-testid='cover-upload-input']", file);
}

// Makes a folder at the top of the tree and opens its page from its row.
async function openNewFolder(s, name, id) {
  await s.invoke("create_folder", { parentId: null, name });
  await s.click(`//*[@data-testid='vault-tree']//*[@role='treeitem'][@data-folder-id='${id}']`);
  await eventually("the folder's page", () => s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId === arguments[0];", id));
}

journey("a folder's cover replaced by another uploaded picture shows the new picture", async ({ s, artifacts }) => {
  await pastOnboarding(s);
  mkdirSync(artifacts, { recursive: true });
  const first = path.join(artifacts, "wide.png");
  const second = path.join(artifacts, "tall.png");
  writeFileSync(first, solidPng(40, 10, [200, 30, 30]));
  writeFileSync(second, solidPng(10, 40, [30, 30, 200]));
  await openNewFolder(s, "Projects", "projects");
  const coverSize = () => folderCoverSize(s);
  const upload = (chip, file) => uploadFolderCover(s, chip, file);
  await upload("Add cover", first);
  assert.deepEqual(await eventually("the first cover shown", coverSize, 30_000), [40, 10]);
  await upload("Change cover", second);
  await eventually("the new cover stored", () => readFileSync(path.join(s.root, USER, "vault", "folders", "projects", ".cover.png")).equals(readFileSync(second)), 30_000);
  await eventually("the new cover shown", async () => JSON.stringify(await coverSize()) === "[10,40]", 30_000);
});

journey("a file that is no picture, chosen as a folder's new cover, is refused with what to choose, and the folder keeps the cover it had", async ({ s, artifacts }) => {
  await pastOnboarding(s);
  mkdirSync(artifacts, { recursive: true });
  const picture = path.join(artifacts, "wide.png");
  // Named as a photo, but a page of text saved under the wrong name.
  const notPicture = path.join(artifacts, "holiday.jpg");
  writeFileSync(picture, solidPng(40, 10, [200, 30, 30]));
  writeFileSync(notPicture, "Packing list: tent, stove, maps\n");
  await openNewFolder(s, "Trips", "trips");
  const coverSize = () => folderCoverSize(s);
  const upload = (chip, file) => uploadFolderCover(s, chip, file);
  await upload("Add cover", picture);
  assert.deepEqual(await eventually("the cover shown", coverSize, 30_000), [40, 10]);

  await upload("Change cover", notPicture);
  const said = await eventually("the refusal said", () =>
    s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).find((t) => t.includes('holiday.jpg')) ?? null;"),
  );
  assert.ok(said.includes("is not a picture that can be shown. Choose a PNG, JPEG or WebP image."), said);
  const dir = path.join(s.root, USER, "vault", "folders", "trips");
  assert.deepEqual(readdirSync(dir).filter((name) => name.startsWith(".cover")), [".cover.png"]);
  assert.ok(readFileSync(path.join(dir, ".cover.png")).equals(readFileSync(picture)));
  assert.deepEqual(await coverSize(), [40, 10]);
});

journey("the workspace's new name given in Settings is the name the sidebar shows", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await openSettings(s, "Workspace");
  await eventually("the name field", () => s.run("const e = document.getElementById('workspace-name'); return !!e && !e.disabled;"));
  await desktop.clickElement(s, "//input[@id='workspace-name']");
  await desktop.key("ctrl+a");
  await desktop.type("Harbour Studio");
  await desktop.key("Tab");
  const file = path.join(s.root, USER, "vault", ".workspace.yml");
  await eventually("the name saved", () => existsSync(file) && readFileSync(file, "utf8").includes("Harbour Studio"), 30_000);
  await eventually("the sidebar's workspace name", () =>
    s.run("return document.querySelector('[data-testid=workspace-name]')?.textContent.trim() === 'Harbour Studio';"),
  30_000);
});

journey("a picture chosen on a page at the top of the vault is a file beside it, shown on the page", async ({ s, desktop, artifacts }) => {
  await pastOnboarding(s);
  mkdirSync(artifacts, { recursive: true });
  const picture = path.join(artifacts, "sketch.png");
  writeFileSync(picture, solidPng(8, 6, [30, 160, 60]));
  // A page the assistant or a routine wrote at the top of the vault, found by its title.
  const note = await s.invoke("create_note", { folderId: "", title: "Loose idea" });
  await eventually("the page found by its title", async () => (await s.invoke("search_notes", { query: "Loose idea", limit: 20 })).length === 1);
  await desktop.clickElement(s, "//*[@data-testid='home-view']");
  await desktop.key("ctrl+k");
  await eventually("the palette's focused field", () => s.run("const e = document.activeElement; return !!e && e.classList.contains('palette-input');"));
  await desktop.type("Loose idea");
  await eventually("the page in the palette's list", () => s.run("return document.querySelector('[data-testid=search-palette]')?.textContent.includes('Loose idea');"));
  await desktop.key("Return");
  await eventually("the page open", () => s.run("return document.querySelector('[data-testid=note-page]')?.dataset.noteId === arguments[0];", note.id));

  await chooseThroughSlashMenu(s, desktop, "//*[@data-testid='note-page']//*[@data-testid='rich-editor']", picture);

  const folders = path.join(s.root, USER, "vault", "folders");
  const page = path.join(folders, "loose-idea.md");
  await eventually("the page saved with its picture linked beside it", () => {
    const text = readFileSync(page, "utf8");
    const link = /!\[[^\]]*\]\(\.\/([^)]+\.png)\)/.exec(text);
    return link && existsSync(path.join(folders, link[1]));
  }, 30_000);
  await eventually("the picture shown on the page", () =>
    s.run("return [...document.querySelectorAll('[data-testid=note-page] [data-testid=rich-editor] img')].some((i) => i.complete && i.naturalWidth === 8);"),
  30_000);
});

journey("a screen recording too big for a page, chosen on it, is refused with the limit while the page goes on taking what is typed", async ({ s, desktop, artifacts }) => {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, "Demo review");
  mkdirSync(artifacts, { recursive: true });
  // 200 MB, as a few minutes of screen recording are; sparse, so the disk holds none of it.
  const video = path.join(artifacts, "screen recording.mp4");
  execFileSync("truncate", ["-s", "200M", video]);
  const editor = "//*[@data-testid='note-page']//*[@data-testid='rich-editor']";
  await chooseThroughSlashMenu(s, desktop, editor, video, "video");
  const said = await eventually("the refusal said in the chooser", () =>
    s.run("return document.querySelector('[data-testid=media-popover] [role=alert]')?.textContent ?? null;"),
  );
  assert.equal(said, "asset exceeds 25 MB cap (got 209715200 bytes)");
  const note = await s.invoke("get_note", { noteId: await s.run("return document.querySelector('[data-testid=note-page]').dataset.noteId;") });
  const folder = path.dirname(path.join(s.root, USER, "vault", note.file_path));
  assert.ok(!readdirSync(folder).some((name) => name.endsWith(".mp4")), "nothing stored");

  await desktop.key("Escape");
  await desktop.clickElement(s, editor);
  await desktop.key("ctrl+End");
  await desktop.type("Cut the intro");
  await eventually("the words saved", () => readFileSync(path.join(s.root, USER, "vault", note.file_path), "utf8").includes("Cut the intro"));
});

journey("a folder whose file another program left with a broken header says that file can't be read and how to mend it, and shows its page once mended", async ({ s }) => {
  await pastOnboarding(s);
  const dir = path.join(s.root, USER, "vault", "folders", "Plans");
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, "index.md");
  writeFileSync(file, "---\nkind: folder\nicon: [unclosed\n---\n\n# Plans\n\nThe garden in spring.\n");
  await eventually("the folder's row in the tree", () =>
    s.run("return !!document.querySelector('[data-testid=vault-tree] [data-folder-id=\"Plans\"]');"),
  30_000);
  await s.click("//*[@data-testid='vault-tree']//*[@data-folder-id='Plans']");
  const said = () => s.run("return document.querySelector('[data-testid=meeting-load-error]')?.textContent ?? '';");
  const text = await eventually("what the page says", async () => ((await said()).includes("can't be read") ? said() : null), 30_000).catch(async (e) => {
    throw new Error(`${e.message}; the page says: ${await said()}`);
  });
  assert.ok(text.includes("index.md") && text.includes("valid YAML") && !text.includes("meeting session"), text);

  // Mended in a text editor, the folder shows its own page.
  writeFileSync(file, "---\nkind: folder\n---\n\n# Plans\n\nThe garden in spring.\n");
  await s.click("//*[@data-testid='meeting-retry']");
  await eventually("the folder's page with its words", () =>
    s.run("return document.querySelector('[data-testid=folder-page] [data-testid=rich-editor]')?.textContent.includes('The garden in spring.');"),
  60_000);
});
