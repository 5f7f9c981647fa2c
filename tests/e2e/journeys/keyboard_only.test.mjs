// A person who works the main window with the keyboard alone: real key events from the X server,
// Tab to a control and Enter or Escape on it; the pointer only where a journey says so.
import assert from "node:assert/strict";

import { eventually, journey, newNoteFromHome, pastOnboarding, shown } from "../desktop.mjs";

// What has the keyboard's focus: its test id, class and text, to say where it went.
const focused = (s) =>
  s.run(`
    const e = document.activeElement;
    if (!e || e === document.body) return "the page itself";
    return (e.dataset?.testid ?? "") + " " + e.tagName.toLowerCase() + "." + [...e.classList].join(".") + " " + (e.getAttribute("aria-label") ?? e.textContent.trim().slice(0, 40));`);

const editorText = (s) => s.run("return document.querySelector('[data-testid=rich-editor]')?.textContent ?? '';");

// A new page from Home's New note, its editor focused with the pointer and `words` typed into it.
async function writing(s, desktop, title, words) {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, title);
  await desktop.clickElement(s, "//*[@data-testid='rich-editor']");
  await eventually("the editor's focus", () =>
    s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"),
  );
  await desktop.type(words);
  await eventually("the typed words", async () => (await editorText(s)).includes(words));
}

journey("Escape in the search palette opened over a note gives the keys back to the note, and the next words land in it", async ({ s, desktop }) => {
  await writing(s, desktop, "Harbour notes", "The tide was out");
  await desktop.key("ctrl+k");
  await eventually("the search palette, its field focused", () =>
    s.run("return document.activeElement?.classList.contains('palette-input') === true;"),
  );
  await desktop.key("Escape");
  await eventually("the palette closed", async () => !(await shown(s, "search-palette")));
  await eventually("the focus back in the note's editor", async () =>
    s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"),
  10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  await desktop.type(" and the boats away.");
  await eventually("the next words in the note", async () => (await editorText(s)).includes("The tide was out and the boats away."));
});

journey("Ctrl+/ over a note takes the keys into the help panel, and Escape gives them back to the note", async ({ s, desktop }) => {
  await writing(s, desktop, "Help me", "A question about");
  await desktop.key("ctrl+slash");
  await eventually("the help panel holding the focus", () =>
    s.run("return !!document.activeElement?.closest('[data-testid=help-panel]');"),
  10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  await desktop.key("Escape");
  await eventually("the panel closed", async () => !(await shown(s, "help-panel")));
  await eventually("the focus back in the note's editor", () =>
    s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"),
  10_000).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await focused(s)}`);
  });
  await desktop.type(" the harbour.");
  await eventually("the next words in the note", async () => (await editorText(s)).includes("A question about the harbour."));
});
