// Names a person gives to pages, folders and meetings, and names other programs gave to folders:
// titles the vault itself uses for its own files, names that are not UTF-8, and long titles.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, openMeetingFromTree, pastOnboarding, shown, startMeeting } from "../desktop.mjs";

const folderPageId = (s) => s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId ?? null;");
const rowClass = (s, id) => s.run("return document.querySelector(`[data-testid=vault-tree] [data-folder-id=\"${arguments[0]}\"]`)?.className ?? null;", id);

journey("a page titled Meeting made in a folder leaves the folder a folder: it is renamed with its pages and subfolder", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const folders = path.join(s.root, USER, "vault", "folders");
  await s.invoke("create_folder", { parentId: null, name: "Projects" });
  await s.invoke("create_folder", { parentId: "projects", name: "Q3" });

  const row = "//*[@data-testid='vault-tree']//*[@role='treeitem'][@data-folder-id='projects']";
  await desktop.clickElement(s, row);
  await eventually("the Projects page", async () => (await folderPageId(s)) === "projects");
  await desktop.clickElement(s, `${row}//button[@aria-label="New note"]`);
  await eventually("the new page's title field", () => s.run("return document.activeElement?.dataset?.testid === 'vault-new-note-field';"));
  await desktop.type("Meeting");
  await desktop.key("Return");
  await eventually("the new page open with its heading", () =>
    s.run("return document.querySelector('[data-testid=note-page] [data-testid=rich-editor]')?.textContent.includes('Meeting') ?? false;"),
  );
  const page = () => readdirSync(path.join(folders, "projects")).find((f) => f.endsWith(".md") && f !== "index.md");
  await eventually("the page's file in Projects", () => page() !== undefined);
  assert.ok(!existsSync(path.join(folders, "projects", "meeting.md")), "the page took the name that marks a meeting's folder");

  // The folder is still a folder in the tree, opens as one and takes a new name.
  await eventually("Projects shown as a folder", async () => (await rowClass(s, "projects"))?.includes("vault-folder-row") ?? false);
  await desktop.clickElement(s, row);
  await eventually("the Projects page again", async () => (await folderPageId(s)) === "projects");
  await desktop.clickElement(s, "//button[contains(@class,'top-bar-crumb-last')]");
  await eventually("the breadcrumb's name field", () => s.run("return document.activeElement?.classList.contains('top-bar-rename');"));
  await desktop.key("ctrl+a");
  await desktop.type("Work");
  await desktop.key("Return");
  await eventually("the renamed folder's page", async () => (await folderPageId(s)) === "work");
  const moved = readdirSync(path.join(folders, "work")).filter((f) => f.endsWith(".md") && f !== "index.md");
  assert.equal(moved.length, 1, `the pages of Work: ${moved}`);
  assert.match(readFileSync(path.join(folders, "work", moved[0]), "utf8"), /# Meeting/);
  assert.ok(existsSync(path.join(folders, "work", "q3", "index.md")), "the subfolder moved with its folder");
});

journey(
  "a folder another program named in Latin-1 shows no row that opens empty: the folders beside it are listed as ever",
  async ({ s }) => {
    await pastOnboarding(s);
    await eventually("the Trips folder in the tree", async () => (await rowClass(s, "trips")) !== null);
    const rows = await s.run("return [...document.querySelectorAll('[data-testid=vault-tree] [role=treeitem]')].map((r) => r.textContent);");
    assert.ok(!rows.some((r) => r.includes("\uFFFD")), `a row for a folder no id names: ${JSON.stringify(rows)}`);
    const folders = await s.invoke("list_folders", {});
    assert.ok(!folders.some((f) => f.id.includes("\uFFFD")), JSON.stringify(folders.map((f) => f.id)));
  },
  {
    session: {
      furnish: (root) => {
        const folders = path.join(root, USER, "vault", "folders");
        const latin1 = Buffer.concat([Buffer.from(path.join(folders, "caf")), Buffer.from([0xe9])]);
        mkdirSync(latin1, { recursive: true });
        writeFileSync(Buffer.concat([latin1, Buffer.from("/menu.md")]), "# Menu\n");
        mkdirSync(path.join(folders, "trips"), { recursive: true });
        writeFileSync(path.join(folders, "trips", "index.md"), "---\nkind: page\ndisplay_name: Trips\n---\n# Trips\n");
      },
    },
  },
);

journey(
  "a meeting with a long title, being recorded, has the title cut short in the top bar, clear of its Stop button, which stops it",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const title =
      "Quarterly planning for the south-east engineering team with all department heads and project owners: goals, risks, budgets and timelines for the coming year";
    const started = await startMeeting(s, "Inbox", title);
    try {
      await openMeetingFromTree(s, started.folder_id);
      await eventually("the Stop button", () => shown(s, "meeting-stop"), 30_000);
      // Where it is drawn, before anything scrolls it into view.
      const placed = await s.run(
        `const b = document.querySelector('[data-testid=meeting-stop]').getBoundingClientRect();
         const bar = document.querySelector('[data-testid=top-bar]');
         return { left: b.left, right: b.right, width: innerWidth, barScroll: bar.scrollWidth, barWidth: bar.clientWidth };`,
      );
      assert.ok(placed.left >= 0 && placed.right <= placed.width, `the Stop button lies outside the window: ${JSON.stringify(placed)}`);
      assert.ok(placed.barScroll <= placed.barWidth, `the top bar runs past its width: ${JSON.stringify(placed)}`);
      const crumb = await s.run("return [...document.querySelectorAll('nav[aria-label=breadcrumb] .top-bar-crumb > span[dir=auto]')].map((e) => e.textContent).at(-1);");
      assert.equal(crumb, title, "the last crumb holds the whole title, cut only where it is drawn");

      await desktop.clickElement(s, "//*[@data-testid='meeting-stop']");
      await eventually("the recording stopped", async () => !(await shown(s, "meeting-stop")), 60_000);
    } finally {
      await s.invoke("stop_meeting_recording").catch(() => {});
    }
  },
  { session: { audio: true } },
);
