// What the program's windows cost: the hidden satellite windows share the main window's web
// process instead of each keeping one of their own, most of them hold no page until they are
// first shown, and one of them still shows at once when asked, drawn by that same process and
// taking the letters typed at once. A vault of hundreds of meetings shows its home and its tree
// while the start-up indexing still runs.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

import { eventually, journey, pastOnboarding, programsOf, shown } from "../desktop.mjs";

// The web engine's page processes the session's program started.
function webProcesses(s) {
  return programsOf(s.root, null).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

// Each window's page: where it is, whether it reads hidden, when its load began and when its
// document had been read and its scripts run (in the clock all pages of the web process share;
// the program hears of a finished load a moment before the page stamps its load event's end).
// A window whose page is made at its first show holds the empty document until then: its entry
// is ["about:blank", visibility, null, null, handle]. Null while a page is between the two.
async function pagesOf(s, handles) {
  const main = await s.call("GET", "/window");
  const pages = [];
  try {
    for (const handle of handles) {
      await s.call("POST", "/window", { handle });
      const page = await s.run(`const n = performance.getEntriesByType("navigation")[0];
        if (location.href === "about:blank") return ["about:blank", document.visibilityState, null, null];
        return location.protocol === "about:" || document.readyState !== "complete" || !n || !n.loadEventEnd
          ? null
          : [location.pathname, document.visibilityState, performance.timeOrigin, performance.timeOrigin + n.domContentLoadedEventEnd];`);
      if (!page) return null;
      pages.push([...page, handle]);
    }
  } finally {
    await s.call("POST", "/window", { handle: main });
  }
  return pages;
}

// The pages once the recorder's, a hidden satellite whose page loads after the main page's
// whether or not it is shown, has loaded: the hidden pages' turn has come and gone.
async function pagesPastTheirTurn(s, handles) {
  return eventually("the hidden pages' turn", async () => {
    const pages = await pagesOf(s, handles);
    return pages?.some(([where]) => where.includes("meeting-recorder")) ? pages : null;
  }, 60_000, 200);
}

// The page of `name` (a part of its path) among the windows, as the handle of its window once
// its page has loaded there.
async function handleOf(s, name) {
  const main = await s.call("GET", "/window");
  try {
    for (const handle of await s.call("GET", "/window/handles")) {
      await s.call("POST", "/window", { handle });
      if (await s.run("return location.pathname.includes(arguments[0]);", name)) return handle;
    }
  } finally {
    await s.call("POST", "/window", { handle: main });
  }
  return null;
}

async function windows(desktop, s) {
  const all = [];
  for (const pid of s.pids()) all.push(...(await desktop.windowsOf(pid)));
  return all.sort();
}

// The session's program stopped and started again on its home, carried over without the first
// start's log, which the next start's is read for.
async function restartedWithoutItsLog(desktop, s) {
  s.keep = true;
  await s.stop();
  const old = s.root;
  const again = await desktop.session({
    furnish: (root) => {
      cpSync(old, root, { recursive: true, force: true });
      rmSync(path.join(root, "state/com.vellumio.desktop/logs"), { recursive: true, force: true });
    },
  });
  rmSync(old, { recursive: true, force: true });
  return again;
}

journey("the hidden satellite windows share the main window's one web process, and one shows at once from it", async ({ s, desktop }) => {
  await pastOnboarding(s);
  // Every window the program makes at start has its view by the time its handle is listed.
  const handles = await eventually("the satellites' views", async () => {
    const list = await s.call("GET", "/window/handles");
    return list.length >= 3 ? list : null;
  }, 30_000);
  assert.ok(handles.length >= 3, JSON.stringify(handles));
  assert.deepEqual(webProcesses(s).length, 1, `web processes: ${webProcesses(s).join(", ")}`);
  // The program's own process draws nothing with GL, so the system's GL driver and the
  // compiler library it links stay out of it; the pages still draw (below).
  const program = programsOf(s.root, null).find((pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "vellumio");
  const drivers = readFileSync(`/proc/${program}/maps`, "utf8").match(/\S*(_dri\.so|libEGL_mesa|libGLX_mesa|libLLVM)\S*/g) ?? [];
  assert.deepEqual([...new Set(drivers)], [], "GL driver libraries in the program's own process");

  // A hidden satellite's page knows it is hidden, which is what keeps its meters from drawing
  // levels nobody sees. The recorder's page loads a while after the main one; the others'
  // (Quick Ask's too) only when their windows are first shown.
  const main = await s.call("GET", "/window");
  const pages = await pagesPastTheirTurn(s, handles);
  await s.call("POST", "/window", { handle: main });
  const recorder = pages.find(([where]) => where.includes("meeting-recorder"));
  assert.deepEqual(recorder?.[1], "hidden", JSON.stringify(pages));
  for (const name of ["mini-bar", "companion", "overlay", "quick-ask"])
    assert.ok(!pages.some(([where]) => where.includes(name)), `${name} made before its window was shown: ${JSON.stringify(pages)}`);

  const before = await windows(desktop, s);
  await s.invoke("toggle_quick_ask", {});
  const added = await eventually("the quick-ask window", async () => {
    const now = (await windows(desktop, s)).filter((id) => !before.includes(id));
    return now.length ? now : null;
  }, 10_000);
  assert.equal(added.length, 1);
  assert.equal(webProcesses(s).length, 1, "showing a satellite starts no web process");
  const quickAsk = await eventually("the quick-ask page", () => handleOf(s, "quick-ask"), 30_000);
  await s.call("POST", "/window", { handle: quickAsk });
  await eventually("the shown quick-ask page to read visible", async () => (await s.run("return document.visibilityState;")) === "visible", 10_000);
  await s.call("POST", "/window", { handle: main });
});

journey("the main window's page loads alone first; the hidden recorder's page follows, and one shown meanwhile draws its page", async ({ s, desktop }) => {
  await pastOnboarding(s);
  // A start on a home past onboarding, as every later start is.
  s.keep = true;
  await s.stop();
  const old = s.root;
  const again = await desktop.session({ furnish: (root) => cpSync(old, root, { recursive: true, force: true }) });
  rmSync(old, { recursive: true, force: true });
  try {
    await eventually("the home", () => shown(again, "home-view"), 120_000, 50);
    // Shown as early as the page allows: its page is loaded for it if it was still waiting.
    const before = await windows(desktop, again);
    await again.invoke("toggle_quick_ask", {});
    await eventually("the quick-ask window", async () => (await windows(desktop, again)).some((id) => !before.includes(id)), 30_000);

    const handles = await eventually("the satellites' views", async () => {
      const list = await again.call("GET", "/window/handles");
      return list.length >= 3 ? list : null;
    }, 30_000);
    const main = await again.call("GET", "/window");
    const pages = await eventually("the shown quick-ask page loaded, past the hidden pages' turn", async () => {
      const all = await pagesPastTheirTurn(again, handles);
      return all.some(([where]) => where.includes("quick-ask")) ? all : null;
    }, 60_000, 200);
    const first = pages.find(([, , , , handle]) => handle === main);
    assert.ok(first, JSON.stringify(pages));
    const quickAsk = pages.find(([where]) => where.includes("quick-ask"));
    assert.ok(quickAsk, JSON.stringify(pages));
    await again.call("POST", "/window", { handle: quickAsk[4] });
    await eventually("the shown quick-ask page drawn", async () => (await again.run(`return document.visibilityState === "visible" && !!document.querySelector('[data-testid="quick-ask"]');`)), 30_000);
    await again.call("POST", "/window", { handle: main });
    // No other page's load began before the main page had been read and run: the hidden pages
    // come after it, not beside it.
    const others = pages.filter((p) => p !== first && p[2] !== null);
    for (const p of others) assert.ok(p[2] >= first[3], `${p[0]} began loading before the main page was read: ${JSON.stringify(pages)}`);
  } finally {
    await again.stop();
  }
});

journey("letters typed into Quick Ask at once after its shortcut, right after a start and before its page has loaded, all reach its question in order", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await eventually("the shortcuts set up", () => s.log().includes("Shortcuts initialized successfully"), 30_000);
  const again = await restartedWithoutItsLog(desktop, s);
  try {
    // The shortcut as soon as the new start has set it up: the hidden pages load only a while
    // after the main one, and the panel's own begins as the panel is shown.
    await eventually("the shortcuts set up again", () => again.log().includes("Shortcuts initialized successfully"), 120_000, 20);
    const before = await windows(desktop, again);
    await desktop.key("ctrl+alt+space");
    const panel = await eventually("the Quick Ask panel focused", async () => {
      const focused = await desktop.focused();
      return !before.includes(focused) && (await windows(desktop, again)).includes(focused) ? focused : null;
    }, 30_000, 20);
    await desktop.type("pier plan", 15);
    const question = async () =>
      (await again.runInEachWindow("return location.pathname.includes('quick-ask') ? document.querySelector('[data-testid=qa-input]')?.value ?? '' : null;"))
        .find((v) => v !== null);
    let last;
    await eventually("the letters in the question", async () => (last = await question()) === "pier plan", 30_000).catch((error) => {
      error.message += ` (the question reads ${JSON.stringify(last)})`;
      throw error;
    });
    assert.equal(await desktop.focused(), panel);
    // How early the letters came, for the reader of a failure: whether the panel held them.
    console.log(again.log().match(/\[shell\] quick_ask_panel (takes keys|page did not say)[^\n]*/)?.[0] ?? "the panel's page took the letters itself");
  } finally {
    await again.stop();
  }
});

journey("a satellite whose page is made at its first show draws it and takes a key typed right after it shows", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const handles = await eventually("the satellites' views", async () => {
    const list = await s.call("GET", "/window/handles");
    return list.length >= 3 ? list : null;
  }, 30_000);
  // Long past the hidden pages' turn, the mini bar has no page yet.
  const pages = await pagesPastTheirTurn(s, handles);
  assert.ok(!pages.some(([where]) => where.includes("mini-bar")), JSON.stringify(pages));
  assert.ok(pages.some(([where]) => where === "about:blank"), JSON.stringify(pages));

  // The tray's entry shows it, and Escape, typed as soon as its window is there and has the
  // focus, before its page has been made, reaches that page, which closes its window.
  const before = await windows(desktop, s);
  await desktop.trayClick("Mini Bar");
  const bar = await eventually("the mini bar's window", async () => (await windows(desktop, s)).find((id) => !before.includes(id)) ?? null, 30_000, 10);
  await desktop.activate(bar);
  await desktop.key("Escape");
  await eventually("the mini bar closed by its page", async () => !(await windows(desktop, s)).includes(bar), 30_000);

  // Its page was made and drew its panel, and is kept: shown again, it is there at once.
  const miniBar = await eventually("the mini bar's page", () => handleOf(s, "mini-bar"), 30_000);
  const main = await s.call("GET", "/window");
  await s.call("POST", "/window", { handle: miniBar });
  try {
    assert.ok(await s.run("return (document.getElementById('root')?.childElementCount ?? 0) > 0;"), "the mini bar's page drew nothing");
    await s.run("window.__kept = true; return true;");
  } finally {
    await s.call("POST", "/window", { handle: main });
  }
  await desktop.trayClick("Mini Bar");
  await eventually("the mini bar again", async () => (await windows(desktop, s)).includes(bar), 30_000);
  await s.call("POST", "/window", { handle: miniBar });
  try {
    assert.equal(await s.run("return window.__kept === true && document.visibilityState;"), "visible", "the mini bar's page was made again");
  } finally {
    await s.call("POST", "/window", { handle: main });
  }
  assert.equal(webProcesses(s).length, 1, `web processes: ${webProcesses(s).join(", ")}`);
});

const SCOPE = "data/com.vellumio.desktop/users/anon";
const MEETINGS = 500;

// `count` meeting folders in the folder `name`, each with a transcript of six hundred lines:
// enough text that indexing it takes the start-up's full-text walk many seconds. The meeting
// file is `file`, and `lines` the transcript's length (none written for 0).
function writeMeetings(vault, name, count, { file = "index.md", lines: length = 600 } = {}) {
  const words = ["budget", "roadmap", "pilings", "harbour", "invoice", "quarter", "design", "review", "north", "signal"];
  for (let i = 0; i < count; i++) {
    const dir = path.join(vault, "folders", name, `2025-01-meeting-${i}`);
    mkdirSync(dir, { recursive: true });
    writeFileSync(
      path.join(dir, file),
      `---\ntitle: Archived meeting ${i}\ntype: meeting\ndate: 2025-01-01T09:00:00Z\nduration: 00:30:00\nstatus: completed\n` +
        `modified_at: 2025-01-01T10:00:00Z\n---\n## Summary\nMeeting ${i} went over the ${words[i % words.length]}.\n`,
    );
    if (length === 0) continue;
    const lines = [];
    for (let k = 0; k < length; k++) {
      const text = Array.from({ length: 12 }, (_, w) => words[(i * 7 + k * 3 + w) % words.length] + ((i + k + w) % 97)).join(" ");
      lines.push(JSON.stringify({ speaker: `S${k % 2}`, start_ms: k * 3000, end_ms: k * 3000 + 2500, text }));
    }
    writeFileSync(path.join(dir, "transcript.jsonl"), lines.join("\n") + "\n");
  }
}

// Meetings kept in the form of an older version (the meeting file named "meeting.md"), which
// every start still looks for and renames.
const LEGACY = 20;

const indexedLines = (log) => (log.match(/\[search\] (indexed \d+ documents|stopped at exit)/g) ?? []).length;

journey("a vault of hundreds of meetings shows its home and its tree while the start-up indexing runs, and start-up brings older meeting files up to date meanwhile", async ({ s, desktop }) => {
  await pastOnboarding(s);
  // The program stops; it starts again on the same home with an archive of meetings added while
  // it was closed, so this start has all of their text to index.
  s.keep = true;
  await s.stop();
  const old = s.root;
  let before = 0;
  const again = await desktop.session({
    furnish: (root) => {
      cpSync(old, root, { recursive: true, force: true });
      writeMeetings(path.join(root, SCOPE, "vault"), "Archive", MEETINGS);
      writeMeetings(path.join(root, SCOPE, "vault"), "Older", LEGACY, { file: "meeting.md", lines: 0 });
      before = indexedLines(readFileSync(path.join(root, "state/com.vellumio.desktop/logs/vellumio.log"), "utf8"));
    },
  });
  rmSync(old, { recursive: true, force: true });
  try {
    await eventually("the home", () => shown(again, "home-view"), 120_000, 50);
    await eventually("the archive in the tree", () => again.run(`return !!document.querySelector('[data-testid="vault-tree"] [data-folder-id="Archive"]');`), 120_000, 50);
    // Both were drawn before this start's indexing said it was done.
    assert.equal(indexedLines(again.log()), before, "the home and the tree waited for the start-up indexing");

    // The archive opens to its first meeting rows; the rest are drawn as the sidebar scrolls down
    // to them, until every meeting has its row.
    const rowsNow = `return document.querySelector('[data-testid="vault-tree"] [data-folder-id="Archive"]').parentElement.querySelectorAll('[role="group"] .vault-meeting-row').length;`;
    await again.run(`document.querySelector('[data-testid="vault-tree"] [data-folder-id="Archive"] .vault-chevron').click(); return true;`);
    const first = await eventually("the archive's first rows", async () => (await again.run(rowsNow)) || null, 120_000);
    assert.ok(first < MEETINGS, `all ${first} rows drawn at once`);
    const rows = await eventually("every row of the archive, scrolled to", async () => {
      await again.run(`document.querySelector('[data-testid="vault-tree"] .vault-rows-later')?.scrollIntoView({ block: "center" }); return true;`);
      const n = await again.run(rowsNow);
      return n >= MEETINGS ? n : null;
    }, 120_000);
    assert.equal(rows, MEETINGS);

    // The older meeting files were renamed to this version's form by the same start, on its own
    // thread beside the window, and the tree lists their folder.
    const older = path.join(again.root, SCOPE, "vault", "folders", "Older");
    await eventually("the older meeting files renamed", () => {
      for (let i = 0; i < LEGACY; i++)
        if (!existsSync(path.join(older, `2025-01-meeting-${i}`, "index.md")) || existsSync(path.join(older, `2025-01-meeting-${i}`, "meeting.md"))) return false;
      return true;
    }, 120_000, 200);
    assert.ok(await again.run(`return !!document.querySelector('[data-testid="vault-tree"] [data-folder-id="Older"]');`), "the older meetings' folder in the tree");

    // The indexing was under way all along: it ends afterwards, with the archive's text in it.
    await eventually("the start-up indexing's end", () => indexedLines(again.log()) > before, 300_000, 500);
    const last = again.log().match(/\[search\] indexed (\d+) documents/g)?.at(-1) ?? "";
    assert.ok(Number(/\d+/.exec(last)?.[0] ?? 0) > 0, `this start's indexing: ${last}`);
  } finally {
    await again.stop();
  }
}, { timeout: 600_000 });

journey("a folder's rows come when it is opened, and a folder and a page another program writes into it show while it stays open", async ({ s }) => {
  await pastOnboarding(s);
  const projects = await s.invoke("create_folder", { parentId: null, name: "Projects", icon: null });
  const harbour = await s.invoke("create_folder", { parentId: projects.id, name: "Harbour", icon: null });
  await s.click("//*[@data-testid='sidebar-vault']");
  const row = (id) => `document.querySelector('[data-testid="vault-tree"] [data-folder-id=${JSON.stringify(id)}]')`;
  const group = `${row(projects.id)}?.parentElement.querySelector(':scope > [role="group"]')`;
  // Shown closed, with the chevron its folder inside gives it, and nothing of that folder drawn.
  await eventually("Projects with its chevron", () => s.run(`return !!${row(projects.id)}?.querySelector(':scope > .vault-chevron');`), 60_000);
  assert.equal(await s.run(`return ${row(projects.id)}.getAttribute('aria-expanded');`), "false");
  assert.equal(await s.run(`return !!${row(harbour.id)};`), false, "a closed folder's rows drawn");

  await s.run(`${row(projects.id)}.querySelector(':scope > .vault-chevron').click(); return true;`);
  await eventually("Harbour under the open Projects", () => s.run(`return !!${group}?.querySelector('[data-folder-id=${JSON.stringify(harbour.id)}]');`), 60_000);

  // Written as another program writes files, while Projects stays open: a folder with a page of
  // its own, and a page beside it.
  const dir = path.join(s.root, SCOPE, "vault", "folders", projects.id);
  mkdirSync(path.join(dir, "pier"), { recursive: true });
  writeFileSync(path.join(dir, "pier", "plan.md"), "# Pier plan\n\nPiles along the south wall.\n");
  writeFileSync(path.join(dir, "tide-table.md"), "# Tide table\n\nHigh water at noon.\n");
  const inside = () => s.run(`return [...(${group}?.querySelectorAll('[data-folder-id], [data-note-id]') ?? [])].map((e) => e.textContent).join("|");`);
  await eventually("the folder and the page under the open Projects", async () => {
    const shown = await inside();
    return /Tide table/.test(shown) && /pier/.test(shown) && /Harbour/.test(shown);
  }, 60_000);
  assert.equal(await s.run(`return ${row(projects.id)}.getAttribute('aria-expanded');`), "true");
});

journey("two satellites shown in the first moment after a start, before the hidden pages' turn, each draw their page from the one web process", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const again = await restartedWithoutItsLog(desktop, s);
  try {
    // Quick Ask by its shortcut as soon as the start has set it up, while the satellites' views
    // may still be loading the empty documents they wait in; the companion as soon as the main
    // page answers. The hidden pages' own turn comes a while after the main page.
    const before = await windows(desktop, again);
    await eventually("the shortcuts set up", () => again.log().includes("Shortcuts initialized successfully"), 120_000, 10);
    await desktop.key("ctrl+alt+space");
    await eventually("the main page's bridge", () => again.invoke("toggle_companion_panel", {}).then(() => true, () => false), 60_000, 20);
    const shownAt = Date.now();
    await eventually("both windows shown", async () => (await windows(desktop, again)).filter((id) => !before.includes(id)).length >= 2, 30_000);
    const handles = await eventually("the satellites' views", async () => {
      const list = await again.call("GET", "/window/handles");
      return list.length >= 3 ? list : null;
    }, 30_000);
    const main = await again.call("GET", "/window");
    const drawn = async (name) => {
      for (const handle of handles) {
        if (handle === main) continue;
        await again.call("POST", "/window", { handle });
        const page = await again.run(`return location.pathname.includes(${JSON.stringify(name)}) ? [document.visibilityState, document.querySelector('#root')?.childElementCount ?? 0] : null;`);
        if (page) return page[0] === "visible" && page[1] > 0;
      }
      return false;
    };
    try {
      await eventually("the quick-ask page drawn in its shown window", () => drawn("quick-ask"), 30_000);
      await eventually("the companion page drawn in its shown window", () => drawn("companion"), 30_000);
    } finally {
      await again.call("POST", "/window", { handle: main });
    }
    console.log(`both satellites drawn ${Date.now() - shownAt} ms after they were shown`);
    assert.equal(webProcesses(again).length, 1, `web processes: ${webProcesses(again).join(", ")}`);
  } finally {
    await again.stop();
  }
});
