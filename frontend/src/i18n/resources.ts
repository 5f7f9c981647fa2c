// Every language's table, bundled into the shared chunk so that each page has all of them
// without loading anything: `locales/<code>.json`, one namespace per language.
export type TranslationTree = { [key: string]: string | TranslationTree };

const modules = import.meta.glob<TranslationTree>("./locales/*.json", { eager: true, import: "default" });

export const TABLES: Readonly<Record<string, TranslationTree>> = Object.fromEntries(
  Object.entries(modules).map(([file, table]) => [file.replace(/^.*\/([^/]+)\.json$/, "$1"), table]),
);
