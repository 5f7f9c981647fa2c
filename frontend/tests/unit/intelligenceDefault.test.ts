// The one-time language-model default: nobody signed out is given the cloud model, and nothing
// is marked for them, so the default is still due once they sign in.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../../src/gen/types";

const calls: string[] = [];
let stored: Partial<AppSettings> = {};
const ok = (data: unknown = null) => Promise.resolve({ status: "ok", data });
vi.mock("../../src/lib/commands", () => ({
  commands: {
    setPostProcessProvider: vi.fn((p: string) => (calls.push(`provider ${p}`), (stored.post_process_provider_id = p), ok())),
    changePostProcessModelSetting: vi.fn((p: string, m: string) => (calls.push(`model ${p} ${m}`), (stored.post_process_models = { [p]: m }), ok())),
    changeMeetingProcessingProviderIdSetting: vi.fn((p: string) => (calls.push(`meeting provider ${p}`), (stored.meeting_processing_provider_id = p), ok())),
    changeMeetingProcessingModelSetting: vi.fn((m: string) => (calls.push(`meeting model ${m}`), (stored.meeting_processing_model = m), ok())),
    getAppSettings: vi.fn(() => ok(stored)),
    markIntelligenceDefault: vi.fn(() => (calls.push("marked"), ok())),
  },
}));
const { applyIntelligenceDefault } = await import("../../src/settings/intelligenceDefault");

describe("first-run language model", () => {
  beforeEach(() => {
    calls.length = 0;
    stored = { post_process_provider_id: "", meeting_processing_provider_id: null };
  });
  it("chooses nothing and marks nothing for a signed-out user", async () => {
    expect(await applyIntelligenceDefault(stored as AppSettings, false)).toEqual([]);
    expect(calls).toEqual([]);
  });
  it("gives a signed-in user the cloud model, marked after the read-back", async () => {
    const moved = await applyIntelligenceDefault(stored as AppSettings, true);
    expect(moved.map((c) => c.role)).toEqual(["meetings", "dictation"]);
    expect(calls.at(-1)).toBe("marked");
    expect(calls).toContain("provider vellumio_cloud");
  });
});
