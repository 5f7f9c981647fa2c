// The pages' language against the real program: the stored setting, the system locale the
// program reports, the fallbacks when either fails, and the picker switching the main
// application's direction at once.
import { afterEach, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge, WINDOW_PAGES } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import type { Reply } from "../support/program";
import { settle } from "./helpers";

const STORE = "data/com.vellumio.desktop/settings_store.json";

let bridge: Bridge | undefined;
afterEach(async () => {
  await bridge?.close();
  bridge = undefined;
});

async function facts(page: Page) {
  return page.evaluate(() => ({
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    appDir: document.querySelector("[data-testid=app]")?.getAttribute("dir") ?? null,
  }));
}

function collectErrors(into: string[]) {
  return async (page: Page) => {
    page.on("console", (m) => {
      if (m.type() === "error") into.push(m.text());
    });
  };
}

const refuse = (reply: Reply): Reply => ({ id: reply.id, err: "Failed to read settings: refused" });

it.each([
  { name: "a stored regional tag", settings: { app_language: "pt-BR" }, lang: "de_DE.UTF-8", refused: false, want: "pt" },
  { name: "a stored tag of no language, a German system", settings: { app_language: "xx" }, lang: "de_DE.UTF-8", refused: false, want: "de" },
  { name: "a corrupt settings file, locale C", settings: "{not json", lang: "C", refused: false, want: "en" },
  { name: "settings refused, a German system", settings: null, lang: "de_DE.UTF-8", refused: true, want: "de" },
  { name: "settings refused, locale C", settings: null, lang: "C", refused: true, want: "en" },
])("$name → $want", async ({ settings, lang, refused, want }) => {
  const files: Record<string, string> = {};
  if (typeof settings === "string") files[STORE] = settings;
  else if (settings) files[STORE] = JSON.stringify({ settings });
  bridge = await Bridge.start({ env: { LANG: lang }, files });
  // The page reads the settings twice: for its language, then for its theme.
  const holds = refused ? [bridge.hold("get_app_settings"), bridge.hold("get_app_settings")] : [];
  const errors: string[] = [];
  const main = await bridge.open("main", { beforeLoad: collectErrors(errors) });
  for (const h of holds) {
    await h.called;
    h.release(refuse);
  }
  const asked = bridge.waitForInvoke((r) => r.cmd === "plugin:os|locale" && r.reply !== undefined);
  if (want !== "en") await main.page.waitForFunction((code) => document.documentElement.lang === code, want);
  else {
    // English is where every page starts: wait until the synchronisation has had its answers.
    if (settings === "{not json") {
      await bridge.waitForInvoke((r) => r.cmd === "get_app_settings" && r.reply !== undefined);
    } else await asked;
    await settle(main.page);
  }
  expect(await facts(main.page)).toEqual({ lang: want, dir: "ltr", appDir: "ltr" });
  // The system is asked only when the stored setting names no language.
  const storedResolves = typeof settings === "object" && settings?.app_language === "pt-BR";
  const settingsUsable = storedResolves || settings === "{not json";
  if (settingsUsable) {
    await settle(main.page);
    expect(bridge.calls("plugin:os|locale")).toEqual([]);
  }
  expect(errors.filter((e) => e.startsWith("Failed to sync language from settings:")).length).toBe(refused ? 1 : 0);
  expect(main.errors).toEqual([]);
});

it("synchronises every page, each on its own", async () => {
  bridge = await Bridge.start({ env: { LANG: "C" }, files: { [STORE]: JSON.stringify({ settings: { app_language: "uk" } }) } });
  for (const label of Object.keys(WINDOW_PAGES)) {
    const p = await bridge.open(label);
    await p.page.waitForFunction(() => document.documentElement.lang === "uk");
    expect((await facts(p.page)).dir).toBe("ltr");
  }
});

it("follows the browser's language outside the shell", async () => {
  bridge = await Bridge.start();
  const plain = await bridge.open("main", {
    bridge: false,
    beforeLoad: async (page) => {
      await page.addInitScript(() => Object.defineProperty(navigator, "languages", { get: () => ["fr-CA", "en"] }));
    },
  });
  await plain.page.getByText("Aperçu dans le navigateur").waitFor();
  expect(await plain.page.evaluate(() => document.documentElement.lang)).toBe("fr");
  // The rich text keeps its tag as an element in the translated sentence.
  expect(await plain.page.locator("code").textContent()).toBe("./dev run");
  expect(await plain.page.locator("p", { has: plain.page.locator("code") }).textContent()).toBe("Lancez-le avec ./dev run.");
  expect(bridge.invokes).toEqual([]);
});

it("turns the main application right to left at once when Arabic is chosen, and back", async () => {
  bridge = await Bridge.start();
  const main: BridgePage = await bridge.open("main", { path: "/tests/pages/language/index.html" });
  const picker = main.page.locator("#app-language");
  await picker.waitFor();
  const options = await picker.locator("option").allTextContents();
  expect(options.length).toBe(17);
  expect([options[0], options[2], options[16]]).toEqual(["English (English)", "繁體中文 (Traditional Chinese)", "العربية (Arabic)"]);

  // The direction changes while the save is still on its way to the program.
  const save = bridge.hold("change_app_language_setting");
  await picker.selectOption("ar");
  expect(await save.called).toEqual({ language: "ar" });
  // The application's own element takes the direction when React commits the language change,
  // which may come a moment after the save is sent: wait for it while the save is still held.
  await main.page.waitForFunction(() => document.querySelector("[data-testid=app]")?.getAttribute("dir") === "rtl");
  expect(await facts(main.page)).toEqual({ lang: "ar", dir: "rtl", appDir: "rtl" });
  expect(await main.page.getByText("لغة التطبيق").count()).toBe(1);
  save.release();
  await bridge.waitForInvoke((r) => r.cmd === "change_app_language_setting" && r.reply !== undefined);
  expect(((await bridge.program.call("get_app_settings")) as { app_language: string }).app_language).toBe("ar");

  await picker.selectOption("en");
  await main.page.waitForFunction(() => document.querySelector("[data-testid=app]")?.getAttribute("dir") === "ltr");
  expect(await facts(main.page)).toEqual({ lang: "en", dir: "ltr", appDir: "ltr" });
  expect(await main.page.getByText("Application Language").count()).toBe(1);
  await bridge.waitForInvoke((r) => r.cmd === "change_app_language_setting" && (r.args as { language?: string }).language === "en" && r.reply !== undefined);
  expect(((await bridge.program.call("get_app_settings")) as { app_language: string }).app_language).toBe("en");
  expect(main.errors).toEqual([]);
});
