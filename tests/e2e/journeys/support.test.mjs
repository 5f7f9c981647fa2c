// Help's problem report as a person sends it from the window. This desktop has no mail program,
// as many have not: the report must still reach the person's hands with where to send it.
import assert from "node:assert/strict";

import { eventually, journey, pastOnboarding, shown } from "../desktop.mjs";

const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.innerText).join(' || ');");

journey("a problem report sent on a desktop without a mail program is put on the clipboard, saying where to send it", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await s.click("//*[@data-testid='sidebar-help']");
  await eventually("the help panel", () => shown(s, "help-panel"), 30_000);
  await s.click("//*[@data-testid='help-report']");
  await eventually("the report", () => shown(s, "problem-report"), 30_000);
  await desktop.clickElement(s, "//*[@data-testid='report-text']");
  const said = "The tray icon vanished after a restart.";
  await desktop.type(said);
  await eventually("the typed description", () => s.run("return document.querySelector('[data-testid=report-text]').value === arguments[0];", said));
  await s.click("//*[@data-testid='report-send']");

  const notice = await eventually("what the window says", async () => {
    const text = await toasts(s);
    return /mail program/.test(text) ? text : null;
  }, 30_000);
  assert.match(notice, /No mail program could be opened \(.+\)\. The report is on the clipboard: paste it into a message to support@vellumio\.com\./);
  const copied = await desktop.clipboard();
  assert.ok(copied.startsWith(`${said}\n\n---\nApp: `), copied.slice(0, 200));
  // The dialog stays with what was typed, to send again.
  assert.equal(await shown(s, "problem-report"), true);
  assert.equal(await s.run("return document.querySelector('[data-testid=report-text]').value;"), said);
});
