// The windowed program's weight and first draws, on the desktop the journeys use (Xvfb, openbox,
// a session bus of its own, dark theme, signed out, loopback only), for an empty vault and a
// fixture vault, as whole-process figures:
//
//   - PSS of the program and every process it started (the web engine's web and network
//     processes) after an idle while, from /proc/<pid>/smaps_rollup, and how many web processes;
//   - start → home drawn: from the program's start (its process's, launched by WebKitWebDriver;
//     the driver's own start before it is reported beside) to the home view in the main window's
//     page, as the driver's poll sees it (every 25 ms; with --log also the page's first
//     contentful paint, which on the home is the home drawn);
//   - the tree's first draw: from the program's start to the first row of the folder tree;
//   - expanding a folder of a fixture vault's tree (--expand ID, default "Team 0"): from the
//     click on its chevron to the frame after its rows were committed, timed in the page;
//   - the satellite windows (Quick Ask, the companion panel, with --recorder the meeting recorder
//     after a Start), each shown five times once the idle figures are taken: from its trigger to
//     its X window mapped and to its page's content drawn, for its first show and the later ones;
//     the recorder is shown by five Starts, each of a meeting of its own (stopped to hide it),
//     timed from the back end's answer to the frame that first shows the new meeting, as its
//     page sees it (and when the driver's poll saw it);
//   - a big folder's page, last (--open ID, default "Recordings", the fixture vaults' folder of
//     1,000 pages): the Vault section opened (from its click to the frame after its first
//     folder's page), then the folder clicked in its tree; from the click to the frame after its
//     page is drawn, and the longest gap between frames in the 5 s after (the page reads what
//     each of its pages holds);
//   - idle CPU: the program's and its processes' user and system time over the idle while, as a
//     share of one core; the idle while starts --idle-after seconds (60) after the launch;
//   - search as you type: the palette opened with Ctrl+K, a word typed into it key by key as real
//     X11 key events (--type-delay ms between keys, 120), timed in the page from the last keydown
//     to the mutation that makes the heading name the whole word above its rows (and to the frame
//     after it); --search-reps times per word (5), the median. Each --word (default: a rare, a
//     mid and a common word of the search_bench fixtures) is measured once the log says the
//     start-up indexing finished (--index-wait s, 900), after the idle figures. A heading that
//     names a query above the rows of another is counted as stale.
//
// --yardstick: first weighs build/window_yardstick (one GTK window, one WebKitGTK view of a static
// page) after the same idle while on the same desktop, twice: with the engine's defaults, and
// drawing as the program has the engine draw (--as-program: no GPU, drawn pages handed over in
// shared memory), which is the form to read the program against.
//
// --heaptrack DIR: the measured start runs under heaptrack (Debian's package), and once the idle
// figures are taken the program is ended at once (SIGKILL), so that what heaptrack counts as
// never freed is the heap the idle program held; the heap is then printed by the structure that
// holds it (the program's own frame nearest to each allocation) and the rest of that size's measures are skipped.
//
// Each size starts the program once to leave onboarding behind, then measures a warm start.
//
// --indexed-home: as --settled-home, and the first start also runs on until its start-up indexing
// has ended, and the measured start is a restart on that same home where it lies (the full-text
// index records the vault's place, and a copy elsewhere is indexed again), so that the measured
// start's idle while is the idle of a program whose full-text index is already whole (a large
// vault's first indexing otherwise still runs in it).
//
//   node bench/window_bench.mjs [--fixture DIR]... [--idle 60] [--idle-after 60] [--program build/vellumio]
//     [--word W]... [--search-reps 5] [--type-delay 120] [--index-wait 900] [--no-search] [--settled-home] [--indexed-home] [--each]
//     [--recorder] [--fixtures-only] [--yardstick] [--heaptrack DIR]
//
// --settled-home: the first start runs on until its start-up has written the notes index (the last
// of the JSON indexes), and the measured start's home is copied with its files' times, as a
// program restarted on its own home finds it: what the last run wrote still describes the vault.
//
// DIR is a vault folder, e.g. the one `build/search_bench --sizes 2000 --keep /tmp/wb
// --rebuild-only 1 --peer 0` leaves at /tmp/wb/n2000/vault, copied into the home's vault (the
// vault's files are all the writer leaves there: it can be stopped once it reports the vault
// written); each --fixture is measured after the empty vault (alone with --fixtures-only). The desktop brings its own X server and session bus
// (tests/e2e/desktop.mjs); `--log` prints the program's log up to the home drawn, with when the
// program's processes began and the main page's navigation times (all in ms after the launch),
// and `--trace` sets the log's level to trace for the measured start (the set-up's steps, each
// page's load events and every command's time on the window's thread or in the pool).
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Desktop, USER, eventually, pastOnboarding, programsOf, shown, sleep } from "../tests/e2e/desktop.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..");

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : fallback;
};
const fixtures = args.flatMap((a, i) => (a === "--fixture" && args[i + 1] ? [args[i + 1]] : []));
const idleSeconds = Number(option("idle", "60"));
const idleAfterSeconds = Number(option("idle-after", "60"));
const givenWords = args.flatMap((a, i) => (a === "--word" && args[i + 1] ? [args[i + 1]] : []));
// A rare, a mid and a common word of the search_bench fixtures' vocabulary.
const searchWords = givenWords.length ? givenWords : ["renloquidor", "aneskador", "tobaespe"];
const searchReps = Number(option("search-reps", "5"));
const typeDelayMs = Number(option("type-delay", "120"));
const indexWaitSeconds = Number(option("index-wait", "900"));
process.env.VELLUMIO_BIN = path.resolve(option("program", process.env.VELLUMIO_BIN ?? path.join(repo, "build/vellumio")));

// A process's PSS and the anonymous part of it (its heaps and stacks: what it made itself, not
// the libraries it shares with other programs of the machine, whose share moves with them).
function pssKib(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return { pss: field("Pss"), anon: field("Pss_Anon") };
  } catch {
    return { pss: 0, anon: 0 };
  }
}

// The heap a heaptrack profile counts as never freed, by the program's own frame nearest to each
// allocation (its first frame in the program's namespace that is not the standard library's):
// the structure that holds it, or the function that made it.
function heapByStructure(profile, rows = 25) {
  const stacks = path.join(mkdtempSync(path.join(tmpdir(), "heap-")), "leaked.txt");
  const summary = execFileSync("heaptrack_print", ["-f", profile, "--print-leaks", "0", "--print-peaks", "0", "--print-allocators", "0",
    "--print-temporary", "0", "-F", stacks, "--flamegraph-cost-type", "leaked"], { encoding: "utf8", maxBuffer: 64 << 20, stdio: ["ignore", "pipe", "ignore"] });
  const peak = /peak heap memory consumption: (\S+)/.exec(summary)?.[1] ?? "?";
  const by = new Map();
  let total = 0;
  for (const line of readFileSync(stacks, "utf8").split("\n")) {
    const cut = line.lastIndexOf(" ");
    const bytes = Number(line.slice(cut + 1));
    if (!(bytes > 0)) continue;
    total += bytes;
    const frames = line.slice(0, cut).split(";").filter((f) => f.includes("vellumio::") && !f.startsWith("std::") && !f.startsWith("void std::"));
    const key = frames.length ? frames[frames.length - 1].replace(/ \(.*$/, "").slice(0, 140) : "(outside the program's code)";
    by.set(key, (by.get(key) ?? 0) + bytes);
  }
  rmSync(path.dirname(stacks), { recursive: true, force: true });
  const size = (bytes) => `${(bytes / 1048576).toFixed(2)} MiB`.padStart(10);
  const rowsOut = [...by].sort((a, b) => b[1] - a[1]).slice(0, rows).map(([k, b]) => `  ${size(b)}  ${k}`);
  return [`  ${size(total)}  in all (the heap's peak since the start: ${peak})`, ...rowsOut].join("\n");
}

function commOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

// The program's processes and their PSS, by kind.
function weigh(root) {
  const out = { total: 0, program: 0, web: 0, webProcesses: 0, other: 0, anon: { total: 0, program: 0, web: 0 }, each: [] };
  for (const pid of programsOf(root, null)) {
    const { pss: kib, anon } = pssKib(pid);
    const comm = commOf(pid);
    out.each.push({ comm, pss: kib, anon });
    out.total += kib;
    out.anon.total += anon;
    if (comm.startsWith("WebKitWebProces")) {
      out.web += kib;
      out.anon.web += anon;
      out.webProcesses += 1;
    } else if (comm.startsWith("vellumio")) {
      out.program += kib;
      out.anon.program += anon;
    } else out.other += kib;
  }
  return out;
}

// When the process `pid` began, as a wall-clock time in ms (to the kernel's 10 ms tick).
function startedAt(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const ticksAfterBoot = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
    const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
    return Date.now() - (uptime * 1000 - ticksAfterBoot * 10);
  } catch {
    return null;
  }
}

// The user and system time of the program's processes so far, in clock ticks (1/100 s), by pid.
function ticks(root) {
  const out = new Map();
  for (const pid of programsOf(root, null)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      out.set(pid, Number(fields[11]) + Number(fields[12]));
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

// The measured start's log: with --indexed-home the program restarts on the first start's home,
// whose log holds that start's lines too.
function logSince(s, fromMs) {
  const lines = s.log().split("\n");
  const first = lines.findIndex((line) => Date.parse(line.slice(0, 24)) >= fromMs);
  return first < 0 ? "" : lines.slice(first).join("\n");
}

// When the measured start's indexing logged its end (ms of the clock) and how many documents
// it counted; null while it has not.
function indexedIn(s, fromMs) {
  const found = /^(\S+) .*\[search\] indexed (\d+) documents/m.exec(logSince(s, fromMs));
  return found ? { at: Date.parse(found[1]), documents: Number(found[2]) } : null;
}

// The moment `script` first answers true in the main window's page, polled through the driver.
async function whenShown(s, what, script, timeoutMs = 120_000) {
  await eventually(what, () => s.run(script), timeoutMs, 25);
  return Date.now();
}

// Installed in the page before a word is typed: the last keydown in the palette's field, and
// every change of what the palette's results section shows, as { at, heading query, rows }.
// The word is drawn at the first change whose heading names it with its rows (or its "no
// matches" line) beneath; a heading whose query changed while the rows stayed those shown
// under the previous query is stale.
const WATCH_TYPING = `
  const word = arguments[0];
  const w = { word, lastKey: null, keys: 0, drawn: null, frame: null, stale: [], seen: [] };
  window.__typing = w;
  const field = document.querySelector('.palette-input');
  const onKey = (e) => {
    if (e.target === field) { w.lastKey = performance.now(); w.keys += 1; }
  };
  document.addEventListener('keydown', onKey, true);
  const state = () => {
    const box = document.querySelector('[data-testid="palette-results"]');
    if (!box) return null;
    const heading = box.querySelector('h3')?.textContent ?? '';
    const query = /"(.*)"/.exec(heading)?.[1] ?? null;
    const rows = [...box.querySelectorAll('li')].map((li) => li.textContent).join('\\n');
    const empty = !!box.querySelector('.palette-empty');
    return { query, rows, count: box.querySelectorAll('li').length, empty };
  };
  let last = state();
  const watch = new MutationObserver(() => {
    const now = performance.now();
    const next = state();
    if (!next) return;
    if (last && next.query !== last.query && next.rows === last.rows && next.count > 0)
      w.stale.push({ from: last.query, to: next.query, at: now });
    if (!last || next.query !== last.query || next.rows !== last.rows)
      w.seen.push({ at: now, query: next.query, count: next.count });
    last = next;
    if (w.drawn === null && next.query === word && (next.count > 0 || next.empty)) {
      w.drawn = now;
      w.count = next.count;
      requestAnimationFrame(() => { w.frame = performance.now(); });
    }
  });
  watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  w.stop = () => { watch.disconnect(); document.removeEventListener('keydown', onKey, true); };
  return true;`;

const median = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : null;
};

const paletteOpen = (s) => s.run("return !!document.querySelector('[data-testid=\"search-palette\"]');");

// Search as you type in the main window: for each word, --search-reps times, the palette
// opened with Ctrl+K, the word typed key by key, the time from the last key to its rows.
async function searchAsYouType(desktop, s) {
  // Home first: a meeting the recorder's shows started moves the window to the vault.
  await s.click("//*[@data-testid='sidebar-home']");
  await desktop.clickElement(s, "//*[@data-testid='home-view']");
  const out = [];
  for (const word of searchWords) {
    const runs = [];
    for (let k = 0; k < searchReps; ++k) {
      if (await paletteOpen(s)) {
        await desktop.key("Escape");
        await eventually("the palette closed", async () => !(await paletteOpen(s)), 30_000);
      }
      await desktop.key("ctrl+k");
      await eventually("the palette's focused field", () =>
        s.run("const e = document.activeElement; return !!e && e.classList.contains('palette-input');"), 30_000);
      // The empty query's answer (the recent items) first, so it cannot land among the keys.
      await eventually("the palette's recent items", () =>
        s.run(`const h = document.querySelector('[data-testid="palette-results"] h3');
               return !!h && !/"/.test(h.textContent);`), 60_000);
      await s.run(WATCH_TYPING, word);
      await desktop.type(word, typeDelayMs);
      const seen = await eventually(
        `the rows for "${word}"`,
        () =>
          s.run(`const w = window.__typing;
                 return w.drawn !== null && w.frame !== null
                   ? { drawn: w.drawn, frame: w.frame, lastKey: w.lastKey, keys: w.keys, count: w.count }
                   : null;`),
        120_000,
        25,
      ).catch(() => null);
      await s.run("window.__typing?.stop?.(); return true;");
      if (!seen) {
        runs.push({ ms: null });
        continue;
      }
      // A last look for a stale heading a while after the rows came.
      await sleep(500);
      const late = await s.run("return window.__typing.stale;");
      runs.push({
        ms: seen.drawn - seen.lastKey,
        frame: seen.frame - seen.lastKey,
        keys: seen.keys,
        rows: seen.count,
        stale: late.length,
      });
    }
    const done = runs.filter((r) => r.ms !== null);
    out.push({
      word,
      runs,
      median: median(done.map((r) => r.ms)),
      frame: median(done.map((r) => r.frame)),
      stale: runs.reduce((n, r) => n + (r.stale ?? 0), 0),
      load: readFileSync("/proc/loadavg", "utf8").trim(),
    });
  }
  if (await paletteOpen(s)) await desktop.key("Escape");
  return out;
}

// The satellites the bench shows: how each is shown and hidden, and what its page shows once
// its content is drawn (a script run in its page). --recorder adds the meeting recorder, shown
// as the main page shows it when a meeting starts (the program then runs on a fake audio host).
function satelliteList() {
  const out = [
    {
      name: "quick ask",
      page: "quick-ask",
      show: (s) => s.invoke("toggle_quick_ask", {}),
      hide: (s) => s.invoke("hide_quick_ask", {}),
      drawn: `return !!document.querySelector('[data-testid="quick-ask"]');`,
    },
    {
      name: "companion",
      page: "companion",
      show: (s) => s.invoke("toggle_companion_panel", {}),
      hide: (s) => s.invoke("toggle_companion_panel", {}),
      drawn: `return (document.getElementById("root")?.childElementCount ?? 0) > 0;`,
    },
  ];
  if (args.includes("--recorder")) {
    let session = null;
    // Each show is a Start of a meeting of its own, shown as the main page shows it once the
    // back end has answered; the time from that answer is what counts. The first is the page's
    // first show.
    const start = async (s) => {
      const asked = Date.now();
      const started = await s.invoke("start_meeting_recording", {
        parentFolderId: "Inbox",
        title: "Bench meeting",
        recordVideo: false,
        sttProvider: null,
        sttModel: null,
        calendarEvent: null,
      });
      session = started?.id ?? null;
      const answered = Date.now();
      await s.invoke("set_recorder_expanded", {});
      return { at: answered, answered: answered - asked };
    };
    out.push({
      name: "meeting recorder",
      page: "meeting-recorder",
      first: start,
      show: start,
      // Stopping the meeting hides the recorder.
      hide: (s) => s.invoke("stop_meeting_recording", {}),
      drawn: () => `const w = window.__benchRecorder, id = ${JSON.stringify(session)};
        return w?.drawn[id] ? [w.seen[id], w.drawn[id]] : false;`,
      // In the page before each Start: the frame in which its view first shows a session, as
      // the page itself sees it (a hidden page has no frames: one asked for while hidden comes
      // once it is shown). The driver's polls are the bench's own work on the program's thread
      // and come tens to hundreds of ms after the frame on a busy machine.
      watch: `const w = (window.__benchRecorder ??= { seen: {}, drawn: {} });
        if (w.observer) return true;
        const frame = (id) => requestAnimationFrame(() => {
          if (document.visibilityState !== "visible") return frame(id);
          w.drawn[id] = performance.timeOrigin + performance.now();
        });
        const note = () => {
          const id = document.querySelector("[data-testid=recorder]")?.dataset.session;
          if (!id || w.seen[id]) return;
          w.seen[id] = performance.timeOrigin + performance.now();
          frame(id);
        };
        w.observer = new MutationObserver(note);
        w.observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-session"] });
        note();
        return true;`,
    });
  }
  return out;
}

// One satellite shown five times (the first its page's first show) and hidden after each: from
// its trigger to its X window mapped, and to its page's content seen drawn (its page asked every
// few ms through the driver, so within a poll's time after it was drawn); for the first show also
// the page's own mark of its first draw. A satellite with a watch of its own times its content
// in its page (the frame that first shows it) and is asked less often, so that the driver's
// polls, work on the program's own thread, weigh less on what they time. Times in ms after the
// trigger (after the back end's answer, for a trigger that waits for one).
async function satelliteShows(desktop, s, satellite) {
  const pid = s.pids()[0];
  const main = await s.call("GET", "/window");
  let handle = null;
  const drawnScript = () => (typeof satellite.drawn === "function" ? satellite.drawn() : satellite.drawn);
  // [seen, mark] once the page is drawn in its shown window, else null.
  const pageNow = async () => {
    const candidates = handle ? [handle] : (await s.call("GET", "/window/handles")).filter((h) => h !== main);
    for (const h of candidates) {
      try {
        await s.call("POST", "/window", { handle: h });
        const got = await s.run(
          `if (!location.pathname.includes(arguments[0])) return null;
           if (document.visibilityState !== "visible") return "waiting";
           const content = (() => { ${drawnScript()} })();
           if (!content) return "waiting";
           const m = performance.getEntriesByName("vellumio:first-draw")[0];
           return [m ? performance.timeOrigin + m.startTime : null, Array.isArray(content) ? content : null];`,
          satellite.page,
        );
        if (got === null) continue;
        handle = h;
        if (got !== "waiting") return [Date.now(), got[0], got[1]];
      } catch {
        // A page between documents: asked again.
      }
    }
    return null;
  };
  // The satellite's own watch in its page, before it is shown.
  const watch = async () => {
    if (!satellite.watch) return;
    const candidates = handle ? [handle] : (await s.call("GET", "/window/handles")).filter((h) => h !== main);
    for (const h of candidates) {
      try {
        await s.call("POST", "/window", { handle: h });
        if (!(await s.run("return location.pathname.includes(arguments[0]);", satellite.page))) continue;
        await s.run(satellite.watch);
        handle = h;
        break;
      } catch {
        // A page between documents: not this one.
      }
    }
    await s.call("POST", "/window", { handle: main });
  };
  const out = { name: satellite.name, first: null, later: [], answered: [] };
  for (let k = 0; k < 5; ++k) {
    await watch();
    const before = new Set(await desktop.windowsOf(pid));
    let at = Date.now();
    const trigger = k === 0 && satellite.first ? satellite.first : satellite.show;
    const r = await trigger(s).catch(() => null);
    if (r?.at !== undefined) {
      at = r.at;
      out.answered.push(r.answered);
    }
    let mapped = null;
    let drawn = null;
    await Promise.all([
      eventually(`the ${satellite.name} window`, async () => {
        if ((await desktop.windowsOf(pid)).some((id) => !before.has(id))) mapped = Date.now() - at;
        return mapped !== null;
      }, 20_000, 5).catch(() => null),
      eventually(`the ${satellite.name} page drawn`, async () => (drawn = await pageNow()), 30_000, satellite.watch ? 50 : 5).catch(() => null),
    ]);
    await s.call("POST", "/window", { handle: main });
    const shown = {
      mapped,
      drawn: drawn ? drawn[0] - at : null,
      mark: drawn && drawn[1] !== null ? drawn[1] - at : null,
      // A watched page's own times: its view took the content, and the frame that showed it.
      inView: drawn && drawn[2] !== null ? drawn[2][0] - at : null,
      content: drawn && drawn[2] !== null ? drawn[2][1] - at : null,
    };
    if (k === 0) out.first = shown;
    else out.later.push(shown);
    await satellite.hide(s).catch(() => null);
    await eventually(`the ${satellite.name} hidden`, async () => (await desktop.windowsOf(pid)).length <= before.size, 10_000, 20).catch(() => null);
    await sleep(500);
  }
  await satellite.done?.(s);
  return out;
}

async function measure(desktop, label, vault) {
  // A home that has been through onboarding once, kept as a template.
  const first = await desktop.session({
    furnish: (root) => {
      if (vault) cpSync(vault, path.join(root, USER, "vault"), { recursive: true });
    },
  });
  await pastOnboarding(first);
  if (args.includes("--settled-home") || args.includes("--indexed-home"))
    await eventually("the notes index written", () => existsSync(path.join(first.root, USER, "cache/notes-index.json")), indexWaitSeconds * 1000, 500);
  if (args.includes("--indexed-home"))
    await eventually("the start-up indexing", () => /\[search\] indexed \d+ documents/.test(first.log()), indexWaitSeconds * 1000, 500);
  first.keep = true;
  await first.stop();
  const template = first.root;

  // The clock starts once the home is copied, as the program is launched: copying a large
  // vault is the bench's own work, not the program's.
  let started = Date.now();
  const heapDir = option("heaptrack", null);
  if (heapDir) mkdirSync(heapDir, { recursive: true });
  const heapFile = heapDir ? path.resolve(heapDir, `${label.replace(/[^A-Za-z0-9]+/g, "-")}-${process.pid}`) : null;
  const s = await desktop.session({
    env: heapFile ? { VELLUMIO_WRAP: `heaptrack -o ${heapFile}` } : undefined,
    audio: args.includes("--recorder") ? true : undefined,
    // The same folder, where the full-text index knows its vault.
    root: args.includes("--indexed-home") ? template : undefined,
    furnish: (root) => {
      if (!args.includes("--indexed-home"))
        for (const part of ["data", "config", "state", "cache", "home"]) {
          const from = path.join(template, part);
          if (!existsSync(from)) continue;
          // Node's copy keeps the files' times but not the folders'; cp -a keeps both.
          if (args.includes("--settled-home")) {
            mkdirSync(path.join(root, part), { recursive: true });
            execFileSync("cp", ["-a", `${from}/.`, path.join(root, part)]);
          } else cpSync(from, path.join(root, part), { recursive: true, force: true });
        }
      if (args.includes("--trace")) {
        // Every line in the log file, the start-up steps' among them.
        const file = path.join(root, "data/com.vellumio.desktop/settings_store.json");
        const store = JSON.parse(readFileSync(file, "utf8"));
        store.settings.log_level = "trace";
        writeFileSync(file, JSON.stringify(store));
      }
      started = Date.now();
    },
  });
  // A person's start begins where the program's process does; the driver's own start and its
  // readiness before it launched the program (~0.2 s) belong to the bench.
  const program = programsOf(s.root, null).find((p) => commOf(p) === "vellumio");
  const launched = (program && startedAt(program)) ?? started;
  try {
    const home = await whenShown(s, "home drawn", "return !!document.querySelector('[data-testid=\"home-view\"]');");
    // The main page's navigation, in the clock every page of the web process shares.
    const marks = args.includes("--log")
      ? await s.run(`const n = performance.getEntriesByType("navigation")[0];
          const at = (t) => Math.round(performance.timeOrigin + t);
          const out = { origin: Math.round(performance.timeOrigin) };
          for (const k of ["requestStart", "responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"]) out[k] = at(n[k]);
          for (const m of performance.getEntriesByType("mark")) out[m.name] = at(m.startTime);
          for (const m of performance.getEntriesByType("paint")) out[m.name] = at(m.startTime);
          for (const r of performance.getEntriesByType("resource")) out[r.name.split("/").pop()] = [at(r.startTime), at(r.responseEnd)];
          return out;`).catch(() => null)
      : null;
    const tree = await whenShown(
      s,
      "the tree's first row",
      "return !!document.querySelector('[data-testid=\"vault-tree\"] [role=\"treeitem\"]');",
    ).catch(() => null);

    // Expanding a folder of the tree (--expand, by default "Team 0" of the fixture vaults): from
    // the click on its chevron to the frame after the page committed the folder's rows, timed in
    // the page itself.
    let expand = null;
    const folderId = option("expand", "Team 0");
    if (vault && folderId) {
      await sleep(3000);
      const started = await s.run(
        `const row = [...document.querySelectorAll('[data-testid="vault-tree"] [data-folder-id]')]
           .find((r) => r.dataset.folderId === arguments[0]);
         const chevron = row?.querySelector('.vault-chevron');
         if (!chevron) return false;
         const holder = row.parentElement;
         window.__expanded = null;
         const t0 = performance.now();
         const seen = () => {
           // The rows, not only the group that holds them: a folder may draw open before its
           // rows have come.
           const group = holder.querySelector(':scope > [role="group"]');
           if (!group || !group.querySelector('[role="treeitem"]')) return false;
           requestAnimationFrame(() => {
             window.__expanded = { ms: performance.now() - t0, rows: group.querySelectorAll('[role="treeitem"]').length };
           });
           return true;
         };
         const watch = new MutationObserver(() => seen() && watch.disconnect());
         watch.observe(holder, { childList: true, subtree: true });
         chevron.click();
         return true;`,
        folderId,
      ).catch(() => false);
      if (started) expand = await eventually("the folder's rows", () => s.run("return window.__expanded;"), 120_000, 25).catch(() => null);
    }

    if (args.includes("--log"))
      console.error(
        `--- ${label}: launched ${new Date(started).toISOString()}, home drawn ${new Date(home).toISOString()}; ` +
          `processes began (ms after the launch): ` +
          programsOf(s.root, null)
            .map((p) => `${commOf(p)} ${startedAt(p) === null ? "?" : startedAt(p) - started}`)
            .join(", ") +
          "; " +
          `the main page: ${JSON.stringify(Object.fromEntries(Object.entries(marks ?? {}).map(([k, v]) => [k, Array.isArray(v) ? v.map((x) => x - started) : v - started])))}\n` +
          `the program's log ---\n${logSince(s, started)}`,
      );
    // Idle as the figures mean it: from a minute after the start, when the start-up's own work
    // (the first reads, the update check, the index walk of a small vault) is over.
    await sleep(Math.max(0, started + idleAfterSeconds * 1000 - Date.now()));
    const idleFrom = ticks(s.root);
    const idleStart = Date.now();
    await sleep(idleSeconds * 1000);
    const idleTo = ticks(s.root);
    // Whether the start-up indexing was still running while idle was measured (a large vault's
    // is, a minute after the start): its work is then in the figures.
    const indexedAt = indexedIn(s, started)?.at;
    const indexing = indexedAt === undefined || indexedAt > idleStart;
    let spent = 0;
    const spentBy = [];
    for (const [pid, t] of idleTo) {
      spent += t - (idleFrom.get(pid) ?? 0);
      spentBy.push(`${commOf(pid)} ${t - (idleFrom.get(pid) ?? 0)}`);
    }
    const cpu = (spent / 100 / ((Date.now() - idleStart) / 1000)) * 100;
    const weight = weigh(s.root);
    if (heapFile) {
      for (const pid of programsOf(s.root)) process.kill(Number(pid), "SIGKILL");
      await eventually("the heap profile written", () => !programsOf(s.root, null).some((p) => commOf(p).startsWith("heaptrack")), 120_000, 500).catch(() => null);
      const profile = readdirSync(path.dirname(heapFile)).find((f) => f.startsWith(path.basename(heapFile)));
      console.log(`--- ${label}: the idle program's heap (${profile}) by the structure that holds it`);
      console.log(heapByStructure(path.join(path.dirname(heapFile), profile)));
      return { label, home: home - launched, tree: tree === null ? null : tree - launched, driver: launched - started, satellites: [], expand, weight, cpu, spentBy, indexing };
    }

    // The satellites, once the idle figures (of a program whose satellites were never shown)
    // are taken: each shown by its own trigger and hidden again, five times.
    const satellites = [];
    for (const satellite of satelliteList()) satellites.push(await satelliteShows(desktop, s, satellite));

    // Search once the start-up indexing has finished: the log says so.
    let search = null;
    let indexed = null;
    if (!args.includes("--no-search")) {
      indexed = await eventually(
        "start-up's indexing",
        () => indexedIn(s, started),
        indexWaitSeconds * 1000,
        250,
      )
        .then(({ at, documents }) => ({ documents, after: at - launched }))
        .catch(() => null);
      search = await searchAsYouType(desktop, s);
    }
    // Not measured on an empty vault (undefined), not drawn (null).
    const folderPage = vault ? await openFolderPage(s, option("open", "Recordings")) : undefined;
    return {
      folderPage,
      search,
      indexed,
      label,
      home: home - launched,
      tree: tree === null ? null : tree - launched,
      driver: launched - started,
      satellites,
      expand,
      weight,
      cpu,
      spentBy,
      indexing,
    };
  } finally {
    await s.stop();
    rmSync(template, { recursive: true, force: true });
  }
}

// The Vault section, then folder `id` clicked in its tree: from the click to the frame after its
// page is drawn, and the longest gap between frames in the 5 s after, timed in the page.
async function openFolderPage(s, id) {
  const row = `//*[@data-testid='vault-tree']//*[@data-folder-id=${JSON.stringify(id)}]`;
  try {
    // The section itself first: from its click to the frame after its first folder's page.
    await s.run(
      `window.__section = null;
       const t0 = performance.now();
       const watch = new MutationObserver(() => {
         if (!document.querySelector('[data-testid="folder-page"]')) return;
         watch.disconnect();
         requestAnimationFrame(() => (window.__section = performance.now() - t0));
       });
       watch.observe(document.body, { childList: true, subtree: true });
       document.querySelector('[data-testid="sidebar-vault"]').click();`,
    );
    const section = await eventually("the section's first page", () => s.run("return window.__section;"), 60_000, 25);
    await eventually("the folder's row", () => s.run("return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;", row), 60_000);
    await sleep(2000);
    await s.run(
      `window.__folderPage = null;
       const gaps = [];
       let last = performance.now();
       const frame = () => {
         const now = performance.now();
         gaps.push(now - last);
         last = now;
         if (window.__folderPage && now - window.__folderPage.at > 5000) window.__folderPage.gap = Math.max(...gaps);
         else requestAnimationFrame(frame);
       };
       requestAnimationFrame(frame);
       const row = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
       const t0 = performance.now();
       const watch = new MutationObserver(() => {
         if (!document.querySelector('[data-testid="folder-page"][data-folder-id=' + JSON.stringify(arguments[1]) + ']')) return;
         watch.disconnect();
         requestAnimationFrame(() => (window.__folderPage = { ms: performance.now() - t0, at: performance.now() }));
       });
       watch.observe(document.body, { childList: true, subtree: true, attributes: true });
       row.click();`,
      row,
      id,
    );
    const page = await eventually("the folder's page", () => s.run("return window.__folderPage?.gap !== undefined ? window.__folderPage : null;"), 300_000, 100);
    return { ...page, section };
  } catch {
    return null;
  }
}

// The yardstick (--yardstick): build/window_yardstick, one GTK window with one WebKitGTK view of
// a static page, started on the same desktop in a home of its own and weighed after the same
// idle while, so the program's figures can be read against the web engine's own weight here.
async function yardstick(desktop, args = []) {
  const started = Date.now();
  const ruler = desktop.yardstick(args);
  try {
    await sleep(Math.max(0, started + idleAfterSeconds * 1000 - Date.now()));
    const idleFrom = ticks(ruler.root);
    const idleStart = Date.now();
    await sleep(idleSeconds * 1000);
    const idleTo = ticks(ruler.root);
    let spent = 0;
    for (const [pid, t] of idleTo) spent += t - (idleFrom.get(pid) ?? 0);
    return { weight: weigh(ruler.root), cpu: (spent / 100 / ((Date.now() - idleStart) / 1000)) * 100 };
  } finally {
    await ruler.stop();
  }
}

const desktop = await Desktop.start();
const rows = [];
const rulers = [];
try {
  if (args.includes("--yardstick")) {
    rulers.push({ label: "the engine's defaults", ...(await yardstick(desktop)) });
    rulers.push({ label: "drawing as the program does", ...(await yardstick(desktop, ["--as-program"])) });
  }
  if (!args.includes("--fixtures-only")) rows.push(await measure(desktop, "empty vault", null));
  for (const fixture of fixtures) rows.push(await measure(desktop, `fixture ${fixture}`, fixture));
} finally {
  await desktop.stop();
}

console.log(`window_bench: ${process.env.VELLUMIO_BIN}, idle ${idleSeconds} s from ${idleAfterSeconds} s after the start; load ${readFileSync("/proc/loadavg", "utf8").trim()}`);
for (const ruler of rulers) {
  const w = ruler.weight;
  console.log(
    `yardstick (one GTK window, one WebKitGTK view of a static page, ${ruler.label}): PSS ${mib(w.total)} (anonymous ${mib(w.anon.total)}; ` +
      `${w.each.map((p) => `${p.comm} ${mib(p.pss)} (${mib(p.anon)})`).join(", ")}); idle CPU ${ruler.cpu.toFixed(2)} % of a core`,
  );
}
for (const r of rows) {
  const w = r.weight;
  console.log(
    `${r.label}: PSS ${mib(w.total)} (program ${mib(w.program)}, ${w.webProcesses} web process(es) ${mib(w.web)}, ` +
      `others ${mib(w.other)}; anonymous ${mib(w.anon.total)}: program ${mib(w.anon.program)}, web ${mib(w.anon.web)}); start → home ${r.home} ms; tree's first row ${r.tree ?? "not drawn"} ms (both from the program's start, ${r.driver} ms after the driver's launch); ` +
      (r.expand ? `expanding a folder of ${r.expand.rows} rows ${r.expand.ms.toFixed(0)} ms; ` : "") +
      (idleSeconds > 0
        ? `idle CPU ${r.cpu.toFixed(2)} % of a core${r.indexing ? " (the start-up indexing still ran in the idle while)" : ""}`
        : "no idle while"),
  );
  for (const t of r.satellites) {
    const ms = (v) => (v === null || v === undefined ? "-" : `${Math.round(v)}`);
    const later = (k) => t.later.map((x) => ms(x[k])).join(", ");
    const laterMedian = (k) => ms(median(t.later.map((x) => x[k]).filter((v) => v !== null)));
    if (t.answered.length) {
      // Content timed in the page: the frame that first shows it, and when the poll saw it.
      console.log(
        `  ${t.name}, after the back end answered (in ${t.answered.map(ms).join(", ")} ms): first show: window mapped ${ms(t.first?.mapped)} ms, ` +
          `its content drawn ${ms(t.first?.content)} ms (in its view ${ms(t.first?.inView)} ms; seen by the poll ${ms(t.first?.drawn)} ms; the page's own first-draw mark ${ms(t.first?.mark)} ms); ` +
          `later shows: mapped ${later("mapped")} ms, drawn ${later("content")} ms, in the view ${later("inView")} ms, seen ${later("drawn")} ms (medians ${laterMedian("mapped")} / ${laterMedian("content")} / ${laterMedian("drawn")})`,
      );
      continue;
    }
    console.log(
      `  ${t.name}: first show: window mapped ${ms(t.first?.mapped)} ms, its page drawn ${ms(t.first?.drawn)} ms ` +
        `(the page's own first-draw mark ${ms(t.first?.mark)} ms); ` +
        `later shows: mapped ${later("mapped")} ms, drawn ${later("drawn")} ms (medians ${laterMedian("mapped")} / ${laterMedian("drawn")})`,
    );
  }
  if (args.includes("--each"))
    console.log(`  each process (PSS, anonymous): ${w.each.map((p) => `${p.comm} ${mib(p.pss)} (${mib(p.anon)})`).join(", ")}; ` +
        `idle CPU ticks: ${r.spentBy.join(", ")}`);
  if (r.search) {
    console.log(
      `  search as you type (${r.indexed ? `start-up indexing of ${r.indexed.documents} documents ended ${r.indexed.after} ms after the program's start` : "start-up indexing not seen to end"}; ` +
        `keys ${typeDelayMs} ms apart):`,
    );
    for (const w of r.search) {
      const runs = w.runs.map((x) => (x.ms === null ? "none" : x.ms.toFixed(0))).join(", ");
      const spread = w.runs.filter((x) => x.ms !== null).map((x) => x.ms);
      console.log(
        `    "${w.word}": last key → rows ${w.median === null ? "not drawn" : `${w.median.toFixed(0)} ms`} median ` +
          `(${runs}; spread ${spread.length ? `${Math.min(...spread).toFixed(0)}–${Math.max(...spread).toFixed(0)}` : "-"} ms), ` +
          `the frame after ${w.frame === null ? "-" : `${w.frame.toFixed(0)} ms`}; ` +
          `${w.runs[0]?.rows ?? "?"} rows, ${w.runs[0]?.keys ?? "?"} keydowns seen; stale headings ${w.stale}; load ${w.load}`,
      );
    }
  }
  if (r.folderPage !== undefined && r.folderPage !== null)
    console.log(`  the Vault section: its first page drawn ${r.folderPage.section.toFixed(0)} ms after its click; a big folder's page (${option("open", "Recordings")}): drawn ${r.folderPage.ms.toFixed(0)} ms after the click; the longest gap between frames in the 5 s after: ${r.folderPage.gap.toFixed(0)} ms`);
  else if (r.folderPage === null) console.log(`  a big folder's page (${option("open", "Recordings")}): not drawn`);
}
process.exit(0);
