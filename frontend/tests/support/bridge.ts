// The test bridge: the pages of the test build in Chromium, wired to the real program.
//
// Every invoke of a page reaches `window.__vellumioBridge({cmd, args})` (exposed per page), goes
// to the program as a request line carrying the page's window label, and resolves with the
// program's reply line as printed. Event subscriptions ("plugin:event|listen"/"unlisten") are kept
// here; the program's event lines reach the listening pages (only the addressed window when the
// line has a `to`); a page's emit goes to the program as an event line and to every open page,
// as an emit reaches every window. Pages are served from the test build on
// http://vellumio.localhost/ (an unknown path gets the main page), local files on
// http://asset.localhost/<encoded path>; every other address is refused, so nothing leaves the
// machine.
import { closeSync, existsSync, openSync, readFileSync, readSync, statSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import type { Browser, BrowserContext, Page, Route } from "playwright-core";
import { Program } from "./program";
import type { EventLine, Json, ProgramOptions, Reply } from "./program";
import { chromiumPath, TEST_DIST_DIR } from "./paths";

export const APP_ORIGIN = "http://vellumio.localhost";
export const ASSET_ORIGIN = "http://asset.localhost";

// The page of each window label.
export const WINDOW_PAGES: Record<string, string> = {
  main: "/index.html",
  recording_overlay: "/src/overlay/index.html",
  mini_bar: "/src/mini-bar/index.html",
  meeting_banner: "/src/meeting-banner/index.html",
  meeting_recorder: "/src/meeting-recorder/index.html",
  quick_ask_panel: "/src/quick-ask/index.html",
  companion_panel: "/src/companion/index.html",
};

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".txt": "text/plain; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".wasm": "application/wasm",
  ".wav": "audio/wav",
  ".mp3": "audio/mpeg",
  ".mp4": "video/mp4",
  ".pdf": "application/pdf",
};

// Only the bytes asked for: a recording of hours is never read whole to answer a range.
function readSlice(file: string, first: number, length: number): Buffer {
  const fd = openSync(file, "r");
  try {
    const out = Buffer.alloc(length);
    let done = 0;
    while (done < length) {
      const n = readSync(fd, out, done, length - done, first + done);
      if (n === 0) break;
      done += n;
    }
    return out.subarray(0, done);
  } finally {
    closeSync(fd);
  }
}

function contentType(file: string): string {
  return CONTENT_TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream";
}

// One invoke as the bridge saw it.
export interface InvokeRecord {
  label: string;
  cmd: string;
  args: Json;
  reply?: Reply;
}

// The reply to one call of a command, kept back until the test lets it go.
export class Hold {
  private releaseFn!: (transform?: (reply: Reply) => Reply) => void;
  private calledFn!: (args: Json) => void;
  readonly released: Promise<((reply: Reply) => Reply) | undefined>;
  // Resolves with the call's arguments once a page has made the call.
  readonly called: Promise<Json>;
  claimed = false;

  constructor(readonly cmd: string) {
    this.released = new Promise((resolve) => (this.releaseFn = resolve));
    this.called = new Promise((resolve) => (this.calledFn = resolve));
  }

  // Lets the reply go, changed by `transform` when given.
  release(transform?: (reply: Reply) => Reply): void {
    this.releaseFn(transform);
  }

  markCalled(args: Json): void {
    this.calledFn(args);
  }
}

// One request of the asset protocol: the file, the Range header (null without one) and the
// status answered.
export interface AssetRequest {
  file: string;
  range: string | null;
  status: number;
}

export interface BridgePage {
  label: string;
  page: Page;
  // Uncaught errors of the page's scripts.
  errors: Error[];
  // Listeners the page holds: event name → handler numbers.
  listeners: Map<string, Set<number>>;
}

export interface OpenOptions {
  // The address path (default: the window's page).
  path?: string;
  // false: no bridge, as in a plain browser.
  bridge?: boolean;
  // Runs after the bridge is in place and before the page loads (fake clock, init scripts).
  beforeLoad?: (page: Page) => Promise<void>;
}

export class Bridge {
  readonly invokes: InvokeRecord[] = [];
  // The pages' requests of the asset protocol, in order.
  readonly assetRequests: AssetRequest[] = [];
  // Addresses the pages asked for that the bridge refused to fetch.
  readonly refused: string[] = [];
  private readonly pages: BridgePage[] = [];
  private readonly holds: Hold[] = [];
  private readonly keptBack = new Map<string, EventLine[]>();
  private invokeWaiters: { match: (r: InvokeRecord) => boolean; resolve: (r: InvokeRecord) => void }[] = [];
  private nextLocalId = 1;
  private nextEventId = 1;
  private unsubscribe: () => void;

  private constructor(
    public program: Program,
    private readonly browser: Browser,
    readonly context: BrowserContext,
  ) {
    this.unsubscribe = program.onEvent((line) => void this.fromProgram(line));
  }

  static async start(options: ProgramOptions = {}): Promise<Bridge> {
    if (!existsSync(path.join(TEST_DIST_DIR, "index.html"))) {
      throw new Error(`no test build in ${TEST_DIST_DIR} (vite build --mode test)`);
    }
    const program = new Program(options);
    const browser = await chromium.launch({
      executablePath: chromiumPath(),
      headless: true,
      // CI runs as root, where Chromium's sandbox cannot start; a small /dev/shm (containers)
      // must not crash the renderer.
      args: ["--no-sandbox", "--disable-dev-shm-usage"],
    });
    // A fixed browser language: a plain-browser page follows it (tests override it per page).
    const context = await browser.newContext({ locale: "en-US" });
    // A ceiling for one browser action on a machine busy with the whole suite, not a measure.
    context.setDefaultTimeout(90_000);
    const bridge = new Bridge(program, browser, context);
    await bridge.installRoutes();
    return bridge;
  }

  private async installRoutes(): Promise<void> {
    // Later routes take precedence: the refusal of everything else comes first.
    await this.context.route("**/*", (route) => {
      this.refused.push(route.request().url());
      return route.abort("blockedbyclient");
    });
    await this.context.route(`${APP_ORIGIN}/**`, (route) => this.servePage(route));
    await this.context.route(`${ASSET_ORIGIN}/**`, (route) => this.serveAsset(route));
  }

  private async servePage(route: Route): Promise<void> {
    const url = new URL(route.request().url());
    let rel = decodeURIComponent(url.pathname);
    if (rel === "/" || rel === "") rel = "/index.html";
    let file = path.join(TEST_DIST_DIR, path.normalize(rel));
    if (!file.startsWith(TEST_DIST_DIR + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      file = path.join(TEST_DIST_DIR, "index.html");
    }
    await route.fulfill({ status: 200, contentType: contentType(file), body: readFileSync(file) });
  }

  // Answers as the program's asset protocol does: the file, or the one byte range asked for
  // (206, or 416 past the end); every request is kept in `assetRequests`.
  private async serveAsset(route: Route): Promise<void> {
    const url = new URL(route.request().url());
    const file = decodeURIComponent(url.pathname.slice(1));
    const range = (await route.request().headerValue("range")) ?? null;
    const record: AssetRequest = { file, range, status: 404 };
    this.assetRequests.push(record);
    if (!path.isAbsolute(file) || !existsSync(file) || !statSync(file).isFile()) {
      await route.fulfill({ status: 404, body: "" });
      return;
    }
    const type = contentType(file);
    // As the program's asset server: a script of the app's pages may read the bytes.
    const access = {
      "access-control-allow-origin": APP_ORIGIN,
      "access-control-expose-headers": "Content-Range, Accept-Ranges, Content-Length",
      vary: "Origin",
    };
    const asked = range ? /^bytes=(\d*)-(\d*)$/.exec(range.trim()) : null;
    if (!asked || (asked[1] === "" && asked[2] === "")) {
      record.status = 200;
      await route.fulfill({ status: 200, contentType: type, headers: { "accept-ranges": "bytes", ...access }, body: readFileSync(file) });
      return;
    }
    const size = statSync(file).size;
    let first = asked[1] === "" ? Math.max(0, size - Number(asked[2])) : Number(asked[1]);
    let last = asked[1] === "" || asked[2] === "" ? size - 1 : Math.min(Number(asked[2]), size - 1);
    if (first >= size || first > last) {
      record.status = 416;
      await route.fulfill({ status: 416, headers: { "content-range": `bytes */${size}`, ...access }, body: "" });
      return;
    }
    first = Math.max(0, first);
    last = Math.max(first, last);
    record.status = 206;
    await route.fulfill({
      status: 206,
      contentType: type,
      headers: { "accept-ranges": "bytes", "content-range": `bytes ${first}-${last}/${size}`, ...access },
      body: readSlice(file, first, last - first + 1),
    });
  }

  // Opens the page of window `label` (a label of WINDOW_PAGES, or any label with options.path).
  async open(label = "main", options: OpenOptions = {}): Promise<BridgePage> {
    const page = await this.context.newPage();
    const entry: BridgePage = { label, page, errors: [], listeners: new Map() };
    page.on("pageerror", (error) => entry.errors.push(error));
    if (options.bridge !== false) {
      await page.exposeBinding("__vellumioBridge", (_source, request: { cmd: string; args: Json }) =>
        this.fromPage(entry, request),
      );
    }
    await options.beforeLoad?.(page);
    this.pages.push(entry);
    const target = options.path ?? WINDOW_PAGES[label];
    if (!target) throw new Error(`no page for window ${label}`);
    await page.goto(`${APP_ORIGIN}${target}`);
    return entry;
  }

  // Sends the pages' requests to `origin` on to the service at `target()` (a loopback stand-in);
  // while it answers null, or nothing listens there, connections are refused.
  async forward(origin: string, target: () => string | null): Promise<void> {
    await this.context.route(`${origin}/**`, async (route) => {
      const base = target();
      if (!base) return route.abort("connectionrefused");
      const url = new URL(route.request().url());
      try {
        const response = await route.fetch({ url: `${base}${url.pathname}${url.search}` });
        await route.fulfill({ response });
      } catch {
        await route.abort("connectionrefused").catch(() => undefined);
      }
    });
  }

  // Keeps back the reply to the next call of `cmd` that no other hold has taken.
  hold(cmd: string): Hold {
    const hold = new Hold(cmd);
    this.holds.push(hold);
    return hold;
  }

  // The invokes of one command, in order.
  calls(cmd: string): InvokeRecord[] {
    return this.invokes.filter((r) => r.cmd === cmd);
  }

  // Resolves with the first invoke, made already or later, that matches; the record carries the
  // reply once the page has it.
  waitForInvoke(match: (record: InvokeRecord) => boolean): Promise<InvokeRecord> {
    const seen = this.invokes.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve) => this.invokeWaiters.push({ match, resolve }));
  }

  // Delivers an event straight into one page, as if the program had sent it: only for events
  // the program cannot be driven to send.
  async injectEvent(target: BridgePage, event: string, payload: Json, handler: number | null = null): Promise<void> {
    await this.deliver(target, event, payload, handler);
  }

  private async deliver(target: BridgePage, event: string, payload: Json, handler: number | null): Promise<void> {
    const delivery = JSON.stringify({ event, id: this.nextEventId++, payload, handler });
    await target.page.evaluate((text: string) => {
      const w = window as unknown as { __vellumioBridgeDeliver?: (x: unknown) => void };
      w.__vellumioBridgeDeliver?.(JSON.parse(text));
    }, delivery);
  }

  // Keeps the program's events of one name from the pages until the returned function is
  // called, which hands them on in order: for a test of what a page does before it hears of a
  // change the program made.
  keepBack(event: string): () => Promise<void> {
    const kept: EventLine[] = [];
    this.keptBack.set(event, kept);
    return async () => {
      this.keptBack.delete(event);
      for (const line of kept) await this.fromProgram(line);
    };
  }

  private async fromProgram(line: EventLine): Promise<void> {
    const kept = this.keptBack.get(line.event);
    if (kept) {
      kept.push(line);
      return;
    }
    const targets = this.pages.filter(
      (p) => (line.to === null || line.to === p.label) && (p.listeners.get(line.event)?.size ?? 0) > 0,
    );
    await Promise.all(
      targets.map((p) => this.deliver(p, line.event, line.payload, null).catch(() => undefined)),
    );
  }

  private async fromPage(source: BridgePage, request: { cmd: string; args: Json }): Promise<Reply> {
    const { cmd } = request;
    const args = request.args ?? {};
    const record: InvokeRecord = { label: source.label, cmd, args };
    this.invokes.push(record);
    let reply: Reply;
    const a = (args && typeof args === "object" && !Array.isArray(args) ? args : {}) as Record<string, Json>;
    if (cmd === "plugin:event|listen") {
      const event = String(a.event);
      const set = source.listeners.get(event) ?? new Set<number>();
      set.add(Number(a.handler));
      source.listeners.set(event, set);
      reply = { id: `bridge-${this.nextLocalId++}`, ok: a.handler ?? null };
    } else if (cmd === "plugin:event|unlisten") {
      source.listeners.get(String(a.event))?.delete(Number(a.handler));
      reply = { id: `bridge-${this.nextLocalId++}`, ok: null };
    } else if (cmd === "plugin:event|emit") {
      const event = String(a.event);
      const payload = a.payload ?? null;
      // The headless shell hands an emitted event to the back end's listeners only; every
      // window hears it too.
      this.program.sendEvent(event, payload);
      await Promise.all(
        this.pages
          .filter((p) => (p.listeners.get(event)?.size ?? 0) > 0)
          .map((p) => this.deliver(p, event, payload, null).catch(() => undefined)),
      );
      reply = { id: `bridge-${this.nextLocalId++}`, ok: null };
    } else {
      reply = await this.program.request(cmd, args, source.label);
    }
    const hold = this.holds.find((h) => h.cmd === cmd && !h.claimed);
    if (hold) {
      hold.claimed = true;
      hold.markCalled(args);
      const transform = await hold.released;
      if (transform) reply = transform(reply);
    }
    record.reply = reply;
    const waiting = this.invokeWaiters;
    this.invokeWaiters = [];
    for (const w of waiting) {
      if (w.match(record)) w.resolve(record);
      else this.invokeWaiters.push(w);
    }
    return reply;
  }

  // Ends the program as the user quits it and starts it again on the same home; open pages
  // talk to the new one (reload them to start over).
  async restartProgram(options: ProgramOptions = {}): Promise<number | null> {
    this.unsubscribe();
    const home = this.program.home;
    const code = await this.program.stop(true);
    this.program = new Program({ ...options, home });
    this.unsubscribe = this.program.onEvent((line) => void this.fromProgram(line));
    return code;
  }

  async close(): Promise<number | null> {
    this.unsubscribe();
    for (const h of this.holds) h.release();
    await this.context.close().catch(() => undefined);
    await this.browser.close().catch(() => undefined);
    return this.program.stop();
  }
}
