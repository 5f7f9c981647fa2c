// How the program looks to a person on a Linux desktop without an emoji font, in the dark theme:
// accessibility (axe-core in the real web views), the pages in English, German and Arabic kept
// as screenshots, and three typed spaces that stay three spaces on screen and in the file.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

import { USER, eventually, journey, pastOnboarding, shown, startMeeting } from "../desktop.mjs";

const require = createRequire(path.join(import.meta.dirname, "../../../frontend/package.json"));
const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// The sidebar rows of the main window's sections.
const SECTIONS = ["home", "vault", "dictation", "templates", "routines", "knowledge", "people", "settings"];

// axe-core over the current page: the critical and serious violations, each with its nodes.
const RUN_AXE = `
  const done = arguments[arguments.length - 1];
  window.axe.run(document, { resultTypes: ["violations"] }).then(
    (r) => done(r.violations
      .filter((v) => v.impact === "critical" || v.impact === "serious")
      .map((v) => ({
        id: v.id,
        impact: v.impact,
        nodes: v.nodes.slice(0, 4).map((n) => n.target.join(" ") + " " + (n.failureSummary || "").split("\\n").slice(1, 2).join("")),
      }))),
    (e) => done([{ id: "axe-error", impact: "critical", nodes: [String(e)] }]));`;

// The states of the bundled emoji faces, once the page has none loading (false before).
const EMOJI_FACES = `
  const faces = [...document.fonts].filter((f) => f.family.includes("Vellumio Emoji")).map((f) => f.status);
  return document.fonts.status === "loaded" && !faces.includes("loading") && faces.join(",");`;

// The first emoji cell's glyph drawn on a canvas in the cell's own font, in black: the number of
// strongly coloured pixels (a monochrome fallback or an empty box has none).
const COLOURED_PIXELS = `
  const done = arguments[arguments.length - 1];
  const cell = document.querySelector(".emoji-cell");
  const text = cell.textContent;
  const font = "40px " + getComputedStyle(cell).fontFamily;
  document.fonts.load(font, text).then(() => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 56;
    const g = canvas.getContext("2d");
    g.font = font;
    g.textBaseline = "top";
    g.fillStyle = "#000";
    g.fillText(text, 4, 4);
    const d = g.getImageData(0, 0, 56, 56).data;
    let pixels = 0;
    for (let i = 0; i < d.length; i += 4)
      if (d[i + 3] > 200 && Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 60) pixels++;
    done({ text, font, pixels });
  }, (e) => done({ text, font, pixels: 0, error: String(e) }));`;

// Text in the pages' own font, drawn white on a canvas once every face it asks for has loaded:
// the number of opaque pixels that are not white. A text face draws in the colour it is given;
// an emoji face draws its own colours (a digit of a colour emoji font is a grey picture, which
// on the dark theme is text nobody can read).
const TEXT_NOT_IN_ITS_COLOUR = `
  const done = arguments[arguments.length - 1];
  const text = arguments[0];
  const font = "40px " + getComputedStyle(document.body).fontFamily;
  document.fonts.load(font, text).then(() => {
    const canvas = document.createElement("canvas");
    canvas.width = 60 * text.length;
    canvas.height = 60;
    const g = canvas.getContext("2d");
    g.font = font;
    g.textBaseline = "top";
    g.fillStyle = "#fff";
    g.fillText(text, 4, 4);
    const d = g.getImageData(0, 0, canvas.width, canvas.height).data;
    let drawn = 0, other = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] < 200) continue;
      drawn++;
      if (Math.min(d[i], d[i + 1], d[i + 2]) < 200) other++;
    }
    done({ font, drawn, other });
  }, (e) => done({ font, drawn: 0, other: -1, error: String(e) }));`;

async function axeFaults(s) {
  // Colours are measured once the page has settled: a section fading in reads as faint text.
  // Only its short entry animations are waited for (a spinner or a progress strip runs on).
  await eventually("the section's entry to end", () =>
    s.run("return [...document.querySelectorAll('.section-enter, .ob-step')].every((e) => e.getAnimations().every((a) => a.playState !== 'running'));"),
  );
  if (!(await s.run("return typeof window.axe === 'object';"))) await s.run(`${AXE}\nreturn typeof window.axe;`);
  return s.runAsync(RUN_AXE);
}

function describeFaults(where, faults) {
  return faults.map((f) => `${where}: ${f.impact} ${f.id}\n    ${f.nodes.join("\n    ")}`);
}

async function openSection(s, id) {
  await eventually(`the ${id} section`, async () => {
    await s.click(`//*[@data-testid='sidebar-${id}']`);
    return s.run("return document.querySelector('[data-section]')?.dataset.section ?? document.querySelector('main')?.dataset.section ?? true;");
  });
  // The section's view has rendered its first content.
  await eventually(`the ${id} view`, () => s.run("return document.querySelectorAll('main *').length > 3 || document.querySelectorAll('[role=main] *').length > 3;"));
}

// A meeting, recorded for a moment from the fake microphone; the page is read anew so that its
// stores list it.
async function furnishMeeting(s) {
  const meeting = await startMeeting(s, "Inbox", "Planning with the field team");
  await s.invoke("stop_meeting_recording");
  await s.call("POST", "/refresh", {});
  await s.rendered();
  await eventually("Home", () => shown(s, "home-view"), 30_000);
  return meeting;
}

// A new page in the Inbox, made as a person makes one: the folder row's "New page" button and
// the title typed into its field. The page opens; its id.
async function newPage(s, title) {
  await s.click("//*[@data-testid='sidebar-vault']");
  // The row's buttons show while the row has the focus (or the pointer).
  await eventually("the Inbox row", () => s.run("const r = document.querySelector('.vault-folder-row[data-folder-id=\"Inbox\"]'); r?.focus(); return !!r;"));
  await s.click("//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']//button[contains(@class,'vault-row-action')][1]");
  await s.type("//*[@data-testid='vault-new-note-field']//input | //input[@data-testid='vault-new-note-field']", `${title}\uE007`);
  await eventually("the new page", () => shown(s, "note-page"));
  await eventually("the editor", () => shown(s, "rich-editor"));
  return s.run("return document.querySelector('[data-testid=note-page]').dataset.noteId;");
}

// Opens a page already listed in the tree.
async function openNote(s, noteId) {
  await s.click("//*[@data-testid='sidebar-vault']");
  await s.click(`//*[contains(@class,'vault-page-row')][@data-note-id='${noteId}']`);
  await eventually("the editor", () => shown(s, "rich-editor"));
}

async function openMeeting(s, folderId) {
  await s.click("//*[@data-testid='sidebar-vault']");
  await eventually("the meeting page", async () => {
    await s.run(`document.querySelector('.vault-folder-row[data-folder-id="Inbox"] .vault-chevron:not(.is-open)')?.click(); return true;`);
    const row = await s.run(`return !!document.querySelector('[data-folder-id="${folderId}"]');`);
    if (!row) return false;
    await s.click(`//*[@data-folder-id='${folderId}']`);
    // The page itself, past its "Loading meeting…".
    return shown(s, "transcript-header");
  }, 40_000);
}

journey(
  "axe-core finds no critical or serious fault in any section of the main window nor in any satellite window",
  async ({ s, desktop }) => {
    const faults = [];
    await s.rendered();
    await eventually("the welcome step", () => shown(s, "onboarding-welcome"), 30_000);
    faults.push(...describeFaults("onboarding", await axeFaults(s)));

    await pastOnboarding(s);
    const meeting = await furnishMeeting(s);
    const noteId = await newPage(s, "Field visit");
    for (const id of SECTIONS) {
      await openSection(s, id);
      faults.push(...describeFaults(`section ${id}`, await axeFaults(s)));
    }
    // Every page of Settings, from its navigation.
    const pages = await s.run("return document.querySelectorAll('.settings-nav-item').length;");
    assert.ok(pages > 1, `settings pages: ${pages}`);
    for (let i = 0; i < pages; i++) {
      const page = await s.run("const item = document.querySelectorAll('.settings-nav-item')[arguments[0]]; item.click(); return item.textContent;", i);
      await eventually(`the settings page ${page}`, () => s.run("return document.querySelector('[data-testid=settings-current]')?.textContent === arguments[0];", page));
      faults.push(...describeFaults(`settings ${page}`, await axeFaults(s)));
    }
    await openNote(s, noteId);
    faults.push(...describeFaults("a note page", await axeFaults(s)));
    // A meeting's page with each of its panel's tabs.
    await openMeeting(s, meeting.folder_id);
    for (const tab of await s.run("return [...document.querySelectorAll('[data-testid^=panel-tab-]')].map((t) => t.dataset.testid);")) {
      await s.click(`//*[@data-testid='${tab}']`);
      await eventually(`the ${tab} tab`, () => s.run("return document.querySelector(`[data-testid=${arguments[0]}]`)?.getAttribute('aria-selected') === 'true';", tab));
      faults.push(...describeFaults(`a meeting page, ${tab}`, await axeFaults(s)));
    }

    // Every other window the program keeps: the satellites. Most make their page at their first
    // show: Quick Ask and the companion are shown by their commands, the mini bar by the tray
    // icon, and the recording overlay, which only a dictation shows, and the meeting banner,
    // which only a call's card shows, have their pages opened in their hidden windows, the two
    // left on their empty documents (told apart by their sizes: the banner's is 360×240).
    const main = await s.call("GET", "/window");
    await s.invoke("toggle_quick_ask", {});
    await s.invoke("hide_quick_ask", {});
    await s.invoke("toggle_companion_panel", {});
    await desktop.trayActivate();
    const origin = await s.run("return location.origin;");
    const blank = async () => {
      const out = [];
      for (const handle of await s.call("GET", "/window/handles")) {
        await s.call("POST", "/window", { handle });
        if ((await s.run("return location.href;")) === "about:blank") out.push(handle);
      }
      await s.call("POST", "/window", { handle: main });
      return out;
    };
    const left = await eventually("the shown satellites' pages made", async () => {
      const now = await blank();
      return now.length <= 2 ? now : null;
    }, 60_000, 200);
    for (const handle of left) {
      await s.call("POST", "/window", { handle });
      const { width, height } = await s.call("GET", "/window/rect");
      const page = width === 360 && height === 240 ? "meeting-banner" : "overlay";
      await s.call("POST", "/url", { url: `${origin}/src/${page}/index.html` });
      await s.call("POST", "/window", { handle: main });
    }
    const handles = await s.call("GET", "/window/handles");
    assert.ok(handles.length > 1, `window handles: ${JSON.stringify(handles)}`);
    for (const handle of handles.filter((h) => h !== main)) {
      await s.call("POST", "/window", { handle });
      const where = await s.run("return location.pathname;");
      await eventually(`the page of ${where}`, () => s.run("return document.readyState === 'complete' && !!document.getElementById('root');"));
      faults.push(...describeFaults(`satellite ${where}`, await axeFaults(s)));
    }
    await s.call("POST", "/window", { handle: main });
    assert.deepEqual(faults, []);
  },
  { session: { audio: true }, timeout: 600_000 },
);

journey(
  "home, a meeting, the editor's toolbar, settings and the icon picker in the dark theme in English, German and Arabic",
  async ({ s, desktop, artifacts }) => {
    mkdirSync(artifacts, { recursive: true });
    await pastOnboarding(s);
    const meeting = await furnishMeeting(s);
    const noteId = await newPage(s, "Field visit");
    // Each language reads the page anew, and its tree lists a folder's pages from the notes
    // index, which the vault watcher brings up to date a moment after the page's file is
    // written: the page is waited for there first.
    await eventually("the page in its folder's listing", async () =>
      (await s.invoke("list_notes_in_folder", { folderId: "Inbox" })).some((n) => n.id === noteId),
    60_000);
    const keep = async (name) => {
      // The whole screen as the person sees it (a page that keeps animating, such as a meeting
      // still processing, can hold the web view's own screenshot past its time).
      const file = path.join(artifacts, `${name}.png`);
      await desktop.grab(file);
      console.log(`[journey] ${file}`);
    };
    for (const language of ["en", "de", "ar"]) {
      await s.invoke("change_app_language_setting", { language });
      await s.call("POST", "/refresh", {});
      await s.rendered();
      await eventually("Home", () => shown(s, "home-view"), 30_000);
      await eventually(`the page in ${language}`, () => s.run("return document.documentElement.lang === arguments[0];", language));
      assert.equal(await s.run("return document.documentElement.dir;"), language === "ar" ? "rtl" : "ltr");
      await keep(`${language}-home`);

      await openMeeting(s, meeting.folder_id);
      await keep(`${language}-meeting`);

      await openNote(s, noteId);
      await eventually("the formatting bar", () => shown(s, "formatting-bar"));
      await keep(`${language}-editor-toolbar`);

      // The page's "Add icon" (the first of its chips).
      await s.click("(//*[@data-testid='note-page']//*[@data-testid='page-chips']//button)[1]");
      await eventually("the icon picker", () => shown(s, "icon-picker"));
      // The emoji tab, drawn with the font the pages bring.
      await s.run("document.querySelectorAll('[data-testid=icon-picker] [role=tab]')[0]?.click(); return true;");
      // The page is busy for a long while as the tab first draws its emoji (up to minutes on a
      // loaded machine), so the ceiling is generous.
      await eventually("the emoji", () => s.run("return document.querySelectorAll('.emoji-cell').length > 20;"), 180_000);
      // Every bundled emoji face the page asked for loads: once the set has nothing left to
      // load, none of them is in error. (The set's own status tells when loading has ended: a
      // face still loading past its block period reads "error" in WebKit until it has loaded.)
      const asked = Date.now();
      const faces = await eventually("the emoji faces to load", () => s.run(EMOJI_FACES), 180_000);
      console.log(`[journey] ${language}: the emoji faces after ${Date.now() - asked} ms: ${faces}`);
      assert.ok(faces.includes("loaded"), `the emoji faces: ${faces}`);
      assert.ok(!faces.includes("error"), `the emoji faces: ${faces}`);
      // The first emoji of the tab drawn in the cells' own font is drawn in colour (a face
      // missing or failed leaves a grey fallback glyph or an empty box).
      const coloured = await s.runAsync(COLOURED_PIXELS);
      assert.ok(coloured.pixels > 100, `the emoji ${coloured.text} in colour: ${JSON.stringify(coloured)}`);
      const settled = await eventually("the emoji faces to settle", () => s.run(EMOJI_FACES), 180_000);
      assert.ok(!settled.includes("error"), `the emoji faces: ${settled}`);
      await keep(`${language}-icon-picker`);
      await s.run("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;");

      await s.click("//*[@data-testid='sidebar-settings']");
      await eventually("Settings", () => s.run("return !!document.querySelector('.settings-nav');"));
      await keep(`${language}-settings`);
    }
  },
  { session: { audio: true }, timeout: 600_000 },
);

journey("digits and the signs # * © ® ™ ↔ in the pages' text are drawn in the text's colour on a desktop without an emoji font", async ({ s }) => {
  await pastOnboarding(s);
  for (const text of ["0123456789", "# * © ® ™ ↔"]) {
    const seen = await s.runAsync(TEXT_NOT_IN_ITS_COLOUR, text);
    assert.ok(seen.drawn > 100, `${text} drawn: ${JSON.stringify(seen)}`);
    assert.equal(seen.other, 0, `${text} in the text's colour: ${JSON.stringify(seen)}`);
  }
});

journey("three spaces typed in a note stay three spaces on screen and three plain spaces in its file", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const noteId = await newPage(s, "Spacing");
  // The editor's base style sheet reached the page: runs of spaces are kept while typing.
  assert.equal(await s.run("return getComputedStyle(document.querySelector('[data-testid=rich-editor]')).whiteSpace;"), "break-spaces");
  // Below the page's heading, in a paragraph of its own.
  await desktop.clickElement(s, "//*[@data-testid='rich-editor']");
  await desktop.key("ctrl+End", "Return");
  await desktop.type("a   b");
  const last = "const ps = document.querySelectorAll('[data-testid=rich-editor] p'); return ps.length ? ps[ps.length - 1].textContent : '';";
  await eventually("the typed text", async () => (await s.run(last)).endsWith("b"));
  const shownText = await s.run(last);
  assert.equal(shownText, "a   b", `on screen: ${JSON.stringify(shownText)}`);
  // The folder's listing is read from the notes index, which the vault watcher brings up to date
  // a moment after the page's file is written.
  const note = await eventually("the page in its folder's listing", async () =>
    (await s.invoke("list_notes_in_folder", { folderId: "Inbox" })).find((n) => n.id === noteId),
  60_000);
  const file = path.isAbsolute(note.file_path) ? note.file_path : path.join(s.root, USER, "vault", note.file_path);
  const saved = await eventually("the saved page", () => {
    const text = existsSync(file) ? readFileSync(file, "utf8") : "";
    return /\na[ \u00a0]+b/.test(text) ? text : false;
  }, 60_000);
  const run = /\na([ \u00a0]+)b/.exec(saved)[1];
  assert.equal(JSON.stringify(run), JSON.stringify("   "), `the file holds ${JSON.stringify(run)}`);
}, { timeout: 600_000 });

journey("the search palette, with its actions and the pages it found, has no critical or serious axe fault, and its field names the row the arrow keys reach", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const note = await s.invoke("create_note", { folderId: "Inbox", title: "Harbour log" });
  await s.invoke("update_note", { noteId: note.id, markdown: "Under the old pier the pilings have gone soft.\n", title: null });
  const other = await s.invoke("create_note", { folderId: "Inbox", title: "Pier repairs" });
  await s.invoke("update_note", { noteId: other.id, markdown: "New pilings by June.\n", title: null });
  await eventually("the pages found by their word", async () => (await s.invoke("search_notes", { query: "pilings", limit: 20 })).length === 2);
  await desktop.clickElement(s, "//*[@data-testid='home-view']");
  await desktop.key("ctrl+k");
  await eventually("the palette's focused field", () => s.run("return document.activeElement?.classList.contains('palette-input') === true;"));
  // The actions and the recent pages, then what a word finds.
  const faults = describeFaults("the palette", await axeFaults(s));
  await desktop.type("pilings");
  await eventually("the pages in the palette's list", () => s.run("const r = document.querySelector('[data-testid=palette-results]')?.textContent ?? ''; return r.includes('Harbour log') && r.includes('Pier repairs');"));
  faults.push(...describeFaults("the palette's results", await axeFaults(s)));
  assert.deepEqual(faults, []);

  // What a screen reader reads out as the person moves: the row the field points at.
  const named = () =>
    s.run(`const f = document.activeElement;
      const id = f?.getAttribute('aria-activedescendant');
      const row = id ? document.getElementById(id) : null;
      return f?.getAttribute('role') === 'combobox' && row?.getAttribute('role') === 'option' && row.getAttribute('aria-selected') === 'true' && row.classList.contains('palette-item-active') ? row.textContent : null;`);
  const first = await eventually("the field naming the row the keys are on", named);
  await desktop.key("Down");
  await eventually("the field naming the row the arrow reached", async () => {
    const text = await named();
    return text !== null && text !== first;
  });
});
