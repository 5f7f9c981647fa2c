// A page open in the window while another program (a text editor, a sync tool) saves its file:
// the page's text and the other program's are merged, neither written over.
import { describe, expect, it } from "vitest";
import { mergeTexts } from "../../src/lib/mergeText";
import { NoteSaver } from "../../src/views/vault/noteSaver";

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
