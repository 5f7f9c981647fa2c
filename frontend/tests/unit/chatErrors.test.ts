// A chat's failure is told on the chat that failed: a recording's or a capture's stays with its
// own thread until that thread asks again, and never reaches the meeting chat's error line.
import { describe, expect, it, vi } from "vitest";

const answers: Array<{ status: string; data?: unknown; error?: string }> = [];
const next = () => Promise.resolve(answers.shift() ?? { status: "error", error: "no answer scripted" });
vi.mock("../../src/lib/commands", () => ({
  commands: { chatWithRecording: vi.fn(next), chatWithCapture: vi.fn(next), chatWithSession: vi.fn(next) },
}));
const { createChatStore } = await import("../../src/stores/chatStore");

const reply = (content: string) => ({
  status: "ok",
  data: { id: "a1", session_id: "x", role: "assistant", content, model: "m", provider_id: "custom", created_at: "2026-01-01T00:00:00Z" },
});

describe("chat failures", () => {
  it("stay on the thread that failed", async () => {
    const store = createChatStore();
    store.setState({ sessionId: "meeting-1" });
    answers.push({ status: "error", error: "Chat failed: no model" });
    expect(await store.getState().askRecording("folders/Inbox/a/index.md", "Who spoke?")).toBe(false);
    answers.push({ status: "error", error: "Chat failed: timed out" });
    expect(await store.getState().askCapture("folders/Inbox/page.md", "What is it?")).toBe(false);

    const s = store.getState();
    expect(s.recordingErrors).toEqual({ "folders/Inbox/a/index.md": "Chat failed: no model" });
    expect(s.captureErrors).toEqual({ "folders/Inbox/page.md": "Chat failed: timed out" });
    // The meeting chat's line, and another recording's, stay clear.
    expect(s.error).toBeNull();
    expect(s.recordingErrors["folders/Inbox/b/index.md"]).toBeUndefined();
    expect(s.recordingThreads["folders/Inbox/a/index.md"]).toEqual([]);

    // A new question on the thread clears its own failure at once, and another thread's stays.
    answers.push(reply("Two people."));
    const asked = store.getState().askRecording("folders/Inbox/a/index.md", "Who spoke?");
    expect(store.getState().recordingErrors).toEqual({});
    expect(await asked).toBe(true);
    expect(store.getState().captureErrors["folders/Inbox/page.md"]).toBe("Chat failed: timed out");
    expect(store.getState().recordingThreads["folders/Inbox/a/index.md"]!.map((m) => m.content)).toEqual(["Who spoke?", "Two people."]);
  });
});
