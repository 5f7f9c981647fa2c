// The import dialog's rules: file kinds by extension, the chosen list without doubles, the audio
// options sent to the back end, the destination folders, and the run that keeps going past a
// failed file and takes only what is not done the next time.
import { describe, expect, it } from "vitest";
import { folder } from "../support/folders";
import { addFiles, audioOptions, destinations, fileKind, pickedPaths, runImport, takesTranscript } from "../../src/views/import/importRules";
import type { AudioChoices, FileStatus, ImportFile, Outcome } from "../../src/views/import/importRules";
import { useImportDialogStore } from "../../src/stores/importDialogStore";
import { useFrameStore } from "../../src/stores/frameStore";

describe("file kinds", () => {
  it.each([
    ["/a/talk.WAV", "audio"],
    ["/a/clip.mp4", "audio"],
    ["C:\\Users\\x\\memo.m4a", "audio"],
    ["/a/scan.PDF", "document"],
    ["/a/notes.md", "document"],
    ["/a/archive.tar.gz", "document"],
    ["/a/README", "document"],
    ["/a.wav/README", "document"],
    ["/a/photo.HEIC", "image"],
    ["/a/scan.tif", "image"],
    ["/a/.png", "image"],
  ])("%s is %s", (path, kind) => {
    expect(fileKind(path)).toBe(kind);
  });
});

const file = (path: string, status: FileStatus = "queued"): ImportFile => ({ ...addFiles([], [path])[0]!, status });

describe("the chosen list", () => {
  it("adds new paths as queued, once each, after the ones it had", () => {
    const first = addFiles([], ["/x/a.wav", "/x/b.pdf", "/x/a.wav"]);
    const next = addFiles([{ ...first[0]!, status: "failed", error: "no" }, first[1]!], ["/x/b.pdf", "/y/c.png"]);
    expect(next.map((f) => [f.name, f.kind, f.status])).toEqual([
      ["a.wav", "audio", "failed"],
      ["b.pdf", "document", "queued"],
      ["c.png", "image", "queued"],
    ]);
  });

  it.each([
    ["/a.wav", ["/a.wav"]],
    [["/a.wav", 3, "/b.md"], ["/a.wav", "/b.md"]],
    [null, []],
    [false, []],
  ])("reads the open dialog's answer %j", (answer, paths) => {
    expect(pickedPaths(answer)).toEqual(paths);
  });
});

describe("audio options", () => {
  const choices: AudioChoices = { destination: "", type: "auto", summaryTemplate: "", mode: "transcribe_summarize", transcriptPath: "/t/talk.vtt", participants: [] };

  it("leaves the unset choices to the back end and sends a transcript for a single audio file", () => {
    const one = [file("/a/talk.wav")];
    expect(audioOptions(one[0]!, one, choices)).toEqual({
      file_path: "/a/talk.wav",
      content_type: null,
      title: null,
      destination_folder_id: null,
      summary_template_id: null,
      processing_mode: "transcribe_summarize",
      stt_provider: null,
      transcript_path: "/t/talk.vtt",
      participant_slugs: null,
    });
  });

  it("passes the chosen folder, type, template, mode and people", () => {
    const one = [file("/a/talk.wav")];
    const chosen = { destination: "Work", type: "voice_memo", summaryTemplate: "none", mode: "store_only", transcriptPath: "", participants: ["ann", "bo"] } as const;
    expect(audioOptions(one[0]!, one, chosen)).toMatchObject({
      content_type: "voice_memo",
      destination_folder_id: "Work",
      summary_template_id: "none",
      processing_mode: "store_only",
      transcript_path: null,
      participant_slugs: ["ann", "bo"],
    });
  });

  it.each([
    ["two audio files", ["/a/one.wav", "/a/two.mp3"], false],
    ["audio and a document", ["/a/one.wav", "/a/b.pdf"], false],
    ["one document", ["/a/b.pdf"], false],
    ["one audio file", ["/a/one.wav"], true],
  ])("a transcript attached earlier goes with %s: %s", (_name, paths, sent) => {
    const files = paths.map((p) => file(p));
    expect(takesTranscript(files)).toBe(sent);
    expect(audioOptions(files[0]!, files, choices).transcript_path).toBe(sent ? "/t/talk.vtt" : null);
  });
});

it("offers every folder but a meeting's, by its path from the root, sorted", () => {
  const folders = [
    folder("w", "Work", null),
    folder("w/p", "Plans", "w"),
    folder("w/m", "Standup", "w", "meeting"),
    folder("a", "Archive", null),
    // A parent chain that loops still gives a label.
    folder("l1", "Loop", "l2"),
    folder("l2", "Back", "l1"),
  ];
  expect(destinations(folders)).toEqual([
    { id: "a", label: "Archive" },
    { id: "l1", label: "Back / Loop" },
    { id: "l2", label: "Loop / Back" },
    { id: "w", label: "Work" },
    { id: "w/p", label: "Work / Plans" },
  ]);
});

describe("the run", () => {
  // Runs `files` against answers by name, recording the calls and each file's states.
  async function run(files: ImportFile[], answer: (f: ImportFile) => Promise<Outcome>) {
    const calls: string[] = [];
    const states: string[] = [];
    const result = await runImport(
      files,
      (f) => {
        calls.push(f.name);
        return answer(f);
      },
      (path, status, error) => states.push(`${path}:${status}${error ? `:${error}` : ""}`),
    );
    return { calls, states, result };
  }

  it("goes on past a failed answer and a thrown call, in list order, one at a time", async () => {
    let running = 0;
    const { calls, states, result } = await run([file("/a.wav"), file("/bad.wav"), file("/c.pdf"), file("/d.png")], async (f) => {
      running++;
      expect(running).toBe(1);
      await Promise.resolve();
      running--;
      if (f.name === "bad.wav") return { ok: false, error: "File not found: /bad.wav" };
      if (f.name === "c.pdf") throw new Error("connection closed");
      return { ok: true };
    });
    expect(calls).toEqual(["a.wav", "bad.wav", "c.pdf", "d.png"]);
    expect(states).toEqual([
      "/a.wav:importing",
      "/a.wav:done",
      "/bad.wav:importing",
      "/bad.wav:failed:File not found: /bad.wav",
      "/c.pdf:importing",
      "/c.pdf:failed:connection closed",
      "/d.png:importing",
      "/d.png:done",
    ]);
    expect(result).toEqual({ done: 2, failed: 2 });
  });

  it("takes again only the files that are not done", async () => {
    const { calls, result } = await run([file("/a.wav", "done"), file("/b.wav", "failed"), file("/c.md")], async () => ({ ok: true }));
    expect(calls).toEqual(["b.wav", "c.md"]);
    expect(result).toEqual({ done: 2, failed: 0 });
  });
});

it("opens through the frame's flag at the root, and from a folder with that folder", () => {
  useFrameStore.getState().setImportDialogOpen(true);
  expect(useImportDialogStore.getState()).toMatchObject({ open: true, initialFolderId: null });
  useImportDialogStore.getState().openDialog("Work");
  expect(useImportDialogStore.getState()).toMatchObject({ open: true, initialFolderId: "Work" });
  useFrameStore.getState().setImportDialogOpen(false);
  expect(useImportDialogStore.getState()).toMatchObject({ open: false, initialFolderId: null });
});
