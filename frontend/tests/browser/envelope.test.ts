// The result envelope of the binding object against the real program.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import "./helpers";

let bridge: Bridge;
let main: BridgePage;
let miniBar: BridgePage;
beforeAll(async () => {
  bridge = await Bridge.start();
  main = await bridge.open("main");
  miniBar = await bridge.open("mini_bar");
  await main.page.waitForSelector("[data-testid=app]", { state: "attached" });
  await miniBar.page.waitForSelector("[data-page]", { state: "attached" });
});
afterAll(async () => {
  await bridge.close();
});

type Outcome = { kind: "resolved"; value: unknown } | { kind: "rejected"; value: unknown; type: string };

// Runs one call in a page: `method` of the binding object, or a raw invoke of `cmd`, or a
// binding method over an invoke that sends `cmd` instead.
async function run(
  page: BridgePage,
  call: { method?: string; args?: unknown[]; cmd?: string; via?: string },
): Promise<Outcome> {
  return page.page.evaluate(async (c) => {
    const t = window.__vellumioTest;
    let promise: Promise<unknown>;
    if (c.via) {
      const redirected = t.bindCommands((_cmd, args) => t.invoke(c.via!, args));
      promise = redirected[c.method!]!(...(c.args ?? []));
    } else if (c.method) promise = t.commands[c.method]!(...(c.args ?? []));
    else promise = t.invoke(c.cmd!, {});
    try {
      return { kind: "resolved", value: await promise } as const;
    } catch (e) {
      return {
        kind: "rejected",
        value: e instanceof Error ? e.message : e,
        type: e instanceof Error ? e.constructor.name : typeof e,
      } as const;
    }
  }, call);
}

describe("envelope", () => {
  it.each([
    {
      name: "a handler's error",
      call: { method: "setAppTheme", args: ["nope"] },
      kind: "resolved",
      check: (v: unknown) => expect(v).toMatchObject({ status: "error", error: expect.stringMatching(/app_theme.*nope/) }),
    },
    {
      name: "arguments that do not fit the handler",
      call: { method: "createNote", args: [null, "T"] },
      kind: "resolved",
      check: (v: unknown) => expect(v).toMatchObject({ status: "error", error: expect.stringMatching(/invalid args `folderId`/) }),
    },
    {
      name: "a result",
      call: { method: "isLaptop", args: [] },
      kind: "resolved",
      check: (v: unknown) => expect(v).toMatchObject({ status: "ok", data: expect.any(Boolean) }),
    },
    {
      name: "a command the back end does not know",
      call: { method: "getAppSettings", args: [], via: "no_such_command" },
      kind: "resolved",
      check: (v: unknown) => expect(v).toEqual({ status: "error", error: "Command no_such_command not found" }),
    },
    {
      name: "a non-wrapping method's result",
      call: { method: "isAuthenticated", args: [] },
      kind: "resolved",
      check: (v: unknown) => expect(v).toBe(false),
    },
    {
      name: "a non-wrapping method's failure",
      call: { method: "checkBrowserAutomation", args: ["Nope"] },
      kind: "rejected",
      check: (v: unknown) => expect(v).toMatch(/unknown variant `Nope`/),
    },
  ])("$name", async ({ call, kind, check }) => {
    const outcome = await run(main, call);
    expect(outcome.kind).toBe(kind);
    check(outcome.value);
  });

  it("refuses a plugin command the window may not call with an error text", async () => {
    const outcome = await run(miniBar, { cmd: "plugin:autostart|enable" });
    expect(outcome).toMatchObject({ kind: "rejected", type: "string" });
    const record = bridge.calls("plugin:autostart|enable").at(-1)!;
    expect(record.label).toBe("mini_bar");
    // No start-at-login change reached the shell.
    expect(bridge.program.effects("autostart").filter((e) => e.enabled === true)).toEqual([]);
  });

  it("rethrows a runtime error unchanged", async () => {
    const type = await main.page.evaluate(async () => {
      const t = window.__vellumioTest;
      const broken = t.bindCommands(() => {
        throw new TypeError("bridge gone");
      });
      try {
        await broken.getAppSettings!();
        return "resolved";
      } catch (e) {
        return e instanceof TypeError ? `TypeError: ${e.message}` : `other: ${String(e)}`;
      }
    });
    expect(type).toBe("TypeError: bridge gone");
  });
});
