// The i18n instance: the tables it is given (English alone unless told otherwise; the others are
// added as they load) under the one namespace "translation", English to start with and to fall
// back on.
import i18next from "i18next";
import type { i18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { DEFAULT_LANGUAGE } from "./languages";
import { platform } from "../lib/shell";
import { ENGLISH, withPlatformTexts } from "./resources";
import type { TranslationTree } from "./resources";

export const NAMESPACE = "translation";

export function createI18n(tables: Readonly<Record<string, TranslationTree>> = { en: ENGLISH }, os: string = platform()): i18n {
  const instance = i18next.createInstance();
  void instance.use(initReactI18next).init({
    resources: Object.fromEntries(Object.entries(tables).map(([code, table]) => [code, { [NAMESPACE]: withPlatformTexts(table, os) }])),
    lng: DEFAULT_LANGUAGE,
    fallbackLng: DEFAULT_LANGUAGE,
    ns: [NAMESPACE],
    defaultNS: NAMESPACE,
    // A key missing in "zh-TW" falls back to English, not to the Simplified Chinese table.
    load: "currentOnly",
    // The tables given are all here: no asynchronous start, nothing for rendering to wait on.
    initAsync: false,
    // The UI runtime escapes when it renders; escaping here too would show entities.
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
    // An empty text in a table counts as missing, so the fallback shows instead.
    returnEmptyString: false,
  });
  return instance;
}

// Adds the language's table to the instance unless it has it already: false for a code without
// a table.
export async function ensureTable(
  instance: i18n,
  code: string,
  load: (code: string) => Promise<TranslationTree | undefined>,
  os: string = platform(),
): Promise<boolean> {
  if (instance.hasResourceBundle(code, NAMESPACE)) return true;
  const table = await load(code);
  if (!table) return false;
  if (!instance.hasResourceBundle(code, NAMESPACE)) instance.addResourceBundle(code, NAMESPACE, withPlatformTexts(table, os));
  return true;
}
