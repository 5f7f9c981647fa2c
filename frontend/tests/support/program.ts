// The real desktop program under the headless shell, over a temporary home: request lines in,
// reply, event and shell-effect lines out.
import { spawn } from "node:child_process";
import type { ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { programPath } from "./paths";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// A reply line exactly as the program printed it.
export type Reply = { id: Json; ok: Json } | { id: Json; err: Json };

export interface EventLine {
  event: string;
  to: string | null;
  payload: Json;
}

export interface ProgramOptions {
  // VELLUMIO_AUDIO=fake:<folder>: the fake audio host reading from that folder.
  fakeAudio?: string;
  env?: Record<string, string>;
  // Files laid into the home before the program starts, by path relative to it (for example a
  // settings store under "data/com.vellumio.desktop/").
  files?: Record<string, string>;
  // An existing home to run on (a restart of an earlier program), instead of a fresh one.
  home?: string;
}

type Waiter = { match: (line: Record<string, Json>) => boolean; resolve: (line: Record<string, Json>) => void };

export class Program {
  readonly home: string;
  // Every line the program printed, in order.
  readonly lines: Record<string, Json>[] = [];
  private readonly env: Record<string, string>;
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, (reply: Reply) => void>();
  private readonly eventSubscribers = new Set<(line: EventLine) => void>();
  private waiters: Waiter[] = [];
  private nextId = 1;
  private exited: Promise<number | null>;
  private stderrTail = "";

  constructor(options: ProgramOptions = {}) {
    this.home = options.home ?? mkdtempSync(path.join(tmpdir(), "vellumio-fe-"));
    const dirs = { data: "data", state: "state", config: "config", cache: "cache", run: "run" };
    for (const d of Object.values(dirs)) mkdirSync(path.join(this.home, d), { recursive: true, mode: 0o700 });
    for (const [rel, content] of Object.entries(options.files ?? {})) {
      const file = path.join(this.home, rel);
      mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
      writeFileSync(file, content);
    }
    const env: Record<string, string> = {
      ...(process.env as Record<string, string>),
      VELLUMIO_SHELL: "headless",
      VELLUMIO_TEST: "1",
      VELLUMIO_LOG: "error",
      // The system language is the test's to choose, never the machine's.
      LANGUAGE: "",
      LC_ALL: "",
      LC_MESSAGES: "",
      LANG: "C.UTF-8",
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, dirs.data),
      XDG_STATE_HOME: path.join(this.home, dirs.state),
      XDG_CONFIG_HOME: path.join(this.home, dirs.config),
      XDG_CACHE_HOME: path.join(this.home, dirs.cache),
      XDG_RUNTIME_DIR: path.join(this.home, dirs.run),
      // The file-backed credential store, never a desktop session's Secret Service.
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
      ...(options.fakeAudio ? { VELLUMIO_AUDIO: `fake:${options.fakeAudio}` } : {}),
      ...options.env,
    };
    this.env = env;
    this.child = spawn(programPath(), [], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.exited = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
    this.child.stderr.on("data", (chunk: Buffer) => {
      this.stderrTail = (this.stderrTail + chunk.toString()).slice(-4000);
    });
    createInterface({ input: this.child.stdout }).on("line", (text) => this.onLine(text));
  }

  // The log file of the program (the console is quiet under VELLUMIO_TEST).
  logFile(): string {
    return path.join(this.home, "state", "com.vellumio.desktop", "logs", "vellumio.log");
  }

  private onLine(text: string): void {
    let line: Record<string, Json>;
    try {
      line = JSON.parse(text) as Record<string, Json>;
    } catch {
      throw new Error(`the program printed a line that is not JSON: ${text}`);
    }
    this.lines.push(line);
    if ("id" in line && ("ok" in line || "err" in line) && typeof line.id === "number") {
      const resolve = this.pending.get(line.id);
      if (resolve) {
        this.pending.delete(line.id);
        resolve(line as Reply);
      }
    }
    if (typeof line.event === "string") {
      const event: EventLine = { event: line.event, to: (line.to as string | null) ?? null, payload: line.payload ?? null };
      for (const s of this.eventSubscribers) s(event);
    }
    const still: Waiter[] = [];
    for (const w of this.waiters) {
      if (w.match(line)) w.resolve(line);
      else still.push(w);
    }
    this.waiters = still;
  }

  private write(line: Record<string, Json | undefined>): void {
    if (this.child.stdin.writableEnded || this.child.stdin.destroyed) return;
    this.child.stdin.write(`${JSON.stringify(line)}\n`);
  }

  // Sends one request as the window `window` and resolves with the reply line.
  request(cmd: string, args: Json = {}, window = "main", origin?: string): Promise<Reply> {
    const id = this.nextId++;
    // A page still open after its program was stopped (a restart in a test) gets the answer a
    // gone program gives, instead of a write into a closed pipe.
    if (this.child.stdin.writableEnded || this.child.stdin.destroyed) {
      return Promise.resolve({ id, err: "the program has ended" });
    }
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.write({ id, cmd, args, window, ...(origin ? { origin } : {}) });
    });
  }

  // The result of a request that must succeed.
  async call(cmd: string, args: Json = {}, window = "main"): Promise<Json> {
    const reply = await this.request(cmd, args, window);
    if ("err" in reply) throw new Error(`${cmd} failed: ${JSON.stringify(reply.err)}`);
    return reply.ok;
  }

  // An app-wide event, as a page emits it.
  sendEvent(event: string, payload: Json): void {
    this.write({ event, payload });
  }

  // Any other input line (tray choices, dialog answers, key events).
  sendLine(line: Record<string, Json>): void {
    this.write(line);
  }

  onEvent(subscriber: (line: EventLine) => void): () => void {
    this.eventSubscribers.add(subscriber);
    return () => this.eventSubscribers.delete(subscriber);
  }

  // The printed shell effects ({"shell":…} lines), optionally of one kind.
  effects(kind?: string): Record<string, Json>[] {
    return this.lines.filter((l) => typeof l.shell === "string" && (kind === undefined || l.shell === kind));
  }

  // Resolves with the first line, printed already or later, that matches.
  waitForLine(match: (line: Record<string, Json>) => boolean): Promise<Record<string, Json>> {
    const seen = this.lines.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve) => this.waiters.push({ match, resolve }));
  }

  stderr(): string {
    return this.stderrTail;
  }

  // Launches the program a second time on the same home with `args`, as a user or the system
  // does (a deep link); resolves with its exit status once it has handed them to this one.
  launchAgain(args: string[]): Promise<number | null> {
    const second = spawn(programPath(), args, { env: this.env, stdio: ["ignore", "ignore", "ignore"] });
    return new Promise((resolve) => second.on("exit", (code) => resolve(code)));
  }

  // Ends the input, as the tray's quit entry does, and waits for the program to end; a
  // program that does not end is killed (and the test learns of it through the status).
  // With `keepHome`, the home stays for a program started on it next (a restart).
  async stop(keepHome = false): Promise<number | null> {
    const removeHome = () => {
      if (!keepHome) rmSync(this.home, { recursive: true, force: true });
    };
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end();
      const killer = setTimeout(() => this.child.kill("SIGKILL"), 30_000);
      const code = await this.exited;
      clearTimeout(killer);
      removeHome();
      return code;
    }
    removeHome();
    return this.child.exitCode;
  }
}
