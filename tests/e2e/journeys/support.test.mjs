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

journey("the onboarding proof's Get help on a desktop without a mail program puts its details on the clipboard, saying where to send them", async ({ s, desktop }) => {
  await s.rendered();
  await eventually("the welcome step", () => shown(s, "onboarding-welcome"), 30_000);
  await s.click("//button[normalize-space(.)='Start setup']");
  await s.click("//button[contains(., 'Meetings and calls')]");
  await s.click("//button[contains(., 'Create my workspace')]");
  await eventually("the setup step", () => shown(s, "onboarding-setup"));
  await s.click("//*[@data-testid='onboarding-setup']//button[normalize-space(.)='Continue']");
  await eventually("the proof step", () => shown(s, "onboarding-proof"));
  // Offline, the speech model cannot be had: the step offers help at once.
  const help = "//*[@data-testid='onboarding-proof']//button[normalize-space(.)='Get help from Vellumio']";
  await eventually("Get help", () => s.run("return [...document.querySelectorAll('[data-testid=onboarding-proof] button')].some((b) => b.textContent.trim() === 'Get help from Vellumio');"), 60_000);
  await desktop.clickElement(s, help);
  const said = await eventually("what the step says", () => s.run("return document.querySelector('[data-testid=onboarding-proof-help-failed]')?.textContent ?? null;"), 30_000);
  assert.match(said, /No mail program could be opened \(.+\)\. The report is on the clipboard: paste it into a message to support@vellumio\.com\./);
  const copied = await desktop.clipboard();
  assert.match(copied, /^Setup didn't finish\n\nCause: .+\nAttempts: \d+\n/);
}, { session: { apiUrl: "http://127.0.0.1:9" } });
