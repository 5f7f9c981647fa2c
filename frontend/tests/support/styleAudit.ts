// Audits of the front-end's sources that no compiler makes: a colour variable read but defined
// nowhere (the read then falls back to whatever the rule carries, usually a light colour that is
// wrong in dark themes), a theme that leaves one of its own colours to another theme, and an
// interface glyph written as an emoji (on a desktop without an emoji font it draws as an empty
// box). The functions take file contents so the tests can feed them small faulty fixtures.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

export interface SourceFile {
  // Path relative to the front-end's folder, with "/".
  path: string;
  text: string;
}

export interface Finding {
  path: string;
  line: number;
  what: string;
}

// Every .css, .ts and .tsx file under `dir` (generated bindings excepted), relative to `root`.
export function readSources(root: string, dir = "src"): SourceFile[] {
  const out: SourceFile[] = [];
  const walk = (d: string) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const full = join(d, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "gen" && entry.name !== "node_modules") walk(full);
      } else if (/\.(css|ts|tsx)$/.test(entry.name)) {
        out.push({ path: relative(root, full).split("\\").join("/"), text: readFileSync(full, "utf8") });
      }
    }
  };
  walk(join(root, dir));
  return out.sort((a, b) => a.path.localeCompare(b.path));
}

function lineOf(text: string, index: number): number {
  let line = 1;
  for (let i = 0; i < index; i++) if (text.charCodeAt(i) === 10) line++;
  return line;
}

// Comments blanked out (same length, newlines kept) so positions still give the right line.
export function withoutComments(text: string, css: boolean): string {
  const blank = (m: string) => m.replace(/[^\n]/g, " ");
  let out = text.replace(/\/\*[\s\S]*?\*\//g, blank);
  // A "//" that starts a line comment: not inside a URL ("https://") nor a string's "//".
  if (!css) out = out.replace(/(^|[^:"'`\\])\/\/[^\n]*/g, (m, lead: string) => lead + blank(m.slice(lead.length)));
  return out;
}

const READ = /var\(\s*(--[A-Za-z0-9_-]+)/g;
// "--name:" in a style sheet; "--name": / '--name': in a style object; setProperty("--name", …).
const CSS_DEFINITION = /(--[A-Za-z0-9_-]+)\s*:/g;
const SCRIPT_DEFINITION = /["'`](--[A-Za-z0-9_-]+)["'`]\s*[:,]/g;

export function variableDefinitions(files: readonly SourceFile[]): Set<string> {
  const names = new Set<string>();
  for (const f of files) {
    const css = f.path.endsWith(".css");
    const text = withoutComments(f.text, css);
    for (const m of text.matchAll(css ? CSS_DEFINITION : SCRIPT_DEFINITION)) names.add(m[1]);
  }
  return names;
}

// Every `var(--x)` read of a variable that no style sheet or style object defines.
export function undefinedVariableReads(files: readonly SourceFile[]): Finding[] {
  const defined = variableDefinitions(files);
  const findings: Finding[] = [];
  for (const f of files) {
    const text = withoutComments(f.text, f.path.endsWith(".css"));
    for (const m of text.matchAll(READ)) {
      if (!defined.has(m[1])) findings.push({ path: f.path, line: lineOf(text, m.index ?? 0), what: m[1] });
    }
  }
  return findings;
}

// The blocks of the theme sheet: the root's own (the default theme) and one per data-theme id.
export function themeBlocks(themesCss: string): Map<string, Map<string, string>> {
  const blocks = new Map<string, Map<string, string>>();
  const text = withoutComments(themesCss, true);
  for (const m of text.matchAll(/:root(?:\[data-theme="([^"]+)"\])?\s*\{([^}]*)\}/g)) {
    const id = m[1] ?? ":root";
    const decls = blocks.get(id) ?? new Map<string, string>();
    for (const d of m[2].matchAll(/([-\w]+)\s*:\s*([^;]+);/g)) decls.set(d[1], d[2].trim());
    blocks.set(id, decls);
  }
  return blocks;
}

// Colour variables ("--color-…") that are read but that the default theme leaves undefined (so no
// theme has them), and, per theme, the root's literal colours that the theme does not set itself:
// a theme of the other colour scheme that inherits the default's background or text is unreadable.
export function themeFindings(files: readonly SourceFile[], themesPath = "src/styles/themes.css"): Finding[] {
  const sheet = files.find((f) => f.path === themesPath);
  if (!sheet) return [{ path: themesPath, line: 1, what: "no theme sheet" }];
  const blocks = themeBlocks(sheet.text);
  const root = blocks.get(":root") ?? new Map<string, string>();
  const findings: Finding[] = [];
  const reads = new Set<string>();
  for (const f of files) {
    for (const m of withoutComments(f.text, f.path.endsWith(".css")).matchAll(READ)) {
      if (m[1].startsWith("--color-")) reads.add(m[1]);
    }
  }
  for (const name of [...reads].sort()) {
    if (!root.has(name)) findings.push({ path: themesPath, line: 1, what: `${name} is read but no theme defines it` });
  }
  // Literal colours of the root that every theme must give itself: its scheme and the four base
  // colours. Derived tokens (color-mix of the base colours) follow each theme on their own.
  const own = ["color-scheme", "--color-bg", "--color-surface", "--color-text", "--color-accent"];
  for (const [id, decls] of blocks) {
    if (id === ":root") continue;
    for (const name of own) if (!decls.has(name)) findings.push({ path: themesPath, line: 1, what: `theme ${id} lacks ${name}` });
    // A light theme must not inherit a warning colour chosen for dark surfaces, nor the reverse.
    if (decls.get("color-scheme") !== root.get("color-scheme") && root.has("--color-warning") && !decls.has("--color-warning")) {
      findings.push({ path: themesPath, line: 1, what: `theme ${id} inherits --color-warning from a theme of the other scheme` });
    }
  }
  return findings;
}

// A character an emoji font draws: a pictograph, a character shown as emoji by default, the
// emoji variation selector, and the symbol block (U+2B00–U+2BFF) that common text fonts lack.
const EMOJI = /[\p{Extended_Pictographic}\p{Emoji_Presentation}\u{FE0F}\u{2B00}-\u{2BFF}]/gu;
// Text-style characters that carry the Extended_Pictographic property but that every text font
// draws as text (©, ®, ™).
const TEXT_SYMBOLS = new Set(["\u00a9", "\u00ae", "\u2122"]);

// Emoji written in a script's code (strings and markup; comments skipped). `allowed` maps a file
// to the reason its emoji are content rather than interface (the emoji a user picks as an icon).
export function emojiGlyphs(files: readonly SourceFile[], allowed: Readonly<Record<string, string>> = {}): Finding[] {
  const findings: Finding[] = [];
  for (const f of files) {
    if (f.path.endsWith(".css") || f.path in allowed) continue;
    const text = withoutComments(f.text, false);
    for (const m of text.matchAll(EMOJI)) {
      if (TEXT_SYMBOLS.has(m[0])) continue;
      const cp = m[0].codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0");
      findings.push({ path: f.path, line: lineOf(text, m.index ?? 0), what: `U+${cp} ${m[0]}` });
    }
  }
  return findings;
}

// Emoji in translation texts (a glyph in a text cannot be swapped for an icon either).
export function emojiInTranslations(locales: Readonly<Record<string, unknown>>): Finding[] {
  const findings: Finding[] = [];
  const walk = (code: string, node: unknown, key: string) => {
    if (typeof node === "string") {
      for (const m of node.matchAll(EMOJI)) {
        if (!TEXT_SYMBOLS.has(m[0])) findings.push({ path: `locales/${code}.json`, line: 0, what: `${key}: ${m[0]}` });
      }
    } else if (node && typeof node === "object") {
      for (const [k, v] of Object.entries(node)) walk(code, v, key ? `${key}.${k}` : k);
    }
  };
  for (const [code, table] of Object.entries(locales)) walk(code, table, "");
  return findings;
}

export function describe(findings: readonly Finding[]): string[] {
  return findings.map((f) => `${f.path}:${f.line} ${f.what}`);
}
