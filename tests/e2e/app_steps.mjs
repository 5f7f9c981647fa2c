// Steps through the program's own window that many journeys share.
import { cpSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

import { eventually } from "./session.mjs";

// Whether an element with data-testid `testid` is on the current page.
export function shown(s, testid) {
  return s.run("return !!document.querySelector(`[data-testid=\"${arguments[0]}\"]`);", testid);
}

// A meeting started through the program's own command, in folder `parentFolderId`, audio only,
// with the configured transcription and no calendar event: what the meeting's start answers.
export function startMeeting(s, parentFolderId, title) {
  return s.invoke("start_meeting_recording", { parentFolderId, title, recordVideo: false, sttProvider: null, sttModel: null, calendarEvent: null });
}

// The first run's onboarding, through its buttons, to Home: the "Meetings and calls" starting
// point, the set-up step, and past the proof recording.
export async function walkOnboarding(s, startingPoint = "Meetings and calls") {
  await s.rendered();
  await eventually("the welcome step", () => shown(s, "onboarding-welcome"), 30_000);
  await s.click("//button[normalize-space(.)='Start setup']");
  await s.click(`//button[contains(., ${JSON.stringify(startingPoint)})]`);
  await s.click("//button[contains(., 'Create my workspace')]");
  await eventually("the setup step", () => shown(s, "onboarding-setup"));
  await s.click("//*[@data-testid='onboarding-setup']//button[normalize-space(.)='Continue']");
  await eventually("the proof step", () => shown(s, "onboarding-proof"));
  await s.click("//button[normalize-space(.)=\"Continue anyway\"]");
  await eventually("Home", () => shown(s, "home-view"), 30_000);
}

// Past the first run without walking it (the first-run journey walks it): onboarding and the
// Home guide marked done, the page reloaded, Home shown.
export async function pastOnboarding(s) {
  await s.rendered();
  await s.invoke("mark_onboarding_completed");
  await s.invoke("mark_home_guide_seen");
  await s.call("POST", "/refresh", {});
  await s.rendered();
  await eventually("Home", () => shown(s, "home-view"), 30_000);
}

// The recording notice that comes before a first meeting recording, accepted through its
// checkbox and Continue.
export async function acceptRecordingNotice(s, desktop) {
  await eventually("the recording notice", () => s.run("return document.body.innerText.includes('Before you record');"));
  await desktop.clickElement(s, "//label[contains(., 'I understand')]//input");
  await desktop.clickElement(s, "//button[normalize-space(.)='Continue']");
}

// The main window's Settings, at page `label` of its navigation ("Models", "Meetings", …).
export async function openSettings(s, label) {
  await s.click("//*[@data-testid='sidebar-settings']");
  await eventually("Settings", () => shown(s, "settings-frame"), 30_000);
  if (label) {
    await s.click(`//*[@data-testid='settings-frame']//button[contains(@class,'settings-nav-item')][normalize-space(.)=${JSON.stringify(label)}]`);
    await eventually(`the ${label} page`, () =>
      s.run("const c = document.querySelector('[data-testid=settings-current]'); return !!c && c.textContent.trim() === arguments[0];", label),
    );
  }
}

const tab = (scope, label) => `//*[@data-testid='${scope}']//button[@role='tab'][normalize-space(.)=${JSON.stringify(label)}]`;

// Settings, Models, the speech tab's local models for `role` ("Meetings" or "Dictation").
export async function localSpeechModels(s, role = "Meetings") {
  await openSettings(s, "Models");
  await eventually("the speech tab", () => shown(s, "speech-tab"));
  await s.click(tab("speech-tab", role));
  await s.click(tab("speech-tab", "Local"));
  await eventually("the local models", () => shown(s, "local-models"));
}

// The settings record the window reads.
export function appSettings(s) {
  return s.invoke("get_app_settings");
}

// A local OpenAI-compatible language model (a stand-in's `baseUrl`), set up the way a person
// does it: Settings, Models, Intelligence, the role's Local tab, Custom; the base address typed
// into its field with the keyboard, Refresh, the model typed into the model box, then "Use for
// <role>".
// `role` is "Meetings" or "Dictation".
export async function useLanguageModelServer(s, desktop, { baseUrl, model, role = "Meetings" }) {
  await openSettings(s, "Models");
  await s.click(tab("models-page", "Intelligence"));
  await eventually("the Intelligence tab", () => shown(s, "intelligence-tab"));
  await s.click(tab("intelligence-tab", role));
  await s.click(tab("intelligence-tab", "Local"));
  await eventually("the local models", () => shown(s, "local-language-models"));
  await s.click(tab("local-language-models", "Custom"));
  const card = "//*[@data-testid='server-card-custom']";
  await desktop.clickElement(s, `${card}//label[contains(., 'Base URL')]//input`);
  await eventually("the address field's focus", () =>
    s.run("const e = document.activeElement; return !!e && e.tagName === 'INPUT' && !!e.closest('[data-testid=server-card-custom]');"),
  );
  await desktop.key("ctrl+a");
  await desktop.type(baseUrl);
  await desktop.key("Tab"); // the field saves when it is left
  await eventually("the saved address", async () => {
    const providers = (await appSettings(s)).post_process_providers ?? [];
    return providers.find((p) => p.id === "custom")?.base_url === baseUrl;
  });
  // As the card's hint says: Refresh lists the server's models.
  await s.click(`${card}//button[normalize-space(.)='Refresh']`);
  await s.click(`${card}//button[@role='combobox']`);
  await eventually("the model box's search", () =>
    s.run("const e = document.activeElement; return !!e && !!e.closest('.settings-combobox-popup');"),
  );
  await desktop.type(model);
  await desktop.key("Return");
  await eventually("the chosen model", () =>
    s.run(`return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.textContent.trim() === arguments[1];`, `${card}//button[@role='combobox']`, model),
  );
  await s.click(`${card}//button[starts-with(normalize-space(.), 'Use for')]`);
  await eventually("the server card in use", () =>
    s.run("return document.querySelector('[data-testid=server-card-custom]')?.dataset.state === 'active';"),
  );
}

// An OpenAI-compatible speech server (a stand-in's `baseUrl`) for meetings' transcription. The
// window offers no field for the address today, so this sets it through the commands the
// settings page would use; the provider and model are chosen the same way.
export async function useSpeechServer(s, { baseUrl, model = "whisper-1", apiKey = "stand-in-key" }) {
  await s.invoke("change_meeting_stt_base_url_setting", { providerId: "openai_stt", baseUrl });
  await s.invoke("change_meeting_stt_api_key_setting", { providerId: "openai_stt", apiKey });
  await s.invoke("change_meeting_stt_model_setting", { providerId: "openai_stt", model });
  await s.invoke("set_meeting_stt_provider", { providerId: "openai_stt" });
}

// A new blank routine in the routines section's editor, named `name`, with the local model at
// `baseUrl` used for meetings and for dictation (what a routine's run asks).
export async function newRoutineWithModel(s, desktop, { baseUrl, name, model = "stand-in-model" }) {
  await useLanguageModelServer(s, desktop, { baseUrl, model, role: "Meetings" });
  await useLanguageModelServer(s, desktop, { baseUrl, model, role: "Dictation" });
  await s.click("//*[@data-testid='sidebar-routines']");
  await eventually("the routines", () => shown(s, "routines-view"), 30_000);
  await s.click("//*[@data-testid='routines-new']");
  await s.click("//*[@role='menuitem'][contains(., 'Blank routine')]");
  await eventually("the editor", () => shown(s, "routine-editor"));
  await s.type("//*[@data-testid='routine-name']", name);
}

// The program stopped with its home kept, and a new one started on a copy of that home: a
// restart, or the data folder carried to another home. `options` are the new session's (its
// `furnish` runs on the copy, as what changed while the program was closed).
export async function restartedIn(desktop, s, options = {}) {
  s.keep = true;
  await s.stop();
  const old = s.root;
  const next = await desktop.session({
    ...options,
    furnish: (root) => {
      cpSync(old, root, { recursive: true, force: true });
      options.furnish?.(root);
    },
  });
  rmSync(old, { recursive: true, force: true });
  return next;
}

// The recorder window's page handle, once its page has loaded, and the main window's.
export async function recorderPage(s) {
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
export async function inRecorder(s, pages, body) {
  await s.call("POST", "/window", { handle: pages.recorder });
  try {
    return await body();
  } finally {
    await s.call("POST", "/window", { handle: pages.main });
  }
}

// A small PNG: 2×2 red pixels.
export const RED_PNG = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a73000000164944415478da63f8cfc0c0f09f818181e13f030300001cfc03fd1b3c5b320000000049454e44ae426082",
  "hex",
);

// A new page made from Home's New note, its title typed into the dialog with the keyboard.
export async function newNoteFromHome(s, desktop, title) {
  await desktop.clickElement(s, "//*[@data-testid='home-new-note']");
  await eventually("the new-page dialog's focused title", () =>
    s.run("const e = document.activeElement; return !!e && e.classList.contains('vault-dialog-input');"),
  );
  await desktop.type(title);
  await desktop.key("Return");
  await eventually("the new page", () => shown(s, "note-page"), 30_000);
}

// RED_PNG put on the clipboard as a picture copied in another program, and pasted with Ctrl+V
// where the focus is; the copied file is `name` in `artifacts`.
export async function pasteRedPicture(desktop, artifacts, name = "shot.png") {
  mkdirSync(artifacts, { recursive: true });
  const shot = path.join(artifacts, name);
  writeFileSync(shot, RED_PNG);
  // xclip stays behind to serve the clipboard: started apart, so that nothing waits for it.
  await desktop.run("sh", ["-c", 'xclip -selection clipboard -t image/png -i "$0" >/dev/null 2>&1 </dev/null &', shot]);
  await desktop.key("ctrl+v");
}

// The meeting page of the meeting folder `folderId`, opened from the vault's tree, its parent
// folder (the id's first part) expanded first.
export async function openMeetingFromTree(s, folderId) {
  const parent = folderId.split("/")[0];
  await s.click("//*[@data-testid='sidebar-vault']");
  await eventually(
    "the meeting's page",
    async () => {
      await s.run(`document.querySelector('.vault-folder-row[data-folder-id="${parent}"] .vault-chevron:not(.is-open)')?.click(); return true;`);
      if (!(await s.run(`return !!document.querySelector('[data-folder-id="${folderId}"]');`))) return false;
      if (!(await s.run("return !!document.querySelector('[data-testid=meeting-page][data-state=ready]');"))) await s.click(`//*[@data-folder-id='${folderId}']`);
      return s.run("return !!document.querySelector('[data-testid=meeting-page][data-state=ready]');");
    },
    60_000,
  );
}

// The knowledge chat opened from the sidebar, its conversations listed.
export async function openKnowledge(s) {
  await s.click("//*[@data-testid='sidebar-knowledge']");
  await eventually("the knowledge chat", () => shown(s, "knowledge-view"), 30_000);
  await eventually("its conversations listed", () => s.run("return !document.querySelector('[data-testid=list-loading]');"), 30_000);
}

// `question` typed into the knowledge chat's question field with the keyboard and sent.
export async function askKnowledge(s, desktop, question) {
  await desktop.clickElement(s, "//*[@data-testid='composer']//textarea");
  await eventually("the question field's focus", () => s.run("return document.activeElement?.closest('[data-testid=composer]') !== null && document.activeElement?.tagName === 'TEXTAREA';"));
  await desktop.type(question);
  await eventually("the typed question", () => s.run("return document.querySelector('[data-testid=composer] textarea').value === arguments[0];", question));
  await desktop.key("Return");
}

// What the knowledge chat's last turn shows (null before the first).
export const lastTurn = (s) =>
  s.run(`const turns = [...document.querySelectorAll('[data-testid=turn]')];
    const t = turns[turns.length - 1];
    if (!t) return null;
    return { count: turns.length, user: t.querySelector('[data-testid=user-message]')?.innerText ?? null,
      answer: t.querySelector('[data-testid=answer]')?.innerText ?? null,
      failure: t.querySelector('[data-testid=turn-error]')?.innerText ?? null,
      ledger: t.querySelector('[data-testid=step-ledger]')?.innerText ?? null,
      running: t.querySelector('[data-testid=step-ledger]')?.dataset.running ?? null };`);

// A meeting titled `title` recorded in Inbox while its page is watched: started, its page opened,
// recorded until the live pass has written a line, stopped, and processed (completed or failed).
// Its session id.
export async function recordWatchedMeeting(s, title) {
  const started = await startMeeting(s, "Inbox", title);
  if (typeof started?.id !== "string") throw new Error(`the meeting did not start: ${JSON.stringify(started)}`);
  await s.invoke("plugin:event|emit", { event: "quickask://open", payload: { kind: "meeting", id: started.id } });
  await eventually("the meeting page", () => shown(s, "meeting-page"), 60_000);
  await eventually("the speech transcribed live", async () => (await s.invoke("get_meeting_transcript_segments", { sessionId: started.id })).length > 0, 60_000);
  await s.invoke("stop_meeting_recording", {});
  await eventually("the session processed", async () => ["completed", "failed"].includes((await s.invoke("get_session", { sessionId: started.id }))?.status), 90_000);
  return started.id;
}

// What a meeting's page shows in its processing bar, and in its summary tab.
export const processingBarText = (s) => s.run("return document.querySelector('[data-testid=processing-bar]')?.innerText ?? null;");
export const summaryText = (s) => s.run("return document.querySelector('[data-testid=meeting-editor][data-tab=summary]')?.innerText ?? null;");

// Through the slash menu's "Image" (or `kind` "video") and its file chooser: on a note page and
// on a folder page.
export async function chooseThroughSlashMenu(s, desktop, editorXpath, file, kind = "image") {
  await desktop.clickElement(s, editorXpath);
  await desktop.key("ctrl+End");
  await desktop.key("Return");
  await desktop.type(`/${kind}`);
  await eventually("the slash menu", () => shown(s, "slash-menu"));
  await desktop.key("Return");
  await eventually("the picture chooser", () => shown(s, "media-popover"));
  await s.type("//input[@data-testid='media-file']", file);
}
