// Settings as a person on a Linux desktop meets them, signed out and offline: a server address
// the program refuses is said to be refused (with what it wants) and the field shows the address
// that is kept, and an accepted one is there again after a restart; a number typed into a field
// takes effect once it is all typed; a vocabulary file the program cannot read is said and left
// as it is; a login entry that cannot be written is said and the switch stays off; no switch
// promises what the desktop cannot do.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

import { appSettings, eventually, journey, openSettings, pastOnboarding, restartedIn, shown, USER } from "../desktop.mjs";

const tab = (scope, label) => `//*[@data-testid='${scope}']//button[@role='tab'][normalize-space(.)=${JSON.stringify(label)}]`;
const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('\\n');");
const fieldValue = (s, xpath) =>
  s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.value ?? null;", xpath);

// The Custom server card of Settings → Models → Intelligence → Local.
async function openCustomServer(s) {
  await openSettings(s, "Models");
  await s.click(tab("models-page", "Intelligence"));
  await eventually("the Intelligence tab", () => shown(s, "intelligence-tab"));
  await s.click(tab("intelligence-tab", "Local"));
  await eventually("the local models", () => shown(s, "local-language-models"));
  await s.click(tab("local-language-models", "Custom"));
  return "//*[@data-testid='server-card-custom']//label[contains(., 'Base URL')]//input";
}

// The whole field replaced with `text` from the keyboard, then left (which saves it).
async function typeInto(s, desktop, field, text) {
  await desktop.clickElement(s, field);
  await eventually("the field's focus", () =>
    s.run("const e = document.activeElement; return !!e && e === document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;", field),
  );
  await desktop.key("ctrl+a");
  await desktop.type(text);
  await desktop.key("Tab");
}

const customUrl = async (s) => (await appSettings(s)).post_process_providers.find((p) => p.id === "custom")?.base_url;
const speechUrl = async (s) => (await appSettings(s)).meeting_stt_providers.find((p) => p.id === "openai_stt")?.base_url;

journey("a server address without its scheme is said to be refused, the field keeps the stored one, and a good one survives a restart", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const field = await openCustomServer(s);
  const stored = await customUrl(s);
  assert.equal(await fieldValue(s, field), stored);

  await typeInto(s, desktop, field, "localhost:8080/v1");
  const said = await eventually("the refusal said", async () => {
    const text = await toasts(s);
    return text.includes("Couldn't save that setting") ? text : null;
  });
  assert.match(said, /http:\/\/ or https:\/\//, "the toast says what the address needs");
  await eventually("the field showing the kept address", async () => (await fieldValue(s, field)) === stored);
  assert.equal(await customUrl(s), stored);

  // The speech server's address on its own-key card: the same.
  await s.click(tab("models-page", "Speech-to-Text"));
  await eventually("the speech tab", () => shown(s, "speech-tab"));
  await s.click(tab("speech-tab", "BYOK"));
  const card = "//*[@data-testid='byok-card-openai_stt']";
  await s.click(`${card}//button[contains(@class,'settings-model-open')]`);
  const speechField = "//*[@data-testid='byok-base-url-openai_stt']";
  const speechStored = await speechUrl(s);
  await typeInto(s, desktop, speechField, "api.example.com/v1");
  await eventually("the speech address refusal said", async () => (await toasts(s)).includes("(got 'api.example.com/v1')"));
  await eventually("the speech field showing the kept address", async () => (await fieldValue(s, speechField)) === speechStored);
  assert.equal(await speechUrl(s), speechStored);

  const good = "http://127.0.0.1:8080/v1";
  await s.click(tab("models-page", "Intelligence"));
  await eventually("the Intelligence tab", () => shown(s, "intelligence-tab"));
  await s.click(tab("intelligence-tab", "Local"));
  await s.click(tab("local-language-models", "Custom"));
  await typeInto(s, desktop, field, good);
  await eventually("the address saved", async () => (await customUrl(s)) === good);

  const again = await restartedIn(desktop, s);
  try {
    await again.rendered();
    await eventually("Home", () => shown(again, "home-view"), 30_000);
    const kept = await openCustomServer(again);
    await eventually("the address after the restart", async () => (await fieldValue(again, kept)) === good, 30_000);
  } finally {
    await again.stop();
  }
});

journey("typing a larger history limit keeps every dictation the old limit kept", async ({ s, desktop }) => {
  await pastOnboarding(s);
  // Four dictations of the past, none of them saved.
  const db = path.join(s.root, `${USER}/history.db`);
  await eventually("the history database", () => existsSync(db));
  const rows = [1, 2, 3, 4].map(
    (n) => `INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) VALUES ('vellumio-179840000${n}.wav', 179840000${n}, 0, 'Dictation', 'Dictation number ${n}.');`,
  );
  const inserted = spawnSync("sqlite3", [db, rows.join("")]);
  assert.equal(inserted.status, 0, String(inserted.stderr));

  // Keep the latest five, then raise the limit to ten from the keyboard.
  await openSettings(s, "Advanced");
  await s.click("//select[@aria-label='Auto-Delete Recordings']//option[@value='preserve_limit']");
  await eventually("the retention stored", async () => (await appSettings(s)).recording_retention_period === "preserve_limit");
  assert.equal((await s.invoke("get_history_entries")).length, 4);
  await typeInto(s, desktop, "//input[@aria-label='History Limit']", "10");
  await eventually("the limit stored", async () => (await appSettings(s)).history_limit === 10);
  assert.equal((await s.invoke("get_history_entries")).length, 4, "a dictation was deleted while the limit was typed");

  await s.click("//*[@data-testid='sidebar-dictation']");
  await eventually("the four dictations listed", () => s.run("return document.querySelectorAll('[data-testid=dictation-card]').length === 4;"), 30_000);
});

journey("a vocabulary file the program cannot read is not written over by a term added in Settings, and is said", async ({ s, desktop }) => {
  await pastOnboarding(s);
  // Terms kept by hand in the vault, one of them with a colon the file's format reads as a pair.
  const file = path.join(s.root, `${USER}/vault/.vocabulary.yml`);
  const kept = "terms:\n  - Kubernetes\n  - Vellumio: notes app\n";
  writeFileSync(file, kept);

  await openSettings(s, "Personal");
  const field = "//*[@data-testid='vocabulary']//input[@placeholder='Add a term…']";
  await eventually("the vocabulary field", () => s.find(field), 30_000);
  await desktop.clickElement(s, field);
  await desktop.type("Zettelkasten");
  await desktop.key("Return");
  const said = await eventually("the refusal said", async () => {
    const text = await toasts(s);
    return text.includes("Couldn't save that setting") ? text : null;
  });
  assert.match(said, /could not be read, so it was left as it is/);
  assert.match(said, /Correct it or move it out of the vault/);
  assert.equal(readFileSync(file, "utf8"), kept, "the hand-kept terms were written over");

  // Mended by hand, the file's terms show and a term added keeps them.
  writeFileSync(file, "terms:\n  - Kubernetes\n  - 'Vellumio: notes app'\n");
  await openSettings(s, "Dictation");
  await openSettings(s, "Personal");
  await eventually("the file's terms", () => s.run("const t = document.querySelector('[data-testid=vocabulary]')?.textContent ?? ''; return t.includes('Kubernetes') && t.includes('Vellumio: notes app');"), 30_000);
  await desktop.clickElement(s, field);
  await desktop.type("Zettelkasten");
  await desktop.key("Return");
  await eventually("the three terms stored", async () => {
    const terms = await s.invoke("get_custom_vocabulary");
    return JSON.stringify(terms) === JSON.stringify(["Kubernetes", "Vellumio: notes app", "Zettelkasten"]);
  });
});

journey("Launch on Startup says when its login entry cannot be written and stays off; turned on, it is still on after a restart", async ({ s, desktop }) => {
  await pastOnboarding(s);
  // A file stands where the desktop's autostart folder belongs.
  const folder = path.join(s.root, "config/autostart");
  writeFileSync(folder, "");
  await openSettings(s, "Advanced");
  const toggle = "//*[@data-testid='advanced-page']//button[@role='switch'][@aria-label='Launch on Startup']";
  const checked = async (session) => (await session.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.getAttribute('aria-checked') ?? null;", toggle));
  assert.equal(await checked(s), "false");
  await s.click(toggle);
  const said = await eventually("the refusal said", async () => {
    const text = await toasts(s);
    return text.includes("Couldn't save that setting") ? text : null;
  });
  assert.match(said, /Failed to turn on Launch on Startup: .*Make sure .*config\/autostart can be written, then try again\./);
  await eventually("the switch back off", async () => (await checked(s)) === "false");
  assert.equal((await appSettings(s)).autostart_enabled, false);

  rmSync(folder);
  await s.click(toggle);
  await eventually("the switch on", async () => (await checked(s)) === "true");
  await eventually("the login entry written", () => existsSync(path.join(folder, "com.vellumio.desktop.desktop")));
  const again = await restartedIn(desktop, s);
  try {
    await again.rendered();
    await eventually("Home", () => shown(again, "home-view"), 30_000);
    await openSettings(again, "Advanced");
    await eventually("the switch still on", async () => (await checked(again)) === "true", 30_000);
  } finally {
    await again.stop();
  }
});

journey("no page offers to hide the windows from screen sharing, which no Linux desktop lets a program do", async ({ s }) => {
  await pastOnboarding(s);
  const switches = () => s.run("return [...document.querySelectorAll('[data-testid=settings-frame] button[role=switch]')].map((b) => b.getAttribute('aria-label'));");
  for (const [page, testid, other] of [["Dictation", "dictation-page", "Mute While Recording"], ["Advanced", "advanced-page", "Start Hidden"]]) {
    await openSettings(s, page);
    await eventually(`the ${page} page's switches`, async () => (await shown(s, testid)) && (await switches()).includes(other));
    assert.ok(!(await switches()).includes("Hide from Screen Sharing"), `${page} offers Hide from Screen Sharing`);
  }
});
