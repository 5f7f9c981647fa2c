// The shell client: the pages' only road to the program. Commands go out through `invoke`,
// events come in through `listen` and go out through `emit`.
//
// Three transports, chosen once when the module loads:
//  - "shell": the bridge object the windowed shell injects into its own pages only,
//    `window.__VELLUMIO_BRIDGE__ = { invoke(name, args) → Promise, listen(event, callback) }`;
//    `invoke` resolves with the answer or rejects with the command's error value, `listen`
//    calls `callback(payload)` for every delivery of that event to this window.
//  - "test": the test bridge of frontend/tests/support, compiled only into test builds
//    (`vite build --mode test`, which sets the flag VITE_TEST_BRIDGE): every invoke calls
//    `window.__vellumioBridge({cmd, args})`, which resolves with the program's reply line
//    ({id, ok} or {id, err}); events arrive through `window.__vellumioBridgeDeliver`.
//  - "none": a plain browser; every invoke rejects with a TypeError (a runtime error, which the
//    command bindings rethrow) and the main page shows its browser-preview card.

import { begun, settleOwed } from "./owed";

export type EventName = string;

export interface ShellEvent<T = unknown> {
  event: EventName;
  id: number;
  payload: T;
}

export type EventCallback<T = unknown> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;
export type TransportKind = "shell" | "test" | "none";

interface WindowBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): unknown;
  // The work the shell waits for before the program ends (the page's owed writes).
  beforeExit?(callback: () => Promise<void>): void;
  platform?: string;
}

type TestReply = { id: unknown; ok: unknown } | { id: unknown; err: unknown };

interface TestDelivery {
  event: string;
  id: number;
  payload: unknown;
  handler: number | null;
}

declare global {
  interface Window {
    __VELLUMIO_BRIDGE__?: WindowBridge;
    __vellumioBridge?: (request: { cmd: string; args: Record<string, unknown> }) => Promise<TestReply>;
    __vellumioBridgeDeliver?: (delivery: TestDelivery) => void;
  }
}

// Replaced at build time (vite.config.ts): true only in test builds, so that the shipped bundle
// carries no code that trusts the test bridge.
const TEST_BRIDGE: boolean = import.meta.env.VITE_TEST_BRIDGE === "1";

function hasWindow(): boolean {
  return typeof window !== "undefined";
}

function detectTransport(): TransportKind {
  if (!hasWindow()) return "none";
  const bridge = window.__VELLUMIO_BRIDGE__;
  if (bridge && typeof bridge.invoke === "function" && typeof bridge.listen === "function") {
    return "shell";
  }
  if (TEST_BRIDGE && typeof window.__vellumioBridge === "function") return "test";
  return "none";
}

const transportKind: TransportKind = detectTransport();

// Before the program ends, the shell has the page write what it still owes the vault.
if (transportKind === "shell") window.__VELLUMIO_BRIDGE__!.beforeExit?.(() => settleOwed());

export function transport(): TransportKind {
  return transportKind;
}

// True inside the desktop program (or its test bridge): the pages render their real content and
// the main page reports its errors.
export function isInsideShell(): boolean {
  return transportKind !== "none";
}

// Listeners of this page, by event name; each gets a number that the test bridge uses to
// address one listener.
let nextHandler = 1;
const listeners = new Map<string, Map<number, EventCallback>>();
let nextEventId = 1;

function dispatch(delivery: TestDelivery): void {
  const byHandler = listeners.get(delivery.event);
  if (!byHandler) return;
  const event: ShellEvent = { event: delivery.event, id: delivery.id, payload: delivery.payload };
  const targets =
    delivery.handler === null || delivery.handler === undefined
      ? [...byHandler.values()]
      : [byHandler.get(delivery.handler)].filter((cb): cb is EventCallback => cb !== undefined);
  for (const callback of targets) {
    try {
      callback(event);
    } catch (error) {
      // One listener's fault must not keep the event from the others.
      queueMicrotask(() => {
        throw error;
      });
    }
  }
}

async function testInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const reply = await window.__vellumioBridge!({ cmd, args });
  if (reply && typeof reply === "object" && "err" in reply) throw reply.err;
  if (reply && typeof reply === "object" && "ok" in reply) return reply.ok;
  throw new TypeError(`malformed bridge reply to ${cmd}`);
}

if (TEST_BRIDGE && transportKind === "test") {
  window.__vellumioBridgeDeliver = dispatch;
}

// The windowed bridge subscribes once per event name; this page fans out to its listeners.
const shellSubscriptions = new Map<string, unknown>();

function subscribeShell(event: string): void {
  if (shellSubscriptions.has(event)) return;
  const bridge = window.__VELLUMIO_BRIDGE__!;
  const handle = bridge.listen(event, (payload: unknown) => {
    dispatch({ event, id: nextEventId++, payload, handler: null });
  });
  shellSubscriptions.set(event, handle);
}

function unsubscribeShell(event: string): void {
  const handle = shellSubscriptions.get(event);
  shellSubscriptions.delete(event);
  if (typeof handle === "function") (handle as () => void)();
  else if (handle instanceof Promise) {
    void handle.then((fn) => {
      if (typeof fn === "function") fn();
    });
  }
}

// Invokes a named command (a back-end command or a "plugin:<name>|<cmd>" key) with its argument
// object. Resolves with the result; rejects with the program's error value, as a rule a text.
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  switch (transportKind) {
    case "shell":
      return begun(window.__VELLUMIO_BRIDGE__!.invoke(cmd, args ?? {}) as Promise<T>);
    case "test":
      if (TEST_BRIDGE) return testInvoke(cmd, args ?? {}) as Promise<T>;
      break;
    case "none":
      break;
  }
  return Promise.reject(new TypeError(`no desktop shell to run ${cmd}`));
}

// Subscribes to an event; resolves, once the shell has the subscription, with the function that
// ends it.
export async function listen<T = unknown>(
  event: EventName,
  callback: EventCallback<T>,
): Promise<UnlistenFn> {
  const handler = nextHandler++;
  let byHandler = listeners.get(event);
  if (!byHandler) {
    byHandler = new Map();
    listeners.set(event, byHandler);
  }
  byHandler.set(handler, callback as EventCallback);
  try {
    if (transportKind === "shell") subscribeShell(event);
    else if (TEST_BRIDGE && transportKind === "test") {
      await invoke("plugin:event|listen", { event, handler });
    }
  } catch (error) {
    byHandler.delete(handler);
    throw error;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const current = listeners.get(event);
    current?.delete(handler);
    const empty = !current || current.size === 0;
    if (empty) listeners.delete(event);
    if (transportKind === "shell" && empty) unsubscribeShell(event);
    else if (TEST_BRIDGE && transportKind === "test") {
      void invoke("plugin:event|unlisten", { event, handler }).catch(() => undefined);
    }
  };
}

// Sends an event to every window and to the back end's listeners.
export async function emit(event: EventName, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

// The asset URL of a local file, through which pages show images and media from disk.
export function convertFileSrc(path: string): string {
  const origin =
    TEST_BRIDGE && transportKind === "test" ? "http://asset.localhost" : "asset://localhost";
  return `${origin}/${encodeURIComponent(path)}`;
}

// The operating system's platform name: "linux", "windows", "macos" (or "unknown").
export function platform(): string {
  if (transportKind === "shell") {
    const stated = window.__VELLUMIO_BRIDGE__!.platform;
    if (typeof stated === "string" && stated !== "") return stated;
  }
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  if (/Windows/i.test(agent)) return "windows";
  if (/Mac OS X|Macintosh/i.test(agent)) return "macos";
  if (/Linux|X11/i.test(agent)) return "linux";
  return "unknown";
}
