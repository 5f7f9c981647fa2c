// A first start as a signed-out person meets it on a dark desktop: the onboarding steps to
// Home, drawn dark, with a screenshot kept to show it.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { eventually, journey, pngBrightness, shown, walkOnboarding } from "../desktop.mjs";

journey("a signed-out first start walks the onboarding to Home, dark as the desktop", async ({ s, desktop, artifacts }) => {
  await s.rendered();
  await eventually("the welcome step", () => shown(s, "onboarding-welcome"), 30_000);
  // The web engine follows the desktop's dark preference.
  assert.equal(await s.run("return matchMedia('(prefers-color-scheme: dark)').matches;"), true);
  await walkOnboarding(s);
  assert.equal(await s.invoke("get_auth_session"), null, "someone is signed in");

  mkdirSync(artifacts, { recursive: true });
  const page = await s.screenshot();
  writeFileSync(path.join(artifacts, "home.png"), page);
  await desktop.grab(path.join(artifacts, "home-screen.png"));
  const look = pngBrightness(page);
  assert.ok(look.mean < 80, `Home is drawn light: mean brightness ${look.mean.toFixed(1)} of ${look.width}x${look.height}`);
  console.log(`[journey] Home on the dark desktop: ${path.join(artifacts, "home.png")}`);
});
