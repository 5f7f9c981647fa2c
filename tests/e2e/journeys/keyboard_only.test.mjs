// A person who works the main window with the keyboard alone: real key events from the X server,
// Tab to a control and Enter or Escape on it; the pointer only where a journey says so.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { RED_PNG, eventually, journey, json, newNoteFromHome, newRoutineWithModel, pastOnboarding, shown, startStandIn } from "../desktop.mjs";

// What has the keyboard's focus: its test id, class and text, to say where it went.
const focused = (s) =>
  s.run(`
    const e = document.activeElement;
    if (!e || e === document.body) return "the page itself";
    return (e.dataset?.testid ?? "") + " " + e.tagName.toLowerCase() + "." + [...e.classList].join(".") + " " + (e.getAttribute("aria-label") ?? e.textContent.trim().slice(0, 40));`);

const editorText = (s) => s.run("return document.querySelector('[data-testid=rich-editor]')?.textContent ?? '';");

// A new page from Home's New note, its editor focused with the pointer and `words` typed into it.
async function writing(s, desktop, title, words) {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, title);
  await desktop.clickElement(s, "//*[@data-testid='rich-editor']");
  await eventually("the editor's focus", () =>
    s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"),
  );
  await desktop.type(words);
  await eventually("the typed words", async () => (await editorText(s)).includes(words));
}

journey("Escape in the search palette opened over a note gives the keys back to the note, and the next words land in it", async ({ s, desktop }) => {
  await writing(s, desktop, "Harbour notes", "The tide was out");
  await desktop.key("ctrl+k");
  await eventually("the search palette, its field focused", () =>
    s.run("return document.activeElement?.classList.contains('palette-input') === true;"),
  );
  await desktop.key("Escape");
  await eventually("the palette closed", async () => !(await shown(s, "search-palette")));
  await eventually("the focus back in the note's editor", async () =>
    s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"),
  10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  await desktop.type(" and the boats away.");
  await eventually("the next words in the note", async () => (await editorText(s)).includes("The tide was out and the boats away."));
});

journey("a page's More button in the vault's tree, reached with Tab and pressed with Enter, opens its menu, and Rename renames the page and gives the keys back to its row", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, "Site walk");
  const noteId = await s.run("return document.querySelector('[data-testid=note-page]').dataset.noteId;");
  const row = `//*[contains(@class,'vault-page-row')][@data-note-id='${noteId}']`;
  await eventually("the page's row in the tree", async () => {
    // The Inbox opened in the tree (its chevron only while it is closed).
    if ((await s.run("return document.querySelector('.vault-folder-row[data-folder-id=\"Inbox\"]')?.getAttribute('aria-expanded');")) === "false")
      await s.click("//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']//button[contains(@class,'vault-chevron')]");
    return s.run("return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;", row);
  });
  // The row itself takes the focus as a person's Tab would leave it there; its buttons follow it.
  await s.run("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.focus();", row);
  await desktop.key("Tab");
  await eventually("the row's More button focused", () =>
    s.run("const e = document.activeElement; return e?.classList.contains('vault-row-action') && e.closest('.vault-page-row')?.dataset.noteId === arguments[0];", noteId),
  10_000);
  const onMore = () =>
    s.run("const e = document.activeElement; return e?.classList.contains('vault-row-action') && e.closest('.vault-page-row')?.dataset.noteId === arguments[0];", noteId);
  await desktop.key("Return");
  await eventually("the page's menu, its first entry focused", () =>
    s.run("return document.activeElement?.getAttribute('role') === 'menuitem';"),
  10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  // Escape closes the menu and the keys are back on its button, to open it again.
  await desktop.key("Escape");
  await eventually("the menu closed, its button focused again", async () => !(await s.run("return !!document.querySelector('[role=menu]');")) && (await onMore()), 10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  await desktop.key("Return");
  await eventually("the page's menu, its first entry focused", () =>
    s.run("return document.activeElement?.getAttribute('role') === 'menuitem' && document.activeElement.textContent.trim() === 'Rename';"),
  10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  await desktop.key("Return");
  await eventually("the rename field, focused", () => s.run("return document.activeElement?.tagName === 'INPUT' && document.activeElement.value === 'Site walk';"));
  await desktop.key("ctrl+a");
  await desktop.type("Site walk, east side");
  await desktop.key("Return");
  await eventually("the page renamed in the tree", () =>
    s.run("return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.textContent.includes('Site walk, east side') === true;", row),
  );
  const listed = (await s.invoke("list_notes_in_folder", { folderId: "Inbox" })).find((n) => n.id === noteId);
  assert.equal(listed?.title, "Site walk, east side");
  // The renamed row has the keys again, for the person to go on from there.
  await eventually("the focus back on the page's row", () => s.run("return document.activeElement?.closest?.('.vault-page-row')?.dataset.noteId === arguments[0];", noteId), 10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
});

journey("Ctrl+/ over a note takes the keys into the help panel, and Escape gives them back to the note", async ({ s, desktop }) => {
  await writing(s, desktop, "Help me", "A question about");
  await desktop.key("ctrl+slash");
  await eventually("the help panel holding the focus", () =>
    s.run("return !!document.activeElement?.closest('[data-testid=help-panel]');"),
  10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  await desktop.key("Escape");
  await eventually("the panel closed", async () => !(await shown(s, "help-panel")));
  await eventually("the focus back in the note's editor", () =>
    s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"),
  10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  await desktop.type(" the harbour.");
  await eventually("the next words in the note", async () => (await editorText(s)).includes("A question about the harbour."));
});

// Presses Tab until `isThere` holds, at most `most` times.
async function tabTo(s, desktop, what, isThere, most = 15) {
  for (let i = 0; i < most; i++) {
    if (await isThere()) return;
    await desktop.key("Tab");
  }
  if (await isThere()) return;
  throw new Error(`${what} not reached with ${most} presses of Tab; the focus is on ${await focused(s)}`);
}

journey("a page listed on its folder's Files tab is reached with Tab and opened with Enter", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const note = await s.invoke("create_note", { folderId: "Inbox", title: "Tide tables" });
  await eventually("the page listed", async () => (await s.invoke("list_notes_in_folder", { folderId: "Inbox" })).some((n) => n.id === note.id));
  await s.click("//*[@data-testid='sidebar-vault']");
  await s.click("//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']");
  await eventually("the Inbox's folder page", () => s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId === 'Inbox';"));
  await desktop.clickElement(s, "//*[@data-testid='folder-page']//button[@role='tab'][starts-with(normalize-space(.), 'Files')]");
  await eventually("the Files tab's table", () => s.run("return !!document.querySelector('.folder-files-table');"));
  await tabTo(s, desktop, "the page's entry", () =>
    s.run("const e = document.activeElement; return !!e?.closest('.folder-files-table') && e.textContent.trim() === 'Tide tables';"),
  );
  await desktop.key("Return");
  await eventually("the page opened", () => s.run("return document.querySelector('[data-testid=note-page]')?.dataset.noteId === arguments[0];", note.id));
});

journey("in the meeting picker's folders, Enter on a folder's toggle opens it and the folder inside can be chosen", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const clients = await s.invoke("create_folder", { parentId: null, name: "Clients" });
  const acme = await s.invoke("create_folder", { parentId: clients.id, name: "Acme" });
  await desktop.key("ctrl+k");
  await eventually("the palette's first action active", () =>
    s.run("return document.querySelector('.palette-item-active')?.textContent.includes('Start a meeting recording') === true;"),
  );
  await desktop.key("Return");
  await eventually("the recording notice", () => s.run("return document.body.innerText.includes('Before you record');"));
  await desktop.clickElement(s, "//label[contains(., 'I understand')]//input");
  await desktop.clickElement(s, "//button[normalize-space(.)='Continue']");
  await eventually("the picker's folders", () => s.run("return !!document.querySelector(`[data-testid=picker-folders] [data-folder-id='${arguments[0]}']`);", clients.id));
  const row = (id) => `document.querySelector("[data-testid=picker-folders] [data-folder-id='" + ${JSON.stringify(id)} + "']")`;
  await s.run(`${row(clients.id)}.focus();`);
  await desktop.key("Tab");
  await eventually("the folder's toggle focused", () => s.run(`return document.activeElement?.classList.contains('picker-toggle') && ${row(clients.id)}.contains(document.activeElement);`), 10_000);
  await desktop.key("Return");
  await eventually("the folder open, the one inside listed", () => s.run(`return ${row(clients.id)}.getAttribute('aria-expanded') === 'true' && !!${row(acme.id)};`), 10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  await s.run(`${row(acme.id)}.focus();`);
  await desktop.key("space");
  await eventually("the folder inside chosen", () => s.run(`return ${row(acme.id)}.getAttribute('aria-selected') === 'true';`), 10_000);
});

journey("a dictation template's Use button, reached with Tab and pressed with Enter, makes it the one in use", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await s.click("//*[@data-testid='sidebar-templates']");
  await s.click("//*[@data-testid='templates-tab-dictation']");
  // A row whose template is not in use.
  const id = await eventually("a dictation template not in use", () =>
    s.run("return [...document.querySelectorAll('[data-testid=templates-row]')].find((r) => r.dataset.inUse === 'false' && r.querySelector('[data-testid=templates-use]'))?.dataset.templateId ?? null;"),
  );
  const row = `document.querySelector("[data-testid=templates-row][data-template-id='" + ${JSON.stringify(id)} + "']")`;
  await s.run(`${row}.focus();`);
  await desktop.key("Tab");
  await eventually("the row's Use button focused", () => s.run(`return document.activeElement?.dataset.testid === 'templates-use' && ${row}.contains(document.activeElement);`), 10_000);
  await desktop.key("Return");
  await eventually("the template in use", () => s.run(`return ${row}?.dataset.inUse === 'true';`), 10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}; the editor is ${(await shown(s, "templates-editor")) ? "open" : "closed"}`);
  });
  assert.equal((await s.invoke("get_app_settings")).dictation_processing_template_id, id);
});

journey("the search palette's row reached with the arrow keys stays in sight, down to the last of twenty results", async ({ s, desktop }) => {
  await pastOnboarding(s);
  for (let i = 1; i <= 20; i++) await s.invoke("create_note", { folderId: "Inbox", title: `Buoy log ${String(i).padStart(2, "0")}` });
  await eventually("the twenty pages found by search", async () => (await s.invoke("search_notes", { query: "buoy", limit: 20 })).length === 20);
  await desktop.key("ctrl+k");
  await eventually("the search palette's field focused", () => s.run("return document.activeElement?.classList.contains('palette-input') === true;"));
  await desktop.type("buoy");
  await eventually("twenty results", () => s.run("return document.querySelectorAll('[data-testid=palette-results] li').length === 20;"));
  // The active row lies inside the list's visible box.
  const inSight = () =>
    s.run(`
      const body = document.querySelector('.palette-body').getBoundingClientRect();
      const row = document.querySelector('.palette-item-active')?.getBoundingClientRect();
      return !!row && row.top >= body.top - 1 && row.bottom <= body.bottom + 1;`);
  for (let i = 1; i < 20; i++) {
    await desktop.key("Down");
    await eventually(`row ${i + 1} active`, () => s.run("return [...document.querySelectorAll('[data-testid=palette-results] li')].indexOf(document.querySelector('.palette-item-active')) === arguments[0];", i), 10_000);
    await eventually(`row ${i + 1} in sight`, inSight, 5_000).catch(async (e) => {
      const where = await s.run("const r = document.querySelector('.palette-item-active').getBoundingClientRect(), b = document.querySelector('.palette-body').getBoundingClientRect(); return `row ${r.top}-${r.bottom}, list ${b.top}-${b.bottom}`;");
      throw new Error(`${e.message}: ${where}`);
    });
  }
  const label = await s.run("return document.querySelector('.palette-item-active .palette-label').textContent;");
  await desktop.key("Return");
  await eventually("the last row's page opened", () => s.run("return document.querySelector('[data-testid=note-page]') !== null && document.querySelector('.top-bar-crumb-last')?.textContent.includes(arguments[0]);", label));
});

journey("the slash menu's picture chooser takes the keys: Tab reaches Choose file, Escape closes it back to the text, and Enter on Choose file asks for the file", async ({ s, desktop, artifacts }) => {
  await writing(s, desktop, "Pictures", "Above the picture");
  const chooser = async () => {
    await desktop.key("Return");
    await desktop.type("/image");
    await eventually("the slash menu", () => shown(s, "slash-menu"));
    await desktop.key("Return");
    await eventually("the picture chooser", () => shown(s, "media-popover"));
    await tabTo(s, desktop, "the chooser's Choose file", () =>
      s.run("const e = document.activeElement; return !!e?.closest('[data-testid=media-popover]') && e.textContent.trim() === 'Choose file';"),
    4);
  };
  await chooser();
  await desktop.key("Escape");
  await eventually("the picture chooser closed", async () => !(await shown(s, "media-popover")), 10_000);
  await eventually("the focus back in the note's editor", () =>
    s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"),
  10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  await desktop.type("Below it.");
  await eventually("the next words in the note", async () => (await editorText(s)).includes("Below it."));

  await chooser();
  // Under WebDriver the page's file chooser is WebDriver's: the file is handed to the field the
  // chooser was asked for, as the desktop's chooser hands the file a person picks.
  await s.run("const f = document.querySelector('[data-testid=media-file]'); f.addEventListener('click', () => (window.__fileAsked = true), { once: true });");
  await desktop.key("Return");
  await eventually("the file asked for", () => s.run("return window.__fileAsked === true;"), 10_000);
  mkdirSync(artifacts, { recursive: true });
  const shot = path.join(artifacts, "harbour.png");
  writeFileSync(shot, RED_PNG);
  await s.type("//input[@data-testid='media-file']", shot);
  await eventually("the picture in the note", () => s.run("return !!document.querySelector('[data-testid=rich-editor] img');"), 30_000);
});

journey("Escape in a problem report with words in it keeps the report and the words; Cancel closes it", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await desktop.key("ctrl+slash");
  await eventually("the help panel", () => shown(s, "help-panel"));
  await s.click("//*[@data-testid='help-report']");
  await eventually("the report's text focused", () => s.run("return document.activeElement?.dataset.testid === 'report-text';"));
  const said = "The recorder stopped when I plugged in my headset.";
  await desktop.type(said);
  await eventually("the typed words", () => s.run("return document.querySelector('[data-testid=report-text]')?.value === arguments[0];", said));
  await desktop.key("Escape");
  // Escape has been handled once a key pressed after it has been (typing goes on in the field).
  await desktop.type(" Twice.");
  await eventually("the words and the report kept", () =>
    s.run("return document.querySelector('[data-testid=report-text]')?.value === arguments[0];", `${said} Twice.`),
  10_000).catch(async (e) => {
    throw new Error(`${e.message}; the report is ${(await shown(s, "problem-report")) ? "open" : "closed"}`);
  });
  await s.click("//*[@data-testid='problem-report']//button[normalize-space(.)='Cancel']");
  await eventually("the report closed", async () => !(await shown(s, "problem-report")));
});

journey("Ctrl+R, which a routine's menu shows beside Run now, runs the routine from its open menu", async ({ s, desktop }) => {
  // A language model on 127.0.0.1 that lists one model and refuses every completion: the run
  // starts and ends at once.
  const model = await startStandIn((request, body, response) => {
    if (request.method === "GET" && request.url.split("?")[0] === "/v1/models") return json(response, 200, { object: "list", data: [{ id: "stand-in-model", object: "model" }] });
    return json(response, 503, { error: { message: "the stand-in model is resting" } });
  });
  try {
    await pastOnboarding(s);
    await newRoutineWithModel(s, desktop, { baseUrl: `${model.url}/v1`, name: "Desk sweep" });
    await s.type("//*[@data-testid='routine-instructions']", "Sweep the desk.");
    await s.click("//*[@data-testid='routine-save']");
    await eventually("the routine listed", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list] [data-testid=routine-row-menu]');"), 30_000);
    assert.equal((await s.invoke("routine_run_history", { id: "desk-sweep", limit: 5 })).length, 0);
    await s.run("document.querySelector('[data-testid=routine-row-menu]').focus();");
    await desktop.key("Return");
    await eventually("the routine's menu, Run now showing its keys", () =>
      s.run("return document.activeElement?.getAttribute('role') === 'menuitem' && /^Run now\\s+Ctrl\\+R$/.test(document.activeElement.textContent.trim());"),
    10_000);
    await desktop.key("ctrl+r");
    await eventually("the menu closed", async () => !(await s.run("return !!document.querySelector('[role=menu]');")), 10_000);
    await eventually("a run of the routine", async () => (await s.invoke("routine_run_history", { id: "desk-sweep", limit: 5 })).length === 1, 60_000);
  } finally {
    await model.close?.();
  }
}, { timeout: 420_000 });

journey("Escape in the tree's new-page and new-subfolder fields gives the keys back to the folder's row, from where the keys open the field again", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await s.invoke("create_folder", { parentId: null, name: "Projects" });
  const row = "//*[@data-testid='vault-tree']//*[@role='treeitem'][@data-folder-id='projects']";
  await eventually("the folder's row in the tree", () => s.run("return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;", row));
  const inRow = () => s.run("return document.activeElement?.closest?.('[role=treeitem]')?.dataset.folderId === 'projects';");
  const keysBack = (what) =>
    eventually(`the keys back on the folder's row after Escape in ${what}`, inRow, 10_000).catch(async (e) => {
      throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
    });

  // The row's New note button, reached with Tab from the row.
  await s.run("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.focus();", row);
  await desktop.key("Tab");
  await eventually("the row's New note button focused", () => s.run("return document.activeElement?.getAttribute('aria-label') === 'New note' && document.activeElement.closest('[role=treeitem]')?.dataset.folderId === 'projects';"));
  await desktop.key("Return");
  await eventually("the new page's title field, focused", () => s.run("return document.activeElement?.dataset?.testid === 'vault-new-note-field';"));
  await desktop.type("Draft");
  await desktop.key("Escape");
  await eventually("the title field closed", async () => !(await shown(s, "vault-new-note-field")));
  await keysBack("the new page's field");
  // From the row (or its button, if the keys landed there) Tab reaches the button again.
  await eventually("the row's New note button focused again", async () => {
    if (await s.run("return document.activeElement?.getAttribute('aria-label') === 'New note';")) return true;
    await desktop.key("Tab");
    return false;
  });
  await desktop.key("Return");
  await eventually("the new page's title field again", () => s.run("return document.activeElement?.dataset?.testid === 'vault-new-note-field';"));
  await desktop.key("Escape");
  await keysBack("the new page's field, a second time");

  // The row's More menu, New subfolder.
  await eventually("the row's More button focused", async () => {
    if (await s.run("return document.activeElement?.getAttribute('aria-label') === 'More' && document.activeElement.closest('[role=treeitem]')?.dataset.folderId === 'projects';")) return true;
    await desktop.key("Tab");
    return false;
  });
  await desktop.key("Return");
  await eventually("the folder's menu", () => s.run("return document.activeElement?.getAttribute('role') === 'menuitem';"));
  await eventually("New subfolder chosen", async () => {
    if (await s.run("return document.activeElement?.textContent.trim() === 'New subfolder';")) return true;
    await desktop.key("Down");
    return false;
  });
  await desktop.key("Return");
  await eventually("the new subfolder's name field, focused", () => s.run("return document.activeElement?.dataset?.testid === 'vault-new-folder-field';"));
  await desktop.key("Escape");
  await eventually("the name field closed", async () => !(await shown(s, "vault-new-folder-field")));
  await keysBack("the new subfolder's field");
  assert.deepEqual((await s.invoke("list_folder_children", { parentId: "projects" })).map((f) => f.name), [], "Escape made a folder");
});
