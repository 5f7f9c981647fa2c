// The window's search (Ctrl+K) over a vault made of files alone: a word that only a note's body
// holds finds the note, shown with the words around it, and each meeting whose transcript holds
// the word is one row under its meeting file's title.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, pastOnboarding, shown } from "../desktop.mjs";

function put(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

// Meetings copied from another machine's vault (meeting files without a session id) and two
// notes, one of which says the word in its body only.
function furnishVault(root) {
  const vault = path.join(root, USER, "vault");
  const meeting = (folder, title, day, lines) => {
    put(
      path.join(vault, "folders", folder, "index.md"),
      `---\ntitle: ${title}\ntype: meeting\ndate: ${day}T09:00:00Z\nduration: 00:30:00\nstatus: completed\n` +
        `attendees:\n  - email: ana@example.com\nmodified_at: ${day}T10:00:00Z\n---\n## Summary\nA walk along the water.\n`,
    );
    put(
      path.join(vault, "folders", folder, "transcript.jsonl"),
      lines.map((text, i) => JSON.stringify({ start_ms: i * 1000, end_ms: i * 1000 + 900, speaker: "Ana", text })).join("\n") + "\n",
    );
  };
  meeting("Harbour/2025-03-01-dock", "Dock survey", "2025-03-01", ["we looked at the dock", "the pilings are rotten"]);
  meeting("Harbour/2025-03-02-pier", "Pier walk", "2025-03-02", ["Pilings, all of them, need a look"]);
  meeting("Harbour/2025-03-03-budget", "Budget", "2025-03-03", ["numbers only"]);
  put(
    path.join(vault, "notes", "harbour-log.md"),
    "# Harbour log\n\nA long morning on the east side, with the tide out and the boats away for the day. " +
      "Under the old pier the pilings of oak have gone soft.\n",
  );
  put(path.join(vault, "notes", "groceries.md"), "# Groceries\n\nmilk, bread\n");
}

// What the palette shows: its heading and each row's kind, label and muted text.
const palette = (s) =>
  s.run(`
    const box = document.querySelector('[data-testid=palette-results]');
    if (!box) return null;
    return {
      heading: box.querySelector('h3')?.textContent ?? '',
      rows: [...box.querySelectorAll('li')].map((li) => ({
        kind: li.dataset.kind,
        label: li.querySelector('.palette-label')?.textContent ?? '',
        muted: li.querySelector('.palette-muted')?.textContent ?? '',
      })),
    };`);

journey(
  "search finds a word only a note's body holds, and lists each meeting that holds it under its title",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    // Start-up indexes the vault's files on a thread of its own; the program says when it is done.
    await eventually("start-up's indexing", () => /\[search\] indexed \d+ documents/.test(s.log()), 60_000);

    await desktop.clickElement(s, "//*[@data-testid='home-view']");
    await desktop.key("ctrl+k");
    await eventually("the palette's focused field", () =>
      s.run("const e = document.activeElement; return !!e && e.classList.contains('palette-input');"),
    );
    await desktop.type("pilings");
    const shownList = await eventually("the answer for the word", async () => {
      const p = await palette(s);
      return p && p.heading.includes('"pilings"') && p.rows.length === 3 ? p : null;
    });
    assert.equal(shownList.heading, '3 results for "pilings"');
    const [note, ...meetings] = shownList.rows;
    assert.deepEqual([note.kind, note.label], ["note", "Harbour log"]);
    assert.match(note.muted, /pilings of oak/);
    assert.deepEqual(
      meetings.map((m) => [m.kind, m.label]).sort(),
      [
        ["meeting", "Dock survey"],
        ["meeting", "Pier walk"],
      ],
    );
    for (const m of meetings) assert.match(m.muted, /ilings/);

    // The meeting that came as a file alone opens in its folder.
    await desktop.key("Down");
    const chosen = shownList.rows[1].label;
    await desktop.key("Return");
    await eventually("the palette closed", async () => !(await shown(s, "search-palette")));
    await eventually(`the meeting "${chosen}" open`, () =>
      s.run("return document.body.innerText.includes(arguments[0]);", chosen),
    );
  },
  { session: { furnish: furnishVault } },
);
