// The vault changed by other programs while the window runs: a text editor saving a page the
// window has open (written to a temporary file and renamed over the page, as most editors do).
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, newNoteFromHome, openMeetingFromTree, pastOnboarding } from "../desktop.mjs";

// The first file named `name` below `dir`.
function findFile(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const at = path.join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return at;
    if (entry.isDirectory()) {
      const found = findFile(at, name);
      if (found) return found;
    }
  }
  return null;
}

// Saved as a text editor saves: the new text into a temporary sibling, renamed over the file.
function saveAsAnEditor(file, edit) {
  const temp = path.join(path.dirname(file), `.goutputstream-${process.pid}`);
  writeFileSync(temp, edit(readFileSync(file, "utf8")));
  renameSync(temp, file);
}

journey("a page open in the window shows what a text editor saved into its file, and words typed into it then keep the editor's lines", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, "Harbour log");
  const folders = path.join(s.root, USER, "vault", "folders");
  const file = await eventually("the page's file", () => findFile(folders, "harbour-log.md"), 30_000);
  const shownText = () => s.run("return document.querySelector('[data-testid=note-page] [data-testid=rich-editor]')?.textContent ?? '';");
  await eventually("the page's heading", async () => (await shownText()).includes("Harbour log"));

  // Nothing typed on the page: the editor's save shows on it.
  saveAsAnEditor(file, (text) => `${text.trimEnd()}\n\nTide at noon, says the harbour master.\n`);
  await eventually("the editor's line on the open page", async () => (await shownText()).includes("Tide at noon"), 60_000);

  const editor = "//*[@data-testid='note-page']//*[@data-testid='rich-editor']";
  await desktop.clickElement(s, editor);
  await eventually("the editor's focus", () => s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"));
  await desktop.key("ctrl+End", "Return");
  await desktop.type("Pier closed until Friday.");
  const onDisk = () => readFileSync(file, "utf8");
  await eventually("the typed words saved with the editor's line", () => onDisk().includes("Pier closed until Friday."), 30_000);
  assert.ok(onDisk().includes("Tide at noon"), `the editor's line written over:\n${onDisk()}`);

  // Words typed, and the editor saves the file before, or just after, the page saves them: the
  // page's words and the editor's line both stay, in the file and on the page.
  await desktop.key("ctrl+End", "Return");
  await desktop.type("Nets mended.");
  await eventually("the typed words on the page", async () => (await shownText()).includes("Nets mended."));
  saveAsAnEditor(file, (text) => text.replace("Tide at noon", "Boats out at dawn.\n\nTide at noon"));
  const all = ["Tide at noon", "Pier closed until Friday.", "Boats out at dawn.", "Nets mended."];
  await eventually("both sides' words in the file", () => all.every((words) => onDisk().includes(words)), 60_000);
  await eventually("both sides' words on the page", async () => {
    const text = await shownText();
    return all.every((words) => text.includes(words));
  }, 30_000);
  // Nothing is written twice by the merge.
  assert.equal(onDisk().split("Nets mended.").length, 2, onDisk());
  assert.equal(onDisk().split("Boats out at dawn.").length, 2, onDisk());
});

journey("a page open in the window whose file a file manager deletes closes to its folder, which no longer lists it", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, "Gone soon");
  const folders = path.join(s.root, USER, "vault", "folders");
  const file = await eventually("the page's file", () => findFile(folders, "gone-soon.md"), 30_000);
  const folderId = path.relative(folders, path.dirname(file));
  rmSync(file);
  await eventually("the page's folder in place of the page", () =>
    s.run("return !document.querySelector('[data-testid=note-page]') && document.querySelector('[data-testid=folder-page]')?.dataset.folderId === arguments[0];", folderId),
    60_000,
  );
  assert.equal(await s.run("return !!document.querySelector('[data-testid=vault-tree] [data-note-id=\"gone-soon\"]');"), false, "the deleted page still in the tree");
});

journey("a folder's page open in the window shows what a text editor saved into the folder's file, and words typed into it then keep the editor's lines", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const created = await s.invoke("create_folder", { parentId: null, name: "Projects" });
  await eventually("the folder's row in the tree", () =>
    s.run("return !!document.querySelector('[data-testid=vault-tree] [data-folder-id=\"' + arguments[0] + '\"]');", created.id),
  );
  await s.click(`//*[@data-testid='vault-tree']//*[@data-folder-id='${created.id}']`);
  const body = () => s.run("return document.querySelector('[data-testid=folder-page] [data-testid=rich-editor]')?.textContent ?? '';");
  await eventually("the folder's page with its body", async () => (await body()).includes("Projects"));

  const file = path.join(s.root, USER, "vault", "folders", created.id, "index.md");
  saveAsAnEditor(file, (text) => `${text.trimEnd()}\n\nHarbour works start in May.\n`);
  await eventually("the editor's line on the open folder's page", async () => (await body()).includes("Harbour works start in May."), 60_000);

  await desktop.clickElement(s, "//*[@data-testid='folder-page']//*[@data-testid='rich-editor']");
  await eventually("the editor's focus", () => s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"));
  await desktop.key("ctrl+End", "Return");
  await desktop.type("Crane booked.");
  const onDisk = () => readFileSync(file, "utf8");
  await eventually("the typed words saved with the editor's line", () => onDisk().includes("Crane booked."), 30_000);
  assert.ok(onDisk().includes("Harbour works start in May."), `the editor's line written over:\n${onDisk()}`);
  assert.equal(onDisk().split("Harbour works start in May.").length, 2, onDisk());
});

const MEETING = "Work/2026-02-01 Venue review";

// A processed meeting with notes of the person's own, in a vault this version has started on
// before (its one-shot data migrations done); the program lists it again from its file.
function furnishMeeting(root) {
  const vault = path.join(root, USER, "vault");
  const put = (file, text) => {
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
  };
  for (const marker of ["phase1_md_frontmatter", "phase1_transcript_jsonl", "phase1_action_items", "phase2_people", "phase3_folder_meta", "phase5_templates", "phase6_chat", "phase7_5_knowledge_chat", "phase7_5_folder_id_to_path"]) {
    put(path.join(vault, ".vellumio", `${marker}.done`), "2026-01-01T00:00:00+00:00");
  }
  put(
    path.join(vault, "folders", MEETING, "index.md"),
    "---\ntitle: Venue review\ntype: meeting\ndate: 2026-02-01T10:00:00Z\nduration: 00:30:00\nstatus: completed\n" +
      "modified_at: 2026-02-01T10:00:00Z\nsession_id: venue-1\n---\n\n## Summary\n\nThe venue.\n\n## Notes\n\nAgenda for the venue.\n\n## Transcript\n\n",
  );
}

// Past the first run, opens the meeting's notes tab and waits for its notes; answers a reader of
// the notes' text.
async function openMeetingNotes(s) {
  await pastOnboarding(s);
  await openMeetingFromTree(s, MEETING);
  await s.click("//*[@data-testid='meeting-tab-notes']");
  const notes = () => s.run("return document.querySelector('[data-testid=meeting-editor][data-tab=notes] [data-testid=rich-editor]')?.textContent ?? '';");
  await eventually("the meeting's notes", async () => (await notes()).includes("Agenda for the venue."));
  return notes;
}

journey("a meeting's notes open in the window show what a text editor saved into the meeting's file, and words typed into them then keep the editor's lines", async ({ s, desktop }) => {
  const notes = await openMeetingNotes(s);

  const file = path.join(s.root, USER, "vault", "folders", MEETING, "index.md");
  saveAsAnEditor(file, (text) => text.replace("Agenda for the venue.\n", "Agenda for the venue.\n\nCall the caterer.\n"));
  await eventually("the editor's line in the open notes", async () => (await notes()).includes("Call the caterer."), 60_000);

  await desktop.clickElement(s, "//*[@data-testid='meeting-editor'][@data-tab='notes']//*[@data-testid='rich-editor']");
  await eventually("the editor's focus", () => s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"));
  await desktop.key("ctrl+End", "Return");
  await desktop.type("Budget by May.");
  const onDisk = () => readFileSync(file, "utf8");
  await eventually("the typed words saved with the editor's line", () => onDisk().includes("Budget by May."), 30_000);
  assert.ok(onDisk().includes("Call the caterer."), `the editor's line written over:\n${onDisk()}`);
  assert.ok(onDisk().includes("The venue."), `the summary lost:\n${onDisk()}`);
}, { session: { furnish: furnishMeeting } });

journey("words typed into a folder's page just before a file manager renames the folder are kept in a page of the Inbox, and a message says where", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const created = await s.invoke("create_folder", { parentId: null, name: "Projects" });
  await eventually("the folder's row in the tree", () =>
    s.run("return !!document.querySelector('[data-testid=vault-tree] [data-folder-id=\"' + arguments[0] + '\"]');", created.id),
  );
  await s.click(`//*[@data-testid='vault-tree']//*[@data-folder-id='${created.id}']`);
  const editor = "//*[@data-testid='folder-page']//*[@data-testid='rich-editor']";
  await eventually("the folder's page with its body", () => s.run("return !!document.querySelector('[data-testid=folder-page] [data-testid=rich-editor]');"));
  await desktop.clickElement(s, editor);
  await eventually("the editor's focus", () => s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"));
  await desktop.key("ctrl+End", "Return");
  const said = "Order the scaffolding.";
  await desktop.type(said);
  await eventually("the typed words on the page", () =>
    s.run("return document.querySelector('[data-testid=folder-page] [data-testid=rich-editor]')?.textContent.includes(arguments[0]);", said),
  );
  // At once, a file manager renames the folder.
  const folders = path.join(s.root, USER, "vault", "folders");
  renameSync(path.join(folders, created.id), path.join(folders, "Archive"));

  const message = "//*[@data-sonner-toast]";
  await eventually("the message that the page was not saved there", () =>
    s.run("return [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes('could not be saved') && t.textContent.includes('Inbox'));"),
  60_000);
  const inbox = path.join(folders, "Inbox");
  const kept = await eventually("the typed words in a page of the Inbox", () =>
    readdirSync(inbox).find((f) => f.endsWith(".md") && readFileSync(path.join(inbox, f), "utf8").includes(said)),
  30_000);
  assert.ok(readFileSync(path.join(inbox, kept), "utf8").includes("Projects"), readFileSync(path.join(inbox, kept), "utf8"));
  await s.click(`${message}//button[normalize-space(.)="Open page"]`);
  await eventually("the kept page open with the words", () =>
    s.run("return document.querySelector('[data-testid=note-page] [data-testid=rich-editor]')?.textContent.includes(arguments[0]);", said),
  30_000);
});

journey("a meeting's notes open in the window follow a text editor that emptied the meeting's file, and words typed then do not bring the old ones back", async ({ s, desktop }) => {
  const notes = await openMeetingNotes(s);

  // The editor keeps the header and empties the rest.
  const file = path.join(s.root, USER, "vault", "folders", MEETING, "index.md");
  saveAsAnEditor(file, (text) => text.slice(0, text.indexOf("\n---\n") + 5));
  await eventually("the emptied notes on the page", async () => !(await notes()).includes("Agenda for the venue."), 60_000).catch(async (e) => {
    throw new Error(`${e.message}; the notes show: ${await notes()}`);
  });

  await desktop.clickElement(s, "//*[@data-testid='meeting-editor'][@data-tab='notes']//*[@data-testid='rich-editor']");
  await eventually("the editor's focus", () => s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"));
  await desktop.type("Fresh start.");
  const onDisk = () => readFileSync(file, "utf8");
  await eventually("the typed words saved", () => onDisk().includes("Fresh start."), 30_000);
  assert.ok(!onDisk().includes("Agenda for the venue.") && !onDisk().includes("The venue."), `the emptied text came back:\n${onDisk()}`);
}, { session: { furnish: furnishMeeting } });
