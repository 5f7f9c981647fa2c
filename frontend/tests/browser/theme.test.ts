// The main page applies the stored theme: an id of the table sets data-theme, the default and
// unknown ids leave none.
import { afterEach, beforeEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { Reply } from "../support/program";
import { settle } from "./helpers";

let bridge: Bridge;
beforeEach(async () => {
  bridge = await Bridge.start();
});
afterEach(async () => {
  await bridge.close();
});

it.each([
  // stored through the program, or (an id the program refuses to store) given in its reply
  { theme: "midnight", stored: true, attribute: "midnight" },
  { theme: "studio", stored: true, attribute: null },
  { theme: "nope", stored: false, attribute: null },
])("$theme → $attribute", async ({ theme, stored, attribute }) => {
  if (stored) await bridge.program.call("set_app_theme", { theme });
  // The page reads the settings twice as it starts (for its language, for its theme); both
  // answers carry the theme.
  const holds = [bridge.hold("get_app_settings"), bridge.hold("get_app_settings")];
  const main = await bridge.open("main");
  for (const hold of holds) {
    await hold.called;
    hold.release((reply: Reply) => {
      if (stored || !("ok" in reply)) return reply;
      return { ...reply, ok: { ...(reply.ok as Record<string, unknown>), app_theme: theme } } as Reply;
    });
  }
  // Every read answered (the page may read more than the two held), then the page applies it.
  await expect.poll(() => bridge.calls("get_app_settings").every((r) => r.reply !== undefined)).toBe(true);
  await settle(main.page);
  await expect
    .poll(() => main.page.evaluate(() => document.documentElement.getAttribute("data-theme")))
    .toBe(attribute);
});
