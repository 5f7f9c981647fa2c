// A page open in the window while another program (a text editor, a sync tool) saves its file:
// the page's text and the other program's are merged, neither written over.
import { describe, expect, it } from "vitest";
import { mergeTexts } from "../../src/lib/mergeText";
import { NoteSaver, saveNote } from "../../src/views/vault/noteSaver";
import { bindCommands } from "../../src/lib/commands";
import { createVaultStore } from "../../src/stores/vaultStore";
import type { Note, NoteWithContent } from "../../src/gen/types";

describe("mergeTexts", () => {
  const base = "# Harbour\n\nTide at six.\n\nPier open.\n";
  it.each([
    ["only the other program changed", base, "# Harbour\n\nTide at noon.\n\nPier open.\n", "# Harbour\n\nTide at noon.\n\nPier open.\n"],
    ["only the page changed", "# Harbour\n\nTide at six.\n\nPier open.\nBoats out.\n", base, "# Harbour\n\nTide at six.\n\nPier open.\nBoats out.\n"],
    [
      "each changed other lines",
      "# Harbour\n\nTide at six.\n\nPier open.\nBoats out.",
      "# Harbour log\n\nTide at six.\n\nPier open.\n",
      "# Harbour log\n\nTide at six.\n\nPier open.\nBoats out.",
    ],
    ["both made the same change", "# Harbour\n\nTide at noon.\n\nPier open.\n", "# Harbour\n\nTide at noon.\n\nPier open.\n", "# Harbour\n\nTide at noon.\n\nPier open.\n"],
    [
      "both changed the same line: both kept, the page's first",
      "# Harbour\n\nTide at seven.\n\nPier open.\n",
      "# Harbour\n\nTide at noon.\n\nPier open.\n",
      "# Harbour\n\nTide at seven.\nTide at noon.\n\nPier open.\n",
    ],
    ["both added at the end without a last line break", `${base}Mine`, `${base}Theirs`, `${base}Mine\nTheirs`],
  ])("%s", (_, mine, theirs, merged) => {
    expect(mergeTexts(base, mine, theirs)).toBe(merged);
  });
});

function harness(disk: { text: string }) {
  const saves: string[] = [];
  const shown: string[] = [];
  let waiting = "";
  const saver = new NoteSaver(
    async (_id, text) => {
      saves.push(text);
      disk.text = text;
    },
    () => undefined,
    0,
    {
      read: async () => disk.text,
      collect: () => {
        if (waiting) saver.change("a", waiting);
        waiting = "";
      },
      merged: (_id, text) => shown.push(text),
    },
  );
  return { saver, saves, shown, holdInEditor: (text: string) => (waiting = text) };
}

describe("NoteSaver and another program's saves", () => {
  it("shows another program's save on a page with nothing unsaved, and saves nothing for it", async () => {
    const disk = { text: "one\n" };
    const { saver, saves } = harness(disk);
    saver.open("a", "one\n");
    disk.text = "one\ntwo from the editor\n";
    expect(saver.outside("a", disk.text)).toBe("one\ntwo from the editor\n");
    await saver.flushAll();
    expect(saves).toEqual([]);
    // What is typed afterwards is made from the new text.
    saver.change("a", "one\ntwo from the editor\nthree typed\n");
    await saver.flushAll();
    expect(disk.text).toBe("one\ntwo from the editor\nthree typed\n");
  });

  it("merges a save the page has not heard of yet into its own before writing", async () => {
    const disk = { text: "one\n" };
    const { saver, shown, holdInEditor } = harness(disk);
    saver.open("a", "one\n");
    saver.change("a", "one\nthree typed\n");
    // Typed on after that, still in the editor's pause when the save begins.
    holdInEditor("one\nthree typed\nfour\n");
    disk.text = "zero from the editor\none\n";
    await saver.flushAll();
    expect(disk.text).toBe("zero from the editor\none\nthree typed\nfour\n");
    expect(shown).toEqual(["zero from the editor\none\nthree typed\nfour\n"]);
  });

  it("merges an edit waiting for its save when the other program's save is heard of", async () => {
    const disk = { text: "one\n" };
    const { saver, saves } = harness(disk);
    saver.open("a", "one\n");
    saver.change("a", "one\nthree typed\n");
    disk.text = "zero from the editor\none\n";
    expect(saver.outside("a", disk.text)).toBe("zero from the editor\none\nthree typed\n");
    await saver.flushAll();
    expect(saves).toEqual(["zero from the editor\none\nthree typed\n"]);
  });

  it("takes the page's own saves read back for no change", async () => {
    const disk = { text: "one\n" };
    const { saver } = harness(disk);
    saver.open("a", "one\n");
    saver.change("a", "one\ntwo\n");
    await saver.flushAll();
    saver.change("a", "one\ntwo\nthree\n");
    await saver.flushAll();
    // A read that crossed the last save, and the last save read back with other line ends.
    expect(saver.outside("a", "one\ntwo\n")).toBeNull();
    expect(saver.outside("a", "one\r\ntwo\r\nthree")).toBeNull();
    expect(disk.text).toBe("one\ntwo\nthree\n");
  });

  it("puts back a save heard of while the page's own save was on its way", async () => {
    const disk = { text: "one\n" };
    let land: () => void = () => undefined;
    const saver = new NoteSaver(
      (_id, text) =>
        new Promise<void>((resolve) => {
          land = () => {
            disk.text = text;
            resolve();
          };
        }),
      () => undefined,
      0,
      { read: async () => disk.text, collect: () => undefined, merged: () => undefined },
    );
    saver.open("a", "one\n");
    saver.change("a", "one\ntyped\n");
    const done = saver.flushAll();
    await new Promise((r) => setTimeout(r, 0));
    // The editor saves while the page's save is on its way; that save lands over it.
    expect(saver.outside("a", "zero\none\n")).toBe("zero\none\ntyped\n");
    land();
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    // The merge goes next, over the page's own save.
    land();
    await done;
    expect(disk.text).toBe("zero\none\ntyped\n");
  });
});

const noteRecord = (id: string, over: Partial<Note> = {}): Note => ({
  id,
  folder_id: "Inbox",
  title: "Harbour log",
  file_path: `folders/Inbox/${id}.md`,
  content_hash: null,
  kind: "user",
  icon: null,
  cover: null,
  cover_position: 0.5,
  created_at: "",
  updated_at: "",
  ...over,
});

describe("a page whose file another program deleted or moved", () => {
  it("is marked gone by the vault's re-read, closes to its folder, and is no longer gone once it reads again", async () => {
    let onDisk = true;
    const store = createVaultStore(
      bindCommands(async (cmd) => {
        if (cmd === "get_note") {
          if (!onDisk) throw "Note 'harbour-log' not found";
          return { ...noteRecord("harbour-log"), markdown: "# Harbour log\n" };
        }
        return [];
      }),
    );
    const open: NoteWithContent = { ...noteRecord("harbour-log"), markdown: "# Harbour log\n" };
    store.setState({ selection: { kind: "note", id: "harbour-log" }, openNote: open });
    onDisk = false;
    await store.getState().refreshLoaded();
    expect(store.getState().goneNoteId).toBe("harbour-log");
    onDisk = true;
    await store.getState().refreshLoaded();
    expect(store.getState().goneNoteId).toBeNull();
    onDisk = false;
    await store.getState().refreshLoaded();
    store.getState().closeGoneNote("harbour-log");
    expect(store.getState().selection).toEqual({ kind: "folder", id: "Inbox" });
    expect(store.getState().openNote).toBeNull();
  });

  it.each([
    ["under its old name", "harbour-log", []],
    ["under another name, the window following it", "harbour-log-1", ["harbour-log-1"]],
  ])("with unsaved text is written anew in its folder %s", async (_, madeId, selected) => {
    const updates: string[] = [];
    const made: string[] = [];
    const shownIds: string[] = [];
    const store = {
      updateNote: async (id: string, markdown: string) => {
        if (id === "harbour-log" && made.length === 0) throw new Error("Note 'harbour-log' not found");
        updates.push(`${id}: ${markdown}`);
        return noteRecord(id);
      },
      selectNote: async (id: string) => void shownIds.push(id),
      refreshLoaded: async () => undefined,
    };
    const note = await saveNote("harbour-log", "Pier closed.\n", { folder: "Inbox", title: "Harbour log" }, {
      store,
      createNote: async (folder, title) => {
        made.push(`${folder}/${title}`);
        return noteRecord(madeId);
      },
      shown: () => "harbour-log",
    });
    expect(made).toEqual(["Inbox/Harbour log"]);
    expect(updates).toEqual([`${madeId}: Pier closed.\n`]);
    expect(note.id).toBe(madeId);
    expect(shownIds).toEqual(selected);
  });

  it("passes any other failure on", async () => {
    const store = { updateNote: async () => Promise.reject(new Error("disk full")), selectNote: async () => undefined, refreshLoaded: async () => undefined };
    await expect(
      saveNote("a", "x", { folder: "Inbox", title: "A" }, { store, createNote: async () => noteRecord("a"), shown: () => "a" }),
    ).rejects.toThrow("disk full");
  });
});
