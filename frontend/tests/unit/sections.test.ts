// The meeting body's sections: split and join, the page's model, the back end's rewrites merged
// into the open text, processing placeholders, chapter lines and media links.
import { describe, expect, it } from "vitest";
import {
  addPlaceholders,
  chapterClock,
  chapterTime,
  chaptersUnderHeadings,
  joinSections,
  mediaLinksForDisplay,
  mediaLinksForSave,
  mergeRemote,
  parseChapterLine,
  parseMeetingDoc,
  parseRoutineMarker,
  presentKeys,
  readSection,
  replaceSection,
  routineMarkerLine,
  sameUserSections,
  serializeMeetingDoc,
  splitSections,
  stripPlaceholders,
} from "../../src/meeting/sections";

const marker = (id: string, run = "", at = "") => routineMarkerLine({ id, run: run || null, at: at || null });

describe("split and join", () => {
  it.each([
    ["empty", ""],
    ["no headings", "just text\nmore"],
    ["lead-in and sections", "intro\n\n## Summary\nS\n\n## Notes\nmine\n"],
    ["blank lines before headings", "a\n\n\n## B\nb\n\n## C\n"],
    ["heading first", "## Notes\nx"],
    ["deeper headings stay in their section", "## Notes\n### Sub\ntext\n#no-heading"],
    ["trailing line feed", "## Summary\n\n"],
  ])("gives the text back: %s", (_name, text) => {
    expect(joinSections(splitSections(text))).toBe(text);
  });

  it("reads CR LF as LF and drops trailing white space from headings", () => {
    expect(splitSections("a\r\n##  Summary  \r\nb")).toEqual([
      { heading: null, body: "a" },
      { heading: "Summary", body: "b" },
    ]);
  });
});

describe("routine marker", () => {
  it.each([
    ['<!-- vellumio:routine id="r1" run="u" at="t" -->', { id: "r1", run: "u", at: "t" }],
    ['  <!--vellumio:routine   id="r1" run="" at=""-->  ', { id: "r1", run: null, at: null }],
    ['<!-- vellumio:routine at="t" id="r2" id="later" -->', { id: "r2", run: null, at: "t" }],
    ['<!-- vellumio:routine xid="r3" -->', null],
    ['<!-- vellumio:routine id="" -->', null],
    ['<!-- vellumio:routines id="r1" -->', null],
    ["<!-- a comment -->", null],
  ])("%s", (line, expected) => {
    expect(parseRoutineMarker(line)).toEqual(expected);
  });

  it("writes id, run and at in order, empty when missing", () => {
    expect(marker("r1")).toBe('<!-- vellumio:routine id="r1" run="" at="" -->');
    expect(parseRoutineMarker(routineMarkerLine({ id: "a", run: "b", at: "c" }))).toEqual({ id: "a", run: "b", at: "c" });
  });
});

describe("document model", () => {
  it("an empty body reads empty and writes the three fixed headings", () => {
    const doc = parseMeetingDoc("");
    expect(doc).toEqual({ prep: "", summary: "", actions: "", followUp: "", research: "", chapters: "", notes: "", routines: [] });
    expect(serializeMeetingDoc(doc)).toBe("## Summary\n## Action Items\n## Notes\n");
  });

  it("a body without headings is all notes and is written under Notes", () => {
    const doc = parseMeetingDoc("typed before any heading\n");
    expect(doc.notes).toBe("typed before any heading");
    expect(serializeMeetingDoc(doc)).toBe("## Summary\n## Action Items\n## Notes\ntyped before any heading");
  });

  it("sorts sections into fields, routines and notes", () => {
    const body = [
      "lead-in",
      "## Summary",
      "The summary.",
      "## Notes",
      "first notes",
      "## Action Items",
      "- [ ] ship",
      "## Summary",
      "a second summary goes to the notes",
      "## Notes",
      "second notes keep their heading",
      "## Digest",
      marker("r1", "run9", "2026-12-01T10:00:00Z"),
      "",
      "routine text",
      "## Again",
      marker("r1"),
      "same routine twice: notes",
      "## Research",
      marker("r2"),
      "marked research is a routine",
      "## Custom",
      "user heading",
    ].join("\n");
    const doc = parseMeetingDoc(body);
    expect(doc.summary).toBe("The summary.");
    expect(doc.actions).toBe("- [ ] ship");
    expect(doc.routines).toEqual([
      { id: "r1", run: "run9", at: "2026-12-01T10:00:00Z", name: "Digest", body: "routine text" },
      { id: "r2", run: null, at: null, name: "Research", body: "marked research is a routine" },
    ]);
    expect(doc.research).toBe("");
    expect(doc.notes).toBe(
      [
        "lead-in",
        "first notes",
        "## Summary",
        "a second summary goes to the notes",
        "## Notes",
        "second notes keep their heading",
        "## Again",
        marker("r1"),
        "same routine twice: notes",
        "## Custom",
        "user heading",
      ].join("\n"),
    );
    expect(presentKeys(doc)).toEqual(["summary", "actions", "routine:r1", "routine:r2", "notes"]);
  });

  it("writes the fixed order, leaves out empty optional sections and empty routines", () => {
    const doc = {
      ...parseMeetingDoc(""),
      prep: "prep",
      summary: "sum\n",
      chapters: "- [00:10] Start",
      actions: "act",
      research: "res",
      notes: "my notes\n",
      routines: [
        { id: "r1", run: "u1", at: null, name: "Digest", body: "out" },
        { id: "r2", run: null, at: null, name: "Empty", body: "" },
      ],
    };
    const text = serializeMeetingDoc(doc);
    expect(text).toBe(
      "## Prep\nprep\n## Summary\nsum\n## Chapters\n- [00:10] Start\n## Action Items\nact\n## Research\nres\n" +
        `## Digest\n${marker("r1", "u1")}\n\nout\n## Notes\nmy notes\n`,
    );
    const back = parseMeetingDoc(text);
    expect(back.routines).toEqual([{ id: "r1", run: "u1", at: null, name: "Digest", body: "out" }]);
    expect(back.notes).toBe("my notes");
  });

  it("reads and replaces sections by key", () => {
    const doc = parseMeetingDoc(`## Summary\nold\n## D\n${marker("r1")}\nrout\n## Notes\nn`);
    expect(readSection(doc, "routine:r1")).toBe("rout");
    expect(readSection(doc, "routine:missing")).toBe("");
    const changed = replaceSection(replaceSection(doc, "summary", "new"), "routine:r1", "rewritten");
    expect(changed.summary).toBe("new");
    expect(changed.routines[0].body).toBe("rewritten");
    expect(doc.summary).toBe("old");
  });
});

describe("merging the back end's rewrite", () => {
  const local = "## Summary\n\n## Action Items\n- [ ] old\n## Notes\nmy note\n";

  it.each([
    [
      "fills an empty summary and keeps the user's notes",
      local,
      "## Summary\nNew summary\n## Action Items\n- [ ] new\n## Notes\nthe back end's stale notes\n",
      "## Summary\nNew summary\n## Action Items\n- [ ] new\n## Notes\nmy note\n",
    ],
    [
      "a blank remote summary does not wipe the local one",
      "## Summary\nmine\n## Notes\nn",
      "## Summary\n   \n## Notes\nn",
      "## Summary\nmine\n## Notes\nn",
    ],
    [
      "managed sections only remote are appended in remote order, once",
      "## Notes\nn",
      `## Chapters\n- [00:01] a\n## X\n${marker("r1")}\nout\n## Chapters\nsecond`,
      `## Notes\nn\n## Chapters\n- [00:01] a\n## X\n${marker("r1")}\nout`,
    ],
    [
      "a routine section is matched by its id, not its heading",
      `## Old name\n${marker("r1")}\nold\n## Notes\nn`,
      `## New name\n${marker("r1")}\nnew`,
      `## New name\n${marker("r1")}\nnew\n## Notes\nn`,
    ],
    [
      "user headings and the lead-in are never taken from remote",
      "lead\n## Ideas\nmine",
      "remote lead\n## Ideas\ntheirs",
      "lead\n## Ideas\nmine",
    ],
    ["equal texts stay", local, local, local],
  ])("%s", (_name, mine, theirs, expected) => {
    expect(mergeRemote(mine, theirs)).toBe(expected);
  });
});

describe("user sections after a merge", () => {
  // A merged text that holds nothing of the user's beyond the file need not be written back.
  it.each([
    ["only the managed sections differ", "## Summary\nold\n## Notes\nmine", "\n## Summary\n\nnew\n\n## Notes\nmine\n\n## Action Items\n\n- [ ] x\n", true],
    ["a routine section differs", `## Notes\nmine\n## Digest\n${marker("r1")}\n\nold`, `## Notes\nmine\n## Digest\n${marker("r1")}\n\nnew`, true],
    ["the notes differ", "## Summary\nS\n## Notes\nmine and more", "## Summary\nS\n## Notes\nmine", false],
    ["an own heading is missing from the file", "## Notes\nmine\n## Ideas\nan idea", "## Notes\nmine", false],
    ["own sections in another order", "## Ideas\ni\n## Notes\nn", "## Notes\nn\n## Ideas\ni", false],
    ["lead-in text the file lacks", "intro\n## Notes\nn", "## Notes\nn", false],
  ])("%s", (_name, merged, file, same) => {
    expect(sameUserSections(merged, file)).toBe(same);
  });
});

describe("processing placeholders", () => {
  it("marks empty and partial summary and action sections", () => {
    expect(addPlaceholders("## Summary\n\n## Action Items\n- [ ] a\n\n## Notes\nn")).toBe(
      "## Summary\n\n_Generating summary…_\n## Action Items\n- [ ] a\n\n_Still pulling out action items…_\n\n## Notes\nn",
    );
    expect(addPlaceholders("## Summary\nsome\n## Action Items")).toBe(
      "## Summary\nsome\n\n_Still writing the rest of the summary…_\n\n## Action Items\n\n_Extracting action items…_",
    );
  });

  it("removes placeholder lines before saving, as shown or as the editor writes them back", () => {
    const shown = addPlaceholders("## Summary\n\n## Action Items\n## Notes\n_Generating summary…_ is what I typed");
    expect(stripPlaceholders(shown)).toBe("## Summary\n\n\n## Action Items\n\n\n## Notes\n_Generating summary…_ is what I typed");
    expect(stripPlaceholders("*Extracting action items…*\nkeep")).toBe("\nkeep");
  });
});

describe("chapters", () => {
  it.each([
    ["- [1:02:03] Wrap-up", 3_723_000, "Wrap-up"],
    ["- [62:03] Wrap-up", 3_723_000, "Wrap-up"],
    ["-[0:05]   Intro  ", 5_000, "Intro"],
    ["- [123:03] Wrap-up", null, null],
    ["- [1:2] x", null, null],
    ["* [00:10] star bullet", null, null],
  ])("%s", (line, startMs, title) => {
    const chapter = parseChapterLine(line);
    expect(chapter === null ? null : [chapter.startMs, chapter.title]).toEqual(startMs === null ? null : [startMs, title]);
  });

  it("the recording page reads every Chapters heading, any level and case", () => {
    const text = "# Chapters\n- [00:01] a\n## Notes\n- [00:02] not a chapter\n### CHAPTERS\n- [1:00:00] b";
    expect(chaptersUnderHeadings(text).map((chapter) => chapter.title)).toEqual(["a", "b"]);
  });

  it.each([
    [65_000, "01:05", "[01:05]"],
    [3_723_000, "62:03", "[1:02:03]"],
    [0, "00:00", "[00:00]"],
  ])("%i ms", (ms, time, clock) => {
    expect(chapterTime(ms)).toBe(time);
    expect(chapterClock(ms)).toBe(clock);
  });
});

describe("media links", () => {
  const base = "asset://localhost/%2Fv%2Ffolders%2Fm1";
  const stored = '![shot](./frame.png) [link](./doc.pdf) <video controls src="./video.mp4"></video> ![web](https://x.org/a.png)';

  it("shows folder-relative images and videos through the asset address and saves them back", () => {
    const shown = mediaLinksForDisplay(stored, base);
    expect(shown).toBe(
      `![shot](${base}/frame.png) [link](./doc.pdf) <video controls src="${base}/video.mp4"></video> ![web](https://x.org/a.png)`,
    );
    expect(mediaLinksForSave(shown, base)).toBe(stored);
  });

  it("leaves the text as it is without an asset address", () => {
    expect(mediaLinksForDisplay(stored, null)).toBe(stored);
    expect(mediaLinksForSave(stored, null)).toBe(stored);
  });
});
