// The dictation shortcuts as a person sets them under Settings, Dictation: a combination
// recorded by pressing it on the keyboard, and the reset to the default when another shortcut
// has taken that default meanwhile, or another program on the desktop holds it; keys the page
// names by their own character or two words (Page Up, the minus key) recorded and working.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";

import { appSettings, eventually, journey, openSettings, pastOnboarding } from "../desktop.mjs";

const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('\\n');");
const row = (id) => `//*[@data-testid='shortcut-${id}']`;
const binding = async (s, id) => (await appSettings(s)).bindings[id]?.current_binding;

// The row's combination button clicked with the pointer, the keys pressed and let go.
async function record(s, desktop, id, keys, stored) {
  await desktop.clickElement(s, `${row(id)}//button[contains(@class,'settings-keys')]`);
  await eventually(`${id} waiting for keys`, () =>
    s.run("const b = document.querySelector(`[data-testid='shortcut-${arguments[0]}-keys']`); return !!b && b.textContent.trim() === 'Press keys...';", id),
  );
  await desktop.key(keys);
  await eventually(`${id} kept as ${stored}`, async () => (await binding(s, id)) === stored, 30_000);
}

// Another program on the desktop that holds Ctrl+Space for itself (as an input-method switcher
// does) until its input closes.
const GRAB = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
space = x.XKeysymToKeycode(d, 0x20)
for lock in (0, 2, 16, 18):
    x.XGrabKey(d, space, 4 | lock, root, 1, 1, 1)
x.XSync(d, 0)
print("held", flush=True)
sys.stdin.read()
`;

async function holdCtrlSpace(desktop) {
  const child = spawn("/usr/bin/python3", ["-c", GRAB], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
  await new Promise((resolve, reject) => {
    child.stdout.once("data", resolve);
    child.once("exit", (code) => reject(new Error(`the grabbing program ended (${code})`)));
  });
  return {
    release: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once("exit", resolve);
        child.stdin.end();
      }),
  };
}

journey(
  "a dictation shortcut whose default another shortcut has taken says why the reset is refused, and keeps the combination it has",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await eventually("the shortcuts", () => s.log().includes("Shortcuts initialized successfully"), 30_000);
    await openSettings(s, "Dictation");
    assert.equal(await binding(s, "transcribe"), "ctrl+space");

    // Transcribe moved off its default, which Action Dictation then takes.
    await record(s, desktop, "transcribe", "ctrl+alt+d", "ctrl+alt+d");
    await record(s, desktop, "action_dictation", "ctrl+space", "ctrl+space");

    // Transcribe's reset cannot take ctrl+space back: the page says so and why.
    const keysText = () => s.run("return document.querySelector(`[data-testid='shortcut-transcribe-keys']`).textContent.trim();");
    const before = await keysText();
    await desktop.clickElement(s, `${row("transcribe")}//button[contains(@class,'settings-reset')]`);
    const said = await eventually("the refusal said", async () => {
      const text = await toasts(s);
      return text.includes("already the shortcut") ? text : null;
    }, 30_000);
    assert.match(said, /ctrl\+space is already the shortcut of Action Dictation; choose another one or change that one first/);
    assert.equal(await binding(s, "transcribe"), "ctrl+alt+d");
    assert.equal(await binding(s, "action_dictation"), "ctrl+space");
    assert.equal(await keysText(), before);
  },
  { session: { audio: true } },
);

journey(
  "a dictation shortcut whose default another program holds says why the reset is refused, and the combination it has still starts a dictation",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await eventually("the shortcuts", () => s.log().includes("Shortcuts initialized successfully"), 30_000);
    await openSettings(s, "Dictation");
    await record(s, desktop, "transcribe", "ctrl+alt+d", "ctrl+alt+d");

    const other = await holdCtrlSpace(desktop);
    try {
      await desktop.clickElement(s, `${row("transcribe")}//button[contains(@class,'settings-reset')]`);
      const said = await eventually("the refusal said", async () => {
        const text = await toasts(s);
        return text.includes("grabbed") ? text : null;
      }, 30_000);
      assert.match(said, /'ctrl\+space' is grabbed by another program/);
      assert.equal(await binding(s, "transcribe"), "ctrl+alt+d");
    } finally {
      await other.release();
    }

    // The shortcut it kept still reaches dictation, which says why it cannot record here.
    await desktop.key("ctrl+alt+d");
    await eventually("the dictation's answer", async () => (await toasts(s)).includes("No speech model is downloaded for dictation"), 30_000);
  },
  { session: { audio: true } },
);

journey(
  "dictation shortcuts recorded with Page Up or a punctuation key are kept and start a dictation from their keys",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await eventually("the shortcuts", () => s.log().includes("Shortcuts initialized successfully"), 30_000);
    await openSettings(s, "Dictation");
    // The page names these keys as they are written on them; each is kept as recorded.
    await record(s, desktop, "transcribe", "ctrl+alt+Prior", "ctrl+alt+page up");
    await record(s, desktop, "action_dictation", "ctrl+alt+minus", "ctrl+alt+-");
    assert.doesNotMatch(await toasts(s), /Failed to set shortcut/);

    // Pressed on the keyboard, each reaches dictation, which says why it cannot record here.
    for (const keys of ["ctrl+alt+Prior", "ctrl+alt+minus"]) {
      await eventually("no toast left", async () => (await toasts(s)) === "", 30_000);
      await desktop.key(keys);
      await eventually(`the dictation's answer to ${keys}`, async () => (await toasts(s)).includes("No speech model is downloaded for dictation"), 30_000);
    }
  },
  { session: { audio: true } },
);
