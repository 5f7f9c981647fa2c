// The recording flow's rules without a page: what the picker and the sheet offer, the stored
// recording mode, and the picker's start with its time-out and its abandoned answers.
import { describe, expect, it, vi } from "vitest";
import type { Folder, MeetingSession, ModelInfo } from "../../src/gen/types";
import type { Commands } from "../../src/lib/commands";
import { createMeetingPickerStore, START_TIMEOUT_MS } from "../../src/stores/meetingPickerStore";
import type { PickerDeps } from "../../src/stores/meetingPickerStore";
import {
  folderRows,
  initialFolder,
  parseChoice,
  readRecordVideo,
  rowIndent,
  sameNamedFolder,
  sheetFolders,
  titlePlaceholder,
  transcriptionGroups,
  writeRecordVideo,
} from "../../src/recording/pickerChoices";
import { createMeetingRecordingStore } from "../../src/stores/meetingRecordingStore";

const folder = (id: string, over: Partial<Folder> = {}): Folder =>
  ({ id, parent_id: null, name: id.split("/").pop()!, icon: null, position: 0, kind: "regular", ...over }) as Folder;

describe("folders", () => {
  const folders = [
    folder("Projects", { position: 1 }),
    folder("Inbox", { position: 0 }),
    folder("Archive", { position: 1 }),
    folder("Projects/Beta", { parent_id: "Projects", position: 0, name: "Beta" }),
    folder("Projects/Alpha", { parent_id: "Projects", position: 0, name: "Alpha" }),
    folder("Inbox/2026-05-01_sync", { parent_id: "Inbox", kind: "meeting" }),
    folder("Gone/Orphan", { parent_id: "Gone", name: "Orphan", position: 5 }),
  ];
  const shown = (expanded: string[]) => folderRows(folders, new Set(expanded)).map((r) => `${"  ".repeat(r.depth)}${r.folder.id}${r.hasChildren ? "+" : ""}`);

  it.each<[string, string[], string[]]>([
    ["collapsed: roots by position, then name; meetings never", [], ["Inbox", "Archive", "Projects+", "Gone/Orphan"]],
    ["an expanded folder lists its children below it, by name at equal position", ["Projects"], ["Inbox", "Archive", "Projects+", "  Projects/Alpha", "  Projects/Beta", "Gone/Orphan"]],
    ["a folder whose only child is a meeting has nothing to expand", ["Inbox"], ["Inbox", "Archive", "Projects+", "Gone/Orphan"]],
  ])("%s", (_, expanded, rows) => {
    expect(shown(expanded)).toEqual(rows);
  });

  it("indents 14 px a level plus 6", () => {
    expect([0, 1, 3].map(rowIndent)).toEqual([6, 20, 48]);
  });

  it("starts on the Inbox only when there is one, and finds a folder's name in any case", () => {
    expect(initialFolder(folders)).toBe("Inbox");
    expect(initialFolder(folders.filter((f) => f.id !== "Inbox"))).toBeNull();
    expect(sameNamedFolder(folders, "  projects ")?.id).toBe("Projects");
    expect(sameNamedFolder(folders, "2026-05-01_sync")).toBeNull();
    expect(sameNamedFolder(folders, "Clients")).toBeNull();
  });

  it("offers the sheet the Inbox first, then the other folders that are not meetings", () => {
    expect(sheetFolders(folders).map((o) => o.value)).toEqual(["Inbox", "Projects", "Archive", "Projects/Beta", "Projects/Alpha", "Gone/Orphan"]);
    expect(sheetFolders([])).toEqual([{ value: "Inbox", name: null }]);
  });
});

describe("recording mode and title", () => {
  const store = (value: string | null) => ({ getItem: () => value, setItem: vi.fn() });
  it.each<[string, Pick<Storage, "getItem"> | null, boolean]>([
    ["missing", store(null), true],
    ["true", store("true"), true],
    ["false", store("false"), false],
    ["anything else", store("no"), true],
    ["no storage", null, true],
    ["a storage that throws", { getItem: () => { throw new Error("denied"); } }, true],
  ])("reads %s as video %s", (_, storage, video) => {
    expect(readRecordVideo(storage)).toBe(video);
  });

  it("writes the choice under its key and survives a refusing storage", () => {
    const s = store(null);
    writeRecordVideo(s, false);
    writeRecordVideo(s, true);
    expect(s.setItem.mock.calls).toEqual([
      ["vellumio.startMeeting.recordVideo", "false"],
      ["vellumio.startMeeting.recordVideo", "true"],
    ]);
    expect(() => writeRecordVideo({ setItem: () => { throw new Error("full"); } }, true)).not.toThrow();
  });

  it("dates the title's placeholder in local time", () => {
    expect(titlePlaceholder(new Date(2026, 0, 5, 9, 7))).toBe("meeting-2026-01-05-0907");
  });
});

describe("transcription choices", () => {
  const model = (id: string, over: Partial<ModelInfo> = {}) => ({ id, name: id.toUpperCase(), meeting_capable: true, is_downloaded: true, ...over }) as ModelInfo;
  const models = [model("parakeet"), model("short", { meeting_capable: false }), model("big", { is_downloaded: false })];

  it("offers only the cloud without keys or downloaded meeting models", () => {
    const g = transcriptionGroups(null, []);
    expect([g.cloud.length > 0, g.local, g.byok]).toEqual([true, [], []]);
    expect(g.cloud[0]).toEqual({ value: "vellumio_cloud::x-ai/grok-stt-1.0", label: "Grok STT 1.0" });
  });

  it("adds the downloaded meeting models and each provider that holds a key, with its stored or first model", () => {
    const g = transcriptionGroups(
      { meeting_stt_api_keys: { deepgram: "k1", openai_stt: "  ", groq: "k3" }, meeting_stt_models: { groq: "whisper-large-v3" } },
      models,
    );
    expect(g.local).toEqual([{ value: "local_batch::parakeet", label: "PARAKEET" }]);
    expect(g.byok).toEqual([
      { value: "deepgram::nova-3", label: "Deepgram" },
      { value: "groq::whisper-large-v3", label: "Groq" },
    ]);
  });

  it.each<[string, { providerId: string; modelId: string } | null]>([
    ["", null],
    ["deepgram::nova-3", { providerId: "deepgram", modelId: "nova-3" }],
    ["vellumio_cloud::openai/whisper-large-v3", { providerId: "vellumio_cloud", modelId: "openai/whisper-large-v3" }],
    ["deepgram::", null],
    ["::nova-3", null],
  ])("reads %j", (value, choice) => {
    expect(parseChoice(value)).toEqual(choice);
  });
});

// A start whose answer the test gives, with a timer the test fires.
function harness() {
  let answer!: { resolve(s: MeetingSession): void; reject(e: Error): void };
  const timers: { run(): void; ms: number; cleared: boolean }[] = [];
  const deps: PickerDeps = {
    startRecording: vi.fn(() => new Promise<MeetingSession>((resolve, reject) => (answer = { resolve, reject }))),
    abandonStart: vi.fn(),
    showStarted: vi.fn(async () => undefined),
    trackStart: vi.fn(),
    setTimer: (run, ms) => {
      const t = { run, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => void ((t as { cleared: boolean }).cleared = true),
    log: vi.fn(),
  };
  const store = createMeetingPickerStore(deps);
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { deps, store, timers, answer: () => answer, flush };
}

const session = { id: "s1", folder_id: "Inbox/2026-05-01_sync" } as MeetingSession;

describe("starting from the picker", () => {
  it("starts with the trimmed title or none, closes and shows the meeting", async () => {
    const h = harness();
    h.store.getState().openPicker("Sync");
    const done = h.store.getState().confirm("", "   ", false, null);
    expect(h.store.getState().submitting).toBe(true);
    expect(h.deps.startRecording).toHaveBeenCalledWith({ parentFolderId: "", title: null, recordVideo: false, sttProvider: null, sttModel: null, calendarEvent: null });
    expect(h.timers[0]!.ms).toBe(START_TIMEOUT_MS);
    h.answer().resolve(session);
    await done;
    expect(h.store.getState()).toMatchObject({ open: false, submitting: false, error: null });
    expect(h.deps.showStarted).toHaveBeenCalledWith(session);
    expect(h.timers[0]!.cleared).toBe(true);
    expect(h.deps.trackStart).toHaveBeenCalledWith(false);
  });

  it.each<[string, (h: ReturnType<typeof harness>) => void]>([
    ["answers ok", (h) => h.answer().resolve(session)],
    ["fails", (h) => h.answer().reject(new Error("No microphone"))],
  ])("drops the answer of a start the picker was closed during when it %s", async (_, settle) => {
    const h = harness();
    h.store.getState().openPicker();
    const done = h.store.getState().confirm("Inbox", "Sync", true, { providerId: "deepgram", modelId: "nova-3" });
    h.store.getState().close();
    h.store.getState().openPicker();
    settle(h);
    await done;
    expect(h.store.getState()).toMatchObject({ open: true, submitting: false, error: null });
    expect(h.deps.showStarted).not.toHaveBeenCalled();
  });

  it("shows a failure verbatim and lets the user try again", async () => {
    const h = harness();
    h.store.getState().openPicker();
    const done = h.store.getState().confirm("Inbox", "Sync", true, null);
    h.answer().reject(new Error("No transcription model or provider is usable"));
    await done;
    expect(h.store.getState()).toMatchObject({ open: true, submitting: false, error: "No transcription model or provider is usable" });
    expect(h.deps.log).toHaveBeenCalledWith("[startMeetingStore] startRecording failed:", "No transcription model or provider is usable");
    expect(h.deps.abandonStart).not.toHaveBeenCalled();
  });

  it("gives up after the time-out, keeps nothing of the start and ignores its late answer", async () => {
    const h = harness();
    h.store.getState().openPicker();
    const done = h.store.getState().confirm("Inbox", "Sync", true, null);
    h.timers[0]!.run();
    await done;
    expect(h.store.getState()).toMatchObject({ open: true, submitting: false, error: "Starting the meeting timed out. Please try again." });
    expect(h.deps.abandonStart).toHaveBeenCalledTimes(1);
    h.answer().resolve(session);
    await h.flush();
    expect(h.deps.showStarted).not.toHaveBeenCalled();
    expect(h.store.getState().error).toBe("Starting the meeting timed out. Please try again.");
  });
});

describe("meeting recording store", () => {
  const ok = <T>(data: T) => Promise.resolve({ status: "ok" as const, data });

  it("keeps the mark of a newer request when an abandoned start ends late", async () => {
    let answerStart!: (r: { status: "ok"; data: MeetingSession }) => void;
    const commands = {
      startMeetingRecording: () => new Promise((resolve) => (answerStart = resolve)),
      stopMeetingRecording: () => new Promise(() => undefined),
      getMeetingRecordingCapabilities: () => ok(null),
      getActiveMeetingRecording: () => ok(null),
      getMeetingSessions: () => ok([session]),
    } as unknown as Commands;
    const store = createMeetingRecordingStore(commands);
    const started = store.getState().startRecording({ parentFolderId: "Inbox" });
    expect(store.getState().busyAction).toBe("start");
    store.getState().abandonStart();
    expect(store.getState().busyAction).toBeNull();
    void store.getState().stopRecording();
    expect(store.getState().busyAction).toBe("stop");
    answerStart({ status: "ok", data: session });
    expect(await started).toBe(session);
    // The late start refreshed the store but left the running stop's mark alone.
    expect(store.getState()).toMatchObject({ busyAction: "stop", sessions: [session], loading: false });
  });

  it("throws an error answer's text and clears the mark", async () => {
    const commands = { startMeetingRecording: () => Promise.resolve({ status: "error", error: "Already recording" }) } as unknown as Commands;
    const store = createMeetingRecordingStore(commands);
    await expect(store.getState().startRecording({ parentFolderId: "Inbox" })).rejects.toThrow("Already recording");
    expect(store.getState().busyAction).toBeNull();
  });
});
