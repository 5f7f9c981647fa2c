// The main page's error reports, with Playwright's fake clock.
import { afterEach, beforeEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";

let bridge: Bridge;
let main: BridgePage;
beforeEach(async () => {
  bridge = await Bridge.start();
  main = await bridge.open("main", { beforeLoad: (page) => page.clock.install() });
  await main.page.waitForSelector("[data-testid=app]", { state: "attached" });
});
afterEach(async () => {
  await bridge.close();
});

const reports = (message: string) =>
  bridge.calls("report_frontend_error").filter((r) => (r.args as { message: string }).message === message);

async function throwUncaught(message: string): Promise<void> {
  // A microtask's exception reaches the page's error handlers as an uncaught error (a fake
  // timer's would be caught by the clock).
  await main.page.evaluate((m) => {
    queueMicrotask(() => {
      throw new Error(m);
    });
  }, message);
}

const reported = (message: string) =>
  bridge.waitForInvoke(
    // Once answered: a report seen before its answer would let the checks below race the program.
    (r) => r.cmd === "report_frontend_error" && (r.args as { message: string }).message === message && r.reply !== undefined,
  );

it("reports an uncaught error once within five seconds and again after them", async () => {
  await throwUncaught("same failure");
  await throwUncaught("same failure");
  // A different error after both: once its report is in, the second one has been handled.
  await throwUncaught("marker one");
  await reported("marker one");
  expect(reports("same failure")).toHaveLength(1);
  const first = reports("same failure")[0]!;
  expect(first.args).toMatchObject({ source: "window_error", stack: expect.stringContaining("same failure") });
  expect(first.reply).toEqual({ id: expect.any(Number), ok: null });

  await main.page.clock.fastForward(5_000);
  await throwUncaught("same failure");
  await throwUncaught("marker two");
  await reported("marker two");
  expect(reports("same failure")).toHaveLength(2);
});

it("reports a rejection cut to 4,000 characters, with a missing stack as null", async () => {
  const long = "r".repeat(4_500);
  await main.page.evaluate((m) => {
    void Promise.reject(m);
  }, long);
  const record = await reported(long.slice(0, 4_000));
  expect(record.args).toMatchObject({ source: "unhandled_rejection", stack: null });
  expect((record.args as { message: string }).message).toHaveLength(4_000);
  // The program took it: its log names the source.
  expect(record.reply).toMatchObject({ ok: null });
});
