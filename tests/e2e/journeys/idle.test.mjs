// A hidden window's page does no work: no hidden page keeps an animation running, and while a
// meeting records, the recorder put away by its toggle is not sent the meter levels (and, made
// to hear them, draws none of them, nor moves its clock); brought back, it is sent them again and
// its wave and clock move again.
import assert from "node:assert/strict";
import path from "node:path";

import { eventually, journey, pastOnboarding, startMeeting, writeSpeechHost } from "../desktop.mjs";

const SAID = "The pier review starts with the east pilings and the tide tables for the coming week. ";

// The recorder window's label, as the program's log names it.
const RECORDER = "meeting_recorder";

// The program's trace lines of the meter levels it sent, each naming the pages it went to.
function levelsSent(log) {
  return log.split("\n").filter((l) => l.includes("[shell] event mic-level to "));
}

// The page of each window handle, and which handle is the main window's.
async function pages(s) {
  const main = await s.call("GET", "/window");
  const out = [];
  for (const handle of await s.call("GET", "/window/handles")) {
    await s.call("POST", "/window", { handle });
    out.push({ handle, path: await s.run("return location.pathname;") });
  }
  await s.call("POST", "/window", { handle: main });
  return { main, pages: out };
}

// Runs `script` in the page of `handle`, then comes back to the main window.
async function inPage(s, handle, main, script, ...args) {
  await s.call("POST", "/window", { handle });
  try {
    return await s.run(script, ...args);
  } finally {
    await s.call("POST", "/window", { handle: main });
  }
}

journey(
  "no hidden page animates, and the recorder put away during a meeting is sent no level and draws no clock until it is brought back",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const { main, pages: all } = await eventually("the satellites' pages", async () => {
      const found = await pages(s);
      return found.pages.some((p) => p.path.includes("meeting-recorder")) ? found : null;
    }, 30_000);
    const recorder = all.find((p) => p.path.includes("meeting-recorder")).handle;

    // Every hidden page: hidden, and nothing in it animating.
    for (const page of all.filter((p) => p.handle !== main)) {
      const [visibility, running] = await inPage(
        s,
        page.handle,
        main,
        "return [document.visibilityState, document.getAnimations().filter((a) => a.playState === 'running').length];",
      );
      assert.equal(visibility, "hidden", page.path);
      assert.equal(running, 0, `${page.path} keeps ${running} animation(s) running while hidden`);
    }

    const started = await startMeeting(s, "Inbox", "Pier review");
    assert.equal(typeof started?.id, "string", JSON.stringify(started));
    try {
      // The recorder as its pill, following the meeting.
      await s.invoke("set_recorder_collapsed", {});
      await eventually("the recorder's pill on the meeting", () =>
        inPage(s, recorder, main, "const p = document.querySelector('[data-testid=recorder]'); return document.visibilityState === 'visible' && p?.dataset.mode === 'pill' && p.dataset.session === arguments[0];", started.id),
      30_000);

      // Put away, it is not even sent the levels: the program's trace names the pages each
      // level went to, and the recorder's is not among them.
      await s.invoke("set_log_level", { level: "trace" });
      await s.invoke("toggle_recorder", {});
      await eventually("the recorder's page hidden", async () => (await inPage(s, recorder, main, "return document.visibilityState;")) === "hidden", 30_000);
      const mark = s.log().length;
      const sentWhileHidden = await eventually("levels sent while the recorder is hidden", () => {
        const lines = levelsSent(s.log().slice(mark));
        return lines.length >= 8 ? lines : null;
      }, 60_000);
      assert.deepEqual(sentWhileHidden.filter((l) => l.includes(RECORDER)), [], "levels sent to the hidden recorder");

      // It counts the levels it hears once it listens itself, and every change of its wave and
      // clock.
      await inPage(
        s,
        recorder,
        main,
        `window.__heard = 0;
         window.__stopHearing = window.__VELLUMIO_BRIDGE__.listen("mic-level", () => { window.__heard += 1; });
         window.__drawn = 0;
         new MutationObserver((records) => {
           for (const r of records) {
             const at = r.target.nodeType === 1 ? r.target : r.target.parentElement;
             if (at && at.closest(".mr-wave, [data-testid=recorder-pill-clock]")) window.__drawn += 1;
           }
         }).observe(document.documentElement, { subtree: true, attributes: true, childList: true, characterData: true });
         return true;`,
      );
      const hidden = await eventually("the hidden recorder hearing levels", async () => {
        const [heard, drawn] = await inPage(s, recorder, main, "return [window.__heard, window.__drawn];");
        return heard >= 12 ? { heard, drawn } : null;
      }, 60_000);
      assert.equal(hidden.drawn, 0, `the hidden recorder drew ${hidden.drawn} change(s) of its wave or clock for ${hidden.heard} levels`);

      // Brought back, it is sent the levels again (for its own listener: the journey's is gone)
      // and draws the voice and the time.
      await inPage(s, recorder, main, "window.__stopHearing(); return true;");
      const back = s.log().length;
      await s.invoke("toggle_recorder", {});
      await eventually("the recorder's page shown", async () => (await inPage(s, recorder, main, "return document.visibilityState;")) === "visible", 30_000);
      await eventually("levels sent to the shown recorder", () => levelsSent(s.log().slice(back)).some((l) => l.includes(RECORDER)), 30_000);
      await eventually("the shown recorder's wave and clock moving", async () => (await inPage(s, recorder, main, "return window.__drawn;")) > 0, 30_000);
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
