// The window on a desktop in another language: the pages follow the system's language until the
// person chooses one, the settings say which one is in use, and texts and numbers are written in
// that language's own way.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";

import { USER, configureDesktop, eventually, journey, openSettings, pastOnboarding } from "../desktop.mjs";

configureDesktop({ lang: "de_DE.UTF-8" });

journey("on a German desktop, Settings' About page names German as the application's language before any is chosen", async ({ s }) => {
  await pastOnboarding(s);
  await openSettings(s, "Über");
  const shown = () =>
    s.run("const e = document.querySelector('select[aria-label=\"Sprache der App\"]'); return e ? e.selectedOptions[0]?.textContent ?? '' : null;");
  await eventually("the language picker", async () => (await shown()) !== null);
  assert.equal(await shown(), "Deutsch (German)");
});

journey("on a German desktop, Home's week at a glance writes an hour and a half recorded as 1,5 Std.", async ({ s }) => {
  await pastOnboarding(s);
  // Three half-hour meetings over the last day and a half, written as the program keeps them.
  const db = path.join(s.root, `${USER}/meetings.db`);
  await eventually("the meetings database", () => existsSync(db));
  const now = Date.now();
  const rows = Array.from({ length: 3 }, (_, i) => {
    const at = now - (i + 1) * 12 * 3_600_000;
    return `('week-${i}', 'Besprechung ${i}', 'meeting', '${new Date(at).toISOString()}', '${new Date(at + 1_800_000).toISOString()}', 1800, 'completed')`;
  });
  const inserted = spawnSync("sqlite3", [db, `INSERT INTO sessions (id, title, kind, started_at, ended_at, duration_seconds, status) VALUES ${rows.join(", ")};`]);
  assert.equal(inserted.status, 0, String(inserted.stderr));
  await s.call("POST", "/refresh", {});
  await s.rendered();
  const stat = (name) => `document.querySelector('[data-stat=${name}] .home-stat-value')?.textContent`;
  const counted = await eventually("the week's three meetings counted", () =>
    s.run(`const shown = [${stat("meetings")}, ${stat("captured")}]; return shown[0] === "3" ? shown : null;`), 60_000);
  assert.deepEqual(counted, ["3", "1,5Std."]);
});

journey("on a German desktop, Settings' Models page writes a model of 1600 MB as 1,6 GB", async ({ s }) => {
  await pastOnboarding(s);
  await openSettings(s, "Modelle");
  // The speech tab's local models for meetings, reached as the person does, by their German tabs.
  const tab = (label) => `//*[@data-testid='speech-tab']//button[@role='tab'][normalize-space(.)=${JSON.stringify(label)}]`;
  await s.click(tab("Meetings"));
  await s.click(tab("Lokal"));
  const line = () => s.run("return document.querySelector('[data-testid=model-card-turbo] .settings-muted')?.textContent ?? null;");
  const said = await eventually("Whisper Turbo's card", line, 30_000);
  assert.equal(said.split(" · ").at(-1), "1,6 GB");
});

journey(
  "on a Russian desktop, Home's first tile says in Russian where to choose a language model for summaries",
  async ({ s }) => {
    await pastOnboarding(s);
    const body = () => s.run("return document.querySelector('[data-testid=home-start-meeting] .home-tile-body')?.textContent ?? null;");
    const said = await eventually("the start tile's text", body, 30_000);
    assert.equal(said, "Запись и расшифровка на этом компьютере. Выберите языковую модель для итогов в разделе «Настройки», «Модели».");
  },
  { session: { env: { LANG: "ru_RU.UTF-8" } } },
);
