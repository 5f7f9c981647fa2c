// A finished meeting's page as a person works on it, in the real window: its action items ticked
// on the Action items tab keep their own words in the meeting's action-items file, and a title
// the program cannot keep says why and shows the kept one again.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, pastOnboarding, shown, openMeetingFromTree } from "../desktop.mjs";

const FOLDER = "Work/2026-02-01 Budget review";

function put(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

const meetingFolder = (root) => path.join(root, USER, "vault", "folders", FOLDER);

// A processed meeting with two action items whose words hold brackets and a ">", one with a due
// date, in a vault this version has started on before (its one-shot data migrations done). The
// home has no meetings database, so the program lists the meeting again from its file.
function furnishMeeting(root) {
  const vault = path.join(root, USER, "vault");
  for (const marker of ["phase1_md_frontmatter", "phase1_transcript_jsonl", "phase1_action_items", "phase2_people", "phase3_folder_meta", "phase5_templates", "phase6_chat", "phase7_5_knowledge_chat", "phase7_5_folder_id_to_path"]) {
    put(path.join(vault, ".vellumio", `${marker}.done`), "2026-01-01T00:00:00+00:00");
  }
  const folder = meetingFolder(root);
  put(
    path.join(folder, "index.md"),
    "---\ntitle: Budget review\ntype: meeting\ndate: 2026-02-01T10:00:00Z\nduration: 00:30:00\nstatus: completed\n" +
      "modified_at: 2026-02-01T10:00:00Z\nsession_id: budget-1\n---\n\n## Summary\n\nThe budget.\n\n## Transcript\n\n",
  );
  put(
    path.join(folder, "action-items.yml"),
    "schema_version: 1\nitems:\n" +
      "- id: a1\n  text: Check the [draft] budget\n  due: Friday\n  status: open\n  created_at: 2026-02-01T11:00:00+00:00\n" +
      "- id: a2\n  text: Ask whether spend > 10k is approved\n  status: open\n  created_at: 2026-02-01T11:00:00+00:00\n",
  );
}

journey(
  "an action item ticked on a meeting's Action items tab keeps its words and its due date in the meeting's action items",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openMeetingFromTree(s, FOLDER);
    await desktop.clickElement(s, "//*[@data-testid='meeting-tab-actions']");
    const box = "(//*[@data-testid='meeting-editor']//ul[@data-type='taskList']/li)[1]//input[@type='checkbox']";
    await eventually("the checklist", () => s.run("return document.querySelectorAll('[data-testid=meeting-editor] ul[data-type=taskList] > li').length === 2;"));
    assert.match(await s.run("return document.querySelector('[data-testid=meeting-editor]').innerText;"), /Check the \[draft\] budget[\s\S]*Ask whether spend > 10k is approved/);

    await desktop.clickElement(s, box);
    const file = path.join(meetingFolder(s.root), "action-items.yml");
    const saved = await eventually("the ticked item saved", () => {
      const text = readFileSync(file, "utf8");
      return /status: done/.test(text) ? text : null;
    }, 30_000);
    assert.match(saved, /- id: a1\n {2}text: (['"]?)Check the \[draft\] budget\1\n {2}due: Friday\n {2}status: done\n/);
    assert.match(saved, /- id: a2\n {2}text: (['"]?)Ask whether spend > 10k is approved\1\n {2}status: open\n/);
    assert.equal(await shown(s, "meeting-save-state"), true);
  },
  { session: { furnish: furnishMeeting } },
);

const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('\\n');");

journey(
  "a meeting's title cleared on its page says it cannot be empty and shows the kept title again",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openMeetingFromTree(s, FOLDER);
    const title = "//*[@data-testid='meeting-title']";
    assert.equal(await s.run("return document.querySelector('[data-testid=meeting-title]').value;"), "Budget review");
    await desktop.clickElement(s, title);
    await desktop.key("ctrl+a");
    await desktop.key("BackSpace");
    await eventually("the reason the title was not kept", async () => /Title cannot be empty/.test(await toasts(s)), 30_000);
    await eventually("the kept title in its field", async () => (await s.run("return document.querySelector('[data-testid=meeting-title]').value;")) === "Budget review", 30_000);
    assert.match(readFileSync(path.join(meetingFolder(s.root), "index.md"), "utf8"), /^title: Budget review$/m);
  },
  { session: { furnish: furnishMeeting } },
);
