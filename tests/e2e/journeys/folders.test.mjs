// The program's folders as a person reaches them from the window: Settings' About page and the
// Dictation section each offer to open a folder in the file manager. This desktop has none, so
// every such open fails, and the window must say so and what to do instead.
import assert from "node:assert/strict";

import { eventually, journey, openSettings, pastOnboarding, shown } from "../desktop.mjs";

const textOf = (s, testid) => s.run("return document.querySelector(`[data-testid=\"${arguments[0]}\"]`)?.textContent ?? null;", testid);

journey("About's Open buttons and Dictation's recordings folder say why the folder did not open on a desktop without a file manager", async ({ s }) => {
  await pastOnboarding(s);
  await openSettings(s, "About");
  for (const row of ["about-log-dir", "about-vault-dir"]) {
    const path = await eventually(`the path of ${row}`, async () => {
      const text = await textOf(s, row);
      return text?.startsWith("/") ? text : null;
    }, 30_000);
    await s.click(`//*[@data-testid='${row}']/ancestor::div[contains(@class,'settings-row')]//button[normalize-space(.)='Open']`);
    const said = await eventually(`what ${row}'s Open said`, () => textOf(s, `${row}-open-failed`), 30_000);
    assert.match(said, /could not be opened/, said);
    assert.match(said, /file manager/, said);
    assert.ok((await textOf(s, row)).startsWith(path), "the path stays to be opened by hand");
  }

  await s.click("//*[@data-testid='sidebar-dictation']");
  await eventually("the Dictation section", () => shown(s, "dictation-open-folder"), 30_000);
  await s.click("//*[@data-testid='dictation-open-folder']");
  const said = await eventually("what the recordings folder's button said", () => textOf(s, "dictation-open-folder-failed"), 30_000);
  assert.match(said, /recordings folder could not be opened/, said);
  assert.match(said, /App Data Directory/, said);
});
