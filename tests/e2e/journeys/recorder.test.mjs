// The meeting recorder window during meetings: its microphone button tells the truth about the
// meeting that records now, and the scratchpad keeps what a person types into it, headings and
// all, once. And a meeting's microphone goes on recording when the headset it recorded goes
// away and the desktop makes another microphone the default, or when it comes back; and its
// system audio goes on being recorded when the desktop makes other headphones the default output.
// Its microphone list says which microphone a meeting records and what a pick from it changes.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, inRecorder, journey, pastOnboarding, recorderPage, silenceWav, speechWav, startMeeting, writeAudioHost, writeSpeechHost } from "../desktop.mjs";

const SAID = "The quarry survey starts with the north face and the drainage plan for the spring. ";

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

// The Notes section of a meeting's file, as it stands on disk.
function notesSection(file) {
  const text = readFileSync(file, "utf8");
  return text.slice(text.indexOf("## Notes"), text.includes("## Transcript") ? text.indexOf("## Transcript") : undefined);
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
      const notes = () => notesSection(file);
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

journey(
  "notes typed on the meeting's page in the main window while it records show in the recorder's scratchpad and are kept when the scratchpad adds to them",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const pages = await recorderPage(s);
    try {
      const started = await meetingInRecorder(s, pages, "Pier costs");
      const file = path.join(s.root, USER, "vault/folders", started.folder_id, "index.md");
      const notes = () => notesSection(file);
      // The meeting's page in the main window, opened from Home, and its Notes typed into.
      await s.call("POST", "/refresh", {});
      await s.rendered();
      const row = `//*[@data-testid='home-recent']//*[@data-session-id=${JSON.stringify(started.id)}]`;
      await eventually("the meeting in Home's Recent", () => s.run("return /Pier costs/.test(document.querySelector('[data-testid=home-recent]')?.innerText ?? '');"), 60_000);
      await s.click(row);
      await eventually("the meeting's page", () => s.run("return document.querySelector('[data-testid=meeting-page]')?.dataset.state === 'ready';"), 60_000);
      await s.click("//*[@data-testid='meeting-tab-notes']");
      const editor = "//*[@data-testid='meeting-editor'][@data-tab='notes']//*[@data-testid='rich-editor']";
      await desktop.activate(await desktop.windowOfPage(s));
      await desktop.clickElement(s, editor);
      await desktop.type("Agenda: the pier costs");
      await eventually("the main window's notes in the file", () => /Agenda: the pier costs/.test(notes()), 30_000);

      // The recorder's scratchpad shows them, and what is added there goes beside them.
      await inRecorder(s, pages, async () => {
        await s.click("//*[@data-testid='recorder-tab-notes']");
        await eventually("the notes in the scratchpad", () => s.run("return /Agenda: the pier costs/.test(document.querySelector('[data-testid=recorder-notes]')?.value ?? '');"), 30_000);
        await desktop.clickElement(s, "//*[@data-testid='recorder-notes']");
        await eventually("the scratchpad's focus", () => s.run("return document.activeElement?.dataset.testid === 'recorder-notes';"));
        await desktop.key("ctrl+End");
        await desktop.key("Return");
        await desktop.type("Call the council");
        await eventually("the scratchpad's line in the file", () => /Call the council/.test(notes()), 30_000);
      });
      assert.match(notes(), /Agenda: the pier costs[\s\S]*Call the council/);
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

// The bytes before a stem's samples: RIFF, the JUNK chunk that holds room for RF64 sizes, the
// extensible fmt chunk and the data chunk's header.
const STEM_HEADER = 104;

// The samples of a 32-bit float WAV file (the microphone stem), and its rate.
function floatWav(file) {
  const bytes = readFileSync(file);
  let rate = 0;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.toString("ascii", at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === "fmt ") rate = bytes.readUInt32LE(at + 12);
    if (id === "data") {
      const data = bytes.subarray(at + 8, Math.min(bytes.length, at + 8 + size));
      const samples = new Float32Array(data.buffer.slice(data.byteOffset, data.byteOffset + (data.length - (data.length % 4))));
      return { rate, samples };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error(`no data in ${file}`);
}

const peak = (samples) => samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);

journey(
  "the headset a meeting records goes away and the desktop makes the laptop's microphone the default: the meeting goes on recording from it",
  async ({ s, artifacts }) => {
    await pastOnboarding(s);
    const started = await startMeeting(s, "Inbox", "Harbour walk");
    assert.equal(typeof started?.id, "string", JSON.stringify(started));
    try {
      const mic = await eventually("the microphone stem", () => /Started shared microphone capture to '([^']+)' using Headset/.exec(s.log())?.[1]);
      // The headset is pulled out: its stream ends with an error, and the desktop picks the
      // microphone that is left as the default input.
      await eventually("the headset gone", () => s.log().includes("Shared microphone capture stream error: the device was disconnected"), 60_000);
      const before = statSync(mic).size;
      writeFileSync(path.join(artifacts, "audio", "default-input"), "Desk Mic\n");
      await eventually("the microphone on the laptop's microphone", () => s.log().includes("Mic capture hot-swapped to new default device: Desk Mic"), 60_000);
      // What the laptop's microphone hears reaches the meeting's file.
      await eventually("the stem growing again", () => existsSync(mic) && statSync(mic).size >= before + 4 * 48_000 * 4, 60_000, 250);
      const stopped = await s.invoke("stop_meeting_recording", {});
      assert.equal(stopped?.id, started.id, JSON.stringify(stopped));
      const stem = floatWav(mic);
      assert.equal(stem.rate, 48_000);
      const headsetPart = stem.samples.subarray(0, 2 * 48_000);
      const rest = stem.samples.subarray(3 * 48_000);
      assert.ok(peak(headsetPart) < 0.01, `the silent headset recorded ${peak(headsetPart)}`);
      assert.ok(peak(rest) > 0.05, `after the headset went, the meeting's microphone recorded at most ${peak(rest)}`);
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
    }
  },
  {
    session: async (folder) => {
      const audio = path.join(folder, "audio");
      return {
        audio: writeAudioHost(audio, {
          inputs: [
            { name: "Headset", wav: silenceWav(60_000) },
            { name: "Desk Mic", wav: await speechWav(SAID) },
          ],
          outputs: [{ name: "Speakers", wav: silenceWav(1000) }],
          // Three seconds into its stream the headset is disconnected.
          host: { stream_error_after: { Headset: 300 } },
        }),
      };
    },
  },
);

journey(
  "the only headset is pulled out mid-meeting and plugged in again: the recorder says the microphone is no longer recorded and what to check until it is, and the meeting records from the headset again",
  async ({ s, artifacts }) => {
    await pastOnboarding(s);
    const pages = await recorderPage(s);
    try {
      const started = await meetingInRecorder(s, pages, "Tide gauge");
      const recording = Date.now();  // the microphone records since before this
      const mic = await eventually("the microphone stem", () => /Started shared microphone capture to '([^']+)' using Headset/.exec(s.log())?.[1]);
      await eventually("the headset gone", () => s.log().includes("Shared microphone capture stream error: the device was disconnected"), 60_000);
      // Nothing reaches the meeting's file: the recorder says so, and what to look at.
      const warning = () => s.run("return document.querySelector('[data-testid=recorder-warning]')?.innerText ?? null;");
      const said = await inRecorder(s, pages, () => eventually("the recorder's warning", async () => /no longer being recorded/.test((await warning()) ?? "") && warning(), 60_000));
      assert.match(said, /check that the microphone is still connected/, said);
      const before = statSync(mic).size;
      // Back in its socket, the headset is the desktop's default input again, under its name.
      writeFileSync(path.join(artifacts, "audio", "default-input"), "Headset\n");
      const back = Date.now();
      await eventually("the microphone on the headset again", () => s.log().includes("Mic capture hot-swapped to new default device: Headset"), 60_000);
      await eventually("the stem growing again", () => statSync(mic).size >= before + 2 * 48_000 * 4, 60_000, 250);
      // Recording again, the recorder no longer says it is not.
      await inRecorder(s, pages, () => eventually("the warning taken back", async () => !/no longer being recorded/.test((await warning()) ?? ""), 30_000));
      const stopped = await s.invoke("stop_meeting_recording", {});
      assert.equal(stopped?.id, started.id, JSON.stringify(stopped));
      const stem = floatWav(mic);
      const after = stem.samples.subarray(Math.floor((before - STEM_HEADER) / 4));
      assert.ok(peak(after) > 0.05, `after the headset came back, the meeting's microphone recorded at most ${peak(after)}`);
      // What the headset hears once back lies in the stem where the meeting had got to, not
      // straight after its first three seconds: the time without it is kept, as silence.
      const firstStream = 3 * 48_000;
      const heardAgain = firstStream + stem.samples.subarray(firstStream + 24_000).findIndex((v) => Math.abs(v) > 0.05) + 24_000;
      const due = (back - recording) / 1000;
      assert.ok(heardAgain / 48_000 > due - 1, `the headset's return is at ${heardAgain / 48_000}s in the stem, but came ${due}s or more into the meeting`);
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
    }
  },
  {
    session: async (folder) => ({
      audio: writeAudioHost(path.join(folder, "audio"), {
        inputs: [{ name: "Headset", wav: await speechWav(SAID.repeat(3)) }],
        outputs: [{ name: "Speakers", wav: silenceWav(1000) }],
        // Three seconds into each of its streams the headset is disconnected.
        host: { stream_error_after: { Headset: 300 } },
      }),
    }),
  },
);

journey(
  "the meeting's microphone stops reaching its file while the recorder is put away: the desktop says that nothing is being recorded and what to check",
  async ({ s, desktop }) => {
    const notices = await desktop.notifications();
    try {
      await pastOnboarding(s);
      const pages = await recorderPage(s);
      await meetingInRecorder(s, pages, "Sluice gate");
      const onScreen = async () => {
        const all = [];
        for (const pid of s.pids()) all.push(...(await desktop.windowsOf(pid)));
        return all;
      };
      const main = await desktop.windowOfPage(s);
      const recorder = await eventually("the recorder on screen", async () => (await onScreen()).find((w) => w !== main) ?? null, 30_000);
      // Put away, as the tray's click puts it away.
      await s.invoke("toggle_recorder", {});
      await eventually("the recorder put away", async () => !(await onScreen()).includes(recorder), 30_000);
      await eventually("the headset gone", () => s.log().includes("Shared microphone capture stream error: the device was disconnected"), 60_000);
      const said = await eventually("the desktop's notification", () => notices.shown().find((n) => /not being recorded/.test(n.summary)), 60_000);
      assert.match(said.body, /no longer being recorded — check that the microphone is still connected and that the disk is not full/, said.body);
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
      await notices.stop();
    }
  },
  {
    session: async (folder) => ({
      audio: writeAudioHost(path.join(folder, "audio"), {
        inputs: [{ name: "Headset", wav: await speechWav(SAID.repeat(3)) }],
        outputs: [{ name: "Speakers", wav: silenceWav(1000) }],
        // Three seconds into its stream the headset is disconnected, and nothing takes its place.
        host: { stream_error_after: { Headset: 300 } },
      }),
    }),
  },
);

journey(
  "headphones plugged in mid-meeting become the desktop's default output: what the others say in them is still recorded",
  async ({ s, artifacts }) => {
    await pastOnboarding(s);
    const started = await startMeeting(s, "Inbox", "Ferry timetable");
    assert.equal(typeof started?.id, "string", JSON.stringify(started));
    try {
      const mic = await eventually("the microphone stem", () => /Started shared microphone capture to '([^']+)' using Desk Mic/.exec(s.log())?.[1]);
      const system = mic.replace(/-mic\.wav$/, ".wav");
      await eventually("the speakers recorded", () => s.log().includes("[wasapi-loopback] capturing 'Speakers'"), 60_000);
      await eventually("a second of the meeting in the system stem", () => existsSync(system) && statSync(system).size >= 48_000 * 4, 60_000, 250);
      const switched = statSync(system).size;
      writeFileSync(path.join(artifacts, "audio", "default-output"), "Headphones\n");
      await eventually("six more seconds of the meeting in the stem", () => statSync(system).size >= switched + 6 * 48_000 * 4, 60_000, 250);
      const stopped = await s.invoke("stop_meeting_recording", {});
      assert.equal(stopped?.id, started.id, JSON.stringify(stopped));
      const stem = floatWav(system);
      assert.equal(stem.rate, 48_000);
      const before = stem.samples.subarray(0, 48_000);
      const after = stem.samples.subarray(Math.floor((switched - STEM_HEADER) / 4));
      assert.ok(peak(before) < 0.01, `the quiet speakers recorded ${peak(before)}`);
      assert.ok(peak(after) > 0.05, `after the headphones became the default, the meeting's system audio recorded at most ${peak(after)}`);
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
    }
  },
  {
    session: async (folder) => ({
      audio: writeAudioHost(path.join(folder, "audio"), {
        inputs: [{ name: "Desk Mic", wav: silenceWav(60_000) }],
        outputs: [
          { name: "Speakers", wav: silenceWav(1000) },
          { name: "Headphones", wav: await speechWav(SAID) },
        ],
      }),
    }),
  },
);

journey(
  "the only headset, the meeting's output, is pulled out and plugged in again: what the others say in it is recorded again",
  async ({ s, artifacts }) => {
    await pastOnboarding(s);
    const started = await startMeeting(s, "Inbox", "Lock gates");
    assert.equal(typeof started?.id, "string", JSON.stringify(started));
    try {
      const mic = await eventually("the microphone stem", () => /Started shared microphone capture to '([^']+)' using Desk Mic/.exec(s.log())?.[1]);
      const system = mic.replace(/-mic\.wav$/, ".wav");
      await eventually("the headset gone", () => s.log().includes("[wasapi-loopback] stream error: the device was disconnected"), 60_000);
      const gone = statSync(system).size;
      // Back in its socket, the headset is the desktop's default output again, under its name.
      writeFileSync(path.join(artifacts, "audio", "default-output"), "Headset\n");
      await eventually("six more seconds of the meeting in the stem", () => statSync(system).size >= gone + 6 * 48_000 * 4, 60_000, 250);
      const stopped = await s.invoke("stop_meeting_recording", {});
      assert.equal(stopped?.id, started.id, JSON.stringify(stopped));
      const after = floatWav(system).samples.subarray(Math.floor((gone - STEM_HEADER) / 4));
      assert.ok(peak(after) > 0.05, `after the headset came back, the meeting's system audio recorded at most ${peak(after)}`);
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
    }
  },
  {
    session: async (folder) => ({
      audio: writeAudioHost(path.join(folder, "audio"), {
        inputs: [{ name: "Desk Mic", wav: silenceWav(60_000) }],
        outputs: [{ name: "Headset", wav: await speechWav(SAID) }],
        // Three seconds into each of its loopback streams the headset is disconnected.
        host: { stream_error_after: { Headset: 300 } },
      }),
    }),
  },
);

journey(
  "the recorder's microphone list says that the meeting records the system's default microphone, and the microphone picked from it is kept for dictation",
  async ({ s }) => {
    await pastOnboarding(s);
    const pages = await recorderPage(s);
    try {
      await meetingInRecorder(s, pages, "Gravel order");
      await inRecorder(s, pages, async () => {
        await s.click("//*[@data-testid='recorder-choose-mic']");
        await eventually("the microphone list", () => s.run("return [...document.querySelectorAll('[data-testid=recorder-mic-list] button')].some((b) => b.innerText.trim() === 'USB Headset');"));
        const note = await s.run("return document.querySelector('[data-testid=recorder-mic-note]')?.innerText ?? '';");
        assert.match(note, /Meetings record your system's default microphone; change it in the system's sound settings\./, note);
        assert.match(note, /used for dictation/, note);
        await s.click("//*[@data-testid='recorder-mic-list']//button[normalize-space(.)='USB Headset']");
        await eventually("the list closed", () => s.run("return document.querySelector('[data-testid=recorder-mic-list]') === null;"));
      });
      const settings = await s.invoke("get_app_settings");
      assert.equal(settings.selected_microphone, "USB Headset");
      assert.match(s.log(), /Started shared microphone capture to '[^']+' using Desk Mic/);
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
    }
  },
  {
    session: async (folder) => ({
      audio: writeAudioHost(path.join(folder, "audio"), {
        inputs: [
          { name: "Desk Mic", wav: await speechWav(SAID) },
          { name: "USB Headset", wav: silenceWav(1000) },
        ],
        outputs: [{ name: "Speakers", wav: silenceWav(1000) }],
      }),
    }),
  },
);
