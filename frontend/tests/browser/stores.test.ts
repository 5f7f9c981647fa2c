// The main page's settings and chat stores and its meeting links, against the real program.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { ProgramOptions } from "../support/program";
import { openProgramDatabase } from "../support/database";

let bridge: Bridge | null = null;
afterEach(async () => {
  await bridge?.close();
  bridge = null;
});

async function start(options: ProgramOptions = {}): Promise<Bridge> {
  bridge = await Bridge.start(options);
  return bridge;
}

// A short silent WAV: the fake audio host's device files.
function wav(): Buffer {
  const samples = 160;
  const b = Buffer.alloc(44 + samples * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + samples * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24);
  b.writeUInt32LE(32000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(samples * 2, 40);
  return b;
}

it("saves a toggle through the program, and a reload shows it", async () => {
  const b = await start();
  const main = await b.open("main");
  const before = await main.page.evaluate(async () => {
    const s = window.__vellumioStores.settings.getState();
    await s.initialize();
    const old = window.__vellumioStores.settings.getState().settings!.start_hidden as boolean;
    await s.updateSetting("start_hidden", !old);
    return old;
  });
  expect(b.calls("change_start_hidden_setting").at(-1)?.args).toEqual({ enabled: !before });
  await main.page.reload();
  const after = await main.page.evaluate(async (k) => {
    await window.__vellumioStores.settings.getState().refreshSettings();
    return window.__vellumioStores.settings.getState().settings![k];
  }, "start_hidden");
  expect(after).toBe(!before);
});

it("puts the old value back and says so when the program refuses a setting", async () => {
  const b = await start();
  const main = await b.open("main");
  const { old, during, now } = await main.page.evaluate(async () => {
    const store = window.__vellumioStores.settings;
    await store.getState().initialize();
    const old = store.getState().settings!.log_level;
    let during: unknown = null;
    const pending = store.getState().updateSetting("log_level", "bogus");
    during = { value: store.getState().settings!.log_level, updating: store.getState().isUpdating.log_level };
    await pending;
    return { old, during, now: { value: store.getState().settings!.log_level, updating: store.getState().isUpdating.log_level ?? false } };
  });
  expect(during).toEqual({ value: "bogus", updating: true });
  expect(now).toEqual({ value: old, updating: false });
  expect(b.calls("set_log_level").at(-1)?.reply).toHaveProperty("err");
  await main.page.getByText("Couldn't save that setting").waitFor();
});

it("lists one default device, sends the default as \"default\"", async () => {
  const audio = path.join(process.env.TMPDIR ?? "/tmp", `vellumio-fe-audio-${process.pid}-${Date.now()}`);
  for (const [dir, names] of [["input", ["01-Default", "02-USB Mic"]], ["output", ["01-default", "02-Speakers"]]] as const) {
    mkdirSync(path.join(audio, dir), { recursive: true });
    for (const n of names) writeFileSync(path.join(audio, dir, `${n}.wav`), wav());
  }
  const b = await start({ fakeAudio: audio });
  const main = await b.open("main");
  const lists = await main.page.evaluate(async () => {
    const store = window.__vellumioStores.settings;
    await store.getState().initialize();
    await store.getState().refreshAudioDevices();
    await store.getState().refreshOutputDevices();
    await store.getState().updateSetting("selected_microphone", "Default");
    const names = (l: { name: string }[]) => l.map((d) => d.name);
    return { mics: names(store.getState().audioDevices), outs: names(store.getState().outputDevices) };
  });
  expect(lists).toEqual({ mics: ["Default", "USB Mic"], outs: ["Default", "Speakers"] });
  expect(b.calls("set_selected_microphone").at(-1)?.args).toEqual({ deviceName: "default" });
});

it("removes the pending question and shows the error when the chat fails", async () => {
  const b = await start();
  const main = await b.open("main");
  const hold = b.hold("chat_with_session");
  await main.page.evaluate(() => {
    void window.__vellumioStores.chat.getState().sendMessage("no-such-session", "What was decided?");
  });
  await hold.called;
  const pending = await main.page.evaluate(() => window.__vellumioStores.chat.getState().messages);
  expect(pending).toHaveLength(1);
  expect(pending[0]).toMatchObject({ role: "user", content: "What was decided?", model: null, provider_id: null });
  expect(pending[0].id).toMatch(/^pending-\d+$/);
  hold.release();
  await expect
    .poll(() => main.page.evaluate(() => window.__vellumioStores.chat.getState().sessionBusy["no-such-session"]), { timeout: 60_000 })
    .toBe(false);
  const after = await main.page.evaluate(() => {
    const s = window.__vellumioStores.chat.getState();
    return { messages: s.messages, error: s.error };
  });
  const reply = b.calls("chat_with_session")[0]!.reply as { err: string };
  expect(after).toEqual({ messages: [], error: reply.err });
});

it("opens the folder of a meeting link a second launch hands over; an unknown id changes nothing", async () => {
  const b = await start();
  const main = await b.open("main");
  // A meeting session as the program records it, with the id a link percent-encodes.
  await b.program.call("get_session_meeting_folder", { sessionId: "warm-up" });
  const db = openProgramDatabase(path.join(b.program.home, "data", "com.vellumio.desktop", "users", "anon", "meetings.db"));
  db.prepare("INSERT INTO sessions (id, title, started_at, status, folder_id) VALUES (?, ?, ?, ?, ?)").run(
    "s 1",
    "Stand-up",
    "2026-05-01T09:00:00Z",
    "completed",
    "meetings/stand-up",
  );
  db.close();
  const section = () => main.page.getByTestId("app").evaluate((el) => [el.dataset.section, el.dataset.selectedFolder ?? null]);
  await expect.poll(() => b.calls("plugin:event|listen").some((c) => (c.args as { event: string }).event === "deep-link-url")).toBe(true);

  expect(await b.program.launchAgain(["vellumio://meeting/nobody"])).toBe(0);
  await b.waitForInvoke((r) => r.cmd === "get_session_meeting_folder" && (r.args as { sessionId: string }).sessionId === "nobody" && r.reply !== undefined);
  expect(await section()).toEqual(["home", null]);

  expect(await b.program.launchAgain(["vellumio://meeting/s%201/?x=1"])).toBe(0);
  await expect.poll(section, { timeout: 60_000 }).toEqual(["vault", "meetings/stand-up"]);
  expect(b.calls("get_session_meeting_folder").at(-1)?.args).toEqual({ sessionId: "s 1" });
});
