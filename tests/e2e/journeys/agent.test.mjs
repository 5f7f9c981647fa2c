// The knowledge chat and Quick Ask as a person uses them in the real window, against an
// OpenAI-compatible model on 127.0.0.1 chosen in Settings: a question answered after the model
// asked for one of the vault's tools, the conversation kept across a restart, a model that
// refuses the request said in the turn with what to do, the local agent runtime switched on for
// chat said with where to switch it off, an answer cut off on its way said with what to do, and
// a Quick Ask answer kept as a note.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";

import { USER, appSettings, askKnowledge, eventually, journey, json, lastTurn, openKnowledge, openSettings, pastOnboarding, restartedIn, startLanguageModelStandIn, startStandIn, useLanguageModelServer } from "../desktop.mjs";

// A model name the chat counts as able to drive its tools.
const MODEL = "qwen2.5-7b-instruct";


journey("a question in the knowledge chat is answered after the model searched the meetings, and the conversation is there after a restart", async ({ s, desktop }) => {
  // First the model asks for the meetings search; given its result, it answers.
  const model = await startLanguageModelStandIn({
    models: [MODEL],
    reply: (asked) => {
      const tools = (asked.tools ?? []).map((t) => t.function?.name);
      const toolResults = (asked.messages ?? []).filter((m) => m.role === "tool");
      if (toolResults.length === 0 && tools.includes("search_meetings"))
        return { toolCalls: [{ name: "search_meetings", arguments: { query: "budget" } }] };
      return "Nothing about the budget has been discussed in your meetings yet.";
    },
  });
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
    await openKnowledge(s);
    await eventually("the chat's model named", () => s.run("return document.querySelector('[data-testid=capability]')?.dataset.mode === 'full';"), 30_000);

    await askKnowledge(s, desktop, "What did we decide about the budget?");
    const turn = await eventually("the answer", async () => {
      const t = await lastTurn(s);
      return t?.answer && t.running !== "true" ? t : null;
    }, 120_000);
    assert.equal(turn.user, "What did we decide about the budget?");
    assert.match(turn.answer, /Nothing about the budget has been discussed/);
    assert.equal(turn.failure, null);
    // The model was given the tool's answer before it wrote its own.
    const completions = model.asked("/v1/chat/completions").map((r) => r.json);
    assert.ok(completions.some((c) => (c.messages ?? []).some((m) => m.role === "tool")), "no tool result reached the model");
    assert.ok(turn.ledger && turn.ledger.trim() !== "", "the turn shows no step of its research");

    // The conversation is listed under the question's words, and after a restart it opens with
    // its question and answer.
    await eventually("the conversation listed", () =>
      s.run("return [...document.querySelectorAll('[data-testid=conversation]')].some((c) => c.innerText.includes('What did we decide about the budget?'));"),
    );
    const again = await restartedIn(desktop, s);
    await openKnowledge(again);
    await again.click("//*[@data-testid='conversation'][contains(., 'What did we decide about the budget?')]//button[contains(@class, 'kn-row-title')]");
    const kept = await eventually("the kept turn", async () => {
      const t = await lastTurn(again);
      return t?.answer ? t : null;
    }, 30_000);
    assert.equal(kept.user, "What did we decide about the budget?");
    assert.match(kept.answer, /Nothing about the budget has been discussed/);
  } finally {
    await model.close();
  }
});

journey("a model that refuses the chat's request is said in the turn with what to do, and the question can be asked again", async ({ s, desktop }) => {
  let refuse = true;
  const model = await startStandIn((request, body, response) => {
    const route = request.url.split("?")[0];
    if (request.method === "GET" && route === "/v1/models") return json(response, 200, { object: "list", data: [{ id: MODEL, object: "model" }] });
    if (refuse) return json(response, 401, { error: { message: "Incorrect API key provided", type: "invalid_request_error" } });
    return json(response, 200, {
      id: "chatcmpl-stand-in",
      object: "chat.completion",
      created: Math.floor(Date.now() / 1000),
      model: MODEL,
      choices: [{ index: 0, message: { role: "assistant", content: "Now I can answer." }, finish_reason: "stop" }],
    });
  });
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: `${model.url}/v1`, model: MODEL, role: "Meetings" });
    await openKnowledge(s);
    await askKnowledge(s, desktop, "Summarise my week");
    const failed = await eventually("the refusal told", async () => {
      const t = await lastTurn(s);
      return t?.failure ? t : null;
    }, 120_000);
    // The person learns the model refused the key and where to change it, not a bare status.
    assert.match(failed.failure, /key/i, failed.failure);
    assert.match(failed.failure, /Settings/, failed.failure);
    // The composer is free again: the same question, asked once the model takes it, is answered.
    refuse = false;
    await askKnowledge(s, desktop, "Summarise my week");
    const answered = await eventually("the second answer", async () => {
      const t = await lastTurn(s);
      return t?.count === 2 && t.answer ? t : null;
    }, 120_000);
    assert.match(answered.answer, /Now I can answer/);
  } finally {
    await model.close();
  }
});

journey("Vella with the local agent runtime switched on for chat says where to switch it off, and once it is off the chosen model answers", async ({ s, desktop }) => {
  const model = await startLanguageModelStandIn({ models: [MODEL], reply: "Answered by the chosen model." });
  const toggle = (label) => `//*[@data-testid='settings-frame']//button[@role='switch'][@aria-label=${JSON.stringify(label)}]`;
  const chatSwitch = "Vella chat";
  const forChat = async () => (await appSettings(s)).harness?.enabled_for_chat === true;
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
    await openSettings(s, "Advanced");
    await s.click(toggle("Experimental \u2014 local agent runtime"));
    await eventually("the runtime's own switches", () => s.run("return !!document.querySelector('[data-testid=harness-status]');"), 30_000);
    await s.click(toggle(chatSwitch));
    await eventually("Vella chat on the local agent", forChat, 30_000);

    await openKnowledge(s);
    await askKnowledge(s, desktop, "What is on my plate this week?");
    const failed = await eventually("the turn's failure", async () => {
      const t = await lastTurn(s);
      return t?.failure ? t : null;
    }, 60_000);
    // The person learns where the switch is, on this computer's own terms.
    assert.match(failed.failure, /Settings \u2192 Advanced/, failed.failure);
    assert.doesNotMatch(failed.failure, /\bMac\b/, failed.failure);
    assert.equal(model.asked("/v1/chat/completions").length, 0);

    await openSettings(s, "Advanced");
    await s.click(toggle(chatSwitch));
    await eventually("Vella chat on the chosen model again", async () => !(await forChat()), 30_000);
    await openKnowledge(s);
    await askKnowledge(s, desktop, "What is on my plate this week?");
    const answered = await eventually("the answer", async () => {
      const t = await lastTurn(s);
      return t?.answer && t.running !== "true" ? t : null;
    }, 120_000);
    assert.match(answered.answer, /Answered by the chosen model/);
  } finally {
    await model.close();
  }
});

journey("an answer whose connection to the model broke off is said with what to do, and the question asked again is answered", async ({ s, desktop }) => {
  let cut = true;
  const model = await startStandIn((request, body, response) => {
    const route = request.url.split("?")[0];
    if (request.method === "GET" && route === "/v1/models") return json(response, 200, { object: "list", data: [{ id: MODEL, object: "model" }] });
    const text = JSON.stringify({
      id: "chatcmpl-stand-in",
      object: "chat.completion",
      created: Math.floor(Date.now() / 1000),
      model: MODEL,
      choices: [{ index: 0, message: { role: "assistant", content: "The whole answer this time." }, finish_reason: "stop" }],
    });
    if (!cut) return json(response, 200, JSON.parse(text));
    // The model's server goes away a few bytes into its answer.
    response.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
    response.write(text.slice(0, 20));
    setTimeout(() => response.socket?.destroy(), 50);
  });
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: `${model.url}/v1`, model: MODEL, role: "Meetings" });
    await openKnowledge(s);
    await askKnowledge(s, desktop, "Summarise my week");
    const failed = await eventually("the broken answer told", async () => {
      const t = await lastTurn(s);
      return t?.failure ? t : null;
    }, 120_000);
    assert.match(failed.failure, /broke off/, failed.failure);
    assert.match(failed.failure, /ask again/, failed.failure);
    cut = false;
    await askKnowledge(s, desktop, "Summarise my week");
    const answered = await eventually("the answer asked again", async () => {
      const t = await lastTurn(s);
      return t?.count === 2 && t.answer ? t : null;
    }, 120_000);
    assert.match(answered.answer, /The whole answer this time/);
  } finally {
    await model.close();
  }
});

// The markdown files beneath `folder` whose text holds `needle`.
function filesHolding(folder, needle) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !entry.name.endsWith(".md")) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    if (readFileSync(file, "utf8").includes(needle)) found.push(file);
  }
  return found;
}

journey("a question asked in Quick Ask from its shortcut is answered there, and Enter keeps it as a note the main window lists", async ({ s, desktop }) => {
  const model = await startLanguageModelStandIn({ models: [MODEL], reply: "The pier plan is due on Friday." });
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
    await eventually("the shortcuts set up", () => s.log().includes("Shortcuts initialized successfully"), 30_000);
    const before = await desktop.focused();
    await desktop.key("ctrl+alt+space");
    await eventually("the Quick Ask panel focused", async () => ((await desktop.focused()) !== before ? true : null), 30_000, 20);
    const inPanel = async (script) =>
      (await s.runInEachWindow(`return location.pathname.includes('quick-ask') ? (() => { ${script} })() : undefined;`)).find((v) => v !== undefined && v !== null);
    await eventually("the question field", () => inPanel("return document.activeElement?.dataset.testid === 'qa-input' || null;"), 30_000);
    await desktop.type("When is the pier plan due?");
    await eventually("the typed question", () => inPanel("return document.querySelector('[data-testid=qa-input]')?.value === 'When is the pier plan due?' || null;"));
    await desktop.key("Return");
    const answer = await eventually("the answer in the panel", () => inPanel("return document.querySelector('[data-testid=qa-answer]')?.innerText || document.querySelector('[data-testid=qa-error]')?.innerText || null;"), 120_000);
    assert.match(answer, /The pier plan is due on Friday/);

    // Enter keeps the question and its answer as a note in the Inbox, titled by the question.
    await desktop.key("Return");
    const vault = path.join(s.root, USER, "vault");
    const notes = await eventually("the kept note's file", () => {
      const found = filesHolding(vault, "The pier plan is due on Friday.");
      return found.length ? found : null;
    }, 30_000);
    assert.equal(notes.length, 1, notes.join(", "));
    const text = readFileSync(notes[0], "utf8");
    assert.match(text, /^# When is the pier plan due$/m, text);
    // The person opens the vault in the main window and finds it under Inbox.
    await s.click("//*[@data-testid='sidebar-vault']");
    const inbox = "document.querySelector('[data-testid=vault-tree] [data-folder-id=Inbox]')";
    await eventually("Inbox's chevron", () => s.run(`return !!${inbox}?.querySelector(':scope > .vault-chevron');`), 60_000);
    if ((await s.run(`return ${inbox}.getAttribute('aria-expanded');`)) !== "true")
      await s.click("//*[@data-testid='vault-tree']//*[@data-folder-id='Inbox']/button[contains(@class,'vault-chevron')]");
    await eventually("the kept note under Inbox", () =>
      s.run("return [...document.querySelectorAll('[data-testid=vault-tree] [data-folder-id=Inbox] + [role=group] [data-note-id]')].some((e) => e.textContent.includes('When is the pier plan due'));"),
      60_000,
    );
  } finally {
    await model.close();
  }
});
