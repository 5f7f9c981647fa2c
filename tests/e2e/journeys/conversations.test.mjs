// Conversations over the user's data as a person has them in the real window, against an
// OpenAI-compatible model on 127.0.0.1 chosen in Settings: a meeting's Ask answered from its
// transcript, and a change the agent wants to make to the vault asked of the person first.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, json, pastOnboarding, shown, startLanguageModelStandIn, startStandIn, useLanguageModelServer, openMeetingFromTree, askKnowledge, lastTurn, openKnowledge, restartedIn } from "../desktop.mjs";

// A model name the chat counts as able to drive its tools.
const MODEL = "qwen2.5-7b-instruct";

const FOLDER = "Work/2026-03-02 Pier plan";

function put(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

const SPOKEN = [
  ["SPEAKER_1", "The pier plan goes to the council on Friday."],
  ["SPEAKER_2", "Then I draft the cover letter by Thursday."],
];

// A processed meeting with a transcript, in a vault this version has started on before. The home
// has no meetings database, so the program lists the meeting again from its file.
function furnishMeeting(root) {
  const vault = path.join(root, USER, "vault");
  for (const marker of ["phase1_md_frontmatter", "phase1_transcript_jsonl", "phase1_action_items", "phase2_people", "phase3_folder_meta", "phase5_templates", "phase6_chat", "phase7_5_knowledge_chat", "phase7_5_folder_id_to_path"]) {
    put(path.join(vault, ".vellumio", `${marker}.done`), "2026-01-01T00:00:00+00:00");
  }
  const folder = path.join(vault, "folders", FOLDER);
  put(
    path.join(folder, "transcript.jsonl"),
    SPOKEN.map(([speaker, text], i) => JSON.stringify({ i, start_ms: i * 4000, end_ms: i * 4000 + 3500, speaker, text, channel: 0 })).join("\n") + "\n",
  );
  put(
    path.join(folder, "index.md"),
    "---\ntitle: Pier plan\ntype: meeting\ndate: 2026-03-02T09:00:00Z\nduration: 00:00:08\nstatus: completed\n" +
      "session_id: pier-1\nmodified_at: 2026-03-02T10:00:00Z\n---\n\n## Summary\n\nThe pier plan.\n\n## Transcript\n\n" +
      SPOKEN.map(([speaker, text]) => `**${speaker}**: ${text}`).join("\n\n") +
      "\n",
  );
}

async function openAsk(s) {
  await eventually("the Ask tab", async () => {
    if (await shown(s, "meeting-ask")) return true;
    await s.run("(document.querySelector('[data-testid=panel-tab-ask]') ?? document.querySelector('[data-testid=rail-ask]'))?.click(); return true;");
    return shown(s, "meeting-ask");
  }, 30_000);
}

const askMessages = (s) =>
  s.run("return [...document.querySelectorAll('[data-testid=ask-message]')].map((m) => ({ role: m.dataset.role, text: m.innerText }));");

// Types `question` into the meeting's Ask with the keys, and waits until the field holds it.
async function typeIntoAsk(s, desktop, question) {
  await desktop.clickElement(s, "//*[@data-testid='meeting-ask']//textarea");
  await desktop.type(question);
  await eventually("the typed question", () =>
    s.run("return document.querySelector('[data-testid=meeting-ask] textarea').value === arguments[0];", question),
  );
}

journey(
  "a question asked in a meeting's Ask is answered from the meeting's transcript and is there again when the meeting is opened again",
  async ({ s, desktop }) => {
    const model = await startLanguageModelStandIn({ models: [MODEL], reply: "The pier plan goes to the council on Friday." });
    try {
      await pastOnboarding(s);
      await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
      await openMeetingFromTree(s, FOLDER);
      await openAsk(s);
      await typeIntoAsk(s, desktop, "When does the pier plan go to the council?");
      await desktop.key("Return");
      const thread = await eventually("the answer", async () => {
        const m = await askMessages(s);
        return m.some((x) => x.role === "assistant") ? m : null;
      }, 120_000);
      assert.deepEqual(thread.map((m) => m.role), ["user", "assistant"]);
      assert.equal(thread[0].text, "When does the pier plan go to the council?");
      assert.match(thread[1].text, /council on Friday/);
      const asked = model.asked("/v1/chat/completions").map((r) => r.json);
      const system = asked.at(-1).messages.find((m) => m.role === "system")?.content ?? "";
      assert.match(system, /draft the cover letter by Thursday/, "the model was not given the meeting's transcript");

      // The person goes Home and opens the meeting again: the exchange is there.
      await s.click("//*[@data-testid='sidebar-home']");
      await eventually("Home", () => shown(s, "home-view"), 30_000);
      await openMeetingFromTree(s, FOLDER);
      await openAsk(s);
      const again = await eventually("the kept exchange", async () => {
        const m = await askMessages(s);
        return m.length === 2 ? m : null;
      }, 30_000);
      assert.equal(again[0].text, "When does the pier plan go to the council?");
      assert.match(again[1].text, /council on Friday/);
    } finally {
      await model.close();
    }
  },
  { session: { furnish: furnishMeeting } },
);

journey(
  "a meeting's Ask whose stored exchange ends in a line a crash cut short still shows the exchange and answers the next question",
  async ({ s, desktop }) => {
    const model = await startLanguageModelStandIn({ models: [MODEL], reply: "Thursday, by the second speaker." });
    try {
      await pastOnboarding(s);
      await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
      await openMeetingFromTree(s, FOLDER);
      await openAsk(s);
      const kept = await eventually("the stored exchange", async () => {
        const m = await askMessages(s);
        return m.length === 2 ? m : null;
      }, 30_000);
      assert.equal(kept[0].text, "When does the pier plan go to the council?");
      assert.match(kept[1].text, /council on Friday/);

      await typeIntoAsk(s, desktop, "Who drafts the cover letter?");
      await desktop.key("Return");
      const thread = await eventually("the answer", async () => {
        const m = await askMessages(s);
        return m.length === 4 && m[3].role === "assistant" ? m : null;
      }, 120_000);
      assert.match(thread[3].text, /Thursday/);
      assert.equal(await s.run("return document.querySelector('[data-testid=meeting-ask] [role=alert]')?.innerText || null;"), null);
      // The model heard the earlier exchange before the question.
      const messages = model.asked("/v1/chat/completions").at(-1).json.messages;
      assert.deepEqual(messages.slice(1).map((m) => m.content), ["When does the pier plan go to the council?", "The pier plan goes to the council on Friday.", "Who drafts the cover letter?"]);
    } finally {
      await model.close();
    }
  },
  {
    session: {
      furnish: (root) => {
        furnishMeeting(root);
        const line = (id, role, content) => JSON.stringify({ id, role, content, created_at: "2026-03-02T10:05:00.000Z" });
        put(
          path.join(root, USER, "vault", "folders", FOLDER, "chat.jsonl"),
          [line("chat-1-0", "user", "When does the pier plan go to the council?"), line("chat-1-1", "assistant", "The pier plan goes to the council on Friday."), '{"id":"chat-1-2","role":"us'].join("\n"),
        );
      },
    },
  },
);

// The markdown files beneath `folder` whose text holds `needle`.
function filesHolding(folder, needle) {
  const found = [];
  if (!existsSync(folder)) return found;
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !entry.name.endsWith(".md")) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    if (readFileSync(file, "utf8").includes(needle)) found.push(file);
  }
  return found;
}


journey(
  "Copy on a meeting's transcript puts its turns on the desktop's clipboard, one line each",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await openMeetingFromTree(s, FOLDER);
    await eventually("the transcript tab", async () => {
      if (await shown(s, "meeting-transcript")) return true;
      await s.run("document.querySelector('[data-testid=panel-tab-transcript]')?.click(); return true;");
      return shown(s, "meeting-transcript");
    }, 30_000);
    await eventually("the turns listed", () => s.run("return document.querySelector('[data-testid=transcript-copy]')?.disabled === false;"), 30_000);
    await desktop.setClipboard("something copied before");
    await desktop.clickElement(s, "//*[@data-testid='transcript-copy']");
    const copied = await eventually("the transcript on the clipboard", async () => {
      const text = await desktop.clipboard();
      return text.includes("council") ? text : null;
    }, 30_000);
    assert.deepEqual(copied.trim().split("\n"), ["[00:00] SPEAKER_1: The pier plan goes to the council on Friday.", "[00:04] SPEAKER_2: Then I draft the cover letter by Thursday."]);
    assert.doesNotMatch(await s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join(' ');"), /Couldn't copy/);
  },
  { session: { furnish: furnishMeeting } },
);

journey("a note the agent wants to write is asked of the person first: approved it is written, denied it is not", async ({ s, desktop }) => {
  // The model asks to write a note named by the question; once told how that went, it answers.
  const model = await startLanguageModelStandIn({
    models: [MODEL],
    reply: (asked) => {
      const messages = asked.messages ?? [];
      const question = [...messages].reverse().find((m) => m.role === "user")?.content ?? "";
      const lastIsTool = messages.at(-1)?.role === "tool";
      const title = /second/.test(question) ? "Denied pier letter" : "Approved pier letter";
      if (!lastIsTool) return { toolCalls: [{ name: "create_note", arguments: { title, body: `Body of the ${title}.` } }] };
      return `Done with the ${title}.`;
    },
  });
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
    await openKnowledge(s);
    await eventually("the chat's model named", () => s.run("return document.querySelector('[data-testid=capability]')?.dataset.mode === 'full';"), 30_000);
    const vault = path.join(s.root, USER, "vault");

    await askKnowledge(s, desktop, "Write the first pier letter");
    await eventually("the approval asked", () => shown(s, "approval"), 120_000);
    assert.match(await s.run("return document.querySelector('[data-testid=approval]').innerText;"), /create_note|note/i);
    assert.deepEqual(filesHolding(vault, "Body of the Approved pier letter."), [], "the note was written before the person approved it");
    await desktop.clickElement(s, "//*[@data-testid='approval']//button[normalize-space(.)='Approve']");
    const first = await eventually("the first answer", async () => {
      const t = await lastTurn(s);
      return t?.answer && t.running !== "true" ? t : null;
    }, 120_000);
    assert.match(first.answer, /Done with the Approved pier letter/);
    await eventually("the approved note's file", () => filesHolding(vault, "Body of the Approved pier letter.").length === 1, 30_000);
    assert.equal(await shown(s, "approval"), false);

    await askKnowledge(s, desktop, "Write the second pier letter");
    await eventually("the approval asked again", () => shown(s, "approval"), 120_000);
    await desktop.clickElement(s, "//*[@data-testid='approval']//button[normalize-space(.)='Deny']");
    const second = await eventually("the second answer", async () => {
      const t = await lastTurn(s);
      return t?.count === 2 && t.answer && t.running !== "true" ? t : null;
    }, 120_000);
    assert.match(second.answer, /Done with the Denied pier letter/);
    assert.deepEqual(filesHolding(vault, "Body of the Denied pier letter."), []);
    // The model was told the person declined.
    const last = model.asked("/v1/chat/completions").map((r) => r.json).at(-1);
    assert.match(String(last.messages.at(-1).content), /den|declin/i);
  } finally {
    await model.close();
  }
});

journey(
  "a question typed in a meeting's Ask is still in its field after a look at the transcript, and one the model refused while the person looked comes back there",
  async ({ s, desktop }) => {
    // The model's answer waits until the journey lets it go; it is a refusal of the key.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const model = await startStandIn(async (request, body, response) => {
      const route = request.url.split("?")[0];
      if (request.method === "GET" && route === "/v1/models") return json(response, 200, { object: "list", data: [{ id: MODEL, object: "model" }] });
      await held;
      return json(response, 401, { error: { message: "Incorrect API key provided", type: "invalid_request_error" } });
    });
    try {
      await pastOnboarding(s);
      await useLanguageModelServer(s, desktop, { baseUrl: `${model.url}/v1`, model: MODEL, role: "Meetings" });
      await openMeetingFromTree(s, FOLDER);
      await openAsk(s);
      const field = "document.querySelector('[data-testid=meeting-ask] textarea')";
      await typeIntoAsk(s, desktop, "Who drafts the cover letter?");

      // A look at the transcript and back: the question is still being written.
      await s.click("//*[@data-testid='panel-tab-transcript']");
      await eventually("the transcript tab", async () => !(await shown(s, "meeting-ask")), 30_000);
      await openAsk(s);
      assert.equal(await s.run(`return ${field}.value;`), "Who drafts the cover letter?");

      // Asked, and while the model thinks the person looks at the transcript again.
      await desktop.clickElement(s, "//*[@data-testid='meeting-ask']//textarea");
      await desktop.key("End");
      await desktop.key("Return");
      await eventually("the question on its way", () => shown(s, "ask-typing"), 30_000);
      await s.click("//*[@data-testid='panel-tab-transcript']");
      await eventually("the transcript tab", async () => !(await shown(s, "meeting-ask")), 30_000);
      release();
      await eventually("the refusal received", () => s.log().includes("Chat LLM call failed"), 60_000);
      await openAsk(s);
      // The question was not answered: it is back in its field, and the refusal says what to do.
      const failure = await eventually("the refusal said", () => s.run("return document.querySelector('[data-testid=meeting-ask] [role=alert]')?.innerText || null;"), 30_000);
      assert.match(failure, /key/i, failure);
      assert.match(failure, /Settings/, failure);
      assert.equal(await s.run(`return ${field}.value;`), "Who drafts the cover letter?");
    } finally {
      await model.close();
    }
  },
  { session: { furnish: furnishMeeting } },
);

journey("a question being written in the knowledge chat is still in its field after a look at the vault", async ({ s, desktop }) => {
  const model = await startLanguageModelStandIn({ models: [MODEL], reply: "The pier plan is due on Friday." });
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
    await openKnowledge(s);
    const field = "document.querySelector('[data-testid=composer] textarea')";
    await desktop.clickElement(s, "//*[@data-testid='composer']//textarea");
    await eventually("the question field's focus", () => s.run("return document.activeElement?.closest('[data-testid=composer]') !== null && document.activeElement?.tagName === 'TEXTAREA';"));
    await desktop.type("When is the pier plan due");
    await eventually("the typed question", () => s.run(`return ${field}.value === 'When is the pier plan due';`));

    await s.click("//*[@data-testid='sidebar-vault']");
    await eventually("the vault", async () => !(await shown(s, "knowledge-view")), 30_000);
    await openKnowledge(s);
    assert.equal(await s.run(`return ${field}.value;`), "When is the pier plan due");

    // Finished and sent from there, it is answered.
    await desktop.clickElement(s, "//*[@data-testid='composer']//textarea");
    await desktop.key("End");
    await desktop.type("?");
    await desktop.key("Return");
    const turn = await eventually("the answer", async () => {
      const t = await lastTurn(s);
      return t?.answer && t.running !== "true" ? t : null;
    }, 120_000);
    assert.match(turn.answer, /due on Friday/);
    assert.equal(await s.run(`return ${field}.value;`), "");
  } finally {
    await model.close();
  }
});

journey("what the agent remembered of the person in one conversation is known in the next, and a run the person stops ends at once", async ({ s, desktop }) => {
  // The first question has the model remember a fact; a question about "slow" waits until the
  // journey lets it go; anything else is answered at once.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const model = await startLanguageModelStandIn({
    models: [MODEL],
    reply: async (asked) => {
      const messages = asked.messages ?? [];
      const question = [...messages].reverse().find((m) => m.role === "user")?.content ?? "";
      if (/remember/.test(question) && messages.at(-1)?.role !== "tool")
        return { toolCalls: [{ name: "memory", arguments: { action: "add", content: "The user's harbour office is in Pier 4." } }] };
      if (/slow/.test(question)) await held;
      return "Noted.";
    },
  });
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
    await openKnowledge(s);
    await askKnowledge(s, desktop, "Please remember my office is in Pier 4");
    await eventually("the first answer", async () => {
      const t = await lastTurn(s);
      return t?.answer && t.running !== "true" ? t : null;
    }, 120_000);
    const memory = readFileSync(path.join(s.root, USER, "vault", ".vellumio", "agent-memory.md"), "utf8");
    assert.equal(memory, "- The user's harbour office is in Pier 4.\n");

    // A new conversation: the model is told what was remembered.
    await s.click("//button[contains(@class,'kn-new')]");
    await eventually("a new conversation", async () => (await s.run("return document.querySelectorAll('[data-testid=turn]').length;")) === 0, 30_000);
    await askKnowledge(s, desktop, "Where is my office?");
    await eventually("the second answer", async () => {
      const t = await lastTurn(s);
      return t?.answer && t.running !== "true" ? t : null;
    }, 120_000);
    const system = model.asked("/v1/chat/completions").map((r) => r.json).at(-1).messages.find((m) => m.role === "system").content;
    assert.match(system, /harbour office is in Pier 4/);

    // A question the model is slow on, stopped: the turn says so and the field is free again.
    await askKnowledge(s, desktop, "Something slow please");
    await eventually("Stop offered", () => shown(s, "stop"), 60_000);
    await desktop.clickElement(s, "//*[@data-testid='stop']");
    await eventually("the stopped turn", () => shown(s, "stopped"), 30_000);
    release();
    await askKnowledge(s, desktop, "And now?");
    const after = await eventually("the answer after the stop", async () => {
      const t = await lastTurn(s);
      return t?.answer && t.running !== "true" ? t : null;
    }, 120_000);
    assert.match(after.answer, /Noted/);
    assert.equal(await s.run("return document.querySelectorAll('[data-testid=stopped]').length;"), 1);
  } finally {
    release();
    await model.close();
  }
});

journey("the answer to a question the person stopped and asked again in other words never stands under the newer question, also after a restart", async ({ s, desktop }) => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let lateSent = false;
  const model = await startLanguageModelStandIn({
    models: [MODEL],
    reply: async (asked) => {
      const question = [...(asked.messages ?? [])].reverse().find((m) => m.role === "user")?.content ?? "";
      if (!/slow/.test(question)) return "The answer in other words.";
      await held;
      lateSent = true;
      return "The late answer to the slow question.";
    },
  });
  const chats = path.join(s.root, USER, "vault", "chats", "knowledge");
  const stored = () => (existsSync(chats) ? readdirSync(chats).map((f) => readFileSync(path.join(chats, f), "utf8")).join("") : "");
  const turns = (session) =>
    session.run("return [...document.querySelectorAll('[data-testid=turn]')].map((t) => ({ user: t.querySelector('[data-testid=user-message]')?.innerText ?? null, answer: t.querySelector('[data-testid=answer]')?.innerText ?? null }));");
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
    await openKnowledge(s);
    await askKnowledge(s, desktop, "Something slow please");
    await eventually("Stop offered", () => shown(s, "stop"), 60_000);
    await desktop.clickElement(s, "//*[@data-testid='stop']");
    await eventually("the stopped turn", () => shown(s, "stopped"), 30_000);
    await askKnowledge(s, desktop, "Put another way, what now?");
    await eventually("the answer in other words", async () => {
      const t = await lastTurn(s);
      return t?.answer && t.running !== "true" ? t : null;
    }, 120_000);

    // The stopped run's model answers only now, and the run ends.
    release();
    await eventually("the stopped run's end", () => lateSent && (s.log().includes("[agent] the stopped run's answer is left out") || stored().includes("The late answer")), 60_000);
    assert.ok(!stored().includes("The late answer"), "the late answer was kept after the newer question");

    const again = await restartedIn(desktop, s);
    await openKnowledge(again);
    await again.click("//*[@data-testid='conversation'][contains(., 'Something slow please')]//button[contains(@class, 'kn-row-title')]");
    const shownTurns = await eventually("the kept turns", async () => {
      const t = await turns(again);
      return t.length >= 2 ? t : null;
    }, 30_000);
    assert.equal(shownTurns.length, 2, JSON.stringify(shownTurns));
    assert.equal(shownTurns[0].user, "Something slow please");
    assert.equal(shownTurns[0].answer, null);
    assert.equal(shownTurns[1].user, "Put another way, what now?");
    assert.match(shownTurns[1].answer, /The answer in other words/);
  } finally {
    release();
    await model.close();
  }
});

journey("a conversation deleted while its answer is on the way is stopped with it, and the chat takes the next question at once", async ({ s, desktop }) => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const model = await startLanguageModelStandIn({
    models: [MODEL],
    reply: async (asked) => {
      const question = [...(asked.messages ?? [])].reverse().find((m) => m.role === "user")?.content ?? "";
      if (/slow/.test(question)) await held;
      return "Answered at once.";
    },
  });
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
    await openKnowledge(s);
    await askKnowledge(s, desktop, "Something slow please");
    await eventually("Stop offered", () => shown(s, "stop"), 60_000);
    const row = "//*[@data-testid='conversation'][contains(., 'Something slow please')]";
    await eventually("the conversation listed", () => s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null;", row), 30_000);

    // Delete, and Yes in the question the program asks.
    const main = await desktop.focused();
    // Its actions show while the pointer is over its row.
    await desktop.clickElement(s, `${row}//button[contains(@class, 'kn-row-title')]`);
    await desktop.clickElement(s, `${row}//button[normalize-space(.)='Delete']`);
    await eventually("the question before deleting", async () => ((await desktop.focused()) !== main ? true : null), 30_000, 20);
    await desktop.key("Return");
    await eventually("the conversation gone", async () =>
      !(await s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null;", row)), 30_000);

    // The chat is free for the next question, which is answered.
    await eventually("the question field free", () => s.run("return document.querySelector('[data-testid=composer] textarea')?.disabled === false;"), 30_000);
    await askKnowledge(s, desktop, "A quick one");
    const turn = await eventually("the answer", async () => {
      const t = await lastTurn(s);
      return t?.answer && t.running !== "true" ? t : null;
    }, 120_000);
    assert.match(turn.answer, /Answered at once/);
    // The deleted conversation does not come back once its run has ended.
    release();
    await eventually("the stopped run's end", () => s.log().includes("[agent] assistant message append failed"), 60_000);
    await openKnowledge(s);
    const listed = await s.run("return [...document.querySelectorAll('[data-testid=conversation]')].map((c) => c.innerText);");
    assert.ok(!listed.some((t) => t.includes("Something slow please")), listed.join(" | "));
  } finally {
    release();
    await model.close();
  }
});

journey("Escape in a conversation's name field gives the keys back to its Rename button, and a name typed from there and kept with Enter is the conversation's", async ({ s, desktop }) => {
  const model = await startLanguageModelStandIn({ models: [MODEL], reply: "Noted." });
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: MODEL, role: "Meetings" });
    await openKnowledge(s);
    await askKnowledge(s, desktop, "Plan the offsite");
    await eventually("the answer", async () => {
      const t = await lastTurn(s);
      return t?.answer && t.running !== "true" ? t : null;
    }, 120_000);
    const row = "//*[@data-testid='conversation'][contains(., 'Plan the offsite')]";
    await eventually("the conversation listed", () => s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null;", row), 30_000);
    const field = "document.querySelector('.kn-row-editing input')";
    const keysOnRename = () =>
      s.run("const e = document.activeElement; return !!e && !!e.closest('[data-testid=conversation]') && e.classList.contains('kn-row-action') && e.textContent.trim() === 'Rename';");

    // Its actions show while the pointer is over its row.
    await desktop.clickElement(s, `${row}//button[contains(@class, 'kn-row-title')]`);
    await desktop.clickElement(s, `${row}//button[normalize-space(.)='Rename']`);
    await eventually("the name field's focus", () => s.run(`return document.activeElement === ${field};`), 30_000);
    await desktop.type(" later");
    await desktop.key("Escape");
    await eventually("the name field closed", () => s.run(`return ${field} === null;`), 30_000);
    await eventually("the keys on the row's Rename button", keysOnRename, 30_000);
    assert.equal(await s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.querySelector('.kn-row-title').innerText;", row), "Plan the offsite");

    // From there Enter opens the field again; a name kept with Enter is the conversation's, and
    // the keys are back on the button.
    await desktop.key("Return");
    await eventually("the name field's focus again", () => s.run(`return document.activeElement === ${field};`), 30_000);
    await desktop.key("ctrl+a");
    await desktop.type("Offsite in May");
    await desktop.key("Return");
    const renamed = "//*[@data-testid='conversation'][contains(., 'Offsite in May')]";
    await eventually("the conversation's new name", () => s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null;", renamed), 30_000);
    await eventually("the keys on the row's Rename button after Enter", keysOnRename, 30_000);
  } finally {
    await model.close();
  }
});
