import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe as group, expect, it } from "vitest";
import {
  describe,
  emojiGlyphs,
  emojiInTranslations,
  readSources,
  themeFindings,
  undefinedVariableReads,
  type SourceFile,
} from "../support/styleAudit";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const sources = readSources(root);

// Files whose emoji are content, drawn with the emoji font the pages ship: what a user picks as a
// page icon, and the starter icons that become a page's own icon.
const EMOJI_CONTENT: Record<string, string> = {};

function locales(): Record<string, unknown> {
  const dir = join(root, "src/i18n/locales");
  return Object.fromEntries(
    readdirSync(dir)
      .filter((f) => f.endsWith(".json"))
      .map((f) => [f.replace(/\.json$/, ""), JSON.parse(readFileSync(join(dir, f), "utf8"))]),
  );
}

group("the front-end's sources", () => {
  it("read no CSS variable that nothing defines", () => {
    expect(describe(undefinedVariableReads(sources))).toEqual([]);
  });

  it("give every colour they read a value in every theme", () => {
    expect(describe(themeFindings(sources))).toEqual([]);
  });

  it("draw no interface glyph from an emoji", () => {
    expect(describe(emojiGlyphs(sources, EMOJI_CONTENT))).toEqual([]);
  });

  it("carry no emoji in a translation", () => {
    expect(describe(emojiInTranslations(locales()))).toEqual([]);
  });
});

group("the audits find the faults they look for", () => {
  const themes = (body: string): SourceFile => ({ path: "src/styles/themes.css", text: body });
  const base = `:root { color-scheme: dark; --color-bg: #000; --color-surface: #111; --color-text: #eee; --color-accent: #c90; --color-warning: #fa0; }`;

  it.each<[string, SourceFile[], string[]]>([
    ["a read with a fallback but no definition", [{ path: "a.css", text: ".x {\n  color: var(--surface, #fff);\n}" }], ["a.css:2 --surface"]],
    ["a read defined in a sheet", [{ path: "a.css", text: ".x { --k: 1px; margin: var(--k); }" }], []],
    ["a read defined in a style object", [{ path: "a.css", text: ".x { width: var(--played); }" }, { path: "b.tsx", text: `<i style={{ "--played": "5%" }} />` }], []],
    ["a read defined only in a comment", [{ path: "a.css", text: "/* --ghost: red; */ .x { color: var(--ghost); }" }], ["a.css:1 --ghost"]],
    ["a read in a script's style string", [{ path: "c.tsx", text: `const s = "color: var(--nowhere)";` }], ["c.tsx:1 --nowhere"]],
  ])("variables: %s", (_name, files, expected) => {
    expect(describe(undefinedVariableReads(files))).toEqual(expected);
  });

  it.each<[string, SourceFile[], string[]]>([
    ["a complete pair of themes", [themes(`${base} :root[data-theme="x"] { color-scheme: dark; --color-bg: #000; --color-surface: #111; --color-text: #eee; --color-accent: #0af; }`)], []],
    [
      "a colour read that the default theme lacks",
      [themes(base), { path: "a.css", text: ".x { background: var(--color-surface-2); }" }],
      ["src/styles/themes.css:1 --color-surface-2 is read but no theme defines it"],
    ],
    [
      "a theme without its own text colour",
      [themes(`${base} :root[data-theme="x"] { color-scheme: dark; --color-bg: #000; --color-surface: #111; --color-accent: #0af; }`)],
      ["src/styles/themes.css:1 theme x lacks --color-text"],
    ],
    [
      "a light theme inheriting the dark warning colour",
      [themes(`${base} :root[data-theme="l"] { color-scheme: light; --color-bg: #fff; --color-surface: #fff; --color-text: #111; --color-accent: #05a; }`)],
      ["src/styles/themes.css:1 theme l inherits --color-warning from a theme of the other scheme"],
    ],
  ])("themes: %s", (_name, files, expected) => {
    expect(describe(themeFindings(files))).toEqual(expected);
  });

  it.each<[string, string, string[]]>([
    ["an emoji button label", `<button>🔗</button>`, ["x.tsx:1 U+1F517 🔗"]],
    ["an emoji with its variation selector", `const i = "⚙️";`, ["x.tsx:1 U+2699 ⚙", "x.tsx:1 U+FE0F \uFE0F"]],
    ["a symbol text fonts lack", `label("⯇")`, ["x.tsx:1 U+2BC7 ⯇"]],
    ["an emoji in a comment", `// 🎙️ the microphone\nconst a = 1;`, []],
    ["text symbols and arrows", `"© ™ → ✓ …"`, []],
  ])("glyphs: %s", (_name, text, expected) => {
    expect(describe(emojiGlyphs([{ path: "x.tsx", text }]))).toEqual(expected);
  });

  it("allows the files whose emoji are content", () => {
    expect(emojiGlyphs([{ path: "picker.ts", text: `"🎉"` }], { "picker.ts": "page icons" })).toEqual([]);
  });

  it("finds an emoji in a translation", () => {
    expect(describe(emojiInTranslations({ de: { a: { b: "🔒 Privat" } } }))).toEqual(["locales/de.json:0 a.b: 🔒"]);
  });
});
