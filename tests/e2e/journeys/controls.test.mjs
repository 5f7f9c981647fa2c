// Every control reaching its feature on a Linux desktop, signed out: the global shortcuts from
// another program's window (dictation pasted there, Quick Ask opened), the tray's menu with the
// mini bar and Settings, Ctrl+Q, the main window's size and place after a restart, a speech
// server's address typed into its card, a meeting exported with no file manager on the desktop
// and read by python-docx, the download dialog holding still as the focus moves, the vault tree
// after a move, a page written into the vault by another program showing in its open folder, and
// a meeting deep in nested folders opened from Home with every folder of its trail named,
// Home's week at a glance counting every meeting of a busy week, and Home's clock turning with
// the minute.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import {
  USER,
  appSettings,
  eventually,
  journey,
  openSettings,
  pastOnboarding,
  shown,
  startMeeting,
  startSpeechStandIn,
  writeSpeechHost,
} from "../desktop.mjs";

const APP_DATA = "data/com.vellumio.desktop";
// A picture of one pixel.
const ONE_PIXEL_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

// The microphone of the dictation journey says a sentence (espeak-ng), once, with silence after.
const SAID = "Pasted by a dictation from the journey.";
const speakingHost = mkdtempSync(path.join(tmpdir(), "vellumio-speech-host-"));
await writeSpeechHost(speakingHost, { microphone: SAID });

// Every visible top-level window of the session's program, by X id, with its title.
async function windows(desktop, s) {
  const all = [];
  for (const pid of s.pids())
    for (const id of await desktop.windowsOf(pid)) all.push({ id, name: await desktop.windowName(id).catch(() => "") });
  return all;
}

const titled = async (desktop, s, name) => (await windows(desktop, s)).filter((w) => w.name === name);

// The role's tab, a mode tab and the card of `providerId` on Settings → Models → Speech.
async function openByokCard(s, providerId, role = "Meetings") {
  await openSettings(s, "Models");
  const tab = (label) => `//*[@data-testid='speech-tab']//button[@role='tab'][normalize-space(.)=${JSON.stringify(label)}]`;
  await s.click(tab(role));
  await s.click(tab("BYOK"));
  const card = `//*[@data-testid='byok-card-${providerId}']`;
  await s.click(`${card}//button[contains(@class,'settings-model-open')]`);
  return card;
}

// Whether the window whose page lives under `pathPart` has loaded and drawn it.
async function pageDrawn(s, pathPart) {
  const drawn = await s.runInEachWindow(
    "const r = document.getElementById('root'); return location.pathname.includes(arguments[0]) && !!r && r.childElementCount > 0;",
    pathPart,
  );
  return drawn.some(Boolean);
}

journey(
  "signed out after onboarding, Quick Ask opens by its shortcut pressed in another program's window",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await eventually("the shortcuts set up without a sign-in", () => s.log().includes("Shortcuts initialized successfully"), 30_000);
    assert.equal((await s.invoke("get_app_settings")).bindings.quick_ask.current_binding, "ctrl+alt+space");
    const pad = await desktop.notepad("Somewhere else");
    await pad.focus();
    assert.deepEqual(await titled(desktop, s, "Quick Ask"), []);
    await desktop.key("ctrl+alt+space");
    await eventually("the Quick Ask panel on screen", async () => (await titled(desktop, s, "Quick Ask")).length === 1, 30_000);
    await pad.close();
  },
);

journey(
  "a dictation by its shortcut, held in another program's window, is transcribed by the server typed into Settings and pasted there",
  async ({ s, desktop }) => {
    const said = SAID;
    const speech = await startSpeechStandIn({ text: said });
    try {
      await pastOnboarding(s);
      await eventually("the shortcuts", () => s.log().includes("Shortcuts initialized successfully"), 30_000);
      // The speech server through its card: the address typed with the keyboard, the key, Use.
      const card = await openByokCard(s, "openai_stt", "Dictation");
      await desktop.clickElement(s, `${card}//label[contains(., 'Base URL')]//input`);
      await eventually("the address field's focus", () =>
        s.run("const e = document.activeElement; return !!e && e.tagName === 'INPUT' && !!e.closest('[data-testid=byok-card-openai_stt]');"),
      );
      await desktop.key("ctrl+a");
      await desktop.type(`${speech.baseUrl}`);
      await desktop.key("Tab");
      await eventually("the saved address", async () =>
        (await appSettings(s)).meeting_stt_providers.find((p) => p.id === "openai_stt")?.base_url === speech.baseUrl,
      );
      await desktop.clickElement(s, `${card}//input[@type='password']`);
      await eventually("the key field's focus", () => s.run("const e = document.activeElement; return !!e && e.type === 'password';"));
      await desktop.type("stand-in-key");
      await desktop.key("Return");
      await eventually("the key kept", async () => !!(await appSettings(s)).meeting_stt_api_keys?.openai_stt);
      await s.click(`${card}//button[starts-with(normalize-space(.), 'Use for')]`);
      await eventually("the provider in use for dictation", async () => (await appSettings(s)).dictation_stt_provider_id === "openai_stt");

      const pad = await desktop.notepad("Letter");
      await pad.focus();
      // Held as a person holds it while speaking; the overlay says it listens.
      await desktop.xdotool("keydown", "ctrl+space");
      try {
        await eventually("the recording overlay", async () => (await titled(desktop, s, "Recording")).length === 1, 30_000);
        // Its page, made at this first show, heard of it and draws the pill listening.
        const overlay = "const o = location.pathname.includes('overlay') && document.querySelector('[data-testid=overlay]'); return o ? o.dataset.visible + ' ' + o.dataset.state : null;";
        await eventually("the overlay's page listening", async () => (await s.runInEachWindow(overlay)).includes("true recording"), 30_000);
        const heldSince = Date.now();
        await eventually("the spoken sentence's length", () => Date.now() - heldSince > 3000, 10_000);
      } finally {
        await desktop.xdotool("keyup", "ctrl+space");
      }
      await eventually("the transcription request at the typed address", () => speech.requests.some((r) => r.url.startsWith("/v1/audio/transcriptions")), 60_000);
      await eventually("the text pasted into the other window", async () => (await pad.text()).includes(said), 60_000);
      await pad.close();
    } finally {
      await speech.close();
    }
  },
  { session: { audio: speakingHost }, timeout: 420_000 },
);

journey(
  "the tray's menu opens the mini bar, which Escape closes, and Settings opens Settings",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const item = await eventually("the tray item with its menu", async () => {
      const state = await desktop.trayItem();
      return state.registered && state.status === "Active" && state.menu?.some((e) => e.label === "Mini Bar") ? state : null;
    }, 30_000);
    assert.ok(item.menu.find((e) => e.label === "Mini Bar").enabled, JSON.stringify(item.menu));

    const main = await desktop.windowOfPage(s);
    await desktop.trayClick("Mini Bar");
    const bar = await eventually("the mini bar on screen", async () => (await titled(desktop, s, "Vellumio")).find((w) => w.id !== main), 30_000);
    // Sized as its panel, not a sliver.
    const shape = await desktop.geometry(bar.id);
    assert.ok(shape.width >= 380 && shape.width <= 400, JSON.stringify(shape));
    assert.ok(shape.height >= 200, JSON.stringify(shape));
    // Escape goes to the panel once it has drawn, as a person sees it: a hidden window's page
    // loads after the main window's, or when the window is first shown.
    await eventually("the mini bar's page drawn", () => pageDrawn(s, "/src/mini-bar/"), 30_000, 200);
    await desktop.activate(bar.id);
    await desktop.key("Escape");
    await eventually("the mini bar gone", async () => !(await windows(desktop, s)).some((w) => w.id === bar.id), 30_000);

    // The same entry opens it again, and closes it.
    await desktop.trayClick("Mini Bar");
    await eventually("the mini bar again", async () => (await windows(desktop, s)).some((w) => w.id === bar.id), 30_000);
    await desktop.trayClick("Mini Bar");
    await eventually("the mini bar closed by the menu", async () => !(await windows(desktop, s)).some((w) => w.id === bar.id), 30_000);

    await desktop.trayClick("Settings...");
    await eventually("Settings in the main window", () => shown(s, "settings-frame"), 30_000);
  },
);

journey(
  "Ctrl+Q quits from the main window, and the next start opens the window at the size and place it was left",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const main = await desktop.windowOfPage(s);
    await desktop.xdotool("windowsize", "--sync", main, "1250", "790");
    await desktop.xdotool("windowmove", "--sync", main, "300", "120");
    const left = await eventually("the window at its new size", async () => {
      const g = await desktop.geometry(main);
      return g.width === 1250 && g.height === 790 ? g : null;
    });
    await desktop.activate(main);
    await desktop.key("ctrl+q");
    await eventually("the program ended", () => s.pids().length === 0, 30_000);
    const remembered = path.join(s.root, APP_DATA, "window-state.json");
    assert.ok(existsSync(remembered), "the window's size and place were remembered");
    const state = JSON.parse(readFileSync(remembered, "utf8")).main;
    assert.equal(state.width, 1250);
    assert.equal(state.height, 790);

    // The next start (a home holding what the last run left).
    const keep = mkdtempSync(path.join(tmpdir(), "vellumio-window-state-"));
    copyFileSync(remembered, path.join(keep, "window-state.json"));
    const again = await desktop.session({
      furnish: (root) => {
        mkdirSync(path.join(root, APP_DATA), { recursive: true });
        copyFileSync(path.join(keep, "window-state.json"), path.join(root, APP_DATA, "window-state.json"));
      },
    });
    try {
      await pastOnboarding(again);
      const back = await desktop.windowOfPage(again);
      await eventually("the window at its remembered size and place", async () => {
        const g = await desktop.geometry(back);
        return g.width === left.width && g.height === left.height && Math.abs(g.x - left.x) <= 2 && Math.abs(g.y - left.y) <= 2 ? g : null;
      }, 30_000).catch(async (error) => {
        error.message += `: now ${JSON.stringify(await desktop.geometry(back))}, left ${JSON.stringify(left)}`;
        throw error;
      });
    } finally {
      await again.stop();
    }
  },
);


// A short recorded meeting (the desk microphone's tone), stopped at once, opened on its page, and
// its download dialog opened from the More menu.
async function openDownloadDialog(s) {
  const started = await startMeeting(s, "Inbox", "Pier review");
  await s.invoke("stop_meeting_recording", {});
  const sessionId = started?.id;
  assert.equal(typeof sessionId, "string", JSON.stringify(started));
  await s.invoke("plugin:event|emit", { event: "quickask://open", payload: { kind: "meeting", id: sessionId } });
  await eventually("the meeting page", () => shown(s, "meeting-more"), 60_000);
  await s.click("//*[@data-testid='meeting-more']");
  await eventually("the menu naming what the dialog offers", () =>
    s.run("return (document.querySelector('[data-testid=more-download]')?.textContent ?? '').includes('md, txt, docx');"),
  );
  await s.click("//*[@data-testid='more-download']");
  await eventually("the download dialog", () => shown(s, "download-dialog"));
}

// Where each control of the open dialog is, by its text or test id, after the page has drawn.
const controlBoxes = (s) =>
  s.runAsync(
    "const done = arguments[arguments.length - 1];" +
      "requestAnimationFrame(() => requestAnimationFrame(() => done(Object.fromEntries([...document.querySelectorAll('[role=dialog] input, [role=dialog] button')].map((e) => { const r = e.getBoundingClientRect(); return [e.dataset.testid || e.textContent.trim(), [r.x, r.y, r.width, r.height].map(Math.round).join(',')]; })))));",
  );

journey(
  "a meeting saved as DOCX through the window is reported as written on a desktop without a file manager, and python-docx reads its headings",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openDownloadDialog(s);
    await s.click("//*[@data-testid='download-format-docx']");
    const before = (await windows(desktop, s)).map((w) => w.id);
    await s.click("//*[@data-testid='download-save']");
    // The desktop's save dialog, opened in the documents folder with the suggested name: Return.
    const chooser = await eventually("the save dialog", async () => (await windows(desktop, s)).find((w) => !before.includes(w.id)), 30_000);
    await desktop.activate(chooser.id);
    await desktop.key("Return");
    await eventually("the written report", () => s.run("return document.body.innerText.includes('Saved to ' + arguments[0]);", path.join(s.root, "home", "Documents")), 30_000);
    const documents = path.join(s.root, "home", "Documents");
    const written = readdirSync(documents).filter((f) => f.endsWith(".docx"));
    // For the reader of a failure: every file the save left, and what the page said.
    assert.equal(written.length, 1, `the documents folder holds [${readdirSync(documents).join(", ")}]; the page says: ${(await s.run("return document.body.innerText;")).slice(-600)}`);
    // No file manager here: the reveal's failure is a note beside the report, not an error.
    assert.ok(await s.run("return document.body.innerText.includes(\"couldn't be shown in the file manager\");"));
    assert.equal(await shown(s, "download-dialog"), false);
    const read = await desktop.run("/usr/bin/python3", [
      "-c",
      "import sys, docx\nd = docx.Document(sys.argv[1])\nprint('\\n'.join(p.style.name + '|' + p.text for p in d.paragraphs if p.style.name != 'Normal'))",
      path.join(documents, written[0]),
    ]);
    assert.match(read, /^Heading 2\|Transcript$/m, read);
  },
  {
    session: {
      audio: true,
      furnish: (root) => mkdirSync(path.join(root, "home", "Documents"), { recursive: true }),
    },
  },
);

journey(
  "the focus moved through a meeting's download dialog with Tab leaves every control of the dialog where it was",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openDownloadDialog(s);
    const before = await controlBoxes(s);
    assert.ok(before["download-save"], JSON.stringify(before));
    // The dialog takes the focus on its first box; Tab goes on to the next one, ringed.
    const focused = () => s.run("return document.activeElement?.dataset.testid ?? null;");
    assert.equal(await focused(), "download-include_summary");
    await desktop.activate(await desktop.windowOfPage(s));
    await desktop.key("Tab");
    await eventually("the focus on the next box", async () => (await focused()) === "download-include_transcript", 30_000);
    assert.deepEqual(await controlBoxes(s), before);
  },
  { session: { audio: true } },
);

journey(
  "a page dragged onto another folder leaves its old folder in the tree at once, and the picture it shows goes with it",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const projects = await s.invoke("create_folder", { parentId: null, name: "Projects", icon: null });
    const note = await s.invoke("create_note", { folderId: "Inbox", title: "Pier plan" });
    // A picture beside the page, linked as the editor links what is dropped on a page.
    const inboxDir = path.join(s.root, USER, "vault", path.dirname(note.file_path));
    writeFileSync(path.join(inboxDir, "board.png"), Buffer.from(ONE_PIXEL_PNG, "base64"));
    writeFileSync(path.join(s.root, USER, "vault", note.file_path), "# Pier plan\n\n![board](./board.png)\n");
    // The page was written behind the window's back: a folder's list comes from the notes index,
    // which takes the new file up a moment later (seconds on a busy machine), and the tree reads
    // the list when the folder is selected or opened. The vault is opened once the index has it.
    await eventually("the page in the notes index", async () =>
      (await s.invoke("list_notes_in_folder", { folderId: "Inbox" })).some((n) => n.id === note.id),
      60_000,
    );
    await s.click("//*[@data-testid='sidebar-vault']");
    const row = (id) => `//*[@data-testid='vault-tree']//*[@data-folder-id=${JSON.stringify(id)}]`;
    const underInbox = () =>
      s.run("return [...document.querySelectorAll('[data-testid=vault-tree] [data-folder-id=Inbox] + [role=group] [data-note-id]')].some((e) => e.dataset.noteId === arguments[0]);", note.id);
    // Inbox opened by its chevron only while it is closed: a click on an open folder closes it.
    const expanded = await eventually("Inbox's chevron", () =>
      s.run("const r = document.querySelector('[data-testid=vault-tree] [data-folder-id=Inbox]'); return r?.querySelector(':scope > .vault-chevron') ? r.getAttribute('aria-expanded') : null;"),
      60_000,
    );
    if (expanded !== "true") await s.click(`${row("Inbox")}/button[contains(@class,'vault-chevron')]`);
    await eventually("Inbox open", () => s.run("return document.querySelector('[data-testid=vault-tree] [data-folder-id=Inbox]')?.getAttribute('aria-expanded') === 'true';"), 60_000);
    await eventually("the page under Inbox", underInbox, 60_000);
    // Dragged with the real pointer in the first seconds after the start, maybe while the hidden
    // windows' pages still load on the web process that answers the drag.
    const window = await desktop.windowOfPage(s);
    const g = await desktop.geometry(window);
    const at = async (xpath) => {
      const box = await s.run(
        "const e = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue; const r = e.getBoundingClientRect(); return { x: r.left + 20, y: r.top + r.height / 2, w: innerWidth, h: innerHeight };",
        xpath,
      );
      return { x: g.x + (g.width - box.w) + box.x, y: g.y + (g.height - box.h) + box.y };
    };
    const from = await at(`//*[@data-testid='vault-tree']//*[@data-note-id=${JSON.stringify(note.id)}]`);
    const to = await at(row(projects.id));
    // The page's drag events are recorded, and each stage of the drag waits for its event: on a
    // busy desktop the toolkit starts a drag, and hears where it is, only some motions later.
    // A modifier held on the desktop would make the drag a copy, which the tree refuses: the
    // drag's start says which were down, for the reader of a failure.
    await s.run("window.__drag = []; for (const t of ['dragstart', 'dragover', 'drop', 'dragend']) document.addEventListener(t, (e) => { window.__drag.push(t); if (t === 'dragstart') window.__dragKeys = { ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey }; }, true);");
    const seen = (type) => s.run("return window.__drag.includes(arguments[0]);", type);
    const point = (x, y) => desktop.xdotool("mousemove", "--sync", String(Math.round(x)), String(Math.round(y)));
    await point(from.x, from.y);
    await desktop.xdotool("mousedown", "1");
    let step = 0;
    await eventually("the drag to start", async () => {
      step = Math.min(step + 1, 10);
      await point(from.x + ((to.x - from.x) * step) / 10, from.y + ((to.y - from.y) * step) / 10);
      return seen("dragstart");
    }, 60_000);
    // On from the next step: a move to where the pointer already is waits for a motion that
    // never comes.
    for (step++; step <= 10; step++) await point(from.x + ((to.x - from.x) * step) / 10, from.y + ((to.y - from.y) * step) / 10);
    let wiggle = 0;
    const over = () =>
      eventually("the drag over Projects", async () => {
        await s.run("window.__drag = window.__drag.filter((t) => t !== 'dragover');");
        await point(to.x + (wiggle++ % 2 ? 2 : -2), to.y);
        await point(to.x, to.y);
        return seen("dragover");
      }, 60_000);
    // Twice: the toolkit drops only where the target has answered the drag's position, and a
    // busy desktop answers a motion or two late; a person holds the page there a moment too.
    await over();
    await over();
    await desktop.xdotool("mouseup", "1");
    await eventually("the drop", () => seen("drop"), 60_000).catch(async (error) => {
      error.message += ` (events ${JSON.stringify(await s.run("return window.__drag;"))}; keys down at the drag's start ${JSON.stringify(await s.run("return window.__dragKeys;"))})`;
      throw error;
    });
    await eventually("the page no longer under Inbox", () =>
      s.run("return ![...document.querySelectorAll('[data-testid=vault-tree] [data-note-id]')].some((e) => e.dataset.noteId === arguments[0]);", note.id),
      60_000,
    );
    const moved = readdirSync(path.join(s.root, USER, "vault"), { recursive: true }).some((p) => String(p).includes(projects.id) && String(p).endsWith(".md"));
    assert.ok(moved, "the page's file is in Projects");

    // Opened in its new folder, the page still shows its picture.
    const opened = await eventually("Projects' chevron", () =>
      s.run("const r = document.querySelector(`[data-testid=vault-tree] [data-folder-id=${CSS.escape(arguments[0])}]`); return r?.querySelector(':scope > .vault-chevron') ? r.getAttribute('aria-expanded') : null;", projects.id),
      60_000,
    );
    if (opened !== "true") await s.click(`${row(projects.id)}/button[contains(@class,'vault-chevron')]`);
    await s.click(`//*[@data-testid='vault-tree']//*[@data-note-id=${JSON.stringify(note.id)}]`);
    await eventually("the picture drawn on the moved page", () =>
      s.run("const i = document.querySelector('[data-testid=note-page] img'); return !!i && i.complete && i.naturalWidth > 0;"),
      60_000,
    ).catch(async (error) => {
      error.message += ` (the page's pictures: ${await s.run("return [...document.querySelectorAll('[data-testid=note-page] img')].map((i) => i.getAttribute('src')).join(', ');")})`;
      throw error;
    });
  },
);

journey(
  "a page another program writes into the vault shows in its open folder without the folder being opened again",
  async ({ s }) => {
    await pastOnboarding(s);
    // A page of its own gives Inbox its chevron.
    await s.invoke("create_note", { folderId: "Inbox", title: "Pier plan" });
    await s.click("//*[@data-testid='sidebar-vault']");
    const inbox = "document.querySelector('[data-testid=vault-tree] [data-folder-id=Inbox]')";
    await eventually("Inbox's chevron", () => s.run(`return !!${inbox}?.querySelector(':scope > .vault-chevron');`), 60_000);
    if ((await s.run(`return ${inbox}.getAttribute('aria-expanded');`)) !== "true")
      await s.click("//*[@data-testid='vault-tree']//*[@data-folder-id='Inbox']/button[contains(@class,'vault-chevron')]");
    await eventually("Inbox open", () => s.run(`return ${inbox}.getAttribute('aria-expanded') === 'true';`), 60_000);
    const pageRow = () => s.run(`return [...document.querySelectorAll('[data-testid=vault-tree] [data-folder-id=Inbox] + [role=group] [data-note-id]')].map((e) => e.textContent).join("|");`);
    await eventually("Inbox's own page", async () => /Pier plan/.test(await pageRow()), 60_000);
    assert.doesNotMatch(await pageRow(), /Harbour survey/);

    // Written as another editor saves a file, while the folder stays open in the window.
    writeFileSync(path.join(s.root, USER, "vault/folders/Inbox/harbour-survey.md"), "# Harbour survey\n\nDepths along the north wall.\n");
    await eventually("the page under the open Inbox", async () => /Harbour survey/.test(await pageRow()), 60_000);
  },
);

journey(
  "a meeting filed three folders deep, opened from Home, shows every folder of its trail by name, and a crumb renames its folder",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const projects = await s.invoke("create_folder", { parentId: null, name: "Projects", icon: null });
    const harbour = await s.invoke("create_folder", { parentId: projects.id, name: "Harbour", icon: null });
    const surveys = await s.invoke("create_folder", { parentId: harbour.id, name: "Surveys", icon: null });
    const meeting = await startMeeting(s, surveys.id, "Budget review");
    await s.invoke("stop_meeting_recording");
    await eventually("the meeting's file", () => existsSync(path.join(s.root, USER, "vault/folders", meeting.folder_id, "index.md")), 30_000);
    // Home lists what was recorded behind its back once it is drawn again.
    await s.call("POST", "/refresh", {});
    await s.rendered();
    const row = `//*[@data-testid='home-recent']//*[@data-session-id=${JSON.stringify(meeting.id)}]`;
    await eventually("the meeting in Home's Recent", () => s.run("return /Budget review/.test(document.querySelector('[data-testid=home-recent]')?.innerText ?? '');"), 60_000);
    await s.click(row);

    const crumbs = () => s.run("return [...document.querySelectorAll('nav[aria-label=breadcrumb] .top-bar-crumb > span[dir=auto]')].map((e) => e.textContent);");
    const trail = await eventually("the meeting's trail named down to its folder", async () => {
      const shownCrumbs = await crumbs();
      return shownCrumbs.length >= 5 && shownCrumbs.at(-1) === "Budget review" ? shownCrumbs : null;
    }, 60_000);
    assert.deepEqual(trail.slice(0, 4), ["Vault", "Projects", "Harbour", "Surveys"], `the crumbs read ${JSON.stringify(trail)}`);

    // Its ancestor's crumb opens that folder's page under its own trail; its last crumb renames it.
    await s.click("//nav[@aria-label='breadcrumb']//button[contains(@class,'top-bar-crumb')][normalize-space(.)='Harbour']");
    await eventually("Harbour's page", () => s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId === arguments[0];", harbour.id), 30_000);
    assert.deepEqual(await crumbs(), ["Vault", "Projects", "Harbour"]);
    await desktop.clickElement(s, "//nav[@aria-label='breadcrumb']//button[contains(@class,'top-bar-crumb-last')]");
    await eventually("the crumb's name field", () => s.run("return document.activeElement?.classList.contains('top-bar-rename') === true;"), 30_000);
    await desktop.type("Harbour works");
    await desktop.key("Return");
    await eventually("the renamed folder's trail", async () => JSON.stringify(await crumbs()) === JSON.stringify(["Vault", "Projects", "Harbour works"]), 30_000);
    await eventually("the renamed folder's page", () => s.run("const id = document.querySelector('[data-testid=folder-page]')?.dataset.folderId ?? ''; return id !== arguments[0] && id.startsWith(arguments[1]);", harbour.id, `${projects.id}/`), 30_000);
  },
  { session: { audio: true } },
);

journey("Home's week at a glance counts every meeting of a busy week, more than its recent list reads", async ({ s }) => {
  await pastOnboarding(s);
  // Twelve half-hour meetings over the last six days, written as the program keeps them.
  const db = path.join(s.root, `${USER}/meetings.db`);
  await eventually("the meetings database", () => existsSync(db));
  const now = Date.now();
  const rows = Array.from({ length: 12 }, (_, i) => {
    const at = now - (i + 1) * 12 * 3_600_000;
    return `('busy-${i}', 'Meeting ${i}', 'meeting', '${new Date(at).toISOString()}', '${new Date(at + 1_800_000).toISOString()}', 1800, 'completed')`;
  });
  const inserted = spawnSync("sqlite3", [db, `INSERT INTO sessions (id, title, kind, started_at, ended_at, duration_seconds, status) VALUES ${rows.join(", ")};`]);
  assert.equal(inserted.status, 0, String(inserted.stderr));
  // Home reads the sessions again once it is drawn again.
  await s.call("POST", "/refresh", {});
  await s.rendered();
  const stat = (name) => `document.querySelector('[data-stat=${name}] .home-stat-value')?.textContent`;
  const counted = await eventually("the week's twelve meetings counted", () =>
    s.run(`const shown = [${stat("meetings")}, ${stat("captured")}]; return shown[0] === "12" ? shown : null;`), 60_000);
  assert.deepEqual(counted, ["12", "6hrs"]);
});

journey("Home's clock shows the new minute as soon as the minute turns", async ({ s }) => {
  await pastOnboarding(s);
  // The dateline's time, and the time of day as the page's own language writes it.
  const read = () =>
    s.run(`const parts = document.querySelectorAll('[data-testid=home-hero] .home-dateline span');
      const lang = document.documentElement.lang || undefined;
      return { shown: parts[parts.length - 1]?.textContent ?? null, now: new Date().toLocaleTimeString(lang, { hour: "numeric", minute: "2-digit" }), at: Date.now() };`);
  const before = await eventually("Home's clock", async () => {
    const clock = await read();
    return clock.shown ? clock : null;
  }, 30_000);
  // A few seconds past the next minute's turn: a clock timed from the page's start would still
  // show the minute before for most of the minute.
  await new Promise((resolve) => setTimeout(resolve, 60_000 - (before.at % 60_000) + 4_000));
  const after = await read();
  assert.equal(after.shown, after.now, `the clock read ${after.shown} at ${new Date(after.at).toISOString()}`);
});
