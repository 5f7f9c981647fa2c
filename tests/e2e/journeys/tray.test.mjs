// The program's icon in the desktop's tray, as the tray host sees it: shown once the first run is
// done, with a menu whose entries reach the program's windows.
import assert from "node:assert/strict";

import { eventually, journey, pastOnboarding } from "../desktop.mjs";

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
