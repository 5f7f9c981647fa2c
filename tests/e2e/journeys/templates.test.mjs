// The templates a finished meeting is written with, as a person meets them: a meeting bundle
// made in the Templates section and put in use, the meeting's summary, title and action items
// then written with its prompts by a language model on 127.0.0.1 set up through the window, and
// the summary written again from the meeting page in another bundle's style.
import assert from "node:assert/strict";
import path from "node:path";

import {
  eventually,
  journey,
  pastOnboarding,
  processingBarText,
  recordWatchedMeeting,
  shown,
  startLanguageModelStandIn,
  startSpeechStandIn,
  summaryText,
  useLanguageModelServer,
  useSpeechServer,
  writeSpeechHost,
} from "../desktop.mjs";

const SAID = "The harbour survey starts with the north wall. Bruno will send the soundings by Monday.";

// The bundle's three prompts, each with a word the stand-in tells it by.
const PROMPTS = {
  title: "TITLE-MARK: name this harbour meeting in a few words.",
  summary: "SUMMARY-MARK: summarise the meeting as three short bullets.",
  actions: "ACTIONS-MARK: list the follow-ups as a checklist.",
};

function answer(asked) {
  const instructions = String(asked.messages?.[0]?.content ?? "");
  if (instructions.includes("TITLE-MARK")) return "Harbour wall survey";
  if (instructions.includes("SUMMARY-MARK")) return "- The north wall was surveyed first.";
  if (instructions.includes("ACTIONS-MARK")) return "- [ ] Bruno sends the soundings by Monday";
  if (/title/i.test(instructions.slice(0, 200))) return "Built-in title";
  if (/action item/i.test(instructions.slice(0, 200))) return "- [ ] Built-in item";
  return "- Built-in summary line.";
}

// `reply` may change what the model answers; `answer` gives the usual reply.
async function setUp(s, desktop, reply = answer) {
  const speech = await startSpeechStandIn({ text: SAID });
  const model = await startLanguageModelStandIn({ models: ["stand-in-llama"], reply: (asked) => reply(asked) });
  await pastOnboarding(s);
  await useSpeechServer(s, { baseUrl: speech.baseUrl });
  await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: "stand-in-llama" });
  return { speech, model, close: () => Promise.all([speech.close(), model.close()]) };
}

const speakingHost = (artifacts) => writeSpeechHost(path.join(artifacts, "audio"), { microphone: SAID });

// A field of the templates editor filled from the keyboard, as a person types.
async function typeInto(s, desktop, testid, text) {
  await desktop.clickElement(s, `//*[@data-testid='${testid}']`);
  await eventually(`${testid} focused`, () => s.run("return document.activeElement?.dataset?.testid === arguments[0];", testid));
  await desktop.key("ctrl+a");
  await desktop.type(text);
  await eventually(`${testid} holding the text`, () => s.run("return document.querySelector(`[data-testid=\"${arguments[0]}\"]`).value === arguments[1];", testid, text));
}

async function openTemplates(s) {
  await s.click("//*[@data-testid='sidebar-templates']");
  await eventually("the templates section", () => shown(s, "templates-view"), 30_000);
}

const rowOf = (name) => `//*[@data-testid='templates-row'][.//*[contains(@class,'templates-row-name')][normalize-space(.)=${JSON.stringify(name)}]]`;

async function newBundle(s, desktop, name, prompts) {
  await openTemplates(s);
  await s.click("//*[@data-testid='templates-tab-meeting']");
  await s.click("//*[@data-testid='templates-new']");
  await eventually("the editor", () => shown(s, "templates-editor"));
  await typeInto(s, desktop, "templates-name", name);
  await typeInto(s, desktop, "templates-titlePrompt", prompts.title);
  await typeInto(s, desktop, "templates-summaryPrompt", prompts.summary);
  await typeInto(s, desktop, "templates-actionItemsPrompt", prompts.actions);
  await s.click("//*[@data-testid='templates-save']");
  await eventually("the bundle listed", async () => (await s.find(rowOf(name)).catch(() => null)) !== null, 30_000);
}

const styleTrigger = (s) => s.run("return document.querySelector('[data-testid=summary-style]')?.innerText.trim() ?? null;");

journey(
  "a meeting bundle made in Templates and put in use writes the meeting's summary, title and action items with its prompts",
  async ({ s, desktop }) => {
    const stand = await setUp(s, desktop);
    try {
      await newBundle(s, desktop, "Harbour notes", PROMPTS);
      await s.click(`${rowOf("Harbour notes")}//*[@data-testid='templates-use']`);
      await eventually("the bundle in use", () => s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.dataset.inUse === 'true';", rowOf("Harbour notes")));

      // Started without a title of the person's, which would stay the meeting's: the bundle's
      // title prompt names it.
      const id = await recordWatchedMeeting(s, "");
      await eventually("the run's end", async () => (await s.invoke("get_processing_state", { sessionId: id }))?.finished_at, 90_000);
      const state = await s.invoke("get_processing_state", { sessionId: id });
      assert.ok(state.stages.every((st) => st.state !== "failed"), JSON.stringify(state.stages));
      await s.click("//*[@data-testid='meeting-tab-summary']");
      await eventually("the bundle's summary on the page", async () => (await summaryText(s))?.includes("The north wall was surveyed first."), 60_000);
      const session = await s.invoke("get_session", { sessionId: id });
      assert.equal(session.title, "Harbour wall survey");
      const items = await s.invoke("list_session_action_items", { sessionId: id });
      assert.match(JSON.stringify(items), /Bruno sends the soundings/);

      // The page was open while the meeting was processed: its summary style names the bundle
      // that wrote the summary, and the menu marks that style as the one applied.
      await eventually("the style that wrote the summary", async () => (await styleTrigger(s)) === "Harbour notes · Summary", 30_000).catch(async (error) => {
        error.message += `: the button says ${JSON.stringify(await styleTrigger(s))}`;
        throw error;
      });
      await s.click("//*[@data-testid='summary-style']");
      await eventually("the style menu", () => shown(s, "summary-style-menu"));
      assert.equal(await s.run("return document.querySelector('[data-testid=summary-style-menu] [data-value=enhanced]')?.getAttribute('aria-checked');"), "true");
    } finally {
      await stand.close();
    }
  },
  { session: async (artifacts) => ({ audio: await speakingHost(artifacts) }), timeout: 300_000 },
);

journey(
  "a meeting without follow-ups, written with the user's own bundle, says everything is in rather than that the action items stopped",
  async ({ s, desktop }) => {
    // As the prompt allows: no follow-ups, so the model answers nothing for them.
    const stand = await setUp(s, desktop, (asked) => (String(asked.messages?.[0]?.content ?? "").includes("ACTIONS-MARK") ? "" : answer(asked)));
    try {
      await newBundle(s, desktop, "Harbour notes", { ...PROMPTS, actions: "ACTIONS-MARK: list the follow-ups as a checklist; answer nothing when there are none." });
      await s.click(`${rowOf("Harbour notes")}//*[@data-testid='templates-use']`);
      await eventually("the bundle in use", () => s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.dataset.inUse === 'true';", rowOf("Harbour notes")));

      const id = await recordWatchedMeeting(s, "Harbour survey");
      const state = await eventually("the run's end", async () => {
        const now = await s.invoke("get_processing_state", { sessionId: id });
        return now?.finished_at ? now : null;
      }, 90_000);
      assert.ok(stand.model.asked("/v1/chat/completions").some((r) => String(r.json?.messages?.[0]?.content ?? "").includes("ACTIONS-MARK")));
      assert.ok(state.stages.every((st) => st.state !== "failed"), JSON.stringify(state.stages));
      await eventually("the bar saying everything is in", async () => /Everything's in/.test((await processingBarText(s)) ?? ""), 30_000).catch(async (error) => {
        error.message += `: the bar says ${JSON.stringify(await processingBarText(s))}`;
        throw error;
      });
      assert.deepEqual(await s.invoke("list_session_action_items", { sessionId: id }), []);
    } finally {
      await stand.close();
    }
  },
  { session: async (artifacts) => ({ audio: await speakingHost(artifacts) }), timeout: 300_000 },
);

// The program's own question window titled `title` (a GTK dialog over the main window).
async function dialogTitled(s, desktop, title) {
  return eventually(`the question "${title}"`, async () => {
    for (const pid of s.pids())
      for (const id of await desktop.windowsOf(pid)) if ((await desktop.windowName(id).catch(() => "")) === title) return id;
    return null;
  }, 30_000);
}

async function noDialogTitled(s, desktop, title) {
  await eventually(`the question "${title}" answered`, async () => {
    for (const pid of s.pids())
      for (const id of await desktop.windowsOf(pid)) if ((await desktop.windowName(id).catch(() => "")) === title) return false;
    return true;
  }, 30_000);
}

journey(
  "a template being written is not thrown away by a click on another template: the editor asks first, and keeps the text when told to",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openTemplates(s);
    await s.click("//*[@data-testid='templates-tab-meeting']");
    await s.click("//*[@data-testid='templates-new']");
    await eventually("the editor", () => shown(s, "templates-editor"));
    await typeInto(s, desktop, "templates-name", "Harbour notes");
    await typeInto(s, desktop, "templates-summaryPrompt", PROMPTS.summary);

    // A look at the default template: asked, and kept writing.
    await s.click(rowOf("Default meeting"));
    const asked = await dialogTitled(s, desktop, "Discard changes");
    await desktop.activate(asked);
    await desktop.key("Escape");
    await noDialogTitled(s, desktop, "Discard changes");
    assert.equal(await s.run("return document.querySelector('[data-testid=templates-summaryPrompt]')?.value;"), PROMPTS.summary);
    assert.equal(await s.run("return document.querySelector('[data-testid=templates-name]')?.value;"), "Harbour notes");

    // Told to discard: the default template opens.
    await s.click(rowOf("Default meeting"));
    await desktop.activate(await dialogTitled(s, desktop, "Discard changes"));
    await desktop.key("Return");
    await noDialogTitled(s, desktop, "Discard changes");
    await eventually("the default template in the editor", () => s.run("return document.querySelector('[data-testid=templates-name]')?.value === 'Default meeting';"));

    // Opened and left as it was: another row opens without a question.
    await s.click("//*[@data-testid='templates-tab-dictation']");
    await eventually("the dictation templates", () => s.run("return document.querySelectorAll('[data-testid=templates-row]').length > 1;"));
    await s.click("(//*[@data-testid='templates-row'])[1]");
    await eventually("the first dictation template", () => s.run("return document.querySelector('[data-testid=templates-bodyPrompt]')?.value.length > 0;"));
    await s.click("(//*[@data-testid='templates-row'])[2]");
    await eventually("the second dictation template", () =>
      s.run("return document.querySelector('[data-testid=templates-row].selected') === document.querySelectorAll('[data-testid=templates-row]')[1];"),
    );
  },
  { timeout: 200_000 },
);
