// The translation tables: every key the code uses is in every table, the tables agree with
// English on placeholders and tags, and lookups fall back as the pages expect.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { I18nextProvider, Trans } from "react-i18next";
import { describe, expect, it } from "vitest";
import { LANGUAGE_METADATA } from "../../src/i18n/languages";
import { TABLES } from "../../src/i18n/tables";
import type { TranslationTree } from "../../src/i18n/resources";
import { createI18n, ensureTable } from "../../src/i18n/setup";
import { LANGUAGE_CODES, loadTable } from "../../src/i18n/resources";

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src");

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return name === "gen" || name === "locales" ? [] : sourceFiles(full);
    return /\.(ts|tsx)$/.test(name) ? [full] : [];
  });
}

// Literal keys of t("…") calls (also i18n.t) and of <Trans i18nKey="…">.
function keysInSource(text: string): string[] {
  const keys: string[] = [];
  for (const m of text.matchAll(/(?:^|[^\w$])t\(\s*(["'`])([A-Za-z][\w.-]*)\1/g)) keys.push(m[2]!);
  for (const m of text.matchAll(/i18nKey=\{?\s*(["'`])([A-Za-z][\w.-]*)\1/g)) keys.push(m[2]!);
  return keys;
}

function leaves(tree: TranslationTree, prefix = ""): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v !== null && typeof v === "object" && !Array.isArray(v)) {
      for (const [kk, vv] of leaves(v as TranslationTree, key)) out.set(kk, vv);
    } else out.set(key, v);
  }
  return out;
}

const LEAVES = new Map(Object.entries(TABLES).map(([code, table]) => [code, leaves(table)]));
const ENGLISH = LEAVES.get("en")!;

// The entries of one used key that a table must have: the key itself, or, for a key English
// keeps in plural forms, every form the language's plural rules choose between.
function requiredEntries(key: string, code: string): string[] {
  if (ENGLISH.has(key) || !ENGLISH.has(`${key}_other`)) return [key];
  return new Intl.PluralRules(code).resolvedOptions().pluralCategories.map((c) => `${key}_${c}`);
}

const SOURCES = sourceFiles(SRC).map((f) => ({ file: path.relative(SRC, f), text: readFileSync(f, "utf8") }));
const USED = [...new Set(SOURCES.flatMap((s) => keysInSource(s.text)))].sort();

// A key English keeps in plural forms, by its base (`steps` of `steps_one`), else null.
function pluralBase(key: string): string | null {
  const m = /^(.*)_(zero|one|two|few|many|other)$/.exec(key);
  return m && ENGLISH.has(`${m[1]}_other`) ? m[1]! : null;
}

// Keys built at run time from a template under one of the tables' groups, such as
// `onboarding.hero.${id}.title`, as patterns; a template that passes its own fallback text
// (`defaultValue`) may name a key no table has.
function keyTemplates(text: string, groups: readonly string[]): string[] {
  const out: string[] = [];
  const re = new RegExp(`\`((?:${groups.join("|")})\\.[^\`$]*(?:\\$\\{[^}\`]*\\}[^\`$]*)+)\`(\\s*,\\s*\\{\\s*defaultValue)?`, "g");
  for (const m of text.matchAll(re)) if (!m[2]) out.push(m[1]!);
  return out;
}

const templatePattern = (template: string) =>
  new RegExp(`^${template.split(/\$\{[^}]*\}/).map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("[\\w.-]+")}$`);

describe("translation tables", () => {
  it("finds the keys in calls and rich texts", () => {
    expect(keysInSource(`t("a.b"); i18n.t('c.d', { count }); x.format("e"); <Trans i18nKey="f.g" />; at("h")`)).toEqual([
      "a.b",
      "c.d",
      "f.g",
    ]);
    expect(USED).toContain("appLanguage.title");
    expect(USED).toContain("browserFallback.start");
  });

  it("finds the keys a template builds, leaving out those with their own fallback", () => {
    const text = "t(`g.a.${id}.title`); t(`g.b.${x}`, { defaultValue: name }); `other.${y}`; `g.c${n}` + `g.plain`";
    expect(keyTemplates(text, ["g"])).toEqual(["g.a.${id}.title", "g.c${n}"]);
    expect(templatePattern("g.a.${id}.title").test("g.a.some-id.title")).toBe(true);
    expect(templatePattern("g.a.${id}.title").test("g.a.title")).toBe(false);
    expect(SOURCES.flatMap((s) => keyTemplates(s.text, Object.keys(TABLES.en!)))).toContain("onboarding.hero.${id}.title");
  });

  it("has a table for every language and metadata for every table", () => {
    expect(Object.keys(TABLES).sort()).toEqual(LANGUAGE_METADATA.map((l) => l.code).sort());
  });

  it("has every used key in every table", () => {
    const missing: string[] = [];
    for (const [code, table] of LEAVES) {
      for (const key of USED) {
        for (const entry of requiredEntries(key, code)) if (!table.has(entry)) missing.push(`${code}: ${entry}`);
      }
    }
    expect(missing).toEqual([]);
  });

  // A key the code builds at run time (a tile, a tour step) escapes the check of used keys, and
  // the fallback to English would hide its absence: every English key is asked of every table.
  it("has every English key in every table, in the plural forms each language uses", () => {
    const missing: string[] = [];
    for (const [code, table] of LEAVES) {
      const required = new Set<string>();
      for (const key of ENGLISH.keys()) {
        const base = pluralBase(key);
        for (const entry of base ? requiredEntries(base, code) : [key]) required.add(entry);
      }
      for (const entry of required) if (!table.has(entry)) missing.push(`${code}: ${entry}`);
    }
    expect(missing).toEqual([]);
  });

  it("has an English text for every key a template builds", () => {
    const groups = Object.keys(TABLES.en!);
    const known = [...ENGLISH.keys()].flatMap((key) => [key, pluralBase(key) ?? key]);
    const unmatched = SOURCES.flatMap(({ file, text }) =>
      keyTemplates(text, groups)
        .filter((template) => {
          // One pattern per template, not one per key it is tried on: the check ran past its
          // time limit on a busy machine while it rebuilt the same expression for every key.
          const pattern = templatePattern(template);
          return !known.some((key) => pattern.test(key));
        })
        .map((template) => `${file}: ${template}`),
    );
    expect(unmatched).toEqual([]);
  });

  it("agrees with English on keys, placeholders and tags, every text non-empty", () => {
    const names = (text: string, re: RegExp) => [...text.matchAll(re)].map((m) => m[1]).sort();
    const placeholders = /\{\{\s*([\w.]+)\s*\}\}/g;
    const tags = /<\/?([A-Za-z][\w-]*)\s*\/?>/g;
    const faults: string[] = [];
    for (const [code, table] of LEAVES) {
      for (const [key, text] of table) {
        // A plural form English does not use (Russian "few", Arabic "two") agrees with English's "other".
        const plural = /^(.*)_(zero|one|two|few|many|other)$/.exec(key);
        const english = ENGLISH.get(key) ?? (plural ? ENGLISH.get(`${plural[1]}_other`) : undefined);
        if (typeof text !== "string" || text.trim() === "") faults.push(`${code}: ${key} is not a text`);
        else if (typeof english !== "string") faults.push(`${code}: ${key} is not in English`);
        else {
          if (names(text, placeholders).join() !== names(english, placeholders).join()) faults.push(`${code}: ${key} placeholders`);
          if (names(text, tags).join() !== names(english, tags).join()) faults.push(`${code}: ${key} tags`);
        }
      }
    }
    expect(faults).toEqual([]);
  });

  it("says in every language where the import dialog files what it brings in", () => {
    const keys = ["importDialog.rootLanding", "importDialog.rootFolder", "pages.notPicture"];
    const untranslated = [...LEAVES].filter(([code]) => code !== "en").flatMap(([code, table]) =>
      keys.filter((key) => table.get(key) === ENGLISH.get(key)).map((key) => `${code}: ${key}`),
    );
    expect(untranslated).toEqual([]);
  });

  it("renders the rich text's tag as its component in every language", () => {
    for (const code of Object.keys(TABLES)) {
      const i18n = createI18n(TABLES);
      void i18n.changeLanguage(code);
      const html = renderToStaticMarkup(
        createElement(I18nextProvider, { i18n }, createElement(Trans, { i18nKey: "browserFallback.start", components: { command: createElement("code") } })),
      );
      expect(html, code).toContain("<code>./dev run</code>");
      expect(html, code).not.toContain("<command>");
    }
  });
});

describe("lookup", () => {
  const i18n = createI18n({
    en: { g: { both: "English", onlyEn: "English only", chinese: "English chinese", empty: "English empty", hi: "Hi {{name}}", meetings_one: "{{count}} meeting", meetings_other: "{{count}} meetings" } },
    de: { g: { both: "Deutsch", empty: "" } },
    zh: { g: { chinese: "简体" } },
    "zh-TW": { g: {} },
  });

  it.each([
    { lng: "de", key: "g.both", fallback: undefined, text: "Deutsch" },
    { lng: "de", key: "g.onlyEn", fallback: undefined, text: "English only" },
    { lng: "zh-TW", key: "g.chinese", fallback: undefined, text: "English chinese" },
    { lng: "de", key: "g.empty", fallback: undefined, text: "English empty" },
    { lng: "de", key: "g.nowhere", fallback: "Recording saved", text: "Recording saved" },
    { lng: "de", key: "g.nowhere", fallback: undefined, text: "g.nowhere" },
  ])("$lng $key → $text", ({ lng, key, fallback, text }) => {
    expect(i18n.t(key, { lng, ...(fallback === undefined ? {} : { defaultValue: fallback }) })).toBe(text);
  });

  it("fills placeholders unescaped and picks plural forms by count", () => {
    expect(i18n.t("g.hi", { lng: "en", name: "<b>Ann & Bo</b>" })).toBe("Hi <b>Ann & Bo</b>");
    expect(i18n.t("g.meetings", { lng: "en", count: 1 })).toBe("1 meeting");
    expect(i18n.t("g.meetings", { lng: "en", count: 3 })).toBe("3 meetings");
  });
});

describe("texts in each language's own words", () => {
  const shipped = createI18n(TABLES, "linux");
  const mac = createI18n(TABLES, "macos");

  it.each([
    ["en", 1, "1 thing still needs your attention."],
    ["en", 2, "2 things still need your attention."],
    ["de", 1, "1 Punkt braucht noch deine Aufmerksamkeit."],
    ["de", 2, "2 Punkte brauchen noch deine Aufmerksamkeit."],
    ["ru", 2, "2 пункта ещё требуют внимания."],
    ["ru", 5, "5 пунктов ещё требуют внимания."],
    ["ar", 2, "عنصران ما زالا يحتاجان إلى انتباهك (2)."],
    ["ar", 11, "11 عنصرًا ما زال يحتاج إلى انتباهك."],
    ["ja", 3, "3 件の対応がまだ必要です。"],
  ])("%s: %d open setup items", (lng, count, text) => {
    expect(shipped.t("settings.personal.setup.attention", { lng, count })).toBe(text);
  });

  it.each([
    ["en", "onboarding.proof.notWorking", "That is not working on this computer. Send us the details and we will sort it out."],
    ["en", "meetingsPage.description", "Capture screen video and system audio on Linux, manage permissions, and keep local recordings tied to meeting sessions."],
    ["en", "shareDialog.download.revealAssets", "Show audio and video in the file manager"],
    ["de", "meetingPage.transcribedBy.local", "Auf diesem Computer"],
  ])("on Linux, %s %s names this system", (lng, key, text) => {
    expect(shipped.t(key, { lng })).toBe(text);
  });

  it("keeps a plural Linux text apart from the other platform's forms", () => {
    expect(shipped.t("settings.personal.setup.blocked", { lng: "en", count: 3 })).toBe("3 things need attention, and one is not possible on Linux.");
    expect(mac.t("settings.personal.setup.blocked", { lng: "en", count: 3 })).toBe("3 things need attention, and one is not possible on this Mac.");
  });

  // The readiness checks' remedies are keys the program sends; the one for a machine that cannot
  // record its screen was the Mac's own advice, shown on Linux as it was.
  it("gives every readiness remedy Linux shows in Linux's words", () => {
    const faults: string[] = [];
    const remedies = [...ENGLISH.keys()].filter((key) => key.startsWith("readiness."));
    expect(remedies).toContain("readiness.screen.needsMacos15");
    for (const code of Object.keys(TABLES)) {
      for (const key of remedies) if (/\bMac\b|macOS/.test(shipped.t(key, { lng: code }))) faults.push(`${code}: ${key}`);
    }
    expect(faults).toEqual([]);
  });

  // A sentence copied over from English (three or more words in lower case; names of products
  // and models such as "Whisper · GPT-4o Transcribe" stay as they are) is a text a person of
  // that language reads in English: Home's first tile did so in thirteen languages.
  it("leaves no sentence in English in another language's table", () => {
    const sentence = (text: string) => (text.match(/(?:^|\s)[a-z]{2,}(?=[\s.,:;!?]|$)/g) ?? []).length >= 3;
    const asWritten = new Set(["meetingActions.menu.downloadFormats"]); // "md, txt, docx"
    const faults: string[] = [];
    for (const [code, table] of LEAVES) {
      if (code === "en") continue;
      for (const [key, text] of table) {
        const english = ENGLISH.get(key);
        if (typeof english === "string" && text === english && sentence(english) && !asWritten.has(key)) faults.push(`${code}: ${key}`);
      }
    }
    expect(faults).toEqual([]);
  });

  it("leaves no Mac word in a text Linux shows", () => {
    const faults: string[] = [];
    for (const code of Object.keys(TABLES)) {
      const linux = (TABLES[code] as Record<string, unknown>).linux;
      const walk = (node: unknown, key: string) => {
        if (typeof node === "string") {
          if (/\bMac\b|macOS|Finder/.test(node)) faults.push(`${code}: ${key}`);
        } else if (node && typeof node === "object") for (const [k, v] of Object.entries(node)) walk(v, `${key}.${k}`);
      };
      walk(linux, "linux");
    }
    expect(faults).toEqual([]);
  });
});

describe("a language's table loaded when it is chosen", () => {
  it("starts with English alone and adds a table once, with its platform's texts", async () => {
    const i18n = createI18n(undefined, "linux");
    expect(i18n.hasResourceBundle("de", "translation")).toBe(false);
    expect(i18n.t("g.where")).toBe("g.where");
    const asked: string[] = [];
    const load = async (code: string) => {
      asked.push(code);
      return code === "de" ? { g: { where: "auf dem Mac" }, linux: { g: { where: "unter Linux" } } } : undefined;
    };
    expect(await ensureTable(i18n, "de", load, "linux")).toBe(true);
    expect(await ensureTable(i18n, "de", load, "linux")).toBe(true);
    expect(await ensureTable(i18n, "xx", load, "linux")).toBe(false);
    expect(asked).toEqual(["de", "xx"]);
    await i18n.changeLanguage("de");
    expect(i18n.t("g.where")).toBe("unter Linux");
  });

  it("has every language of the picker behind a loader", async () => {
    expect([...LANGUAGE_CODES].sort()).toEqual(Object.keys(TABLES).sort());
    for (const code of LANGUAGE_CODES) expect(await loadTable(code), code).toEqual(TABLES[code]);
  });
});
