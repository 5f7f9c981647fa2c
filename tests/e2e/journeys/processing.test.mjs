// What happens after a meeting is recorded, as a person meets it: the meeting page's processing
// status, the summary written by a language model on 127.0.0.1 set up through the window, and
// what the page says when that model does not answer.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";

import {
  USER,
  eventually,
  journey,
  pastOnboarding,
  processingBarText,
  recordWatchedMeeting,
  shown,
  startLanguageModelStandIn,
  startSpeechStandIn,
  summaryText,
  json,
  useLanguageModelServer,
  useSpeechServer,
  writeSpeechHost,
} from "../desktop.mjs";

const SAID = "The pier review starts with the east pilings. Alice will send the tide tables by Friday.";

// What the stand-in model answers, told apart by the template's instructions.
function answer(asked) {
  const instructions = String(asked.messages?.[0]?.content ?? "").slice(0, 200);
  if (/title/i.test(instructions)) return "Pier review with Alice";
  if (/action item/i.test(instructions)) return "- [ ] Alice sends the tide tables by Friday";
  return "- The east pilings were reviewed.\n- Alice sends the tide tables.";
}

const speakingHost = (artifacts) => writeSpeechHost(path.join(artifacts, "audio"), { microphone: SAID });

// The stand-ins set up as a person does: the speech server for meetings, the language model
// through Settings. `model.down` makes the model answer 500 to every completion.
async function setUp(s, desktop) {
  const speech = await startSpeechStandIn({ text: SAID });
  const model = await startLanguageModelStandIn({
    models: ["stand-in-llama"],
    reply: async (asked) => {
      if (model.down) throw new Error("the model is down");
      // A title asked for is counted, and held back while the journey holds the gate.
      if (/title/i.test(String(asked.messages?.[0]?.content ?? "").slice(0, 200))) {
        model.titlesAsked += 1;
        await model.titleGate;
      }
      // The transcript cleanup's numbered lines: every line kept, in the journey's wording.
      if (model.cleanup && /\[0\] /.test(String(asked.messages?.at(-1)?.content ?? ""))) return JSON.stringify({ keep: [{ i: 0, text: model.cleanup }] });
      return answer(asked);
    },
  });
  model.down = false;
  model.titlesAsked = 0;
  model.titleGate = null;
  await pastOnboarding(s);
  await useSpeechServer(s, { baseUrl: speech.baseUrl });
  await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: "stand-in-llama" });
  return { speech, model, close: () => Promise.all([speech.close(), model.close()]) };
}

// A meeting of a few seconds of speech, watched on its page while it records, then stopped; its
// page shows the transcript the live pass wrote.
async function recordMeeting(s, title) {
  const id = await recordWatchedMeeting(s, title);
  assert.match(s.log(), /Started shared microphone capture to '[^']+'/);
  await eventually("the transcript on the page after the stop", async () => (await transcriptText(s)).includes(SAID), 30_000).catch(async (error) => {
    error.message += `: the page shows ${JSON.stringify(await s.run("return document.querySelector('[data-testid=meeting-panel]')?.innerText;"))}`;
    throw error;
  });
  await s.click("//*[@data-testid='meeting-tab-summary']");
  return id;
}

const transcriptText = (s) => s.run("return [...document.querySelectorAll('[data-testid=transcript-text]')].map((e) => e.innerText).join(' | ');");
const barState = (s) => s.run("return document.querySelector('[data-testid=processing-bar]')?.dataset.state ?? null;");

journey(
  "a meeting whose model does not answer says the summary and the cleanup stopped, until the summary is written again from the menu",
  async ({ s, desktop }) => {
    const stand = await setUp(s, desktop);
    try {
      stand.model.down = true;
      const id = await recordMeeting(s, "Pier review");
      // The summary and the action items; the title typed at the start is not asked for.
      await eventually("the model asked and refused", () => stand.model.asked("/v1/chat/completions").length >= 2, 90_000);
      const finished = await eventually("the run's end", async () => {
        const state = await s.invoke("get_processing_state", { sessionId: id });
        return state?.finished_at ? state : null;
      }, 90_000);
      assert.equal(finished.stages.find((st) => st.id === "summary").state, "failed", JSON.stringify(finished.stages));
      // Not "Everything's in": the page says which step stopped and the model's own reason,
      // and still says it well after the four seconds a finished run is shown.
      await eventually("the bar saying the summary stopped", async () => (await barState(s)) === "incomplete", 30_000);
      const said = await processingBarText(s);
      assert.match(said, /Wrote the summary stopped — .*the model is down/, said);
      assert.doesNotMatch(said, /Everything's in/);
      const since = Date.now();
      await eventually("six seconds later", () => Date.now() - since > 6_000, 10_000);
      assert.equal(await barState(s), "incomplete", await processingBarText(s));

      // A cleanup asked of the same model says it could not be done, not that nothing changed.
      await closeNotices(s);
      await s.click("//*[@data-testid='transcript-clean-up']");
      await eventually("the cleanup's answer", async () => (await shown(s, "cleanup-failed")) || (await shown(s, "cleanup-apply")), 60_000);
      assert.equal(await shown(s, "cleanup-failed"), true, await s.run("return document.querySelector('[data-testid=cleanup-dialog]')?.innerText;"));
      assert.match(await s.run("return document.querySelector('[data-testid=cleanup-failed]').innerText;"), /Couldn't clean the transcript/);
      await s.click("//*[@data-testid='cleanup-failed']//button[normalize-space(.)='Close']");
      await eventually("the dialog closed", async () => !(await shown(s, "cleanup-dialog")));

      // The model answers again: the summary menu writes it, and the bar no longer says the
      // summary stopped.
      stand.model.down = false;
      await s.click("//*[@data-testid='summary-style']");
      await s.click("//*[@data-testid='summary-style-menu']//*[@data-testid='style-option'][@data-value='enhanced']");
      await eventually("the summary on the page", async () => (await summaryText(s))?.includes("The east pilings were reviewed."), 60_000);
      await eventually("the bar no longer blaming the summary", async () => !/Wrote the summary stopped/.test((await processingBarText(s)) ?? ""), 30_000);
    } finally {
      await stand.close();
    }
  },
  { session: async (artifacts) => ({ audio: await speakingHost(artifacts) }), timeout: 300_000 },
);

const titleField = (s) => s.run("const f = document.querySelector('[data-testid=meeting-title]'); return f ? { value: f.value, readOnly: f.readOnly } : null;");
const runEnded = (s, id) =>
  eventually("the run's end", async () => (await s.invoke("get_processing_state", { sessionId: id }))?.finished_at, 90_000);

journey(
  "a title the person gives a meeting, as it starts or on its page while the model writes one, stays its title",
  async ({ s, desktop }) => {
    const stand = await setUp(s, desktop);
    try {
      // Typed as the meeting started: the model is not asked for a title at all.
      const typed = await recordMeeting(s, "Pier review");
      await runEnded(s, typed);
      await eventually("the summary", async () => (await summaryText(s))?.includes("The east pilings were reviewed."), 60_000);
      assert.equal(stand.model.titlesAsked, 0);
      assert.equal((await s.invoke("get_session", { sessionId: typed })).title, "Pier review");
      assert.deepEqual(await titleField(s), { value: "Pier review", readOnly: false });

      // Started without one, and named on its page once the transcript is done, while the
      // model is still writing its title: the person's title stays, on the page and in the file.
      let release;
      stand.model.titleGate = new Promise((resolve) => (release = resolve));
      const named = await recordMeeting(s, null);
      await eventually("the model asked for a title", () => stand.model.titlesAsked === 1, 90_000);
      await eventually("the title open to typing", async () => (await titleField(s))?.readOnly === false, 30_000);
      await desktop.clickElement(s, "//*[@data-testid='meeting-title']");
      await desktop.key("ctrl+a");
      await desktop.type("Harbour budget");
      await eventually("the typed title saved", async () => (await s.invoke("get_session", { sessionId: named }))?.title === "Harbour budget", 30_000);
      release();
      await runEnded(s, named);
      const row = await s.invoke("get_session", { sessionId: named });
      assert.equal(row.title, "Harbour budget");
      await eventually("the typed title in its field", async () => (await titleField(s))?.value === "Harbour budget", 30_000);
      const file = path.join(s.root, USER, "vault", "folders", row.folder_id, "index.md");
      assert.match(readFileSync(file, "utf8"), /^title: Harbour budget$/m);
    } finally {
      stand.model.titleGate = null;
      await stand.close();
    }
  },
  { session: async (artifacts) => ({ audio: await speakingHost(artifacts) }), timeout: 400_000 },
);

// A local Ollama runtime where this machine's Ollama listens (127.0.0.1:11434, free in the
// journeys' own network namespace): its version, which models it has, a pull that streams its
// progress and then has the model, and chat completions through its OpenAI-compatible path.
async function startOllamaStandIn() {
  const pulled = new Set();
  const server = createServer((request, response) => {
    const parts = [];
    request.on("data", (part) => parts.push(part));
    request.on("end", () => {
      const route = request.url.split("?")[0];
      const body = Buffer.concat(parts);
      const asked = body.length ? JSON.parse(body.toString("utf8")) : {};
      if (route === "/api/version") return json(response, 200, { version: "0.9.0" });
      if (route === "/api/show") return pulled.has(asked.model) ? json(response, 200, { modelfile: "" }) : json(response, 404, { error: "model not found" });
      if (route === "/api/pull") {
        response.writeHead(200, { "Content-Type": "application/x-ndjson" });
        response.write(`${JSON.stringify({ status: "pulling manifest" })}\n`);
        response.write(`${JSON.stringify({ status: "downloading", completed: 50, total: 100 })}\n`);
        pulled.add(asked.model);
        return response.end(`${JSON.stringify({ status: "success" })}\n`);
      }
      if (route === "/v1/chat/completions") {
        const content = answer(asked);
        return json(response, 200, { id: "c", object: "chat.completion", created: 0, model: asked.model, choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }] });
      }
      json(response, 404, { error: `no route ${route}` });
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", (error) => reject(new Error(`the Ollama stand-in needs 127.0.0.1:11434: ${error.message}`)));
    server.listen(11434, "127.0.0.1", resolve);
  });
  return {
    pulled,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}

journey(
  "a meeting recorded before any model is set up waits for one, and the model set up from its page writes the summary",
  async ({ s }) => {
    const speech = await startSpeechStandIn({ text: SAID });
    const ollama = await startOllamaStandIn();
    try {
      await pastOnboarding(s);
      await useSpeechServer(s, { baseUrl: speech.baseUrl });
      const id = await recordMeeting(s, "Pier review");
      await s.click("//*[@data-testid='meeting-tab-summary']");
      await eventually("the summary waiting for a model", () => shown(s, "summary-waiting"), 90_000);
      assert.equal(await s.invoke("get_pending_summary_state", { sessionId: id }), "needs_runtime");

      await s.click("//*[@data-testid='summary-set-up-ai']");
      await eventually("the local AI set-up", () => shown(s, "local-ai-dialog"));
      await s.click("//*[@data-testid='local-ai-dialog']//*[@data-testid='download']");
      await eventually("the model ready", () => shown(s, "model-ready"), 60_000);
      assert.equal(ollama.pulled.size, 1);

      // As the card promised: the summary comes by itself once the model is there.
      await eventually("the summary written by the local model", async () => (await summaryText(s))?.includes("The east pilings were reviewed."), 90_000);
      assert.equal(await shown(s, "summary-waiting"), false);
      assert.equal(await s.invoke("get_pending_summary_state", { sessionId: id }), null);
    } finally {
      await speech.close();
      await ollama.close();
    }
  },
  { session: async (artifacts) => ({ audio: await speakingHost(artifacts) }), timeout: 300_000 },
);

// The notices in the window's corner (the locked keyring's one about the speech key) closed by
// their buttons, as they come and go: they lie over the bottom of a dialog.
async function closeNotices(s) {
  await eventually("no notice over the dialog", () =>
    s.run("const open = [...document.querySelectorAll('[data-sonner-toast] [data-close-button]')]; open.forEach((b) => b.click()); return open.length === 0;"),
  );
}


journey(
  "a transcript cleaned up and then transcribed again shows the new transcript, not the old cleanup",
  async ({ s, desktop }) => {
    const CLEANED = "Pier review: east pilings first, tide tables from Alice on Friday.";
    const stand = await setUp(s, desktop);
    stand.model.cleanup = CLEANED;
    try {
      const id = await recordMeeting(s, "Pier review");
      await eventually("the summary", async () => (await summaryText(s))?.includes("The east pilings were reviewed."), 90_000);
      await eventually("the transcript as said", async () => (await transcriptText(s)).includes(SAID), 60_000);

      // Clean up: the model's wording, applied.
      await s.click("//*[@data-testid='transcript-clean-up']");
      await eventually("the proposal", () => shown(s, "cleanup-apply"), 60_000);
      await closeNotices(s);
      await s.click("//*[@data-testid='cleanup-accept-all']");
      await s.click("//*[@data-testid='cleanup-apply']");
      await eventually("the cleaned transcript", async () => (await transcriptText(s)).includes(CLEANED), 60_000);

      // Transcribed again from the recording: the page shows what the new pass heard.
      const batches = stand.speech.asked("/v1/audio/transcriptions").length;
      await s.click("//*[@data-testid='transcript-reprocess']");
      await s.click("//*[@data-testid='redo-confirm']");
      await eventually("the new transcription asked for", () => stand.speech.asked("/v1/audio/transcriptions").length > batches, 90_000);
      await eventually("the session completed again", async () => (await s.invoke("get_session", { sessionId: id }))?.status === "completed", 90_000);
      // Opened again, as the next visit reads it.
      await s.click("//*[@data-testid='sidebar-home']");
      await eventually("Home", () => shown(s, "home-view"), 30_000);
      await s.invoke("plugin:event|emit", { event: "quickask://open", payload: { kind: "meeting", id } });
      await eventually("the meeting page", () => shown(s, "meeting-page"), 60_000);
      await eventually("the new transcript on the page", async () => {
        const shownText = await transcriptText(s);
        return shownText.includes(SAID) && !shownText.includes(CLEANED);
      }, 60_000).catch(async (error) => {
        error.message += `: the page shows ${JSON.stringify(await transcriptText(s))}`;
        throw error;
      });
      const segments = await s.invoke("get_meeting_transcript_segments", { sessionId: id });
      assert.ok(segments.every((seg) => !seg.text.includes(CLEANED)), JSON.stringify(segments));
    } finally {
      await stand.close();
    }
  },
  {
    session: async (artifacts) => ({ audio: await speakingHost(artifacts) }),
    timeout: 300_000,
  },
);
