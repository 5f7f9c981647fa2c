// A vault copied into another home without its meetings database, as a person restores one from
// a backup that kept only the vault: the meeting recorded in it is listed again and opens to its
// page, in the real window.
import assert from "node:assert/strict";
import { cpSync, existsSync, rmSync } from "node:fs";
import path from "node:path";

import { eventually, journey, pastOnboarding, shown, startMeeting } from "../desktop.mjs";

const SCOPE = "data/com.vellumio.desktop/users/anon";

const pageText = (s) => s.run("return document.body.innerText;");

journey("a vault copied without its meetings database lists its meeting, which opens", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const meeting = await startMeeting(s, "Inbox", "Budget review");
  await s.invoke("stop_meeting_recording");
  const folder = path.join(s.root, SCOPE, "vault/folders", meeting.folder_id);
  await eventually("the meeting's file", () => existsSync(path.join(folder, "index.md")), 30_000);

  // The program stops; a new home gets the old one's files without any database.
  s.keep = true;
  await s.stop();
  const old = s.root;
  const copy = await desktop.session({
    audio: true,
    furnish: (root) => {
      cpSync(old, root, { recursive: true, force: true });
      for (const name of ["meetings.db", "meetings.db-wal", "meetings.db-shm"]) rmSync(path.join(root, SCOPE, name), { force: true });
      assert.equal(existsSync(path.join(root, SCOPE, "meetings.db")), false, "the copy starts without a database");
    },
  });
  rmSync(old, { recursive: true, force: true });
  try {
    // Where onboarding was done is kept beside the meetings, so it is offered again.
    await pastOnboarding(copy);
    assert.match(copy.log(), /No meetings database was found beside a vault that holds meetings; listed 1 again from their meeting files/);
    await eventually("the meeting in Home's Recent", async () => /Budget review/.test(await copy.run("return document.querySelector('[data-testid=home-recent]')?.innerText ?? '';")), 60_000);
    // Its row names the folder it lies in by its path, from the tree's levels that hold it.
    await eventually("the meeting's folder named in its row", async () => /· Inbox \/ /.test(await copy.run("return document.querySelector('[data-testid=home-recent] .home-row-meta')?.innerText ?? '';")), 30_000);

    await copy.click("//*[@data-testid='sidebar-vault']");
    await eventually("the meeting page", async () => {
      await copy.run(`document.querySelector('.vault-folder-row[data-folder-id="Inbox"] .vault-chevron:not(.is-open)')?.click(); return true;`);
      const row = await copy.run(`return !!document.querySelector('[data-folder-id="${meeting.folder_id}"]');`);
      if (!row) return false;
      await copy.click(`//*[@data-folder-id='${meeting.folder_id}']`);
      return shown(copy, "transcript-header");
    }, 60_000);
    assert.doesNotMatch(await pageText(copy), /Could not find meeting session for this folder\./);
    assert.match(await pageText(copy), /Budget review/);
  } finally {
    await copy.stop();
  }
}, { session: { audio: true }, timeout: 420_000 });
