// Small helpers of the browser tests. Page-side code reaches the page's own client and bindings
// through `client()` (test builds expose them as window.__vellumioTest); it runs inside
// page.evaluate, so it may use nothing from the test's scope but its argument.
import type { Page } from "playwright-core";

export interface PageClient {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (e: { event: string; id: number; payload: unknown }) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  convertFileSrc(path: string): string;
  platform(): string;
  transport(): string;
  commands: Record<string, (...args: unknown[]) => Promise<unknown>>;
  bindCommands(
    call: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>,
  ): Record<string, (...args: unknown[]) => Promise<unknown>>;
}

// A zustand store as the page exposes it.
export interface PageStore {
  getState(): Record<string, any>;
  setState(partial: Record<string, unknown>): void;
}

declare global {
  interface Window {
    __vellumioStores: Record<"auth" | "chat" | "models" | "navigation" | "settings" | "vault" | "processing" | "frame" | "captures" | "help" | "meetingRecording" | "meetingPicker" | "recordingSheet" | "speakerReview", PageStore>;
    __vellumioTest: PageClient;
    __caught?: unknown[];
  }
}

// Lets the page finish what the last delivered message started (its promise reactions).
export async function settle(page: Page): Promise<void> {
  await page.evaluate(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
}

// Stops the page's fake clock (installed with page.clock.install) a moment ahead of its
// present, so that only runFor moves it from then on.
export async function pauseClock(page: Page): Promise<void> {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}
