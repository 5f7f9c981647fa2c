// The meeting recorder window during meetings: its microphone button tells the truth about the
// meeting that records now, and the scratchpad keeps what a person types into it, headings and
// all, once.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, pastOnboarding, startMeeting, writeSpeechHost } from "../desktop.mjs";

const SAID = "The quarry survey starts with the north face and the drainage plan for the spring. ";

// The recorder window's page handle, once its page has loaded, and the main window's.
async function recorderPage(s) {
  const main = await s.call("GET", "/window");
  const recorder = await eventually(
    "the recorder's page",
    async () => {
      for (const handle of await s.call("GET", "/window/handles")) {
        await s.call("POST", "/window", { handle });
        const where = await s.run("return location.pathname;");
        if (where.includes("meeting-recorder")) return handle;
      }
      return null;
    },
    30_000,
  ).finally(() => s.call("POST", "/window", { handle: main }));
  return { main, recorder };
}

// `body` with the session's WebDriver commands aimed at the recorder's page, then back at the
// main window.
async function inRecorder(s, pages, body) {
  await s.call("POST", "/window", { handle: pages.recorder });
  try {
    return await body();
  } finally {
    await s.call("POST", "/window", { handle: pages.main });
  }
}

// A meeting started as the main window starts one: the command, then the recorder expanded on
// it; answers once the recorder follows the meeting.
async function meetingInRecorder(s, pages, title) {
  const started = await startMeeting(s, "Inbox", title);
  assert.equal(typeof started?.id, "string", JSON.stringify(started));
  await s.invoke("set_recorder_expanded", {});
  await inRecorder(s, pages, () =>
    eventually(`the recorder on "${title}"`, () =>
      s.run("const p = document.querySelector('[data-testid=recorder]'); return p?.dataset.mode === 'expanded' && p.dataset.session === arguments[0];", started.id),
    ),
  );
  return started;
}

const muteLabel = (s) => s.run("return document.querySelector('[data-testid=recorder-mute]')?.getAttribute('aria-label') ?? null;");

journey(
  "a meeting muted and ended from the recorder leaves the next meeting's microphone button saying it records",
  async ({ s }) => {
    await pastOnboarding(s);
    const pages = await recorderPage(s);
    try {
      const first = await meetingInRecorder(s, pages, "Quarry survey");
      await inRecorder(s, pages, async () => {
        await s.click("//*[@data-testid='recorder-mute']");
        await eventually("the button offering to unmute", async () => (await muteLabel(s)) === "Unmute mic");
        await s.click("//*[@data-testid='recorder-end']");
      });
      await eventually("the first meeting stopped", async () => (await s.invoke("get_active_meeting_recording")) === null);
      const ended = await s.invoke("get_meeting_session", { sessionId: first.id });
      assert.notEqual(ended?.status, "recording", JSON.stringify(ended));

      await meetingInRecorder(s, pages, "Drainage plan");
      await inRecorder(s, pages, async () => {
        assert.equal(await muteLabel(s), "Mute mic", "the new meeting's microphone records, and the button must say so");
        // The button does what it says: the first press mutes this meeting.
        await s.click("//*[@data-testid='recorder-mute']");
        await eventually("the button offering to unmute", async () => (await muteLabel(s)) === "Unmute mic");
      });
      await eventually("the mute in the log", () => /Mic capture mute state: muted[\s\S]*Mic capture mute state: muted/.test(s.log()));
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
    }
  },
  {
    session: async (folder) => ({
      audio: await writeSpeechHost(path.join(folder, "audio"), { microphone: SAID.repeat(8) }),
    }),
  },
);

journey(
  "notes typed into the recorder's scratchpad with a heading in them are kept in the meeting once, however often they are saved",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const pages = await recorderPage(s);
    try {
      const started = await meetingInRecorder(s, pages, "Site walk");
      const file = path.join(s.root, USER, "vault/folders", started.folder_id, "index.md");
      const notes = () => {
        const text = readFileSync(file, "utf8");
        return text.slice(text.indexOf("## Notes"), text.includes("## Transcript") ? text.indexOf("## Transcript") : undefined);
      };
      await inRecorder(s, pages, async () => {
        await s.click("//*[@data-testid='recorder-tab-notes']");
        await desktop.clickElement(s, "//*[@data-testid='recorder-notes']");
        await eventually("the scratchpad's focus", () => s.run("return document.activeElement?.dataset.testid === 'recorder-notes';"));
        // Typed as a person types, with pauses that each save the whole scratchpad.
        await desktop.type("Agenda");
        await desktop.key("Return");
        await desktop.type("## Decisions");
        await desktop.key("Return");
        await desktop.type("Ship it");
        await eventually("the first save in the file", () => /Ship it/.test(notes()), 30_000);
        await desktop.type(" on Friday");
        await eventually("the second save in the file", () => /Ship it on Friday/.test(notes()), 30_000);
        await desktop.type(".");
        await eventually("the third save in the file", () => /Ship it on Friday\./.test(notes()), 30_000);
        await eventually("the scratchpad saying it is saved", () => s.run("return document.querySelector('[data-testid=recorder-save-status]')?.dataset.status === 'saved';"));
      });
      const kept = notes();
      assert.equal(kept.match(/Decisions/g)?.length, 1, kept);
      assert.equal(kept.match(/Ship it/g)?.length, 1, kept);
      assert.match(kept, /Agenda\n#+ Decisions\nShip it on Friday\./);
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
    }
  },
  {
    session: async (folder) => ({
      audio: await writeSpeechHost(path.join(folder, "audio"), { microphone: SAID.repeat(8) }),
    }),
  },
);
