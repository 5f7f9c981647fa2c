// The bridge's own hook: replies kept back and let go in another order.
import { afterEach, beforeEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import "./helpers";

let bridge: Bridge;
beforeEach(async () => {
  bridge = await Bridge.start();
});
afterEach(async () => {
  await bridge.close();
});

it("lets a test answer two calls of one command in reverse order", async () => {
  const main = await bridge.open("main");
  await main.page.waitForSelector("[data-testid=app]", { state: "attached" });
  const first = bridge.hold("get_vault_dir_path");
  const second = bridge.hold("get_vault_dir_path");
  const order = main.page.evaluate(async () => {
    const t = window.__vellumioTest;
    const seen: string[] = [];
    await Promise.all([
      t.commands.getVaultDirPath!().then(() => seen.push("first")),
      t.commands.getVaultDirPath!().then(() => seen.push("second")),
    ]);
    return seen;
  });
  await Promise.all([first.called, second.called]);
  second.release();
  await bridge.waitForInvoke((r) => r.cmd === "get_vault_dir_path" && r.reply !== undefined);
  first.release();
  expect(await order).toEqual(["second", "first"]);
});
