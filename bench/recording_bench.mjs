// The windowed program while it records a meeting, on the desktop the journeys use (Xvfb,
// openbox, a session bus of its own, signed out, loopback only), with the file-backed audio host
// (a desk microphone speaking espeak-ng's words, then silence) and an empty vault:
//
//   - the meeting recorder window after Start: from `start_meeting_recording` being answered
//     in the main window's page, which then asks for the recorder as the page's own Start does
//     (and from Start being asked) to the recorder's X window being managed, taken from the
//     window manager's client list as it changes (`xprop -spy`), for a few short recordings;
//   - memory over a long recording: the PSS and the private memory of the program and of each
//     of its web processes (/proc/<pid>/smaps_rollup) at the recording's start and every --every
//     seconds until its end, with the slope (MiB per recorded minute) of a least-squares line
//     through the samples;
//   - the CPU the program and its processes spent over the recording, as a share of one core.
//
// The mini bar, the companion, the quick-ask panel and the overlay stay hidden all along; the
// meter levels ("mic-level", four a second) go only to the pages listening to them, which a
// hidden page is not (a hidden page that once drew them grew by megabytes a minute), nor the
// recorder's expanded panel, which draws no wave.
//
// With --pages, each sample also weighs every window's page (its element count, the transcript
// rows it draws, its text), which tells the page that grows from the engine's own memory; with
// --recorder pill or hidden, the long recording runs with the recorder collapsed to its pill or
// hidden, to tell what its drawing costs.
//
// With --poll-faster N, the recorder's page also asks its poll's two questions (the active
// recording, then its session) N times as often as its poll does, all along the long recording:
// what the hours of a long meeting's answers leave in the web process, met in minutes.
//
// With --yardstick static|clock|poll, the program is not started: build/window_yardstick (one
// GTK window, one WebKitGTK view; with "clock" its text moving once a second as the recorder's
// timer does, with "poll" also asking its window for a kilobyte's answer each second as the
// recorder's poll does) is weighed the same way for as long, which tells the engine's own keeping
// from a page's.
//
//   node bench/recording_bench.mjs [--minutes 3] [--every 15] [--starts 5] [--program build/vellumio]
//                                  [--recorder expanded|pill|hidden] [--pages] [--poll-faster N]
//                                  [--yardstick static|clock|poll]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { Desktop, eventually, pastOnboarding, programsOf, sleep, writeSpeechHost } from "../tests/e2e/desktop.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..");
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : fallback;
};
const minutes = Number(option("minutes", "3"));
const every = Number(option("every", "15"));
const starts = Number(option("starts", "5"));
const recorderFace = option("recorder", "expanded");
const pages = args.includes("--pages");
const pollFaster = Number(option("poll-faster", "0"));
const yardstick = option("yardstick", null);
process.env.VELLUMIO_BIN = path.resolve(option("program", process.env.VELLUMIO_BIN ?? path.join(repo, "build/vellumio")));

const read = (file) => {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return "";
  }
};
// PSS, and the private part (what the process alone holds; other WebKit processes on the machine
// move PSS by the library pages they share).
const rollup = (pid) => {
  const text = read(`/proc/${pid}/smaps_rollup`);
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
  return { pss: field("Pss"), own: field("Private_Clean") + field("Private_Dirty"), anon: field("Anonymous") };
};
const commOf = (pid) => read(`/proc/${pid}/comm`).trim();
const ticksOf = (pid) => {
  const stat = read(`/proc/${pid}/stat`);
  if (!stat) return 0;
  const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(f[11]) + Number(f[12]);
};
const mib = (kib) => kib / 1024;

// Each process of the program by pid: its kind and PSS now.
function weigh(root) {
  const out = new Map();
  for (const pid of programsOf(root, null)) {
    const { pss, own, anon } = rollup(pid);
    out.set(pid, { comm: commOf(pid), kib: pss, own, anon });
  }
  return out;
}

// The slope of the least-squares line through (x, y).
function slope(points) {
  const n = points.length;
  if (n < 2) return 0;
  const mx = points.reduce((a, [x]) => a + x, 0) / n;
  const my = points.reduce((a, [, y]) => a + y, 0) / n;
  let num = 0;
  let den = 0;
  for (const [x, y] of points) {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  }
  return den ? num / den : 0;
}

// The window manager's client list as it changes: each change with the moment it was printed.
class ClientList {
  constructor(desktop) {
    this.changes = [];
    this.waiters = [];
    this.child = spawn("xprop", ["-spy", "-root", "_NET_CLIENT_LIST"], { env: desktop.env, stdio: ["ignore", "pipe", "ignore"] });
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const at = Date.now();
      const ids = (line.match(/0x[0-9a-f]+/gi) ?? []).map((id) => Number.parseInt(id, 16));
      this.changes.push({ at, ids });
      for (const w of this.waiters.splice(0)) w();
    });
  }

  // The first moment after `since` at which `id` is in the list.
  async added(id, since, timeoutMs = 60_000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const hit = this.changes.find((c) => c.at >= since && c.ids.includes(id));
      if (hit) return hit.at;
      if (Date.now() > until) return null;
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 500);
      });
    }
  }

  // The windows managed now.
  now() {
    return this.changes.at(-1)?.ids ?? [];
  }

  stop() {
    this.child.kill();
  }
}

// Samples the weight of every process of the home at `root` from now for --minutes.
async function sampleFor(root, onSample = async () => {}) {
  const t0 = Date.now();
  const ticks0 = new Map(programsOf(root, null).map((pid) => [pid, ticksOf(pid)]));
  const out = [];
  for (;;) {
    const at = (Date.now() - t0) / 60_000;
    const sample = { at, weight: weigh(root) };
    await onSample(sample, at);
    out.push(sample);
    if (at >= minutes) break;
    await sleep(Math.min(every * 1000, Math.max(0, minutes * 60_000 - (Date.now() - t0))));
  }
  let spent = 0;
  for (const pid of programsOf(root, null)) spent += ticksOf(pid) - (ticks0.get(pid) ?? 0);
  return { samples: out, cpu: (spent / 100 / ((Date.now() - t0) / 1000)) * 100 };
}

// The program recording: a few short recordings, then the long one, weighed all along.
async function recording(desktop) {
  const audio = mkdtempSync(path.join(tmpdir(), "vellumio-recording-bench-"));
  const said = "The pier review starts with the east pilings and the tide tables for the coming week. ";
  await writeSpeechHost(audio, { microphone: said.repeat(Math.max(1, Math.ceil(minutes * 10))) });
  const s = await desktop.session({ audio });
  const clients = new ClientList(desktop);
  let samples = [];
  let cpu = null;
  let program = null;
  const rows = { shows: [], asked: [] };
  try {
    await pastOnboarding(s);
    program = s.pids()[0];
    // The recorder's own X window, whose title is its page's.
    const recorderWindow = async () => {
      const ids = await desktop.run("xdotool", ["search", "--pid", String(program), "--name", "^Meeting Recorder$"]).catch(() => "");
      return ids.split("\n").filter(Boolean).map(Number);
    };
    const meeting = (title) => ({ parentFolderId: "Inbox", title, recordVideo: false, sttProvider: null, sttModel: null, calendarEvent: null });

    // Short recordings: the recorder's window after each Start, then stopped and hidden again.
    for (let k = 0; k < starts; ++k) {
      await sleep(2000);
      const before = clients.now();
      // As the main window's page does it: Start, and on its answer the recorder asked for (not
      // awaited); the moments are the page's own clock, which is this machine's.
      const { asked, answered } = await s.runAsync(
        "const done = arguments[arguments.length - 1]; const b = window.__VELLUMIO_BRIDGE__; const asked = Date.now();" +
          "b.invoke('start_meeting_recording', arguments[0]).then(() => { const answered = Date.now();" +
          " void b.invoke('set_recorder_expanded', {}).catch(() => undefined); done({ asked, answered }); }, (e) => done({ error: String(e) }));",
        meeting(`Bench ${k + 1}`),
      );
      if (answered === undefined) throw new Error("Start failed");
      // Its window: the one of that name the window manager took on after Start.
      const ids = await eventually(
        "the recorder's window",
        async () => {
          const named = (await recorderWindow()).filter((id) => !before.includes(id) && clients.now().includes(id));
          return named.length ? named : null;
        },
        30_000,
        20,
      );
      const shown = await clients.added(ids[0], asked, 30_000);
      if (shown !== null) {
        rows.shows.push(shown - answered);
        rows.asked.push(shown - asked);
      }
      await s.invoke("stop_meeting_recording", {});
      await eventually("the recorder hidden", async () => !ids.some((id) => clients.now().includes(id)), 60_000);
    }

    // The long recording.
    await sleep(5000);
    await s.invoke("start_meeting_recording", meeting("Bench long"));
    await s.invoke("set_recorder_expanded", {});
    if (recorderFace === "pill") await s.invoke("set_recorder_collapsed", {});
    if (recorderFace === "hidden") await s.invoke("toggle_recorder", {});
    if (pollFaster > 0)
      await s.runInEachWindow(
        "if (document.title !== 'Meeting Recorder') return; const b = window.__VELLUMIO_BRIDGE__;" +
          " setInterval(() => { b.invoke('get_active_meeting_recording', {}).then((a) => a && b.invoke('get_session', { sessionId: a.session_id })).catch(() => undefined); }, arguments[0]);",
        2000 / pollFaster,
      );
    ({ samples, cpu } = await sampleFor(s.root, async (sample, at) => {
      if (!pages) return;
      sample.pages = await s
        .runInEachWindow(
          "const b = document.body; return { title: document.title, shown: document.visibilityState, elements: document.getElementsByTagName('*').length," +
            " rows: document.querySelectorAll('[data-testid=recorder-segment]').length, text: b ? b.innerText.length : 0 };",
        )
        .catch((e) => [{ error: String(e) }]);
      console.log(`${at.toFixed(1)} min: ` + sample.pages.map((p) => JSON.stringify(p)).join(" "));
    }));
    await s.invoke("stop_meeting_recording", {});
  } finally {
    clients.stop();
    await s.stop();
    rmSync(audio, { recursive: true, force: true });
  }
  return { rows, samples, cpu, program };
}

// The yardstick, weighed as the program is over its long recording, after a minute's settling.
async function yardstickRun(desktop) {
  const ruler = desktop.yardstick(yardstick === "static" ? [] : [`--${yardstick}`]);
  try {
    await sleep(60_000);
    return { rows: { shows: [], asked: [] }, ...(await sampleFor(ruler.root)), program: null };
  } finally {
    await ruler.stop();
  }
}

const desktop = await Desktop.start();
let rows;
let samples;
let cpu;
let program;
try {
  ({ rows, samples, cpu, program } = yardstick ? await yardstickRun(desktop) : await recording(desktop));
} finally {
  await desktop.stop();
}

const sorted = (list) => [...list].sort((a, b) => a - b);
const median = (list) => (list.length ? sorted(list)[Math.floor(list.length / 2)] : null);
console.log(
  `recording_bench: ${process.env.VELLUMIO_BIN}${pollFaster > 0 ? `; the recorder's questions ${pollFaster} times as often` : ""}; load ${read("/proc/loadavg").trim()}`,
);
console.log(
  `meeting recorder shown ${median(rows.shows) ?? "not seen"} ms after the back end answered Start ` +
    `(median; each: ${rows.shows.join(", ")}), ${median(rows.asked) ?? "-"} ms after Start was asked (${rows.asked.join(", ")})`,
);
const first = samples[0]?.weight ?? new Map();
const last = samples.at(-1)?.weight ?? new Map();
const pids = [...new Set([...first.keys(), ...last.keys()])];
let total = [];
for (const sample of samples) total.push([sample.at, mib([...sample.weight.values()].reduce((a, w) => a + w.kib, 0))]);
console.log(
  `over ${minutes} recorded minutes: PSS of the program and its processes ${total[0]?.[1].toFixed(0)} → ${total.at(-1)?.[1].toFixed(0)} MiB ` +
    `(${slope(total).toFixed(2)} MiB per minute); CPU ${cpu?.toFixed(1)} % of a core`,
);
// The script heap of a page grows between collections and falls at each: the lows of each
// whole window of five samples, after the first five minutes, are what the page keeps.
const lows = (points) => {
  const settled = points.filter(([x]) => x >= 5);
  const out = [];
  for (let i = 0; i + 5 <= settled.length; i += 5) {
    const window = settled.slice(i, i + 5);
    out.push(window.reduce((low, p) => (p[1] < low[1] ? p : low)));
  }
  return out;
};
for (const pid of pids) {
  const kind = (first.get(pid) ?? last.get(pid)).comm;
  const series = (field) => samples.filter((x) => x.weight.has(pid)).map((x) => [x.at, mib(x.weight.get(pid)[field])]);
  const points = series("kib");
  const own = series("own");
  const anon = series("anon");
  console.log(
    `  ${pid === program ? "the program" : kind} (${pid}): PSS ${points[0]?.[1].toFixed(0)} → ${points.at(-1)?.[1].toFixed(0)} MiB, ` +
      `${slope(points).toFixed(2)} MiB per minute (samples ${points.map(([, y]) => y.toFixed(0)).join(" ")}); ` +
      `private ${own[0]?.[1].toFixed(0)} → ${own.at(-1)?.[1].toFixed(0)} MiB, ${slope(own).toFixed(2)} MiB per minute ` +
      `(samples ${own.map(([, y]) => y.toFixed(0)).join(" ")}); anonymous ${slope(anon).toFixed(2)} MiB per minute, ` +
      `its lows after 5 minutes ${slope(lows(anon)).toFixed(2)} MiB per minute (lows ${lows(anon).map(([, y]) => y.toFixed(0)).join(" ")})`,
  );
}
process.exit(0);
