// The languages' tables, `locales/<code>.json`, one namespace per language. English, the
// language every page starts in and falls back on, comes with the shared chunk; every other
// table is a chunk of its own, loaded when its language is first chosen, so that a page does not
// parse sixteen tables it does not show.
import english from "./locales/en.json";

export type TranslationTree = { [key: string]: string | TranslationTree };

const codeOf = (file: string) => file.replace(/^.*\/([^/]+)\.json$/, "$1");

const modules = import.meta.glob<TranslationTree>(["./locales/*.json", "!./locales/en.json"], { import: "default" });
const loaders = new Map(Object.entries(modules).map(([file, load]) => [codeOf(file), load]));

export const ENGLISH: TranslationTree = english as TranslationTree;

// Every language that has a table, English first.
export const LANGUAGE_CODES: readonly string[] = ["en", ...[...loaders.keys()].sort()];

// The language's table; undefined for a code without one.
export async function loadTable(code: string): Promise<TranslationTree | undefined> {
  if (code === "en") return ENGLISH;
  const load = loaders.get(code);
  return load ? await load() : undefined;
}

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
