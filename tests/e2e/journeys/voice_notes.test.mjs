// A voice note as a person makes one in the real window: started from Home's "Record a note"
// with a title, notes typed into the recorder while it records, stopped from the recorder, and
// the note's page then holding what was typed, beside its player, and its Ask pane saying what
// to do while no language model is chosen.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";

import {
  USER,
  eventually,
  inRecorder,
  journey,
  pastOnboarding,
  recorderPage,
  shown,
  startLanguageModelStandIn,
  startSpeechStandIn,
  useLanguageModelServer,
  useSpeechServer,
  writeSpeechHost,
} from "../desktop.mjs";

const SAID = "The quarry survey starts with the north face and the drainage plan for the spring. ";

// A voice note "Quarry walk" started from Home's recording sheet, as a person starts one; its
// session id once the recorder shows it.
async function startVoiceNoteFromHome(s, pages) {
  await s.click("//*[@data-testid='home-record-note']");
  await eventually("the recording sheet", () => shown(s, "recording-sheet"));
  await s.click("//*[@data-testid='sheet-mode-audio']");
  await s.type("//*[@data-testid='sheet-title']", "Quarry walk");
  await s.click("//*[@data-testid='sheet-start']");
  const active = await eventually("the voice note recording", () => s.invoke("get_active_meeting_recording"), 60_000);
  const sessionId = active.id ?? active.session_id;
  await inRecorder(s, pages, () =>
    eventually("the recorder on the voice note", () => s.run("const p = document.querySelector('[data-testid=recorder]'); return p?.dataset.mode === 'expanded' && p.dataset.session === arguments[0];", sessionId), 30_000),
  );
  return sessionId;
}

journey(
  "a voice note started from Home keeps the notes typed into the recorder and stays a recording page",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const pages = await recorderPage(s);
    try {
      const sessionId = await startVoiceNoteFromHome(s, pages);
      await inRecorder(s, pages, async () => {
        await s.click("//*[@data-testid='recorder-tab-notes']");
        await desktop.clickElement(s, "//*[@data-testid='recorder-notes']");
        await eventually("the scratchpad's focus", () => s.run("return document.activeElement?.dataset.testid === 'recorder-notes';"));
        await desktop.type("North face first");
        await eventually("the scratchpad saved", () => s.run("return document.querySelector('[data-testid=recorder-save-status]')?.dataset.status === 'saved';"), 30_000);
        // The recorder hides itself as the note stops, before WebDriver hears back from a click;
        // the press is made in the page.
        await s.run("document.querySelector('[data-testid=recorder-end]').click();");
      });
      await eventually("the voice note stopped", async () => (await s.invoke("get_active_meeting_recording")) === null, 60_000);

      const inbox = path.join(s.root, USER, "vault/folders/Inbox");
      const folder = readdirSync(inbox).find((name) => name.includes("quarry-walk"));
      assert.ok(folder, readdirSync(inbox).join(", "));
      const file = path.join(inbox, folder, "index.md");
      await eventually("the notes in the note's page", () => /North face first/.test(readFileSync(file, "utf8")), 30_000);
      const text = readFileSync(file, "utf8");
      assert.match(text, /^---\n[\s\S]*kind: recording[\s\S]*session_id: /, text);
      assert.match(text, /display_name: Quarry walk/, text);
      const meta = await s.invoke("get_recording_meta", { relPath: `folders/Inbox/${folder}/index.md` });
      assert.equal(meta.session_id, sessionId, JSON.stringify(meta));
      assert.equal(meta.media, "audio");

      // The notice that the recording was saved opens its page: the player, and the notes typed
      // in the recorder in its editor, where more can be written and is kept with the recording.
      await s.click("//*[@data-sonner-toast]//button[normalize-space(.)='Open']");
      await eventually("the recording page", () => shown(s, "recording-page"), 30_000);
      await eventually("the player", () => shown(s, "recording-player"), 30_000);
      await eventually("the typed notes in the editor", () => s.run("return document.querySelector('[data-testid=recording-page] [data-testid=rich-editor]')?.textContent.includes('North face first');"));
      await desktop.clickElement(s, "//*[@data-testid='recording-page']//*[@data-testid='rich-editor']");
      await eventually("the editor's focus", () => s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"));
      await desktop.key("ctrl+End");
      await desktop.key("Return");
      await desktop.type("Drainage after lunch");
      await eventually("the page's edit saved", () => /Drainage after lunch/.test(readFileSync(file, "utf8")), 30_000);
      const edited = readFileSync(file, "utf8");
      assert.match(edited, /^---\n[\s\S]*kind: recording[\s\S]*session_id: /, edited);
      assert.match(edited, /North face first/, edited);
      const again = await s.invoke("get_recording_meta", { relPath: `folders/Inbox/${folder}/index.md` });
      assert.equal(again.session_id, sessionId, JSON.stringify(again));


      // Asked about before any language model is chosen, the Ask pane says where to choose one,
      // and the question waits in its field to be sent again.
      await s.click("//*[@data-testid='recording-ask-toggle']");
      await s.type("//*[@data-testid='recording-ask']//input", "What comes first?");
      await desktop.key("Return");
      await eventually("the Ask pane's error", () => s.run("return !!document.querySelector('[data-testid=recording-ask] [role=alert]');"), 60_000);
      const told = await s.run("return document.querySelector('[data-testid=recording-ask] [role=alert]').innerText;");
      assert.match(told, /Settings → Models/, told);
      assert.doesNotMatch(told, /Provider '' not found/, told);
      assert.equal(await s.run("return document.querySelector('[data-testid=recording-ask] input').value;"), "What comes first?");
    } finally {
      await s.invoke("stop_recording_note", {}).catch(() => {});
    }
  },
  {
    timeout: 300_000,
    session: async (folder) => ({
      audio: await writeSpeechHost(path.join(folder, "audio"), { microphone: SAID.repeat(8) }),
    }),
  },
);

journey(
  "notes typed on a voice note's page while the program writes its document keep both the typed lines and the document",
  async ({ s, desktop }) => {
    const DOC = "The survey starts at the north face.";
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    const speech = await startSpeechStandIn({ text: SAID });
    const model = await startLanguageModelStandIn({
      models: ["stand-in-llama"],
      // The document is held back until the person is typing on the page.
      reply: async (asked) => {
        if (/into a written document/.test(String(asked.messages?.[0]?.content ?? ""))) {
          await gate;
          return `${DOC}\n\n\`\`\`json\n[{"title":"North face","start_secs":0}]\n\`\`\``;
        }
        return "A reply.";
      },
    });
    const pages = await recorderPage(s);
    try {
      await pastOnboarding(s);
      await useSpeechServer(s, { baseUrl: speech.baseUrl });
      await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: "stand-in-llama" });
      await s.click("//*[@data-testid='sidebar-home']");
      await eventually("Home", () => shown(s, "home-view"), 30_000);
      const sessionId = await startVoiceNoteFromHome(s, pages);
      await inRecorder(s, pages, async () => {
        await s.run("document.querySelector('[data-testid=recorder-end]').click();");
      });
      await eventually("the voice note stopped", async () => (await s.invoke("get_active_meeting_recording")) === null, 60_000);
      await s.click("//*[@data-sonner-toast]//button[normalize-space(.)='Open']");
      await eventually("the recording page", () => shown(s, "recording-page"), 30_000);
      await eventually("the document asked for", () => model.asked("/v1/chat/completions").some((r) => /into a written document/.test(JSON.stringify(r.json ?? ""))), 90_000);

      // Typing on the page as the document arrives.
      await desktop.clickElement(s, "//*[@data-testid='recording-page']//*[@data-testid='rich-editor']");
      await eventually("the editor's focus", () => s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=rich-editor]');"));
      await desktop.key("ctrl+End");
      await desktop.type("Drainage after lunch");
      release();

      const inbox = path.join(s.root, USER, "vault/folders/Inbox");
      const folder = readdirSync(inbox).find((name) => name.includes("quarry-walk"));
      const file = path.join(inbox, folder, "index.md");
      await eventually("the document and the typed line in the file", () => {
        const text = readFileSync(file, "utf8");
        return text.includes(DOC) && text.includes("Drainage after lunch");
      }, 60_000).catch((error) => {
        error.message += `: the file holds ${JSON.stringify(readFileSync(file, "utf8"))}`;
        throw error;
      });
      await eventually("the page saved", () => s.run("return document.querySelector('[data-testid=recording-save-state]')?.dataset.state !== 'saving';"), 30_000);
      const editorText = await s.run("return document.querySelector('[data-testid=recording-page] [data-testid=rich-editor]').textContent;");
      assert.ok(editorText.includes(DOC) && editorText.includes("Drainage after lunch"), editorText);
      const text = readFileSync(file, "utf8");
      assert.ok(text.includes(DOC) && text.includes("Drainage after lunch"), text);
      assert.match(text, /^doc_generated_at: /m, text);
    } finally {
      release();
      await s.invoke("stop_recording_note", {}).catch(() => {});
      await speech.close();
      await model.close();
    }
  },
  {
    timeout: 300_000,
    session: async (folder) => ({
      audio: await writeSpeechHost(path.join(folder, "audio"), { microphone: SAID.repeat(2) }),
    }),
  },
);
