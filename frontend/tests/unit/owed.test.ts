// What the pages owe the vault when the program ends: edits waiting for their typing pause and
// saves waiting or on their way, all written and landed before the shell lets the program go.
// (A file of its own: what is owed is the page's, and other tests' savers would hold it.)
import { describe, expect, it, vi } from "vitest";
import { anythingOwed, begun, owing, settleOwed } from "../../src/lib/owed";
import { NotesSaver } from "../../src/meeting-recorder/notesSaver";
import { NoteSaver } from "../../src/views/vault/noteSaver";

function harness() {
  const saves: { id: string; text: string; done(ok?: boolean): void }[] = [];
  const saver = new NoteSaver(
    (id, text) =>
      new Promise<void>((resolve, reject) => saves.push({ id, text, done: (ok = true) => (ok ? resolve() : reject(new Error("disk full"))) })),
    () => undefined,
  );
  return { saver, saves };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("settling before the program ends", () => {
  it("hands a waiting edit on, saves it and every other waiting text, and waits for them all to land", async () => {
    const { saver, saves } = harness();
    const recorded: { id: string; notes: string; done(): void }[] = [];
    const scratchpad = new NotesSaver(
      (id, notes) => new Promise<void>((resolve) => recorded.push({ id, notes, done: resolve })),
      () => undefined,
    );
    saver.open("page", "");
    saver.open("other", "");
    saver.change("other", "waiting for its pause");
    // An editor's edit still in its typing pause: settling hands it to the saver, whose save of
    // it is then owed in its turn.
    const editor = owing(() => {
      editor(false);
      saver.change("page", "the last words");
    });
    editor(true);
    scratchpad.edit("rec", "typed in the recorder");
    expect(anythingOwed()).toBe(true);

    let settled = false;
    const settling = settleOwed().then(() => (settled = true));
    await vi.waitFor(() => expect(saves.map((s) => s.text)).toContain("waiting for its pause"));
    expect(recorded.map((r) => r.notes)).toEqual(["typed in the recorder"]);
    saves.find((s) => s.text === "waiting for its pause")!.done();
    recorded[0]!.done();
    // The editor's words go next, and the end waits for them to land.
    await vi.waitFor(() => expect(saves.map((s) => s.text)).toContain("the last words"));
    await tick();
    expect(settled).toBe(false);
    saves.find((s) => s.text === "the last words")!.done();
    await settling;
    expect(anythingOwed()).toBe(false);
  });

  it("owes a text whose save failed, and tries it again as the program ends or the page is left", async () => {
    const { saver, saves } = harness();
    saver.open("a", "");
    saver.change("a", "typed while the disk was full");
    const first = saver.flush("a");
    await tick();
    saves[0]!.done(false);
    await first;
    expect(anythingOwed()).toBe(true);
    const settling = settleOwed();
    await vi.waitFor(() => expect(saves).toHaveLength(2));
    expect(saves[1]!.text).toBe("typed while the disk was full");
    saves[1]!.done();
    await settling;
    expect(anythingOwed()).toBe(false);
  });

  it("owes nothing once every edit is saved or equal to the stored text", async () => {
    const { saver, saves } = harness();
    saver.open("a", "kept");
    saver.change("a", "kept");
    expect(anythingOwed()).toBe(false);
    saver.change("a", "new");
    expect(anythingOwed()).toBe(true);
    const done = saver.flush("a");
    await tick();
    saves[0]!.done();
    await done;
    expect(anythingOwed()).toBe(false);
  });
});

describe("commands sent while the page settles", () => {
  it("are waited for, though their sender does not wait; once settled, nothing waits for the page's own", async () => {
    let answer: () => void = () => undefined;
    // A holder whose work sends its write and goes on (as a field committing as it is left).
    const mark = owing(() => {
      mark(false);
      void begun(new Promise<void>((resolve) => (answer = resolve)));
    });
    mark(true);
    let settled = false;
    const settling = settleOwed().then(() => (settled = true));
    await tick();
    expect(settled).toBe(false);
    answer();
    await settling;
    void begun(new Promise(() => undefined));
    await settleOwed();
  });
});
