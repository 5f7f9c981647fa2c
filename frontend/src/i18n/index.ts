// The pages' language, set up when the shared chunk loads: the i18n instance (English at once,
// any other language's table loaded when the language is chosen),
// `lang`/`dir` of the document following each change, and the start-up synchronisation, which
// runs without holding up the page.
import { commands } from "../lib/commands";
import { isInsideShell } from "../lib/shell";
import { plugins } from "../lib/plugins";
import { applyLanguage, listLanguages } from "./languages";
import { LANGUAGE_CODES, loadTable } from "./resources";
import { createI18n, ensureTable } from "./setup";
import { syncLanguage } from "./sync";

export const i18n = createI18n();

// The languages that have a table, in picker order.
export const LANGUAGES = listLanguages(LANGUAGE_CODES);

if (typeof document !== "undefined") {
  i18n.on("languageChanged", (code: string) => applyLanguage(code));
}

// Switches this page's language as soon as its table is here (the stored setting is the
// caller's to write). A table that fails to load leaves the page in its language.
export async function changeLanguage(code: string): Promise<unknown> {
  try {
    await ensureTable(i18n, code, loadTable);
  } catch (error) {
    console.error(`The texts of "${code}" could not be loaded:`, error);
    return;
  }
  return i18n.changeLanguage(code);
}

// Picks the page's language from the settings (or the system). Every page runs it once when the
// shared chunk loads; the overlay runs it again each time it is shown, since its page stays
// loaded while the user changes the language in the main window.
export function syncPageLanguage(): Promise<void> {
  return syncLanguage({
    insideShell: isInsideShell(),
    storedLanguage: async () => {
      const result = await commands.getAppSettings();
      if (result.status === "error") throw new Error(String(result.error));
      return result.data.app_language;
    },
    systemLocale: () => plugins.osLocale(),
    browserLanguages: () => {
      if (typeof navigator === "undefined") return [];
      if (navigator.languages && navigator.languages.length > 0) return navigator.languages;
      return navigator.language ? [navigator.language] : [];
    },
    codes: LANGUAGES.map((l) => l.code),
    current: () => i18n.language,
    change: changeLanguage,
    logError: (message, error) => console.error(message, error),
  });
}

// Settles once the page's first language is picked (it never rejects): what a page says of its
// own accord at start waits for it, so that it is said in the person's language.
export const pageLanguagePicked: Promise<void> = syncPageLanguage();
