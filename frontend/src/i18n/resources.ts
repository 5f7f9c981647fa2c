// Every language's table, bundled into the shared chunk so that each page has all of them
// without loading anything: `locales/<code>.json`, one namespace per language.
export type TranslationTree = { [key: string]: string | TranslationTree };

const modules = import.meta.glob<TranslationTree>("./locales/*.json", { eager: true, import: "default" });

export const TABLES: Readonly<Record<string, TranslationTree>> = Object.fromEntries(
  Object.entries(modules).map(([file, table]) => [file.replace(/^.*\/([^/]+)\.json$/, "$1"), table]),
);

// Texts that name the operating system come in the tables as the other platforms have them, and
// under the group of an operating system ("linux") as that system says them. On that system the
// group's texts take the place of the others, so a Linux desktop never reads "this Mac" or
// "Finder". The group itself stays, unused, in the table.
export const PLATFORM_GROUPS = ["linux"] as const;

function overlay(base: TranslationTree, over: TranslationTree): TranslationTree {
  const out: TranslationTree = { ...base };
  for (const [key, value] of Object.entries(over)) {
    const under = out[key];
    if (typeof value === "string") {
      // A plural text replaces all of the key's forms: the other platform's forms must not mix in.
      const stem = /^(.*)_(zero|one|two|few|many|other)$/.exec(key)?.[1];
      if (stem !== undefined) for (const k of Object.keys(out)) if (k.startsWith(`${stem}_`) && !(k in over)) delete out[k];
      out[key] = value;
    } else {
      out[key] = typeof under === "object" ? overlay(under, value) : value;
    }
  }
  return out;
}

export function withPlatformTexts(table: TranslationTree, os: string): TranslationTree {
  const group = (PLATFORM_GROUPS as readonly string[]).includes(os) ? table[os] : undefined;
  return typeof group === "object" ? overlay(table, group) : table;
}
