// The mini bar's clock, ages and live lines; the meeting banner's countdown and folder options.
import { describe, expect, it } from "vitest";
import { folderOptions, undoSecondsLeft, UNDO_TICK_MS } from "../../src/meeting-banner/bannerLogic";
import { formatMeetingElapsed, mergeSegment, relativeAge, secondsSince, segmentOf } from "../../src/mini-bar/miniBarText";
import type { LiveSegment } from "../../src/mini-bar/miniBarText";

describe("mini bar", () => {
  it.each([
    [0, "0:00"],
    [59, "0:59"],
    [61, "1:01"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3 * 3600 + 5 * 60 + 7, "3:05:07"],
  ])("meeting clock %i s → %s", (seconds, want) => {
    expect(formatMeetingElapsed(seconds)).toBe(want);
  });

  it("counts the meeting from its start date; an unreadable date from now", () => {
    const start = "2025-03-01T10:00:00Z";
    expect(secondsSince(start, Date.parse(start) + 90_999)).toBe(90);
    expect(secondsSince("not a date", 5)).toBe(0);
  });

  const now = Date.parse("2025-03-10T12:00:00Z");
  const ago = (seconds: number) => now / 1000 - seconds;
  it.each([
    { seconds: 30, want: { kind: "justNow" } },
    { seconds: 59.9, want: { kind: "justNow" } },
    { seconds: 60, want: { kind: "minutes", minutes: 1 } },
    { seconds: 59 * 60 + 59, want: { kind: "minutes", minutes: 59 } },
    { seconds: 90 * 60, want: { kind: "hours", hours: 1 } },
    { seconds: 23 * 3600 + 3599, want: { kind: "hours", hours: 23 } },
    // A clock that runs behind the entry counts as just now.
    { seconds: -120, want: { kind: "justNow" } },
  ])("a dictation $seconds s old", ({ seconds, want }) => {
    expect(relativeAge(ago(seconds), now)).toEqual(want);
  });

  it("dates a dictation a day old or more", () => {
    const age = relativeAge(ago(86_400), now);
    expect(age).toEqual({ kind: "date", date: new Date(ago(86_400) * 1000) });
  });

  it("replaces a line by id, appends new ones and keeps the last three", () => {
    const seg = (id: string, text: string, is_final = true): LiveSegment => ({ id, text, is_final });
    let lines: LiveSegment[] = [];
    lines = mergeSegment(lines, seg("a", "hel", false));
    lines = mergeSegment(lines, seg("a", "hello"));
    expect(lines).toEqual([seg("a", "hello")]);
    for (const id of ["b", "c", "d"]) lines = mergeSegment(lines, seg(id, id));
    expect(lines.map((s) => s.id)).toEqual(["b", "c", "d"]);
    lines = mergeSegment(lines, seg("c", "C", false));
    expect(lines.map((s) => s.text)).toEqual(["b", "C", "d"]);
  });

  it.each([
    { payload: { session_id: "s1", segment: { id: "x", text: "hi", speaker: "Ann", is_final: false } }, want: { sessionId: "s1", segment: { id: "x", text: "hi", speaker: "Ann", is_final: false } } },
    { payload: { segment: { id: 7, text: "n" } }, want: { sessionId: null, segment: { id: "7", text: "n", speaker: null, is_final: true } } },
    { payload: { session_id: "s1", segment: { text: "no id" } }, want: null },
    { payload: "junk", want: null },
  ])("reads a segment payload %#", ({ payload, want }) => {
    expect(segmentOf(payload)).toEqual(want);
  });
});

describe("meeting banner", () => {
  it("counts 10 → 0 at 250 ms ticks", () => {
    const shown: number[] = [];
    for (let ms = 0; ms <= 10_250; ms += UNDO_TICK_MS) shown.push(undoSecondsLeft(ms));
    expect(shown[0]).toBe(10);
    expect(shown[4]).toBe(9); // 1000 ms in: 9 s left
    expect(shown[3]).toBe(10); // 750 ms in: still 10
    expect(shown[39]).toBe(1); // 9750 ms in: the last second
    expect(shown[40]).toBe(0);
    expect(shown.at(-1)).toBe(0);
    expect(shown).toEqual([...shown].sort((a, b) => b - a));
    expect(new Set(shown)).toEqual(new Set([10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0]));
  });

  const folder = (id: string, kind = "regular") => ({ id, name: id.split("/").at(-1)!, kind });
  it("offers the regular folders by id, indented per level", () => {
    const folders = [folder("Work/Team"), folder("Inbox"), folder("Work"), folder("Work/2025-01-02 Sync", "meeting"), folder("Work/Team/Ops")];
    expect(folderOptions(folders, "Work/Team")).toEqual([
      { value: "Inbox", label: "Inbox" },
      { value: "Work", label: "Work" },
      { value: "Work/Team", label: "  Team" },
      { value: "Work/Team/Ops", label: "    Ops" },
    ]);
  });

  it.each([
    { name: "a proposed folder that does not exist yet", current: "Clients/Acme", first: { value: "Clients/Acme", label: "Clients/Acme" } },
    { name: "a meeting folder is not a choice", current: "Work/M", first: { value: "Work/M", label: "Work/M" } },
    { name: "an existing folder", current: "Work", first: { value: "Inbox", label: "Inbox" } },
  ])("$name", ({ current, first }) => {
    const options = folderOptions([folder("Inbox"), folder("Work"), folder("Work/M", "meeting")], current);
    expect(options[0]).toEqual(first);
    expect(options.filter((o) => o.value === current)).toHaveLength(1);
  });

  it("sorts by code point, not by UTF-16 unit", () => {
    const ids = folderOptions([folder("\u{1F4C1} Files"), folder("\uFF21 Wide"), folder("a")], "a").map((o) => o.value);
    expect(ids).toEqual(["a", "\uFF21 Wide", "\u{1F4C1} Files"]);
  });
});
