// People as a person meets them, in the real window: the speakers of a finished meeting named on
// its page, one of them after a new person, who is then offered by name for the next speaker,
// and a speaker named on a meeting whose transcript was cleaned up; the People section, whose
// person's open commitments lead to their meetings (each to its own when two share a name); and
// the speaker models that telling voices apart needs, downloaded from Settings.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { after } from "node:test";
import path from "node:path";

import { openSettings } from "../app_steps.mjs";
import { USER, eventually, journey, pastOnboarding, shown, startCloudStandIn } from "../desktop.mjs";

const FOLDER = "Inbox/2026-01-05 Planning";

// The speaker models' host: the segmentation model waits until the journey lets it go.
let releaseSegmentation = () => {};
const MODEL_HOST = await startCloudStandIn({
  "/models/segmentation-3.0.onnx": (request, body, response) =>
    new Promise((resolve) => {
      response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": 4 });
      response.write("on");
      releaseSegmentation = () => {
        response.end("nx");
        resolve();
      };
    }),
  "/models/wespeaker-voxceleb-resnet34-LM.onnx": (request, body, response) => {
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": 4 });
    response.end("onnx");
  },
});
after(() => MODEL_HOST.close());

function put(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

const SPOKEN = [
  ["SPEAKER_1", "Good morning, shall we start with the budget?"],
  ["SPEAKER_2", "Yes, the numbers came in yesterday."],
  ["SPEAKER_1", "Then the budget first."],
];

const jsonLines = (lines) => lines.map((line) => JSON.stringify(line)).join("\n") + "\n";

// A meeting transcribed and diarized elsewhere: two speakers nobody has named yet. The home has
// no meetings database, so the program lists the meeting again from its file.
function furnishMeeting(root) {
  const folder = path.join(root, USER, "vault", "folders", FOLDER);
  put(
    path.join(folder, "transcript.jsonl"),
    jsonLines(SPOKEN.map(([speaker, text], i) => ({ i, start_ms: i * 4000, end_ms: i * 4000 + 3500, speaker, text, channel: 0 }))),
  );
  put(
    path.join(folder, "index.md"),
    "---\ntitle: Planning\ntype: meeting\ndate: 2026-01-05T09:00:00Z\nduration: 00:00:12\nstatus: completed\n" +
      "session_id: planning-1\nmodified_at: 2026-01-05T10:00:00Z\n---\n\n## Summary\n\nThe budget.\n\n## Transcript\n\n" +
      SPOKEN.map(([speaker, text]) => `**${speaker}**: ${text}`).join("\n\n") +
      "\n",
  );
}

// The same meeting after its transcript was cleaned up: the cleaned lines are the ones it shows.
function furnishCleanedMeeting(root) {
  furnishMeeting(root);
  const folder = path.join(root, USER, "vault", "folders", FOLDER);
  put(
    path.join(folder, "transcript.cleaned.jsonl"),
    jsonLines(
      SPOKEN.map(([speaker, text], i) => ({ i, start_ms: i * 4000, end_ms: i * 4000 + 3500, speaker, text: text.replace("Good morning, s", "S"), channel: 0, original_text: text })),
    ),
  );
}

// Opens the meeting's page from the vault tree with its Transcript tab and speaker card.
async function openSpeakerCard(s) {
  await s.click("//*[@data-testid='sidebar-vault']");
  await eventually(
    "the meeting's page with its speakers to name",
    async () => {
      await s.run(`document.querySelector('.vault-folder-row[data-folder-id="Inbox"] .vault-chevron:not(.is-open)')?.click(); return true;`);
      if (!(await s.run(`return !!document.querySelector('[data-folder-id="${FOLDER}"]');`))) return false;
      if (!(await shown(s, "transcript-header"))) await s.click(`//*[@data-folder-id='${FOLDER}']`);
      if ((await shown(s, "transcript-header")) && !(await shown(s, "speaker-card"))) {
        await s.run("document.querySelector('[data-testid=panel-tab-transcript]')?.click(); return true;");
      }
      return shown(s, "speaker-card");
    },
    60_000,
  );
}

const speakerSearch = (label) => `//*[@data-testid='speaker-row'][@data-label='${label}']//input[@data-testid='person-picker-search']`;

// Names the speaker `label` after a person the vault does not know yet, typed and created.
async function nameAfterNewPerson(s, desktop, label, name) {
  await desktop.clickElement(s, speakerSearch(label));
  await desktop.type(name);
  const create = `//*[@data-testid='speaker-row'][@data-label='${label}']//*[@data-testid='person-picker-item'][@data-group='create']`;
  await eventually("the create entry", async () => (await pickerItems(s, label))?.some(([g]) => g === "create"));
  await desktop.clickElement(s, create);
  await eventually(
    "the speaker named",
    () => s.run("return !!document.querySelector('[data-testid=speaker-row][data-label=\"' + arguments[0] + '\"]');", name),
    30_000,
  );
}

// The picker of the row for `label`: its items as [group, text].
const pickerItems = (s, label) =>
  s.run(
    `const row = document.querySelector('[data-testid=speaker-row][data-label="' + arguments[0] + '"]');
     if (!row) return null;
     return [...row.querySelectorAll('[data-testid=person-picker-item]')].map((b) => [b.dataset.group, b.textContent.trim()]);`,
    label,
  );

journey(
  "a speaker named after a new person: the next speaker's picker offers that person by name, not a second one to create",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openSpeakerCard(s);

    // The first speaker: a person the vault does not know yet, typed and created.
    await nameAfterNewPerson(s, desktop, "SPEAKER_1", "Dana Scully");

    // The second speaker at once: the same name finds the person just made.
    await desktop.clickElement(s, speakerSearch("SPEAKER_2"));
    await desktop.type("Dana Scully");
    const items = await eventually("the picker's answer for the name", async () => {
      const found = await pickerItems(s, "SPEAKER_2");
      return found?.some(([g]) => g === "people") ? found : null;
    });
    assert.deepEqual(items, [["people", "Dana Scully"]]);

    const people = path.join(s.root, USER, "vault", "people");
    assert.deepEqual(readdirSync(people).filter((f) => f.endsWith(".md")), ["dana-scully.md"]);
  },
  { session: { furnish: furnishMeeting } },
);

journey(
  "a speaker named on a meeting whose transcript was cleaned up shows by that name on the transcript's lines",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openSpeakerCard(s);
    const speakers = () => s.run("return [...document.querySelectorAll('[data-testid=transcript-speaker]')].map((e) => e.textContent.trim());");
    await eventually("the cleaned lines under their speakers", async () => (await speakers()).length === 3);
    assert.match(await s.run("return document.querySelector('[data-testid=meeting-page]').innerText;"), /Shall we start with the budget\?/);

    await nameAfterNewPerson(s, desktop, "SPEAKER_1", "Dana Scully");
    const shownNames = await eventually("the named speaker on the transcript", async () => {
      const names = await speakers();
      return names.includes("Dana Scully") ? names : null;
    }, 30_000);
    assert.deepEqual(shownNames, ["Dana Scully", "Speaker 2", "Dana Scully"]);
  },
  { session: { furnish: furnishCleanedMeeting } },
);

// Two meetings Alice attended, each with an action item of hers (assigned as `assignees` name
// her), in a vault this version has started on before (its one-shot data migrations done).
function furnishPeople(root, assignees = ["Alice", "Alice"]) {
  const vault = path.join(root, USER, "vault");
  for (const marker of ["phase1_md_frontmatter", "phase1_transcript_jsonl", "phase1_action_items", "phase2_people", "phase3_folder_meta", "phase5_templates", "phase6_chat", "phase7_5_knowledge_chat", "phase7_5_folder_id_to_path"]) {
    put(path.join(vault, ".vellumio", `${marker}.done`), "2026-01-01T00:00:00+00:00");
  }
  put(
    path.join(vault, "people", "alice.md"),
    "---\nkind: person\nslug: alice\nschema_version: 1\nname: Alice Smith\nemails:\n- alice@example.com\n" +
      "created_at: 2026-01-01T00:00:00Z\nupdated_at: 2026-01-01T00:00:00Z\n---\n",
  );
  [
    ["2026-02-01 Budget review", "Budget review", "2026-02-01", "Send the budget"],
    ["2026-03-01 Planning", "Planning", "2026-03-01", "Book the venue"],
  ].forEach(([dir, title, day, item], i) => {
    const folder = path.join(vault, "folders", "Work", dir);
    put(
      path.join(folder, "index.md"),
      `---\ntitle: ${title}\ntype: meeting\ndate: ${day}T10:00:00Z\nduration: 00:30:00\nstatus: completed\n` +
        `modified_at: ${day}T10:00:00Z\nsession_id: meeting-${i}\nattendees:\n- name: Alice\n  email: alice@example.com\n---\n\n## Summary\n\n${title}.\n\n## Transcript\n\n`,
    );
    put(
      path.join(folder, "action-items.yml"),
      `schema_version: 1\nitems:\n- id: a${i}\n  text: ${item}\n  assignee: ${assignees[i]}\n  status: open\n  created_at: ${day}T11:00:00Z\n`,
    );
  });
}

journey(
  "a person's open commitment in the People section opens the meeting it was made in",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await desktop.clickElement(s, "//*[@data-testid='sidebar-people']");
    await eventually("Alice in the people list", () => shown(s, "people-row"));
    await desktop.clickElement(s, "//*[@data-testid='people-row'][@data-slug='alice']");
    const rows = await eventually("her open commitments", async () => {
      const texts = await s.run("return [...document.querySelectorAll('[data-testid=people-commitment]')].map((b) => b.innerText);");
      return texts.length === 2 ? texts : null;
    });
    assert.match(rows[1], /Send the budget[\s\S]*Alice · Budget review/);

    await desktop.clickElement(s, "(//*[@data-testid='people-commitment'])[2]");
    const page = await eventually("the meeting's own page", () =>
      s.run(
        "const p = document.querySelector('[data-testid=meeting-page][data-state=ready]'); return p ? { folder: p.dataset.folderId, session: p.dataset.sessionId } : null;",
      ),
    );
    assert.deepEqual(page, { folder: "Work/2026-02-01 Budget review", session: "meeting-0" });
  },
  { session: { furnish: furnishPeople } },
);

// Two projects, each with a meeting called "Weekly sync" and an action item of Alice's in it.
function furnishSameNamedMeetings(root) {
  furnishPeople(root);
  const vault = path.join(root, USER, "vault");
  [
    ["Project A", "Send the slides", "2026-04-01"],
    ["Project B", "Call the printer", "2026-04-02"],
  ].forEach(([project, item, day], i) => {
    const folder = path.join(vault, "folders", project, "Weekly sync");
    put(
      path.join(folder, "index.md"),
      `---\ntitle: Weekly sync\ntype: meeting\ndate: ${day}T10:00:00Z\nduration: 00:30:00\nstatus: completed\n` +
        `modified_at: ${day}T10:00:00Z\nsession_id: weekly-${i}\nattendees:\n- name: Alice\n  email: alice@example.com\n---\n\n## Summary\n\n${project} sync.\n\n## Transcript\n\n`,
    );
    put(
      path.join(folder, "action-items.yml"),
      `schema_version: 1\nitems:\n- id: a1\n  text: ${item}\n  assignee: Alice\n  status: open\n  created_at: ${day}T11:00:00Z\n`,
    );
  });
}

journey(
  "an open commitment from one of two meetings of the same name opens that meeting, not the other",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await desktop.clickElement(s, "//*[@data-testid='sidebar-people']");
    await eventually("Alice in the people list", () => shown(s, "people-row"));
    await desktop.clickElement(s, "//*[@data-testid='people-row'][@data-slug='alice']");
    await eventually("her four open commitments", async () => {
      const texts = await s.run("return [...document.querySelectorAll('[data-testid=people-commitment]')].map((b) => b.innerText);");
      return texts.length === 4 ? texts : null;
    });
    for (const [item, folder, session] of [
      ["Call the printer", "Project B/Weekly sync", "weekly-1"],
      ["Send the slides", "Project A/Weekly sync", "weekly-0"],
    ]) {
      await desktop.clickElement(s, `//*[@data-testid='people-commitment'][contains(., '${item}')]`);
      const page = await eventually(`the meeting of "${item}"`, () =>
        s.run(
          `const p = document.querySelector('[data-testid=meeting-page][data-state=ready]');
           return p && p.dataset.folderId === ${JSON.stringify(folder)} ? { folder: p.dataset.folderId, session: p.dataset.sessionId } : null;`,
        ),
      );
      assert.deepEqual(page, { folder, session });
      await desktop.clickElement(s, "//*[@data-testid='sidebar-people']");
      await eventually("Alice in the people list", () => shown(s, "people-row"));
      await desktop.clickElement(s, "//*[@data-testid='people-row'][@data-slug='alice']");
      await eventually("her commitments again", async () => (await s.run("return document.querySelectorAll('[data-testid=people-commitment]').length;")) === 4);
    }
  },
  { session: { furnish: furnishSameNamedMeetings } },
);

journey(
  "a person's profile lists the open commitments assigned to her by full name and by address",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await desktop.clickElement(s, "//*[@data-testid='sidebar-people']");
    await eventually("Alice in the people list", () => shown(s, "people-row"));
    await desktop.clickElement(s, "//*[@data-testid='people-row'][@data-slug='alice']");
    await eventually("her profile", async () => /Recent Meetings[\s\S]*Planning/.test((await s.run("return document.querySelector('[data-testid=people-profile]')?.innerText ?? '';")) ?? ""));
    const rows = await eventually("her open commitments", async () => {
      const texts = await s.run("return [...document.querySelectorAll('[data-testid=people-commitment]')].map((b) => b.innerText);");
      return texts.length === 2 ? texts : null;
    });
    assert.match(rows[0], /Book the venue[\s\S]*alice@example\.com · Planning/);
    assert.match(rows[1], /Send the budget[\s\S]*Alice Smith · Budget review/);
  },
  { session: { furnish: (root) => furnishPeople(root, ["Alice Smith", "alice@example.com"]) } },
);

journey(
  "Rebuild cache in the People section shows how many people, meetings and open commitments the vault holds",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await desktop.clickElement(s, "//*[@data-testid='sidebar-people']");
    await eventually("Alice in the people list", () => shown(s, "people-row"));
    await desktop.clickElement(s, "//button[contains(@class, 'people-rebuild')]");
    const stats = await eventually("the counts beside the title", () => s.run("return document.querySelector('[data-testid=people-stats]')?.textContent ?? null;"));
    assert.equal(stats, "1 people, 2 meetings, 2 commitments");
  },
  { session: { furnish: furnishPeople } },
);

const speakerModelsText = (s) =>
  s.run(
    `const b = document.querySelector('[data-testid=speaker-download]');
     const row = [...document.querySelectorAll('.settings-row')].find((r) => r.textContent.includes('Speaker Identification'));
     return { button: b ? b.textContent.trim() : null, row: row ? row.innerText : null };`,
  );

journey(
  "the speaker models' download, left for another page and come back to, ends with the models ready",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openSettings(s, "Meetings");
    await eventually("the download button", () => shown(s, "speaker-download"));
    await desktop.clickElement(s, "//*[@data-testid='speaker-download']");
    await eventually("the first model on its way", () => MODEL_HOST.asked("/models/segmentation-3.0.onnx").length === 1, 30_000);

    // Another page of Settings, then back: the download still runs.
    await openSettings(s, "Models");
    await openSettings(s, "Meetings");
    await eventually("the download shown running", async () => (await speakerModelsText(s)).button?.startsWith("Downloading"));

    releaseSegmentation();
    const shownNow = await eventually(
      "the models ready",
      async () => {
        const now = await speakerModelsText(s);
        return now.button === null && /Models ready/.test(now.row ?? "") ? now : null;
      },
      30_000,
    );
    assert.match(shownNow.row, /Models ready/);
  },
  { session: { apiUrl: MODEL_HOST.url } },
);
