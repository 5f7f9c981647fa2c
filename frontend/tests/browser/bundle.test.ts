// The shipped build: seven pages with the policy, one shared chunk, a chunk for each language
// but English, and no test bridge.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, expect, it } from "vitest";
import { buildPolicy } from "../../csp";
import { FRONTEND_DIR } from "../support/paths";

let out: string;
beforeAll(async () => {
  out = mkdtempSync(path.join(tmpdir(), "vellumio-dist-"));
  await build({
    root: FRONTEND_DIR,
    configFile: path.join(FRONTEND_DIR, "vite.config.ts"),
    mode: "production",
    logLevel: "warn",
    build: { outDir: out, emptyOutDir: true },
  });
});
afterAll(() => rmSync(out, { recursive: true, force: true }));

const PAGES = [
  "index.html",
  "src/overlay/index.html",
  "src/mini-bar/index.html",
  "src/meeting-banner/index.html",
  "src/meeting-recorder/index.html",
  "src/quick-ask/index.html",
  "src/companion/index.html",
];

it("carries no trace of the test bridge and no fixture page", () => {
  const scripts = readdirSync(path.join(out, "assets")).filter((f) => f.endsWith(".js"));
  for (const f of scripts) {
    const text = readFileSync(path.join(out, "assets", f), "utf8");
    expect(text, f).not.toMatch(/__vellumioBridge|__vellumioTest|asset\.localhost/);
  }
  expect(readdirSync(out).sort()).toEqual(["assets", "csp.txt", "index.html", "pdfjs", "src"]);
});

it("writes the shipped policy into every page and beside them", () => {
  const policy = buildPolicy({ testBridge: false });
  expect(readFileSync(path.join(out, "csp.txt"), "utf8")).toBe(`${policy}\n`);
  const shared = new Set<string>();
  for (const page of PAGES) {
    const html = readFileSync(path.join(out, page), "utf8");
    const meta = /<meta http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html);
    expect(meta?.[1]?.replace(/&#39;/g, "'"), page).toBe(policy);
    // Absolute addresses, so the main page works when served for any path.
    expect(html, page).not.toMatch(/(src|href)="\.\//);
    for (const m of html.matchAll(/href="(\/assets\/shared-[^"]+\.js)"/g)) shared.add(m[1]!);
  }
  expect(shared.size).toBe(1);
});

it("ships English in the shared chunk and every other language's table in a chunk of its own", async () => {
  const { TABLES } = await import("../../src/i18n/tables");
  const titles = Object.entries(TABLES).map(([code, t]) => [code, (t.appLanguage as Record<string, string>).title!] as const);
  expect(titles.length).toBe(17);
  const scripts = readdirSync(path.join(out, "assets")).filter((f) => f.endsWith(".js"));
  const holders = new Map<string, string[]>();
  for (const f of scripts) {
    const text = readFileSync(path.join(out, "assets", f), "utf8");
    for (const [code, title] of titles) {
      if (text.includes(title) || text.includes(JSON.stringify(title).slice(1, -1))) holders.set(code, [...(holders.get(code) ?? []), f]);
    }
  }
  for (const [code] of titles) {
    const files = holders.get(code) ?? [];
    expect(files.length, code).toBe(1);
    if (code === "en") expect(files[0], code).toMatch(/^shared-/);
    else expect(files[0], code).not.toMatch(/^(shared|main)-/);
  }
  // One table to a chunk.
  const perFile = new Map<string, number>();
  for (const files of holders.values()) for (const f of files) perFile.set(f, (perFile.get(f) ?? 0) + 1);
  expect(Math.max(...perFile.values())).toBe(1);
});
