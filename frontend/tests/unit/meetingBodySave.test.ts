import { describe, expect, it } from "vitest";
import { mergeOverNewer } from "../../src/meeting/sections";
import { saveOverBase, STALE_BODY } from "../../src/views/meeting/bodySave";
import type { BodyStore } from "../../src/views/meeting/bodySave";

// A back end that holds one body, refuses a save over an older one, and lets the test write
// its own sections in between as automatic processing does.
function backEnd(initial: string) {
  let file = initial;
  const saves: string[] = [];
  const store: BodyStore = {
    async save(text, base) {
      saves.push(text);
      if (base !== file) return { ok: false, stale: true, error: `${STALE_BODY}; reload it and save again` };
      file = text;
      return { ok: true, body: file };
    },
    async read() {
      return file;
    },
  };
  return {
    store,
    saves,
    file: () => file,
    write: (text: string) => {
      file = text;
    },
  };
}

const before = "## Summary\n\n\n## Action Items\n\n\n## Notes\n\nAgenda\n";
const withSummary = "## Summary\n\nThe team ships on Friday.\n\n## Action Items\n\n\n## Notes\n\nAgenda\n";

describe("compare-and-swap body saves", () => {
  it("keeps the back end's summary and the user's notes whichever lands first", async () => {
    const orders = [
      { name: "the summary lands while the user types", userFirst: false },
      { name: "the user's save lands first, the next edit late", userFirst: true },
    ];
    for (const order of orders) {
      const be = backEnd(before);
      let base = before;
      if (order.userFirst) {
        const first = await saveOverBase(be.store, before.replace("Agenda", "Agenda, mine"), base);
        base = first.stored;
        be.write(base.replace("## Summary\n\n", "## Summary\n\nThe team ships on Friday.\n"));
      } else {
        be.write(withSummary);
      }
      const typed = base.replace(/Agenda.*\n$/, "Agenda, mine, and more\n");
      const saved = await saveOverBase(be.store, typed, base);
      expect(be.file(), order.name).toContain("The team ships on Friday.");
      expect(be.file(), order.name).toContain("Agenda, mine, and more");
      expect(saved.stored, order.name).toBe(be.file());
      expect(be.saves.length, order.name).toBe(order.userFirst ? 3 : 2);
    }
  });

  it("keeps a managed section the user edited when the back end left it alone", () => {
    const local = before.replace("## Action Items\n\n", "## Action Items\n\n- [ ] Book the room\n");
    const newer = withSummary;
    const merged = mergeOverNewer(local, before, newer);
    expect(merged).toContain("- [ ] Book the room");
    expect(merged).toContain("The team ships on Friday.");
  });

  it.each([
    [
      "a line another program added to the notes, the page's own typing in them too",
      "## Summary\n\n\n## Action Items\n\n\n## Notes\n\nAgenda\nBudget by May\n",
      "## Summary\n\n\n## Action Items\n\n\n## Notes\n\nCall the venue\nAgenda\n",
      ["Call the venue\nAgenda\nBudget by May"],
      [],
    ],
    [
      "a section another program added, the page having typed into the notes",
      "## Summary\n\n\n## Action Items\n\n\n## Notes\n\nAgenda\nBudget by May\n",
      `${before}\n## Decisions\n\nWe go with the north hall.\n`,
      ["Agenda\nBudget by May", "## Decisions\n\nWe go with the north hall."],
      [],
    ],
    [
      "a section another program removed that the page left alone",
      "## Summary\n\n\n## Action Items\n\n\n## Notes\n\nAgenda, mine\n\n## Old\n\nStale\n",
      "## Summary\n\n\n## Action Items\n\n\n## Notes\n\nAgenda\n",
      ["Agenda, mine"],
      ["## Old"],
    ],
  ])("merges %s", (_, local, newer, kept, gone) => {
    const base = `${before}\n## Old\n\nStale\n`;
    const from = local.includes("## Old") ? base : before;
    const merged = mergeOverNewer(local, from, newer);
    for (const text of kept) expect(merged).toContain(text);
    for (const text of gone) expect(merged).not.toContain(text);
    expect(merged.split("Agenda").length).toBe(2);
  });

  it("keeps every section of the user's when the file reads empty, as a missing one does", () => {
    const base = `${before}\n## Decisions\n\nNorth hall.\n`;
    const local = base.replace("Agenda", "Agenda, mine");
    const merged = mergeOverNewer(local, base, "");
    expect(merged).toContain("Agenda, mine");
    expect(merged).toContain("## Decisions\n\nNorth hall.");
  });

  it("drops what the user left alone, and keeps what they changed, when another program emptied the file", () => {
    const base = `${before}\n## Decisions\n\nNorth hall.\n`;
    const local = base.replace("Agenda", "Agenda, mine");
    const merged = mergeOverNewer(local, base, "", true);
    expect(merged).toContain("Agenda, mine");
    expect(merged).not.toContain("North hall.");
    expect(mergeOverNewer(base, base, "", true).trim()).toBe("");
  });

  it("passes any other failure on without retrying", async () => {
    const store: BodyStore = {
      save: async () => ({ ok: false, stale: false, error: "Failed to write meeting.md tmp: disk full" }),
      read: async () => "",
    };
    await expect(saveOverBase(store, "x", "")).rejects.toThrow("disk full");
  });
});
