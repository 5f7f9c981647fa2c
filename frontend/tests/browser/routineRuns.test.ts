// The run log, run details, deliveries, approval cards and routine notices against the real
// program: its routines engine runs routines against a loopback stand-in of an OpenAI-compatible
// provider and posts webhooks to a loopback receiver; the scheduler ticks fast so that the
// delivery worker runs at once.
import { createServer } from "node:http";
import type { Server } from "node:http";
import type { AddressInfo } from "node:net";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import type { Json } from "../support/program";
import { ChatModelStandIn, lastMessage, pointAtChatModel } from "../support/modelStandIns";
import type { ModelReply } from "../support/modelStandIns";
import { openProgramDatabase } from "../support/database";

const MEETINGS_DB = "data/com.vellumio.desktop/users/anon/meetings.db";

let bridge: Bridge | null = null;
let model: ChatModelStandIn;
let receiver: Server | null = null;

beforeEach(async () => {
  model = await ChatModelStandIn.start();
});
afterEach(async () => {
  await bridge?.close();
  bridge = null;
  await model.stop();
  if (receiver) {
    receiver.closeAllConnections();
    await new Promise<void>((resolve) => receiver!.close(() => resolve()));
  }
  receiver = null;
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

async function start(): Promise<{ b: Bridge; main: BridgePage }> {
  const b = await Bridge.start({ env: { VELLUMIO_TEST_ROUTINE_TICK_MS: "250" } });
  bridge = b;
  await pointAtChatModel(b.program, model);
  await b.program.call("mark_onboarding_completed");
  await b.program.call("mark_home_guide_seen");
  const main = await b.open("main");
  await main.page.getByTestId("frame").waitFor();
  return { b, main };
}

async function saveRoutine(b: Bridge, frontmatter: Record<string, Json>, instructions: string): Promise<string> {
  const saved = (await b.program.call("save_routine", { frontmatter: { id: "", trigger: { kind: "manual" }, ...frontmatter }, instructions })) as {
    frontmatter: { id: string };
  };
  return saved.frontmatter.id;
}

async function showRoutines(main: BridgePage): Promise<void> {
  await main.page.getByTestId("sidebar-routines").click();
  await main.page.getByTestId("routines-view").waitFor();
}

const row = (main: BridgePage, id: string) => main.page.locator(`[data-testid="routine-row"][data-routine-id="${id}"]`);
const runRows = (main: BridgePage) => main.page.getByTestId("run-row");

it("shows a run started by hand as running, then done with its trace, and exports the log as the back end writes it", async () => {
  const { b, main } = await start();
  const release = deferred<ModelReply>();
  model.answer((body) => {
    if (lastMessage(body).role === "tool") return { wait: release.promise };
    return { calls: [{ name: "list_meetings", arguments: { limit: 2 } }] };
  });
  const id = await saveRoutine(b, { display_name: "Daily digest" }, "List my latest meetings.");
  await showRoutines(main);
  await row(main, id).getByTestId("routine-row-menu").click();
  await main.page.getByRole("menuitem", { name: /^Run now/ }).click();

  await main.page.getByTestId("routines-run-log").click();
  await main.page.getByTestId("run-log").waitFor();
  const first = runRows(main).first();
  await expect.poll(() => first.getAttribute("data-state")).toBe("running");
  expect(await first.getByTestId("run-row-title").textContent()).toBe("Daily digest — running now");
  expect(await first.locator("td").nth(1).textContent()).toBe("by hand");

  release.resolve({ text: "## Two meetings this week\n\nStandup and review." });
  await expect.poll(() => first.getAttribute("data-state")).toBe("succeeded");
  expect(await first.getByTestId("run-row-title").textContent()).toBe("Daily digest — Two meetings this week");
  expect(await first.getByTestId("run-row-duration").textContent()).toMatch(/^\d+\.\ds$/);
  expect(await main.page.getByTestId("run-stat-runs").locator("dd").textContent()).toBe("1");

  await first.click();
  const detail = main.page.getByTestId("run-detail");
  await detail.waitFor();
  await expect.poll(() => main.page.getByTestId("run-step").count()).toBeGreaterThan(0);
  const steps = await main.page.getByTestId("run-step").evaluateAll((els) => els.map((e) => [(e as HTMLElement).dataset.step, e.querySelector("[data-testid=run-step-text]")?.textContent]));
  // The tool's result is folded into its call: one row for the pair.
  expect(steps.filter(([k]) => k === "tool_call")).toEqual([["tool_call", "list_meetings"]]);
  expect(steps.some(([k]) => k === "tool_result")).toBe(false);
  expect(await main.page.getByTestId("run-detail-title").textContent()).toBe("Two meetings this week");
  // The model's answer is markdown through the safe view: a heading, not raw marks.
  expect(await main.page.getByTestId("run-output").locator("h2", { hasText: "Two meetings this week" }).count()).toBe(1);
  expect(await main.page.getByTestId("run-trace-footer").textContent()).toBe("Nothing was written this run — no messages sent, no labels applied, nothing deleted.");

  // The export: the command's own text, byte for byte, at the path the dialog answered.
  await main.page.getByTestId("run-detail-back").click();
  const target = path.join(b.program.home, "runs.csv");
  b.program.sendLine({ shell_answer: "dialog", value: target });
  await main.page.getByTestId("run-log-export").click();
  await main.page.getByText("Run log exported").waitFor();
  const dialog = b.calls("plugin:dialog|save")[0]!.args as { options: Json };
  expect(dialog.options).toEqual({ defaultPath: "vellumio-run-log.csv", filters: [{ name: "CSV", extensions: ["csv"] }] });
  const csv = (await b.program.call("routine_run_log_csv", { routineId: null, days: 7 })) as string;
  expect(csv).toContain("Daily digest");
  expect(readFileSync(target)).toEqual(Buffer.from(csv, "utf8"));

  // A cancelled dialog writes nothing and asks the back end for nothing.
  await main.page.getByTestId("run-log-export").click();
  await expect.poll(() => b.calls("plugin:dialog|save").length).toBe(2);
  await b.program.call("get_app_settings");
  expect(b.calls("routine_run_log_csv")).toHaveLength(1);
  expect(b.calls("plugin:fs|write_text_file")).toHaveLength(1);
});

it("shows a routine's run under way on its row, with a Stop that ends it", async () => {
  const { b, main } = await start();
  const release = deferred<ModelReply>();
  model.answer(() => ({ wait: release.promise }));
  const id = await saveRoutine(b, { display_name: "Long haul" }, "Think it over.");
  await showRoutines(main);
  await row(main, id).getByTestId("routine-row-menu").click();
  await main.page.getByRole("menuitem", { name: /^Run now/ }).click();

  await expect.poll(() => row(main, id).getByTestId("routine-row-badge").textContent()).toBe("Running");
  expect(await row(main, id).getByTestId("routine-row-meta").textContent()).toMatch(/^only when you ask · started \d+s ago · read only$/);
  await row(main, id).getByTestId("routine-row-stop").click();
  await expect.poll(() => row(main, id).getByTestId("routine-row-stop").count()).toBe(0);
  expect(await row(main, id).getByTestId("routine-row-badge").count()).toBe(0);
  const runs = (await b.program.call("routine_run_history", { id, limit: 5 })) as { state: string }[];
  expect(runs.map((r) => r.state)).toEqual(["cancelled"]);
  release.resolve({ text: "Too late." });
});

it("holds a write for approval: Discard ends the run without it, Allow carries it out", async () => {
  const { b, main } = await start();
  // Each run makes a note (allowed without asking), then asks to rewrite it (held for the
  // user); told the outcome, it ends. The word in the instructions names the note and its body.
  model.answer((body) => {
    const word = /Use the word (\w+)\./.exec(JSON.stringify(body.messages))?.[1] ?? "None";
    const last = lastMessage(body);
    const created = /Created note .* \(id ([^)]+)\)/.exec(last.content);
    if (last.role === "tool" && created) return { calls: [{ name: "update_note", arguments: { id: created[1], body: `${word} body` } }] };
    if (last.role === "tool") return { text: `Finished: ${last.content.slice(0, 60)}` };
    return { calls: [{ name: "create_note", arguments: { title: `${word} plan` } }] };
  });
  const routine = (word: string) => saveRoutine(b, { id: "note-taker", display_name: "Note taker", trust: "approval" }, `Use the word ${word}.`);
  const id = await routine("Denied");
  await showRoutines(main);
  await main.page.evaluate(() => (document.hasFocus = () => false));

  const runOnce = async () => {
    await b.program.call("run_routine_now", { id });
    await main.page.getByTestId("approval-run").waitFor();
    return (await main.page.getByTestId("approval-run").getAttribute("data-run-id"))!;
  };
  const runOf = async (runId: string) => ((await b.program.call("routine_run_detail", { runId })) as { run: { state: string; writes: number } }).run;
  const vault = path.join(b.program.home, "data/com.vellumio.desktop/users/anon/vault");
  const noteText = (word: string) => {
    const file = (readdirSync(vault, { recursive: true }) as string[]).find((f) => path.basename(f).toLowerCase().startsWith(`${word.toLowerCase()}-plan`));
    return file ? readFileSync(path.join(vault, file), "utf8") : null;
  };

  const denied = await runOnce();
  expect(await main.page.getByTestId("approval-heading").textContent()).toBe("Note taker wants to update note");
  expect(await main.page.getByTestId("approval-run").locator("code").textContent()).toMatch(/^\{"id":"[^"]+","body":"Denied body"\}$/);
  const notice = await b.program.waitForLine((l) => l.shell === "notify" && String(l.title).includes("waiting on you"));
  expect(notice).toMatchObject({ title: "Note taker · waiting on you", body: "It wants to update a note and needs your yes." });

  await main.page.getByTestId("approval-discard").click();
  await main.page.getByTestId("routine-approvals").waitFor({ state: "detached" });
  expect(b.calls("resolve_routine_approval").map((c) => c.args)).toEqual([{ runId: denied, approved: false }]);
  await expect.poll(async () => (await runOf(denied)).state).toBe("succeeded");
  expect(noteText("Denied")).not.toBeNull();
  expect(noteText("Denied")).not.toContain("Denied body");

  await routine("Allowed");
  const allowed = await runOnce();
  expect(allowed).not.toBe(denied);
  await main.page.getByTestId("approval-allow").click();
  await main.page.getByTestId("routine-approvals").waitFor({ state: "detached" });
  await expect.poll(async () => (await runOf(allowed)).state).toBe("succeeded");
  expect(noteText("Allowed")).toContain("Allowed body");
  expect((await runOf(allowed)).writes).toBe((await runOf(denied)).writes + 1);

  // In the log the allowed run shows one write more than the discarded one.
  await main.page.getByTestId("routines-run-log").click();
  await expect.poll(() => runRows(main).count()).toBe(2);
  const sub = (runId: string) => main.page.locator(`[data-testid=run-row][data-run-id="${runId}"] [data-testid=run-row-sub]`).textContent();
  const writes = async (runId: string) => (await runOf(runId)).writes;
  expect(await sub(allowed)).toMatch(new RegExp(` · ${await writes(allowed)} writes?$`));
  expect(await sub(denied)).toMatch(new RegExp(` · ${await writes(denied)} writes?$`));
});

it("shows a delivery that failed and was retried on the ladder, then delivered, with its payload cut at 20,000 characters", async () => {
  const statuses: number[] = [];
  const bodies: string[] = [];
  receiver = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      bodies.push(body);
      const status = bodies.length === 1 ? 500 : 200;
      statuses.push(status);
      res.writeHead(status).end(status === 500 ? "busy, try later" : "thanks");
    });
  });
  await new Promise<void>((resolve) => receiver!.listen(0, "127.0.0.1", resolve));
  const port = (receiver.address() as AddressInfo).port;

  const { b, main } = await start();
  const url = `http://127.0.0.1:${port}/hook`;
  const id = await saveRoutine(b, { display_name: "Push", trigger: { kind: "meeting_ended" }, action: { kind: "webhook", url, include: ["summary"] } }, "");
  // A delivery as a meeting's end queues it: pending, never attempted, due now. Its body's
  // pretty form is 25,000 characters.
  const payload = JSON.stringify({ event: "meeting.ended", note: "x".repeat(25_000 - 44) });
  const pretty = JSON.stringify(JSON.parse(payload), null, 2);
  expect(pretty.length).toBe(25_000);
  const db = openProgramDatabase(path.join(b.program.home, MEETINGS_DB));
  const now = Math.floor(Date.now() / 1000);
  db.prepare(
    "INSERT INTO routine_deliveries (id, routine_id, event, dedup_key, url, payload, state, attempt, next_attempt_at, created_at) VALUES (?, ?, 'meeting.ended', NULL, ?, ?, 'pending', 0, ?, ?)",
  ).run("d5a1e0c2-0000-4000-8000-000000000001", id, url, payload, now, now);
  db.close();

  await showRoutines(main);
  await main.page.getByTestId("routines-run-log").click();
  await main.page.getByTestId("run-log-tab-deliveries").click();
  const delivery = main.page.getByTestId("delivery-row").first();
  await delivery.waitFor();
  expect(await main.page.getByTestId("deliveries-footer").textContent()).toBe(
    "Failed posts are retried 6 times over about eight hours (30 seconds, 2 minutes, 10 minutes, 1 hour, 6 hours), then given up on.",
  );
  // Reopening the tab reads the list again: the first post was refused with a 500.
  await expect
    .poll(async () => {
      await main.page.getByTestId("run-log-tab-runs").click();
      await main.page.getByTestId("run-log-tab-deliveries").click();
      return delivery.getByTestId("delivery-status").textContent();
    })
    .toBe("500");
  expect(await delivery.getByTestId("delivery-title").textContent()).toBe("127.0.0.1 — retrying");
  expect(await delivery.getByTestId("delivery-attempt").textContent()).toBe("1/6");
  expect(await delivery.getByTestId("delivery-sub").textContent()).toMatch(/^today \d\d:\d\d:\d\d · attempt 1 of 6 · next attempt (in \d+s|due now)/);
  expect(bodies[0]).toBe(payload);

  // The back end's ladder waits 30 s before the second post; the list reads itself again.
  await expect.poll(() => delivery.getAttribute("data-state"), { timeout: 75_000, interval: 1000 }).toBe("delivered");
  expect(statuses).toEqual([500, 200]);
  expect(await delivery.getByTestId("delivery-title").textContent()).toBe("127.0.0.1 — delivered");
  expect(await delivery.getByTestId("delivery-sub").textContent()).toMatch(/ · on attempt 2$/);
  expect(await delivery.getByTestId("delivery-status").textContent()).toBe("200");

  await delivery.click();
  await main.page.getByTestId("delivery-detail").waitFor();
  expect(await main.page.getByTestId("delivery-headers").textContent()).toBe(
    [
      "POST",
      "Content-Type: application/json",
      "X-Vellumio-Event: meeting.ended",
      "X-Vellumio-Delivery: d5a1e0c2-0000-4000-8000-000000000001",
      `X-Vellumio-Timestamp: ${now}`,
    ].join("\n"),
  );
  const shown = (await main.page.getByTestId("payload-text").textContent())!;
  expect(shown).toBe(pretty.slice(0, 20_000));
  expect(await main.page.getByTestId("payload-cut").textContent()).toBe("Showing the first 20,000 of 25,000 characters. Show all");
  await main.page.getByTestId("payload-show-all").click();
  expect(await main.page.getByTestId("payload-text").textContent()).toBe(pretty);
  expect(await main.page.getByTestId("payload-cut").count()).toBe(0);
  // The 500's body stays with the row as its last failure; it is not shown as the answer of
  // the post that landed.
  expect(await main.page.getByTestId("delivery-response").count()).toBe(0);
  expect(await main.page.getByTestId("delivery-no-response").count()).toBe(1);
});

it("posts routine notices as plain text cut at 190 characters, and opens the run they name", async () => {
  const { b, main } = await start();
  const id = await saveRoutine(b, { display_name: "Digest" }, "Summarise.");
  await main.page.evaluate(() => (document.hasFocus = () => false));
  // A result notice: the program sends none of its own, so the test speaks for it.
  const answer = `**Bold** start with \`code\` and [a link](https://example.com/x). ${"word ".repeat(60)}`.trim();
  expect(answer.length).toBeGreaterThanOrEqual(250);
  await b.injectEvent(main, "routines://result", { routine_name: "Digest", answer, run_id: "run-x1", routine_id: id });
  const notice = await b.program.waitForLine((l) => l.shell === "notify");
  const body = String(notice.body);
  expect(notice.title).toMatch(/^Digest · \d\d:\d\d$/);
  expect(body.startsWith("Bold start with code and a link. word word")).toBe(true);
  expect([...body].length).toBe(191);
  expect(body.endsWith("…")).toBe(true);

  // "Open full result" opens the run log on that run, before the log knows it.
  await main.page.getByRole("button", { name: "Open full result" }).click();
  await main.page.getByTestId("run-detail").waitFor();
  expect(await main.page.getByTestId("run-detail").getAttribute("data-run-id")).toBe("run-x1");
  expect(await main.page.getByTestId("run-detail-error").textContent()).toBe("That run no longer exists.");

  // The open run follows events of its own id only.
  const details = () => b.calls("routine_run_detail").length;
  await b.program.call("get_app_settings");
  const before = details();
  await b.injectEvent(main, "routines://run", { state: "succeeded", routine_name: "Other", error: null, run_id: "run-other", routine_id: "other" });
  await b.injectEvent(main, "routines://run", { state: "succeeded", routine_name: "Digest", error: null, run_id: "run-x1", routine_id: id });
  await expect.poll(details).toBe(before + 1);
  await b.program.call("get_app_settings");
  expect(details()).toBe(before + 1);
  expect(new Set(b.calls("routine_run_detail").map((c) => JSON.stringify(c.args)))).toEqual(new Set([JSON.stringify({ runId: "run-x1" })]));
});
