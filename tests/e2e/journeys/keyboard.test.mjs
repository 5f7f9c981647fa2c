// Real key and pointer events from the X server reach the program as a person's would: a click
// on Home's tile, a title typed into the dialog, text typed into the note's editor.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, newNoteFromHome, pastOnboarding } from "../desktop.mjs";

// The markdown files under `dir`.
function markdownFiles(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && e.name.endsWith(".md"))
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

journey("a note made with the pointer and typed with the keyboard lands in the vault", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, "Field visit");

  await desktop.clickElement(s, "//*[@data-testid='rich-editor']");
  await eventually("the editor's focus", () =>
    s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"),
  );
  const said = "Met the team at nine, then walked the floor.";
  await desktop.type(said);
  await eventually("the typed text in the editor", () =>
    s.run("return document.querySelector('[data-testid=rich-editor]').textContent.includes(arguments[0]);", said),
  );
  const vault = path.join(s.root, USER, "vault");
  const file = await eventually("the note's file with the typed text", () =>
    markdownFiles(vault).find((f) => readFileSync(f, "utf8").includes(said)),
    30_000,
  );
  assert.match(readFileSync(file, "utf8"), /Field visit/);
});

// A person types the last words of a note and quits at once, with the keyboard, from the tray's
// menu or by the desktop session ending (its signal): what they typed is in the file when the
// program has ended, though the page waits for a pause in the typing before it saves.
for (const [how, quit] of [
  ["Ctrl+Q", async ({ desktop }) => desktop.key("ctrl+q")],
  ["the tray's Quit", async ({ desktop }) => desktop.trayClick("Quit")],
  ["the session's end (SIGTERM)", async ({ s }) => s.pids().slice(0, 1).forEach((pid) => process.kill(Number(pid), "SIGTERM"))],
]) {
  journey(`the last words typed into a note are in its file after ${how} right after them`, async ({ s, desktop }) => {
    await pastOnboarding(s);
    await newNoteFromHome(s, desktop, "Quit at once");
    await desktop.clickElement(s, "//*[@data-testid='rich-editor']");
    await eventually("the editor's focus", () =>
      s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"),
    );
    const vault = path.join(s.root, USER, "vault");
    const file = await eventually("the new note's file", () => markdownFiles(vault).find((f) => readFileSync(f, "utf8").includes("Quit at once")), 30_000);
    const said = "The last line before leaving.";
    await desktop.type(said, 5);
    // Quit as soon as the words show, long before the page's pause after typing has ended.
    await eventually("the typed text in the editor", () =>
      s.run("return document.querySelector('[data-testid=rich-editor]').textContent.includes(arguments[0]);", said),
      10_000,
      20,
    );
    await quit({ s, desktop });
    await eventually("the program ended", () => s.pids().length === 0, 30_000);
    assert.match(readFileSync(file, "utf8"), new RegExp(said.replace(".", "\\.")));
  });
}

journey("a page's new name typed into its top bar and not yet left is kept when the program ends with Ctrl+Q", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, "Draft heading");
  await desktop.clickElement(s, "//*[contains(@class,'top-bar-crumb-last')]");
  await eventually("the name's field, focused", () => s.run("return document.activeElement?.classList.contains('top-bar-rename') === true;"));
  await desktop.key("ctrl+a");
  await desktop.type("Harbour survey");
  await eventually("the typed name", () => s.run("return document.activeElement?.value === 'Harbour survey';"), 10_000, 20);
  await desktop.key("ctrl+q");
  await eventually("the program ended", () => s.pids().length === 0, 30_000);
  const vault = path.join(s.root, USER, "vault");
  assert.ok(
    markdownFiles(vault).some((f) => /Harbour survey/.test(readFileSync(f, "utf8"))),
    `no page holds the new name: ${markdownFiles(path.join(vault, "folders")).map((f) => path.relative(vault, f)).join(", ")}`,
  );
});
