// Language resolution, direction, the picker's order and the start-up synchronisation.
import { describe, expect, it, vi } from "vitest";
import { directionOf, LANGUAGE_METADATA, languageLabel, listLanguages, resolveLanguage } from "../../src/i18n/languages";
import { syncLanguage } from "../../src/i18n/sync";
import type { SyncDeps } from "../../src/i18n/sync";

const CODES = LANGUAGE_METADATA.map((l) => l.code);

describe("resolveLanguage", () => {
  it.each([
    ["pt-BR", "pt"],
    ["PT", "pt"],
    ["zh-TW", "zh-TW"],
    ["zh-tw", "zh-TW"],
    ["zh-CN", "zh"],
    ["zh-Hant-TW", "zh"],
    ["EN-us", "en"],
    ["ar", "ar"],
    ["xx", undefined],
    ["xx-DE", undefined],
    ["-de", undefined],
    ["", undefined],
    [null, undefined],
    [42, undefined],
  ])("%j → %j", (tag, code) => {
    expect(resolveLanguage(tag, CODES)).toBe(code);
  });
});

describe("languages", () => {
  it("lists the seventeen languages by priority, Arabic alone right to left", () => {
    const listed = listLanguages([...CODES].reverse(), () => {
      throw new Error("no warning expected");
    });
    expect(listed.map((l) => l.code)).toEqual([
      "en", "zh", "zh-TW", "es", "fr", "de", "ja", "ko", "vi", "pl", "it", "ru", "uk", "pt", "cs", "tr", "ar",
    ]);
    expect(listed.map((l) => l.priority)).toEqual(listed.map((_, i) => i + 1));
    expect(listed.filter((l) => l.direction === "rtl").map((l) => l.code)).toEqual(["ar"]);
    expect(languageLabel(listed[2]!)).toBe("繁體中文 (Traditional Chinese)");
    expect(languageLabel(listed[16]!)).toBe("العربية (Arabic)");
  });

  it("lists a table without metadata last, under its code, with a warning", () => {
    const warn = vi.fn();
    const listed = listLanguages(["nl", "de", "af", "en"], warn);
    expect(listed.map((l) => [l.code, l.nativeName])).toEqual([["en", "English"], ["de", "Deutsch"], ["af", "af"], ["nl", "nl"]]);
    expect(warn.mock.calls).toEqual([["Missing metadata for locale nl"], ["Missing metadata for locale af"]]);
  });

  it.each([
    ["ar", "rtl"],
    ["ar-EG", "rtl"],
    ["en", "ltr"],
    ["zh-TW", "ltr"],
    ["xx", "ltr"],
  ])("direction of %s is %s", (code, dir) => {
    expect(directionOf(code)).toBe(dir);
  });
});

// A fake shell and page: what each source answers ("fail" rejects), what the page switches to.
interface Scenario {
  name: string;
  inside: boolean;
  stored?: string | null | "fail";
  locale?: string | "fail";
  browser?: string[];
  current?: string;
  switched: string | null;
  logged: number;
}

const SCENARIOS: Scenario[] = [
  { name: "a stored regional tag", inside: true, stored: "pt-BR", locale: "de-DE", switched: "pt", logged: 0 },
  { name: "a stored tag that names no language", inside: true, stored: "xx", locale: "de-DE", switched: "de", logged: 0 },
  { name: "no stored language, a three-part locale", inside: true, stored: null, locale: "zh-Hant-TW", switched: "zh", logged: 0 },
  { name: "the stored language already current", inside: true, stored: "EN", locale: "de-DE", switched: null, logged: 0 },
  { name: "unreadable settings, the system answers", inside: true, stored: "fail", locale: "fr-CA", switched: "fr", logged: 1 },
  { name: "unreadable settings and no locale", inside: true, stored: "fail", locale: "fail", switched: null, logged: 2 },
  { name: "a locale that names no language", inside: true, stored: "", locale: "xx-YY", switched: null, logged: 0 },
  { name: "a plain browser", inside: false, browser: ["pt-BR", "de"], switched: "pt", logged: 0 },
  { name: "a plain browser with no language", inside: false, browser: [], switched: null, logged: 0 },
];

describe("syncLanguage", () => {
  it.each(SCENARIOS)("$name → $switched", async (s) => {
    const changes: string[] = [];
    const errors: [string, unknown][] = [];
    const storedLanguage = vi.fn(async () => {
      if (s.stored === "fail") throw new Error("Failed to read settings");
      return s.stored;
    });
    const systemLocale = vi.fn(async () => {
      if (s.locale === "fail") throw "plugin refused";
      return s.locale;
    });
    const deps: SyncDeps = {
      insideShell: s.inside,
      storedLanguage,
      systemLocale,
      browserLanguages: () => s.browser ?? [],
      codes: CODES,
      current: () => s.current ?? "en",
      change: async (code) => changes.push(code),
      logError: (message, error) => errors.push([message, error]),
    };
    await syncLanguage(deps);
    expect(changes).toEqual(s.switched === null ? [] : [s.switched]);
    expect(errors.length).toBe(s.logged);
    for (const [message] of errors) expect(message).toBe("Failed to sync language from settings:");
    // The system is asked only when the settings give no language; a plain browser asks neither.
    const storedResolves = typeof s.stored === "string" && resolveLanguage(s.stored, CODES) !== undefined;
    expect(systemLocale).toHaveBeenCalledTimes(s.inside && !storedResolves ? 1 : 0);
    if (!s.inside) expect(storedLanguage).not.toHaveBeenCalled();
  });
});
