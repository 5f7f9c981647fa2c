// The recording page's rules: its time texts, when it asks for the metadata again, what the media
// column shows, and the player's time for a row.
import { describe, expect, it } from "vitest";
import type { RecordingMeta } from "../../src/gen/types";
import { chapterClock } from "../../src/meeting/sections";
import { durationClock, mediaView, recordedDate, seekSeconds, waitsForMedia, withProgramSections } from "../../src/views/recording/recordingRules";

const meta = (over: Partial<RecordingMeta> = {}): RecordingMeta => ({
  display_name: "Walk",
  recorded_at: "2026-07-10T09:15:00Z",
  duration_secs: 75,
  media: "audio",
  session_id: "r1",
  doc_generated_at: null,
  media_path: "folders/Inbox/walk/r1-mic.wav",
  media_evicted_at: null,
  ...over,
});

describe("time texts", () => {
  it.each([
    [0, "00:00"],
    [75.9, "01:15"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [36_061, "10:01:01"],
    [null, null],
    [-1, null],
    [Number.NaN, null],
  ])("a length of %s s reads %s", (seconds, text) => {
    expect(durationClock(seconds)).toBe(text);
  });

  it("shows a row's start in square brackets and seeks the player to it", () => {
    expect(chapterClock(75_500)).toBe("[01:15]");
    expect(seekSeconds(75_500)).toBe(75.5);
    expect(chapterClock(3_600_000)).toBe("[1:00:00]");
    expect(seekSeconds(-5)).toBe(0);
  });

  it("dates the recording with year, short month and day, and keeps a text that is no time", () => {
    expect(recordedDate("2026-07-10T09:15:00Z", "en")).toBe("Jul 10, 2026");
    expect(recordedDate("someday", "en")).toBe("someday");
  });
});

describe("the media", () => {
  it.each([
    ["media written", meta(), false],
    ["nothing written yet", meta({ media_path: null }), true],
    ["media removed", meta({ media_path: null, media_evicted_at: "2026-07-11T00:00:00Z" }), false],
    ["no metadata", null, false],
  ])("%s: asked again %s", (_name, m, again) => {
    expect(waitsForMedia(m)).toBe(again);
  });

  it.each([
    ["the player once the address is known", meta(), "asset://x", "player"],
    ["the placeholder while the address is resolved", meta(), null, "processing"],
    ["the placeholder before anything is written", meta({ media_path: null }), null, "processing"],
    ["the removed note once removed", meta({ media_path: null, media_evicted_at: "2026-07-11T00:00:00Z" }), null, "removed"],
    ["the placeholder without metadata", null, null, "processing"],
  ])("shows %s", (_name, m, url, view) => {
    expect(mediaView(m, url)).toBe(view);
  });
});

describe("the program's sections under an edit", () => {
  const notes = "## Notes\n\nNorth face first";
  const doc = "## Doc\n\nThe survey starts at the north face.";
  const chapters = "## Chapters\n\n- [00:00] North face";

  it("keeps the document and chapters the program wrote while the person's edit waited", () => {
    const cases: { name: string; base: string; disk: string; mine: string; want: string }[] = [
      {
        name: "the first document, above the notes",
        base: `${notes}\n`,
        disk: `${doc}\n\n${chapters}\n\n${notes}\n`,
        mine: `${notes} and drainage\n`,
        want: `${doc}\n\n${chapters}\n\n${notes} and drainage\n`,
      },
      {
        name: "a new document over the old one the person left alone",
        base: `## Doc\n\nOld text\n\n${notes}\n`,
        disk: `${doc}\n\n${notes}\n`,
        mine: `## Doc\n\nOld text\n\n${notes} and drainage\n`,
        want: `${doc}\n\n${notes} and drainage\n`,
      },
      {
        name: "a document the person edited meanwhile stays theirs",
        base: `## Doc\n\nOld text\n\n${notes}\n`,
        disk: `${doc}\n\n${notes}\n`,
        mine: `## Doc\n\nMy text\n\n${notes}\n`,
        want: `## Doc\n\nMy text\n\n${notes}\n`,
      },
      {
        name: "chapters after a document the page already has",
        base: `${doc}\n\n${notes}\n`,
        disk: `${doc}\n\n${chapters}\n\n${notes}\n`,
        mine: `${doc}\n\n${notes} and drainage\n`,
        want: `${doc}\n\n${chapters}\n\n${notes} and drainage\n`,
      },
      {
        name: "nothing of the program's changed",
        base: `${notes}\n`,
        disk: `${notes}\n`,
        mine: `${notes} and drainage\n`,
        want: `${notes} and drainage\n`,
      },
      {
        name: "a page without sections gets the document at its end",
        base: "Just words",
        disk: `Just words\n\n${doc}\n`,
        mine: "Just words and more",
        want: `Just words and more\n\n${doc}\n`,
      },
    ];
    for (const c of cases) expect(withProgramSections(c.base, c.disk, c.mine), c.name).toBe(c.want);
  });
});
