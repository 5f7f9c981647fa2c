// The desktop a Linux user has, for the person's journeys (tests/e2e/journeys): an X server
// with a window manager, a StatusNotifier tray host, a session bus of its own with a
// gnome-keyring whose login keyring is locked (its unlock prompt can never be shown), only the
// fonts chosen here (no emoji font), the dark GTK theme, signed out, and the program's cloud on a
// loopback stand-in. Real X11 key and pointer events (xdotool) reach what WebDriver cannot: global
// shortcuts, the tray, another program's window. See README.md beside this file.
//
// Every journey file gets a desktop of its own; `journey()` starts it on first use, gives each
// journey a fresh program with its own home, and leaves screenshots and logs of a failure in
// build/e2e-artifacts/<journey>/.
import { execFile, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { networkInterfaces, tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

import { Session, eventually } from "./session.mjs";
import { startCloudStandIn } from "./stand_ins.mjs";

export * from "./session.mjs";
export * from "./stand_ins.mjs";
export * from "./app_steps.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const helper = path.join(here, "desktop_helper.py");
const python = "/usr/bin/python3";

// The fonts fontconfig sees: Latin, Greek and Cyrillic text faces and their monospace, and no
// colour emoji (an emoji shows as the program's own fallback, or as a missing glyph).
export const DESKTOP_FONTS = ["/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation"];

// The login keyring's password: the desktop never types it, so the keyring stays locked.
const LOGIN_PASSWORD = "the login password nobody types";

// Where a journey's screenshots and logs go.
export const ARTIFACTS = process.env.VELLUMIO_E2E_ARTIFACTS ?? path.join(repo, "build/e2e-artifacts");

// Variables of the machine that would reach past the desktop: proxies, another display or bus,
// the user's own cloud and analytics settings.
const DROPPED = [
  "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "ftp_proxy", "no_proxy", "NO_PROXY",
  "WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "SESSION_MANAGER", "GTK_THEME", "GTK_MODULES",
  "LANGUAGE", "LC_ALL", "LC_MESSAGES", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION", "GNOME_KEYRING_CONTROL",
  "SSH_AUTH_SOCK", "VELLUMIO_API_URL", "VELLUMIO_ANALYTICS_HOST", "VELLUMIO_ANALYTICS_KEY", "VELLUMIO_ANALYTICS_ID",
  "VELLUMIO_AUDIO", "VELLUMIO_SHELL", "VELLUMIO_LOG",
];

// Every child a desktop started, so that an exiting test process takes none along.
const running = new Set();
process.on("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => {
    for (const child of running) child.kill("SIGKILL");
    process.exit(128 + (signal === "SIGINT" ? 2 : 15));
  });
}

function launch(command, args, options, log) {
  const child = spawn(command, args, options);
  running.add(child);
  child.on("exit", () => running.delete(child));
  child.on("error", (error) => log(`${command}: ${error.message}\n`));
  return child;
}

function stopped(child, signal = "SIGTERM") {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill(signal);
  });
}

// JSON lines on a child's standard output, one answer per command written to its input.
class LineChannel {
  constructor(child, what) {
    this.what = what;
    this.waiting = [];
    this.lines = [];
    createInterface({ input: child.stdout }).on("line", (line) => {
      let value;
      try {
        value = JSON.parse(line);
      } catch {
        return;
      }
      const next = this.waiting.shift();
      if (next) next(value);
      else this.lines.push(value);
    });
    this.child = child;
    this.queue = Promise.resolve();
  }

  next(timeoutMs = 20_000) {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${this.what} did not answer`)), timeoutMs);
      this.waiting.push((value) => {
        clearTimeout(timer);
        resolve(value);
      });
    });
  }

  ask(line) {
    const answer = this.queue.then(() => {
      this.child.stdin.write(`${line}\n`);
      return this.next();
    });
    this.queue = answer.catch(() => {});
    return answer;
  }
}

export class Desktop {
  // Options:
  //   keyring   "locked" (default): the login keyring exists and is locked, and no prompt to
  //             unlock it can be shown; "unlocked"; "none": nothing owns the Secret Service
  //   tray      false: no tray host (a desktop without a system tray)
  //   fonts     the font folders fontconfig sees (default DESKTOP_FONTS)
  //   screen    the X screen, "1920x1080x24" by default
  //   lang      LANG of the desktop's programs, "en_US.UTF-8" by default
  static async start(options = {}) {
    const root = mkdtempSync(path.join(tmpdir(), "vellumio-desktop-"));
    const desktop = new Desktop(root, options);
    try {
      await desktop.#start();
    } catch (error) {
      error.message += `\n--- desktop log ---\n${desktop.logText.slice(-4000)}`;
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  constructor(root, options) {
    this.root = root;
    this.options = options;
    this.children = [];
    this.logText = "";
    this.log = (text) => (this.logText += text);
    this.env = null;
  }

  async #start() {
    const { root, options } = this;
    const dir = (name, mode) => {
      const p = path.join(root, name);
      mkdirSync(p, { recursive: true });
      if (mode) chmodSync(p, mode);
      return p;
    };
    const home = dir("home");
    const runtime = dir("runtime", 0o700);
    const config = dir("config");
    const data = dir("data");
    dir("cache");
    dir("dbus-services");

    // Fonts: only the chosen folders, with a cache of this desktop's own.
    const fontsConf = path.join(root, "fonts.conf");
    writeFileSync(
      fontsConf,
      [
        '<?xml version="1.0"?>',
        '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">',
        "<fontconfig>",
        ...(options.fonts ?? DESKTOP_FONTS).map((d) => `  <dir>${d}</dir>`),
        `  <cachedir>${path.join(root, "cache/fontconfig")}</cachedir>`,
        '  <include ignore_missing="yes">/etc/fonts/conf.d</include>',
        "</fontconfig>",
        "",
      ].join("\n"),
    );
    this.fontsConf = fontsConf;

    // A session bus that starts nothing by itself: no prompter, no keyring, no portal is
    // activated behind the desktop's back.
    const busConf = path.join(root, "session-bus.conf");
    const busSocket = path.join(runtime, "bus");
    writeFileSync(
      busConf,
      `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${busSocket}</listen>
  <servicedir>${path.join(root, "dbus-services")}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
    );

    const base = { ...process.env };
    for (const name of DROPPED) delete base[name];
    Object.assign(base, {
      HOME: home,
      XDG_CONFIG_HOME: config,
      XDG_DATA_HOME: data,
      XDG_STATE_HOME: dir("state"),
      XDG_CACHE_HOME: path.join(root, "cache"),
      XDG_RUNTIME_DIR: runtime,
      FONTCONFIG_FILE: fontsConf,
      LANG: options.lang ?? "en_US.UTF-8",
      GDK_BACKEND: "x11",
      NO_AT_BRIDGE: "1",
      GSETTINGS_BACKEND: "memory",
    });
    this.furnish(root);

    // The X server; it names its display once it listens. Two servers starting at once in
    // different network namespaces (a runner's, and one outside it) can pick the same display
    // number, and then compile their keymaps into the same file: the one that loses ends before
    // naming its display, and is started again (the desktop never stood; no journey ran on it).
    let display = null;
    for (let attempt = 1; display === null; attempt++) {
      const xvfb = launch(
        "Xvfb",
        ["-displayfd", "3", "-screen", "0", options.screen ?? "1920x1080x24", "-nolisten", "tcp", "-noreset"],
        { env: base, stdio: ["ignore", "ignore", "pipe", "pipe"] },
        this.log,
      );
      this.children.push(xvfb);
      let said = "";
      xvfb.stderr.on("data", (d) => {
        said += d;
        this.log(String(d));
      });
      display = await new Promise((resolve, reject) => {
        let text = "";
        xvfb.stdio[3].on("data", (d) => {
          text += d;
          if (text.includes("\n")) resolve(`:${text.trim()}`);
        });
        xvfb.once("exit", (code) => {
          if (attempt < 3 && said.includes("Failed to compile keymap")) {
            this.log(`[desktop] Xvfb could not compile its keymap (start ${attempt}); starting it again\n`);
            resolve(null);
          } else reject(new Error(`Xvfb exited (${code})`));
        });
      });
    }
    this.display = display;

    // The bus, which knows no display: a prompt the keyring asks for has nowhere to appear.
    const bus = launch("dbus-daemon", ["--config-file", busConf, "--nofork", "--print-address=1"], { env: base, stdio: ["ignore", "pipe", "pipe"] }, this.log);
    this.children.push(bus);
    bus.stderr.on("data", (d) => this.log(String(d)));
    const busAddress = await new Promise((resolve, reject) => {
      createInterface({ input: bus.stdout }).once("line", (line) => resolve(line.trim()));
      bus.once("exit", (code) => reject(new Error(`dbus-daemon exited (${code})`)));
    });
    base.DBUS_SESSION_BUS_ADDRESS = busAddress;

    // The Secret Service.
    const keyring = options.keyring ?? "locked";
    if (keyring !== "none") {
      const daemon = launch(
        "gnome-keyring-daemon",
        ["--foreground", "--unlock", "--components=secrets"],
        { env: base, stdio: ["pipe", "ignore", "pipe"] },
        this.log,
      );
      this.children.push(daemon);
      daemon.stderr.on("data", (d) => this.log(`[keyring] ${d}`));
      // The password on its input creates the login keyring and unlocks it, as a login does.
      daemon.stdin.end(`${LOGIN_PASSWORD}\n`);
      if (keyring === "locked") {
        const locked = JSON.parse(await this.#helper(["keyring-lock"], base));
        if (!locked.locked) throw new Error(`the login keyring did not lock: ${JSON.stringify(locked)}`);
      } else {
        await eventually("the Secret Service", async () => JSON.parse(await this.#helper(["keyring-state"], base)).collection);
      }
    }

    base.DISPLAY = display;
    this.env = base;

    // The window manager, and the tray host.
    const wm = launch("openbox", ["--sm-disable"], { env: base, stdio: ["ignore", "ignore", "pipe"] }, this.log);
    this.children.push(wm);
    wm.stderr.on("data", (d) => this.log(`[openbox] ${d}`));
    await eventually("the window manager", async () => /window id #/.test(await this.run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])), 20_000);

    if (options.tray !== false) {
      const tray = launch(python, [path.join(repo, "tests/support/tray_watcher.py")], { env: base, stdio: ["pipe", "pipe", "pipe"] }, this.log);
      this.children.push(tray);
      tray.stderr.on("data", (d) => this.log(`[tray] ${d}`));
      this.trayHost = new LineChannel(tray, "the tray host");
      const ready = await this.trayHost.next();
      if (!ready.ready) throw new Error(`the tray host: ${JSON.stringify(ready)}`);
    }

    // The program's cloud: refuses everything, as it would a signed-out user's machine offline.
    this.cloud = await startCloudStandIn();
    this.env.VELLUMIO_API_URL = this.cloud.url;
  }

  #helper(args, env = this.env) {
    return this.run(python, [helper, ...args], { env });
  }

  // Runs a program in the desktop; answers its standard output.
  run(command, args = [], { env = this.env, input } = {}) {
    return new Promise((resolve, reject) => {
      const child = execFile(command, args, { env, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
        if (error) reject(new Error(`${command} ${args.join(" ")}: ${error.message}${stderr ? `\n${stderr}` : ""}`));
        else resolve(stdout);
      });
      if (input !== undefined) child.stdin.end(input);
    });
  }

  // Writes what the desktop's look asks for into a program's home: the dark GTK theme.
  furnish(root) {
    mkdirSync(path.join(root, "config/gtk-3.0"), { recursive: true });
    writeFileSync(
      path.join(root, "config/gtk-3.0/settings.ini"),
      "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=1\n",
    );
  }

  // The benches' yardstick (build/window_yardstick beside VELLUMIO_BIN, with `args`) started on
  // this desktop in a home of its own: its home's root, its process, and a stop that ends it
  // and removes the home.
  yardstick(args = []) {
    const root = mkdtempSync(path.join(tmpdir(), "vellumio-yardstick-"));
    for (const part of ["data", "config", "cache"]) mkdirSync(path.join(root, part), { recursive: true });
    this.furnish(root);
    const env = {
      ...this.env,
      HOME: root,
      XDG_DATA_HOME: path.join(root, "data"),
      XDG_CONFIG_HOME: path.join(root, "config"),
      XDG_CACHE_HOME: path.join(root, "cache"),
    };
    const program = path.join(path.dirname(process.env.VELLUMIO_BIN ?? path.join(repo, "build/vellumio")), "window_yardstick");
    const child = launch(program, args, { env, stdio: "ignore" }, this.log);
    return {
      root,
      child,
      stop: async () => {
        await stopped(child);
        rmSync(root, { recursive: true, force: true });
      },
    };
  }

  // The program in a home of its own on this desktop (Session.start's options). Inside a
  // journey, the journey keeps what each of its programs left (see `journey`).
  async session(options = {}) {
    const s = await Session.start({
      ...options,
      apiUrl: options.apiUrl ?? this.cloud.url,
      env: { ...this.env, ...(options.env ?? {}) },
      furnish: (root) => {
        this.furnish(root);
        options.furnish?.(root);
      },
    });
    current?.track(s);
    return s;
  }

  // ---- what a person does with keyboard and pointer ----------------------------------------

  xdotool(...args) {
    return this.run("xdotool", args);
  }

  // Lets go of every modifier key. A key pressed through XTest stays down until someone lets it
  // go, also after the program that pressed it has ended, and each later `key` and `type` puts a
  // held modifier down again after its own keys: a journey that found Ctrl held dragged a copy,
  // which the vault tree refuses, instead of a move.
  releaseModifiers() {
    return this.xdotool("keyup", ...MODIFIER_KEYS);
  }

  // Presses key combinations ("ctrl+alt+n", "Return") as real X11 key events to whatever has
  // the focus.
  key(...combos) {
    return this.xdotool("key", "--clearmodifiers", "--delay", "40", ...combos);
  }

  // Types `text` key by key into the focused window.
  type(text, delayMs = 25) {
    return this.xdotool("type", "--clearmodifiers", "--delay", String(delayMs), "--", text);
  }

  // Moves the pointer to (x, y) of the screen and clicks `button` there.
  async clickAt(x, y, button = 1) {
    await this.xdotool("mousemove", "--sync", String(Math.round(x)), String(Math.round(y)));
    await this.xdotool("click", String(button));
  }

  // The visible top-level windows of process `pid` (X ids).
  async windowsOf(pid) {
    const found = await this.run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)]).catch(() => "");
    return found.split("\n").filter(Boolean);
  }

  // { x, y, width, height } of window `id`'s own area on the screen (without the window
  // manager's frame).
  async geometry(id) {
    const text = await this.run("xwininfo", ["-id", String(id)]);
    const value = (name) => Number(new RegExp(`^\\s*${name}:\\s*(-?\\d+)`, "m").exec(text)[1]);
    return { x: value("Absolute upper-left X"), y: value("Absolute upper-left Y"), width: value("Width"), height: value("Height") };
  }

  async windowName(id) {
    return (await this.xdotool("getwindowname", String(id))).trim();
  }

  // The window that has the keyboard focus.
  async focused() {
    return (await this.xdotool("getwindowfocus")).trim();
  }

  // Raises and focuses window `id` as a click on it in a task bar would.
  async activate(id) {
    await this.xdotool("windowactivate", "--sync", String(id));
    await eventually(`the focus on window ${id}`, async () => (await this.focused()) === String(id), 30_000);
  }

  // The X window that shows the session's current page: the program's visible window whose
  // title is the page's title (the largest, when several are).
  async windowOfPage(s) {
    return eventually("the page's X window", async () => {
      const title = await s.run("return document.title;");
      let best = null;
      for (const pid of s.pids())
        for (const id of await this.windowsOf(pid)) {
          if (title && (await this.windowName(id)) !== title) continue;
          const g = await this.geometry(id);
          if (!best || g.width * g.height > best.area) best = { id, area: g.width * g.height };
        }
      return best?.id;
    });
  }

  // Clicks the element at `xpath` of the session's current page with the real pointer, at its
  // centre. The page's web view fills its window below any toolkit bar.
  async clickElement(s, xpath) {
    const window = await this.windowOfPage(s);
    const g = await this.geometry(window);
    const box = await eventually(`an element ${xpath}`, () =>
      s.run(
        `const e = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
         if (!e) return null;
         e.scrollIntoView({ block: 'center', inline: 'center' });
         const r = e.getBoundingClientRect();
         return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: innerWidth, h: innerHeight };`,
        xpath,
      ),
    );
    await this.clickAt(g.x + (g.width - box.w) + box.x, g.y + (g.height - box.h) + box.y);
  }

  // ---- the tray -------------------------------------------------------------------------------

  // The program's tray item as the tray host sees it: { registered, title, status, icon, menu }.
  trayItem() {
    if (!this.trayHost) throw new Error("this desktop has no tray");
    return this.trayHost.ask("item");
  }

  // Clicks the tray menu's entry labelled `label`.
  async trayClick(label) {
    const answer = await this.trayHost.ask(`click ${label}`);
    if (answer.error) throw new Error(`tray: ${answer.error}`);
    return answer;
  }

  // The item's secondary activation (a middle click on the icon).
  trayActivate() {
    return this.trayHost.ask("secondary");
  }

  // ---- another program ----------------------------------------------------------------------

  // A plain GTK text window of another program to paste or type into and read back:
  // { window, text(), clear(), focus(), close() }.
  async notepad(title = "Notepad") {
    const child = launch(python, [helper, "notepad", title], { env: this.env, stdio: ["pipe", "pipe", "pipe"] }, this.log);
    this.children.push(child);
    child.stderr.on("data", (d) => this.log(`[notepad] ${d}`));
    const channel = new LineChannel(child, "the notepad");
    const ready = await channel.next();
    const window = String(ready.window);
    const desktop = this;
    return {
      window,
      async text() {
        return (await channel.ask("text")).text;
      },
      clear: () => channel.ask("clear"),
      focus: () => desktop.activate(window),
      close: () => stopped(child),
    };
  }

  // A notification service on the desktop's session bus, as a desktop environment runs one:
  // { shown(): [{ app, summary, body }, …] so far, stop() }.
  async notifications() {
    const child = launch(python, [helper, "notifications"], { env: this.env, stdio: ["ignore", "pipe", "pipe"] }, this.log);
    this.children.push(child);
    child.stderr.on("data", (d) => this.log(`[notifications] ${d}`));
    const channel = new LineChannel(child, "the notification service");
    const ready = await channel.next();
    if (!ready.ready) throw new Error(`notification service: ${JSON.stringify(ready)}`);
    return {
      shown: () => channel.lines.filter((l) => l.notification).map((l) => l.notification),
      stop: () => stopped(child),
    };
  }

  // The clipboard's text (the CLIPBOARD selection), "" when nothing owns it.
  clipboard() {
    return this.run("xclip", ["-o", "-selection", "clipboard"]).catch(() => "");
  }

  // Puts `text` on the clipboard as another program copying it would (xclip keeps serving it
  // until something else takes the clipboard).
  async setClipboard(text) {
    const child = launch("xclip", ["-i", "-selection", "clipboard", "-quiet"], { env: this.env, stdio: ["pipe", "ignore", "ignore"] }, this.log);
    this.children.push(child);
    child.stdin.end(text);
    await eventually("the clipboard's new text", async () => (await this.clipboard()) === text, 30_000);
  }

  // ---- what the desktop offers ----------------------------------------------------------------

  // What a program asking the session bus learns of the Secret Service: { service, collection,
  // locked, unlock: "prompt" | "done" | error }.
  async keyringState() {
    return JSON.parse(await this.#helper(["keyring-state"]));
  }

  // The font families fontconfig offers (that cover code point `cp`, when given).
  async fonts(cp) {
    const out = await this.run("fc-list", [cp === undefined ? ":" : `:charset=${cp.toString(16)}`, "family"]);
    return out.split("\n").filter(Boolean).sort();
  }

  // The colour fonts fontconfig offers (an emoji font is one).
  async colourFonts() {
    return (await this.run("fc-list", [":color=true", "family"])).split("\n").filter(Boolean);
  }

  // True when the only network is the loopback (the runner's own network namespace).
  static offline() {
    return Object.entries(networkInterfaces()).every(([, addresses]) => addresses.every((a) => a.internal));
  }

  // The whole X screen as PNG, into `file`.
  async grab(file) {
    await this.#helper(["grab", file]);
    return file;
  }

  async stop() {
    await this.cloud?.close();
    for (const child of this.children.reverse()) await stopped(child);
    rmSync(this.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

// ---- journeys --------------------------------------------------------------------------------

// The folder of a journey's artifacts: build/e2e-artifacts/<name as a file name>.
export function artifactsOf(name) {
  const slug = name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "").slice(0, 80);
  return path.join(ARTIFACTS, slug);
}

// Leaves what a program left for a developer to read in `folder`: the page as WebDriver sees
// it (page.png), the program's log and output, the driver's output, and with a desktop the whole
// screen as well (`screen` names the file). Taken while the program still runs. WebDriver's
// screenshot can stay unanswered for as long as the page draws nothing new (a page just opened,
// at rest), so it is waited for only `pageWithinMs`; the screen's grab shows the window anyway.
// Answers the files written.
async function leaveProgram(folder, session, { desktop, screen = "screen.png", pageWithinMs = 30_000 } = {}) {
  mkdirSync(folder, { recursive: true });
  const file = (name) => path.join(folder, name);
  const written = [];
  const trouble = (what, error) => {
    writeFileSync(file("artifacts-errors.txt"), `${what}: ${error?.message ?? error}\n`, { flag: "a" });
    written.push(file("artifacts-errors.txt"));
  };
  let timer;
  const page = Promise.race([
    session.screenshot(),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`no screenshot within ${pageWithinMs / 1000} s`)), pageWithinMs))),
  ]).then(
    (png) => (writeFileSync(file("page.png"), png), written.push(file("page.png"))),
    (error) => trouble("page.png", error),
  ).finally(() => clearTimeout(timer));
  const grab = desktop?.grab(file(screen)).then(() => written.push(file(screen)), (error) => trouble(screen, error));
  for (const [name, text] of [["vellumio.log", session.log()], ["program.out", session.output()], ["driver.log", session.driverOutput()]]) {
    writeFileSync(file(name), text);
    written.push(file(name));
  }
  await Promise.all([page, grab]);
  return written;
}

// Leaves what a developer needs to read a failure: what the program left (leaveProgram), the
// whole screen and the desktop's log.
export async function leaveArtifacts(folder, { desktop, session } = {}) {
  mkdirSync(folder, { recursive: true });
  if (session) await leaveProgram(folder, session);
  if (desktop) {
    await desktop.grab(path.join(folder, "screen.png")).catch((error) =>
      writeFileSync(path.join(folder, "artifacts-errors.txt"), `screen.png: ${error.message}\n`, { flag: "a" }),
    );
    writeFileSync(path.join(folder, "desktop.log"), desktop.logText);
  }
  return folder;
}

// The last `count` lines of a text, each cut to a width a log reader takes in (the settings the
// program logs whole are one line of many thousand characters).
const lastLines = (text, count, width = 400) =>
  text
    .split("\n")
    .filter((line, i, all) => line !== "" || i < all.length - 1)
    .slice(-count)
    .map((line) => (line.length > width ? `${line.slice(0, width)} … (${line.length - width} more)` : line))
    .join("\n");

// The programs one journey started, in order: its own first, then every restart (a second start
// in the same home, a data folder carried to another). A program the journey stops itself (often
// in a `finally`, before a failure reaches the harness) leaves its screenshots and logs in the
// journey's folder as it stops, so that a failure inside a restarted program can still be read;
// they are taken away again when the journey passes.
class JourneySessions {
  constructor(folder, desktop) {
    this.folder = folder;
    this.desktop = desktop;
    this.entries = [];
    this.over = false;
    this.written = [];
  }

  // The folder of the n-th program's artifacts: the journey's own folder for the first, then
  // session-2, session-3, … inside it.
  folderOf(n) {
    return n === 0 ? this.folder : path.join(this.folder, `session-${n + 1}`);
  }

  track(s) {
    const entry = { s, n: this.entries.length, left: false, stopped: false };
    this.entries.push(entry);
    const stop = s.stop.bind(s);
    s.stop = async () => {
      if (entry.stopped) return;
      entry.stopped = true;
      if (!this.over) {
        // A page that is slow to answer costs a passing journey little: the screen's grab is
        // taken beside it.
        const files = await leaveProgram(this.folderOf(entry.n), s, { desktop: this.desktop, screen: "screen-at-stop.png", pageWithinMs: 5_000 }).catch(() => []);
        this.written.push(...files);
        entry.left = true;
      }
      await stop();
    };
  }

  // Keeps what every program left (a live one now) and answers the digest a log read from its
  // end shows: each program's files and the last lines of its log.
  async leave() {
    const digest = [];
    for (const entry of this.entries) {
      const into = this.folderOf(entry.n);
      if (!entry.left) await leaveProgram(into, entry.s).catch(() => {});
      const read = (name) => (existsSync(path.join(into, name)) ? readFileSync(path.join(into, name), "utf8") : "");
      const log = read("vellumio.log").trim() !== "" ? ["log", read("vellumio.log")] : ["output (the log is empty)", read("program.out")];
      const shots = ["page.png", "screen-at-stop.png"].filter((name) => existsSync(path.join(into, name)));
      digest.push(
        `--- program ${entry.n + 1} of ${this.entries.length}${entry.n === 0 ? "" : " (restarted)"}, ${entry.stopped ? "stopped by the journey" : "running at the failure"}: home ${entry.s.root}`,
        `    screenshots: ${shots.map((name) => path.join(into, name)).join(", ") || "none"}${existsSync(path.join(into, "artifacts-errors.txt")) ? ` (see ${path.join(into, "artifacts-errors.txt")})` : ""}`,
        `    log: ${path.join(into, "vellumio.log")}`,
        `    output: ${path.join(into, "program.out")}`,
        `--- its ${log[0]}, last 30 lines ---`,
        lastLines(log[1], 30),
      );
    }
    await leaveArtifacts(this.folder, { desktop: this.desktop });
    digest.push(`--- the whole screen at the failure: ${path.join(this.folder, "screen.png")}; the desktop's log: ${path.join(this.folder, "desktop.log")}`);
    return digest.join("\n");
  }

  // A journey that passed keeps only what it kept on purpose.
  forget() {
    for (const file of this.written) rmSync(file, { force: true });
    for (const entry of this.entries) if (entry.n > 0) rmSync(this.folderOf(entry.n), { recursive: true, force: true });
  }

  // Stops every program still running (the journey's own, and any restart it left running).
  async stopAll(name) {
    this.over = true;
    for (const entry of this.entries) {
      // A failure to clean up is reported, but never in place of the journey's own failure.
      await entry.s.stop().catch((error) => console.error(`[journey] "${name}": stopping the program: ${error.message}`));
    }
  }
}

const MODIFIER_KEYS = ["Control_L", "Control_R", "Shift_L", "Shift_R", "Alt_L", "Alt_R", "Super_L", "Super_R", "ISO_Level3_Shift"];

// The journey running now (journeys of a file run one after another).
let current = null;

let shared = null;
let sharedOptions = {};
let registered = false;

// The options of this file's desktop (before its first journey).
export function configureDesktop(options) {
  sharedOptions = options;
}

// This file's desktop, started on first use and stopped after the file's last test.
export function sharedDesktop() {
  shared ??= Desktop.start(sharedOptions);
  return shared;
}

// A journey: a test that runs `body({ s, desktop, artifacts })` on this file's desktop with a
// fresh program (`options.session`: Session options, or an async function of the artifacts
// folder that makes them; false: no program). `artifacts` is the journey's folder, emptied at
// its start, for what a journey keeps on purpose (a screenshot it shows). On failure the folder
// gets the screenshots and logs, and the error names it. Declare every journey of a file at its
// top level without awaiting in between: the desktop is stopped after the last one declared.
export function journey(name, body, options = {}) {
  if (!registered) {
    registered = true;
    after(async () => {
      if (shared) await (await shared).stop();
    });
  }
  // `options.todo`: a journey that shows a fault not mended yet; it runs and reports, and its
  // failure does not fail the suite (the reason says what is open).
  return test(name, { timeout: options.timeout ?? 300_000, todo: options.todo }, async () => {
    const desktop = await sharedDesktop();
    const folder = artifactsOf(name);
    rmSync(folder, { recursive: true, force: true });
    const sessions = (current = new JourneySessions(folder, desktop));
    try {
      const sessionOptions = typeof options.session === "function" ? await options.session(folder) : options.session;
      const s = sessionOptions === false ? null : await desktop.session(sessionOptions ?? {});
      await body({ s, desktop, artifacts: folder });
      sessions.forget();
    } catch (error) {
      const digest = await sessions.leave().catch((trouble) => `(the artifacts could not all be kept: ${trouble.message})`);
      const said = `[journey] "${name}" failed; screenshots and logs in ${folder}\n${digest}`;
      // Kept beside the artifacts too: the runner repeats it after the last journey file, at the
      // end of the log.
      mkdirSync(folder, { recursive: true });
      writeFileSync(path.join(folder, "failure.txt"), `${said}\n--- the failure ---\n${error.stack ?? error}\n`);
      console.error(`[journey] "${name}" failed; screenshots and logs in ${folder}`);
      error.message += `\n${said}`;
      throw error;
    } finally {
      await sessions.stopAll(name);
      current = null;
      // The desktop goes on to the file's next journey as it came: no key left down.
      await desktop.releaseModifiers().catch((error) => console.error(`[journey] "${name}": letting go of the keys: ${error.message}`));
    }
  });
}
