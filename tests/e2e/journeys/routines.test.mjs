// Routines as a person uses them in the real window: written in the editor, read back into it,
// run by hand against a language model on 127.0.0.1 that fails, and the failure told and kept.
import assert from "node:assert/strict";
import path from "node:path";
import { mkdir, writeFile } from "node:fs/promises";
import { eventually, journey, newRoutineWithModel, pastOnboarding, shown, startStandIn, json } from "../desktop.mjs";

const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.innerText).join('\\n');");

// An OpenAI-compatible server that lists one model and refuses every completion with a 503.
async function failingModel() {
  const standIn = await startStandIn((request, body, response) => {
    if (request.method === "GET" && request.url.split("?")[0] === "/v1/models") return json(response, 200, { object: "list", data: [{ id: "stand-in-model", object: "model" }] });
    return json(response, 503, { error: { message: "the stand-in model is overloaded" } });
  });
  return { ...standIn, baseUrl: `${standIn.url}/v1` };
}

// The routine editor of a new routine, opened from the Routines section's New menu by `choice`.
async function newRoutineEditor(s, choice) {
  await s.click("//*[@data-testid='sidebar-routines']");
  await eventually("the routines", () => shown(s, "routines-view"), 30_000);
  await s.click("//*[@data-testid='routines-new']");
  await s.click(`//*[@role='menuitem'][contains(., '${choice}')]`);
  await eventually("the editor", () => shown(s, "routine-editor"));
}

journey("a routine on a 30-minute interval reads back as its own text, and a run whose model fails says so", async ({ s, desktop, artifacts }) => {
  const model = await failingModel();
  await mkdir(artifacts, { recursive: true });
  try {
    await pastOnboarding(s);
    await newRoutineWithModel(s, desktop, { baseUrl: model.baseUrl, name: "Inbox sweep" });
    // The trigger menu is a native select, whose popup WebDriver cannot reach: its choice is
    // made as the page receives it.
    await s.run(
      "const e = document.querySelector('[data-testid=routine-trigger]'); const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set; set.call(e, 'cron'); e.dispatchEvent(new Event('change', { bubbles: true }));",
    );
    await eventually("the custom schedule field", () => shown(s, "routine-cron"));
    await desktop.clickElement(s, "//*[@data-testid='routine-cron']");
    await eventually("the schedule field's focus", () => s.run("return document.activeElement?.dataset.testid === 'routine-cron';"));
    await desktop.key("ctrl+a");
    await desktop.type("every 30m");
    await eventually("the typed schedule", () => s.run("return document.querySelector('[data-testid=routine-cron]').value === 'every 30m';"));
    await s.type("//*[@data-testid='routine-instructions']", "Sweep my inbox for anything urgent.");
    await s.click("//*[@data-testid='routine-save']");
    await eventually("the list", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list] [data-testid=routine-row]');"), 30_000);
    const meta = await s.run("return document.querySelector('[data-testid=routine-row-meta]').innerText;");
    assert.match(meta, /Every 30 minutes/, meta);

    // Opened again, the When block shows the text as stored, not an hour count it is not.
    await s.click("//*[@data-testid='routine-row-name']");
    await eventually("the editor again", () => shown(s, "routine-editor"));
    const when = await s.run(
      "return { mode: document.querySelector('[data-testid=routine-trigger]').value, cron: document.querySelector('[data-testid=routine-cron]')?.value ?? null, hours: document.querySelector('[data-testid=routine-interval]')?.value ?? null, text: document.querySelector('[data-testid=routine-editor]').innerText };",
    );
    await writeFile(path.join(artifacts, "editor.png"), Buffer.from(await s.screenshot(), "base64"));
    assert.equal(when.mode, "cron", JSON.stringify(when));
    assert.equal(when.cron, "every 30m");
    assert.equal(when.hours, null);
    assert.match(when.text, /Every 30 minutes/);
    assert.doesNotMatch(when.text, /roughly every 24h/);
    await s.click("//*[@data-testid='routine-cancel']");
    await eventually("the list again", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list]');"));

    // Run by hand: the model refuses; the person is told the run stopped and why.
    await s.click("//*[@data-testid='routine-row'][.//*[normalize-space(.)='Inbox sweep']]//*[@data-testid='routine-row-menu']");
    await s.click("//*[@role='menuitem'][starts-with(normalize-space(.), 'Run now')]");
    await eventually("the failure notice", async () => /Inbox sweep/.test(await toasts(s)) && /overloaded/.test(await toasts(s)), 180_000);
    await writeFile(path.join(artifacts, "failed.png"), Buffer.from(await s.screenshot(), "base64"));
    const runs = await s.invoke("routine_run_history", { id: "inbox-sweep", limit: 5 });
    assert.equal(runs.length, 1);
    assert.equal(runs[0].state, "failed");
    assert.match(runs[0].error, /overloaded/);
    assert.ok(model.requests.some((r) => r.method === "POST" && r.url.endsWith("/chat/completions")), "the model was never asked");
  } finally {
    await model.close?.();
  }
}, { timeout: 420_000 });

// A native select's choice, made as the page receives it (WebDriver cannot reach its popup).
const choose = (s, testid, value) =>
  s.run(
    "const e = document.querySelector(`[data-testid=\"${arguments[0]}\"]`); const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set; set.call(e, arguments[1]); e.dispatchEvent(new Event('change', { bubbles: true }));",
    testid,
    value,
  );

// A number field emptied with the keyboard and typed anew, as a person changes it.
async function retype(s, desktop, testid, text) {
  await desktop.clickElement(s, `//*[@data-testid='${testid}']`);
  await eventually(`the ${testid} field's focus`, () => s.run("return document.activeElement?.dataset.testid === arguments[0];", testid));
  await desktop.key("End");
  for (let i = 0; i < 4; i++) await desktop.key("BackSpace");
  await desktop.type(text);
}

journey("a lead time and an hour count emptied and typed anew are stored as typed", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await newRoutineEditor(s, "Blank routine");
  await s.type("//*[@data-testid='routine-name']", "Prep notes");
  await s.type("//*[@data-testid='routine-instructions']", "List what I should read before the meeting.");

  await choose(s, "routine-trigger", "interval");
  await eventually("the hours field", () => shown(s, "routine-interval"));
  await retype(s, desktop, "routine-interval", "12");
  await eventually("twelve hours", () => s.run("return document.querySelector('[data-testid=routine-when-summary]')?.innerText.includes('12h');"));
  assert.equal(await s.run("return document.querySelector('[data-testid=routine-interval]').value;"), "12");

  await choose(s, "routine-trigger", "event_upcoming");
  await eventually("the lead field", () => shown(s, "routine-lead"));
  await retype(s, desktop, "routine-lead", "45");
  await eventually("the typed lead", () => s.run("return document.querySelector('[data-testid=routine-lead]').value === '45';"));
  await s.click("//*[@data-testid='routine-save']");
  await eventually("the list", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list] [data-testid=routine-row]');"), 30_000);
  const meta = await s.run("return document.querySelector('[data-testid=routine-row-meta]').innerText;");
  assert.match(meta, /45 min before meetings/, meta);
  const [saved] = await s.invoke("list_routines");
  assert.equal(saved.frontmatter.trigger.lead_minutes, 45);
});

journey("a signing secret generated or removed in the editor reaches the routine's file, whatever becomes of the editor's copy", async ({ s }) => {
  await pastOnboarding(s);
  await newRoutineEditor(s, "Set up a webhook");
  await s.type("//*[@data-testid='routine-name']", "Hook out");
  await s.type("//*[@data-testid='routine-url']", "http://127.0.0.1:9/hook");
  await s.click("//*[@data-testid='routine-save']");
  await eventually("the list", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list] [data-testid=routine-row]');"), 30_000);
  const [{ frontmatter }] = await s.invoke("list_routines");
  const id = frontmatter.id;

  // Generated, noted, and the editor left by its back button: the secret is the routine's.
  await s.click("//*[@data-testid='routine-row-name']");
  await eventually("the editor again", () => shown(s, "routine-editor"));
  await s.click("//*[@data-testid='routine-secret-generate']");
  await eventually("the secret shown once", () => shown(s, "routine-secret-generated"));
  await eventually("the set badge", () => shown(s, "routine-secret-set"));
  await s.click("//*[@data-testid='routine-secret-generated']//button[normalize-space(.)=\"I've saved it\"]");
  await s.click("//*[@data-testid='routine-back']");
  await eventually("the list again", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list]');"));
  // What Export… writes is the file the delivery worker signs by.
  await eventually("the reference in the file", async () => (await s.invoke("export_routine", { id })).includes(`secret_ref: ${id}`));

  // Removed, and the editor cancelled: the file no longer names a secret that is gone.
  await s.click("//*[@data-testid='routine-row-name']");
  await eventually("the set badge again", () => shown(s, "routine-secret-set"));
  await s.click("//*[@data-testid='routine-secret-set']//button[normalize-space(.)='Remove']");
  await eventually("the secret field", () => shown(s, "routine-secret"));
  await s.click("//*[@data-testid='routine-cancel']");
  await eventually("the list once more", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list]');"));
  await eventually("no reference in the file", async () => (await s.invoke("export_routine", { id })).includes("secret_ref: null"));
  assert.equal(await s.invoke("webhook_has_secret", { routineId: id }), false);
});

journey("a failed run's Review opens that run, also when the run log is already shown", async ({ s, desktop }) => {
  const model = await failingModel();
  try {
    await pastOnboarding(s);
    await newRoutineWithModel(s, desktop, { baseUrl: model.baseUrl, name: "Desk check" });
    await s.type("//*[@data-testid='routine-instructions']", "Check my desk notes.");
    // Told at once, so that each run's failure is announced without retries in between.
    await s.click("//*[@data-testid='routine-advanced']/summary");
    await s.run(
      "const e = [...document.querySelectorAll('[data-testid=routine-advanced] select')].find((x) => [...x.options].some((o) => o.value === 'tell_me')); const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set; set.call(e, 'tell_me'); e.dispatchEvent(new Event('change', { bubbles: true }));",
    );
    await s.click("//*[@data-testid='routine-save']");
    await eventually("the list", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list] [data-testid=routine-row]');"), 30_000);
    const review = "//*[@data-sonner-toast][contains(., 'Desk check stopped')]//button[normalize-space(.)='Review']";
    const detailOf = () => s.run("return document.querySelector('[data-testid=run-detail]')?.dataset.runId ?? null;");
    const notices = () => s.run("return document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null).snapshotLength;", review);

    await s.click("//*[@data-testid='routine-row-menu']");
    await s.click("//*[@role='menuitem'][starts-with(normalize-space(.), 'Run now')]");
    await eventually("the first failure's notice", async () => (await notices()) > 0, 180_000);
    await s.click(review);
    const [first] = await s.invoke("routine_run_history", { id: "desk-check", limit: 5 });
    await eventually("the first run's detail", async () => (await detailOf()) === first.id);

    // Run again goes back to the log; the second failure's Review opens the second run.
    await eventually("the first notice gone", async () => (await notices()) === 0);
    await s.click("//*[@data-testid='run-detail']//button[normalize-space(.)='Run again']");
    await eventually("the log", () => shown(s, "run-log"));
    await eventually("the second failure's notice", async () => (await notices()) > 0, 180_000);
    await s.click(review);
    const [second] = await s.invoke("routine_run_history", { id: "desk-check", limit: 5 });
    assert.notEqual(second.id, first.id);
    assert.equal(second.state, "failed");
    await eventually("the second run's detail", async () => (await detailOf()) === second.id);
  } finally {
    await model.close?.();
  }
}, { timeout: 480_000 });

journey("a routine paused from the editor's delete question stays paused when the editor's changes are saved", async ({ s }) => {
  await pastOnboarding(s);
  await newRoutineEditor(s, "Blank routine");
  await s.type("//*[@data-testid='routine-name']", "Evening tidy");
  await s.type("//*[@data-testid='routine-instructions']", "Tidy today's notes.");
  await s.click("//*[@data-testid='routine-save']");
  await eventually("the routine, active", () => s.run("return document.querySelector('[data-testid=routine-row]')?.dataset.status === 'active';"), 30_000);

  await s.click("//*[@data-testid='routine-row-name']");
  await eventually("the editor again", () => shown(s, "routine-editor"));
  await s.type("//*[@data-testid='routine-instructions']", " Keep it short.");
  await s.click("//*[@data-testid='routine-delete']");
  await eventually("the delete question", () => shown(s, "routine-delete-dialog"));
  await s.click("//*[@data-testid='routine-delete-pause']");
  await eventually("the question gone", async () => !(await shown(s, "routine-delete-dialog")));
  await s.click("//*[@data-testid='routine-save']");
  await eventually("the list", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list] [data-testid=routine-row]');"), 30_000);
  const [saved] = await s.invoke("list_routines");
  assert.equal(saved.instructions, "Tidy today's notes. Keep it short.");
  assert.equal(saved.frontmatter.enabled, false);
  assert.equal(await s.run("return document.querySelector('[data-testid=routine-row]').dataset.status;"), "paused");
});

// An OpenAI-compatible model that answers each chat request through `answer(body)`, which may
// wait: { text } or { calls: [{ name, arguments }] }, whole or as server-sent events.
async function scriptedModel(answer) {
  let calls = 0;
  const standIn = await startStandIn(async (request, body, response) => {
    const route = request.url.split("?")[0];
    if (request.method === "GET" && route === "/v1/models") return json(response, 200, { object: "list", data: [{ id: "stand-in-model", object: "model" }] });
    if (request.method !== "POST" || route !== "/v1/chat/completions") return json(response, 404, { error: { message: "not here" } });
    const asked = JSON.parse(body.toString("utf8") || "{}");
    const given = await answer(asked);
    const content = given.text ?? "";
    const toolCalls = (given.calls ?? []).map((c, index) => ({ index, id: `call_${(calls += 1)}`, type: "function", function: { name: c.name, arguments: JSON.stringify(c.arguments) } }));
    const finish = toolCalls.length ? "tool_calls" : "stop";
    if (asked.stream) {
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      const chunk = (delta, reason = null) => `data: ${JSON.stringify({ id: "c", object: "chat.completion.chunk", created: 0, model: "stand-in-model", choices: [{ index: 0, delta, finish_reason: reason }] })}\n\n`;
      response.write(chunk({ role: "assistant", ...(content ? { content } : {}) }));
      if (toolCalls.length) response.write(chunk({ tool_calls: toolCalls }));
      response.write(chunk({}, finish));
      return response.end("data: [DONE]\n\n");
    }
    const message = { role: "assistant", content: toolCalls.length ? null : content };
    if (toolCalls.length) message.tool_calls = toolCalls.map(({ index, ...c }) => c);
    return json(response, 200, { id: "c", object: "chat.completion", created: 0, model: "stand-in-model", choices: [{ index: 0, message, finish_reason: finish }], usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } });
  });
  return { ...standIn, baseUrl: `${standIn.url}/v1` };
}

journey("an allowed write leaves the approvals at once, while the run it resumes goes on", async ({ s, desktop }) => {
  // Each run makes a note, then asks to rewrite it (held for the person); after the answer the
  // model takes its time over the last word, until the journey lets it speak.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const model = await scriptedModel(async (body) => {
    const last = body.messages.at(-1);
    const text = typeof last.content === "string" ? last.content : JSON.stringify(last.content ?? "");
    const created = /Created note .* \(id ([^)]+)\)/.exec(text);
    if (last.role === "tool" && created) return { calls: [{ name: "update_note", arguments: { id: created[1], body: "Held body" } }] };
    if (last.role === "tool") {
      await held;
      return { text: "Finished." };
    }
    return { calls: [{ name: "create_note", arguments: { title: "Held plan" } }] };
  });
  try {
    await pastOnboarding(s);
    await newRoutineWithModel(s, desktop, { baseUrl: model.baseUrl, name: "Note keeper" });
    await s.type("//*[@data-testid='routine-instructions']", "Keep a plan note.");
    await s.click("//*[@data-testid='routine-trust-approval']");
    await s.click("//*[@data-testid='routine-save']");
    await eventually("the list", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list] [data-testid=routine-row]');"), 30_000);
    await s.click("//*[@data-testid='routine-row-menu']");
    await s.click("//*[@role='menuitem'][starts-with(normalize-space(.), 'Run now')]");
    await eventually("the write held for approval", () => shown(s, "approval-run"), 120_000);

    await s.click("//*[@data-testid='approval-allow']");
    await eventually("the approval answered", async () => !(await shown(s, "routine-approvals")), 15_000);
    const [run] = await s.invoke("routine_run_history", { id: "note-keeper", limit: 5 });
    assert.equal(run.state, "running", "the resumed run has not ended yet");
    release();
    await eventually("the run's end", async () => (await s.invoke("routine_run_history", { id: "note-keeper", limit: 5 }))[0].state === "succeeded", 60_000);
    assert.equal(await shown(s, "routine-approvals"), false);
  } finally {
    release();
    await model.close?.();
  }
}, { timeout: 420_000 });
