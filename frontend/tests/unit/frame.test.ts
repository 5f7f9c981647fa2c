// The main window frame's rules: section lookup, the names the sidebar shows, the page's keys,
// the palette's lists, the post-sign-in ladder and which processing ends are announced.
import { describe, expect, it } from "vitest";
import { sectionEntry, SECTIONS } from "../../src/stores/sections";
import { userName, workspaceName } from "../../src/main/frame/workspaceName";
import { frameShortcut } from "../../src/main/frame/shortcuts";
import { ACTIONS, matchSubtitle, recentList, searchList } from "../../src/main/frame/palette";
import { LAST_ATTEMPT, retryDelayMs, runPostSignIn } from "../../src/main/frame/postSignIn";
import type { PostSignInSteps } from "../../src/main/frame/postSignIn";
import { endedSessions } from "../../src/main/frame/processingNotice";
import { recordNowArgs } from "../../src/components/MeetingStartCard";
import { processingLabelKey } from "../../src/main/frame/useFrameListeners";
import type { MeetingSession, NoteSearchResult, SearchResultGroup } from "../../src/gen/types";
import type { ProcessingState } from "../../src/stores/processingState";

describe("sections", () => {
  it.each([
    ["home", "home"],
    ["meetings", "vault"],
    ["knowledge", "knowledge"],
    ["no-such-section", "vault"],
  ])("%s shows the %s view", (id, view) => {
    expect(sectionEntry(id).view).toBe(view);
  });

  it("offers Debug only in debug mode and never a Meetings row", () => {
    const offered = (debug: boolean) => SECTIONS.filter((s) => s.enabled(debug)).map((s) => s.id);
    expect(offered(false)).not.toContain("debug");
    expect(offered(true)).toContain("debug");
    expect(offered(true)).not.toContain("meetings");
  });
});

describe("workspace name", () => {
  const own = (first: string) => `${first}'s workspace`;
  it.each([
    { identity: "  Acme ", setting: "Ana Lima", account: null, shown: "Acme" },
    { identity: undefined, setting: "Ana Lima", account: null, shown: "Ana's workspace" },
    { identity: "   ", setting: "", account: { fullName: " Bea  Cruz ", email: "b@x" }, shown: "Bea's workspace" },
    { identity: "", setting: "  ", account: { email: "ana@example.com" }, shown: "ana@example.com's workspace" },
    { identity: undefined, setting: undefined, account: null, shown: null },
  ])("$identity / $setting → $shown", ({ identity, setting, account, shown }) => {
    expect(workspaceName(identity, userName(setting, account), own)).toBe(shown);
  });
});

describe("page keys", () => {
  const key = (k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>> = {}) =>
    frameShortcut({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  it.each([
    [key("k", { ctrlKey: true }), "palette"],
    [key("k", { metaKey: true }), "palette"],
    [key("K", { ctrlKey: true }), "palette"],
    [key("D", { ctrlKey: true, shiftKey: true }), "debug"],
    [key("/", { ctrlKey: true }), "help"],
    [key("Escape"), "escape"],
    [key("k"), null],
    [key("d", { ctrlKey: true }), null],
    [key("k", { ctrlKey: true, altKey: true }), null],
    [key("q", { ctrlKey: true }), "quit"],
    [key("Q", { ctrlKey: true }), "quit"],
    [key("q", { ctrlKey: true, shiftKey: true }), null],
    [key("q"), null],
    [key(",", { ctrlKey: true }), "settings"],
  ])("%s ← %s", (got, want) => {
    expect(got).toBe(want);
  });
});

const note = (i: number, kind = "note"): NoteSearchResult => ({
  note_id: `n${i}`,
  title: `Note ${i}`,
  kind,
  folder_id: "Inbox",
  folder_name: "Inbox",
  updated_at: "2026-05-01T00:00:00Z",
});
const session = (i: number, title: string | null = `Meeting ${i}`) =>
  ({ id: `s${i}`, title, folder_id: `meetings/m${i}`, started_at: "2026-05-01T09:00:00Z" }) as MeetingSession;
const group = (i: number, matches: SearchResultGroup["matches"] = []): SearchResultGroup => ({
  session_id: `s${i}`,
  session_title: null,
  session_started_at: null,
  matches,
});
const range = (n: number) => Array.from({ length: n }, (_, i) => i);

describe("palette lists", () => {
  it("puts the five actions before at most seven recent items, notes first", () => {
    const items = recentList(range(10).map((i) => note(i)), range(10).map((i) => session(i)), "Untitled meeting");
    expect(items.slice(0, 5)).toEqual(ACTIONS);
    expect(items.slice(5).map((i) => i.kind)).toEqual(Array(7).fill("note"));
    const few = recentList([note(0, "meeting_canonical")], [session(1, "  "), session(2)], "Untitled meeting");
    expect(few.slice(5)).toMatchObject([
      { kind: "note", isMeetingCanonical: true },
      { kind: "meeting", title: "Untitled meeting", folderId: "meetings/m1", subtitle: null },
      { kind: "meeting", title: "Meeting 2" },
    ]);
  });

  it("cuts search hits to twenty, with no actions and an unknown folder for meetings", () => {
    const items = searchList(range(15).map((i) => note(i)), range(15).map((i) => group(i)), "Untitled meeting");
    expect(items).toHaveLength(20);
    expect(items.filter((i) => i.kind === "meeting")).toHaveLength(5);
    expect(items.at(-1)).toMatchObject({ kind: "meeting", folderId: null, title: "Untitled meeting" });
  });

  it("shows a text hit's excerpt for a note and opens a file-only meeting by its folder", () => {
    const items = searchList(
      [{ ...note(1), excerpt: "…the pilings " + "x".repeat(200) }, note(2)],
      [{ ...group(3), session_id: "", session_title: "Dock survey", folder_id: "Work/a" }, group(4)],
      "Untitled meeting",
    );
    expect(items[0]).toMatchObject({ kind: "note", excerpt: "…the pilings " + "x".repeat(127) });
    expect(items[1]).toMatchObject({ kind: "note", excerpt: null });
    expect(items[2]).toMatchObject({ kind: "meeting", sessionId: "", title: "Dock survey", folderId: "Work/a" });
    expect(items[3]).toMatchObject({ kind: "meeting", folderId: null });
  });

  const m = (source: string, matched_text: string) => ({ source, matched_text, source_id: null });
  it.each([
    { matches: [], subtitle: null },
    { matches: [m("title", "Budget review")], subtitle: "Budget review" },
    { matches: [m("title", "Budget"), m("artifact", "the budget plan"), m("transcript", "we cut the budget")], subtitle: "we cut the budget" },
    { matches: [m("notes", "n"), m("screen", "Q3 budget slide")], subtitle: "On screen: Q3 budget slide" },
    { matches: [m("weird", "w"), m("title", "t")], subtitle: "w" },
    { matches: [m("transcript", "é".repeat(150))], subtitle: "é".repeat(140) },
  ])("subtitle of $matches.length matches → $subtitle", ({ matches, subtitle }) => {
    expect(matchSubtitle(matches)).toBe(subtitle);
  });
});

describe("post-sign-in ladder", () => {
  it("waits 1 s after attempts 0 to 2 and 3 s later", () => {
    expect(range(LAST_ATTEMPT).map(retryDelayMs)).toEqual([1000, 1000, 1000, 3000, 3000]);
  });

  function steps(fail: (step: string, attempt: number) => boolean, granted = { accessibility: true, microphone: true }) {
    let attempt = -1;
    const calls: string[] = [];
    const s: PostSignInSteps = {
      permissions: async () => {
        attempt += 1;
        calls.push(`permissions@${attempt}`);
        return granted;
      },
      clearPermissionCache: () => calls.push("clear"),
      refreshOutputDevices: async () => {
        calls.push("outputs");
        if (fail("outputs", attempt)) throw new Error("no outputs");
      },
      initializeShortcuts: async () => {
        calls.push("shortcuts");
        if (fail("shortcuts", attempt)) throw new Error("no shortcuts");
      },
      refreshInputDevices: async () => {
        calls.push("inputs");
        if (fail("inputs", attempt)) throw new Error("no inputs");
      },
      sleep: async (ms) => void calls.push(`sleep ${ms}`),
      log: () => calls.push("logged"),
    };
    return { s, calls };
  }

  it("completes in attempt 0 when everything succeeds", async () => {
    const { s, calls } = steps(() => false);
    expect(await runPostSignIn(s)).toBe(true);
    expect(calls).toEqual(["permissions@0", "outputs", "shortcuts", "inputs"]);
  });

  it("repeats only what failed, and gives up after attempt 5", async () => {
    const retried = steps((step, attempt) => step === "shortcuts" && attempt < 2);
    expect(await runPostSignIn(retried.s)).toBe(true);
    expect(retried.calls.filter((c) => c === "outputs")).toHaveLength(1);
    expect(retried.calls.filter((c) => c === "inputs")).toHaveLength(1);
    expect(retried.calls.filter((c) => c.startsWith("sleep"))).toEqual(["sleep 1000", "sleep 1000"]);

    const never = steps(() => false, { accessibility: false, microphone: true });
    expect(await runPostSignIn(never.s)).toBe(false);
    expect(never.calls.filter((c) => c.startsWith("permissions"))).toHaveLength(LAST_ATTEMPT + 1);
    expect(never.calls.filter((c) => c.startsWith("sleep"))).toEqual([
      "sleep 1000",
      "sleep 1000",
      "sleep 1000",
      "sleep 3000",
      "sleep 3000",
    ]);
    expect(never.calls).not.toContain("shortcuts");
  });
});

describe("processing ends announced", () => {
  const state = (id: string, finished: boolean, failed = false): ProcessingState => ({
    session_id: id,
    started_at: "2026-05-01T09:00:00Z",
    finished_at: finished ? "2026-05-01T09:05:00Z" : null,
    failed,
    stages: [],
  });
  it("announces a session that stopped running or was first seen finished, once", () => {
    const previous = { a: state("a", false), b: state("b", true), c: state("c", false) };
    const next = { a: state("a", true), b: state("b", true), c: state("c", false), d: state("d", true, true), e: state("e", true) };
    expect(endedSessions(previous, next, { e: true })).toEqual([
      { sessionId: "a", outcome: "done" },
      { sessionId: "d", outcome: "failed" },
    ]);
  });
});

describe("meeting-start card and listener texts", () => {
  it.each([
    [{ title: "Sync", source: "google", provider_event_id: "ev1" }, { folder: "Inbox", title: "Sync", link: { provider: "google", event_id: "ev1" } }],
    [{ title: "Sync", title_suggestion: "Weekly sync", folder: "Team", source: "google" }, { folder: "Team", title: "Weekly sync", link: null }],
    [{}, { folder: "Inbox", title: null, link: null }],
  ])("Record now with %j", (event, args) => {
    expect(recordNowArgs(event)).toEqual(args);
  });

  it.each([
    ["summary", "processing.label.summary"],
    ["action_items", "processing.label.actionItems"],
    ["transcript_cleanup", "processing.label.template"],
    ["template:abc", "processing.label.template"],
    ["diarize", "processing.label.processing"],
  ])("%s is labelled %s", (kind, key) => {
    expect(processingLabelKey(kind)).toBe(key);
  });
});
