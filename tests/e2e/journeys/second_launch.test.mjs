// Starting the program again while it runs, as a person does from the desktop's menu or a
// launcher: the running program takes the launch, and the second process ends at once.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";

import { eventually, journey, pastOnboarding } from "../desktop.mjs";

// Every visible top-level window of the session's program.
async function windows(desktop, s) {
  const all = [];
  for (const pid of s.pids()) all.push(...(await desktop.windowsOf(pid)));
  return all.sort();
}

// The program started once more from the session's home, with `args`: its exit status and what
// it wrote.
function launchAgain(s, args = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(s.program, args, { env: s.homeEnv(), stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.stdout.on("data", (b) => (out += b));
    child.stderr.on("data", (b) => (out += b));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the second launch did not end: ${out}`));
    }, 60_000);
    child.on("error", reject);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, out });
    });
  });
}

journey("a second start while the window is closed to the tray brings that window back, and the second process ends", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const main = await desktop.windowOfPage(s);
  await desktop.activate(main);
  await desktop.key("alt+F4");
  await eventually("the main window closed to the tray", async () => !(await windows(desktop, s)).includes(main), 30_000);
  const first = s.pids();

  const again = await launchAgain(s);
  assert.equal(again.code, 0, again.out);
  await eventually("the main window back on screen", async () => (await windows(desktop, s)).includes(main), 30_000);
  assert.deepEqual(s.pids(), first, "a second program still runs");

  // Minimized to the taskbar, the same: the window comes back up.
  await desktop.xdotool("windowminimize", "--sync", main);
  await eventually("the main window minimized", async () => !(await windows(desktop, s)).includes(main), 30_000);
  const onceMore = await launchAgain(s);
  assert.equal(onceMore.code, 0, onceMore.out);
  await eventually("the minimized window back on screen", async () => (await windows(desktop, s)).includes(main), 30_000);
});

// A desktop shortcut bound to `vellumio --toggle-transcription` is how many Linux desktops start
// a dictation. With the window closed to the tray and no speech model, the refusal is said on
// the desktop, where the person is, and nothing records.
journey("a dictation asked for by a second start, with the window closed to the tray and no speech model, says on the desktop why it did not start", async ({ s, desktop }) => {
  const notices = await desktop.notifications();
  try {
    await pastOnboarding(s);
    const main = await desktop.windowOfPage(s);
    await desktop.activate(main);
    await desktop.key("alt+F4");
    await eventually("the main window closed to the tray", async () => !(await windows(desktop, s)).includes(main), 30_000);

    const again = await launchAgain(s, ["--toggle-transcription"]);
    assert.equal(again.code, 0, again.out);
    const said = await eventually("the desktop's notification", () => notices.shown().find((n) => n.summary === "Dictation did not start"), 30_000);
    assert.match(said.body, /No speech model is downloaded for dictation\. Download .* under Settings, Models, or choose a cloud provider for dictation there\./);
    assert.equal(await s.invoke("is_recording"), false);
  } finally {
    await notices.stop();
  }
}, { session: { audio: true, apiUrl: "http://127.0.0.1:9" } });
