// What the program found at start and must tell the person, in the real window: a stored
// sign-in it could not read, a dictation history it set aside with the recording it listed
// again, and a setting it could not read. The program says them before its window has a page to
// hear them; the page shows them once it is there. A start that cannot go on is said in a
// desktop notice, since no window opens.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { eventually, journey } from "../desktop.mjs";

const DATA = "data/com.vellumio.desktop";

const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('\\n');");

journey("a sign-in, a dictation history and a setting the program could not read are said in the window", async ({ s }) => {
  await s.rendered();
  const said = await eventually("the three notices", async () => {
    const text = await toasts(s);
    const all = ["Your sign-in could not be read", "Dictation history could not be read", "Some settings could not be read"];
    return all.every((t) => text.includes(t)) ? text : null;
  }, 60_000);
  assert.match(said, /You are signed out for now\. Your meetings and notes are kept as they were: sign in again to see them\./);
  assert.match(said, /It was set aside as history\.db\.corrupt-\S+ and begun anew\. 1 recording is listed again in the dictation history, to play, transcribe again or delete\./);
  assert.match(said, /They are back to their defaults: [a-z_, ]*\bui_zoom\b[a-z_, ]*\. The settings file as it was is kept at \S+\/settings_store\.json\.bak-\d{8}T\d{6}Z\./);
}, {
  session: {
    furnish: (root) => {
      const data = path.join(root, DATA);
      mkdirSync(path.join(data, "users/anon/recordings"), { recursive: true });
      writeFileSync(path.join(data, "supabase-auth.json"), "[1, 2]");
      writeFileSync(path.join(data, "settings_store.json"), JSON.stringify({ settings: { ui_zoom: "big" } }));
      writeFileSync(path.join(data, "users/anon/history.db"), "\u0001".repeat(5000));
      writeFileSync(path.join(data, "users/anon/recordings/vellumio-1767000000.wav"), "RIFF one");
    },
  },
});

journey("a settings file that does not read at all is said in the window, with where the old file is kept", async ({ s }) => {
  await s.rendered();
  const said = await eventually("the settings notice", async () => {
    const text = await toasts(s);
    return text.includes("Your settings could not be read") ? text : null;
  }, 60_000);
  assert.match(said, /They are back to their defaults\. The settings file as it was is kept at \S+\/settings_store\.json\.bak-\d{8}T\d{6}Z\./);
  assert.doesNotMatch(said, /Some settings could not be read/);
}, {
  session: {
    // Edited by hand and left with a trailing comma: not JSON any more.
    furnish: (root) => {
      const data = path.join(root, DATA);
      mkdirSync(data, { recursive: true });
      writeFileSync(path.join(data, "settings_store.json"), '{\n  "settings": {\n    "user_name": "Ada",\n  }\n}\n');
    },
  },
});

journey("a start that fails before any window opens says why in a desktop notice, with the data folder to mend", async ({ desktop }) => {
  const notices = await desktop.notifications();
  const root = mkdtempSync(path.join(os.tmpdir(), "vellumio-start-failure-"));
  try {
    // A file stands where the folder of the users' data belongs, as a copy gone wrong leaves it.
    const data = path.join(root, DATA);
    mkdirSync(data, { recursive: true });
    writeFileSync(path.join(data, "users"), "");
    mkdirSync(path.join(root, "run"), { mode: 0o700 });
    desktop.furnish(root);
    const env = {
      ...desktop.env,
      HOME: path.join(root, "home"),
      XDG_CONFIG_HOME: path.join(root, "config"),
      XDG_DATA_HOME: path.join(root, "data"),
      XDG_STATE_HOME: path.join(root, "state"),
      XDG_CACHE_HOME: path.join(root, "cache"),
      XDG_RUNTIME_DIR: path.join(root, "run"),
    };
    await assert.rejects(desktop.run(process.env.VELLUMIO_BIN, [], { env }), /Failed to initialize history manager/);
    const shown = await eventually("the notice", () => notices.shown().find((n) => n.summary === "Vellumio could not start"), 30_000);
    assert.match(shown.body, /^Failed to initialize history manager: .+\. Vellumio keeps its data in \S+\/data\/com\.vellumio\.desktop: make sure that is a folder you can write to, on a disk with free space, then start Vellumio again\.$/);
  } finally {
    await notices.stop();
    rmSync(root, { recursive: true, force: true });
  }
}, { session: false });
