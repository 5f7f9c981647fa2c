// A first start as a signed-out person meets it on a dark desktop: the onboarding steps to
// Home, drawn dark, with a screenshot kept to show it.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { eventually, journey, pngBrightness } from "../desktop.mjs";

const shown = (s, testid) => s.run(`return !!document.querySelector('[data-testid="${testid}"]');`);

journey("a signed-out first start walks the onboarding to Home, dark as the desktop", async ({ s, desktop, artifacts }) => {
  await s.rendered();
  await eventually("the welcome step", () => shown(s, "onboarding-welcome"));
  // The web engine follows the desktop's dark preference.
  assert.equal(await s.run("return matchMedia('(prefers-color-scheme: dark)').matches;"), true);

  await s.click("//button[normalize-space(.)='Start setup']");
  await s.click("//button[contains(., 'Meetings and calls')]");
  await s.click("//button[contains(., 'Create my workspace')]");
  await eventually("the setup step", () => shown(s, "onboarding-setup"));
  await s.click("//*[@data-testid='onboarding-setup']//button[normalize-space(.)='Continue']");
  await eventually("the proof step", () => shown(s, "onboarding-proof"));
  await s.click("//button[normalize-space(.)=\"Continue anyway\"]");

  await eventually("Home", () => shown(s, "home-view"), 30_000);
  // Signed out: nobody is named on Home and the account holds no session.
  assert.equal(await s.invoke("get_auth_session"), null);

  mkdirSync(artifacts, { recursive: true });
  const page = await s.screenshot();
  writeFileSync(path.join(artifacts, "home.png"), page);
  const screen = await desktop.grab(path.join(artifacts, "home-screen.png"));
  const look = pngBrightness(page);
  assert.ok(look.mean < 80, `Home is drawn light: mean brightness ${look.mean.toFixed(1)} of ${look.width}x${look.height}`);
  assert.ok(screen);
  console.log(`[journey] Home on the dark desktop: ${path.join(artifacts, "home.png")}`);
});
