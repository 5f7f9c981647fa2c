// A meeting's versions as a person meets them in the real window, on its page's History tab: in
// a vault that also holds a project cloned with git (a folder that is a repository of its own),
// the meeting's first version is listed and an edit of its notes becomes the next one; and in a
// vault whose folders folder is a link to a folder kept elsewhere, or that is itself such a
// link, the same. Restoring the first version right after an edit brings its text back and keeps
// the edit in the history.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, pastOnboarding, shown, openMeetingFromTree } from "../desktop.mjs";

const FOLDER = "Work/2026-02-01 Budget review";

function put(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

const folders = (root) => path.join(root, USER, "vault", "folders");
const meetingFile = (root) => path.join(folders(root), FOLDER, "index.md");

// A finished meeting, and beside it a project the person cloned into the vault.
// The one meeting every journey here starts from.
const MEETING =
  "---\ntitle: Budget review\ntype: meeting\ndate: 2026-02-01T10:00:00Z\nduration: 00:30:00\nstatus: completed\n" +
  "modified_at: 2026-02-01T10:00:00Z\nsession_id: budget-1\n---\n\n## Summary\n\nThe budget.\n\n## Notes\n\nBring the figures.\n\n## Transcript\n\n";

function furnish(root) {
  put(
    meetingFile(root),
    MEETING,
  );
  const project = path.join(folders(root), "Projects", "site");
  put(path.join(project, "README.md"), "# Site\n");
  const git = (...args) => {
    const run = spawnSync("git", ["-C", project, "-c", "user.name=me", "-c", "user.email=me@example.org", ...args], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
  };
  git("init", "-q");
  git("add", "README.md");
  git("commit", "-q", "-m", "first");
}

// The History tab's versions (their summaries), or the error it shows ("failed": a member named
// "error" would read as WebDriver's own).
const history = (s) =>
  s.run(
    "const error = document.querySelector('[data-testid=history-error]'); if (error) return { failed: error.innerText };" +
      "return { versions: [...document.querySelectorAll('[data-testid=history-entry] .mp-history-summary')].map((e) => e.innerText) };",
  );

// The meeting's History tab opened from its page, as a person opens it; its versions once it
// shows any (or its error).
async function openHistory(s) {
  await pastOnboarding(s);
  await openMeetingFromTree(s, FOLDER);
  const open = await s.run("return document.querySelector('[data-testid=meeting-panel]').dataset.open === 'true';");
  await s.click(open ? "//*[@data-testid='panel-tab-history']" : "//*[@data-testid='rail-history']");
  await eventually("the history", () => shown(s, "meeting-history"));
  return eventually("the first version", async () => {
    const seen = await history(s);
    return seen.failed !== undefined || seen.versions.length > 0 ? seen : null;
  });
}

// Words typed at the end of the meeting's notes.
async function addToTheNotes(s, desktop) {
  await s.click("//*[@data-testid='meeting-tab-notes']");
  await desktop.clickElement(s, "//*[@data-testid='meeting-editor']//p[contains(., 'Bring the figures.')]");
  await desktop.key("End");
  await desktop.type(" And the charts.");
}

// The versions once the edit is the newest, read again with the tab's refresh button, as a
// person does.
async function theEditAsTheNewestVersion(s) {
  let seen = null;
  await eventually(
    "the edit as the newest version",
    async () => {
      await s.click("//*[@data-testid='meeting-history']//button[@aria-label='Refresh']");
      seen = await history(s);
      return seen.versions?.length === 2;
    },
    60_000,
  );
  return seen;
}

journey(
  "in a vault holding a project cloned with git, a meeting's History tab lists its versions and an edit of its notes becomes the next one",
  async ({ s, desktop }) => {
    assert.deepEqual(await openHistory(s), { versions: ["Initial vault"] });

    await addToTheNotes(s, desktop);
    await eventually("the edit saved", () => readFileSync(meetingFile(s.root), "utf8").includes("Bring the figures. And the charts."), 30_000);
    const seen = await theEditAsTheNewestVersion(s);
    assert.match(seen.versions[0], /^Edited \d files?: .*folders\/Work\/2026-02-01 Budget review\/index\.md/);
    assert.doesNotMatch(seen.versions[0], /Projects/);
  },
  { session: { furnish }, timeout: 240_000 },
);

// The vault's folders kept in a folder of the person's own outside the data folder, and linked
// into the vault as its "folders".
const keptElsewhere = (root) => path.join(root, "Meetings on the other disk");
const linkedMeetingFile = (root) => path.join(keptElsewhere(root), FOLDER, "index.md");

function furnishLinked(root) {
  put(
    linkedMeetingFile(root),
    MEETING,
  );
  mkdirSync(path.join(root, USER, "vault"), { recursive: true });
  symlinkSync(keptElsewhere(root), folders(root));
}

journey(
  "in a vault whose folders folder is a link to a folder kept elsewhere, a meeting's History tab lists its versions, shows a version's changes, and an edit becomes the next one",
  async ({ s, desktop }) => {
    assert.deepEqual(await openHistory(s), { versions: ["Initial vault"] });
    await eventually("the first version's changes", async () =>
      (await s.run("const d = document.querySelector('[data-testid=history-diff]'); return d ? d.innerText : '';")).includes("+Bring the figures."),
    );

    await addToTheNotes(s, desktop);
    await eventually("the edit saved behind the link", () => readFileSync(linkedMeetingFile(s.root), "utf8").includes("Bring the figures. And the charts."), 30_000);
    const seen = await theEditAsTheNewestVersion(s);
    assert.match(seen.versions[0], /^Edited \d files?: .*folders\/Work\/2026-02-01 Budget review\/index\.md/);
  },
  { session: { furnish: furnishLinked }, timeout: 240_000 },
);

// The whole vault kept elsewhere and linked in as the data folder's vault.
const vaultElsewhere = (root) => path.join(root, "Vault on the other disk");

function furnishLinkedVault(root) {
  put(
    path.join(vaultElsewhere(root), "folders", FOLDER, "index.md"),
    MEETING,
  );
  mkdirSync(path.join(root, USER), { recursive: true });
  symlinkSync(vaultElsewhere(root), path.join(root, USER, "vault"));
}

journey(
  "in a vault that is itself a link to a folder kept elsewhere, a meeting's History tab lists its versions and an edit becomes the next one",
  async ({ s, desktop }) => {
    assert.deepEqual(await openHistory(s), { versions: ["Initial vault"] });

    await addToTheNotes(s, desktop);
    const file = path.join(vaultElsewhere(s.root), "folders", FOLDER, "index.md");
    await eventually("the edit saved in the linked vault", () => readFileSync(file, "utf8").includes("Bring the figures. And the charts."), 30_000);
    const seen = await theEditAsTheNewestVersion(s);
    assert.match(seen.versions[0], /^Edited \d files?: .*folders\/Work\/2026-02-01 Budget review\/index\.md/);
  },
  { session: { furnish: furnishLinkedVault }, timeout: 240_000 },
);

// A meeting furnished as in the first journey, without the cloned project.
function furnishPlain(root) {
  put(
    meetingFile(root),
    MEETING,
  );
}

journey(
  "restoring a meeting's first version from its History tab right after an edit brings the first text back and keeps the edit in the history",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openMeetingFromTree(s, FOLDER);
    await addToTheNotes(s, desktop);
    await eventually("the edit saved", () => readFileSync(meetingFile(s.root), "utf8").includes("Bring the figures. And the charts."), 30_000);

    // At once, before the history has had its quiet moment to commit the edit.
    const open = await s.run("return document.querySelector('[data-testid=meeting-panel]').dataset.open === 'true';");
    await s.click(open ? "//*[@data-testid='panel-tab-history']" : "//*[@data-testid='rail-history']");
    await eventually("the history", () => shown(s, "meeting-history"));
    await eventually("the first version", async () => (await history(s)).versions?.includes("Initial vault"));
    await s.click("//*[@data-testid='history-entry'][.//*[contains(@class, 'mp-history-summary')][.='Initial vault']]");
    await s.click("//*[@data-testid='history-restore']");
    await eventually("the restore's question", async () => (await desktop.windowName(await desktop.focused())) === "Restore version", 30_000);
    await desktop.key("Return");

    await eventually("the first text back in the file", () => !readFileSync(meetingFile(s.root), "utf8").includes("And the charts."), 30_000);
    await s.click("//*[@data-testid='meeting-tab-notes']");
    await eventually("the first text back on the page", async () =>
      s.run(
        "const e = document.querySelector('[data-testid=meeting-editor]'); return !!e && e.innerText.includes('Bring the figures.') && !e.innerText.includes('And the charts.');",
      ),
    );
    // The edit stays in the history: one of its versions holds it.
    const vault = path.join(s.root, USER, "vault");
    const log = spawnSync("git", ["-C", vault, "log", "-p", "--", `folders/${FOLDER}/index.md`], { encoding: "utf8" });
    assert.equal(log.status, 0, log.stderr);
    assert.match(log.stdout, /\+Bring the figures\. And the charts\./);
    assert.equal(readFileSync(meetingFile(s.root), "utf8").includes("Bring the figures."), true);
  },
  { session: { furnish: furnishPlain }, timeout: 240_000 },
);
