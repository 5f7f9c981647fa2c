// Sharing as a signed-out person meets it, in the real window: a meeting's Share button says what
// would enable it, and sharing a folder with chosen teammates says why nobody can be listed
// instead of waiting on an empty list for ever.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, pastOnboarding, shown } from "../desktop.mjs";

const FOLDER = "Inbox/2026-01-05 Planning";

// A finished meeting written by an earlier run: the program lists it again from its file.
function furnishMeeting(root) {
  const folder = path.join(root, USER, "vault", "folders", FOLDER);
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    path.join(folder, "index.md"),
    "---\ntitle: Planning\ntype: meeting\ndate: 2026-01-05T09:00:00Z\nduration: 00:00:12\nstatus: completed\n" +
      "session_id: planning-1\nmodified_at: 2026-01-05T10:00:00Z\n---\n\n## Summary\n\nThe budget.\n\n## Notes\n\nBring the figures.\n",
  );
}

// The vault's tree with the Inbox open.
async function openInbox(s) {
  await s.click("//*[@data-testid='sidebar-vault']");
  await eventually("the Inbox in the tree", () => s.run(`return !!document.querySelector('.vault-folder-row[data-folder-id="Inbox"]');`));
}

journey(
  "signed out, a meeting's Share button is disabled and says to sign in",
  async ({ s }) => {
    await pastOnboarding(s);
    await openInbox(s);
    await eventually("the meeting's page", async () => {
      await s.run(`document.querySelector('.vault-folder-row[data-folder-id="Inbox"] .vault-chevron:not(.is-open)')?.click(); return true;`);
      if (!(await s.run(`return !!document.querySelector('[data-folder-id="${FOLDER}"]');`))) return false;
      if (!(await shown(s, "meeting-share"))) await s.click(`//*[@data-folder-id='${FOLDER}']`);
      return shown(s, "meeting-share");
    });
    const share = await s.run("const b = document.querySelector('[data-testid=meeting-share]'); return { disabled: b.disabled, title: b.title };");
    assert.deepEqual(share, { disabled: true, title: "Sign in to share meetings" });
  },
  { session: { furnish: furnishMeeting } },
);

journey("signed out, sharing a folder with chosen people says why nobody is listed", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await openInbox(s);
  // The row's menu shows under the pointer, as a person reaches it.
  await desktop.clickElement(s, `//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']//*[contains(@class,'vault-row-label')]`);
  await desktop.clickElement(s, `//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']//button[@aria-label='More']`);
  await desktop.clickElement(s, "//*[@role='menuitem'][normalize-space(.)='Share with team']");
  await eventually("the team-share dialog", () => s.run("return document.body.innerText.includes('with your team');"));
  await desktop.clickElement(s, "//label[normalize-space(.)='Specific people']/input");
  const said = await eventually("the roster's failure", () => s.run("return document.querySelector('[data-testid=team-roster-error]')?.innerText ?? null;"), 30_000);
  assert.equal(said, "Not signed in");
  assert.equal(await s.run("return document.querySelector('.team-share-roster').innerText.includes('…');"), false);
});
