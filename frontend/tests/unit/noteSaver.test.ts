// Autosave of pages: one save in flight per page, later edits coalesced to the latest text.
import { describe, expect, it } from "vitest";
import { NoteSaver } from "../../src/views/vault/noteSaver";
import type { SaveStatus } from "../../src/views/vault/noteSaver";

function harness() {
  const saves: { id: string; text: string; done(ok?: boolean): void }[] = [];
  const statuses: [string, SaveStatus][] = [];
  const saver = new NoteSaver(
    (id, text) =>
      new Promise<void>((resolve, reject) => saves.push({ id, text, done: (ok = true) => (ok ? resolve() : reject(new Error("disk full"))) })),
    (id, status) => statuses.push([id, status]),
  );
  return { saver, saves, statuses };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("NoteSaver", () => {
  it("keeps one save in flight and then saves only the latest text", async () => {
    const { saver, saves, statuses } = harness();
    saver.open("a", "");
    saver.change("a", "one");
    const first = saver.flush("a");
    await tick();
    saver.change("a", "two");
    void saver.flush("a");
    saver.change("a", "three");
    void saver.flush("a");
    await tick();
    expect(saves.map((s) => s.text)).toEqual(["one"]);
    saves[0]!.done();
    await tick();
    expect(saves.map((s) => s.text)).toEqual(["one", "three"]);
    saves[1]!.done();
    // The first flush ends once the latest text is stored.
    await first;
    expect(statuses.at(-1)).toEqual(["a", "saved"]);
  });

  it("saves nothing for a text equal to the stored one, and reports a failed save", async () => {
    const { saver, saves, statuses } = harness();
    saver.open("a", "same");
    saver.change("a", "same");
    await saver.flush("a");
    expect(saves).toEqual([]);
    saver.change("a", "new");
    const done = saver.flush("a");
    await tick();
    saves[0]!.done(false);
    await done;
    expect(statuses).toEqual([["a", "saving"], ["a", "error"]]);
  });

  it("saves each page's text to that page", async () => {
    const { saver, saves } = harness();
    saver.open("a", "");
    saver.open("b", "");
    saver.change("a", "for a");
    saver.change("b", "for b");
    void saver.flush("a");
    void saver.flush("b");
    await tick();
    expect(saves.map((s) => [s.id, s.text])).toEqual([["a", "for a"], ["b", "for b"]]);
  });

  it("runs another write of the page after the save in flight and before an edit made meanwhile", async () => {
    const { saver, saves } = harness();
    saver.open("a", "");
    saver.change("a", "typed");
    void saver.flush("a");
    await tick();
    const order: string[] = [];
    let finishWork!: () => void;
    const other = saver.exclusive("a", () => {
      order.push(`other after ${saves.length} save(s)`);
      return new Promise<string>((resolve) => (finishWork = () => resolve("done")));
    });
    await tick();
    expect(order).toEqual([]);
    saves[0]!.done();
    await tick();
    expect(order).toEqual(["other after 1 save(s)"]);
    // An edit during the other write waits for it.
    saver.change("a", "typed more");
    void saver.flush("a");
    await tick();
    expect(saves).toHaveLength(1);
    finishWork();
    expect(await other).toBe("done");
    await tick();
    expect(saves.map((s) => s.text)).toEqual(["typed", "typed more"]);
  });
});
