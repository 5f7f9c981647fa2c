// Events between the back end and the pages: listen, unlisten and emit over the shell's event
// plugin, the events the pages hear with their payloads, and the hook views subscribe with.
import { useEffect, useRef, useState } from "react";
import { emit as shellEmit, listen as shellListen } from "./shell";
import type { ShellEvent, UnlistenFn } from "./shell";
import type { EventName, EventPayloads } from "../gen/events";

export type { ShellEvent, UnlistenFn };

// The events the catalogue knows, with their payloads (src/gen/events.ts): a name it does not
// know, or a payload read the wrong way, fails the typecheck. Events without a payload carry null.
export type { EventName, EventPayloads };
export type PayloadOf<E extends EventName> = EventPayloads[E];

// Subscribes to `name`; resolves with the function that ends the subscription.
export function listen<E extends EventName>(
  name: E,
  handler: (event: ShellEvent<PayloadOf<E>>) => void,
): Promise<UnlistenFn> {
  return shellListen<PayloadOf<E>>(name, handler);
}

// Sends an event to every window, this page's own listeners included.
export function emit<E extends EventName>(
  name: E,
  ...payload: PayloadOf<E> extends null ? [payload?: null] : [payload: PayloadOf<E>]
): Promise<void> {
  return shellEmit(name, payload[0]);
}

// Holds a subscription for as long as its owner wants it: `stop` ends it once, also when it is
// called before the subscription has resolved (the subscription then ends as soon as it does).
export function subscription<E extends EventName>(
  name: E,
  handler: (event: ShellEvent<PayloadOf<E>>) => void,
): () => void {
  let stopped = false;
  let unlisten: UnlistenFn | null = null;
  void listen(name, (event) => {
    if (!stopped) handler(event);
  }).then(
    (fn) => {
      if (stopped) fn();
      else unlisten = fn;
    },
    (error) => console.error(`Failed to listen to ${name}:`, error),
  );
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

// Subscribes while the view is shown. The latest handler is called, so views may pass an
// inline function without resubscribing on every render.
export function useEvent<E extends EventName>(
  name: E,
  handler: (payload: PayloadOf<E>, event: ShellEvent<PayloadOf<E>>) => void,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscription(name, (event) => latest.current(event.payload, event)), [name]);
}

// Whether the page is on screen: a page of a hidden window reads "hidden".
export function pageShown(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

// `handler` called only while `shown()` holds: what an event would only draw (a meter's level)
// is dropped while nobody can see it, so a hidden window's page does no work for it.
export function whileShown<A extends unknown[]>(
  handler: (...args: A) => void,
  shown: () => boolean = pageShown,
): (...args: A) => void {
  return (...args) => {
    if (shown()) handler(...args);
  };
}

// Subscribes to `name` only while the page is shown: a hidden window's page stops listening,
// so the shell does not send it what it would only draw and the page is not woken for it. The
// subscription follows the page's visibility at once, before the view renders for the change,
// so it is in place before anything the view asks when it is shown again. Returns the function
// that ends it.
export function shownSubscription<E extends EventName>(
  name: E,
  handler: (event: ShellEvent<PayloadOf<E>>) => void,
): () => void {
  if (typeof document === "undefined") return subscription(name, handler);
  let stop: (() => void) | null = null;
  const follow = () => {
    if (pageShown()) stop ??= subscription(name, whileShown(handler));
    else if (stop) {
      stop();
      stop = null;
    }
  };
  follow();
  document.addEventListener("visibilitychange", follow);
  return () => {
    document.removeEventListener("visibilitychange", follow);
    stop?.();
    stop = null;
  };
}

// useEvent for events the view only draws: heard only while the page is shown.
export function useDrawnEvent<E extends EventName>(
  name: E,
  handler: (payload: PayloadOf<E>, event: ShellEvent<PayloadOf<E>>) => void,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => shownSubscription(name, (event) => latest.current(event.payload, event)), [name]);
}

// Whether the page is on screen, kept current: a view that only draws while someone can see it
// reads this to stop its clocks while its window is hidden.
export function usePageShown(): boolean {
  const [shown, setShown] = useState(pageShown);
  useEffect(() => {
    if (typeof document === "undefined") return;
    const onChange = () => setShown(pageShown());
    onChange();
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, []);
  return shown;
}

// Calls `tick` at each multiple of `everyMs` of the clock (the start of each minute, for
// minutes) until stopped: a time of day shown then turns when the system's clock does, where a
// timer started with the page shows it up to a whole period late. A timer that fires a little
// before the boundary is set again for the boundary itself.
export function ticksOnTheClock(tick: () => void, everyMs: number): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const next = () => {
    timer = setTimeout(() => {
      tick();
      next();
    }, everyMs - (Date.now() % everyMs));
  };
  next();
  return () => clearTimeout(timer);
}

// Calls `tick` every `everyMs` while the page is shown and `running` holds, and once at once
// whenever it starts again (the page shown, or `running` turning true), so what the view shows
// is current the moment it is seen; `onTheClock` times the calls by the clock's own periods
// (ticksOnTheClock) rather than from the start. A hidden window's page keeps no timer at all:
// nothing wakes it to draw what nobody sees. The latest `tick` is called.
export function useShownInterval(tick: () => void, everyMs: number, running = true, onTheClock = false): void {
  const shown = usePageShown();
  const latest = useRef(tick);
  latest.current = tick;
  const on = shown && running;
  useEffect(() => {
    if (!on) return;
    latest.current();
    if (onTheClock) return ticksOnTheClock(() => latest.current(), everyMs);
    const timer = setInterval(() => latest.current(), everyMs);
    return () => clearInterval(timer);
  }, [on, everyMs, onTheClock]);
}
