// Every language's table at once, for what checks the tables against each other (the unit and
// browser tests). The pages load them one at a time through `loadTable`.
import type { TranslationTree } from "./resources";

const modules = import.meta.glob<TranslationTree>("./locales/*.json", { eager: true, import: "default" });

export const TABLES: Readonly<Record<string, TranslationTree>> = Object.fromEntries(
  Object.entries(modules).map(([file, table]) => [file.replace(/^.*\/([^/]+)\.json$/, "$1"), table]),
);
