// The program's icon in the desktop's tray, as the tray host sees it: shown once the first run is
// done, with a menu whose entries reach the program's windows.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { eventually, journey, pastOnboarding, shown, startMeeting } from "../desktop.mjs";

const DATA = "data/com.vellumio.desktop";

// Every visible top-level window of the session's program.
async function windows(desktop, s) {
  const all = [];
  for (const pid of s.pids()) all.push(...(await desktop.windowsOf(pid)));
  return all.sort();
}

journey("after the first run the tray shows the program's item, and its menu opens the companion panel", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const item = await eventually("the tray item, shown", async () => {
    const state = await desktop.trayItem();
    return state.registered && state.status === "Active" ? state : null;
  }, 30_000);
  assert.equal(item.title, "Vellumio");
  const entry = item.menu.find((e) => e.label === "Open companion panel");
  assert.ok(entry?.enabled, JSON.stringify(item.menu));

  const before = await windows(desktop, s);
  await desktop.trayClick("Open companion panel");
  const shownNow = await eventually("the companion panel's window", async () => {
    const now = await windows(desktop, s);
    const added = now.filter((id) => !before.includes(id));
    return added.length ? added : null;
  }, 30_000);
  assert.equal(shownNow.length, 1);
});

// "Start hidden" keeps the window back only for someone who has the tray to bring it from: before
// the first run is done there is no tray icon, so a start that kept the window hidden would show
// nothing at all.
journey("with Start hidden set but the first run not done, the window opens at the onboarding", async ({ s, desktop }) => {
  await s.rendered();
  await eventually("the welcome step", () => shown(s, "onboarding-welcome"), 30_000);
  const main = await desktop.windowOfPage(s);
  assert.ok((await windows(desktop, s)).includes(main), "the main window is not on screen");
  const item = await desktop.trayItem();
  assert.notEqual(item.registered && item.status === "Active", true, "the tray icon shows before the first run is done");
}, {
  session: {
    furnish: (root) => {
      mkdirSync(path.join(root, DATA), { recursive: true });
      writeFileSync(path.join(root, DATA, "settings_store.json"), JSON.stringify({ settings: { start_hidden: true } }));
    },
  },
});

journey("the tray's Copy Last Transcript puts the newest dictation's polished text on the clipboard, for another program to paste", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const db = path.join(s.root, DATA, "users/anon/history.db");
  await eventually("the history database", () => existsSync(db), 30_000);
  const inserted = spawnSync("sqlite3", [db,
    "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) VALUES ('a.wav', 1798400000, 0, 'Dictation', 'the older words');" +
    "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, post_processed_text) VALUES ('b.wav', 1798400100, 0, 'Dictation', 'um the newer words', 'The newer words.');"]);
  assert.equal(inserted.status, 0, String(inserted.stderr));
  await eventually("the tray's menu", async () => {
    const state = await desktop.trayItem();
    return state.registered && state.menu?.some((e) => e.label === "Copy Last Transcript") ? state : null;
  }, 30_000);
  await desktop.trayClick("Copy Last Transcript");
  await eventually("the polished text on the clipboard", async () => (await desktop.clipboard()) === "The newer words.", 30_000);
  const pad = await desktop.notepad("Elsewhere");
  await pad.focus();
  await desktop.key("ctrl+v");
  await eventually("the text pasted into another program", async () => (await pad.text()) === "The newer words.", 30_000);
  await pad.close();
});

// The tray's Cancel ends a dictation; a meeting goes on recording through it. While a meeting
// alone records, the menu offers no Cancel that would do nothing.
journey("while a meeting records the tray's menu shows it is busy, with no Cancel that would leave it recording, also after a language is chosen", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const started = await startMeeting(s, "Inbox", "Pier walk");
  assert.equal(typeof started?.id, "string", JSON.stringify(started));
  try {
    // Busy: the idle menu's Unload Model has gone.
    const busy = await eventually("the busy menu", async () => {
      const state = await desktop.trayItem();
      return state.registered && state.menu?.length && !state.menu.some((e) => e.label === "Unload Model") ? state : null;
    }, 30_000);
    const labels = busy.menu.map((e) => e.label).filter(Boolean);
    assert.ok(!labels.includes("Cancel"), JSON.stringify(labels));
    assert.ok(labels.includes("Copy Last Transcript") && labels.includes("Quit"), JSON.stringify(labels));

    // The language chosen while it records rebuilds the menu in that language, still busy: no
    // idle Unload Model ("Modell entladen") to take the model from under the meeting.
    await s.invoke("change_app_language_setting", { language: "de" });
    const german = await eventually("the menu in German", async () => {
      const state = await desktop.trayItem();
      return state.menu?.some((e) => e.label === "Letzte Transkription kopieren") ? state : null;
    }, 30_000);
    const words = german.menu.map((e) => e.label).filter(Boolean);
    assert.ok(!words.includes("Modell entladen") && !words.includes("Abbrechen"), JSON.stringify(words));
  } finally {
    await s.invoke("stop_meeting_recording", {});
  }
  await eventually("the idle menu again", async () => (await desktop.trayItem()).menu?.some((e) => e.label === "Modell entladen"), 30_000);
}, { session: { audio: true } });
