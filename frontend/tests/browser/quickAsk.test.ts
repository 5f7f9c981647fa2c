// The quick-ask panel as the `quick_ask_panel` window against the real program, whose language
// model is a loopback stand-in of an OpenAI-compatible provider: a question tagging a vault note
// with "@" runs the agent with its references, the steps show while it works, the answer renders
// and is kept as a note on disk or pasted through the fake clipboard and keys; a question asked
// again supersedes the one in flight; the recent list opens chats and notes.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { ChatModelStandIn, lastMessage, pointAtChatModel } from "../support/modelStandIns";
import type { ModelReply } from "../support/modelStandIns";
import type { Json } from "../support/program";
import { pauseClock, settle } from "./helpers";

const VAULT = "data/com.vellumio.desktop/users/anon/vault";
const NOTE_FILE = `${VAULT}/folders/Inbox/budget.md`;
const NOTE = "---\nkind: page\ndisplay_name: Budget plan\n---\n\nSpend less on travel this quarter.\n";

let bridge: Bridge;
let model: ChatModelStandIn;

beforeEach(async () => {
  model = await ChatModelStandIn.start();
  bridge = await Bridge.start({ files: { [NOTE_FILE]: NOTE } });
  await pointAtChatModel(bridge.program, model);
});
afterEach(async () => {
  await bridge.close();
  await model.stop();
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// The notes index follows the vault shortly after start.
async function noteId(title: string): Promise<string> {
  for (;;) {
    const notes = (await bridge.program.call("list_notes_in_folder", { folderId: "Inbox" })) as { id: string; title: string }[];
    const found = notes.find((n) => n.title === title);
    if (found) return found.id;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The panel, shown by the program as its shortcut would (a fresh show: "quickask://shown" false).
async function openPanel(options: { clock?: boolean } = {}): Promise<BridgePage> {
  const panel = await bridge.open("quick_ask_panel", options.clock ? { beforeLoad: (p) => p.clock.install() } : {});
  await expect.poll(() => panel.listeners.get("quickask://shown")?.size ?? 0, { timeout: 60_000 }).toBeGreaterThan(0);
  await bridge.program.call("toggle_quick_ask");
  await bridge.program.waitForLine((l) => l.event === "quickask://shown" && l.to === "quick_ask_panel");
  await panel.page.waitForSelector("[data-testid=quick-ask][data-phase=resting]");
  return panel;
}

const phase = (page: Page) => page.getAttribute("[data-testid=quick-ask]", "data-phase");
const footer = (page: Page) => page.textContent("[data-testid=qa-footer]");

async function answerOf(page: Page, text: string): Promise<void> {
  await page.locator("[data-testid=qa-answer]").getByText(text).waitFor();
}

it("asks with an @ tag of a vault note, shows the steps, renders the answer and keeps it as a note", async () => {
  const id = await noteId("Budget plan");
  const release = deferred<ModelReply>();
  model.answer((body) => {
    if (lastMessage(body).role === "tool") return { wait: release.promise };
    return { calls: [{ name: "list_meetings", arguments: { limit: 3 } }] };
  });
  const { page, errors } = await openPanel();
  // The recent list shows the vault's note.
  await page.locator("[data-testid=qa-recent-item]").first().waitFor();
  expect(await footer(page)).toContain("open");

  await page.focus("[data-testid=qa-input]");
  await page.keyboard.type("What does @Bud");
  const candidate = page.locator("[data-testid=qa-candidate]");
  // The search for "Bud" replaces the recent notes offered for the bare "@".
  await expect.poll(() => candidate.allTextContents(), { timeout: 60_000 }).toEqual(["Budget plan"]);
  expect(await page.textContent("[data-testid=qa-picker]")).toContain("Tag from your vault");
  expect(await footer(page)).toContain("cancel");
  await page.keyboard.press("Enter");
  expect(await page.inputValue("[data-testid=qa-input]")).toBe("What does @Budget plan ");
  expect(await page.locator("[data-testid=qa-picker]").count()).toBe(0);
  await page.keyboard.type("say?");
  await page.keyboard.press("Enter");

  // Working: the asked question, the tool's step done, the thinking line.
  await page.waitForSelector("[data-testid=quick-ask][data-phase=thinking]");
  expect(await page.textContent("[data-testid=qa-asked]")).toBe("What does @Budget plan say?");
  await page.waitForSelector("[data-testid=qa-step][data-done=true][data-ok=true]");
  expect(await page.locator("[data-testid=qa-step]").allTextContents()).toEqual(["list meetings"]);
  expect(await page.textContent("[data-testid=qa-answer-section]")).toContain("Thinking…");
  expect(await footer(page)).toContain("working…");
  const sent = bridge.calls("agent_send")[0]!;
  const args = sent.args as Record<string, string>;
  expect(sent.label).toBe("quick_ask_panel");
  expect(args.message).toBe(`What does @Budget plan say?\n\nReferenced from my vault:\n- note "Budget plan" (id: ${id})`);
  expect(args.runId).toMatch(/^run-/);
  expect(args.conversationId).toMatch(/^conv-/);

  release.resolve({ text: "Spend **less** on travel." });
  await page.locator("[data-testid=qa-answer] strong").getByText("less").waitFor();
  expect(await phase(page)).toBe("answered");
  expect(await page.locator("[data-testid=qa-source]").allTextContents()).toEqual(["list meetings"]);
  expect(await footer(page)).toContain("keep as note");

  // Enter keeps it: a note in the Inbox holding the question's title and the answer, then the panel hides.
  await page.keyboard.press("Enter");
  const kept = await bridge.waitForInvoke((r) => r.cmd === "quick_ask_keep_as_note" && r.reply !== undefined);
  expect(kept.args).toEqual({ question: "What does @Budget plan say?", answer: "Spend **less** on travel." });
  const keptId = (kept.reply as { ok: string }).ok;
  await bridge.waitForInvoke((r) => r.cmd === "hide_quick_ask" && r.reply !== undefined);
  const note = (await bridge.program.call("get_note", { noteId: keptId })) as { title: string; file_path: string };
  expect(note.title).toBe("What does @Budget plan say");
  expect(note.file_path.startsWith("folders/Inbox/")).toBe(true);
  expect(readFileSync(path.join(bridge.program.home, VAULT, note.file_path), "utf8")).toContain(
    "# What does @Budget plan say\n\nSpend **less** on travel.\n",
  );

  // The window followed the panel's height; the run's lines are in the program's log.
  const heights = bridge.calls("resize_quick_ask").map((r) => (r.args as { height: number }).height);
  expect(heights.length).toBeGreaterThan(0);
  expect(heights.every((h) => Number.isInteger(h) && h > 0)).toBe(true);
  expect(bridge.calls("resize_quick_ask").every((r) => r.label === "quick_ask_panel")).toBe(true);
  const lines = bridge.calls("quick_ask_log").map((r) => (r.args as { message: string }).message);
  expect(lines).toEqual([`ask start run=${args.runId} len=${args.message!.length}`, `ask resolved run=${args.runId} stale=false chars=25`]);
  expect(errors).toEqual([]);
});

it("pastes the answer with Ctrl+Enter through the clipboard and keys; a refused one reopens the panel with its text", async () => {
  model.answer(() => ({ text: "Use the blue form." }));
  const { page } = await openPanel();
  await page.fill("[data-testid=qa-input]", "Which form?");
  await page.press("[data-testid=qa-input]", "Enter");
  await answerOf(page, "Use the blue form.");

  await page.keyboard.press("Control+Enter");
  const pasted = await bridge.waitForInvoke((r) => r.cmd === "quick_ask_paste_answer" && r.reply !== undefined);
  expect([pasted.label, pasted.args, pasted.reply && "ok" in pasted.reply]).toEqual(["quick_ask_panel", { text: "Use the blue form." }, true]);
  const shell = bridge.program.lines.filter((l) => l.shell === "clipboard" || l.shell === "keys");
  expect(shell).toContainEqual({ shell: "clipboard", op: "write", text: "Use the blue form." });
  expect(shell).toContainEqual({ shell: "keys", op: "click", key: "V" });
  expect(bridge.calls("toggle_quick_ask").filter((r) => r.label === "quick_ask_panel")).toEqual([]);

  // A paste the back end refuses: its text in the answer section, and the panel toggled back.
  const recentLoads = () => bridge.calls("list_recent_notes").filter((r) => (r.args as { limit: number }).limit === 7).length;
  const loadsBefore = recentLoads();
  const refused = bridge.hold("quick_ask_paste_answer");
  await page.keyboard.press("Meta+Enter");
  await refused.called;
  refused.release((reply) => ({ id: reply.id, err: "Failed to paste: no target" }));
  await bridge.waitForInvoke((r) => r.cmd === "toggle_quick_ask" && r.label === "quick_ask_panel" && r.reply !== undefined);
  // The show the panel asked for (it reloads the recent list) keeps the answer with the failure.
  await expect.poll(recentLoads, { timeout: 60_000 }).toBeGreaterThan(loadsBefore);
  await settle(page);
  expect(await page.locator("[data-testid=qa-error]").textContent()).toBe("Failed to paste: no target");
  expect(await phase(page)).toBe("answered");
  expect(bridge.calls("quick_ask_paste_answer").length).toBe(2);

  // The next show by the shortcut starts over.
  await bridge.program.call("toggle_quick_ask");
  await bridge.program.call("toggle_quick_ask");
  await page.waitForSelector("[data-testid=quick-ask][data-phase=resting]");
});

it("drops the outcome of a run superseded by a new question, stopping it first", async () => {
  const first = deferred<ModelReply>();
  model.answer((body) => (lastMessage(body).content.includes("first") ? { wait: first.promise } : { text: "Second answer." }));
  const panel = await openPanel();
  const { page } = panel;
  await page.fill("[data-testid=qa-input]", "first question");
  await page.press("[data-testid=qa-input]", "Enter");
  await expect.poll(() => model.bodies.length, { timeout: 60_000 }).toBe(1);

  // A fresh show forgets the run; the next question stops it before it starts its own.
  await bridge.program.call("toggle_quick_ask");
  await bridge.program.call("toggle_quick_ask");
  await page.waitForSelector("[data-testid=quick-ask][data-phase=resting]");
  expect(await page.inputValue("[data-testid=qa-input]")).toBe("");
  await page.fill("[data-testid=qa-input]", "second question");
  await page.press("[data-testid=qa-input]", "Enter");
  const cancel = await bridge.waitForInvoke((r) => r.cmd === "agent_cancel" && r.reply !== undefined);
  const runs = () => bridge.calls("agent_send").map((r) => r.args as Record<string, Json>);
  expect(cancel.args).toEqual({ runId: runs()[0]!.runId });
  first.resolve({ text: "First answer." });
  await answerOf(page, "Second answer.");
  expect(runs().map((a) => a.message)).toEqual(["first question", "second question"]);
  // A fresh show starts a new conversation.
  expect(runs()[1]!.conversationId).not.toBe(runs()[0]!.conversationId);
  await expect
    .poll(() => bridge.calls("quick_ask_log").map((r) => (r.args as { message: string }).message))
    .toContainEqual(expect.stringMatching(new RegExp(`^ask (resolved|failed) run=${String(runs()[0]!.runId)} `)));
  expect(await page.locator("[data-testid=qa-answer]").textContent()).not.toContain("First answer.");

  expect(panel.errors).toEqual([]);
});

it("lists recent chats, notes and meetings; a chat is continued, a note opened in the main window", async () => {
  model.answer(() => ({ text: "Noted." }));
  await noteId("Budget plan");
  const stored = (await bridge.program.request("agent_send", { message: "Earlier chat", runId: "run-earlier", conversationId: "conv-earlier" })) as Json;
  expect(stored).toMatchObject({ ok: { conversation_id: "conv-earlier" } });
  const { page } = await openPanel();
  const rows = page.locator("[data-testid=qa-recent-item]");
  // The vault's own welcome note and the chat's stored session are listed as well.
  await expect.poll(() => rows.count(), { timeout: 60_000 }).toBe(4);
  expect(await rows.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.kind))).toEqual(["chat", "note", "note", "meeting"]);
  expect(await rows.first().textContent()).toBe("Earlier chatchat");
  expect(await rows.allTextContents()).toContain("Budget planInbox");
  expect(await rows.first().getAttribute("aria-selected")).toBe("true");
  expect(await footer(page)).toContain("open");

  // Arrow Up wraps to the last row; Arrow Down back to the chat, which Enter continues.
  await page.press("[data-testid=qa-input]", "ArrowUp");
  expect(await rows.last().getAttribute("aria-selected")).toBe("true");
  await page.press("[data-testid=qa-input]", "ArrowDown");
  await page.press("[data-testid=qa-input]", "Enter");
  expect(await page.textContent("[data-testid=qa-thread]")).toBe("Earlier chat");
  await page.fill("[data-testid=qa-input]", "And now?");
  await page.press("[data-testid=qa-input]", "Enter");
  await answerOf(page, "Noted.");
  expect((bridge.calls("agent_send").at(-1)!.args as Record<string, string>).conversationId).toBe("conv-earlier");

  // A fresh show; the note row opens the note in the main window.
  await bridge.program.call("toggle_quick_ask");
  await bridge.program.call("toggle_quick_ask");
  await page.waitForSelector("[data-testid=quick-ask][data-phase=resting]");
  await page.locator("[data-testid=qa-recent-item][data-kind=note]", { hasText: "Budget plan" }).click();
  const opened = await bridge.waitForInvoke((r) => r.cmd === "quick_ask_open" && r.reply !== undefined);
  const id = await noteId("Budget plan");
  expect([opened.label, opened.args]).toEqual(["quick_ask_panel", { kind: "note", id }]);
  const shownOpen = await bridge.program.waitForLine((l) => l.event === "quickask://open");
  expect(shownOpen.payload).toEqual({ kind: "note", id });
});

it("follows the voice: meter while listening, the partial text, the watchdog after 20 s, a blank transcript", async () => {
  const panel = await openPanel({ clock: true });
  const { page } = panel;
  await pauseClock(page);
  // The dictation pipeline's events need a speech model at work: they are handed to the page.
  await bridge.injectEvent(panel, "quickask://listening", true);
  await page.waitForSelector("[data-testid=quick-ask][data-phase=listening]");
  // Slot i sits at i / 9 × 18: every other value of a 19-value frame, not smoothed.
  const bars = () => page.locator(".qa-meter-bar").evaluateAll((els) => els.map((e) => (e as HTMLElement).style.height));
  const frame = Array.from({ length: 19 }, (_, k) => (k % 2 === 1 ? 0 : [1, 0.5, 0.25][(k / 2) % 3]!));
  await bridge.injectEvent(panel, "mic-level", frame);
  expect(await bars()).toEqual(["18px", "9px", "4.5px", "18px", "9px", "4.5px", "18px", "9px", "4.5px", "18px"]);
  await bridge.injectEvent(panel, "mic-level", [0.5]);
  expect(await bars()).toEqual(new Array(10).fill("9px"));
  await bridge.injectEvent(panel, "mic-level", []);
  expect(await bars()).toEqual(new Array(10).fill("9px"));
  await bridge.injectEvent(panel, "dictation:stream", { committed: "book the", partial: "room" });
  expect(await page.inputValue("[data-testid=qa-input]")).toBe("book the room");
  expect(await footer(page)).toContain("release to ask");

  await bridge.injectEvent(panel, "quickask://listening", false);
  await page.waitForSelector("[data-testid=quick-ask][data-phase=transcribing]");
  await page.clock.runFor(19_999);
  expect(await phase(page)).toBe("transcribing");
  await page.clock.runFor(1);
  await page.waitForSelector("[data-testid=quick-ask][data-phase=resting]");
  expect(await page.inputValue("[data-testid=qa-input]")).toBe("");

  // Released without speech: back to resting, nothing asked.
  await bridge.injectEvent(panel, "quickask://listening", true);
  await bridge.injectEvent(panel, "quickask://listening", false);
  await bridge.injectEvent(panel, "quickask://transcript", "   ");
  await page.waitForSelector("[data-testid=quick-ask][data-phase=resting]");
  expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("qa-input");
  expect(bridge.calls("agent_send")).toEqual([]);
  expect(panel.errors).toEqual([]);
});

it("a question held to speak with no speech model says why nothing was heard and what to get", async () => {
  const panel = await bridge.open("quick_ask_panel");
  const { page } = panel;
  await expect.poll(() => panel.listeners.get("quickask://shown")?.size ?? 0, { timeout: 60_000 }).toBeGreaterThan(0);
  await bridge.program.call("initialize_shortcuts");
  // The Quick Ask shortcut held: the panel opens, listens, and the dictation is refused.
  bridge.program.sendLine({ key: { modifiers: ["ctrl", "alt"], key: "space", down: true } });
  await bridge.program.waitForLine((l) => l.event === "recording-error");
  bridge.program.sendLine({ key: { modifiers: ["ctrl", "alt"], key: "space", down: false } });
  await bridge.program.waitForLine((l) => l.event === "quickask://listening" && l.payload === false);
  const error = page.locator("[data-testid=qa-error]");
  await error.waitFor();
  expect(await error.textContent()).toMatch(
    /^Failed to start recording: No speech model is downloaded for dictation\. Download .* under Settings, Models, or choose a cloud provider for dictation there\. Nothing was recorded\.$/,
  );
  expect(await phase(page)).toBe("answered");
  expect(bridge.calls("agent_send")).toEqual([]);
});
