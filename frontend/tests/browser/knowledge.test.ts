// The chat with the vault agent against the real program, whose language model is a loopback
// stand-in of an OpenAI-compatible provider answering from a script.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { ChatModelStandIn, lastMessage, pointAtChatModel } from "../support/modelStandIns";
import type { ModelReply } from "../support/modelStandIns";

const PAGE = "/tests/pages/knowledge/index.html";

let bridge: Bridge;
let model: ChatModelStandIn;

beforeEach(async () => {
  model = await ChatModelStandIn.start();
  bridge = await Bridge.start();
  // The chat model: "m1" of the custom provider, at the stand-in.
  await pointAtChatModel(bridge.program, model);
});
afterEach(async () => {
  await bridge.close();
  await model.stop();
});

async function openChat(): Promise<BridgePage> {
  const p = await bridge.open("main", { path: PAGE });
  await p.page.waitForSelector("[data-testid=knowledge-view]");
  await p.page.waitForSelector("[data-testid=list-loading]", { state: "detached" });
  return p;
}

async function ask(page: Page, text: string): Promise<void> {
  const box = page.getByPlaceholder("Ask about your meetings, notes, and people…");
  await box.fill(text);
  await box.press("Enter");
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const stepKinds = (page: Page) =>
  page.evaluate(() => [...document.querySelectorAll<HTMLElement>("[data-step]")].map((e) => [e.dataset.step, e.innerText]));

const agentSends = () => bridge.calls("agent_send").length;

describe("chat with the vault agent", () => {
  it("shows the steps in order, renders the answer, and finds the stored conversation after a reload", async () => {
    const release = deferred<ModelReply>();
    model.answer((body) => {
      if (lastMessage(body).role === "tool") return { wait: release.promise };
      return { calls: [{ name: "list_meetings", arguments: { limit: 3 } }] };
    });
    // The main window, its sidebar entry "Vella".
    await bridge.program.call("mark_onboarding_completed");
    // Past the first-run invitation to the tours, which would stand over the page.
    await bridge.program.call("mark_home_guide_seen");
    const { page, errors } = await bridge.open("main");
    await page.getByTestId("sidebar-knowledge").click();
    await page.locator("[data-view=knowledge] [data-testid=knowledge-view]").waitFor();
    await page.waitForSelector("[data-testid=list-loading]", { state: "detached" });
    await ask(page, "  Which meetings\tdid I have?  ");

    // Live: the call, then its result, while the answer is still being written.
    await page.locator("[data-step=tool_result]").waitFor();
    expect(await page.locator("[data-testid=step-ledger]").getAttribute("data-running")).toBe("true");
    expect(await page.getByText("Thinking…").count()).toBe(1);
    const live = await stepKinds(page);
    expect(live.map(([k]) => k)).toEqual(["tool_call", "tool_result"]);
    expect(live[0]![1]).toContain("Running list_meetings");
    expect(live[0]![1]).toContain('{"limit":3}');
    // The new conversation is listed at once, titled from the question.
    await page.locator("[data-group=today]").getByText("Which meetings did I have?").waitFor();

    release.resolve({ text: "You had **two** meetings." });
    await page.locator("[data-testid=answer] strong").getByText("two").waitFor();
    await page.getByRole("button", { name: "2 steps" }).waitFor();
    const sent = bridge.calls("agent_send")[0]!.args as Record<string, string>;
    expect(sent.runId).toMatch(/^run-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(sent.conversationId).toMatch(/^conv-[0-9a-z]+-[0-9a-z]{6}$/);

    // After a reload the stored conversation is under today, and opens with its steps.
    await page.reload();
    await page.getByTestId("sidebar-knowledge").click();
    await page.waitForSelector("[data-testid=list-loading]", { state: "detached" });
    const row = page.locator("[data-group=today] [data-testid=conversation]");
    await row.first().waitFor();
    expect(await row.count()).toBe(1);
    expect(await row.getAttribute("data-id")).toBe(sent.conversationId);
    await row.getByRole("button", { name: /Which meetings/ }).click();
    await page.locator("[data-testid=answer] strong").getByText("two").waitFor();
    expect(await page.locator("[data-testid=user-message]").innerText()).toContain("Which meetings");
    await page.getByRole("button", { name: "2 steps" }).click();
    expect((await stepKinds(page)).map(([k]) => k)).toEqual(["tool_call", "tool_result"]);
    expect(errors).toEqual([]);
  });

  it("takes the approval card away once the run stopped waiting for it, while the run goes on", async () => {
    // Nobody answers: the program's wait for the approval runs out (three minutes) and the call
    // counts as declined; the model then takes its time over the next answer.
    const release = deferred<ModelReply>();
    model.answer((body) =>
      lastMessage(body).role === "tool" ? { wait: release.promise } : { calls: [{ name: "create_note", arguments: { title: "Plan", folder_id: "" } }] },
    );
    const { page } = await openChat();
    await ask(page, "write a plan");
    const card = page.locator("[data-testid=approval]");
    await card.waitFor();

    await page.locator("[data-step=tool_result][data-ok=false]").getByText("Denied by user.").waitFor({ timeout: 240_000 });
    await card.waitFor({ state: "detached", timeout: 5_000 });
    expect(await page.locator("[data-testid=step-ledger]").getAttribute("data-running")).toBe("true");
    expect(bridge.calls("agent_approve")).toEqual([]);

    release.resolve({ text: "I did not write the plan." });
    await page.locator("[data-testid=answer]").getByText("I did not write the plan.").waitFor();
  }, 290_000);

  it("stops a run as the user's choice, hides its approval at once, and refuses a second send meanwhile", async () => {
    model.answer(() => ({ calls: [{ name: "create_note", arguments: { title: "Plan", folder_id: "" } }] }));
    const { page } = await openChat();
    await ask(page, "write a plan");
    const card = page.locator("[data-testid=approval]");
    await card.waitFor();
    expect(await card.innerText()).toContain("The agent wants to run create_note");

    // While the run is in flight: Enter in the composer and the store's send start nothing.
    await ask(page, "and another one");
    await page.evaluate(() =>
      (window as unknown as { __vellumioAgentChat: { getState(): { send(t: string): Promise<void> } } }).__vellumioAgentChat
        .getState()
        .send("from outside"),
    );
    expect(agentSends()).toBe(1);

    const cancel = bridge.hold("agent_cancel");
    await page.getByRole("button", { name: "Stop" }).click();
    // The card goes before the back end has answered the cancel.
    await card.waitFor({ state: "detached" });
    expect(await cancel.called).toMatchObject({ runId: (bridge.calls("agent_send")[0]!.args as { runId: string }).runId });
    cancel.release();

    await page.getByText("Stopped by you").waitFor();
    expect(await page.locator("[data-testid=turn-error]").count()).toBe(0);
    expect(await page.getByText("__cancelled__").count()).toBe(0);
    expect((bridge.calls("agent_send")[0]!.reply as { err?: string }).err).toBe("__cancelled__");
    expect(agentSends()).toBe(1);
    await page.getByRole("button", { name: "Send" }).waitFor();
  });

  it("ends the turn at the press of Stop, and an answer that comes after is not shown as the turn's", async () => {
    let release!: () => void;
    const late = new Promise<{ text: string }>((resolve) => (release = () => resolve({ text: "A late answer." })));
    model.answer(() => ({ wait: late }));
    const { page } = await openChat();
    await ask(page, "summarise the week");
    await page.getByRole("button", { name: "Stop" }).waitFor();
    await expect.poll(() => model.bodies.length, { timeout: 30_000 }).toBe(1);

    // Held: the cancel has no answer yet, and the model has not answered either.
    const cancel = bridge.hold("agent_cancel");
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByText("Stopped by you").waitFor();
    await page.getByRole("button", { name: "Send" }).waitFor();
    expect(await page.getByText("Thinking…").count()).toBe(0);
    await cancel.called;
    cancel.release();
    release();
    await bridge.waitForInvoke((r) => r.cmd === "agent_send" && r.reply !== undefined);
    expect(await page.getByText("A late answer.").count()).toBe(0);
    expect(await page.getByText("Stopped by you").count()).toBe(1);
  });

  it.each([
    { approved: true, answer: "Created your plan.", created: true },
    { approved: false, answer: "Understood, nothing created.", created: false },
  ])("answers an approval request (approved: $approved) and the run goes on", async ({ approved, answer, created }) => {
    model.answer((body) => {
      const last = lastMessage(body);
      if (last.role === "tool") return { text: last.content.includes("Denied") ? "Understood, nothing created." : "Created your plan." };
      return { calls: [{ name: "create_note", arguments: { title: "Plan Q3", folder_id: "" } }] };
    });
    const { page } = await openChat();
    await ask(page, "write a plan");
    const card = page.locator("[data-testid=approval]");
    await card.waitFor();
    const permission = bridge.program.lines.find((l) => l.event === "agent://permission")!.payload as { request_id: string };

    await card.getByRole("button", { name: approved ? "Approve" : "Deny" }).click();
    const reply = await bridge.waitForInvoke((r) => r.cmd === "agent_approve" && r.reply !== undefined);
    expect(reply.args).toEqual({ requestId: permission.request_id, approved });
    expect(reply.reply).toMatchObject({ ok: null });

    await page.locator("[data-testid=answer]").getByText(answer).waitFor();
    await page.getByRole("button", { name: "2 steps" }).click();
    expect(await page.locator("[data-step=tool_result]").getAttribute("data-ok")).toBe(approved ? "true" : "false");
    // What the tool told the model, and whether the vault has the note.
    const told = lastMessage(model.bodies.at(-1)!).content;
    const id = /\(id ([^)]+)\)/.exec(told)?.[1];
    if (created) {
      expect(told).toContain("Created note 'Plan Q3'");
      expect(await bridge.program.call("get_note", { noteId: id! })).toMatchObject({ title: "Plan Q3" });
    } else {
      expect(told).toContain("Denied by user.");
      expect(id).toBeUndefined();
    }
  });

  it("ignores the steps and approvals of another run", async () => {
    model.answer((body) => {
      const last = lastMessage(body);
      if (last.role === "tool") return { text: "done" };
      return { calls: [{ name: "create_note", arguments: { title: last.content, folder_id: "" } }] };
    });
    const { page } = await openChat();
    await ask(page, "mine");
    const card = page.locator("[data-testid=approval]");
    await card.waitFor();
    const permissions = () => bridge.program.lines.filter((l) => l.event === "agent://permission");
    const mine = permissions()[0]!.payload as { request_id: string };

    // Another caller's run (as the quick-ask panel's would be) reaches the same approval gate.
    const other = bridge.program.request("agent_send", { message: "theirs", runId: "run-other", conversationId: null });
    await bridge.program.waitForLine((l) => l.event === "agent://permission" && (l.payload as { run_id?: string }).run_id === "run-other");
    await card.getByRole("button", { name: "Approve" }).click();
    await page.locator("[data-testid=answer]").getByText("done").waitFor();
    expect(bridge.calls("agent_approve").map((c) => c.args)).toEqual([{ requestId: mine.request_id, approved: true }]);
    await page.getByRole("button", { name: "2 steps" }).click();
    expect(await page.locator("[data-step=tool_call]").innerText()).toContain('"title":"mine"');

    await bridge.program.call("agent_cancel", { runId: "run-other" });
    expect(await other).toMatchObject({ err: "__cancelled__" });
    expect(await page.locator("[data-testid=turn]").count()).toBe(1);
  });

  it("renders a hostile answer as text and opens only safe links, through the opener", async () => {
    model.answer(() => ({
      text: '<img src=x onerror="window.__pwned=1">[a](javascript:alert(1)) and [site](https://example.org/x)',
    }));
    const { page, errors } = await openChat();
    await ask(page, "anything");
    const answer = page.locator("[data-testid=answer]");
    await answer.getByText("site").waitFor();
    const facts = await page.evaluate(() => {
      const root = document.querySelector("[data-testid=answer]") as HTMLElement;
      return {
        pwned: (window as unknown as { __pwned?: unknown }).__pwned,
        hrefs: [...root.querySelectorAll("a")].map((a) => a.getAttribute("href")),
        images: root.querySelectorAll("img, script, iframe").length,
        text: root.innerText,
      };
    });
    expect(facts.pwned).toBeUndefined();
    expect(facts.images).toBe(0);
    expect(facts.hrefs).toEqual(["https://example.org/x"]);
    expect(facts.text).toContain('<img src=x onerror="window.__pwned=1">');

    await answer.getByText("site").click();
    const open = await bridge.waitForInvoke((r) => r.cmd === "plugin:opener|open_url");
    expect(open.args).toEqual({ url: "https://example.org/x" });
    expect(page.url()).toContain(PAGE);
    await answer.getByText("a", { exact: true }).click();
    expect(bridge.calls("plugin:opener|open_url").length).toBe(1);
    expect(errors).toEqual([]);
  });

  it("renames and, once confirmed, deletes a stored conversation", async () => {
    model.answer(() => ({ text: "ok" }));
    const { page } = await openChat();
    await ask(page, "first question");
    await page.locator("[data-testid=answer]").getByText("ok").waitFor();
    const row = page.locator("[data-testid=conversation]");
    await row.hover();
    await row.getByRole("button", { name: "Rename" }).click();
    const field = page.getByRole("textbox", { name: "Rename" });
    await field.fill("  Renamed chat ");
    await field.press("Enter");
    await row.getByText("Renamed chat").waitFor();
    const listed = (await bridge.program.call("list_agent_conversations")) as { title: string }[];
    expect(listed.map((c) => c.title)).toEqual(["Renamed chat"]);

    // The native question answers no, then yes.
    for (const yes of [false, true]) {
      bridge.program.sendLine({ shell_answer: "dialog", value: yes });
      await row.hover();
      await row.getByRole("button", { name: "Delete" }).click();
      await bridge.waitForInvoke((r) => r.cmd === "plugin:dialog|ask" && r.reply !== undefined && bridge.calls("plugin:dialog|ask").length === (yes ? 2 : 1));
    }
    const ask1 = bridge.calls("plugin:dialog|ask")[0]!.args;
    expect(ask1).toEqual({
      message: "Delete this chat? Its history will be removed from your vault.",
      title: "Delete",
      kind: "warning",
    });
    await page.getByText("No chats yet").waitFor();
    expect(bridge.calls("delete_agent_conversation").length).toBe(1);
    expect(await bridge.program.call("list_agent_conversations")).toEqual([]);
    await page.getByText("What can I help you find?").waitFor();
  });
});

describe("chat without a model", () => {
  it("offers the local setup or the cloud settings, and sends nothing", async () => {
    await bridge.program.call("change_post_process_model_setting", { providerId: "custom", model: "" });
    expect(await bridge.program.call("get_knowledge_capability")).toMatchObject({ mode: "not_configured" });
    const { page } = await openChat();
    const card = page.locator("[data-testid=setup-card]");
    await card.waitFor();
    expect(await page.locator("[data-testid=capability]").innerText()).toContain("Model not set");
    expect(await page.getByPlaceholder("Ask about your meetings, notes, and people…").isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "What are my open action items and who owns them?" }).isDisabled()).toBe(true);

    const capabilityReads = bridge.calls("get_knowledge_capability").length;
    await card.getByRole("button", { name: "Set up local AI" }).click();
    await page.locator("[data-testid=local-ai-dialog]").waitFor();
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.locator("[data-testid=local-ai-dialog]").waitFor({ state: "detached" });
    await bridge.waitForInvoke((r) => r.cmd === "get_knowledge_capability" && bridge.calls(r.cmd).length > capabilityReads);

    await card.getByRole("button", { name: "Use cloud instead" }).click();
    expect(await page.evaluate(() => window.__vellumioStores.navigation.getState().currentSection)).toBe("settings");
    expect(agentSends()).toBe(0);
  });
});

describe("vault tags", () => {
  it("tags a note from the picker and sends its reference", async () => {
    model.answer(() => ({ text: "ok" }));
    const plan = (await bridge.program.call("create_note", { folderId: "Inbox", title: "Roadmap" })) as { id: string };
    const { page } = await openChat();
    const box = page.getByPlaceholder("Ask about your meetings, notes, and people…");
    await box.pressSequentially("about @");
    const picker = page.locator("[data-testid=tag-picker]");
    await picker.getByRole("option", { name: /Roadmap/ }).waitFor();
    expect(await page.getByText("⏎ tag · esc cancel").count()).toBe(1);
    await box.press("Enter");
    await picker.waitFor({ state: "detached" });
    expect(await box.inputValue()).toBe("about @Roadmap ");
    await box.pressSequentially("please");
    await box.press("Enter");
    const first = await bridge.waitForInvoke((r) => r.cmd === "agent_send" && r.reply !== undefined);
    expect((first.args as { message: string }).message).toBe(
      `about @Roadmap please\n\nReferenced from my vault:\n- note "Roadmap" (id: ${plan.id})`,
    );
  });
});
