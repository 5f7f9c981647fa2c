// The meeting page's rules: the load steps' time-out, header facts, the extra section tabs and
// their overflow, the first tab of a folder, action-item counts, the transcript header, history
// ages and diff lines.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TranscriptSegment } from "../../src/gen/types";
import { emptyDoc, parseMeetingDoc, routineMarkerLine } from "../../src/meeting/sections";
import {
  DEFAULT_BODY,
  TimedOut,
  actionCounts,
  commitAge,
  diffLineKind,
  durationText,
  extraTabs,
  firstTab,
  hasSummaryTab,
  initialBody,
  mergeSegment,
  raceStep,
  sameFolder,
  scheduledFact,
  transcriptImportError,
  segmentBadge,
  splitTabs,
  transcribedBy,
  transcriptHeader,
} from "../../src/views/meeting/meetingRules";

afterEach(() => vi.useRealTimers());

describe("load steps", () => {
  it("fails a step that outlasts 20 s with its own words, and lets a quick one through", async () => {
    vi.useFakeTimers();
    const slow = raceStep("notes", new Promise(() => undefined));
    const caught = slow.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(19_999);
    const quick = raceStep("session", Promise.resolve("s-1"));
    await vi.advanceTimersByTimeAsync(1);
    const error = await caught;
    expect(error).toBeInstanceOf(TimedOut);
    expect((error as Error).message).toBe("Timed out loading the meeting notes. The app may be busy — retry.");
    expect(await quick).toBe("s-1");
    // the quick step's timer is gone with it
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["", DEFAULT_BODY],
    [" \n\t", DEFAULT_BODY],
    ["## Notes\nx", "## Notes\nx"],
  ])("opens %j as %j", (text, body) => {
    expect(initialBody(text)).toBe(body);
    expect(parseMeetingDoc(initialBody(""))).toEqual(emptyDoc());
  });
});

describe("header facts", () => {
  it.each([
    [null, "—"],
    [0, "—"],
    [-3, "—"],
    [0.4, "1s"],
    [45, "45s"],
    [60, "1 min"],
    [12 * 60 + 30, "12 min"],
    [3900, "1h 5m"],
  ])("duration %s → %s", (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });

  it.each([
    ["", { key: "unknown" }],
    [" pending ", { key: "unknown" }],
    ["unresolved", { key: "unknown" }],
    ["local_whisper", { key: "local" }],
    ["deepgram_live", { name: "Deepgram" }],
    ["openai_stt", { name: "OpenAI" }],
    ["vellumio_cloud", { name: "Vellumio Cloud" }],
    ["assembly_ai_v2", { name: "assembly ai v2" }],
  ])("transcribed by %j", (provider, by) => {
    expect(transcribedBy(provider)).toEqual(by);
  });

  const NOW = Date.parse("2026-05-01T12:00:00Z");
  it.each([
    ["completed", null, null],
    ["scheduled", null, "scheduled"],
    ["scheduled", "{not json", "scheduled"],
    ["scheduled", JSON.stringify({ calendar_event: { ends_at_ms: "soon" } }), "scheduled"],
    ["scheduled", JSON.stringify({ calendar_event: { ends_at_ms: NOW + 1 } }), "scheduled"],
    ["scheduled", JSON.stringify({ calendar_event: { ends_at_ms: NOW - 1 } }), "notRecorded"],
  ])("a %s session with metadata %s", (status, metadata, fact) => {
    expect(scheduledFact({ status, metadata }, NOW)).toBe(fact);
  });

  const why = JSON.stringify({ summary_template_id: "t1", transcript_import_error: "JSON transcript has no segment array" });
  it.each([
    ["failed", why, "JSON transcript has no segment array"],
    ["completed", why, null],
    ["failed", null, null],
    ["failed", "{not json", null],
    ["failed", "null", null],
    ["failed", JSON.stringify({ transcript_import_error: 3 }), null],
  ])("the import failure of a %s session with metadata %s", (status, metadata, reason) => {
    expect(transcriptImportError({ status, metadata })).toBe(reason);
  });

  it("has no Summary tab only while recording with live summaries off", () => {
    expect([hasSummaryTab("recording", false), hasSummaryTab("recording", true), hasSummaryTab("completed", false)]).toEqual([false, true, true]);
  });
});

const routines = (n: number) =>
  Array.from({ length: n }, (_v, i) => `## Routine ${i + 1}\n${routineMarkerLine({ id: `r${i + 1}`, run: null, at: null })}\n\nbody ${i + 1}\n`).join("");

describe("extra tabs", () => {
  it("offers the optional sections with text or open, then routine sections and documents", () => {
    const doc = parseMeetingDoc(`## Prep\nready\n${routines(1)}## Notes\n`);
    const docs = [{ file: "brief.md", title: "Brief", routine_id: null, run_id: null, updated_at: null, body: "b" }];
    expect(extraTabs(doc, docs, "research").map((t) => t.id)).toEqual(["prep", "research", "routine:r1", "doc:brief.md"]);
    expect(extraTabs(doc, [], "summary").map((t) => t.label)).toEqual([{ key: "prep" }, "Routine 1"]);
  });

  it("shows four and puts the rest in the menu; the active one takes the fourth place", () => {
    const tabs = extraTabs(parseMeetingDoc(routines(6)), [], "summary");
    const ids = (list: { id: string }[]) => list.map((t) => t.id.replace("routine:", ""));
    const plain = splitTabs(tabs, "summary");
    expect([ids(plain.shown), ids(plain.more)]).toEqual([["r1", "r2", "r3", "r4"], ["r5", "r6"]]);
    const chosen = splitTabs(tabs, "routine:r6");
    expect([ids(chosen.shown), ids(chosen.more)]).toEqual([["r1", "r2", "r3", "r6"], ["r4", "r5"]]);
    expect(splitTabs(tabs.slice(0, 3), "routine:r2").more).toEqual([]);
  });

  it.each([
    ["an empty summary with a prep section", `## Prep\np\n${routines(1)}`, "summary", "prep"],
    ["an empty summary with a routine section", routines(2), "notes", "routine:r1"],
    ["an optional tab without text", "## Summary\ns\n", "research", "summary"],
    ["a routine tab without a routine", "## Summary\ns\n", "routine:gone", "summary"],
    ["a tab with text", "## Summary\ns\n## Notes\nn", "notes", "notes"],
  ])("first tab: %s", (_name, body, current, tab) => {
    expect(firstTab(parseMeetingDoc(body), current as never)).toBe(tab);
  });
});

describe("counts, transcript and history", () => {
  it("counts open and done action items", () => {
    expect(actionCounts("- [ ] a\n  * [ ] b\n- [x] c\n-[X] d\n- [ ]e\n[ ] not a list item\n- [y] no")).toEqual({ open: 3, done: 2 });
  });

  const seg = (id: string, start: number, end: number, speaker: string | null, confidence: number | null = null): TranscriptSegment => ({
    id,
    session_id: "s",
    speaker,
    text: id,
    start_time_ms: start,
    end_time_ms: end,
    confidence,
    channel: null,
    is_final: true,
    created_at: "",
    words: null,
  });

  it.each([
    [[], null],
    [[seg("a", 0, 65_000, null)], "1 SPEAKER · 1:05"],
    [[seg("a", 0, 5_000, "Ann", 0.9), seg("b", 5_000, 725_000, "Bo", 0.815), seg("c", 9, 10, "Ann")], "2 SPEAKERS · 12:05 · 85% confidence"],
  ])("transcript header %#", (segments, header) => {
    expect(transcriptHeader(segments)).toBe(header);
  });

  it("merges a live segment by id or by time", () => {
    const list = [seg("a", 0, 1, null), seg("c", 20, 21, null)];
    expect(mergeSegment(list, seg("b", 10, 11, null)).map((s) => s.id)).toEqual(["a", "b", "c"]);
    expect(mergeSegment(list, { ...seg("c", 20, 22, null), text: "new" }).map((s) => s.text)).toEqual(["a", "new"]);
    expect([segmentBadge(99), segmentBadge(100)]).toEqual(["99", "99+"]);
  });

  const NOW = Date.parse("2026-05-20T12:00:00Z");
  it.each([
    [null, { unit: "none" }],
    ["yesterday-ish", { unit: "raw", text: "yesterday-ish" }],
    ["2026-05-20T11:59:20Z", { unit: "now" }],
    ["2026-05-20T11:59:00Z", { unit: "m", count: 1 }],
    ["2026-05-20T10:00:00Z", { unit: "h", count: 2 }],
    ["2026-05-19T00:30:00Z", { unit: "h", count: 36 }],
    ["2026-05-17T12:00:00Z", { unit: "d", count: 3 }],
    ["2026-05-01T12:00:00Z", { unit: "date", text: "May 1, 2026" }],
  ])("age of %s", (timestamp, age) => {
    expect(commitAge(timestamp, NOW)).toEqual(age);
  });

  it.each([
    ["+added", "add"],
    ["+++ b/index.md", "plain"],
    ["-removed", "remove"],
    ["--- a/index.md", "plain"],
    ["@@ -1 +1 @@", "meta"],
    ["diff --git a/x b/x", "meta"],
    [" context", "plain"],
  ])("diff line %j", (line, kind) => {
    expect(diffLineKind(line)).toBe(kind);
  });

  it("reads a routine event's meeting id with either separator", () => {
    expect([sameFolder("Inbox\\budget", "Inbox/budget"), sameFolder("Inbox/budget", "Inbox/budget"), sameFolder(7, "7"), sameFolder("Inbox", "Inbox/budget")]).toEqual([true, true, false, false]);
  });
});
