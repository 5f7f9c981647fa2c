// The update store: error texts, the one retry of a network failure on a fake clock, the
// schedule of checks, downloads with cancel, and the preferences in local storage.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  PREFS_KEY,
  RETRY_AFTER_MS,
  SIGNATURE_TEXT,
  UNREACHABLE_TEXT,
  classifyUpdateError,
  createUpdateStore,
  loadPrefs,
  startUpdateSchedule,
} from "../../src/stores/updateStore";
import type { DownloadEvent, Updater } from "../../src/stores/updateStore";

describe("update errors", () => {
  it.each([
    ["error sending request for url (http://127.0.0.1:9/latest.json): connection refused", UNREACHABLE_TEXT, true],
    ["operation timed out", UNREACHABLE_TEXT, true],
    ["DNS lookup failed", UNREACHABLE_TEXT, true],
    ["invalid peer certificate: UnknownIssuer", UNREACHABLE_TEXT, true],
    ["the signature of the update does not match", SIGNATURE_TEXT, false],
    ["bad status 404 from https://updates.example/updater/linux-x86_64.json, then http://x.example/a?b=1", "bad status 404 from the update server, then the update server", false],
    ["plain failure", "plain failure", false],
  ])("%s", (raw, text, transient) => {
    expect(classifyUpdateError(new Error(raw))).toEqual({ message: text, transient });
    expect(classifyUpdateError(raw)).toEqual({ message: text, transient });
  });
});

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

function fakeUpdater(overrides: Partial<Updater> = {}) {
  const calls = { check: 0 };
  const updater: Updater = {
    version: async () => "1.0.0",
    check: async () => {
      calls.check++;
      return null;
    },
    download: async () => undefined,
    install: async () => undefined,
    ...overrides,
  };
  const originalCheck = updater.check;
  if (overrides.check) {
    updater.check = async () => {
      calls.check++;
      return originalCheck();
    };
  }
  return { updater, calls };
}

const storage = () => new MemoryStorage() as unknown as Storage;

describe("update store", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("retries one network failure after 30 s, and no more while it keeps failing", async () => {
    const { updater, calls } = fakeUpdater({
      check: async () => {
        throw new Error("error sending request: connection refused");
      },
    });
    const store = createUpdateStore(updater, storage());
    await store.getState().checkNow();
    expect(store.getState()).toMatchObject({ state: "failed", errorMessage: UNREACHABLE_TEXT });
    expect(store.getState().retryScheduledAt).toBe(Date.now() + RETRY_AFTER_MS);
    await vi.advanceTimersByTimeAsync(RETRY_AFTER_MS - 1);
    expect(calls.check).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.check).toBe(2);
    expect(store.getState()).toMatchObject({ state: "failed", retryScheduledAt: null });
    await vi.advanceTimersByTimeAsync(10 * RETRY_AFTER_MS);
    expect(calls.check).toBe(2);
  });

  it("says a build without a feed does not check, with nothing to retry", async () => {
    const { updater, calls } = fakeUpdater({
      check: async () => {
        throw new Error("this build has no update feed");
      },
    });
    const store = createUpdateStore(updater, storage());
    await store.getState().checkNow();
    expect(store.getState()).toMatchObject({ state: "nofeed", errorMessage: null, retryScheduledAt: null });
    await vi.advanceTimersByTimeAsync(10 * RETRY_AFTER_MS);
    expect(calls.check).toBe(1);
  });

  it("arms the retry again after a good check, and drops it when the toast is dismissed", async () => {
    let fail = true;
    const { updater, calls } = fakeUpdater({
      check: async () => {
        if (fail) throw new Error("timeout");
        return null;
      },
    });
    const store = createUpdateStore(updater, storage());
    await store.getState().checkNow();
    await vi.advanceTimersByTimeAsync(RETRY_AFTER_MS);
    expect(calls.check).toBe(2);
    fail = false;
    await store.getState().checkNow();
    expect(store.getState().state).toBe("uptodate");
    fail = true;
    await store.getState().checkNow();
    expect(store.getState().retryScheduledAt).not.toBeNull();
    store.getState().dismissToast();
    expect(store.getState().retryScheduledAt).toBeNull();
    await vi.advanceTimersByTimeAsync(RETRY_AFTER_MS);
    expect(calls.check).toBe(4);
  });

  it("schedules nothing for a signature failure and counts a missing platform entry as no update", async () => {
    let answer: Error = new Error("signature mismatch");
    const { updater, calls } = fakeUpdater({
      check: async () => {
        throw answer;
      },
    });
    const store = createUpdateStore(updater, storage());
    await store.getState().checkNow();
    expect(store.getState()).toMatchObject({ state: "failed", errorMessage: SIGNATURE_TEXT, retryScheduledAt: null });
    answer = new Error("the platform `linux-x86_64` was not found on the response `platforms` object");
    await store.getState().checkNow();
    expect(store.getState().state).toBe("uptodate");
    await vi.advanceTimersByTimeAsync(RETRY_AFTER_MS);
    expect(calls.check).toBe(2);
  });

  it("offers an update, downloads it at once when asked to, and ignores progress after a cancel", async () => {
    let emit: (e: DownloadEvent) => void = () => undefined;
    let finish: () => void = () => undefined;
    const { updater } = fakeUpdater({
      check: async () => ({ version: "2.0.0", body: "Faster", date: "2025-03-01" }),
      download: (onEvent) => {
        emit = onEvent;
        return new Promise<void>((resolve) => (finish = resolve));
      },
    });
    const store = createUpdateStore(updater, storage());
    store.getState().setPref("autoDownload", false);
    await store.getState().checkNow();
    expect(store.getState()).toMatchObject({ state: "available", nextVersion: "2.0.0", releaseNotes: { headline: "Faster", date: "2025-03-01" } });
    expect(store.getState().bytesTotal).toBe(48_200_000);

    void store.getState().download();
    emit({ event: "Started", contentLength: 1_000_000 });
    emit({ event: "Progress", chunkLength: 250_000 });
    expect(store.getState()).toMatchObject({ state: "downloading", bytesTotal: 1_000_000, bytesDownloaded: 250_000, progress: 25 });
    store.getState().cancel();
    emit({ event: "Progress", chunkLength: 500_000 });
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState()).toMatchObject({ state: "available", bytesDownloaded: 0 });
  });

  it("keeps its preferences in local storage and reads bad ones as the defaults", () => {
    const s = storage();
    const store = createUpdateStore(fakeUpdater().updater, s);
    store.getState().setPref("checkFrequency", "manual");
    expect(JSON.parse(s.getItem(PREFS_KEY)!)).toEqual({ autoDownload: true, checkFrequency: "manual" });
    expect(loadPrefs(s)).toEqual({ autoDownload: true, checkFrequency: "manual" });
    s.setItem(PREFS_KEY, '{"autoDownload":"yes","checkFrequency":"weekly"}');
    expect(loadPrefs(s)).toEqual({ autoDownload: true, checkFrequency: "every-4-hours" });
    s.setItem(PREFS_KEY, "{");
    expect(loadPrefs(s)).toEqual({ autoDownload: true, checkFrequency: "every-4-hours" });
  });

  it.each([
    ["manual", 0, 0],
    ["on-launch", 1, 1],
    ["every-hour", 1, 4],
  ] as const)("with %s checks %i time(s) at start and %i within three hours", async (frequency, atStart, within) => {
    const s = storage();
    s.setItem(PREFS_KEY, JSON.stringify({ autoDownload: true, checkFrequency: frequency }));
    const { updater, calls } = fakeUpdater({ check: async () => null });
    const store = createUpdateStore(updater, s);
    const stop = startUpdateSchedule(store);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(calls.check).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.check).toBe(atStart);
    expect(store.getState().currentVersion).toBe("1.0.0");
    await vi.advanceTimersByTimeAsync(3 * 3_600_000 - 1_500);
    expect(calls.check).toBe(within);
    stop();
  });
});
