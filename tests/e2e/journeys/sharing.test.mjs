// Sharing as a person meets it, in the real window: signed out, a meeting's Share button says what
// would enable it, and sharing a folder with chosen teammates says why nobody can be listed
// instead of waiting on an empty list for ever; signed in, the Sync page names the person's right
// on each shared folder, and a team with nobody to choose is said as such.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after } from "node:test";

import { USER, eventually, journey, json, openSettings, pastOnboarding, shown, startCloudStandIn } from "../desktop.mjs";

const DATA = "data/com.vellumio.desktop";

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

// A signed-in account whose cloud (a loopback stand-in) lists one folder shared within the team,
// which the person has no right on, and a team roster with nobody in it.
const teamCloud = await startCloudStandIn({
  "/api/team/shared-folders": (_request, _body, response) =>
    json(response, 200, { folders: [{ id: "f-closed", folder_path: "Inbox", s3_prefix: "team/closed/", permission: "none" }] }),
  "/api/team/members/roster": (_request, _body, response) => json(response, 200, { members: [] }),
});
// The file's journeys share the one cloud; left open it would keep the file from ending.
after(() => teamCloud.close());

// A stored account, as the sign-in leaves it.
function signedIn(root) {
  mkdirSync(path.join(root, DATA), { recursive: true });
  writeFileSync(
    path.join(root, DATA, "supabase-auth.json"),
    JSON.stringify({ vellumio_session: { user_id: "user-1", access_token: "tok-1", refresh_token: "ref-1" } }),
  );
}

journey(
  "signed in, a folder the team keeps from the person is listed on the Sync page as one they cannot open, not as theirs to edit",
  async ({ s }) => {
    await pastOnboarding(s);
    await openSettings(s, "Sync");
    const row = await eventually("the shared folder's row", () =>
      s.run("const r = document.querySelector('[data-testid=shared-folders] .settings-row'); return r ? r.innerText : null;"),
    );
    assert.deepEqual(
      row.split("\n").map((line) => line.trim()).filter(Boolean),
      ["Inbox", "No access", "Unshare"],
    );
  },
  { session: { apiUrl: teamCloud.url, furnish: signedIn } },
);

journey(
  "signed in, sharing a folder with chosen people when the team has nobody to choose says so instead of waiting for ever",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openInbox(s);
    await desktop.clickElement(s, `//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']//*[contains(@class,'vault-row-label')]`);
    await desktop.clickElement(s, `//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']//button[@aria-label='More']`);
    await desktop.clickElement(s, "//*[@role='menuitem'][normalize-space(.)='Share with team']");
    await eventually("the team-share dialog", () => s.run("return document.body.innerText.includes('with your team');"));
    await desktop.clickElement(s, "//label[normalize-space(.)='Specific people']/input");
    const said = await eventually("the empty roster said", () => s.run("return document.querySelector('[data-testid=team-roster-empty]')?.innerText ?? null;"), 30_000);
    assert.equal(said, "No one on your team to choose yet — share with everyone instead.");
    assert.equal(teamCloud.asked("/api/team/members/roster").length, 1);
    assert.equal(await s.run("return document.querySelector('.team-share-roster').innerText.includes('…');"), false);
  },
  { session: { apiUrl: teamCloud.url, furnish: signedIn } },
);
