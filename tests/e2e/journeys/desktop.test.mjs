// The desktop the journeys run on is the one their code relies on: a locked login keyring
// behind a Secret Service that answers, no emoji font, a tray host, a window manager and only
// the loopback network.
import assert from "node:assert/strict";

import { Desktop, eventually, journey } from "../desktop.mjs";

journey(
  "the Secret Service answers, but its login keyring is locked and an unlock cannot be prompted",
  async ({ desktop }) => {
    const state = await desktop.keyringState();
    assert.equal(state.service, true, JSON.stringify(state));
    assert.equal(state.collection, "/org/freedesktop/secrets/collection/login");
    assert.equal(state.locked, true);
    // An unlock is possible only through a prompt, which nobody can answer.
    assert.equal(state.unlock, "prompt");
    // Storing into it fails at once instead of waiting on a prompt.
    await assert.rejects(
      desktop.run("secret-tool", ["store", "--label=journey probe", "journey", "probe"], { input: "a secret" }),
      /locked/,
    );
    assert.equal(await desktop.run("secret-tool", ["lookup", "journey", "probe"]).catch(() => ""), "");
    assert.equal((await desktop.keyringState()).locked, true, "still locked after the refused write");
  },
  { session: false },
);

journey(
  "the desktop has a window manager and a tray host, no emoji font, and only the loopback network",
  async ({ desktop }) => {
    assert.match(await desktop.run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]), /window id #/);
    assert.deepEqual(await desktop.trayItem(), { registered: false });
    // Text faces only: no colour font, nothing named for emoji, nothing that draws a brain.
    assert.deepEqual(await desktop.colourFonts(), []);
    const families = await desktop.fonts();
    assert.ok(families.some((f) => f.startsWith("DejaVu Sans")), families.join("; "));
    assert.deepEqual(families.filter((f) => /emoji/i.test(f)), []);
    assert.deepEqual(await desktop.fonts(0x1f9e0), []);
    if (process.env.VELLUMIO_E2E_NETNS === "1") assert.ok(Desktop.offline(), "an interface besides the loopback");
    await assert.rejects(fetch("http://192.0.2.1/", { signal: AbortSignal.timeout(5_000) }));
  },
  { session: false },
);

journey(
  "keys typed and a paste as real X11 events land in another program's window, and its text reads back",
  async ({ desktop }) => {
    const pad = await desktop.notepad("Journey notepad");
    await pad.focus();
    await desktop.type("Typed by a person, 42 times.");
    await desktop.key("Return");
    await desktop.type("Second line");
    const want = "Typed by a person, 42 times.\nSecond line";
    assert.equal(await eventuallyText(pad, want), want);
    // A paste from the clipboard lands there too.
    await desktop.setClipboard(" and pasted");
    await desktop.key("ctrl+v");
    assert.equal(await eventuallyText(pad, `${want} and pasted`), `${want} and pasted`);
    await pad.close();
  },
  { session: false },
);

async function eventuallyText(pad, want) {
  return eventually("the typed text", async () => {
    const text = await pad.text();
    return text === want ? text : null;
  }, 20_000).catch(async (error) => {
    error.message += `: ${JSON.stringify(await pad.text())}`;
    throw error;
  });
}
