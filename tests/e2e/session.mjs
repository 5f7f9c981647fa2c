// One WebKitWebDriver and the windowed program it starts, with a home of its own: the program is
// started through launch.sh, which points HOME and the XDG folders at a temporary folder, so
// that nothing of the user's is read or written. The home's handler for web addresses records
// what the program hands to the desktop (opened.txt) instead of starting a browser.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export const APP = "vellumio-app://localhost";
// The signed-out user's folder inside a session's home.
export const USER = "data/com.vellumio.desktop/users/anon";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it answers something truthy (which is returned); errors it throws count
// as "not yet" and the last one is named when the time is up. The default ceiling is for a
// program that never gets there, with room for a busy machine's slow round trips.
export async function eventually(what, check, timeoutMs = 60_000, everyMs = 200) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await sleep(everyMs);
  }
}

// A port nothing listens on now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The inodes of the sockets listening on 127.0.0.1:`port`.
function listeners(port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  const inodes = new Set();
  for (const line of readFileSync("/proc/net/tcp", "utf8").split("\n").slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length > 9 && f[1] === local && f[3] === "0A") inodes.add(f[9]);
  }
  return inodes;
}

// Whether process `pid` holds the listening socket of 127.0.0.1:`port`.
function listensOn(pid, port) {
  const inodes = listeners(port);
  if (inodes.size === 0) return false;
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  for (const fd of fds) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m && inodes.has(m[1])) return true;
    } catch {
      // closed meanwhile
    }
  }
  return false;
}

// How long a driver may take to launch the program after a new session's request.
const kNoLaunchMs = 30_000;

// What each thread of process `pid` is doing: its name, state, the kernel function it waits in
// and the system call it is in, for a message about a process that does not get on.
function threadsOf(pid) {
  const out = [];
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      const read = (name) => {
        try {
          return readFileSync(`/proc/${pid}/task/${tid}/${name}`, "utf8").trim();
        } catch {
          return "?";
        }
      };
      const stat = read("stat");
      const state = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
      out.push(`${tid} ${read("comm")} ${state} wchan=${read("wchan")} syscall=${read("syscall").split(" ")[0]}`);
    }
  } catch {
    return "gone";
  }
  return out.join("; ");
}

// The processes holding a listening socket on 127.0.0.1:`port`, for a failure's message.
function holdersOf(port) {
  const inodes = listeners(port);
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      for (const fd of readdirSync(`/proc/${pid}/fd`)) {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m && inodes.has(m[1])) found.push(`${pid} ${readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").slice(0, 200)}`);
      }
    } catch {
      // gone, or not ours to read
    }
  }
  return found.join("; ") || "none found";
}

// The driver hands the program it launches a port for the engine's inspector server, which the
// driver then connects to: found free by the driver, that port too can be taken by another
// program of the machine before the program binds it, and the driver then talks to that other
// listener and waits without end. What the program's inspector port holds, once the program
// runs: "ours", "taken" (a listener, not the program's), or null (not yet known).
function inspectorPort(root, program) {
  for (const pid of programsOf(root, program)) {
    let port;
    try {
      port = Number(/(?:^|\0)WEBKIT_INSPECTOR_SERVER=[^\0]*:(\d+)\0/.exec(readFileSync(`/proc/${pid}/environ`, "utf8"))?.[1]);
    } catch {
      continue;
    }
    if (!port) continue;
    if (listensOn(pid, port)) return { port, holds: "ours" };
    if (listeners(port).size > 0) return { port, holds: "taken" };
    return { port, holds: null };
  }
  return null;
}

// A WebKitWebDriver listening on a port of its own. A port found free can be taken by another
// program before the driver binds it (the journeys' other half starts its drivers the same way):
// that driver then fails to listen and ends, while the port's /status is answered by the other
// program, which would be handed this session. So the driver counts as started once it holds the
// port's listening socket itself; one that ended first is started again on another port.
async function startDriver(env) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    driver.stdout.on("data", (chunk) => (output += chunk));
    driver.stderr.on("data", (chunk) => (output += chunk));
    const listening = await eventually(
      "the driver listening",
      () => (driver.exitCode !== null || driver.signalCode !== null ? "ended" : listensOn(driver.pid, port) ? "listening" : false),
      10_000,
      20,
    );
    if (listening === "listening") return { driver, port, output: () => output };
    if (attempt === 5) throw new Error(`WebKitWebDriver ended before it listened, five times; last: ${output.slice(-1000)}`);
  }
}

function wavFile(fmtBody, data) {
  const chunk = (id, body) => {
    const head = Buffer.alloc(8);
    head.write(id, 0, "ascii");
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body]);
  };
  return chunk("RIFF", Buffer.concat([Buffer.from("WAVE"), chunk("fmt ", fmtBody), chunk("data", data)]));
}

// One second of a square wave as 32-bit float WAV: enough for the fake audio host's devices.
export function deviceWav(channels, rate = 48_000) {
  const data = Buffer.alloc(rate * channels * 4);
  for (let f = 0; f < rate; f++)
    for (let c = 0; c < channels; c++) data.writeFloatLE(((f / 24) | 0) % 2 ? 0.1 : -0.1, (f * channels + c) * 4);
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(3, 0);
  fmt.writeUInt16LE(channels, 2);
  fmt.writeUInt32LE(rate, 4);
  fmt.writeUInt32LE(rate * channels * 4, 8);
  fmt.writeUInt16LE(channels * 4, 12);
  fmt.writeUInt16LE(32, 14);
  return wavFile(fmt, data);
}

// Writes a fake audio host folder (the format VELLUMIO_AUDIO=fake:<folder> reads): `inputs` and
// `outputs` are lists of { name, wav } (a Buffer, or a path to copy), numbered in that order;
// `host` is written as host.json when given. Answers the folder.
export function writeAudioHost(folder, { inputs = [], outputs = [], host } = {}) {
  for (const [kind, devices] of [["input", inputs], ["output", outputs]]) {
    mkdirSync(path.join(folder, kind), { recursive: true });
    devices.forEach((device, i) => {
      const wav = Buffer.isBuffer(device.wav) ? device.wav : readFileSync(device.wav);
      writeFileSync(path.join(folder, kind, `${String(i + 1).padStart(2, "0")}-${device.name}.wav`), wav);
    });
  }
  if (host) writeFileSync(path.join(folder, "host.json"), JSON.stringify(host));
  return folder;
}

// Processes running `program` from the home at `root` (any program, when `program` is null:
// the web engine's own processes among them).
export function programsOf(root, program = process.env.VELLUMIO_BIN) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, "utf8");
      if (!environ.includes(`XDG_DATA_HOME=${path.join(root, "data")}\0`)) continue;
      if (program === null || readlinkSync(`/proc/${pid}/exe`) === program) found.push(pid);
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

export class Session {
  // Options:
  //   audio     true: a fake audio host with a desk microphone and speakers; or the path of a
  //             folder already written (writeAudioHost)
  //   apiUrl    VELLUMIO_API_URL, the cloud's address (a loopback stand-in)
  //   env       more environment for the driver and the program (a desktop's, among others)
  //   furnish   (root) => void, called with the home's folder before the program starts
  //   program   the program to drive (default VELLUMIO_BIN)
  //   root      the folder of a home an earlier session kept (`keep`), to start the program
  //             again on it where it was, as a restart finds it (default: a new folder)
  static async start(options = {}) {
    const program = options.program ?? process.env.VELLUMIO_BIN;
    if (!program) throw new Error("VELLUMIO_BIN names the program to drive");
    const root = options.root ?? mkdtempSync(path.join(tmpdir(), "vellumio-e2e-"));
    const extraEnv = {};
    if (options.audio === true) {
      writeAudioHost(path.join(root, "audio"), {
        inputs: [{ name: "Desk Mic", wav: deviceWav(1) }],
        outputs: [{ name: "Speakers", wav: deviceWav(2) }],
      });
      extraEnv.VELLUMIO_AUDIO = `fake:${path.join(root, "audio")}`;
    } else if (typeof options.audio === "string") {
      extraEnv.VELLUMIO_AUDIO = `fake:${options.audio}`;
    }
    if (options.apiUrl) extraEnv.VELLUMIO_API_URL = options.apiUrl;
    const opened = path.join(root, "opened.txt");
    // The home's handler for web addresses: a desktop entry of the test's own.
    mkdirSync(path.join(root, "data/applications"), { recursive: true });
    mkdirSync(path.join(root, "config"), { recursive: true });
    writeFileSync(
      path.join(root, "data/applications/vellumio-e2e-opener.desktop"),
      [
        "[Desktop Entry]",
        "Type=Application",
        "Name=Address recorder",
        `Exec=${path.join(here, "record-open.sh")} %u`,
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;",
        "NoDisplay=true",
        "",
      ].join("\n"),
    );
    writeFileSync(
      path.join(root, "config/mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=vellumio-e2e-opener.desktop\nx-scheme-handler/https=vellumio-e2e-opener.desktop\n",
    );
    options.furnish?.(root);
    const env = {
      ...process.env,
      ...(options.env ?? {}),
      VELLUMIO_E2E_ROOT: root,
      VELLUMIO_BIN: program,
      VELLUMIO_TEST: "1",
      ...extraEnv,
    };
    const refused = path.join(root, "inspector-port-taken");
    for (let attempt = 1; ; attempt++) {
      const { driver, port, output: driverOutput } = await startDriver(env);
      const session = new Session(root, `http://127.0.0.1:${port}`, driver, driverOutput, opened, program, env);
      // Watches the program's inspector port while the driver brings the session up: the launcher
      // refuses to start the program on a port already taken (the home is then as it was, and the
      // session is started again with a new driver), and a port taken after the program started
      // ends the wait at once with what holds it.
      //
      // WebKitWebDriver itself now and then takes a new session and never launches the program,
      // printing nothing (a few times in a thousand session starts, on a busy machine): the
      // program starts within a second or two of the request, so a driver that has launched
      // nothing after kNoLaunchMs is taken as stuck. The home is then as it was, and the session
      // is started again with a new driver, saying so and what the stuck driver's threads were
      // doing.
      const watch = new AbortController();
      let taken = null;
      let refusedStart = false;
      let takenSince = null;
      let stuck = null;
      let askedAt = null;
      const watcher = setInterval(() => {
        if (existsSync(refused)) {
          refusedStart = true;
          watch.abort();
          return;
        }
        if (askedAt !== null && stuck === null && Date.now() - askedAt > kNoLaunchMs && programsOf(root, null).length === 0) {
          stuck = threadsOf(driver.pid);
          watch.abort();
          return;
        }
        const seen = inspectorPort(root, program);
        if (seen?.holds !== "taken") {
          takenSince = null;
          return;
        }
        takenSince ??= Date.now();
        // A moment's listener may be another program's probe for a free port.
        if (Date.now() - takenSince < 2_000) return;
        taken = seen.port;
        watch.abort();
      }, 200);
      try {
        await eventually("the driver", async () => (await fetch(`${session.base}/status`)).ok, 10_000, 20);
        askedAt = Date.now();
        const created = await session.raw(
          "POST",
          "/session",
          {
            capabilities: {
              alwaysMatch: {
                "webkitgtk:browserOptions": { binary: path.join(here, "launch.sh"), args: ["--automation"] },
              },
            },
          },
          watch.signal,
        );
        session.id = created.sessionId;
        return session;
      } catch (error) {
        if (refusedStart && attempt < 5) {
          rmSync(refused, { force: true });
          session.keep = true;
          await session.stop();
          continue;
        }
        if (stuck !== null && attempt < 3) {
          process.stderr.write(`[session] WebKitWebDriver launched nothing ${kNoLaunchMs / 1000} s after the new session's request; starting again with another. Its threads: ${stuck}\n`);
          session.keep = true;
          await session.stop();
          continue;
        }
        if (stuck !== null) error.message += `\nWebKitWebDriver launched nothing, three times; the last one's threads: ${stuck}`;
        if (taken !== null) error.message += `\nthe inspector port ${taken} the driver gave the program is held by another process: ${holdersOf(taken)}`;
        if (refusedStart) error.message += "\nthe driver's inspector port was taken before the program started, five times";
        // What ran from this home when the session did not come up: no program means the driver
        // never started it.
        const running = programsOf(root, null).map((pid) => {
          try {
            return `${pid} ${readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ")}`;
          } catch {
            return `${pid} (gone)`;
          }
        });
        error.message += `\n--- program output ---\n${session.output().slice(-4000)}\n--- driver ---\n${driverOutput().slice(-2000)}`;
        error.message += `\n--- processes of this home ---\n${running.join("\n") || "none"}`;
        await session.stop();
        throw error;
      } finally {
        clearInterval(watcher);
      }
    }
    return session;
  }

  constructor(root, base, driver, driverOutput, opened, program, env) {
    this.root = root;
    this.base = base;
    this.driver = driver;
    this.driverOutput = driverOutput;
    this.opened = opened;
    this.program = program;
    this.env = env;
    this.id = null;
  }

  async raw(method, route, body, signal) {
    // A page that never answers is a failure to report, not a wait without end.
    const response = await fetch(`${this.base}${route}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: signal ? AbortSignal.any([AbortSignal.timeout(120_000), signal]) : AbortSignal.timeout(120_000),
    }).catch((error) => {
      throw new Error(`${method} ${route}: ${error.message}`);
    });
    const answer = await response.json();
    if (answer.value && answer.value.error) {
      throw new Error(`${method} ${route}: ${answer.value.error} ${answer.value.message ?? ""}`);
    }
    return answer.value;
  }

  call(method, route, body) {
    return this.raw(method, `/session/${this.id}${route}`, body);
  }

  run(script, ...args) {
    return this.call("POST", "/execute/sync", { script, args });
  }

  runAsync(script, ...args) {
    return this.call("POST", "/execute/async", { script, args });
  }

  // Runs `script` in the page of every window the program keeps, the main one included, and
  // comes back to the main window; the answers in the driver's order of the windows.
  async runInEachWindow(script, ...args) {
    const main = await this.call("GET", "/window");
    const answers = [];
    try {
      for (const handle of await this.call("GET", "/window/handles")) {
        await this.call("POST", "/window", { handle });
        answers.push(await this.run(script, ...args));
      }
    } finally {
      await this.call("POST", "/window", { handle: main });
    }
    return answers;
  }

  url() {
    return this.call("GET", "/url");
  }

  async find(xpath) {
    const element = await this.call("POST", "/element", { using: "xpath", value: xpath });
    return Object.values(element)[0];
  }

  // A person whose press lands beside a control because the page moved under the pointer sees
  // it and presses again where the control now is: once, said in the journey's output; a
  // second miss fails the step, naming where each press landed. A press on the control whose
  // release lands elsewhere, the control having moved between the two, is a miss too: the
  // control heard no click.
  async click(xpath) {
    const misses = [];
    for (;;) {
      const id = await eventually(`an element ${xpath}`, () => this.find(xpath));
      const aimed = await this.atRest(id, xpath);
      await this.call("POST", `/element/${id}/click`, {});
      // Where the press landed and where its click went, as the page heard them (nothing when
      // the click left the page).
      const aim = await this.run("const a = window.__vellumioAim; window.__vellumioAim = null; return a ? { landed: a.landed, clicked: a.clicked, after: a.after() } : null;").catch(() => null);
      const landed = aim?.landed;
      if (!landed) return;
      let miss;
      if (!landed.inside) miss = `landed on ${landed.target} at (${landed.x}, ${landed.y}), the element's box ${aimed} when aimed and ${landed.box} then`;
      // Released on the control, or on a control that went away as it was pressed (one that
      // acts on the press and replaces itself), or no click from one that stayed put.
      else if (aim.after === null || (aim.clicked ? aim.clicked.inside : aim.after === landed.box)) return;
      else
        miss = `pressed the element at (${landed.x}, ${landed.y}) within its box ${landed.box}, and ${aim.clicked ? `the click went to ${aim.clicked.target}` : "no click reached it"}, its box ${aim.after} after (aimed at ${aimed})`;
      misses.push(`${miss} (the page ${landed.page})`);
      console.log(`# [session] the click on ${xpath} ${misses.at(-1)}`);
      if (misses.length === 2) throw new Error(`the click on ${xpath} missed the element twice: ${misses.join("; ")}`);
    }
  }

  // A person clicks a control where it has come to rest. WebDriver takes the point it aims at
  // before the click lands, so a control still moving (a step's entrance animation, a line
  // appearing above it on a slow machine) can be missed without a word: the click waits until
  // no animation with an end moves the element or what holds it, and its box has stayed put
  // between two looks. A disabled control is not at rest either: a click on it is lost the same
  // way, and a person waits until it can be pressed.
  //
  // The look that finds it at rest also listens for the press that follows, so that a click
  // which lands elsewhere (the page moved between the aim and the press) fails at once, saying
  // where it landed, instead of as a lost step later. Answers the box aimed at.
  async atRest(id, what) {
    let last = null;
    await eventually(
      `${what} to come to rest`,
      async () => {
        const box = await this.run(
          "const e = arguments[0];" +
            "const moving = document.getAnimations().some((a) => a.playState === 'running' && a.effect && a.effect.target instanceof Node && a.effect.target.contains(e) && Number.isFinite(a.effect.getComputedTiming().endTime));" +
            "const r = e.getBoundingClientRect();" +
            "if (e.closest('[disabled], [aria-disabled=true]')) return null;" +
            "if (moving) return null;" +
            "const box = [r.x, r.y, r.width, r.height].join(',');" +
            "if (box === arguments[1]) {" +
            "  const aim = { landed: null, clicked: null };" +
            "  window.__vellumioAim = aim;" +
            "  const name = (t) => t instanceof Element ? t.tagName.toLowerCase() + (t.dataset.testid ? `[data-testid=${t.dataset.testid}]` : t.id ? `#${t.id}` : '') : String(t);" +
            "  const within = (t) => { const label = t instanceof Element ? t.closest('label') : null; return e === t || e.contains(t) || (label !== null && (label.control === e || label.contains(e))); };" +
            "  const boxNow = () => { const n = e.getBoundingClientRect(); return [n.x, n.y, n.width, n.height].join(','); };" +
            "  aim.after = () => (e.isConnected ? boxNow() : null);" +
            "  document.addEventListener('pointerdown', (ev) => {" +
            "    if (aim.landed !== null) return;" +
            "    const t = ev.target;" +
            "    aim.landed = { inside: within(t), target: name(t), x: Math.round(ev.clientX), y: Math.round(ev.clientY), box: boxNow(), page: `${innerWidth}x${innerHeight} scrolled ${scrollX},${scrollY}` };" +
            "  }, { capture: true, once: true });" +
            "  document.addEventListener('click', (ev) => {" +
            "    if (aim.clicked === null) aim.clicked = { inside: within(ev.target), target: name(ev.target) };" +
            "  }, { capture: true, once: true });" +
            "}" +
            "return box;",
          { "element-6066-11e4-a52e-4f735466cecf": id },
          last,
        );
        const still = box !== null && box === last;
        last = box;
        return still;
      },
      30_000,
      60,
    );
    return last;
  }

  async type(xpath, text) {
    const id = await eventually(`an element ${xpath}`, () => this.find(xpath));
    await this.call("POST", `/element/${id}/value`, { text });
  }

  // The app's first view has rendered in the main window.
  rendered(timeoutMs = 60_000) {
    return eventually(
      "the app to render",
      () => this.run("const r = document.getElementById('root'); return !!r && r.childElementCount > 0;"),
      timeoutMs,
    );
  }

  // The home's environment, as the desktop would give it to a second launch.
  homeEnv() {
    return {
      ...this.env,
      HOME: path.join(this.root, "home"),
      XDG_CONFIG_HOME: path.join(this.root, "config"),
      XDG_DATA_HOME: path.join(this.root, "data"),
      XDG_STATE_HOME: path.join(this.root, "state"),
      XDG_CACHE_HOME: path.join(this.root, "cache"),
      VELLUMIO_TEST: "1",
    };
  }

  invoke(cmd, args = {}) {
    return this.runAsync(
      "const done = arguments[arguments.length - 1];" +
        "window.__VELLUMIO_BRIDGE__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));",
      cmd,
      args,
    ).then((answer) => {
      if ("err" in answer) throw new Error(`${cmd}: ${answer.err}`);
      return answer.ok;
    });
  }

  // The main window's content as PNG (WebDriver's screenshot of the current browsing context).
  async screenshot() {
    return Buffer.from(await this.call("GET", "/screenshot"), "base64");
  }

  // The program's log file.
  logFile() {
    return path.join(this.root, "state/com.vellumio.desktop/logs/vellumio.log");
  }

  log() {
    const file = this.logFile();
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  }

  // What the program wrote on its standard output and error.
  output() {
    const file = path.join(this.root, "program.out");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  }

  // The processes of the program running from this home.
  pids() {
    return programsOf(this.root, this.program);
  }

  openedAddresses() {
    return existsSync(this.opened) ? readFileSync(this.opened, "utf8").split("\n").filter(Boolean) : [];
  }

  async stop() {
    try {
      if (this.id) await this.raw("DELETE", `/session/${this.id}`);
    } catch {
      // the program may already have closed the session with its windows
    }
    this.driver.kill("SIGTERM");
    // The program may outlive the driver's session for a moment while it saves its stores, and
    // the web engine's processes a moment longer; the home goes only once nothing runs from it.
    const end = Date.now() + 10_000;
    for (let pids = programsOf(this.root, null); pids.length > 0; pids = programsOf(this.root, null)) {
      for (const pid of pids) {
        try {
          process.kill(Number(pid), Date.now() < end ? "SIGTERM" : "SIGKILL");
        } catch {
          // already gone
        }
      }
      await sleep(200);
    }
    if (!this.keep) rmSync(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// Runs `body` with a session of its own; a failure carries the tail of the program's log and of
// the driver's output.
export async function withSession(body, options = {}) {
  const session = await Session.start(options);
  try {
    await body(session);
  } catch (error) {
    error.message += `\n--- program log (tail) ---\n${session.log().slice(-4000)}\n--- driver ---\n${session.driverOutput().slice(-2000)}`;
    throw error;
  } finally {
    await session.stop();
  }
}
