// Events between the program and the pages, and between pages.
import { afterEach, beforeEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";

let bridge: Bridge;
beforeEach(async () => {
  bridge = await Bridge.start();
});
afterEach(async () => {
  await bridge.close();
});

async function collect(p: BridgePage, event: string): Promise<void> {
  await p.page.evaluate(async (name) => {
    window.__caught = [];
    await window.__vellumioTest.listen(name, (e) => window.__caught!.push(e.payload));
  }, event);
}

const caught = (p: BridgePage) => p.page.evaluate(() => window.__caught ?? []);

it("delivers the program's events to the listening pages", async () => {
  const main = await bridge.open("main");
  const mini = await bridge.open("mini_bar");
  await collect(main, "settings-changed");
  await collect(mini, "settings-changed");
  await bridge.program.call("change_start_hidden_setting", { enabled: true });
  await bridge.program.waitForLine((l) => l.event === "settings-changed");
  await expect.poll(() => caught(main), { timeout: 60_000 }).toHaveLength(1);
  await expect.poll(() => caught(mini), { timeout: 60_000 }).toHaveLength(1);
});

it("hands a page's emit to the program and to every page, and unlisten stops delivery", async () => {
  const main = await bridge.open("main");
  const mini = await bridge.open("mini_bar");
  await collect(mini, "notes-changed-here");
  await main.page.evaluate(() => window.__vellumioTest.emit("notes-changed-here", { n: 1 }));
  await expect.poll(() => caught(mini), { timeout: 60_000 }).toEqual([{ n: 1 }]);
  // The main page's own ask for the start notices goes to the program as well.
  const sent = bridge.calls("plugin:event|emit").filter((r) => (r.args as { event?: string }).event !== "start-notices-wanted");
  expect(sent[0]).toMatchObject({
    label: "main",
    args: { event: "notes-changed-here", payload: { n: 1 } },
  });

  await mini.page.evaluate(async () => {
    window.__caught = [];
    const stop = await window.__vellumioTest.listen("once-only", (e) => window.__caught!.push(e.payload));
    stop();
  });
  await bridge.waitForInvoke((r) => r.cmd === "plugin:event|unlisten" && r.reply !== undefined);
  await main.page.evaluate(() => window.__vellumioTest.emit("once-only", 2));
  await bridge.injectEvent(mini, "once-only", 3);
  expect(await caught(mini)).toEqual([]);
});

it("delivers an event the program addresses to one window to that window's page only", async () => {
  const main = await bridge.open("main");
  const panel = await bridge.open("quick_ask_panel");
  await collect(main, "quickask://shown");
  await collect(panel, "quickask://shown");
  // Showing the quick-ask panel tells that panel alone.
  const shown = await main.page.evaluate(() => window.__vellumioTest.commands.toggleQuickAsk!());
  expect(shown).toEqual({ status: "ok", data: null });
  const line = await bridge.program.waitForLine((l) => l.event === "quickask://shown");
  expect(line.to).toBe("quick_ask_panel");
  await expect.poll(() => caught(panel), { timeout: 60_000 }).toEqual([false]);
  expect(await caught(main)).toEqual([]);
  expect(bridge.program.effects("window").some((e) => e.label === "quick_ask_panel" && e.op === "show")).toBe(true);
});
