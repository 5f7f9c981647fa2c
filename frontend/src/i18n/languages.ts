// The interface languages: their codes, names and text direction, and the resolution of any
// language tag to one of them.

export type Direction = "ltr" | "rtl";

export interface LanguageInfo {
  code: string;
  englishName: string;
  nativeName: string;
  direction: Direction;
  // The picker lists languages by ascending priority.
  priority: number;
}

// In the order of the language picker; the priority is the row number.
const ROWS: readonly [code: string, englishName: string, nativeName: string, direction: Direction][] = [
  ["en", "English", "English", "ltr"],
  ["zh", "Simplified Chinese", "简体中文", "ltr"],
  ["zh-TW", "Traditional Chinese", "繁體中文", "ltr"],
  ["es", "Spanish", "Español", "ltr"],
  ["fr", "French", "Français", "ltr"],
  ["de", "German", "Deutsch", "ltr"],
  ["ja", "Japanese", "日本語", "ltr"],
  ["ko", "Korean", "한국어", "ltr"],
  ["vi", "Vietnamese", "Tiếng Việt", "ltr"],
  ["pl", "Polish", "Polski", "ltr"],
  ["it", "Italian", "Italiano", "ltr"],
  ["ru", "Russian", "Русский", "ltr"],
  ["uk", "Ukrainian", "Українська", "ltr"],
  ["pt", "Portuguese", "Português", "ltr"],
  ["cs", "Czech", "Čeština", "ltr"],
  ["tr", "Turkish", "Türkçe", "ltr"],
  ["ar", "Arabic", "العربية", "rtl"],
];

export const LANGUAGE_METADATA: readonly LanguageInfo[] = ROWS.map(
  ([code, englishName, nativeName, direction], i) => ({ code, englishName, nativeName, direction, priority: i + 1 }),
);

export const DEFAULT_LANGUAGE = "en";

const byCode = new Map(LANGUAGE_METADATA.map((l) => [l.code, l]));

export function languageInfo(code: string): LanguageInfo | undefined {
  return byCode.get(code);
}

// The languages that have a table, in picker order. A table without metadata still gets an entry
// (under its code, after the others, by name) so that it can be chosen, with a warning.
export function listLanguages(
  codes: Iterable<string>,
  warn: (message: string) => void = (m) => console.warn(m),
): LanguageInfo[] {
  const known: LanguageInfo[] = [];
  const unknown: LanguageInfo[] = [];
  for (const code of codes) {
    const info = byCode.get(code);
    if (info) known.push(info);
    else {
      warn(`Missing metadata for locale ${code}`);
      unknown.push({ code, englishName: code, nativeName: code, direction: "ltr", priority: Number.POSITIVE_INFINITY });
    }
  }
  known.sort((a, b) => a.priority - b.priority);
  unknown.sort((a, b) => (a.code < b.code ? -1 : a.code > b.code ? 1 : 0));
  return [...known, ...unknown];
}

// The code among `codes` that names the tag: the whole tag, ignoring letter case, else its part
// before the first "-". Only those two are compared, so "zh-Hant-TW" is "zh", not "zh-TW".
export function resolveLanguage(
  tag: unknown,
  codes: readonly string[] = LANGUAGE_METADATA.map((l) => l.code),
): string | undefined {
  if (typeof tag !== "string" || tag === "") return undefined;
  const match = (candidate: string) => codes.find((c) => c.toLowerCase() === candidate.toLowerCase());
  const whole = match(tag);
  if (whole !== undefined) return whole;
  const dash = tag.indexOf("-");
  return dash > 0 ? match(tag.slice(0, dash)) : undefined;
}

// The picker's label of a language: its native name, then its English name in brackets.
export function languageLabel(language: Pick<LanguageInfo, "nativeName" | "englishName">): string {
  return `${language.nativeName} (${language.englishName})`;
}

// Right to left only where the metadata of the tag's language part says so.
export function directionOf(code: string): Direction {
  const dash = code.indexOf("-");
  const base = dash > 0 ? code.slice(0, dash) : code;
  return byCode.get(base)?.direction ?? "ltr";
}

// Sets `lang` and `dir` of the document element.
export function applyLanguage(code: string, root: HTMLElement = document.documentElement): void {
  root.setAttribute("dir", directionOf(code));
  root.setAttribute("lang", code);
}
