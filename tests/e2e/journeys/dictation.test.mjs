// Dictation as a person meets it on a Linux desktop, signed out: the mini bar's button starting
// a dictation, the bar closed while it records and the dictation stopped by its shortcut, and
// the bar opened again afterwards showing what is true then; with the main window closed to the
// tray, a dictation the bar cannot start says why in the bar; an instruction dictated there that
// no language model can carry out says so in the bar.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { appSettings, eventually, journey, openSettings, pastOnboarding, startSpeechStandIn, writeSpeechHost } from "../desktop.mjs";

// The microphone says a sentence (espeak-ng), once, with silence after.
const SAID = "A dictation started from the mini bar.";
const speakingHost = mkdtempSync(path.join(tmpdir(), "vellumio-speech-host-"));
await writeSpeechHost(speakingHost, { microphone: SAID });

// The speech server through its card under Settings, Models, Speech, Dictation, BYOK: the
// address typed with the keyboard, the key, Use.
async function useSpeechServerForDictation(s, desktop, baseUrl) {
  await openSettings(s, "Models");
  const tab = (label) => `//*[@data-testid='speech-tab']//button[@role='tab'][normalize-space(.)=${JSON.stringify(label)}]`;
  await s.click(tab("Dictation"));
  await s.click(tab("BYOK"));
  const card = "//*[@data-testid='byok-card-openai_stt']";
  await s.click(`${card}//button[contains(@class,'settings-model-open')]`);
  await desktop.clickElement(s, `${card}//label[contains(., 'Base URL')]//input`);
  await eventually("the address field's focus", () =>
    s.run("const e = document.activeElement; return !!e && e.tagName === 'INPUT' && !!e.closest('[data-testid=byok-card-openai_stt]');"),
  );
  await desktop.key("ctrl+a");
  await desktop.type(baseUrl);
  await desktop.key("Tab");
  await eventually("the saved address", async () => (await appSettings(s)).meeting_stt_providers.find((p) => p.id === "openai_stt")?.base_url === baseUrl);
  await desktop.clickElement(s, `${card}//input[@type='password']`);
  await eventually("the key field's focus", () => s.run("const e = document.activeElement; return !!e && e.type === 'password';"));
  await desktop.type("stand-in-key");
  await desktop.key("Return");
  await eventually("the key kept", async () => !!(await appSettings(s)).meeting_stt_api_keys?.openai_stt);
  await s.click(`${card}//button[starts-with(normalize-space(.), 'Use for')]`);
  await eventually("the provider in use for dictation", async () => (await appSettings(s)).dictation_stt_provider_id === "openai_stt");
}

// The visible top-level windows of the session's program titled `title`, by X id.
async function titled(desktop, s, title) {
  const out = [];
  for (const pid of s.pids())
    for (const id of await desktop.windowsOf(pid)) if ((await desktop.windowName(id).catch(() => "")) === title) out.push(id);
  return out;
}

// What the mini bar's page shows: its state, its dictation button's text and box, and its
// recent dictations (null while its page is not drawn).
async function miniBar(s) {
  const looks = await s.runInEachWindow(
    `if (!location.pathname.includes('/src/mini-bar/')) return null;
     const bar = document.querySelector('[data-testid=minibar]');
     const button = document.querySelector('[data-testid=minibar-dictation]');
     if (!bar || !button) return null;
     const r = button.getBoundingClientRect();
     return { state: bar.dataset.state, button: button.textContent.trim(), disabled: button.disabled,
              box: { x: r.left + r.width / 2, y: r.top + r.height / 2 },
              recent: [...document.querySelectorAll('[data-testid=minibar-history-row]')].map((e) => e.textContent) };`,
  );
  return looks.find(Boolean) ?? null;
}

async function openMiniBar(s, desktop, main) {
  await desktop.trayClick("Mini Bar");
  const bar = await eventually("the mini bar on screen", async () => (await titled(desktop, s, "Vellumio")).find((id) => id !== main), 30_000);
  await eventually("the mini bar's page drawn", () => miniBar(s), 30_000, 200);
  return bar;
}

journey(
  "a dictation started in the mini bar, stopped by its shortcut while the bar is closed, leaves the bar ready for the next when it opens again",
  async ({ s, desktop }) => {
    const speech = await startSpeechStandIn({ text: SAID });
    try {
      await pastOnboarding(s);
      await eventually("the shortcuts", () => s.log().includes("Shortcuts initialized successfully"), 30_000);
      await useSpeechServerForDictation(s, desktop, speech.baseUrl);
      const main = await desktop.windowOfPage(s);

      // The bar's own button starts the dictation; the bar says it listens.
      const bar = await openMiniBar(s, desktop, main);
      const idle = await miniBar(s);
      assert.equal(idle.state, "idle", JSON.stringify(idle));
      assert.equal(idle.button, "Start Dictation");
      const g = await desktop.geometry(bar);
      await desktop.clickAt(g.x + idle.box.x, g.y + idle.box.y);
      await eventually("the bar listening", async () => (await miniBar(s))?.state === "recording", 30_000);
      assert.equal((await miniBar(s)).button, "Stop");

      // Closed while it records (the tray's entry toggles it); the shortcut, pressed and let go,
      // ends the dictation, which is transcribed and kept.
      await desktop.trayClick("Mini Bar");
      await eventually("the mini bar closed", async () => !(await titled(desktop, s, "Vellumio")).includes(bar), 30_000);
      const since = Date.now();
      await eventually("the spoken sentence's length", () => Date.now() - since > 2500, 10_000);
      await desktop.xdotool("keydown", "ctrl+space");
      await desktop.xdotool("keyup", "ctrl+space");
      await eventually("the dictation kept", async () => (await s.invoke("get_history_entries")).some((e) => e.transcription_text === SAID), 60_000);
      await eventually("no dictation recording", async () => (await s.invoke("is_recording")) === false);

      // Opened again: ready for the next dictation, listing this one; its button starts anew.
      await openMiniBar(s, desktop, main);
      const after = await eventually("the bar's view after the dictation", async () => {
        const look = await miniBar(s);
        return look?.recent.some((t) => t.includes(SAID)) ? look : null;
      }, 30_000);
      assert.equal(after.state, "idle", JSON.stringify(after));
      assert.equal(after.button, "Start Dictation", JSON.stringify(after));
    } finally {
      await speech.close();
    }
  },
  { session: { audio: speakingHost }, timeout: 420_000 },
);

journey(
  "with the main window closed to the tray and no speech model, the mini bar's Start Dictation says why nothing records and what to get",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const main = await desktop.windowOfPage(s);
    await desktop.activate(main);
    await desktop.key("alt+F4");
    await eventually("the main window closed to the tray", async () => !(await titled(desktop, s, "Vellumio")).includes(main), 30_000);

    const bar = await openMiniBar(s, desktop, main);
    const idle = await miniBar(s);
    const g = await desktop.geometry(bar);
    await desktop.clickAt(g.x + idle.box.x, g.y + idle.box.y);
    const said = await eventually("the reason in the bar", async () => {
      const texts = await s.runInEachWindow(
        "if (!location.pathname.includes('/src/mini-bar/')) return null; const e = document.querySelector('[data-testid=minibar-error]'); return e ? e.textContent : null;",
      );
      return texts.find(Boolean) ?? null;
    }, 30_000);
    assert.match(said, /No speech model is downloaded for dictation\. Download .* under Settings, Models, or choose a cloud provider for dictation there\. Nothing was recorded\./);
    assert.equal(await s.invoke("is_recording"), false);
    assert.equal((await miniBar(s)).button, "Start Dictation");
  },
  { session: { audio: true, apiUrl: "http://127.0.0.1:9" } },
);

journey(
  "an instruction dictated in the mini bar with no language model chosen says in the bar that it failed and where to choose one",
  async ({ s, desktop }) => {
    const ASKED = "Vella, write a thank-you note to Sam.";
    const speech = await startSpeechStandIn({ text: ASKED });
    try {
      await pastOnboarding(s);
      await eventually("the shortcuts", () => s.log().includes("Shortcuts initialized successfully"), 30_000);
      await useSpeechServerForDictation(s, desktop, speech.baseUrl);
      const main = await desktop.windowOfPage(s);

      // Started and stopped with the bar's own button, which stays in view throughout.
      const bar = await openMiniBar(s, desktop, main);
      const g = await desktop.geometry(bar);
      const idle = await miniBar(s);
      await desktop.clickAt(g.x + idle.box.x, g.y + idle.box.y);
      await eventually("the bar listening", async () => (await miniBar(s))?.state === "recording", 30_000);
      const since = Date.now();
      await eventually("the spoken sentence's length", () => Date.now() - since > 2500, 10_000);
      const listening = await miniBar(s);
      await desktop.clickAt(g.x + listening.box.x, g.y + listening.box.y);

      await eventually("the dictation kept", async () => (await s.invoke("get_history_entries")).some((e) => e.transcription_text === ASKED), 60_000);
      const said = await eventually("the reason in the bar", async () => {
        const texts = await s.runInEachWindow(
          "if (!location.pathname.includes('/src/mini-bar/')) return null; const e = document.querySelector('[data-testid=minibar-error]'); return e ? e.textContent : null;",
        );
        return texts.find(Boolean) ?? null;
      }, 60_000);
      assert.equal(said, "Action failed — words pasted instead — No language model is chosen for dictation. Choose one under Settings, Models, Intelligence, Dictation");
    } finally {
      await speech.close();
    }
  },
  { session: { audio: speakingHost }, timeout: 420_000 },
);
