// A failed model download is told on its own card: kept per model, cleared by a new try and
// when the Models page is left, and never on the page's shared error line.
import { describe, expect, it, vi } from "vitest";

const answers: Array<{ status: string; data?: unknown; error?: string }> = [];
vi.mock("../../src/lib/commands", () => ({
  commands: {
    downloadModel: vi.fn(() => Promise.resolve(answers.shift() ?? { status: "ok", data: null })),
    // Read again when a download ends.
    getAvailableModels: vi.fn(() => Promise.resolve({ status: "ok", data: [] })),
  },
}));
vi.mock("../../src/lib/events", () => ({ subscription: vi.fn() }));
const { createModelsStore } = await import("../../src/stores/modelsStore");

describe("download failures", () => {
  it("stay on the card that failed until it is tried again or the page is left", async () => {
    const store = createModelsStore();
    answers.push({ status: "error", error: "No connection to api.vellumio.com." });
    expect(await store.getState().downloadModel("a")).toBe(false);
    expect(store.getState().failures).toEqual({ a: "No connection to api.vellumio.com." });
    expect(store.getState().error).toBeNull();
    expect(store.getState().downloading.a).toBeUndefined();

    // Another card's download leaves it alone; a retry of this one clears it at once.
    answers.push({ status: "ok", data: null });
    await store.getState().downloadModel("b");
    expect(store.getState().failures.a).toBeDefined();
    answers.push({ status: "ok", data: null });
    const retry = store.getState().downloadModel("a");
    expect(store.getState().failures.a).toBeUndefined();
    await retry;

    answers.push({ status: "error", error: "HTTP 404" });
    await store.getState().downloadModel("a");
    store.getState().clearFailures();
    expect(store.getState().failures).toEqual({});
  });
});
