// The meeting actions' rules and the share and download dialogs' rules: the people count of the
// redo, when a redo or a removal is offered, the sizes shown, when a removal may be confirmed,
// the move candidates, the style menus' options, the save dialog's filter and the options the
// dialogs hand the back end.
import { describe, expect, it } from "vitest";
import type { MeetingTemplateBundle, ProcessingTemplate } from "../../src/gen/types";
import { folder } from "../support/folders";
import {
  actionItemOptions,
  assetName,
  canConfirmRemoval,
  canRedo,
  canRemoveMedia,
  initialPeopleText,
  moveCandidates,
  readPeople,
  reclaimableText,
  sizeText,
  summaryOptions,
} from "../../src/views/meeting/actions/actionRules";
import { DOWNLOAD_BOXES, downloadOptions, linkAddress, saveFilter } from "../../src/views/meeting/share/shareRules";

describe("the people count of a redo", () => {
  it.each([
    ["1", null, true],
    ["31", null, true],
    ["0", null, true],
    ["-3", null, true],
    ["2", 2, false],
    ["30", 30, false],
    [" 7 ", 7, false],
    ["2.9", 2, false],
    ["1.9", null, true],
    ["", null, false],
    ["   ", null, false],
    ["many", null, false],
  ] as const)("%j reads as %j (out of range: %j)", (text, count, outOfRange) => {
    expect(readPeople(text)).toEqual({ count, outOfRange });
  });

  it.each([
    [null, ""],
    [1, ""],
    [2, "2"],
    [12, "12"],
  ] as const)("a stated count of %j fills the field with %j", (stated, text) => {
    expect(initialPeopleText(stated)).toBe(text);
  });
});

const session = {
  audio_path: null as string | null,
  mic_audio_path: null as string | null,
  system_audio_path: null as string | null,
  video_path: null as string | null,
  media_evicted_at: null as string | null,
  status: "completed",
  file_size_bytes: null as number | null,
  video_file_size_bytes: null as number | null,
};

describe("what the More menu offers", () => {
  it.each([
    [{ audio_path: "audio.wav" }, false, true],
    [{ mic_audio_path: "m.wav", system_audio_path: "s.wav" }, false, true],
    [{ mic_audio_path: "m.wav" }, false, false],
    [{ audio_path: "audio.wav", status: "failed" }, false, true],
    [{ audio_path: "audio.wav", status: "enhancing" }, false, true],
    [{ audio_path: "audio.wav", status: "recording" }, false, false],
    [{ audio_path: "audio.wav", status: "finalizing" }, false, false],
    [{ audio_path: "audio.wav" }, true, false],
  ])("a redo of %j (running: %j) is offered: %j", (fields, running, offered) => {
    expect(canRedo({ ...session, ...fields }, running)).toBe(offered);
  });

  it.each([
    [{ video_path: "video.mp4" }, true],
    [{ audio_path: "audio.wav" }, true],
    [{}, false],
    [{ audio_path: "audio.wav", media_evicted_at: "2026-01-01T00:00:00Z" }, false],
    [{ audio_path: "audio.wav", status: "recording" }, false],
  ])("removing the media of %j is offered: %j", (fields, offered) => {
    expect(canRemoveMedia({ ...session, ...fields })).toBe(offered);
  });

  it.each([
    [null, null, null],
    [0, -5, null],
    [1_048_576 * 3.4, null, "3 MB"],
    [1_048_576 * 600, 1_048_576 * 423, "1,023 MB"],
    [1_048_576 * 600, 1_048_576 * 424, "1.0 GB"],
    [1_048_576 * 1024 * 2.25, 0, "2.3 GB"],
  ])("audio of %j and video of %j bytes reclaim %j", (audio, video, text) => {
    expect(reclaimableText({ file_size_bytes: audio, video_file_size_bytes: video })).toBe(text);
  });
});

describe("the removal dialog", () => {
  it.each([
    [0, "0.0 MB"],
    [1_048_576 * 1.25, "1.3 MB"],
    [1_048_576 * 1023.9, "1,023.9 MB"],
    [1_048_576 * 1024, "1.0 GB"],
  ])("shows %j bytes as %j", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  const report = (files: number, blocked: number) => ({
    files: Array.from({ length: files }, (_, i) => `f${i}.wav`),
    total_bytes: 0,
    sync_blocked: Array.from({ length: blocked }, (_, i) => `b${i}.wav`),
    sync_blocked_reasons: {},
  });
  it.each([
    ["files to remove", { report: report(1, 0) }, true],
    ["only unsynced files", { report: report(0, 2) }, false],
    ["only unsynced files, overridden", { report: report(0, 2), override: true }, true],
    ["nothing at all, overridden", { report: report(0, 0), override: true }, false],
    ["no report yet", { report: null }, false],
    ["a preview loading", { report: report(1, 0), loading: true }, false],
    ["a removal running", { report: report(1, 0), removing: true }, false],
  ])("with %s the confirmation is enabled: %j", (_what, state, enabled) => {
    expect(canConfirmRemoval({ loading: false, removing: false, override: false, ...state })).toBe(enabled);
  });
});

describe("the folders a meeting may move to", () => {
  const folders = [
    folder("projects", "Projects", null),
    folder("projects/alpha", "Alpha", "projects"),
    folder("Inbox", "Inbox", null),
    folder("Inbox/standup", "Standup", "Inbox", "meeting"),
    folder("planning", "Planning", null, "meeting"),
    folder("planning/extras", "Extras", "planning"),
    folder("Archive", "archive", null),
  ];

  it("leaves out the meeting folder, what lies in it and other meetings, sorted by path", () => {
    expect(moveCandidates(folders, "planning", "").map((c) => c.path)).toEqual(["Inbox", "Projects", "Projects / Alpha", "archive"]);
  });

  it.each([
    ["  alpha ", ["Projects / Alpha"]],
    ["PROJ", ["Projects", "Projects / Alpha"]],
    ["nothing here", []],
  ])("keeps for the search %j the paths %j", (search, paths) => {
    expect(moveCandidates(folders, "planning", search).map((c) => c.path)).toEqual(paths);
  });

  it("stops walking a cycle of parents and keeps at most 50 folders", () => {
    const cycle = [folder("a", "A", "b"), folder("b", "B", "a")];
    expect(moveCandidates(cycle, "x", "").map((c) => c.path)).toEqual(["A / B", "B / A"]);
    const many = Array.from({ length: 60 }, (_, i) => folder(`f${String(i).padStart(2, "0")}`, `F${String(i).padStart(2, "0")}`, null));
    const shown = moveCandidates(many, "x", "");
    expect(shown).toHaveLength(50);
    expect(shown.at(-1)!.path).toBe("F49");
  });
});

const template = (id: string, name: string, output_type = "summary"): ProcessingTemplate =>
  ({ id, name, output_type }) as ProcessingTemplate;
const bundle = (name: string, summary: string): MeetingTemplateBundle => ({ name, summary_template_id: summary }) as MeetingTemplateBundle;

describe("the style menus", () => {
  it("offers raw only with a live summary, names the default template, and lists each other bundle once", () => {
    const options = summaryOptions({
      rawSummary: "typed live",
      defaultTemplateId: "t-default",
      templates: [template("t-default", "Standard notes")],
      bundles: [bundle("Uses the default", "t-default"), bundle("Sales", "t-sales"), bundle("Sales again", "t-sales"), bundle("One-on-one", "t-1on1")],
    });
    expect(options.map((o) => [o.value, o.label])).toEqual([
      ["raw", { key: "raw" }],
      ["enhanced", { name: "Standard notes" }],
      ["t-sales", { name: "Sales" }],
      ["t-1on1", { name: "One-on-one" }],
    ]);
  });

  it("falls back to the plain labels when its calls failed", () => {
    expect(summaryOptions({ rawSummary: "  ", defaultTemplateId: "gone", templates: null, bundles: null })).toEqual([
      { value: "enhanced", label: { key: "enhanced" }, description: "enhancedDesc", template: false },
    ]);
    expect(actionItemOptions({ defaultTemplateId: "x", templates: null })).toEqual([{ value: "enhanced", label: { key: "default" }, template: false }]);
  });

  it("offers the other action-item templates beside the default", () => {
    const templates = [template("ai-default", "Tasks", "action_items"), template("ai-owner", "By owner", "action_items"), template("sum", "Summary", "summary")];
    expect(actionItemOptions({ defaultTemplateId: "ai-default", templates }).map((o) => [o.value, o.label, o.template])).toEqual([
      ["enhanced", { name: "Tasks" }, false],
      ["ai-owner", { name: "By owner" }, true],
    ]);
  });
});

describe("the download and share dialogs", () => {
  it.each([
    ["Budget review 2026-01-05.md", "md"],
    ["Budget review.docx", "docx"],
    ["Budget review", "md"],
    ["Budget review.", "md"],
    ["v1.2 notes.txt", "txt"],
  ])("offers for the suggested name %j the extension %j", (name, extension) => {
    expect(saveFilter(name, "Markdown (.md)")).toEqual({ name: "Markdown (.md)", extensions: [extension] });
  });

  it("keeps speaker names and leaves media and expiry out of a download", () => {
    const boxes = Object.fromEntries(DOWNLOAD_BOXES.map((b) => [b, b !== "include_notes"])) as Record<(typeof DOWNLOAD_BOXES)[number], boolean>;
    expect(downloadOptions(boxes, "text")).toEqual({
      sections: {
        include_summary: true,
        include_transcript: true,
        include_notes: false,
        include_actions: true,
        include_decisions: true,
        include_speakers: true,
        include_audio: false,
        include_video: false,
        include_chapters: true,
        expires_in_days: null,
      },
      format: "text",
    });
  });

  it.each([
    ["http://127.0.0.1:9/share", "abc", "http://127.0.0.1:9/share/abc"],
    ["http://127.0.0.1:9/share//", "abc", "http://127.0.0.1:9/share/abc"],
    [null, "abc", "abc"],
  ])("shows the link %s + %s as %s", (base, slug, address) => {
    expect(linkAddress(base, slug)).toBe(address);
  });

  it.each([
    ["audio.wav", "audio.wav"],
    ["/home/u/vault/folders/m/audio.wav", "audio.wav"],
    ["folders\\m\\audio.wav", "audio.wav"],
    [null, null],
    ["", null],
  ])("names the stored audio path %j as the asset %j", (stored, name) => {
    expect(assetName(stored)).toBe(name);
  });
});
