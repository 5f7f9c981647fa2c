// What the program found at start and must tell the person, in the real window: a stored
// sign-in it could not read, and a dictation history it set aside with the recording it listed
// again. The program says both before its window has a page to hear them; the page shows them
// once it is there.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { eventually, journey } from "../desktop.mjs";

const DATA = "data/com.vellumio.desktop";

const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('\\n');");

journey("a sign-in and a dictation history the program could not read are said in the window", async ({ s }) => {
  await s.rendered();
  const said = await eventually("both notices", async () => {
    const text = await toasts(s);
    return text.includes("Your sign-in could not be read") && text.includes("Dictation history could not be read") ? text : null;
  }, 60_000);
  assert.match(said, /You are signed out for now\. Your meetings and notes are kept as they were: sign in again to see them\./);
  assert.match(said, /It was set aside as history\.db\.corrupt-\S+ and begun anew\. 1 recording is listed again in the dictation history, to play, transcribe again or delete\./);
}, {
  session: {
    furnish: (root) => {
      const data = path.join(root, DATA);
      mkdirSync(path.join(data, "users/anon/recordings"), { recursive: true });
      writeFileSync(path.join(data, "supabase-auth.json"), "[1, 2]");
      writeFileSync(path.join(data, "users/anon/history.db"), "\u0001".repeat(5000));
      writeFileSync(path.join(data, "users/anon/recordings/vellumio-1767000000.wav"), "RIFF one");
    },
  },
});
