// The window on a desktop in another language: the pages follow the system's language until the
// person chooses one, and the settings say which one is in use.
import assert from "node:assert/strict";

import { configureDesktop, eventually, journey, openSettings, pastOnboarding } from "../desktop.mjs";

configureDesktop({ lang: "de_DE.UTF-8" });

journey("on a German desktop, Settings' About page names German as the application's language before any is chosen", async ({ s }) => {
  await pastOnboarding(s);
  await openSettings(s, "Über");
  const shown = () =>
    s.run("const e = document.querySelector('select[aria-label=\"Sprache der App\"]'); return e ? e.selectedOptions[0]?.textContent ?? '' : null;");
  await eventually("the language picker", async () => (await shown()) !== null);
  assert.equal(await shown(), "Deutsch (German)");
});
